// Reading the array value of a unit. A unit of another kind answers 0,
// none or false, except ForEachArrayElement, which raises the type
// mismatch.
#pragma once

#include <cstdint>

#include "enterprise/common/por/views.h"

namespace Por {

uint32_t GetArraySize(const View::Unit& unit);
// Null for another kind, or when the array offers nothing at `index`.
const View::Unit* GetArrayElement(const View::Unit& unit, uint32_t index);
// An element for which UnitsEqual(unit, element) holds (values and traits).
bool ArrayIncludesUnit(const View::Unit& array, const View::Unit& unit);
// An element for which UnitValuesEqual(unit, element) holds.
bool ArrayIncludesValue(const View::Unit& array, const View::Unit& unit);
// Hands the elements to `processor` until it answers true; a unit that is
// no array throws the type-mismatch Common::Error (expected "array").
void ForEachArrayElement(const View::Unit& unit, ItemProcessor<View::Unit const>& processor);

}  // namespace Por
