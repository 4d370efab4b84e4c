// Walks over trait sets, arrays and composites, the comparisons and
// equalities built on them, and the array accessors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "enterprise/common/por/array_access.h"
#include "enterprise/common/por/structural_compare.h"
#include "enterprise/common/por/tests/por_test_util.h"
#include "enterprise/common/por/tests/unit_kit.h"
#include "enterprise/common/por/unit_compare.h"
#include "enterprise/common/por/unit_util.h"

namespace {

using PorKit::Format;
using PorKit::Parse;
using Por::Util::CompareUnits;

// One comparison of two units in notation form. The order is the exact answer of CompareUnits, -1,
// 0 or 1, and equality is listed apart because 0 does not imply it: an empty property name on one
// side gives order 0 but unequal units.
struct OrderCase {
  const char* left;
  const char* right;
  int32_t order;
  bool equal;  // UnitsEqual
};

// Checks each row only from left to right. A rule that must hold both ways needs a second row, and
// with repeated property names the swapped row is not simply the negated answer.
void ExpectOrders(const std::vector<OrderCase>& cases) {
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(std::string(c.left) + " / " + c.right);
    auto left = Parse(c.left);
    auto right = Parse(c.right);
    EXPECT_EQ(CompareUnits(*left, *right), c.order);
    EXPECT_EQ(Por::Util::UnitsEqual(*left, *right), c.equal);
  }
}

// Length is compared before any element, so [9] comes before [1, 1] although 9 is greater than 1.
// Between elements the kind ranks before the number: dword:1 is below sdword:0.
TEST(PorStructure, ArraysOrderByLengthThenElements) {
  ExpectOrders({
      {"array[dword:1, dword:2]", "array[dword:1, dword:2, dword:0]", -1, false},
      {"array[dword:1, dword:2, dword:0]", "array[dword:1, dword:2]", 1, false},
      {"array[dword:9]", "array[dword:1, dword:1]", -1, false},
      {"array[dword:1, dword:3]", "array[dword:1, dword:2]", 1, false},
      {"array[dword:1, dword:3]", "array[dword:2, dword:0]", -1, false},  // the first difference decides
      {"array[]", "array[]", 0, true},
      {"array[dword:1, dword:2]", "array[dword:1, dword:2]", 0, true},
      {"array[dword:1{t=nil}]", "array[dword:1]", 1, false},  // element traits count
      {"array[dword:1]", "array[sdword:0]", -1, false},
      {"array[dword:1]", "array[dword:1, dword:1]", -1, false},
  });
}

// A property found on one side only outranks differing pairs: with b only on the left the answer
// is 1, although a=1 is below a=9. When both sides have such names, the first in written order
// counts, so (z, b) against (c, a) compares z with c and gives 1, while (b, z) compares b with c
// and gives -1.
TEST(PorStructure, CompositesPairPropertiesByName) {
  ExpectOrders({
      {"composite(a=dword:1, b=dword:2)", "composite(b=dword:2, a=dword:1)", 0, true},
      {"composite(a=dword:1, b=dword:2)", "composite(a=dword:1)", 1, false},
      {"composite(a=dword:1)", "composite(a=dword:1, b=dword:2)", -1, false},
      {"composite(a=dword:1, b=dword:2)", "composite(a=dword:1, c=dword:2)", -1, false},
      {"composite(a=dword:5)", "composite(a=dword:3)", 1, false},
      {"composite()", "composite()", 0, true},
      // a property without partner outweighs a differing pair seen earlier
      {"composite(a=dword:1, b=dword:1)", "composite(a=dword:9)", 1, false},
      // one-sided on both sides: the first one-sided name of each side
      {"composite(z=nil, b=nil)", "composite(c=nil, a=nil)", 1, false},
      {"composite(b=nil, z=nil)", "composite(c=nil, a=nil)", -1, false},
      // an empty name records nothing: the pair decides, yet they are unequal
      {"composite(=dword:1, a=dword:5)", "composite(a=dword:3)", 1, false},
      {"composite(=dword:1, a=dword:3)", "composite(a=dword:3)", 0, false},
      // each property pairs with the first of its name on the other side
      {"composite(a=dword:1, a=dword:2)", "composite(a=dword:1)", 1, false},
      {"composite(a=dword:1)", "composite(a=dword:1, a=dword:2)", 0, true},
  });
}

// Traits are partners only when name and value both match; what remains on each side is compared
// by its smallest trait. For {x=1, x=3} against {x=2} nothing pairs, so 1 meets 2 and the answer
// is -1. For {a=1, b=1} against {b=1, c=1} the b traits cancel and a meets c. A side with nothing
// left over is the smaller one.
TEST(PorStructure, TraitSetsCompareByTheirLeastTraitWithoutPartner) {
  ExpectOrders({
      {"nil{x=dword:1}", "nil{x=dword:1}", 0, true},
      {"nil{x=dword:1}", "nil", 1, false},
      {"nil", "nil{x=dword:1}", -1, false},
      {"nil{x=dword:1}", "nil{x=dword:2}", -1, false},
      {"nil{a=dword:1}", "nil{b=dword:1}", -1, false},
      {"nil{x=dword:1, x=dword:3}", "nil{x=dword:2}", -1, false},
      {"nil{x=dword:2}", "nil{x=dword:1, x=dword:3}", 1, false},
      {"nil{a=nil, x=dword:5}", "nil{a=nil, x=dword:4}", 1, false},
      {"nil{a=dword:1, b=dword:1}", "nil{b=dword:1, c=dword:1}", -1, false},
      {"nil{x=dword:1{y=nil}}", "nil{x=dword:1}", 1, false},
  });
}

// Records what a walk reports; answers true at the `stop_at`-th report.
template <typename Item>
class RecordingWalker final : public Por::Util::StructureWalker<Item> {
 public:
  // The default 0 means no stop, because the count is at least 1 by the time it is compared.
  explicit RecordingWalker(int stop_at = 0) : stop_at_(stop_at) {}
  bool ProcessPair(const Item& left, const Item& right) override { return Note("pair " + Show(left) + " " + Show(right)); }
  bool ProcessLeftOverflow(const Item& left) override { return Note("left " + Show(left)); }
  bool ProcessRightOverflow(const Item& right) override { return Note("right " + Show(right)); }
  std::vector<std::string> seen;

 private:
  static std::string Show(const Por::View::Unit& unit) { return Format(unit); }
  template <typename Named>
  static std::string Show(const Named& item) {
    // Traits and properties both offer GetName and GetUnit, so one template serves them; array
    // elements have no name and take the overload for units.
    return std::string(item.GetName().Text()) + "=" + Format(item.GetUnit());
  }
  // The report is stored before the stop test, so the one that ends the walk is still in the list:
  // with stop_at 2 exactly two entries remain.
  bool Note(std::string what) {
    seen.push_back(std::move(what));
    return static_cast<int>(seen.size()) == stop_at_;
  }
  int stop_at_;
};

// The array and composite views of units.
class Views final : public Por::View::NullVisitor {
 public:
  using NullVisitor::Visit;
  // Only the address is kept, so the unit must outlive its use. A unit of another kind leaves the
  // pointer null, which callers use to tell the kinds apart.
  void Visit(const Por::View::ArrayValue& value) override { array = &value; }
  void Visit(const Por::View::CompositeValue& value) override { composite = &value; }
  const Por::View::ArrayValue* array = nullptr;
  const Por::View::CompositeValue* composite = nullptr;
};
// The unit must be an array, since the pointer is followed without a test. The reference stays
// usable after the local visitor is gone, but not after the unit is.
const Por::View::ArrayValue& AsArray(const Por::View::Unit& unit) {
  Views views;
  unit.Accept(views);
  return *views.array;
}
// The same precondition as for arrays: the unit must be a composite and must outlive the
// reference.
const Por::View::CompositeValue& AsComposite(const Por::View::Unit& unit) {
  Views views;
  unit.Accept(views);
  return *views.composite;
}

using Seen = std::vector<std::string>;

TEST(PorStructureWalk, TraitsPairByNameAndEqualValue) {
  auto left = Parse("nil{a=dword:1, b=dword:2, b=dword:3}");
  auto right = Parse("nil{b=dword:3, c=dword:4, a=dword:9}");
  RecordingWalker<Por::View::Trait> all;
  Por::Util::WalkUnitTraits(*left, *right, all);
  // Left traits are reported first, each alone or with its partner, then the unmatched right ones.
  // Only b=3 agrees in name and value; a=1 and a=9 share a name but are reported singly. The right
  // side's a comes before its c, although written after it, because traits are kept sorted.
  EXPECT_EQ(all.seen, (Seen{"left a=dword:1", "left b=dword:2", "pair b=dword:3 b=dword:3", "right a=dword:9",
                            "right c=dword:4"}));
  RecordingWalker<Por::View::Trait> stopped(2);
  Por::Util::WalkUnitTraits(*left, *right, stopped);
  // A stop in the left pass ends the whole walk, so the right side's leftovers are not reported
  // either.
  EXPECT_EQ(stopped.seen, (Seen{"left a=dword:1", "left b=dword:2"}));
}

// Pairs run up to the shorter length, then the tail of the longer side follows. With lengths 3 and
// 1 that is one pair and two left reports. The stop values cover both phases: 1 stops at a pair, 2
// at the first overflow element.
TEST(PorStructureWalk, ElementsPairByIndexThenOverflow) {
  struct Case {
    const char* left;
    const char* right;
    int stop_at;
    Seen seen;
  } cases[] = {
      {"array[dword:1, dword:2, dword:3]", "array[dword:4]", 0, {"pair dword:1 dword:4", "left dword:2", "left dword:3"}},
      {"array[dword:1, dword:2, dword:3]", "array[dword:4]", 2, {"pair dword:1 dword:4", "left dword:2"}},
      {"array[dword:1]", "array[dword:4, dword:5, dword:6]", 0, {"pair dword:1 dword:4", "right dword:5", "right dword:6"}},
      {"array[dword:1, dword:2]", "array[dword:4, dword:5]", 1, {"pair dword:1 dword:4"}},
      {"array[]", "array[]", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.left) + " / " + c.right);
    auto left = Parse(c.left);
    auto right = Parse(c.right);
    RecordingWalker<Por::View::Unit> walker(c.stop_at);
    Por::Util::WalkArrayElements(AsArray(*left), AsArray(*right), walker);
    EXPECT_EQ(walker.seen, c.seen);
  }
}

TEST(PorStructureWalk, PropertiesPairWithTheFirstOfTheirName) {
  auto left = Parse("composite(a=dword:1, b=dword:2, a=dword:7)");
  auto right = Parse("composite(c=dword:3, a=dword:4, a=dword:5)");
  RecordingWalker<Por::View::Property> all;
  Por::Util::WalkCompositeProperties(AsComposite(*left), AsComposite(*right), all);
  // A partner is not used up: both a=1 and a=7 on the left meet a=4, the first a on the right. The
  // right side's a=5 is not reported at all, because its name does occur on the left. Unlike
  // traits, properties keep their written order.
  EXPECT_EQ(all.seen, (Seen{"pair a=dword:1 a=dword:4", "left b=dword:2", "pair a=dword:7 a=dword:4", "right c=dword:3"}));
  RecordingWalker<Por::View::Property> stopped(1);
  Por::Util::WalkCompositeProperties(AsComposite(*left), AsComposite(*right), stopped);
  EXPECT_EQ(stopped.seen, (Seen{"pair a=dword:1 a=dword:4"}));
}

// A NaN element makes two arrays with the same notation unequal. An unnamed property counts here,
// although the ordering passes over it.
TEST(PorStructure, EqualitiesStopAtTheFirstDifference) {
  const struct {
    const char* left;
    const char* right;
    bool equal;
  } cases[] = {
      {"array[dword:1]", "array[dword:1, dword:1]", false},
      {"array[]", "array[]", true},
      {"array[double:nan]", "array[double:nan]", false},
      {"composite(a=dword:1, b=dword:2)", "composite(b=dword:2, a=dword:1)", true},
      {"composite(a=dword:1)", "composite(b=dword:1)", false},
      {"composite(=nil)", "composite()", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.left) + " / " + c.right);
    auto left = Parse(c.left);
    auto right = Parse(c.right);
    Views l;
    Views r;
    left->Accept(l);
    right->Accept(r);
    // Each row has the same kind on both sides, so looking at the left view is enough to choose
    // the comparison and to know that the right pointer is set.
    if (l.array != nullptr)
      EXPECT_EQ(Por::Util::ArraysEqual(*l.array, *r.array), c.equal);
    else
      EXPECT_EQ(Por::Util::CompositesEqual(*l.composite, *r.composite), c.equal);
  }
}

// Size 0 is also the answer for a unit that is not an array, so it does not prove an empty array.
// An array held in a property does not make its composite count as one.
TEST(PorArrayAccess, OtherKindsAnswerNothing) {
  auto array = Parse("array[dword:1, dword:2{t=nil}, string:\"x\"]");
  auto composite = Parse("composite(a=array[dword:1])");
  EXPECT_EQ(Por::GetArraySize(*array), 3u);
  EXPECT_EQ(Por::GetArraySize(*composite), 0u);
  ASSERT_NE(Por::GetArrayElement(*array, 1), nullptr);
  EXPECT_EQ(Format(*Por::GetArrayElement(*array, 1)), "dword:2{t=nil}");
  // Three elements have the indexes 0 to 2; 3 is the first one past the end and gives null.
  EXPECT_EQ(Por::GetArrayElement(*array, 3), nullptr);
  EXPECT_EQ(Por::GetArrayElement(*Parse("string:\"x\""), 0), nullptr);

  // The unit test compares traits as well, so plain dword:2 does not match dword:2{t=nil}. The
  // value test ignores the traits of both the element and the sought unit, but the kind must still
  // agree.
  EXPECT_TRUE(Por::ArrayIncludesUnit(*array, *Parse("dword:2{t=nil}")));
  EXPECT_FALSE(Por::ArrayIncludesUnit(*array, *Parse("dword:2")));
  EXPECT_TRUE(Por::ArrayIncludesValue(*array, *Parse("dword:2")));
  EXPECT_TRUE(Por::ArrayIncludesValue(*array, *Parse("dword:1{other=nil}")));
  EXPECT_FALSE(Por::ArrayIncludesValue(*array, *Parse("sdword:1")));
  EXPECT_FALSE(Por::ArrayIncludesUnit(*composite, *Parse("array[dword:1]")));
  EXPECT_FALSE(Por::ArrayIncludesValue(*Parse("dword:1"), *Parse("dword:1")));
}

// Collects elements until one equals `stop`.
class Elements final : public Por::ItemProcessor<Por::View::Unit const> {
 public:
  explicit Elements(const char* stop = "") : stop_(stop) {}
  bool Process(const Por::View::Unit& unit) override {
    seen.push_back(Format(unit));
    // The whole notation is compared, traits included: a stop of dword:2 would not match
    // dword:2{t=nil}.
    return seen.back() == stop_;
  }
  Seen seen;

 private:
  std::string stop_;
};

// Unlike the size and element accessors, this walk reports a wrong kind by an exception. Being
// without elements is no excuse: the empty composite raises too.
TEST(PorArrayAccess, ForEachArrayElementRaisesForOtherKinds) {
  Elements until_two("dword:2");
  Por::ForEachArrayElement(*Parse("array[dword:1, dword:2, dword:3]"), until_two);
  EXPECT_EQ(until_two.seen, (Seen{"dword:1", "dword:2"}));

  Elements none;
  try {
    Por::ForEachArrayElement(*Parse("composite()"), none);
    FAIL() << "no exception";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.Code(), 0xFA000Au);
    EXPECT_EQ(error.Record()->Text(),
              u"POR: There is a mismatch in object internal structure. Expected object type is 'array', actual "
              u"object type is 'composite'.");
  }
  // The kind is checked before the processor sees anything, so a failed call leaves no partial
  // results.
  EXPECT_TRUE(none.seen.empty());
}

}  // namespace
