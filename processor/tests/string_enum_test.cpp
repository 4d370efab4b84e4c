// String enumerations: definitions, the table "Type" and the error of a
// value without a name.
#include <gtest/gtest.h>

#include <cstring>

#include "core/common/error.h"

#include "processor/string_enum.h"
#include "processor/tests/support/processor_test_support.h"

namespace {

TEST(StringEnum, DefinitionsGiveNamesAndNumbers) {
  struct Case {
    const char* definition;
    const char* name;
    int32_t value;
  } cases[] = {
      {"First", "First", 0},          // the counter's value
      {"Nine=9", "Nine", 9},          // a number moves the numbering
      {"Ten", "Ten", 10},
      {"Five = 5", "Five", 5},
      {"Letter=x", "Letter", 6},      // no digit: the next automatic value
      {"Tabbed\tx7", "Tabbed", 7},    // every non-digit after the name is skipped
      {"Minus=-3", "Minus", 3},       // so numbers are never negative
      {"Spaced ", "Spaced", 4},
      {"", "", 5},
  };
  // One counter runs through all the rows, so their order matters: a row without a number takes
  // what the row before it left. "Nine=9" leaves 10, which "Ten" then gets.
  int32_t counter = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.definition);
    Processor::EnumEntry entry;
    Processor::MakeEnumEntry(entry, c.definition, counter);
    EXPECT_EQ(entry.name, c.name);
    EXPECT_EQ(entry.value, c.value);
    // The counter ends one past the value, whether that value came from the text or from the
    // counter.
    EXPECT_EQ(counter, c.value + 1);
    if (std::strcmp(c.definition, "Letter=x") == 0) counter = 7;
    // The tabbed row leaves 8; going back to 3 lets the last three rows expect 3, 4 and 5.
    if (std::strcmp(c.definition, "Tabbed\tx7") == 0) counter = 3;
    if (std::strcmp(c.definition, "Minus=-3") == 0) counter = 4;
  }
}

TEST(StringEnum, TypeTableNamesEveryTag) {
  const Processor::EnumTable& table = Processor::GetTypeEnumTable();
  // Comparing addresses shows that the table is shared and not built anew for each call.
  EXPECT_EQ(&table, &Processor::GetTypeEnumTable());
  EXPECT_EQ(table.type_name, "Type");
  // A wrong count ends the test here, since the loop below reads entries 0 to 13 by index.
  ASSERT_EQ(table.count, 14u);
  const char* names[] = {"TDate",   "TDouble", "TLong",       "TULong", "TString",  "TLong64", "TULong64",
                         "TInterface", "TBinary", "TIdentifier", "TBool", "TVariant", "TError",  "TEmpty"};
  for (int32_t i = 0; i < 14; ++i) {
    EXPECT_EQ(table.entries[i].value, i);
    EXPECT_EQ(Processor::ToString(table, i), names[i]);
  }
}

TEST(StringEnum, ValueWithoutANameThrowsTheEnumerationError) {
  // 14 is the first number past the last tag, 13, and -1 lies just below the first tag, 0.
  struct Case {
    int32_t value;
    const char* written;
  } cases[] = {{14, "14"}, {-1, "-1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    try {
      (void)Processor::ToString(Processor::GetTypeEnumTable(), c.value);
      // Without this line a case in which nothing is thrown would pass silently.
      ADD_FAILURE() << "no error";
    } catch (const Common::Error& error) {
      const Common::ErrorRecord* record = error.Record();
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(record->code, 0x10073u);
      EXPECT_EQ(record->tag_low, 0xE514F17Cu);
      EXPECT_EQ(record->tag_high, 0xD864380Eu);
      EXPECT_STREQ(record->file, "processor/string_enum");
      EXPECT_STREQ(record->function, "ToString");
      // The site is compared with literals, so a change to the site that ToString records has to
      // be repeated here.
      EXPECT_EQ(record->line, 129u);
      EXPECT_EQ(record->next, nullptr);
      EXPECT_EQ(record->Text(), u"Failed to convert value '" + std::u16string(c.written, c.written + std::strlen(c.written)) +
                                    u"' of enumerator 'Type' to a string value.");
      EXPECT_STREQ(record->AnsiParam("ErrorValue"), c.written);
      EXPECT_STREQ(record->AnsiParam("EnumTypeName"), "Type");
      EXPECT_STREQ(record->AnsiParam("$module"), Common::kErrorModuleName);
      EXPECT_EQ(record->AnsiParam("other"), nullptr);
      // The parameters are held as narrow strings, so the wide lookup finds nothing and the
      // numeric one gives 0.
      EXPECT_EQ(record->WideParam("ErrorValue"), nullptr);
      EXPECT_EQ(record->NumberParam("ErrorValue"), 0u);
      EXPECT_EQ(record->ParamNames(), "ErrorValue,EnumTypeName,$module");
    }
  }
}

}  // namespace
