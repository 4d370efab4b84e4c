// The trait container of concrete units. Traits are kept sorted by name
// (strcmp order) and, within one name, by value (IsUnitLess); a trait whose
// name and value compare equal (CompareUnits 0) to a held one is not added
// twice. Name look-ups are binary searches. Not copyable; a holder being
// changed must not be read by another thread at the same time.
#pragma once

#include <memory>
#include <vector>

#include "enterprise/common/por/views.h"

namespace Por {

class TraitsHolder final : public Construction::Traits {
 public:
  TraitsHolder() = default;
  ~TraitsHolder() override;

  void ForEach(ItemProcessor<View::Trait const>& processor) const override;
  void ForEachNamed(const ItemName& name, ItemProcessor<View::Trait const>& processor) const override;
  // Takes over `trait`. A trait equal to a held one of its name is
  // destroyed instead; a trait whose value orders against nothing (NaN)
  // is kept after the other values of its name. A null trait throws
  // Por::ModuleError (0xFA000B) and leaves the holder as it was.
  void Add(std::unique_ptr<View::Trait> trait) override;
  // Destroys every trait of `name`; the number destroyed.
  uint32_t Remove(const ItemName& name) override;

 private:
  using Traits = std::vector<View::Trait*>;
  // The traits of `name`: [first, last).
  std::pair<Traits::iterator, Traits::iterator> NameRange(const ItemName& name) const;

  // Owned trait pointers; null until the first Add.
  std::unique_ptr<Traits> traits_;
};

}  // namespace Por
