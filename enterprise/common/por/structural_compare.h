// Comparison of the structured parts of units: trait sets, array elements
// and composite properties. A walk pairs the items of two sides and reports
// each pair and each item without a partner to a walker, which answers true
// to stop; different walkers make a three-way comparison or an equality
// test out of the same walk.
#pragma once

#include <cstdint>

#include "core/common/non_copyable.h"
#include "enterprise/common/por/views.h"

namespace Por::Util {

template <typename Item>
class StructureWalker : Common::NonCopyable {
 public:
  virtual ~StructureWalker() = default;
  virtual bool ProcessPair(const Item& left, const Item& right) = 0;
  virtual bool ProcessLeftOverflow(const Item& left) = 0;
  virtual bool ProcessRightOverflow(const Item& right) = 0;
};

using UnitTraitsWalker = StructureWalker<View::Trait>;
using ArrayElementsWalker = StructureWalker<View::Unit>;
using CompositePropertyWalker = StructureWalker<View::Property>;

// Traits pair by name and equal unit (UnitsEqual), not by position: a
// name on both sides with different values is one-sided on both sides.
// First pass over the left traits (pairs and left overflows), then the
// right traits without partner.
void WalkUnitTraits(const View::Unit& left, const View::Unit& right, UnitTraitsWalker& walker);
// Elements pair by index up to the shorter length; the longer side's rest
// overflows.
void WalkArrayElements(const View::ArrayValue& left, const View::ArrayValue& right, ArrayElementsWalker& walker);
// Each left property pairs with the first right property of its name;
// right properties whose name the left lacks overflow after.
void WalkCompositeProperties(const View::CompositeValue& left, const View::CompositeValue& right,
                             CompositePropertyWalker& walker);

// Trait sets: with no trait left without partner the first differing pair
// decides; otherwise the least one-sided trait of each side (by name, then
// value): one side only orders after, both compare by name, then value.
int32_t CompareUnitTraits(const View::Unit& left, const View::Unit& right);
// By length first, then by the first differing element.
int32_t CompareArrays(const View::ArrayValue& left, const View::ArrayValue& right);
// A property the other side lacks decides (by the names of each side's
// first one-sided property); otherwise the first differing pair in the
// left composite's order.
int32_t CompareComposites(const View::CompositeValue& left, const View::CompositeValue& right);
bool ArraysEqual(const View::ArrayValue& left, const View::ArrayValue& right);
bool CompositesEqual(const View::CompositeValue& left, const View::CompositeValue& right);

}  // namespace Por::Util
