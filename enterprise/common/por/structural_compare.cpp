/*
 * Walks the traits, array elements or properties of two units side by side and turns what it meets
 * into an order or an equality. Each walk goes through the left side first, reporting pairs and
 * left items without partner, then reports the right items without partner. A walker receives
 * these reports, answers true to stop, and keeps the verdict that the Compare and Equal functions
 * read afterwards. Processors carry the stop answer from the walker back to the loop, so a stop in
 * the first pass also skips the second.
 */
#include "enterprise/common/por/structural_compare.h"

#include <algorithm>
#include <cstring>

#include "enterprise/common/por/unit_compare.h"
#include "enterprise/common/por/unit_util.h"

namespace Por::Util {
namespace {

// A processor of one walk: it reports to the walker and keeps whether the
// walker asked to stop.
template <typename Item, typename Walker>
class WalkProcessor : public ItemProcessor<Item const> {
 public:
  // The start value of `stop` is what the loop sees if Process is never called: true ends the walk
  // when an index offers nothing, false lets it go on.
  explicit WalkProcessor(Walker& walker, bool stop = false) : walker_(walker), stop_(stop) {}
  bool Stopped() const { return stop_; }

 protected:
  Walker& walker_;
  bool stop_;
};

// These two overloads let one equality checker serve elements and properties. Names need no
// comparison there, since properties are paired by name already.
const View::Unit& UnitOf(const View::Unit& unit) { return unit; }
const View::Unit& UnitOf(const View::Property& property) { return property.GetUnit(); }

// ---- the trait walk ----

class RightTraitResolver final : public ItemProcessor<View::Trait const> {
 public:
  RightTraitResolver(const View::Trait& left, UnitTraitsWalker& walker) : left_(left), walker_(walker) {}
  bool Process(const View::Trait& right) override {
    // Traits pair by name and equal unit. False moves on to the next right trait of the same name,
    // so left t=2 finds its partner behind t=1.
    if (!UnitsEqual(left_.GetUnit(), right.GetUnit())) return false;
    outcome_ = walker_.ProcessPair(left_, right) ? 1 : 0;
    return true;
  }
  // -1 before a match, else the walker's answer.
  int Outcome() const { return outcome_; }

 private:
  const View::Trait& left_;
  UnitTraitsWalker& walker_;
  int outcome_ = -1;
};

class LeftTraitsProcessor final : public WalkProcessor<View::Trait, UnitTraitsWalker> {
 public:
  LeftTraitsProcessor(const View::Traits& right, UnitTraitsWalker& walker) : WalkProcessor(walker), right_(right) {}
  bool Process(const View::Trait& left) override {
    RightTraitResolver resolver(left, walker_);
    right_.ForEachNamed(left.GetName(), resolver);
    // No match at all makes the left trait an overflow; otherwise the walker's own answer to the
    // pair decides whether to stop.
    stop_ = resolver.Outcome() == -1 ? walker_.ProcessLeftOverflow(left) : resolver.Outcome() == 1;
    return stop_;
  }

 private:
  const View::Traits& right_;
};

class LeftTraitResolver final : public ItemProcessor<View::Trait const> {
 public:
  explicit LeftTraitResolver(const View::Trait& right) : right_(right) {}
  bool Process(const View::Trait& left) override {
    found_ = UnitsEqual(right_.GetUnit(), left.GetUnit());
    return found_;
  }
  bool Found() const { return found_; }

 private:
  const View::Trait& right_;
  bool found_ = false;
};

class RightTraitsProcessor final : public WalkProcessor<View::Trait, UnitTraitsWalker> {
 public:
  RightTraitsProcessor(const View::Traits& left, UnitTraitsWalker& walker) : WalkProcessor(walker), left_(left) {}
  bool Process(const View::Trait& right) override {
    LeftTraitResolver resolver(right);
    left_.ForEachNamed(right.GetName(), resolver);
    // The pair was reported in the left pass, so it is not reported again. stop_ is still false
    // here, because a true answer would have ended the walk.
    if (resolver.Found()) return stop_;
    stop_ = walker_.ProcessRightOverflow(right);
    return stop_;
  }

 private:
  const View::Traits& left_;
};

// Keeps the least trait without partner on each side; the first pair that
// differs decides only while no side has one.
class TraitsComparisonWalker final : public UnitTraitsWalker {
 public:
  bool ProcessPair(const View::Trait& left, const View::Trait& right) override {
    // Once a side has a trait without partner, pairs can no longer affect the result.
    if (left_candidate_ != nullptr || right_candidate_ != nullptr) return false;
    result_ = CompareUnits(left.GetUnit(), right.GetUnit());
    return result_ != 0;
  }
  bool ProcessLeftOverflow(const View::Trait& trait) override {
    // right_done_ is set only in the right pass, so this answer is false throughout the left pass.
    // That keeps the right side from being skipped before its candidate is known.
    if (left_done_) return right_done_;
    if (Keep(trait, left_candidate_)) left_done_ = true;
    return left_done_ && right_done_;
  }
  bool ProcessRightOverflow(const View::Trait& trait) override {
    if (right_done_) return left_done_ && right_done_;
    if (Keep(trait, right_candidate_)) right_done_ = true;
    return left_done_ && right_done_;
  }
  // A side with an unpartnered trait is the greater one when the other has none. With one on both
  // sides the lesser name comes first: left "a" against right "b" gives -1. Units are compared
  // only when the names are equal.
  int32_t Result() const {
    if (left_candidate_ == nullptr && right_candidate_ == nullptr) return result_;
    if (right_candidate_ == nullptr) return 1;
    if (left_candidate_ == nullptr) return -1;
    const int names = CompareNames(left_candidate_->GetName(), right_candidate_->GetName());
    if (names != 0) return names < 0 ? -1 : 1;
    return CompareUnits(left_candidate_->GetUnit(), right_candidate_->GetUnit());
  }

 private:
  // Takes `trait` as the candidate when there is none or it is less; true
  // when a second name is met (that side is done).
  static bool Keep(const View::Trait& trait, const View::Trait*& candidate) {
    if (candidate == nullptr) {
      candidate = &trait;
      return false;
    }
    if (CompareNames(trait.GetName(), candidate->GetName()) != 0) return true;
    // The name kept is the first one offered; among its traits the least unit wins. Left-only a=5,
    // a=3, b=1 keeps a=3, and b then closes the side.
    if (IsUnitLess(trait.GetUnit(), candidate->GetUnit())) candidate = &trait;
    return false;
  }

  int32_t result_ = 0;
  bool left_done_ = false;
  bool right_done_ = false;
  // Points at a visited trait and is read after the walk, so the trait sets must keep their traits
  // in place until Result has run.
  const View::Trait* left_candidate_ = nullptr;
  const View::Trait* right_candidate_ = nullptr;
};

// ---- the element walk ----

// Reports one pair to the walker; a side that offers no element leaves
// the walk stopped.
template <typename Item, typename Walker>
class PairProcessor final : public WalkProcessor<Item, Walker> {
 public:
  PairProcessor(const Item& left, Walker& walker, bool stop) : WalkProcessor<Item, Walker>(walker, stop), left_(left) {}
  bool Process(const Item& right) override {
    this->stop_ = this->walker_.ProcessPair(left_, right);
    // Always true, so that a property is paired with just the first one of its name. The walker's
    // answer goes through stop_ instead.
    return true;
  }

 private:
  const Item& left_;
};
using SecondArrayProcessor = PairProcessor<View::Unit, ArrayElementsWalker>;

class FirstArrayProcessor final : public WalkProcessor<View::Unit, ArrayElementsWalker> {
 public:
  FirstArrayProcessor(const View::ArrayValue& right, ArrayElementsWalker& walker, uint32_t& next_right)
      : WalkProcessor(walker, true), right_(right), next_right_(next_right) {}
  bool Process(const View::Unit& left) override {
    SecondArrayProcessor pair(left, walker_, true);
    // The right index advances only when the left side has offered an element. It is shared by
    // reference because a new processor is made for each left index.
    right_.ProcessAt(next_right_++, pair);
    stop_ = pair.Stopped();
    return stop_;
  }

 private:
  const View::ArrayValue& right_;
  uint32_t& next_right_;
};

class LeftOverflowProcessor final : public WalkProcessor<View::Unit, ArrayElementsWalker> {
 public:
  using WalkProcessor::WalkProcessor;
  bool Process(const View::Unit& left) override {
    stop_ = walker_.ProcessLeftOverflow(left);
    return true;
  }
};

class RightOverflowProcessor final : public WalkProcessor<View::Unit, ArrayElementsWalker> {
 public:
  using WalkProcessor::WalkProcessor;
  bool Process(const View::Unit& right) override {
    stop_ = walker_.ProcessRightOverflow(right);
    return true;
  }
};

// Reports the items from `from` up to but not including `to`. A new processor starts with stop
// false, so an index that offers nothing is passed over and does not end the loop, unlike in the
// paired part.
template <typename Processor>
void Overflow(const View::ArrayValue& array, uint32_t from, uint32_t to, ArrayElementsWalker& walker) {
  for (uint32_t i = from; i < to; ++i) {
    Processor processor(walker);
    array.ProcessAt(i, processor);
    if (processor.Stopped()) return;
  }
}

class ArrayComparisonWalker final : public ArrayElementsWalker {
 public:
  bool ProcessPair(const View::Unit& left, const View::Unit& right) override {
    result_ = CompareUnits(left, right);
    return result_ != 0;
  }
  bool ProcessLeftOverflow(const View::Unit&) override {
    result_ = 1;
    return true;
  }
  bool ProcessRightOverflow(const View::Unit&) override {
    result_ = -1;
    return true;
  }
  int32_t Result() const { return result_; }

 private:
  int32_t result_ = 0;
};

// Stops at the first pair that differs or the first item without partner.
template <typename Item>
class EqualityChecker final : public StructureWalker<Item> {
 public:
  bool ProcessPair(const Item& left, const Item& right) override {
    // The first unequal pair ends the walk, so a later equal pair cannot set the verdict back to
    // true.
    equal_ = UnitsEqual(UnitOf(left), UnitOf(right));
    return !equal_;
  }
  bool ProcessLeftOverflow(const Item&) override { return Unequal(); }
  bool ProcessRightOverflow(const Item&) override { return Unequal(); }
  bool Equal() const { return equal_; }

 private:
  bool Unequal() {
    equal_ = false;
    return true;
  }
  bool equal_ = true;
};
using ArrayEqualityChecker = EqualityChecker<View::Unit>;
using CompositeEqualityChecker = EqualityChecker<View::Property>;

// ---- the property walk ----

class LeftPropertyProcessor final : public WalkProcessor<View::Property, CompositePropertyWalker> {
 public:
  LeftPropertyProcessor(const View::CompositeValue& right, CompositePropertyWalker& walker)
      : WalkProcessor(walker), right_(right) {}
  bool Process(const View::Property& left) override {
    PairProcessor<View::Property, CompositePropertyWalker> pair(left, walker_, false);
    // ForEachNamed's answer tells whether the right side has the name at all, as the pair
    // processor answers true to whatever it gets. Whether to stop is read separately from
    // pair.Stopped().
    stop_ = right_.ForEachNamed(left.GetName(), pair) ? pair.Stopped() : walker_.ProcessLeftOverflow(left);
    return stop_;
  }

 private:
  const View::CompositeValue& right_;
};

// A presence test.
class StubProcessor final : public ItemProcessor<View::Property const> {
 public:
  bool Process(const View::Property&) override { return true; }
};

class RightPropertyOverflowProcessor final : public ItemProcessor<View::Property const> {
 public:
  RightPropertyOverflowProcessor(const View::CompositeValue& left, CompositePropertyWalker& walker)
      : left_(left), walker_(walker) {}
  bool Process(const View::Property& right) override {
    StubProcessor stub;
    // A property whose name exists on the left was dealt with in the left pass; false just moves
    // on to the next one.
    if (left_.ForEachNamed(right.GetName(), stub)) return false;
    return walker_.ProcessRightOverflow(right);
  }

 private:
  const View::CompositeValue& left_;
  CompositePropertyWalker& walker_;
};

// A property without partner takes precedence over a differing pair, so
// every pair is seen; one-sided properties with an empty name record
// nothing.
class CompositeComparisonWalker final : public CompositePropertyWalker {
 public:
  bool ProcessPair(const View::Property& left, const View::Property& right) override {
    if (!left_name_.Empty() || !right_name_.Empty()) return false;
    const int32_t r = CompareUnits(left.GetUnit(), right.GetUnit());
    // Keeps the first difference; later pairs do not replace it.
    if (result_ == 0) result_ = r;
    return false;
  }
  bool ProcessLeftOverflow(const View::Property& left) override {
    if (!left_name_.Empty()) return false;
    left_name_ = left.GetName();
    // False during the left pass, since the right name is still empty then. The walk must reach
    // the right side, because the result depends on both names.
    return !right_name_.Empty();
  }
  bool ProcessRightOverflow(const View::Property& right) override {
    if (!right_name_.Empty()) return false;
    right_name_ = right.GetName();
    return !left_name_.Empty();
  }
  int32_t Result() const {
    if (left_name_.Empty() && right_name_.Empty()) return result_;
    // An empty name sorts before any other, so a property only on the left gives 1 and one only on
    // the right gives -1. With left {x=1, b} and right {x=2, a}, the pair x is set aside and "b"
    // against "a" gives 1.
    const int r = CompareNames(left_name_, right_name_);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  }

 private:
  int32_t result_ = 0;
  // Copies of the names (a name that owns its text is copied with it).
  ItemName left_name_;
  ItemName right_name_;
};

}  // namespace

void WalkUnitTraits(const View::Unit& left, const View::Unit& right, UnitTraitsWalker& walker) {
  LeftTraitsProcessor first(right.GetTraits(), walker);
  left.GetTraits().ForEach(first);
  // A stop in the first pass is final: going on could let right-side reports change a verdict
  // already reached.
  if (first.Stopped()) return;
  RightTraitsProcessor second(left.GetTraits(), walker);
  right.GetTraits().ForEach(second);
}

void WalkArrayElements(const View::ArrayValue& left, const View::ArrayValue& right, ArrayElementsWalker& walker) {
  const uint32_t left_count = left.GetSize();
  const uint32_t right_count = right.GetSize();
  const uint32_t paired = std::min(left_count, right_count);
  uint32_t next_right = 0;
  for (uint32_t i = 0; i < paired; ++i) {
    FirstArrayProcessor processor(right, walker, next_right);
    left.ProcessAt(i, processor);
    if (processor.Stopped()) return;
  }
  // At most one side has elements left. With 2 and 5 elements, indexes 0 and 1 are paired and
  // right 2, 3 and 4 are overflow; with equal sizes the else branch loops zero times.
  if (left_count > paired)
    Overflow<LeftOverflowProcessor>(left, paired, left_count, walker);
  else
    Overflow<RightOverflowProcessor>(right, left_count, right_count, walker);
}

void WalkCompositeProperties(const View::CompositeValue& left, const View::CompositeValue& right,
                             CompositePropertyWalker& walker) {
  LeftPropertyProcessor first(right, walker);
  left.ForEach(first);
  if (first.Stopped()) return;
  RightPropertyOverflowProcessor second(left, walker);
  right.ForEach(second);
}

int32_t CompareUnitTraits(const View::Unit& left, const View::Unit& right) {
  TraitsComparisonWalker walker;
  WalkUnitTraits(left, right, walker);
  return walker.Result();
}

int32_t CompareArrays(const View::ArrayValue& left, const View::ArrayValue& right) {
  const uint32_t left_count = left.GetSize();
  const uint32_t right_count = right.GetSize();
  // Size decides before any element is looked at, so a one-element array sorts before every
  // two-element array, whatever they hold. The walk below therefore meets pairs only.
  if (left_count != right_count) return left_count < right_count ? -1 : 1;
  ArrayComparisonWalker walker;
  WalkArrayElements(left, right, walker);
  return walker.Result();
}

int32_t CompareComposites(const View::CompositeValue& left, const View::CompositeValue& right) {
  CompositeComparisonWalker walker;
  WalkCompositeProperties(left, right, walker);
  return walker.Result();
}

bool ArraysEqual(const View::ArrayValue& left, const View::ArrayValue& right) {
  ArrayEqualityChecker walker;
  // Sizes are not compared first: a longer side shows up as overflow after the common part has
  // proved equal.
  WalkArrayElements(left, right, walker);
  return walker.Equal();
}

bool CompositesEqual(const View::CompositeValue& left, const View::CompositeValue& right) {
  CompositeEqualityChecker walker;
  // Partners are found by name, so the order in which the two sides list their properties does not
  // matter.
  WalkCompositeProperties(left, right, walker);
  return walker.Equal();
}

}  // namespace Por::Util
