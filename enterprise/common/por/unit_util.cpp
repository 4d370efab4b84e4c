/*
 * Answers yes-or-no questions about units: equal values, equal trait sets, presence of a trait,
 * same kind. UnitsEqual joins UnitTraitsEqual and UnitValuesEqual, and the trait side calls back
 * into UnitsEqual for the units that traits hold, so equality recurses through nested traits. The
 * trait queries build a short-lived processor, let the walk over the traits feed it and read its
 * flag afterwards; Process returns true to stop the walk early.
 */
#include "enterprise/common/por/unit_util.h"

#include <algorithm>
#include <type_traits>

#include "enterprise/common/por/binary_value_operation.h"
#include "enterprise/common/por/structural_compare.h"
#include "enterprise/common/por/unit_compare.h"

namespace Por::Util {
namespace {

// The equality cells: different kinds are never equal.
struct ValueComparator {
  using Result = bool;
  template <typename L, typename R>
  bool operator()(const L& left, const R& right) const {
    if constexpr (!std::is_same_v<L, R>) {
      return false;
    } else if constexpr (std::is_same_v<L, View::NilValue>) {
      return true;
    } else if constexpr (View::kIsScalarView<L>) {
      return left.GetValue() == right.GetValue();  // doubles: IEEE, NaN equals nothing
    } else if constexpr (std::is_same_v<L, View::GuidValue>) {
      const Common::Guid& a = left.GetValue();
      const Common::Guid& b = right.GetValue();
      return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
             std::equal(a.data4, a.data4 + 8, b.data4);
    } else if constexpr (std::is_same_v<L, View::ErrorValue>) {
      // Equality follows the error order, so two errors whose first codes are 0 are equal whatever
      // their parameters.
      return CompareErrors(left.GetValue(), right.GetValue()) == 0;
    } else if constexpr (std::is_same_v<L, View::ArrayValue>) {
      return ArraysEqual(left, right);
    } else if constexpr (std::is_same_v<L, View::CompositeValue>) {
      return CompositesEqual(left, right);
    } else {
      return left.GetValue() == right.GetValue();  // blobs and strings: length and contents
    }
  }
};

// Looks among the traits of one name for one whose unit equals `unit`.
class TargetTraitsProcessor final : public ItemProcessor<View::Trait const> {
 public:
  explicit TargetTraitsProcessor(const View::Unit& unit) : unit_(unit) {}
  bool Process(const View::Trait& trait) override {
    // Compares whole units, so the traits of a trait's unit count too, unlike in
    // HasTraitWithValueProcessor.
    found_ = UnitsEqual(unit_, trait.GetUnit());
    return found_;
  }
  bool Found() const { return found_; }

 private:
  const View::Unit& unit_;
  bool found_ = false;
};

class SourceTraitsIncludeProcessor final : public ItemProcessor<View::Trait const> {
 public:
  explicit SourceTraitsIncludeProcessor(const View::Traits& target) : target_(target) {}
  bool Process(const View::Trait& trait) override {
    // A fresh finder per trait keeps an earlier hit from counting for this one. The first trait
    // without a counterpart stops the walk with false; an empty set leaves the initial true.
    TargetTraitsProcessor finder(trait.GetUnit());
    target_.ForEachNamed(trait.GetName(), finder);
    result_ = finder.Found();
    return !result_;
  }
  bool Result() const { return result_; }

 private:
  const View::Traits& target_;
  bool result_ = true;
};

class HasTraitProcessor final : public ItemProcessor<View::Trait const> {
 public:
  bool Process(const View::Trait&) override {
    called_ = true;
    // One visit proves presence, so the walk stops at once.
    return true;
  }
  bool Called() const { return called_; }

 private:
  bool called_ = false;
};

class HasTraitWithValueProcessor final : public ItemProcessor<View::Trait const> {
 public:
  explicit HasTraitWithValueProcessor(const View::Unit& value) : value_(value) {}
  bool Process(const View::Trait& trait) override {
    // Traits on the two units themselves are ignored; only their values are compared.
    found_ = UnitValuesEqual(trait.GetUnit(), value_);
    return found_;
  }
  bool Found() const { return found_; }

 private:
  const View::Unit& value_;
  bool found_ = false;
};

}  // namespace

bool UnitValuesEqual(const View::Unit& a, const View::Unit& b) {
  bool equal = false;
  BinaryValueOperation::Apply<ValueComparator>(a, b, equal);
  return equal;
}

bool UnitsEqual(const View::Unit& a, const View::Unit& b) {
  // Also makes a unit holding a NaN equal to itself, which UnitValuesEqual denies.
  if (&a == &b) return true;
  if (!UnitTraitsEqual(a, b)) return false;
  return UnitValuesEqual(a, b);
}

// Inclusion both ways makes order and repeats irrelevant: traits A, A, B equal A, B, since both A
// traits find the same counterpart.
bool UnitTraitsEqual(const View::Unit& a, const View::Unit& b) { return TraitsIncluded(a, b) && TraitsIncluded(b, a); }

bool TraitsIncluded(const View::Unit& a, const View::Unit& b) {
  SourceTraitsIncludeProcessor processor(b.GetTraits());
  a.GetTraits().ForEach(processor);
  return processor.Result();
}

bool HasTraits(const View::Unit& unit) {
  HasTraitProcessor processor;
  unit.GetTraits().ForEach(processor);
  return processor.Called();
}

bool HasTrait(const View::Unit& unit, const ItemName& name) {
  HasTraitProcessor processor;
  unit.GetTraits().ForEachNamed(name, processor);
  return processor.Called();
}

bool HasTraitWithValue(const View::Unit& unit, const ItemName& name, const View::Unit& value) {
  HasTraitWithValueProcessor processor(value);
  unit.GetTraits().ForEachNamed(name, processor);
  return processor.Found();
}

// Two units that visit no kind both give kNoKind and so count as the same.
bool SameValueType(const View::Unit& a, const View::Unit& b) { return GetValueTypeIndex(a) == GetValueTypeIndex(b); }

bool IsComposite(const View::Unit& unit) { return GetValueTypeIndex(unit) == kCompositeKind; }

// The Searchable trait's value is not read; its presence is enough.
bool IsSearchableArray(const View::Unit& unit) {
  return GetValueTypeIndex(unit) == kArrayKind && HasTrait(unit, "Searchable");
}

}  // namespace Por::Util
