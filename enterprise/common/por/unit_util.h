// Equalities and trait predicates over Por units. They read units through
// their views only, change nothing and raise nothing of their own.
#pragma once

#include "enterprise/common/por/views.h"

namespace Por::Util {

// The values are of one kind and equal; traits are not looked at. Values of
// different kinds are never equal, whatever their magnitude; a NaN equals
// nothing; strings compare exactly, unit by unit.
bool UnitValuesEqual(const View::Unit& a, const View::Unit& b);
// The same object, or traits included both ways and equal values.
bool UnitsEqual(const View::Unit& a, const View::Unit& b);
bool UnitTraitsEqual(const View::Unit& a, const View::Unit& b);
// Every trait of `a` has a trait of its name in `b` whose unit is
// UnitsEqual to its own.
bool TraitsIncluded(const View::Unit& a, const View::Unit& b);

bool HasTraits(const View::Unit& unit);
bool HasTrait(const View::Unit& unit, const ItemName& name);
// A trait of `name` whose unit's value equals `value`'s (UnitValuesEqual).
bool HasTraitWithValue(const View::Unit& unit, const ItemName& name, const View::Unit& value);

bool SameValueType(const View::Unit& a, const View::Unit& b);
bool IsComposite(const View::Unit& unit);
// An array carrying the trait "Searchable".
bool IsSearchableArray(const View::Unit& unit);

}  // namespace Por::Util
