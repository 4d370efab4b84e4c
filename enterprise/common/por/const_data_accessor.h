// Finding named elements below a unit. Elements are the properties of a
// composite, or the entries of an array of map entries: composites whose
// string property "first" is the key and whose property "second" the
// value. A lookup that finds nothing gives an empty accessor remembering
// the missing name; only GetUnit (EnsureUnitIsValid) turns it into the
// error "POR: Element '...' cannot be found.".
#pragma once

#include <memory>

#include "enterprise/common/por/item_name.h"
#include "enterprise/common/por/views.h"

namespace Por {

class ConstDataAccessor {
 public:
  // The accessor of `unit`: no owner, an empty name.
  explicit ConstDataAccessor(const View::Unit& unit) : unit_(&unit) {}

  // The element `name` below this accessor's unit, or an empty accessor
  // naming the first name that was missing along a chain of lookups.
  ConstDataAccessor GetElement(const ItemName& name) const;
  // The unit; throws Por::ModuleError (0xFA0020) for an empty accessor.
  const View::Unit& GetUnit() const;

  bool HasUnit() const { return unit_ != nullptr; }
  const ItemName& MissingName() const { return name_; }

 private:
  ConstDataAccessor(std::shared_ptr<const void> owner, const View::Unit* unit, const ItemName& name)
      : owner_(std::move(owner)), unit_(unit), name_(name) {}

  // Keeps viewed data alive for accessors over data they own; the
  // accessors made here leave it empty.
  std::shared_ptr<const void> owner_;
  const View::Unit* unit_;
  ItemName name_;
};

// Returns when the accessor has a unit, else throws Por::ModuleError.
void EnsureUnitIsValid(const ConstDataAccessor& accessor);

namespace Util {
// The composite's property of `name`, or the value of the first array
// entry whose key is `name`; null otherwise (and for a null unit).
const View::Unit* FindElement(const View::Unit* unit, const ItemName& name);
// The first property of `name`, or null.
const View::Property* FindProperty(const View::CompositeValue& composite, const ItemName& name);
}  // namespace Util

}  // namespace Por
