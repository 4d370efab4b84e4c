// String enumerations: the names of an enumeration's values, built once
// from definition texts such as "TDate", "Name=9" or "Name\t7". The
// library's table "Type" names the tags of Processor::Variant.
#pragma once

#include <cstdint>
#include <string>

namespace Processor {

struct EnumEntry {
  std::string name;
  int32_t value = 0;
};

struct EnumTable {
  const EnumEntry* entries = nullptr;
  uint32_t count = 0;
  std::string type_name;
};

// The name runs up to the first TAB, "=", space or NUL; after it the first
// decimal number (every other unit skipped) is the value, else `counter`.
// The counter becomes the value plus 1.
void MakeEnumEntry(EnumEntry& entry, const char* definition, int32_t& counter);
void InitEnumTable(EnumTable& table, const EnumEntry* entries, uint32_t count, const char* type_name);
const EnumTable& GetTypeEnumTable();

// The name of the first entry with `value`; throws a Common::Error (code
// 0x10073, parameters ErrorValue and EnumTypeName) when none has it.
std::string ToString(const EnumTable& table, int32_t value);

}  // namespace Processor
