// A component of the product: one <feature_def> of install.xml as the
// packages installing it brings (those its list children name, then the
// component's own package, whose NAME is the component's id), the registry
// values it writes and the texts the component dialog shows.
//
//   <feature_def name="QuillstreamAgent" level="100" basefeature="0">
//     <package name="dkms"/>
//     <reg-value>...</reg-value>
//   </feature_def>
#pragma once

#include <cstdint>
#include <string>

#include "core/xml/xml_tag.h"
#include "linux_install/package_list/package_list.h"
#include "linux_install/registry_entry/registry_entry.h"
#include "processor/string.h"

class PackageSet : public PackageList {
 public:
  // Reads the set from `element` over the packages of `manager`: the list
  // children first (their errors end the load there), then the id
  // (InternalError "package-set id not specified" when empty), the own
  // package (FatalError "Cannot find package %s." when the manager has
  // none of that name), the display text (the own package's SUMMARY when
  // "display" is absent or empty), level (100) and base-feature flag, the
  // own package's DESCRIPTION, and the reg-value children of the element
  // itself (not those inside <if> or <else>).
  void Load(PackageManager& manager, const XmlTag& element);

  const std::string& Id() const { return id_; }
  const Processor::String& DisplayText() const { return display_; }
  const Processor::String& Description() const { return description_; }
  // The dialog pre-selects only components of level 100 or less.
  uint32_t Level() const { return level_; }
  // Never offered in the component dialog.
  bool IsBaseFeature() const { return base_feature_; }
  const RegistryEntryList& RegistryEntries() const { return registry_entries_; }

 private:
  std::string id_;
  Processor::String display_;
  Processor::String description_;
  uint32_t level_ = 100;
  bool base_feature_ = false;
  RegistryEntryList registry_entries_;
};
