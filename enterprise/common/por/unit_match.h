// Matching a source unit against a pattern unit of the same model: the
// pattern's traits are operators (the trait's name picks the operator, its
// unit is the operand), a pattern without traits asks for an equal value,
// and a composite pattern asks property by property that the source has
// each of its properties and that they match in turn.
#pragma once

#include <map>

#include "enterprise/common/por/item_name.h"
#include "enterprise/common/por/views.h"

namespace Por {

// One operator: (source, operand) -> whether the source satisfies it.
using PatternHandler = bool (*)(const View::Unit& source, const View::Unit& operand);

struct ItemNameLess {
  bool operator()(const ItemName& a, const ItemName& b) const { return CompareNames(a, b) < 0; }
};
using PatternTable = std::map<ItemName, PatternHandler, ItemNameLess>;

// Whether `source` satisfies `pattern`. An operator name that is not in the
// table, or an operand of the wrong shape, throws Por::ModuleError; the
// traits are evaluated in the pattern's order and the first one that fails
// ends the match.
bool UnitMatch(const View::Unit& source, const View::Unit& pattern);

// The operator of `name`; a name not in the table throws Por::ModuleError.
PatternHandler GetPatternByName(const ItemName& name);

// The operators that check their operands' shape.
bool ValidateBetweenPattern(const View::Unit& source, const View::Unit& operand);
bool ValidateLikePattern(const View::Unit& source, const View::Unit& operand);
bool DirectRelativePattern(const View::Unit& source, const View::Unit& operand);
bool HasIntersectionPattern(const View::Unit& source, const View::Unit& operand);

}  // namespace Por
