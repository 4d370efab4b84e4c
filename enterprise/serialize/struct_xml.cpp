/*
 * Copies plain structures to and from XML, guided by a table that gives each field's name, offset,
 * size and type and ends at an entry with a null name. Loading parses the whole file into a tag
 * tree, then ReadStructFromXml walks the table and ReadField converts each value; saving runs the
 * same way back through WriteField and a document in memory. A table entry may point to a nested
 * table, which is handled by recursion. Fields absent from the XML keep their contents, so a
 * caller sets defaults before loading.
 */
#include "enterprise/serialize/struct_xml.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/file/atomic_file.h"
#include "core/file/memory_file.h"
#include "core/file/unix/posix_dir.h"
#include "core/xml/xml.h"

namespace {

// Copies bytes instead of casting the pointer, so a field needs no particular alignment.
template <typename T>
T LoadScalar(const uint8_t* field) {
  T value;
  std::memcpy(&value, field, sizeof value);
  return value;
}

template <typename T>
void StoreScalar(uint8_t* field, T value) {
  std::memcpy(field, &value, sizeof value);
}

// atoi as the C library does it: leading white space and a sign, digits up
// to the first non-digit, 0 without digits.
int LeadingInt(const char* text) { return static_cast<int>(std::strtol(text, nullptr, 10)); }

// Reads decimal numbers separated by spaces. After the first number p rests on a space, which
// LeadingInt skips and the search from p + 1 steps over: "7 8" stores 7, moves to " 8", stores 8
// and stops. Each number is cut to its low byte, so 300 is stored as 44. Elements beyond the last
// number stay as they were, and numbers beyond the array are ignored.
void ReadByteArray(uint8_t* field, uint32_t size, const std::u16string& value) {
  const std::string narrow = XmlTextToNarrow(value);
  const char* p = narrow.c_str();
  if (size == 0 || *p == 0) return;
  for (uint32_t i = 0;;) {
    field[i] = static_cast<uint8_t>(LeadingInt(p));
    const char* space = std::strchr(p + 1, ' ');
    if (space == nullptr) return;
    p = space;
    if (++i == size) return;
  }
}

std::u16string WriteByteArray(const uint8_t* field, uint32_t size) {
  std::string text;
  for (uint32_t i = 0; i < size; ++i) {
    char piece[16];
    std::snprintf(piece, sizeof piece, "%s%u", i == 0 ? "" : " ", static_cast<unsigned>(field[i]));
    text += piece;
  }
  std::u16string wide;
  WidenXmlText(wide, text);
  return wide;
}

void ReadField(uint8_t* field, const StructFieldDescriptor& entry, const std::u16string& value) {
  switch (entry.type) {
    // A short value is padded with zeros to the end of the field. A value that fills the field has
    // no terminating zero, which is why WriteField measures it with strnlen.
    case kFieldCharArray: {
      const std::string narrow = XmlTextToNarrow(value);
      const size_t copied = narrow.size() < entry.size ? narrow.size() : entry.size;
      std::memcpy(field, narrow.data(), copied);
      std::memset(field + copied, 0, entry.size - copied);
      break;
    }
    case kFieldByteArray:
      ReadByteArray(field, entry.size, value);
      break;
    // Unlike the narrow array, the rest of the field is not cleared. In a field of 8 bytes "ab"
    // copies 6 and leaves the last unit alone, while "abcd" copies all 8 without a terminator.
    case kFieldWideCharArray: {
      // The units with their terminating zero unit (c_str keeps one).
      const size_t bytes = (value.size() + 1) * sizeof(char16_t);
      std::memcpy(field, value.c_str(), bytes < entry.size ? bytes : entry.size);
      break;
    }
    // The field must hold a constructed std::string, so the structure may not be raw or
    // zero-filled memory.
    case kFieldString:
      *reinterpret_cast<std::string*>(field) = XmlTextToNarrow(value);
      break;
    case kFieldInt32:
      StoreScalar(field, XmlTextToInt(value));
      break;
    case kFieldUInt32:
      StoreScalar(field, XmlTextToUInt(value));
      break;
    case kFieldInt64:
      StoreScalar(field, XmlTextToInt64(value));
      break;
    case kFieldUInt64:
      StoreScalar(field, XmlTextToUInt64(value));
      break;
    default:
      break;  // no text form: the field stays as it is
  }
}

std::u16string WriteField(const uint8_t* field, const StructFieldDescriptor& entry) {
  std::u16string text;
  switch (entry.type) {
    case kFieldCharArray: {
      const char* chars = reinterpret_cast<const char*>(field);
      WidenXmlText(text, std::string(chars, strnlen(chars, entry.size)));
      break;
    }
    case kFieldByteArray:
      text = WriteByteArray(field, entry.size);
      break;
    case kFieldWideCharArray:
      for (uint32_t i = 0; i < entry.size / sizeof(char16_t); ++i) {
        const char16_t unit = LoadScalar<char16_t>(field + i * sizeof(char16_t));
        if (unit == 0) break;
        text.push_back(unit);
      }
      break;
    case kFieldString:
      WidenXmlText(text, reinterpret_cast<const std::string*>(field)->c_str());
      break;
    case kFieldInt32:
      IntToXmlText(text, LoadScalar<int32_t>(field));
      break;
    case kFieldUInt32:
      UIntToXmlText(text, LoadScalar<uint32_t>(field));
      break;
    case kFieldInt64:
      Int64ToXmlText(text, LoadScalar<int64_t>(field));
      break;
    case kFieldUInt64:
      UInt64ToXmlText(text, LoadScalar<uint64_t>(field));
      break;
    default:
      break;  // no text form: an empty value
  }
  return text;
}

}  // namespace

int ReadStructFromXml(void* structure, const StructFieldDescriptor* table, const XmlTag& element) {
  auto* base = static_cast<uint8_t*>(structure);
  for (const StructFieldDescriptor* entry = table; entry->name != nullptr; ++entry) {
    const XmlTag* child = element.FindChild(entry->name);
    if (child == nullptr) continue;
    // A nested table takes precedence over the entry's type. Its offsets count from the start of
    // the nested structure: a field at 4 inside a structure at 16 lies at 20.
    if (entry->nested != nullptr) {
      ReadStructFromXml(base + entry->offset, entry->nested, *child);
      continue;
    }
    auto value = child->Attributes.find("value");
    if (value == child->Attributes.end()) continue;
    ReadField(base + entry->offset, *entry, value->second);
  }
  return 0;
}

int WriteStructToXml(const void* structure, const StructFieldDescriptor* table, XmlTag& element) {
  const auto* base = static_cast<const uint8_t*>(structure);
  for (const StructFieldDescriptor* entry = table; entry->name != nullptr; ++entry) {
    // Nothing here deletes the child after it is handed to the element, and it is filled only once
    // it is in the tree, so the pointer must stay valid after AddChild.
    auto* child = new XmlTag(entry->name);
    element.AddChild(child);
    if (entry->nested != nullptr)
      WriteStructToXml(base + entry->offset, entry->nested, *child);
    else
      child->Attributes["value"] = WriteField(base + entry->offset, *entry);
  }
  return 0;
}

// The structure is touched only after the whole file has parsed, so on either failure code it
// still holds what the caller put there. The name of the root element is not checked.
int LoadStructFromXmlFile(void* structure, const StructFieldDescriptor* table, const char16_t* file_name) {
  if (file_name == nullptr) return kStructFileNotOpened;
  std::unique_ptr<si_file> file;
  {
    std::unique_ptr<posix_dir> dir(CreatePosixDir());
    // Mode 1: no whole-file lock; callers that share the file serialise
    // their access themselves.
    file.reset(dir->OpenI(file_name, 1));
  }
  if (!file) return kStructFileNotOpened;
  std::unique_ptr<XmlTag> root;
  uint32_t line = 0;
  uint32_t column = 0;
  if (!LoadXml(root, *file, line, column) || !root) return kStructFileUnreadable;
  ReadStructFromXml(structure, table, *root);
  return kStructFileOk;
}

int SaveStructToXmlFile(const void* structure, const StructFieldDescriptor* table, const char16_t* file_name,
                        mode_t mode) {
  if (file_name == nullptr) return kStructFileNotOpened;
  XmlTag root("Root");
  WriteStructToXml(structure, table, root);
  // The whole document is built first and then put in place by one rename,
  // so a full disk or a crash mid-save leaves the previous file intact.
  std::unique_ptr<Common::MemoryFile> document(Common::MemoryFile::Create());
  SaveXml(&root, *document, kXmlIndent | kXmlByteOrderMark);
  // Checked before the disk is touched, so an incomplete document never replaces the old file.
  if (document->Bad()) return kStructFileNotOpened;
  const uint64_t size = document->Size();
  std::unique_ptr<posix_dir> dir(CreatePosixDir());
  Common::Error error = ReplaceFileAtomically(*dir, file_name, document->GetData(), size, mode);
  // Any failure to save gives this one code, not only a failure to open the file.
  return error.Failed() ? kStructFileNotOpened : kStructFileOk;
}
