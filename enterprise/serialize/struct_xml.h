// Fixed-layout structures kept as XML documents. A descriptor table lists a
// structure's fields (element name, byte offset, size, text form, or a
// nested table for a field that is itself a structure); the functions here
// copy between such a structure and the child elements of an XML element,
// or a whole document whose root element is "Root". Nothing here knows any
// particular structure: the tables carry all of it.
#pragma once

#include <sys/types.h>

#include <cstdint>

class XmlTag;

// How a field's bytes map to the text of its element's "value" attribute.
enum StructFieldType : uint32_t {
  // char[size], NUL-terminated when shorter. A text of size characters or
  // more fills the field without a NUL, so readers bound their reads by
  // size.
  kFieldCharArray = 0,
  // uint8_t[size] as decimal numbers separated by single spaces.
  kFieldByteArray = 1,
  // char16_t[size / 2], ended by a zero unit when shorter; like
  // kFieldCharArray a text that does not fit leaves no terminator.
  kFieldWideCharArray = 2,
  // std::string; each byte one character.
  kFieldString = 3,
  kFieldInt32 = 4,
  kFieldUInt32 = 5,
  // Carried by entries that have a nested table.
  kFieldNested = 6,
  kFieldInt64 = 7,
  kFieldUInt64 = 8,
};

// One entry of a descriptor table. A table is a constant array ended by an
// entry whose name is null.
struct StructFieldDescriptor {
  const char* name;                     // element name, matched byte for byte
  const StructFieldDescriptor* nested;  // set for a field that is a structure
  uint32_t offset;                      // byte position in the structure
  uint32_t size;                        // bytes (arrays: capacity)
  uint32_t type;                        // a StructFieldType
};

// Results of LoadStructFromXmlFile and SaveStructToXmlFile.
inline constexpr int kStructFileOk = 0;
inline constexpr int kStructFileNotOpened = 1;  // cannot be opened / written
inline constexpr int kStructFileUnreadable = 2; // not XML, or no root element

// Fills the fields from the children of `element`: for each entry the first
// child of its name. A missing child or "value" attribute leaves the field
// as it was; children no entry names are ignored. Returns 0.
int ReadStructFromXml(void* structure, const StructFieldDescriptor* table, const XmlTag& element);

// Appends one child per entry, in table order, to `element`. Returns 0.
int WriteStructToXml(const void* structure, const StructFieldDescriptor* table, XmlTag& element);

// Reads the document `file_name` (relative names resolve against the
// working directory) into the structure, without taking a file lock.
// kStructFileNotOpened when the file cannot be opened, kStructFileUnreadable
// when it does not parse; in both cases the structure is untouched. The root
// element's own name is not checked.
int LoadStructFromXmlFile(void* structure, const StructFieldDescriptor* table, const char16_t* file_name);

// Writes the structure as a document with the root "Root" (byte-order mark,
// declaration, indented) and puts it in place of `file_name` atomically,
// with the permission bits `mode`. kStructFileNotOpened when any step
// fails; the old file then stays as it was.
int SaveStructToXmlFile(const void* structure, const StructFieldDescriptor* table, const char16_t* file_name,
                        mode_t mode = 0644);
