/*
 * Builds, shares and frees the chains of error records behind Common::Error. A built record is one
 * heap block: header, parameter slots, then inline texts that the slots refer to by offset.
 * AllocateErrorRecord returns a block with count 0, the owner adds the first reference, and
 * FromRecord takes that reference over without adding one. Behaviour that differs by kind goes
 * through the record's ops table. SetCause changes a record in place only while nobody else holds
 * it and otherwise clones it first. When a new record cannot be allocated, a static out-of-memory
 * record takes its place.
 */
#include "core/common/error.h"

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <new>
#include <set>

#include "core/common/message_catalog.h"

namespace Common {

namespace {

// Subtracting 339 cancels the 339 that AddPosixError passes to Site, so the low tag of that site
// is exactly 0x64EDB911.
constexpr ErrorModule kModule{0xBD28FDBD, 0x64EDB911 - 339, "core/common/error"};

size_t NarrowLength(const char* s) { return std::strlen(s) + 1; }

size_t WideUnits(const char16_t* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n + 1;
}

// The out-of-memory record is static and starts with one reference that is
// never dropped, so no number of releases can destroy it.
ErrorRecord g_out_of_memory = {
    {1}, kOutOfMemoryCode, nullptr, &kNoTextErrorOps, 0, 0, nullptr, nullptr, 0,
    static_cast<uint32_t>(sizeof(ErrorRecord)), 0};

// Compares contents; the default order for pointers would compare addresses and miss an equal name
// stored elsewhere.
struct LessCString {
  bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};

// Owns the name copies. They stay valid until static destruction, since no name is removed before
// that.
struct InternedNames {
  std::mutex mutex;
  std::set<const char*, LessCString> names;
  ~InternedNames() {
    for (const char* n : names) delete[] n;
  }
};

InternedNames& Interned() {
  static InternedNames instance;
  return instance;
}

ErrorRecord* NewTextRecord(const ErrorRecordOps* kind, ErrorCode code, const ErrorSite& site,
                           const void* text, bool wide) {
  ErrorRecordBuilder builder(kind, code, site);
  if (wide)
    builder.SetText(static_cast<const char16_t*>(text));
  else
    builder.SetText(static_cast<const char*>(text));
  return builder.Build().Detach();
}

}  // namespace

// Inline data starts after the header, so a stored offset is at least sizeof(ErrorRecord) and
// cannot be mistaken for 0. This needs `size` to be the block size, which does not hold for the
// POSIX kind; its text slot stays 0 and PosixText does not call this.
const void* ErrorRecord::Resolve(uintptr_t slot) const {
  if (slot == 0) return nullptr;
  if (slot < size) return reinterpret_cast<const char*>(this) + slot;
  return reinterpret_cast<const void*>(slot);
}

std::vector<std::string> ErrorRecord::ParamNameList() const {
  std::vector<std::string> list;
  const std::string names = ParamNames();
  size_t start = 0;
  while (start <= names.size()) {
    size_t comma = names.find(',', start);
    if (comma == std::string::npos) comma = names.size();
    if (comma > start) list.push_back(names.substr(start, comma - start));
    start = comma + 1;
  }
  return list;
}

// ---- shared kind operations ----

namespace ErrorOps {

void Destroy(ErrorRecord* record) { FreeErrorRecordBlock(record); }

ErrorRecord* Clone(const ErrorRecord* record) { return CloneErrorRecordBlock(record); }

std::u16string NoText(const ErrorRecord*) { return {}; }

std::u16string WideText(const ErrorRecord* record) {
  auto* text = static_cast<const char16_t*>(record->Resolve(record->text));
  return text ? std::u16string(text) : std::u16string();
}

// Each byte becomes one unit of the same value. The cast to unsigned char keeps 0xE9 at U+00E9; a
// signed char would be extended to U+FFE9.
std::u16string AnsiText(const ErrorRecord* record) {
  auto* text = static_cast<const char*>(record->Resolve(record->text));
  std::u16string out;
  if (text)
    for (const char* p = text; *p; ++p) out.push_back(static_cast<unsigned char>(*p));
  return out;
}

uint64_t NoNumber(const ErrorRecord*, const char*) { return 0; }

const char* ModuleOnly(const ErrorRecord*, const char* name) { return ErrorRecordModuleParam(name); }

const char16_t* NoWide(const ErrorRecord*, const char*) { return nullptr; }

std::string ModuleName(const ErrorRecord*) { return "$module"; }

}  // namespace ErrorOps

namespace {

// `size` holds errno here. In a wide format %s takes a multibyte string and converts it by the
// current locale; if that fails, or the text does not fit the buffer, the result is empty.
std::u16string PosixText(const ErrorRecord* record) {
  wchar_t buffer[1024];
  const char* message = std::strerror(static_cast<int>(record->size));
  int n = std::swprintf(buffer, sizeof buffer / sizeof buffer[0], L"%s", message);
  if (n < 0) return {};
  std::u16string out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out.push_back(static_cast<char16_t>(buffer[i]));
  return out;
}

uint64_t PosixNumber(const ErrorRecord* record, const char* name) {
  return std::strcmp(name, "code") == 0 ? record->size : 0;
}

std::string PosixNames(const ErrorRecord*) { return "code,$module"; }

// The shared clone would take `size` as the number of bytes to copy. With errno 110 it would read
// 110 bytes from a block that is 64 bytes long with 8-byte pointers, so this one copies exactly
// the header.
ErrorRecord* PosixClone(const ErrorRecord* record) {
  auto* block = new (std::nothrow) unsigned char[sizeof(ErrorRecord)];
  if (!block) return nullptr;
  std::memcpy(block, static_cast<const void*>(record), sizeof(ErrorRecord));
  auto* copy = reinterpret_cast<ErrorRecord*>(block);
  new (&copy->refcount) std::atomic<int32_t>(1);
  copy->next = nullptr;
  return copy;
}

}  // namespace

const ErrorRecordOps kNoTextErrorOps = {ErrorOps::Destroy,  ErrorOps::Clone,      ErrorOps::NoText,
                                        ErrorOps::NoNumber, ErrorOps::ModuleOnly, ErrorOps::NoWide,
                                        ErrorOps::ModuleName};
const ErrorRecordOps kAnsiTextErrorOps = {ErrorOps::Destroy,  ErrorOps::Clone,      ErrorOps::AnsiText,
                                          ErrorOps::NoNumber, ErrorOps::ModuleOnly, ErrorOps::NoWide,
                                          ErrorOps::ModuleName};
const ErrorRecordOps kWideTextErrorOps = {ErrorOps::Destroy,  ErrorOps::Clone,      ErrorOps::WideText,
                                          ErrorOps::NoNumber, ErrorOps::ModuleOnly, ErrorOps::NoWide,
                                          ErrorOps::ModuleName};
const ErrorRecordOps kPosixErrorOps = {ErrorOps::Destroy, PosixClone,           PosixText,
                                       PosixNumber,       ErrorOps::ModuleOnly, ErrorOps::NoWide,
                                       PosixNames};

// ---- blocks ----

ErrorRecord* AllocateErrorRecord(size_t size, const ErrorRecordOps* kind, ErrorCode code,
                                 const ErrorSite& site) {
  if (size < sizeof(ErrorRecord)) size = sizeof(ErrorRecord);
  auto* block = new (std::nothrow) unsigned char[size];
  if (!block) return nullptr;
  // Zeroed memory makes every parameter slot start as absent.
  std::memset(block, 0, size);
  auto* record = new (block) ErrorRecord{};
  record->refcount.store(0, std::memory_order_relaxed);
  record->code = code;
  record->next = nullptr;
  record->kind = kind;
  record->tag_low = site.tag_low;
  record->tag_high = site.tag_high;
  record->file = site.file;
  record->function = site.function;
  record->line = site.line;
  record->size = static_cast<uint32_t>(size);
  record->text = 0;
  return record;
}

void FreeErrorRecordBlock(ErrorRecord* record) {
  if (record == &g_out_of_memory) return;
  record->refcount.~atomic();
  delete[] reinterpret_cast<unsigned char*>(record);
}

ErrorRecord* CloneErrorRecordBlock(const ErrorRecord* record) {
  size_t size = record->size < sizeof(ErrorRecord) ? sizeof(ErrorRecord) : record->size;
  auto* block = new (std::nothrow) unsigned char[size];
  if (!block) return nullptr;
  // Offsets stay right in the copy because they count from the block's start. The `file` and
  // `function` pointers and any referenced text address are shared, so what they point to must
  // outlive both records.
  std::memcpy(block, static_cast<const void*>(record), size);
  auto* copy = reinterpret_cast<ErrorRecord*>(block);
  // The copied count belongs to the original's holders, so the copy starts its own; `next` is
  // cleared because no reference was taken on the chain.
  new (&copy->refcount) std::atomic<int32_t>(1);
  copy->next = nullptr;
  return copy;
}

void AddErrorRecordRef(ErrorRecord* record) {
  if (record) record->refcount.fetch_add(1, std::memory_order_relaxed);
}

// A record owns one reference on its `next`, which is dropped only when the record dies. If A
// leads to B and B is also held once elsewhere, releasing the last handle on A destroys A, takes B
// from 2 to 1 and stops. `next` must be read before Destroy frees the block.
void ReleaseErrorChain(ErrorRecord* record) {
  while (record) {
    if (record->refcount.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    ErrorRecord* next = record->next;
    record->kind->Destroy(record);
    record = next;
  }
}

// Adds no reference; take one with AddErrorRecordRef before handing the record to FromRecord.
ErrorRecord* GetOutOfMemoryErrorRecord() { return &g_out_of_memory; }

const char* ErrorRecordModuleParam(const char* name) {
  return (name && std::strcmp(name, "$module") == 0) ? kErrorModuleName : nullptr;
}

const char* InternErrorLocation(const char* name) {
  if (!name) return nullptr;
  InternedNames& interned = Interned();
  // Held over both lookup and insertion, so two threads cannot each add a copy of the same name.
  std::lock_guard<std::mutex> lock(interned.mutex);
  auto it = interned.names.find(name);
  if (it != interned.names.end()) return *it;
  size_t n = std::strlen(name) + 1;
  char* copy = new char[n];
  std::memcpy(copy, name, n);
  interned.names.insert(copy);
  return copy;
}

char16_t* MakeWideCopy(const char* text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text);
  auto* out = new char16_t[n + 1];
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(text[i]);
  out[n] = 0;
  return out;
}

// ---- builder ----

ErrorRecordBuilder::ErrorRecordBuilder(const ErrorRecordOps* kind, ErrorCode code,
                                       const ErrorSite& site, size_t param_slots)
    : kind_(kind), code_(code), site_(site), param_slots_(param_slots) {}

// A null text adds no piece, so its slot stays 0 and reads as absent. Only the pointer is kept
// here; the text must live until Build copies it.
void ErrorRecordBuilder::Put(size_t slot, const void* text, Width width) {
  if (!text) return;
  if (IsCatalogText(text)) {
    pieces_.push_back({slot, nullptr, 0, reinterpret_cast<uintptr_t>(text)});
    return;
  }
  size_t length = width == Narrow ? NarrowLength(static_cast<const char*>(text))
                                  : WideUnits(static_cast<const char16_t*>(text)) * sizeof(char16_t);
  pieces_.push_back({slot, text, length, 0});
}

// With a length of 0 the slot ends up as 0, which reads as absent.
void ErrorRecordBuilder::SetParamBytes(size_t index, const void* data, size_t length) {
  pieces_.push_back({index, data, length, 0});
}

Error ErrorRecordBuilder::Build() {
  if (code_ == 0) return Error();
  size_t size = sizeof(ErrorRecord) + param_slots_ * sizeof(uintptr_t);
  for (const Piece& piece : pieces_) {
    // Wide texts stay 2-byte aligned so they can be read in place.
    if (piece.length && (size & 1)) ++size;
    size += piece.length;
  }
  ErrorRecord* record = AllocateErrorRecord(size, kind_, code_, site_);
  if (!record) {
    AddErrorRecordRef(&g_out_of_memory);
    return Error::FromRecord(&g_out_of_memory);
  }
  auto* base = reinterpret_cast<unsigned char*>(record);
  // This pass must pad exactly as the sizing pass did, or the copies would overrun the block. With
  // a 64-byte header and one 8-byte slot, the text "ab" takes bytes 72 to 74, and the next piece
  // starts at 76 after one byte of padding.
  size_t offset = sizeof(ErrorRecord) + param_slots_ * sizeof(uintptr_t);
  for (const Piece& piece : pieces_) {
    uintptr_t value = piece.address;
    if (piece.length) {
      if (offset & 1) ++offset;
      std::memcpy(base + offset, piece.data, piece.length);
      value = offset;
      offset += piece.length;
    }
    // If a slot was set twice, the later piece wins. Data for an index beyond the slot count is
    // copied, but no slot refers to it.
    if (piece.slot == kTextSlot)
      record->text = value;
    else if (piece.slot < param_slots_)
      record->Slots()[piece.slot] = value;
  }
  AddErrorRecordRef(record);
  return Error::FromRecord(record);
}

// ---- the handle ----

Error::Error(uint32_t tag_low, uint32_t tag_high, const char* file, const char* function,
             uint32_t line, ErrorCode code)
    : Error(ErrorSite{tag_low, tag_high, file, function, line}, code) {}

Error::Error(uint32_t tag_low, uint32_t tag_high, const char* file, const char* function,
             uint32_t line, ErrorCode code, const char* text)
    : Error(ErrorSite{tag_low, tag_high, file, function, line}, code, text) {}

Error::Error(uint32_t tag_low, uint32_t tag_high, const char* file, const char* function,
             uint32_t line, ErrorCode code, const char16_t* text)
    : Error(ErrorSite{tag_low, tag_high, file, function, line}, code, text) {}

Error::Error(const ErrorSite& site, ErrorCode code) {
  if (code == 0) return;
  record_ = ErrorRecordBuilder(&kNoTextErrorOps, code, site).Build().Detach();
}

Error::Error(const ErrorSite& site, ErrorCode code, const char* text) {
  if (code == 0) return;
  record_ = NewTextRecord(&kAnsiTextErrorOps, code, site, text, false);
}

Error::Error(const ErrorSite& site, ErrorCode code, const char16_t* text) {
  if (code == 0) return;
  record_ = NewTextRecord(&kWideTextErrorOps, code, site, text, true);
}

Error::Error(const Error& other) : record_(other.record_) { AddErrorRecordRef(record_); }

Error::Error(Error&& other) noexcept : record_(other.record_) { other.record_ = nullptr; }

// The new reference is taken before the old one is dropped, so self-assignment cannot destroy the
// record in between.
Error& Error::operator=(const Error& other) {
  ErrorRecord* old = record_;
  AddErrorRecordRef(other.record_);
  record_ = other.record_;
  ReleaseErrorChain(old);
  return *this;
}

Error& Error::operator=(Error&& other) noexcept {
  if (this != &other) {
    ReleaseErrorChain(record_);
    record_ = other.record_;
    other.record_ = nullptr;
  }
  return *this;
}

Error::~Error() { ReleaseErrorChain(record_); }

Error Error::FromRecord(ErrorRecord* record) { return Error(record); }

ErrorCode Error::Code() const { return record_ ? record_->code : 0; }

ErrorRecord* Error::Detach() {
  ErrorRecord* record = record_;
  record_ = nullptr;
  return record;
}

// Replaces any earlier cause; an empty handle becomes the cause itself. The reference is taken
// before the count is tested, which also covers an error given as its own cause: the count is then
// at least 2, so the handle gets a clone in front of the old record instead of a record that
// points to itself.
Error& Error::SetCause(const Error& cause) {
  ErrorRecord* cause_record = cause.record_;
  AddErrorRecordRef(cause_record);
  if (!record_) {
    record_ = cause_record;
    return *this;
  }
  if (record_->refcount.load(std::memory_order_acquire) == 1) {
    ErrorRecord* old_next = record_->next;
    record_->next = cause_record;
    ReleaseErrorChain(old_next);
    return *this;
  }
  ErrorRecord* clone = record_->kind->Clone(record_);
  // Without memory for the clone the error stays as it was, and the reference taken above is given
  // back.
  if (!clone) {
    ReleaseErrorChain(cause_record);
    return *this;
  }
  clone->next = cause_record;
  ErrorRecord* old = record_;
  record_ = clone;
  ReleaseErrorChain(old);
  return *this;
}

Error& Error::AddPosixError(int error_number) {
  return AddPosixErrorAt(kModule.Site("AddPosixError", 339), error_number);
}

Error& Error::AddPosixErrorAt(uint32_t tag_low, uint32_t tag_high, const char* file,
                              const char* function, uint32_t line, int error_number) {
  return AddPosixErrorAt(ErrorSite{tag_low, tag_high, file, function, line}, error_number);
}

Error& Error::AddPosixErrorAt(const ErrorSite& site, int error_number) {
  ErrorRecord* posix = AllocateErrorRecord(sizeof(ErrorRecord), &kPosixErrorOps, kPosixErrorCode, site);
  if (posix) {
    // Must follow AllocateErrorRecord, which stores the block size in this field. An error number
    // of 0 still produces a record.
    posix->size = static_cast<uint32_t>(error_number);
  } else {
    posix = &g_out_of_memory;
  }
  // A fresh record goes from 0 to 1 here for `cause`, to 2 when SetCause stores it, and back to 1
  // when `cause` is destroyed, which leaves the chain as its owner.
  AddErrorRecordRef(posix);
  Error cause(posix);
  return SetCause(cause);
}

const Error& Success() {
  static const Error success;
  return success;
}

}  // namespace Common
