/*
 * Reads the array inside a unit by letting the unit's Accept call a small visitor on the stack.
 * The query functions then take the answer from the visitor's public field, which starts at 0,
 * null or false and changes only when an array is visited. Elements arrive through item
 * processors, whose true answer ends the walk. An element pointer handed back is borrowed from the
 * array and is usable only while the array keeps that element.
 */
#include "enterprise/common/por/array_access.h"

#include "enterprise/common/por/types_mismatch.h"
#include "enterprise/common/por/unit_util.h"

namespace Por {
namespace {

// The using-declaration keeps the base's other Visit overloads visible, since declaring one Visit
// here would otherwise hide them.
class ArrayMeter final : public View::NullVisitor {
 public:
  using NullVisitor::Visit;
  void Visit(const View::ArrayValue& array) override { count = array.GetSize(); }
  uint32_t count = 0;
};

class UnitResolver final : public ItemProcessor<View::Unit const> {
 public:
  bool Process(const View::Unit& unit) override {
    found = &unit;
    return true;
  }
  const View::Unit* found = nullptr;
};

class ArrayReader final : public View::NullVisitor {
 public:
  explicit ArrayReader(uint32_t index) : index_(index) {}
  using NullVisitor::Visit;
  void Visit(const View::ArrayValue& array) override {
    UnitResolver resolver;
    // When the array offers nothing at the index, Process is not called and the resolver's null
    // becomes the answer.
    array.ProcessAt(index_, resolver);
    found = resolver.found;
  }
  const View::Unit* found = nullptr;

 private:
  uint32_t index_;
};

// The two equality policies of the inclusion tests.
struct UnitEqual {
  static bool Holds(const View::Unit& a, const View::Unit& b) { return Util::UnitsEqual(a, b); }
};
struct UnitValueEqual {
  static bool Holds(const View::Unit& a, const View::Unit& b) { return Util::UnitValuesEqual(a, b); }
};

template <typename Policy>
class EqualUnitFinder final : public ItemProcessor<View::Unit const> {
 public:
  explicit EqualUnitFinder(const View::Unit& target) : target_(target) {}
  bool Process(const View::Unit& element) override {
    // Overwritten for each element. The value left at the end is still right, because a match ends
    // the walk and nothing can reset it to false.
    found = Policy::Holds(target_, element);
    return found;
  }
  bool found = false;

 private:
  // Borrowed: the target has to outlive the walk, which it does because the whole test runs inside
  // one call.
  const View::Unit& target_;
};

template <typename Policy>
class ArrayInclusionChecker final : public View::NullVisitor {
 public:
  explicit ArrayInclusionChecker(const View::Unit& target) : target_(target) {}
  using NullVisitor::Visit;
  void Visit(const View::ArrayValue& array) override {
    EqualUnitFinder<Policy> finder(target_);
    array.ForEach(finder);
    found = finder.found;
  }
  bool found = false;

 private:
  const View::Unit& target_;
};

template <typename Policy>
bool ArrayIncludes(const View::Unit& array, const View::Unit& unit) {
  ArrayInclusionChecker<Policy> checker(unit);
  array.Accept(checker);
  return checker.found;
}

}  // namespace

uint32_t GetArraySize(const View::Unit& unit) {
  ArrayMeter meter;
  unit.Accept(meter);
  return meter.count;
}

const View::Unit* GetArrayElement(const View::Unit& unit, uint32_t index) {
  ArrayReader reader(index);
  unit.Accept(reader);
  return reader.found;
}

bool ArrayIncludesUnit(const View::Unit& array, const View::Unit& unit) { return ArrayIncludes<UnitEqual>(array, unit); }

bool ArrayIncludesValue(const View::Unit& array, const View::Unit& unit) {
  return ArrayIncludes<UnitValueEqual>(array, unit);
}

void ForEachArrayElement(const View::Unit& unit, ItemProcessor<View::Unit const>& processor) {
  View::ForEachArrayElementVisitor visitor(processor);
  unit.Accept(visitor);
}

}  // namespace Por
