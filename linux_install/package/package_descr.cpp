/*
 * Builds a package from its XML description. The constructor reads the element once, and later
 * queries answer from the stored values.
 */
#include "linux_install/package/package_descr.h"

PackageDescr::PackageDescr(const XmlTag& element)
    : name_(element.getString("name", u"")),
      version_(element.getString("version", u"")),
      release_(element.getString("release", u"")) {
  for (const XmlTag* child : element.Children) {
    if (child->Name != "dependency") continue;
    // A null result is skipped, so dependencies_ holds no null for GetRequires to dereference.
    if (std::unique_ptr<NameDependency> dependency = NameDependency::FromXml(*child))
      dependencies_.push_back(std::move(dependency));
  }
}

void PackageDescr::GetAttribute(PackageAttribute index, Processor::String& out) {
  switch (index) {
    case NAME: out = name_; break;
    case VERSION: out = version_; break;
    case RELEASE: out = release_; break;
    // Clears whatever text the caller's string held before.
    default: out.remove(); break;
  }
}

void PackageDescr::GetRequires(DependencyList& list) {
  for (const std::unique_ptr<NameDependency>& dependency : dependencies_) list.push_back(dependency->Clone());
}
