// The components of install.xml: one package set per <feature_def>, in
// document order, over the packages of the package manager.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/xml/xml_tag.h"
#include "linux_install/package_set/package_set.h"

class PackageSetManager {
 public:
  // The sets draw their packages from `manager`, which outlives them.
  explicit PackageSetManager(PackageManager& manager) : manager_(manager) {}

  // Appends a set for each <feature_def> child of install.xml's root, in
  // order; other children are ignored. The errors of a set end the load.
  void Load(const XmlTag& root);
  // The first set whose id is `id` (bytes compared); null for none.
  PackageSet* FindById(const std::string& id) const;
  const std::vector<std::unique_ptr<PackageSet>>& Sets() const { return sets_; }

 private:
  PackageManager& manager_;
  std::vector<std::unique_ptr<PackageSet>> sets_;
};

// Replaces `ids` by the id of every set in order, base features included.
void GetComponentIds(const PackageSetManager& manager, std::vector<std::string>& ids);
