// Error values: a Common::Error is a handle on a chain of immutable,
// reference-counted error records. The first record says what failed; each
// further record is the cause of the one before. An empty handle is success.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Common {

using ErrorCode = uint32_t;

inline constexpr ErrorCode kPosixErrorCode = 0xFFF1;
inline constexpr ErrorCode kOutOfMemoryCode = 0xFFF2;
inline constexpr const char* kErrorModuleName = "tbsetup_AgentVarro_lx_12420";

constexpr ErrorCode MakeErrorCode(uint32_t facility, uint32_t number) {
  return (facility << 16) | (number & 0xFFFF);
}

struct ErrorRecord;

// The operations of one record kind. Other modules add kinds of their own.
struct ErrorRecordOps {
  void (*Destroy)(ErrorRecord* record);
  ErrorRecord* (*Clone)(const ErrorRecord* record);
  std::u16string (*GetText)(const ErrorRecord* record);
  uint64_t (*GetNumberParam)(const ErrorRecord* record, const char* name);
  const char* (*GetAnsiParam)(const ErrorRecord* record, const char* name);
  const char16_t* (*GetWideParam)(const ErrorRecord* record, const char* name);
  std::string (*GetParamNames)(const ErrorRecord* record);
};

// Header of a record; inline data (texts, parameter values) follows it in
// the same block. Parameter slots, when a kind has them, follow `text`.
struct ErrorRecord {
  std::atomic<int32_t> refcount;
  uint32_t code;
  ErrorRecord* next;
  const ErrorRecordOps* kind;
  uint32_t tag_low;
  uint32_t tag_high;
  const char* file;
  const char* function;
  uint32_t line;
  uint32_t size;  // whole block in bytes; the POSIX kind keeps errno here
  uintptr_t text;

  // Slot i after `text` (0-based): parameter slots of kinds that have them.
  uintptr_t* Slots() { return reinterpret_cast<uintptr_t*>(this + 1); }
  const uintptr_t* Slots() const { return reinterpret_cast<const uintptr_t*>(this + 1); }

  // Resolves a slot value: 0 is absent, a value below `size` is an offset
  // into this block, anything else is an address that lives elsewhere.
  const void* Resolve(uintptr_t slot) const;

  std::u16string Text() const { return kind->GetText(this); }
  uint64_t NumberParam(const char* name) const { return kind->GetNumberParam(this, name); }
  const char* AnsiParam(const char* name) const { return kind->GetAnsiParam(this, name); }
  const char16_t* WideParam(const char* name) const { return kind->GetWideParam(this, name); }
  std::string ParamNames() const { return kind->GetParamNames(this); }
  // The parameter names one by one, in display order, empty names skipped.
  std::vector<std::string> ParamNameList() const;
};

// Where an error was raised: a 64-bit tag (module constant high, module base
// plus line low) and the names shown in error texts.
struct ErrorSite {
  uint32_t tag_low;
  uint32_t tag_high;
  const char* file;
  const char* function;
  uint32_t line;
};

// A module's fixed tag pair; sites of the module derive their tags from it.
struct ErrorModule {
  uint32_t tag_high;
  uint32_t tag_base;
  const char* path;
  constexpr ErrorSite Site(const char* function, uint32_t line) const {
    return ErrorSite{tag_base + line, tag_high, path, function, line};
  }
};

class [[nodiscard]] Error {
 public:
  Error() = default;
  Error(uint32_t tag_low, uint32_t tag_high, const char* file, const char* function,
        uint32_t line, ErrorCode code);
  Error(uint32_t tag_low, uint32_t tag_high, const char* file, const char* function,
        uint32_t line, ErrorCode code, const char* text);
  Error(uint32_t tag_low, uint32_t tag_high, const char* file, const char* function,
        uint32_t line, ErrorCode code, const char16_t* text);
  Error(const ErrorSite& site, ErrorCode code);
  Error(const ErrorSite& site, ErrorCode code, const char* text);
  Error(const ErrorSite& site, ErrorCode code, const char16_t* text);

  Error(const Error& other);
  Error(Error&& other) noexcept;
  Error& operator=(const Error& other);
  Error& operator=(Error&& other) noexcept;
  // The one virtual operation; derived error classes keep it.
  virtual ~Error();

  // Takes ownership of one reference of `record` (which may be null).
  static Error FromRecord(ErrorRecord* record);

  bool Failed() const { return record_ != nullptr; }
  explicit operator bool() const { return Failed(); }
  ErrorCode Code() const;
  const ErrorRecord* Record() const { return record_; }
  // Gives up the handle's reference without releasing it.
  ErrorRecord* Detach();

  Error& SetCause(const Error& cause);
  Error& AddPosixError(int error_number);
  Error& AddPosixErrorAt(uint32_t tag_low, uint32_t tag_high, const char* file,
                         const char* function, uint32_t line, int error_number);
  Error& AddPosixErrorAt(const ErrorSite& site, int error_number);

  // The chain as bytes (error_serialization.cpp): a new array that the
  // receiver frees with delete[], and its size in `size`.
  unsigned char* Serialize(size_t* size) const;
  // Rebuilds the records that can be read from `bytes`; never fails.
  static Error Deserialize(const void* bytes, size_t size);
  // The multi-line text of the chain in the current language (error_text.cpp).
  std::u16string GetText() const;

 private:
  explicit Error(ErrorRecord* record) : record_(record) {}
  ErrorRecord* record_ = nullptr;
};

// The process-wide success value.
const Error& Success();

void AddErrorRecordRef(ErrorRecord* record);
void ReleaseErrorChain(ErrorRecord* record);
ErrorRecord* GetOutOfMemoryErrorRecord();
const char* InternErrorLocation(const char* name);
char16_t* MakeWideCopy(const char* text);

// Answers "$module" for every kind; null for any other name.
const char* ErrorRecordModuleParam(const char* name);

// Building blocks for record kinds: a block of `size` bytes with the header
// filled (reference count 0); null when memory runs out.
ErrorRecord* AllocateErrorRecord(size_t size, const ErrorRecordOps* kind, ErrorCode code,
                                 const ErrorSite& site);
void FreeErrorRecordBlock(ErrorRecord* record);
// Copies `size` bytes of the record into a fresh block (count 1, next null).
ErrorRecord* CloneErrorRecordBlock(const ErrorRecord* record);

// Lays out a record of some kind: fixed number of pointer-sized slots after
// `text`, then texts copied inline. Texts inside the loaded catalogue image
// are referenced, not copied.
class ErrorRecordBuilder {
 public:
  ErrorRecordBuilder(const ErrorRecordOps* kind, ErrorCode code, const ErrorSite& site,
                     size_t param_slots = 0);
  void SetText(const char* text) { Put(kTextSlot, text, Narrow); }
  void SetText(const char16_t* text) { Put(kTextSlot, text, Wide); }
  void SetParam(size_t index, const char* value) { Put(index, value, Narrow); }
  void SetParam(size_t index, const char16_t* value) { Put(index, value, Wide); }
  // Raw inline bytes for a slot (e.g. a generic kind's typed values).
  void SetParamBytes(size_t index, const void* data, size_t length);
  // Allocates and fills the record; the out-of-memory record when that fails.
  Error Build();

 private:
  static constexpr size_t kTextSlot = static_cast<size_t>(-1);
  enum Width { Narrow, Wide };
  struct Piece {
    size_t slot;
    const void* data;
    size_t length;     // bytes to copy inline, 0 when referenced
    uintptr_t address; // set when referenced in place
  };
  void Put(size_t slot, const void* text, Width width);
  const ErrorRecordOps* kind_;
  ErrorCode code_;
  ErrorSite site_;
  size_t param_slots_;
  std::vector<Piece> pieces_;
};

// Kinds of this module.
extern const ErrorRecordOps kNoTextErrorOps;
extern const ErrorRecordOps kAnsiTextErrorOps;
extern const ErrorRecordOps kWideTextErrorOps;
extern const ErrorRecordOps kPosixErrorOps;

// Shared implementations for kinds that keep their texts and parameters in
// slots the same way.
namespace ErrorOps {
void Destroy(ErrorRecord* record);
ErrorRecord* Clone(const ErrorRecord* record);
std::u16string WideText(const ErrorRecord* record);
std::u16string AnsiText(const ErrorRecord* record);
std::u16string NoText(const ErrorRecord* record);
uint64_t NoNumber(const ErrorRecord* record, const char* name);
const char* ModuleOnly(const ErrorRecord* record, const char* name);
const char16_t* NoWide(const ErrorRecord* record, const char* name);
std::string ModuleName(const ErrorRecord* record);
}  // namespace ErrorOps

}  // namespace Common

// Propagates a failed Common::Error from the enclosing function.
#define COMMON_TRY(expr)                          \
  do {                                            \
    ::Common::Error corvane_try_error_ = (expr);  \
    if (corvane_try_error_.Failed())              \
      return corvane_try_error_;                  \
  } while (0)
