// A package known only from its description: a <package> element of an
// installed product's uninstall.xml, which records the name, version,
// release and the names of the packages it required.
//
//   <package name="QuillstreamAgent" version="12.5.12420" release="1">
//     <dependency name="dkms"/>
//   </package>
#pragma once

#include "linux_install/package/package.h"

class PackageDescr : public PackageImpl {
 public:
  // Reads name, version and release (empty when absent) and one dependency
  // per <dependency> child with a non-empty name, in order; every other
  // child and attribute is ignored.
  explicit PackageDescr(const XmlTag& element);

  // NAME, VERSION and RELEASE as read; every other attribute is empty.
  void GetAttribute(PackageAttribute index, Processor::String& out) override;
  // Appends a copy of each stored dependency.
  void GetRequires(DependencyList& list) override;
  uint64_t GetSize() override { return 0; }

 private:
  Processor::String name_, version_, release_;
  std::vector<std::unique_ptr<NameDependency>> dependencies_;
};
