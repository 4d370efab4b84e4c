// One total order over Por units: values first (kinds by index, then the
// rule of the kind), then trait sets. Every pair of kinds has an outcome;
// nothing here raises. Results are exactly -1, 0 or 1.
#pragma once

#include <cstdint>

#include "enterprise/common/por/views.h"

namespace Por::Util {

// 0 for the same object without looking at it; otherwise the values, and
// when they are equal the traits (CompareUnitTraits).
int32_t CompareUnits(const View::Unit& left, const View::Unit& right);
// CompareUnits(left, right) == -1: the strict order of trait containers.
bool IsUnitLess(const View::Unit& left, const View::Unit& right);
// Kinds and values alone. A NaN double compares 1 against every double,
// itself included, on either side.
int32_t CompareUnitValues(const View::Unit& left, const View::Unit& right);
// The kind index 0-16 of the unit's value; kNoKind (17) when Accept calls
// no Visit.
int32_t GetValueTypeIndex(const View::Unit& unit);

// Errors order by code, then by their chains of causes, then by the
// parameters of their first records; a code of 0 ends the comparison.
int32_t CompareErrors(const Common::Error& left, const Common::Error& right);
// The named parameters of the two first records, in the order of their
// parameter-name lists; a name not followed by "," takes no part.
int32_t CompareErrorParams(const Common::Error& left, const Common::Error& right);

}  // namespace Por::Util
