// Finding elements below a unit, reading strings out of units, and the
// errors for missing elements and mismatched kinds.
#include <gtest/gtest.h>

#include <string>

#include "enterprise/common/por/const_data_accessor.h"
#include "enterprise/common/por/module_error.h"
#include "enterprise/common/por/tests/por_test_util.h"
#include "enterprise/common/por/tests/unit_kit.h"
#include "enterprise/common/por/types_mismatch.h"

namespace {

using PorKit::Format;
using PorKit::Parse;

// A lookup of a key in a map goes through entries whose "first" property is the key and whose
// "second" is the value. These entries are irregular on purpose: "second" may come before "first",
// "first" may repeat or be a dword, "second" may be absent, and dword:7 is no entry at all and has
// to be stepped over. The doubled backslash leaves the escape for Parse to decode.
const char kMap[] =
    "array[composite(first=string:\"x\", second=dword:10), dword:7, composite(first=dword:3, second=dword:30),"
    " composite(second=dword:50, first=string:\"y\", first=string:\"w\"), composite(first=string:\"\\u00E9\","
    " second=dword:60), composite(first=string:\"n\"), composite(first=string:\"n\", second=dword:70)]";

TEST(PorAccess, FindElementInCompositesAndMaps) {
  auto composite = Parse("composite(a=dword:1, To=dword:2, To=dword:3)");
  auto map = Parse(kMap);
  auto scalar = Parse("dword:1");
  auto empty = Parse("array[]");
  // The rows hold references, so the units parsed above must stay in named variables for as long
  // as the table is used.
  const struct {
    const Por::View::Unit& unit;
    const char* name;
    const char* found;  // null: not found
  } cases[] = {
      {*composite, "To", "dword:2"},  // the first property of the name
      {*composite, "a", "dword:1"},
      {*composite, "b", nullptr},
      {*map, "x", "dword:10"},
      {*map, "y", "dword:50"},
      {*map, "w", "dword:50"},    // every "first" of an entry is tried
      {*map, "z", nullptr},
      {*map, "", "dword:30"},     // a "first" that is no string reads as the empty key
      {*map, "\xC3\xA9", "dword:60"},  // keys compare as UTF-8
      {*map, "n", nullptr},       // the first entry of a key decides, even without "second"
      {*scalar, "a", nullptr},
      {*empty, "a", nullptr},
  };
  for (const auto& c : cases) {
    // The map's text is long, so the trace keeps its first 40 characters and relies on the name to
    // identify the row.
    SCOPED_TRACE(std::string(Format(c.unit)).substr(0, 40) + " / " + c.name);
    const Por::View::Unit* found = Por::Util::FindElement(&c.unit, Por::ItemName(std::string(c.name)));
    if (c.found == nullptr) {
      EXPECT_EQ(found, nullptr);
    } else {
      // A fatal assertion is needed here because the next line dereferences the result.
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(Format(*found), c.found);
    }
  }
  // A null unit is accepted as having no elements, so the result of one lookup can be passed to
  // the next unchecked.
  EXPECT_EQ(Por::Util::FindElement(nullptr, "a"), nullptr);
}

TEST(PorAccess, ChainsOfLookupsReportTheFirstMissingName) {
  auto tree = Parse("composite(a=composite(b=array[composite(first=string:\"k\", second=dword:5)]))");
  Por::ConstDataAccessor root(*tree);
  EXPECT_EQ(Format(root.GetElement("a").GetElement("b").GetElement("k").GetUnit()), "dword:5");

  // "a" exists but "To" does not. The two later lookups run on an accessor without a unit and must
  // keep "To" instead of replacing it with "b" or "k".
  Por::ConstDataAccessor missing = root.GetElement("a").GetElement("To").GetElement("b").GetElement("k");
  EXPECT_FALSE(missing.HasUnit());
  EXPECT_STREQ(missing.MissingName().Text(), "To");
  try {
    Por::EnsureUnitIsValid(missing);
    FAIL() << "no exception";
  } catch (const Por::ModuleError& error) {
    PorTest::ExpectRecord(error, {0xFA0020, 0xA4727478, 0x88EECDE4, "enterprise/common/por/const_data_accessor",
                                  "EnsureUnitIsValid", 94, u"POR: Element 'To' cannot be found.", "$module"});
  }
  EXPECT_THROW(missing.GetUnit(), Por::ModuleError);
  EXPECT_NO_THROW(Por::EnsureUnitIsValid(root));

  // A name built at run time survives the name it was copied from.
  Por::ConstDataAccessor kept = [&] {
    // The name dies when the lambda returns, so the accessor has to own what it needs for the
    // later message. The two UTF-8 bytes C3 A9 come out there as the single character U+00E9.
    Por::ItemName name(std::string("\xC3\xA9l\xC3\xA9ment"));
    return root.GetElement(name);
  }();
  try {
    kept.GetUnit();
    FAIL() << "no exception";
  } catch (const Por::ModuleError& error) {
    EXPECT_EQ(error.Record()->Text(), u"POR: Element '\u00E9l\u00E9ment' cannot be found.");
  }
}

TEST(PorAccess, KindNames) {
  const char16_t* names[] = {u"nil",    u"boolean", u"byte",   u"sbyte", u"word",   u"sword",
                             u"dword",  u"sdword",  u"qword",  u"sqword", u"double", u"blob",
                             u"guid",   u"string",  u"error",  u"array", u"composite"};
  for (uint32_t i = 0; i < 17; ++i) EXPECT_EQ(Por::Util::GetValueTypeName(i), names[i]);
  // 17 is the first index past the names, and it is printed as a decimal number. The next check
  // uses the largest uint32_t, which would read -1 if it were formatted as signed.
  EXPECT_EQ(Por::Util::GetValueTypeName(17), u"17");
  EXPECT_EQ(Por::Util::GetValueTypeName(4294967295u), u"4294967295");
}

const std::u16string kMismatchDwordForString =
    u"POR: There is a mismatch in object internal structure. Expected object type is 'string', actual object "
    u"type is 'dword'.";

TEST(PorAccess, StringGetters) {
  auto text = Parse("string:\"abc\"");
  const std::u16string& read = Por::Util::GetStringValue(*text);
  EXPECT_EQ(read, u"abc");
  EXPECT_EQ(&read, &Por::Util::GetStringValue(*text));  // a reference into the unit

  // The fallback is returned by reference, so it needs a named variable that outlives the calls.
  // Comparing addresses proves that neither nil nor a unit without kind leads to a copy.
  const std::u16string fail_safe = u"fail-safe";
  EXPECT_EQ(&Por::Util::GetStringValue(*Parse("nil"), fail_safe), &fail_safe);
  EXPECT_EQ(&Por::Util::GetStringValue(*Parse("nokind"), fail_safe), &fail_safe);
  EXPECT_EQ(Por::Util::GetStringValue(*text, fail_safe), u"abc");

  try {
    Por::Util::GetStringValue(*Parse("dword:5"));
    FAIL() << "no exception";
  } catch (const Por::ModuleError& error) {
    PorTest::ExpectRecord(error, {0xFA000A, 0x40B7F506, 0x922567FD, "enterprise/common/por/types_mismatch",
                                  "MakeTypeMismatchError", 50, kMismatchDwordForString, "TraceLevel,$module"});
  }
}

TEST(PorAccess, MismatchVisitorsThrowAPlainError) {
  // The visitors throw Common::Error itself: a handler for the library's
  // own type does not see it.
  auto dword = Parse("dword:5");
  // Nothing after Accept reports a missing exception, so this flag is what makes the test fail
  // when the visitor returns normally.
  bool plain = false;
  try {
    // The inner handler would take a Por::ModuleError first. An exception that is only a
    // Common::Error passes it by and reaches the outer handler.
    try {
      Por::View::TypeMismatchThrowingVisitor visitor(Por::kStringKind);
      dword->Accept(visitor);
    } catch (const Por::ModuleError&) {
      FAIL() << "caught as Por::ModuleError";
    }
  } catch (const Common::Error& error) {
    plain = true;
    // The record is the same as the one GetStringValue raises for this unit; only the C++ type of
    // the exception differs.
    PorTest::ExpectRecord(error, {0xFA000A, 0x40B7F506, 0x922567FD, "enterprise/common/por/types_mismatch",
                                  "MakeTypeMismatchError", 50, kMismatchDwordForString, "TraceLevel,$module"});
  }
  EXPECT_TRUE(plain);

  auto composite = Parse("composite(a=dword:1, a=dword:2)");
  Por::ConstCompositeReader reader("a");
  composite->Accept(reader);
  ASSERT_NE(reader.Result(), nullptr);
  EXPECT_EQ(Format(reader.Result()->GetUnit()), "dword:1");
  // An absent property is no error: the reader finishes with a null result. Only a unit of the
  // wrong kind raises, as the array below does.
  Por::ConstCompositeReader absent("b");
  composite->Accept(absent);
  EXPECT_EQ(absent.Result(), nullptr);
  try {
    Por::ConstCompositeReader on_array("a");
    Parse("array[]")->Accept(on_array);
    FAIL() << "no exception";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.Record()->Text(),
              u"POR: There is a mismatch in object internal structure. Expected object type is 'composite', actual "
              u"object type is 'array'.");
  }
}

}  // namespace
