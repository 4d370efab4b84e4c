// Names, the trait container, the value and unit equalities and the trait
// predicates.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/common/message_catalog.h"
#include "enterprise/common/por/item_name.h"
#include "enterprise/common/por/module_error.h"
#include "enterprise/common/por/tests/por_test_util.h"
#include "enterprise/common/por/tests/unit_kit.h"
#include "enterprise/common/por/traits_holder.h"
#include "enterprise/common/por/unit_util.h"

namespace {

using PorKit::Format;
using PorKit::Parse;

// The length given to NameHash includes the final zero byte, so "To" is hashed as three bytes.
// Empty text still has one byte and gets a nonzero hash, while a length of zero gives 0, the hash
// of a default name. Names from a literal and from a std::string must agree.
TEST(PorItemName, HashCoversTheTerminatingNul) {
  const struct {
    const char* text;
    uint32_t hash;
  } cases[] = {{"", 0x9E3779B9u}, {"To", 0xFB51BA54u}, {"first", 0x8FC229D0u}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Por::NameHash(c.text, std::strlen(c.text) + 1), c.hash);
    EXPECT_EQ(Por::ItemName(c.text).hash, c.hash);
    EXPECT_EQ(Por::ItemName(std::string(c.text)).hash, c.hash);
  }
  EXPECT_EQ(Por::NameHash("", 0), 0u);
  Por::ItemName none;
  EXPECT_EQ(none.name, nullptr);
  EXPECT_EQ(none.hash, 0u);
  EXPECT_STREQ(none.Text(), "");
}

// A name made from a literal only points at it, so the copy has the same address and an empty
// text. The literal must outlive such names.
TEST(PorItemName, CopiesOwnTheirTextOnlyWhenTheSourceDid) {
  static const char kLiteral[] = "literal";
  Por::ItemName outside(kLiteral);
  Por::ItemName outside_copy(outside);
  EXPECT_EQ(outside_copy.name, kLiteral);
  EXPECT_TRUE(outside_copy.text.empty());

  // The length is deliberate: a long string usually keeps its characters outside the string
  // object, a short one inside. Destroying the source then frees them, and a copy that had kept
  // the old pointer would dangle.
  auto owned = std::make_unique<Por::ItemName>(std::string("built at run time, longer than a short string"));
  Por::ItemName copy(*owned);
  Por::ItemName assigned;
  assigned = *owned;
  owned.reset();  // the copies must not point into the destroyed name
  EXPECT_STREQ(copy.Text(), "built at run time, longer than a short string");
  EXPECT_STREQ(assigned.Text(), "built at run time, longer than a short string");
  // A copied owning name must point into its own text, not the source's.
  EXPECT_EQ(copy.name, copy.text.c_str());
  EXPECT_EQ(copy.hash, Por::ItemName("built at run time, longer than a short string").hash);

  // Assigning a borrowed name over an owning one must move the pointer to the literal and not
  // leave it on the old text.
  assigned = outside;
  EXPECT_EQ(assigned.name, kLiteral);
  EXPECT_EQ(Por::CompareNames(Por::ItemName("a"), Por::ItemName(std::string("b"))), -1);
  EXPECT_TRUE(Por::ItemName("\xC3") == Por::ItemName(std::string("\xC3")));
  // The byte C3 is 195 and z is 122. Compared as signed characters, C3 would be -61 and sort
  // first.
  EXPECT_GT(Por::CompareNames(Por::ItemName("\xC3"), Por::ItemName("z")), 0);  // unsigned bytes
}

struct PairCase {
  const char* left;
  const char* right;
  bool equal;
};

// Kinds must agree before contents matter, so dword:5 and sdword:5 differ. Doubles compare as
// numbers, not bits: 0 equals -0, and NaN does not equal NaN. For blobs the length counts, so 01
// is not 0100. Traits are ignored on the two units themselves but not on array elements.
TEST(PorEquality, UnitValuesEqual) {
  const PairCase cases[] = {
      {"dword:5", "sdword:5", false},
      {"byte:5", "word:5", false},
      {"nil", "nil", true},
      {"boolean:true", "boolean:true", true},
      {"sqword:-1", "sqword:-1", true},
      {"double:nan", "double:nan", false},
      {"double:0", "double:-0", true},
      {"string:\"a\"", "string:\"ab\"", false},
      {"string:\"A\"", "string:\"a\"", false},
      {"string:\"\\u00E9\"", "string:\"\\u00E9\"", true},
      {"blob:0102", "blob:0102", true},
      {"blob:01", "blob:0100", false},
      {"blob:", "blob:", true},
      {"guid:00112233-4455-6677-8899-AABBCCDDEEFF", "guid:00112233-4455-6677-8899-AABBCCDDEEFF", true},
      {"guid:00112233-4455-6677-8899-AABBCCDDEEFF", "guid:00112233-4455-6677-8899-AABBCCDDEEFE", false},
      {"error:5", "error:5", true},
      {"error:5", "error:6", false},
      {"error:0", "error:0", true},
      {"array[dword:1, dword:2]", "array[dword:1, dword:2]", true},
      {"array[dword:1]", "array[dword:1, dword:1]", false},
      {"array[dword:1{x=nil}]", "array[dword:1]", false},  // elements compare with their traits
      {"array[]", "array[]", true},
      {"composite(a=dword:1, b=dword:2)", "composite(b=dword:2, a=dword:1)", true},
      {"composite(a=dword:1)", "composite(a=dword:1, b=dword:2)", false},
      {"dword:1{a=nil}", "dword:1", true},  // the units' own traits do not count
      {"nil", "nokind", false},
  };
  for (const PairCase& c : cases) {
    SCOPED_TRACE(std::string(c.left) + " / " + c.right);
    auto left = Parse(c.left);
    auto right = Parse(c.right);
    EXPECT_EQ(Por::Util::UnitValuesEqual(*left, *right), c.equal);
    // Each row is checked in both directions, so a shorter left side cannot pass merely because
    // all it holds is found on the right.
    EXPECT_EQ(Por::Util::UnitValuesEqual(*right, *left), c.equal);
  }
}

// Traits compare as a set: neither the order of names nor that of values under a repeated name
// matters. A trait's value must match in kind, content and its own traits, at every depth.
TEST(PorEquality, UnitsEqualTakesTraitsBothWays) {
  const PairCase cases[] = {
      {"dword:1{A=dword:1}", "dword:1{A=dword:1, B=dword:2}", false},
      {"dword:1{A=dword:1, B=dword:2}", "dword:1{B=dword:2, A=dword:1}", true},
      {"nil{A=dword:1, A=dword:2}", "nil{A=dword:2, A=dword:1}", true},
      {"nil{A=dword:1}", "nil{A=sdword:1}", false},
      {"nil{A=dword:1{z=nil}}", "nil{A=dword:1}", false},  // traits of trait values count too
      {"nil{A=dword:1{z=nil}}", "nil{A=dword:1{z=nil}}", true},
      {"dword:1{A=nil}", "dword:2{A=nil}", false},
      {"nil{}", "nil", true},
  };
  for (const PairCase& c : cases) {
    SCOPED_TRACE(std::string(c.left) + " / " + c.right);
    auto left = Parse(c.left);
    auto right = Parse(c.right);
    EXPECT_EQ(Por::Util::UnitsEqual(*left, *right), c.equal);
    EXPECT_EQ(Por::Util::UnitsEqual(*right, *left), c.equal);
    // Equality is inclusion in both directions. For {A=1} and {A=1, B=2} the first inclusion holds
    // and the second fails, because B has no partner.
    EXPECT_EQ(Por::Util::UnitTraitsEqual(*left, *right),
              Por::Util::TraitsIncluded(*left, *right) && Por::Util::TraitsIncluded(*right, *left));
  }
  auto nan = Parse("double:nan");
  EXPECT_TRUE(Por::Util::UnitsEqual(*nan, *nan));  // the same object, not looked at
  EXPECT_FALSE(Por::Util::UnitsEqual(*nan, *Parse("double:nan")));
  // The first argument's traits are looked up in the second, so the argument order matters. A unit
  // without traits is included in any other.
  EXPECT_TRUE(Por::Util::TraitsIncluded(*Parse("nil"), *Parse("nil{A=nil}")));
  EXPECT_FALSE(Por::Util::TraitsIncluded(*Parse("nil{A=nil}"), *Parse("nil")));
}

// Records the traits a walk offers, optionally stopping at one name.
class TraitNames final : public Por::ItemProcessor<Por::View::Trait const> {
 public:
  // Null means that the walk is not stopped.
  explicit TraitNames(const char* stop_at = nullptr) : stop_at_(stop_at) {}
  bool Process(const Por::View::Trait& trait) override {
    seen += std::string(seen.empty() ? "" : " ") + trait.GetName().Text() + "=" + Format(trait.GetUnit());
    // The trait is recorded before the name is tested, so the one that stops the walk appears in
    // the result.
    return stop_at_ != nullptr && std::strcmp(trait.GetName().Text(), stop_at_) == 0;
  }
  std::string seen;

 private:
  const char* stop_at_;
};

// Traits are sorted on insertion by name, then by value: A=3, A=1, A=2 come out as 1, 2, 3
// whatever the order of adding. This keeps traits of one name side by side.
TEST(PorTraitsHolder, KeepsTraitsByNameThenValue) {
  auto unit = Parse("nil{C=dword:1, A=dword:3, B=nil, A=dword:1, A=dword:2}");
  EXPECT_EQ(Format(*unit), "nil{A=dword:1, A=dword:2, A=dword:3, B=nil, C=dword:1}");
  TraitNames named;
  unit->GetTraits().ForEachNamed("A", named);
  EXPECT_EQ(named.seen, "A=dword:1 A=dword:2 A=dword:3");
  TraitNames absent;
  // A name must match in full. AB would sort between A and B and has A as a prefix, yet it finds
  // nothing. Both calls share one collector, so any hit would show.
  unit->GetTraits().ForEachNamed("AB", absent);
  unit->GetTraits().ForEachNamed("", absent);
  EXPECT_EQ(absent.seen, "");
  TraitNames stopping("B");
  unit->GetTraits().ForEach(stopping);
  EXPECT_EQ(stopping.seen, "A=dword:1 A=dword:2 A=dword:3 B=nil");
  TraitNames none;
  Por::TraitsHolder empty;
  empty.ForEach(none);
  empty.ForEachNamed("A", none);
  EXPECT_EQ(none.seen, "");
}

TEST(PorTraitsHolder, EachTraitIsDestroyedOnce) {
  // The counter is declared outside the block because the traits still write to it when the unit
  // is destroyed at its end.
  int destroyed = 0;
  {
    auto unit = Parse("nil");
    unit->AddTrait("A", Parse("dword:1"), &destroyed);
    unit->AddTrait("A", Parse("dword:1"), &destroyed);  // equal: the new one goes at once
    EXPECT_EQ(destroyed, 1);
    unit->AddTrait("A", Parse("dword:1{x=nil}"), &destroyed);  // traits make it a different value
    unit->AddTrait("A", Parse("dword:2"), &destroyed);
    unit->AddTrait("B", Parse("dword:1"), &destroyed);
    unit->AddTrait("C", Parse("nil"), &destroyed);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(Format(*unit), "nil{A=dword:1, A=dword:1{x=nil}, A=dword:2, B=dword:1, C=nil}");

    // Remove takes out every trait of the name and returns how many: dword:1, dword:1{x=nil} and
    // dword:2. With the rejected duplicate that makes 1 + 3 = 4 destroyed.
    EXPECT_EQ(unit->Traits().Remove("A"), 3u);
    EXPECT_EQ(destroyed, 4);
    EXPECT_EQ(unit->Traits().Remove("A"), 0u);
    EXPECT_EQ(unit->Traits().Remove("Z"), 0u);
    EXPECT_EQ(destroyed, 4);
    EXPECT_EQ(Format(*unit), "nil{B=dword:1, C=nil}");
  }
  // B and C go with the unit, so the six traits added give six destructions, none missed and none
  // doubled.
  EXPECT_EQ(destroyed, 6);
  Por::TraitsHolder never_used;
  EXPECT_EQ(never_used.Remove("A"), 0u);
}

// NaN must not upset the sorting or the duplicate check around it. It lands behind the numbers,
// and 0.5 added later still finds its place before 1. The kind ranks before the number, so dword:7
// stays ahead of double:0.5.
TEST(PorTraitsHolder, NaNTraitStaysBesideTheOthers) {
  auto one_first = Parse("nil{A=dword:7}");
  one_first->AddTrait("A", Parse("double:1"));
  one_first->AddTrait("A", Parse("double:nan"));
  one_first->AddTrait("A", Parse("double:nan"));  // NaN equals nothing, not even NaN
  one_first->AddTrait("A", Parse("double:0.5"));
  EXPECT_EQ(Format(*one_first), "nil{A=dword:7, A=double:0.5, A=double:1, A=double:nan, A=double:nan}");

  auto nan_first = Parse("nil");
  nan_first->AddTrait("A", Parse("double:nan"));
  nan_first->AddTrait("A", Parse("double:1"));
  nan_first->AddTrait("A", Parse("double:1"));
  // The second double:1 is recognized as a duplicate although NaN was there first.
  EXPECT_EQ(Format(*nan_first), "nil{A=double:1, A=double:nan}");
  EXPECT_TRUE(Por::Util::HasTraitWithValue(*nan_first, "A", *Parse("double:1")));
}

// Null is refused with an exception, and the traits already held stay as they were.
TEST(PorTraitsHolder, NullTraitRaisesTheTracedError) {
  auto unit = Parse("nil{A=nil}");
  try {
    unit->Traits().Add(nullptr);
    FAIL() << "no exception";
  } catch (const Por::ModuleError& error) {
    // The expected record is compared field by field, so a change to the recorded function, line
    // or text must be repeated here.
    PorTest::ExpectRecord(error, {0xFA000B, 0x5CD09894, 0x39B91C3D, "enterprise/common/por/traits_holder", "Add", 109,
                                  u"POR: Null units are forbidden.", "TraceLevel,$module"});
    // The catalogue text is referenced, not copied.
    EXPECT_EQ(error.Record()->text, reinterpret_cast<uintptr_t>(Common::GetMessageTextW(1082)));
  }
  EXPECT_EQ(Format(*unit), "nil{A=nil}");
}

TEST(PorPredicates, TraitTestsAndKinds) {
  auto plain = Parse("dword:1");
  auto traited = Parse("dword:1{Is=string:\"x\"{deep=nil}, Searchable=nil}");
  EXPECT_FALSE(Por::Util::HasTraits(*plain));
  EXPECT_TRUE(Por::Util::HasTraits(*traited));
  EXPECT_TRUE(Por::Util::HasTrait(*traited, "Is"));
  // A prefix of an existing name is not a match.
  EXPECT_FALSE(Por::Util::HasTrait(*traited, "I"));
  EXPECT_FALSE(Por::Util::HasTrait(*plain, "Is"));
  // Only the value of the trait counts, not the trait value's own traits.
  EXPECT_TRUE(Por::Util::HasTraitWithValue(*traited, "Is", *Parse("string:\"x\"")));
  EXPECT_FALSE(Por::Util::HasTraitWithValue(*traited, "Is", *Parse("string:\"X\"")));
  // The trait exists, but its value is nil: having the name is not enough.
  EXPECT_FALSE(Por::Util::HasTraitWithValue(*traited, "Searchable", *Parse("string:\"x\"")));

  // Both conditions are needed, the array kind and the trait. The array may be empty.
  EXPECT_TRUE(Por::Util::IsSearchableArray(*Parse("array[]{Searchable=nil}")));
  EXPECT_FALSE(Por::Util::IsSearchableArray(*Parse("array[]")));
  EXPECT_FALSE(Por::Util::IsSearchableArray(*Parse("composite(){Searchable=nil}")));
  EXPECT_TRUE(Por::Util::IsComposite(*Parse("composite()")));
  EXPECT_FALSE(Por::Util::IsComposite(*Parse("array[]")));
  EXPECT_TRUE(Por::Util::SameValueType(*Parse("dword:1"), *Parse("dword:2{a=nil}")));
  // Signedness is part of the type, so the equal number 5 does not help; in the line before,
  // differing numbers and traits do not matter.
  EXPECT_FALSE(Por::Util::SameValueType(*Parse("dword:5"), *Parse("sdword:5")));
}

// The round trip holds for text already in the form Format writes, with traits in sorted order.
// The rows include edge values: -128 and 18446744073709551615 are the limits of their types, and
// -0 must keep its sign.
TEST(PorKitNotation, FormatsWhatItParses) {
  for (const char* text : {"nil", "boolean:false", "sbyte:-128", "qword:18446744073709551615", "double:-0",
                           "blob:00ff", "guid:00112233-4455-6677-8899-AABBCCDDEEFF", "string:\"q\\\"\\u4E2D\"",
                           "error:5", "array[nil, array[]]", "composite(=nil, a=dword:1{b=nil})", "nokind"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Format(*Parse(text)), text);
  }
  // A bad number, a missing bracket and an unknown kind all raise the same exception type.
  EXPECT_THROW(Parse("dword:x"), std::invalid_argument);
  EXPECT_THROW(Parse("array[nil"), std::invalid_argument);
  EXPECT_THROW(Parse("float:1"), std::invalid_argument);
}

}  // namespace
