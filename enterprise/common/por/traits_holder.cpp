#include "enterprise/common/por/traits_holder.h"

#include <algorithm>

#include "core/common/message_catalog.h"
#include "enterprise/common/por/module_error.h"
#include "enterprise/common/por/unit_compare.h"

namespace Por {
namespace {

constexpr Common::ErrorModule kModule{0x5CD09894, 0x39B91C3D - 109, "enterprise/common/por/traits_holder"};
constexpr Common::MessageId kNullUnitsMessage = 1082;

bool NameLess(const View::Trait* trait, const ItemName& name) { return CompareNames(trait->GetName(), name) < 0; }
bool LessName(const ItemName& name, const View::Trait* trait) { return CompareNames(name, trait->GetName()) < 0; }

// A value that does not compare equal to itself (a NaN double); the unit
// comparison answers 0 for one object before it looks, the value
// comparison does not.
bool Unorderable(const View::Unit& unit) { return Util::CompareUnitValues(unit, unit) != 0; }

}  // namespace

TraitsHolder::~TraitsHolder() {
  if (!traits_) return;
  for (View::Trait* trait : *traits_) delete trait;
}

std::pair<TraitsHolder::Traits::iterator, TraitsHolder::Traits::iterator> TraitsHolder::NameRange(
    const ItemName& name) const {
  auto first = std::lower_bound(traits_->begin(), traits_->end(), name, NameLess);
  auto last = std::upper_bound(first, traits_->end(), name, LessName);
  return {first, last};
}

void TraitsHolder::ForEach(ItemProcessor<View::Trait const>& processor) const {
  if (!traits_) return;
  for (const View::Trait* trait : *traits_)
    if (processor.Process(*trait)) return;
}

void TraitsHolder::ForEachNamed(const ItemName& name, ItemProcessor<View::Trait const>& processor) const {
  if (!traits_) return;
  auto [first, last] = NameRange(name);
  for (auto it = first; it != last; ++it)
    if (processor.Process(**it)) return;
}

void TraitsHolder::Add(std::unique_ptr<View::Trait> trait) {
  if (!traits_) traits_ = std::make_unique<Traits>();
  if (!trait)
    throw ModuleError(MakeTracedError(kModule.Site("Add", 109), kPorNullUnit, Common::GetMessageTextW(kNullUnitsMessage)));
  auto [first, last] = NameRange(trait->GetName());
  const View::Unit& value = trait->GetUnit();
  // Only a value that compares equal is a duplicate: NaN compares unequal
  // on both sides, so an order-based equal range would take it for one.
  for (auto it = first; it != last; ++it)
    if (Util::CompareUnits((*it)->GetUnit(), value) == 0) return;  // `trait` is destroyed
  // NaN orders against nothing, itself included: such values stay at the
  // end of their name, after every value that has a place in the order.
  auto position = last;
  if (!Unorderable(value))
    position = std::find_if(first, last, [&](const View::Trait* held) {
      return Util::IsUnitLess(value, held->GetUnit()) || Unorderable(held->GetUnit());
    });
  traits_->insert(position, trait.get());
  trait.release();
}

uint32_t TraitsHolder::Remove(const ItemName& name) {
  if (!traits_) return 0;
  auto [first, last] = NameRange(name);
  const auto count = static_cast<uint32_t>(last - first);
  for (auto it = first; it != last; ++it) delete *it;
  traits_->erase(first, last);
  return count;
}

}  // namespace Por
