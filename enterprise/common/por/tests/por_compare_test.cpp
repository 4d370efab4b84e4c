// The order of units across kinds, and the order of error values.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "enterprise/common/por/module_error.h"
#include "enterprise/common/por/tests/unit_kit.h"
#include "enterprise/common/por/unit_compare.h"
#include "enterprise/common/por/unit_util.h"

namespace {

using PorKit::Parse;
using Por::Util::CompareErrors;
using Por::Util::CompareUnits;

// A row holds the texts of two units and the exact result expected for left against right: -1, 0
// or 1, not just a sign. Units are parsed from the texts inside the loops, so a failing row can be
// traced by its own text.
struct OrderCase {
  const char* left;
  const char* right;
  int32_t order;
};

TEST(PorCompare, ValuesAcrossAndWithinKinds) {
  // Some rows rule out tempting shortcuts. Subtracting 2147483647 from -2147483648 would overflow,
  // and reading dword 4294967295 as signed would put it below 0. Blob ff is above 0100 because
  // bytes count before length. The guid starting 00000002 is above 00000001-FFFF because the first
  // field decides before the later ones are looked at.
  const OrderCase cases[] = {
      // different kinds order by kind index, whatever the values
      {"byte:5", "sdword:5", -1},
      {"sdword:5", "byte:5", 1},
      {"sqword:1", "double:-5", -1},
      {"nil", "boolean:false", -1},
      {"nil", "composite()", -1},
      {"double:1", "blob:", -1},
      {"error:5", "array[]", -1},
      {"composite()", "array[dword:1]", 1},
      // within a kind
      {"nil", "nil", 0},
      {"boolean:false", "boolean:true", -1},
      {"sbyte:-1", "sbyte:1", -1},
      {"byte:255", "byte:1", 1},
      {"word:65535", "word:1", 1},
      {"sword:-2", "sword:-1", -1},
      {"dword:4294967295", "dword:0", 1},
      {"sdword:-2147483648", "sdword:2147483647", -1},
      {"sqword:-1", "sqword:0", -1},
      {"qword:0xFFFFFFFFFFFFFFFF", "qword:0", 1},
      {"double:-0", "double:0", 0},
      {"double:-1.5", "double:2", -1},
      {"double:1", "double:0.5", 1},
      {"blob:", "blob:00", -1},
      {"blob:0102", "blob:0103", -1},
      {"blob:ff", "blob:0100", 1},
      {"blob:", "blob:", 0},
      {"string:\"a\"", "string:\"ab\"", -1},
      {"string:\"B\"", "string:\"a\"", -1},
      {"string:\"\"", "string:\"\"", 0},
      {"string:\"\\uFFFF\"", "string:\"a\"", 1},  // units compare unsigned
      {"guid:00112233-4455-6677-8899-AABBCCDDEE00", "guid:00112233-4455-6677-8899-AABBCCDDEE01", -1},
      {"guid:00000002-0000-0000-0000-000000000000", "guid:00000001-FFFF-FFFF-FFFF-FFFFFFFFFFFF", 1},
      {"guid:00000001-0002-0000-0000-000000000000", "guid:00000001-0001-FFFF-0000-000000000000", 1},
      {"guid:00000001-0001-0001-0000-000000000000", "guid:00000001-0001-0002-0000-000000000000", -1},
      {"error:0", "error:5", -1},
      {"error:5", "error:0", 1},
      {"error:0", "error:0", 0},
      {"error:5", "error:6", -1},
      // equal values: the traits decide
      {"dword:1{x=dword:1}", "dword:1{x=dword:1}", 0},
      {"dword:1{x=dword:1}", "dword:1", 1},
      {"dword:1", "dword:1{x=dword:1}", -1},
      {"dword:2", "dword:1{x=dword:1}", 1},  // the value first
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(std::string(c.left) + " / " + c.right);
    auto left = Parse(c.left);
    auto right = Parse(c.right);
    EXPECT_EQ(CompareUnits(*left, *right), c.order);
    // Swapping the sides must negate the result, so each row also covers its mirror image; a row
    // expecting 0 must give 0 both ways.
    EXPECT_EQ(CompareUnits(*right, *left), -c.order);
    // Less means exactly -1, so equal units are not less than each other in either direction.
    EXPECT_EQ(Por::Util::IsUnitLess(*left, *right), c.order == -1);
  }
}

TEST(PorCompare, NotANumberComparesOneOnBothSides) {
  // A comparison of NaN with < or == is false, so neither order nor equality can be found and the
  // result is 1 from both sides. In the last two rows the kinds differ and the value is not
  // reached: double has index 10, above sqword at 9 and below blob at 11.
  const OrderCase cases[] = {
      {"double:nan", "double:1", 1},
      {"double:1", "double:nan", 1},
      {"double:nan", "double:nan", 1},
      {"double:nan", "double:inf", 1},
      {"double:nan", "sqword:1", 1},   // kinds still decide first
      {"double:nan", "blob:", -1},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(std::string(c.left) + " / " + c.right);
    // The swapped check of the previous test is left out because it cannot hold here: nan against
    // 1 and 1 against nan both give 1.
    EXPECT_EQ(CompareUnits(*Parse(c.left), *Parse(c.right)), c.order);
  }
  // A unit compared with itself is equal even with NaN inside, while a second unit parsed from the
  // same text gives 1. The outcome thus depends on the identity of the object and not only on its
  // contents.
  auto nan_inside = Parse("composite(a=double:nan)");
  EXPECT_EQ(CompareUnits(*nan_inside, *nan_inside), 0);
  EXPECT_FALSE(Por::Util::IsUnitLess(*nan_inside, *nan_inside));
  EXPECT_TRUE(Por::Util::UnitsEqual(*nan_inside, *nan_inside));
  EXPECT_EQ(CompareUnits(*nan_inside, *Parse("composite(a=double:nan)")), 1);
}

TEST(PorCompare, ValueTypeIndex) {
  // The position in this array is the expected index, so the order of the entries matters.
  // "nokind" comes last and has index 17, after the seventeen named kinds.
  const char* kinds[] = {"nil",      "boolean:true", "byte:1",  "sbyte:1",
                         "word:1",   "sword:1",      "dword:1", "sdword:1",
                         "qword:1",  "sqword:1",     "double:1", "blob:",
                         "guid:00000000-0000-0000-0000-000000000000", "string:\"\"", "error:0", "array[]",
                         "composite()", "nokind"};
  for (int32_t index = 0; index < 18; ++index) {
    SCOPED_TRACE(kinds[index]);
    EXPECT_EQ(Por::Util::GetValueTypeIndex(*Parse(kinds[index])), index);
  }
  // Only the values are compared here. CompareUnits would go on to the traits and order the left
  // side after.
  EXPECT_EQ(Por::Util::CompareUnitValues(*Parse("dword:1{a=nil}"), *Parse("dword:1")), 0);
}

// ---- errors ----

constexpr Common::ErrorSite kSite{1, 2, "enterprise/common/por/tests/por_compare_test", "Test", 3};

// A record kind with one UTF-16 parameter "w" and one 8-bit parameter "a",
// to order errors by text parameters.
const char16_t* WideW(const Common::ErrorRecord* r, const char* name) {
  // Slot 0 matches the SetParam(0, w) call in TextParams. A null answer tells the caller that the
  // name is not held as UTF-16 text.
  return std::strcmp(name, "w") == 0 ? static_cast<const char16_t*>(r->Resolve(r->Slots()[0])) : nullptr;
}
// Slot 1 holds "a". Other names go on to the module parameter reader because NamesWA also lists
// "$module".
const char* AnsiA(const Common::ErrorRecord* r, const char* name) {
  if (std::strcmp(name, "a") == 0) return static_cast<const char*>(r->Resolve(r->Slots()[1]));
  return Common::ErrorRecordModuleParam(name);
}
// The order of this list is the order in which parameters are compared, so "w" decides before "a".
std::string NamesWA(const Common::ErrorRecord*) { return "w,a,$module"; }
// The table is filled by position: the 8-bit reader comes before the UTF-16 reader, although "w"
// has the lower slot.
const Common::ErrorRecordOps kTextParamOps = {Common::ErrorOps::Destroy, Common::ErrorOps::Clone,
                                              Common::ErrorOps::NoText,  Common::ErrorOps::NoNumber,
                                              AnsiA,                     WideW,
                                              NamesWA};

// A null argument leaves its slot unset, which differs from passing an empty string: u"" against
// null orders as 1. The code is 7 for each record built here, so only the parameters can decide.
Common::Error TextParams(const char16_t* w, const char* a) {
  Common::ErrorRecordBuilder builder(&kTextParamOps, 7, kSite, 2);
  if (w != nullptr) builder.SetParam(0, w);
  if (a != nullptr) builder.SetParam(1, a);
  return builder.Build();
}

Common::Error Plain(Common::ErrorCode code) { return Common::Error(kSite, code, u"plain"); }

// The error starts as success and gets its code and its "code" parameter from AddPosixError.
Common::Error Posix(int error_number) {
  Common::Error error;
  error.AddPosixError(error_number);
  return error;
}

// The error is taken by value, so attaching the cause changes this copy and not the caller's
// object.
Common::Error WithCause(Common::Error error, const Common::Error& cause) {
  error.SetCause(cause);
  return error;
}

// Errors have no text form for Parse, so a row holds the objects themselves and a name for the
// trace.
struct ErrorCase {
  const char* name;
  Common::Error left;
  Common::Error right;
  int32_t order;
};

TEST(PorCompareErrors, ChainsOrderByCodeCausesThenParameters) {
  // Codes decide first, then causes, then parameters. ENOENT against EACCES alone gives 1, yet
  // with causes 1 and 2 attached the result is -1, so parameters were not reached. Parameters do
  // not follow natural order: the larger errno or trace level and the longer wide text come first.
  // Wide text of equal length goes by bytes, so U+0201, stored as 01 02, is below U+0102, stored
  // as 02 01.
  const ErrorCase cases[] = {
      {"success against code 5", Common::Error(), Plain(5), -1},
      {"code 5 against success", Plain(5), Common::Error(), 1},
      {"two successes", Common::Error(), Common::Error(), 0},
      {"codes decide, unsigned", Plain(0x80000000u), Plain(1), 1},
      {"the same plain record", Plain(5), Plain(5), 0},
      {"causes 1 and 2, whatever the parameters", WithCause(Posix(ENOENT), Plain(1)), WithCause(Posix(EACCES), Plain(2)),
       -1},
      {"a cause against none", WithCause(Plain(5), Plain(1)), Plain(5), 1},
      {"POSIX parameters against a plain record of its code", Posix(EACCES), Plain(Common::kPosixErrorCode), 1},
      {"plain record against POSIX parameters", Plain(Common::kPosixErrorCode), Posix(EACCES), -1},
      {"larger errno orders first", Posix(EACCES), Posix(ENOENT), -1},
      {"equal errno", Posix(EACCES), Posix(EACCES), 0},
      {"chains differing only in a POSIX cause", WithCause(Plain(5), Posix(EACCES)), WithCause(Plain(5), Posix(ENOENT)),
       -1},
      {"trace level 3 against 7", Por::MakeTracedError(kSite, 5, u"t", 3), Por::MakeTracedError(kSite, 5, u"t", 7), 1},
      {"traced against plain", Por::MakeTracedError(kSite, 5, u"t"), Plain(5), 1},
      {"texts do not count", Plain(5), Common::Error(kSite, 5, u"other"), 0},
      {"longer wide parameter orders first", TextParams(u"abc", "x"), TextParams(u"ab", "x"), -1},
      {"wide parameters of equal length by bytes", TextParams(u"ab", "x"), TextParams(u"ac", "a"), -1},
      {"wide parameters by low byte first", TextParams(u"\u0201", "x"), TextParams(u"\u0102", "x"), -1},
      {"only the left has the wide parameter", TextParams(u"", "x"), TextParams(nullptr, "x"), 1},
      {"8-bit parameters by strcmp", TextParams(u"a", "b"), TextParams(u"a", "ab"), 1},
      {"only the right has the 8-bit parameter", TextParams(u"a", nullptr), TextParams(u"a", "a"), -1},
      {"equal text parameters", TextParams(u"a", "a"), TextParams(u"a", "a"), 0},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CompareErrors(c.left, c.right), c.order);
    EXPECT_EQ(CompareErrors(c.right, c.left), -c.order);
    // Equality of error units must agree with an order of 0, also for records that differ only in
    // their text.
    EXPECT_EQ(Por::Util::UnitValuesEqual(*PorKit::ErrorUnit(c.left), *PorKit::ErrorUnit(c.right)), c.order == 0);
  }
  // A code of 0 ends the comparison: causes and parameters do not count.
  auto zero = []() {
    // The record is built with code 5 and set to 0 afterwards. This gives an error that has a
    // record but reads as code 0, unlike Common::Error().
    Common::ErrorRecordBuilder builder(&Common::kWideTextErrorOps, 5, kSite);
    Common::Error error = builder.Build();
    const_cast<Common::ErrorRecord*>(error.Record())->code = 0;
    return error;
  };
  // The left side has a cause and the right has none, which gives 1 for a nonzero code. The 0 here
  // shows that equal codes of 0 end the comparison before the causes.
  EXPECT_EQ(CompareErrors(WithCause(zero(), Plain(1)), zero()), 0);
  EXPECT_EQ(CompareErrors(zero(), Common::Error()), 0);
}

TEST(PorCompareErrors, ParameterListsWalkInStep) {
  // "code,$module" against "$module": the left still has a name before a
  // comma, the right has none.
  EXPECT_EQ(Por::Util::CompareErrorParams(Posix(EACCES), Plain(9)), 1);
  EXPECT_EQ(Por::Util::CompareErrorParams(Plain(9), Posix(EACCES)), -1);
  // This function does not look at the codes, so 9 against 10 is still equal.
  EXPECT_EQ(Por::Util::CompareErrorParams(Plain(9), Plain(10)), 0);  // "$module" takes no part
  // Success orders before a plain record even though that record has only "$module" to offer; two
  // successes are equal.
  EXPECT_EQ(Por::Util::CompareErrorParams(Common::Error(), Plain(9)), -1);
  EXPECT_EQ(Por::Util::CompareErrorParams(Common::Error(), Common::Error()), 0);
  // Names before the commas decide: "TraceLevel" < "code".
  EXPECT_EQ(Por::Util::CompareErrorParams(Por::MakeTracedError(kSite, 5, u"t"), Posix(EACCES)), -1);
}

}  // namespace
