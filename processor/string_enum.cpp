/*
 * Turns definition texts into name and value entries and finds a name by its value. One counter
 * runs through the definitions in order, so an entry without a number continues from the one
 * before it. The "Type" table is made this way on first use and then shared. A table only borrows
 * its entry array, which has to outlive it. A value that no entry holds ends in an exception with
 * a formatted message.
 */
#include "processor/string_enum.h"

#include <array>
#include <climits>
#include <cstdio>

#include "core/common/message_catalog.h"
#include "processor/utils/variant.h"

namespace Processor {

namespace {

constexpr Common::MessageId kEnumConversionMessage = 1982;
constexpr Common::ErrorCode kEnumConversionCode = 0x10073;
constexpr Common::ErrorSite kToStringSite{0xE514F17C, 0xD864380E, "processor/string_enum", "ToString", 129};

bool EndsName(char c) { return c == '\t' || c == '=' || c == ' ' || c == '\0'; }

constexpr const char* kTypeDefinitions[] = {
    "TDate",      "TDouble", "TLong",  "TULong",    "TString",   "TLong64",   "TULong64",
    "TInterface", "TBinary", "TIdentifier", "TBool", "TVariant", "TError", "TEmpty",
};
constexpr size_t kTypeCount = sizeof kTypeDefinitions / sizeof kTypeDefinitions[0];

}  // namespace

void MakeEnumEntry(EnumEntry& entry, const char* definition, int32_t& counter) {
  const char* p = definition;
  while (!EndsName(*p)) ++p;
  entry.name.assign(definition, static_cast<size_t>(p - definition));
  // From a counter of 0, the definitions "A", "B=7" and "C" give 0, 7 and 8.
  int32_t value = counter;
  if (*p != '\0') {
    while (*p != '\0' && (*p < '0' || *p > '9')) ++p;
    if (*p != '\0') {
      int64_t number = 0;
      for (; *p >= '0' && *p <= '9'; ++p) {
        number = number * 10 + (*p - '0');
        // Clamping after each digit keeps the next multiplication by 10 well inside 64 bits,
        // however long the number is.
        if (number > INT32_MAX) number = INT32_MAX;
      }
      value = static_cast<int32_t>(number);
    }
  }
  entry.value = value;
  // At INT32_MAX the counter stays put instead of overflowing, so later entries without a number
  // repeat that value.
  counter = value == INT32_MAX ? value : value + 1;
}

void InitEnumTable(EnumTable& table, const EnumEntry* entries, uint32_t count, const char* type_name) {
  table.entries = entries;
  table.count = count;
  table.type_name = type_name != nullptr ? type_name : "";
}

const EnumTable& GetTypeEnumTable() {
  // Built once; a failure leaves nothing behind and the next call retries.
  static const std::array<EnumEntry, kTypeCount> entries = [] {
    std::array<EnumEntry, kTypeCount> made;
    int32_t counter = 0;
    for (size_t i = 0; i < kTypeCount; ++i) MakeEnumEntry(made[i], kTypeDefinitions[i], counter);
    return made;
  }();
  // Comes after the entries because it stores their address; both are static, so the pointer stays
  // valid for later callers.
  static const EnumTable table = [] {
    EnumTable made;
    InitEnumTable(made, entries.data(), static_cast<uint32_t>(entries.size()), "Type");
    return made;
  }();
  return table;
}

std::string ToString(const EnumTable& table, int32_t value) {
  for (uint32_t i = 0; i < table.count; ++i) {
    if (table.entries[i].value == value) return table.entries[i].name;
  }
  char number[33];
  std::snprintf(number, sizeof number, "%d", value);
  const String number_text = StringFromLatin1(number);
  const String type_text = StringFromLatin1(table.type_name.c_str());
  const Variant arguments[] = {Variant::FromString(number_text), Variant::FromString(type_text)};
  const String text = FormatMessage(String(Common::GetMessageTextW(kEnumConversionMessage)), arguments, 2);
  const std::u16string copy = text.ToU16String();

  Common::ErrorRecordBuilder builder(&kVariantErrorOps, kEnumConversionCode, kToStringSite, 2);
  builder.SetText(copy.c_str());
  builder.SetParam(0, number);
  builder.SetParam(1, table.type_name.c_str());
  throw builder.Build();
}

}  // namespace Processor
