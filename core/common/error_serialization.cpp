/*
 * Turns a chain of error records into one flat byte array and back. Error::Serialize walks the
 * chain and has SerializeRecord write each record into a DynamicBuffer as code, tag, text, typed
 * entries and a closing 0 byte. Error::Deserialize goes the other way: Reader hands out bounded
 * pieces, ReadRecord collects names and values from them, and BuildGeneric packs the result into a
 * single block that the Generic accessors can search. Writer and reader must agree on field order,
 * widths and type letters, so a change on one side needs its counterpart on the other.
 */
#include "core/common/error_serialization.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/utf8_codec.h"

namespace Common {

// ---- DynamicBuffer ----

DynamicBuffer::~DynamicBuffer() { delete[] block_; }

bool DynamicBuffer::Append(const void* data, size_t length) {
  const size_t needed = size_ + length;
  // The block grows to the larger of the needed size and one and a half times the old capacity: a
  // full 100-byte block asked for 1 more byte becomes 150. `data` must not point into this buffer,
  // because the old block is freed before the new bytes are copied.
  if (needed > capacity_) {
    const size_t grown = capacity_ + capacity_ / 2;
    const size_t capacity = needed > grown ? needed : grown;
    auto* block = new unsigned char[capacity];
    if (size_) std::memcpy(block, block_, size_);
    delete[] block_;
    block_ = block;
    capacity_ = capacity;
  }
  if (length) {
    if (data)
      std::memcpy(block_ + size_, data, length);
    else
      std::memset(block_ + size_, 0, length);
  }
  size_ = needed;
  return true;
}

void DynamicBuffer::WriteAt(size_t offset, const void* data, size_t length) {
  // Testing `offset` first keeps `size_ - offset` from wrapping. A range that does not fit
  // entirely is dropped whole; the buffer never grows here.
  if (length == 0 || offset > size_ || length > size_ - offset) return;
  std::memcpy(block_ + offset, data, length);
}

// ---- the generic kind ----

namespace {

// Finds the value of `name`: the i-th name of the list selects slot i + 1.
const unsigned char* GenericValue(const ErrorRecord* record, const char* name) {
  if (name == nullptr || *name == 0) return nullptr;
  const auto* names = static_cast<const char*>(record->Resolve(record->Slots()[0]));
  if (names == nullptr) return nullptr;
  // The value slots end where the text begins; a name past them answers
  // nothing, whatever the list holds.
  const size_t slots = (record->text - sizeof(ErrorRecord)) / sizeof(uintptr_t);
  const std::string_view wanted(name);
  size_t index = 0;
  for (const char* p = names;; ++index) {
    const char* end = std::strchr(p, ',');
    const size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
    // Slot 0 holds the list itself, so the names "a,b" come with 3 slots and "b", at index 1, is
    // found in slot 2.
    if (index + 1 >= slots) return nullptr;
    if (std::string_view(p, length) == wanted) {
      return static_cast<const unsigned char*>(record->Resolve(record->Slots()[index + 1]));
    }
    if (end == nullptr) return nullptr;
    p = end + 1;
  }
}

// Folds the 8 bytes after the type letter from last to first, which undoes AppendLe. A missing
// name or a value of another type gives 0, just like a stored 0.
uint64_t GenericNumber(const ErrorRecord* record, const char* name) {
  const unsigned char* value = GenericValue(record, name);
  if (value == nullptr || value[0] != 'N') return 0;
  uint64_t number = 0;
  for (int i = 7; i >= 0; --i) number = (number << 8) | value[1 + i];
  return number;
}

// The result points past the type letter into the record's own block, so it must not be used after
// the record is gone.
const char* GenericAnsi(const ErrorRecord* record, const char* name) {
  const unsigned char* value = GenericValue(record, name);
  if (value == nullptr || value[0] != 'A') return nullptr;
  return reinterpret_cast<const char*>(value + 1);
}

const char16_t* GenericWide(const ErrorRecord* record, const char* name) {
  const unsigned char* value = GenericValue(record, name);
  if (value == nullptr || value[0] != 'W') return nullptr;
  // The layout puts the units of a 'W' value on an even offset.
  return reinterpret_cast<const char16_t*>(value + 1);
}

std::string GenericNames(const ErrorRecord* record) {
  const auto* names = static_cast<const char*>(record->Resolve(record->Slots()[0]));
  return names ? std::string(names) : std::string();
}

}  // namespace

// The first three operations are the shared ones of ErrorOps; the other four depend on the slot
// layout that BuildGeneric produces.
const ErrorRecordOps kGenericErrorOps = {ErrorOps::Destroy, ErrorOps::Clone, ErrorOps::WideText,
                                         GenericNumber,     GenericAnsi,     GenericWide,
                                         GenericNames};

// ---- writing ----

namespace {

// Writes the lowest byte first, whatever the byte order of the machine: 0x0102 in 4 bytes becomes
// 02 01 00 00. `bytes` may be at most 8, the size of the local array.
void AppendLe(Buffer& out, uint64_t value, int bytes) {
  unsigned char b[8];
  for (int i = 0; i < bytes; ++i) b[i] = static_cast<unsigned char>(value >> (8 * i));
  out.Append(b, static_cast<size_t>(bytes));
}

void AppendText(Buffer& out, const std::string& text) {
  out.Append(text.data(), text.size());
  out.Append(nullptr, 1);
}

void AppendEntry(Buffer& out, std::string_view name, char type) {
  out.Append(name.data(), name.size());
  out.Append(nullptr, 1);
  out.Append(&type, 1);
}

void SerializeRecord(Buffer& out, const ErrorRecord* record) {
  AppendLe(out, record->code, 4);
  AppendLe(out, (uint64_t{record->tag_high} << 32) | record->tag_low, 8);
  const std::u16string text = record->Text();
  std::string utf8;
  Utf16ToUtf8(text.data(), static_cast<std::ptrdiff_t>(text.size()), utf8);
  AppendText(out, utf8);

  for (const std::string& name : record->ParamNameList()) {
    // The type is found by trial: 8-bit text, then wide text, and a name that answers to neither
    // is written as a number. The accessors therefore have to return null for a value of another
    // type.
    if (const char* ansi = record->AnsiParam(name.c_str())) {
      AppendEntry(out, name, 'A');
      AppendText(out, ansi);
    } else if (const char16_t* wide = record->WideParam(name.c_str())) {
      AppendEntry(out, name, 'W');
      Utf16ToUtf8(wide, -1, utf8);
      AppendText(out, utf8);
    } else {
      AppendEntry(out, name, 'N');
      AppendLe(out, record->NumberParam(name.c_str()), 8);
    }
  }
  // The source location travels as entries with reserved names, which ReadRecord moves back into
  // the record's fields. Absent parts are left out and read back as null or 0.
  if (record->file) {
    AppendEntry(out, "$file", 'A');
    AppendText(out, record->file);
  }
  if (record->function) {
    AppendEntry(out, "$func", 'A');
    AppendText(out, record->function);
  }
  if (record->line) {
    AppendEntry(out, "$line", 'N');
    AppendLe(out, record->line, 8);
  }
  // A 0 byte where the next name would start ends the record, so the reader needs no entry count.
  out.Append(nullptr, 1);
}

}  // namespace

// The caller owns the returned array and releases it with delete[]. An empty chain still yields
// one byte, the version. The data contains 0 bytes, so its length is known only through `size`.
unsigned char* Error::Serialize(size_t* size) const {
  DynamicBuffer buffer;
  buffer.Append(&kErrorFormatVersion, 1);
  for (const ErrorRecord* r = record_; r != nullptr; r = r->next) SerializeRecord(buffer, r);
  auto* bytes = new unsigned char[buffer.Size()];
  std::memcpy(bytes, buffer.Data(), buffer.Size());
  if (size) *size = buffer.Size();
  return bytes;
}

// ---- reading ----

namespace {

uint64_t ReadLe(const unsigned char* p, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

struct ParsedValue {
  char type;
  std::string bytes;  // 'A': the text; 'N': the 8 bytes; 'W': the UTF-16 units as bytes
};

// A forward-only cursor over bytes it does not own. Text and Take leave the position alone when
// they fail, while Peek checks nothing and needs Left() to be above 0.
class Reader {
 public:
  Reader(const unsigned char* data, size_t size) : data_(data), size_(size) {}
  size_t Left() const { return size_ - pos_; }
  // The text up to the next 0 byte (consumed); false when there is none.
  bool Text(std::string_view& out) {
    const void* zero = std::memchr(data_ + pos_, 0, size_ - pos_);
    if (zero == nullptr) return false;
    const size_t end = static_cast<size_t>(static_cast<const unsigned char*>(zero) - data_);
    out = std::string_view(reinterpret_cast<const char*>(data_ + pos_), end - pos_);
    pos_ = end + 1;
    return true;
  }
  const unsigned char* Take(size_t n) {
    if (Left() < n) return nullptr;
    const unsigned char* p = data_ + pos_;
    pos_ += n;
    return p;
  }
  unsigned char Peek() const { return data_[pos_]; }

 private:
  const unsigned char* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Lays out one generic record; null when memory runs out.
ErrorRecord* BuildGeneric(ErrorCode code, uint64_t tag, const std::u16string& text,
                          const std::string& names, const std::vector<ParsedValue>& values,
                          const char* file, const char* function, uint32_t line) {
  // The block is laid out as header, slots, UTF-16 text, name list and values. The text must
  // follow the slots directly, because GenericValue derives the number of slots from the text
  // offset.
  const size_t slots = 1 + values.size();
  size_t size = sizeof(ErrorRecord) + slots * sizeof(uintptr_t);
  const size_t text_at = size;
  size += (text.size() + 1) * sizeof(char16_t);
  const size_t names_at = size;
  size += names.size() + 1;
  std::vector<size_t> value_at;
  for (const ParsedValue& v : values) {
    // The type letter goes on an odd offset so that the units after it start on an even one: at
    // size 100 the letter moves to 101 and the units begin at 102.
    if (v.type == 'W' && size % 2 == 0) ++size;  // units on an even offset
    value_at.push_back(size);
    // One byte for the type letter, then the data, then a terminator of one byte for 'A' or one
    // UTF-16 unit for 'W'. The terminators are never written; they are what remains of the zero
    // fill.
    size += 1 + v.bytes.size() + (v.type == 'A' ? 1 : v.type == 'W' ? 2 : 0);
  }
  const ErrorSite site{static_cast<uint32_t>(tag), static_cast<uint32_t>(tag >> 32), file, function,
                       line};
  ErrorRecord* record = AllocateErrorRecord(size, &kGenericErrorOps, code, site);
  if (record == nullptr) return nullptr;
  auto* base = reinterpret_cast<unsigned char*>(record);  // the block is zero-filled
  std::memcpy(base + text_at, text.data(), text.size() * sizeof(char16_t));
  record->text = text_at;
  std::memcpy(base + names_at, names.data(), names.size());
  // Slots hold offsets from the start of the record, not addresses.
  record->Slots()[0] = names_at;
  for (size_t i = 0; i < values.size(); ++i) {
    base[value_at[i]] = static_cast<unsigned char>(values[i].type);
    std::memcpy(base + value_at[i] + 1, values[i].bytes.data(), values[i].bytes.size());
    record->Slots()[i + 1] = value_at[i];
  }
  return record;
}

// Reads one record; null when it is damaged or memory runs out.
ErrorRecord* ReadRecord(Reader& in) {
  // Twelve bytes are the fixed head: 4 for the code and 8 for the tag.
  const unsigned char* head = in.Take(12);
  if (head == nullptr) return nullptr;
  const auto code = static_cast<ErrorCode>(ReadLe(head, 4));
  const uint64_t tag = ReadLe(head + 4, 8);
  std::string_view utf8;
  if (!in.Text(utf8)) return nullptr;
  std::u16string text;
  if (!Utf8ToUtf16(utf8.data(), static_cast<std::ptrdiff_t>(utf8.size()), text)) return nullptr;
  // A 0 byte ends the input of the decoder; an embedded one was ruled out
  // above, since the text runs to the first 0 byte.

  std::string names;
  std::vector<ParsedValue> values;
  const char* file = nullptr;
  const char* function = nullptr;
  uint32_t line = 0;
  for (;;) {
    if (in.Left() == 0) return nullptr;
    if (in.Peek() == 0) {
      in.Take(1);
      break;
    }
    std::string_view name;
    if (!in.Text(name) || in.Left() == 0) return nullptr;
    // Names travel on as a comma-separated list, which cannot hold a name
    // with a comma in it: such an entry is damage, not a parameter.
    if (name.find(',') != std::string_view::npos) return nullptr;
    const char type = static_cast<char>(*in.Take(1));
    ParsedValue value{type, {}};
    // Numbers are taken by length, since their 8 bytes may include 0; both text types run to the
    // next 0 byte.
    if (type == 'N') {
      const unsigned char* number = in.Take(8);
      if (number == nullptr) return nullptr;
      value.bytes.assign(reinterpret_cast<const char*>(number), 8);
    } else if (type == 'A' || type == 'W') {
      std::string_view text_value;
      if (!in.Text(text_value)) return nullptr;
      if (type == 'A') {
        value.bytes = text_value;
      } else {
        std::u16string wide;
        if (!Utf8ToUtf16(text_value.data(), static_cast<std::ptrdiff_t>(text_value.size()), wide))
          return nullptr;
        value.bytes.assign(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(char16_t));
      }
    } else {
      return nullptr;
    }
    // A reserved name counts only with its expected type; otherwise the entry is kept as an
    // ordinary parameter.
    if (name == "$file" && type == 'A') {
      file = InternErrorLocation(std::string(value.bytes).c_str());
    } else if (name == "$func" && type == 'A') {
      function = InternErrorLocation(std::string(value.bytes).c_str());
    } else if (name == "$line" && type == 'N') {
      line = static_cast<uint32_t>(ReadLe(reinterpret_cast<const unsigned char*>(value.bytes.data()), 8));
    } else {
      // Names and values grow in step, so the i-th name of the list belongs to slot i + 1.
      if (!values.empty()) names.push_back(',');
      names.append(name);
      values.push_back(std::move(value));
    }
  }
  return BuildGeneric(code, tag, text, names, values, file, function, line);
}

}  // namespace

Error Error::Deserialize(const void* bytes, size_t size) {
  const auto* data = static_cast<const unsigned char*>(bytes);
  // The smallest input worth reading is 13 bytes: the version and one record head. A leading code
  // of 0 means there is no error to rebuild.
  if (data == nullptr || size <= 12 || data[0] != kErrorFormatVersion || ReadLe(data + 1, 4) == 0) {
    return Error();
  }
  Reader in(data + 1, size - 1);
  ErrorRecord* first = nullptr;
  ErrorRecord* last = nullptr;
  for (;;) {
    ErrorRecord* record = ReadRecord(in);
    // A damaged record ends the loop, but the records read before it are kept and returned.
    if (record == nullptr) break;
    record->refcount.store(1);
    if (last)
      last->next = record;
    else
      first = record;
    last = record;
    // Fewer than 12 bytes cannot hold another head. Take(0) then gives the current position
    // without moving it, so the next code can be tested and still be read by ReadRecord.
    if (in.Left() <= 11) break;
    const unsigned char* next_code = in.Take(0);
    if (ReadLe(next_code, 4) == 0) break;
  }
  return FromRecord(first);
}

}  // namespace Common
