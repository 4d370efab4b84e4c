/*
 * Turns the product description into an ordered list of components that can be searched by id.
 */
#include "linux_install/package_set_manager/package_set_manager.h"

void PackageSetManager::Load(const XmlTag& root) {
  for (const XmlTag* child : root.Children) {
    if (child->Name != "feature_def") continue;
    auto set = std::make_unique<PackageSet>();
    set->Load(manager_, *child);
    // Added only after Load has returned: a set that throws is dropped, while those loaded before
    // it stay in the list.
    sets_.push_back(std::move(set));
  }
}

PackageSet* PackageSetManager::FindById(const std::string& id) const {
  for (const std::unique_ptr<PackageSet>& set : sets_)
    if (set->Id() == id) return set.get();
  return nullptr;
}

void GetComponentIds(const PackageSetManager& manager, std::vector<std::string>& ids) {
  ids.clear();
  for (const std::unique_ptr<PackageSet>& set : manager.Sets()) ids.push_back(set->Id());
}
