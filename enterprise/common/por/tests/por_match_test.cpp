// Matching sources against patterns: every operator, the pattern walk
// itself, and the errors of malformed patterns.
#include <gtest/gtest.h>

#include <string>

#include "core/common/message_catalog.h"
#include "enterprise/common/por/module_error.h"
#include "enterprise/common/por/tests/por_test_util.h"
#include "enterprise/common/por/tests/unit_kit.h"
#include "enterprise/common/por/unit_match.h"

namespace {

using PorKit::Parse;

// The two sides are not interchangeable: the pattern's traits act as operators, while the source's
// traits are data that some operators read.
struct MatchCase {
  const char* source;
  const char* pattern;
  bool matches;
};

// Both units are temporaries that live until the end of the check. A mismatch is recorded without
// leaving the loop, so the remaining rows still run.
void ExpectMatches(const std::vector<MatchCase>& cases) {
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(std::string(c.source) + "  ~  " + c.pattern);
    EXPECT_EQ(Por::UnitMatch(*Parse(c.source), *Parse(c.pattern)), c.matches);
  }
}

TEST(PorMatch, PatternsWithoutTraitsAskForEqualValues) {
  // Traits on the source itself are ignored when the pattern has none, but traits inside array
  // elements are part of the value. A nil pattern is a wildcard only while it is bare; adding even
  // AnyValue makes it reject a dword.
  ExpectMatches({
      {"dword:5", "nil", true},  // a bare nil pattern matches every kind
      {"composite(a=dword:1)", "nil", true},
      {"dword:7", "dword:7", true},
      {"dword:7{t=nil}", "dword:7", true},
      {"sdword:7", "dword:7", false},
      {"dword:8", "dword:7", false},
      {"string:\"A\"", "string:\"a\"", false},
      {"array[dword:1, dword:2]", "array[dword:1, dword:2]", true},
      {"array[dword:1{t=nil}]", "array[dword:1]", false},  // element traits count
      {"nil", "nil{AnyValue=nil}", true},
      {"dword:1", "nil{AnyValue=nil}", false},  // a nil pattern with traits wants nil
  });
}

TEST(PorMatch, EveryOperator) {
  // A pattern with traits leaves its own scalar or array value out: dword:3 matches dword:0 with
  // AnyValue. In and IncludedInArray compare elements with their traits, and the forms with Value
  // in the name compare without them. Or takes whole patterns: for dword:2 the first choice,
  // dword:1, fails, but the second asks for greater than 1 and passes. Source, PrimaryKey and
  // ForeignKey apply their operand to the source's trait of the same name, so a bare dword:1 fails
  // even a Source operand that accepts anything.
  ExpectMatches({
      {"dword:3", "dword:0{AnyValue=nil}", true},
      {"dword:2", "dword:0{Between=composite(From=dword:1, To=dword:3)}", true},
      {"dword:4", "dword:0{Between=composite(From=dword:1, To=dword:3)}", false},
      {"dword:9", "dword:0{EqualValue=dword:9}", true},
      {"dword:9", "dword:0{EqualValue=sdword:9}", false},
      {"dword:6", "dword:0{Greater=dword:5}", true},
      {"dword:5", "dword:0{Greater=dword:5}", false},
      {"dword:6", "dword:0{Greater=sdword:5}", false},  // other kinds never order as greater
      {"dword:5", "dword:0{GreaterEqual=dword:5}", true},
      {"dword:4", "dword:0{GreaterEqual=dword:5}", false},
      {"array[dword:1{t=nil}]", "array[]{IncludedInArray=dword:1{t=nil}}", true},
      {"array[dword:1{t=nil}]", "array[]{IncludedInArray=dword:1}", false},
      {"array[dword:1{t=nil}]", "array[]{ValueIncludedInArray=dword:1}", true},
      {"dword:2", "dword:0{In=array[dword:1, dword:2]}", true},
      {"dword:2{t=nil}", "dword:0{In=array[dword:1, dword:2]}", false},
      {"dword:2{t=nil}", "dword:0{ValueIn=array[dword:1, dword:2]}", true},
      {"dword:3", "dword:0{ValueIn=array[dword:1, dword:2]}", false},
      {"dword:1{Is=string:\"Type\"}", "dword:0{Is=string:\"Type\"}", true},
      {"dword:1{Is=string:\"Other\"}", "dword:0{Is=string:\"Type\"}", false},
      {"dword:4", "dword:0{Less=dword:5}", true},
      {"dword:5", "dword:0{Less=dword:5}", false},
      {"dword:5", "dword:0{LessEqual=dword:5}", true},
      {"dword:6", "dword:0{LessEqual=dword:5}", false},
      {"string:\"abcd\"", "string:\"\"{Like=string:\"a%c_\"}", true},
      {"string:\"abc\"", "string:\"\"{Like=string:\"a%c_\"}", false},
      {"dword:1", "dword:0{Not=dword:2}", true},
      {"dword:2", "dword:0{Not=dword:2}", false},
      {"dword:1", "dword:0{Or=array[]}", true},
      {"dword:1", "dword:0{Or=dword:5}", true},  // no array: nothing to choose from
      {"dword:2", "dword:0{Or=array[dword:1, dword:0{Greater=dword:1}]}", true},
      {"dword:1", "dword:0{Or=array[dword:3, dword:0{Greater=dword:1}]}", false},
      {"dword:1{Source=string:\"s\"}", "dword:0{Source=string:\"s\"}", true},
      {"dword:1{Source=string:\"t\"}", "dword:0{Source=string:\"s\"}", false},
      {"dword:1{Source=string:\"t\"}", "dword:0{Source=nil{AnyValue=nil}}", true},
      {"dword:1", "dword:0{Source=nil{AnyValue=nil}}", false},
      {"dword:1{PrimaryKey=dword:7}", "dword:0{PrimaryKey=dword:7}", true},
      {"dword:1{ForeignKey=dword:7}", "dword:0{PrimaryKey=dword:7}", false},
      {"dword:1{ForeignKey=dword:7}", "dword:0{ForeignKey=dword:7}", true},
      {"string:\"/ab\"", "string:\"\"{DirectRelative=string:\"/a\"}", true},
      {"string:\"/b\"", "string:\"\"{DirectRelative=string:\"/a\"}", false},
      {"array[dword:1, dword:2]", "array[]{HasIntersection=array[dword:2, dword:3]}", true},
      {"array[dword:1, dword:2]", "array[]{HasIntersection=array[sdword:2]}", false},
  });
}

TEST(PorMatch, RangesAndTheirEnds) {
  // Several operators on one pattern must all hold. 11 passes GreaterEqual but fails LessEqual,
  // and 0 fails GreaterEqual.
  const char* range = "dword:0{GreaterEqual=dword:1, LessEqual=dword:10}";
  const char* between = "dword:0{Between=composite(From=dword:1, To=dword:3)}";
  // The ends are the same as above, given as map entries with "To" first. They are found by name
  // and not by position, so 3 is still inside and 4 outside.
  const char* between_map =
      "dword:0{Between=array[composite(first=string:\"To\", second=dword:3),"
      " composite(first=string:\"From\", second=dword:1)]}";
  // Both ends belong to the range: 1 and 10 match the first pattern, 1 and 3 match Between.
  ExpectMatches({
      {"dword:1", range, true},
      {"dword:10", range, true},
      {"dword:5", range, true},
      {"dword:11", range, false},
      {"dword:0", range, false},
      {"dword:1", between, true},
      {"dword:2", between, true},
      {"dword:3", between, true},
      {"dword:0", between, false},
      {"dword:3", between_map, true},
      {"dword:4", between_map, false},
  });
  // A source of another kind than the ends is simply out of range.
  EXPECT_FALSE(Por::ValidateBetweenPattern(*Parse("sdword:2"), *Parse("composite(From=dword:1, To=dword:3)")));
}

TEST(PorMatch, WildcardsAndPrefixes) {
  // In "ac1" the % stands for no characters and the _ takes the 1. An empty Like pattern accepts
  // any string, not just the empty one. For an array marked Searchable one matching string element
  // is enough, and elements of other kinds are passed over. DirectRelative asks for a prefix, so
  // "/" is too short for "/a", while the empty prefix fits every string.
  ExpectMatches({
      {"string:\"ac1\"", "string:\"\"{Like=string:\"a%c_\"}", true},
      {"string:\"abcb\"", "string:\"\"{Like=string:\"%b\"}", false},  // the wildcard rule of the strings library
      {"string:\"\"", "string:\"\"{Like=string:\"\"}", true},
      {"string:\"anything\"", "string:\"\"{Like=string:\"\"}", true},
      {"string:\"ABC\"", "string:\"\"{Like=string:\"abc\"}", false},
      {"array[dword:1, string:\"xyz\", string:\"abc\"]{Searchable=nil}", "array[]{Like=string:\"a%\"}", true},
      {"array[dword:1, string:\"xyz\"]{Searchable=nil}", "array[]{Like=string:\"a%\"}", false},
      {"array[string:\"abc\"]", "array[]{Like=string:\"a%\"}", false},  // not searchable
      {"string:\"/a\"", "string:\"\"{DirectRelative=string:\"/a\"}", true},
      {"string:\"/\"", "string:\"\"{DirectRelative=string:\"/a\"}", false},
      {"string:\"x\"", "string:\"\"{DirectRelative=string:\"\"}", true},
  });
  // These calls go to the operators directly. For Like and DirectRelative a source of the wrong
  // kind is just no match, even where the operand would accept any string; a wrong operand kind
  // raises instead.
  EXPECT_FALSE(Por::ValidateLikePattern(*Parse("dword:1"), *Parse("string:\"%\"")));
  EXPECT_FALSE(Por::DirectRelativePattern(*Parse("dword:1"), *Parse("string:\"\"")));
  // An empty source array is valid input and has nothing in common with the operand, so the answer
  // is false and not an error.
  EXPECT_FALSE(Por::HasIntersectionPattern(*Parse("array[]"), *Parse("array[dword:1]")));
}

TEST(PorMatch, CompositePatternsMatchPropertyByProperty) {
  // The pattern's properties drive the match: each is looked up in the source and matched as a
  // pattern of its own, at any depth. Extra source properties do not matter, so an empty composite
  // pattern accepts any composite. With a=5 and a=1 in the source the lookup stops at 5, and the
  // pattern a=1 fails although a later property would fit.
  ExpectMatches({
      {"composite(a=dword:1, b=dword:2)", "composite(a=dword:1)", true},
      {"composite(b=dword:2)", "composite(a=dword:1)", false},
      {"composite(a=dword:2)", "composite(a=dword:1)", false},
      {"composite(a=dword:5, a=dword:1)", "composite(a=dword:1)", false},  // the first source property counts
      {"composite(a=dword:7, b=string:\"x\")", "composite(a=dword:0{Greater=dword:5}, b=nil)", true},
      {"composite(a=composite(c=dword:1))", "composite(a=composite(c=dword:0{Less=dword:2}))", true},
      {"composite(a=composite(c=dword:3))", "composite(a=composite(c=dword:0{Less=dword:2}))", false},
      {"composite(a=dword:1)", "composite()", true},
      {"dword:1", "composite()", false},
      // the traits of a composite pattern run first; its value is never compared whole
      {"composite(a=dword:1){Is=string:\"T\"}", "composite(a=dword:1){Is=string:\"T\"}", true},
      {"composite(a=dword:1)", "composite(a=dword:1){Is=string:\"T\"}", false},
  });
}

// Function and line name the place expected to raise, which separates rows that share the same
// text.
struct ErrorCase {
  const char* name;
  const char* source;
  const char* pattern;
  const char* function;
  uint32_t line;
  std::u16string text;
};

TEST(PorMatch, MalformedPatternsRaise) {
  const std::u16string structure = u"POR: Object internal structure mismatch.";
  // HasIntersection needs arrays on both sides and raises from a different line for each: 264 for
  // the source, 267 for the operand. This differs from Like and DirectRelative, where only the
  // operand's kind raises.
  const ErrorCase cases[] = {
      {"range ends of two kinds", "dword:1", "dword:0{Between=composite(From=dword:1, To=sdword:3)}",
       "ValidateBetweenPattern", 60, u"POR: Failed to check range inclusion."},
      {"Like with a word operand", "string:\"a\"", "string:\"\"{Like=word:1}", "ValidateLikePattern", 144, structure},
      {"DirectRelative with a dword operand", "string:\"a\"", "string:\"\"{DirectRelative=dword:1}",
       "DirectRelativePattern", 201, structure},
      {"HasIntersection on a dword", "dword:1", "dword:0{HasIntersection=array[dword:1]}", "HasIntersectionPattern",
       264, structure},
      {"HasIntersection with a dword operand", "array[dword:1]", "array[]{HasIntersection=dword:1}",
       "HasIntersectionPattern", 267, structure},
      {"unknown operator", "dword:1", "dword:0{Unknown_1=nil}", "GetPatternByName", 312,
       u"POR: Name 'Unknown_1' of the trait is not registered for pattern."},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Por::UnitMatch(*Parse(c.source), *Parse(c.pattern));
      // A non-fatal failure is used so that the rows after this one still run; FAIL would leave
      // the test.
      ADD_FAILURE() << "no exception";
    } catch (const Por::ModuleError& error) {
      PorTest::ExpectRecord(error, {0xFA000E, 0x7579DF73, 0xE32DA0C3 + c.line, "enterprise/common/por/unit_match",
                                    c.function, c.line, c.text, "$module"});
      // Fixed texts are the catalogue's own, referenced in place.
      if (c.line != 312) {
        EXPECT_TRUE(Common::IsCatalogText(reinterpret_cast<const void*>(error.Record()->text)));
      }
    }
  }
}

TEST(PorMatch, AMissingRangeEndOrAnUnreachedOperator) {
  try {
    // The source 1 satisfies "From", but "To" is still required. The error is the one for a
    // missing element, code 0xFA0020, and not the range error with 0xFA000E.
    Por::UnitMatch(*Parse("dword:1"), *Parse("dword:0{Between=composite(From=dword:1)}"));
    FAIL() << "no exception";
  } catch (const Por::ModuleError& error) {
    EXPECT_EQ(error.Code(), 0xFA0020u);
    EXPECT_EQ(error.Record()->Text(), u"POR: Element 'To' cannot be found.");
  }
  // Traits run in name order: an unknown name after a failing operator is
  // never looked up.
  const char* pattern = "dword:0{Greater=dword:5, Zzz=nil}";
  // 1 is not greater than 5, so the match ends at Greater. With 9 in the next line Greater holds,
  // the walk goes on to Zzz, and the lookup of that name throws.
  EXPECT_FALSE(Por::UnitMatch(*Parse("dword:1"), *Parse(pattern)));
  EXPECT_THROW(Por::UnitMatch(*Parse("dword:9"), *Parse(pattern)), Por::ModuleError);
  EXPECT_THROW(Por::GetPatternByName("greater"), Por::ModuleError);  // names are case-sensitive
  // A registered name gives a usable pattern. An unknown one raises, so callers do not get null
  // for it.
  EXPECT_NE(Por::GetPatternByName("HasIntersection"), nullptr);

  // The name goes into the text byte by byte, not decoded.
  auto pattern_unit = Parse("dword:0");
  // The trait is added by a call, which puts the two UTF-8 bytes C3 A9 into the name directly. In
  // the message they become two characters, U+00C3 and U+00A9, whereas the text for a missing
  // element decodes such a pair into one.
  pattern_unit->AddTrait("Caf\xC3\xA9", Parse("nil"));
  try {
    Por::UnitMatch(*Parse("dword:1"), *pattern_unit);
    FAIL() << "no exception";
  } catch (const Por::ModuleError& error) {
    EXPECT_EQ(error.Record()->Text(), u"POR: Name 'Caf\u00C3\u00A9' of the trait is not registered for pattern.");
  }
}

}  // namespace
