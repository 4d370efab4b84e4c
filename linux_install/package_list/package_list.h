// Ordered lists of packages, the package manager that owns every package of
// the run, and the package-list grammar of the product description: the
// children of a <feature_def>, <if> or <else> element name packages of the
// manager, under conditions on the kernel's or glibc's version.
//
//   <feature_def name="QuillstreamAgent">
//     <package name="dkms"/>
//     <if component="kernel" condition="be" version="2.6">
//       <package name="voltrap26_modules"/>
//       <else><package name="voltrap_modules"/></else>
//     </if>
//   </feature_def>
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/include/file/dir.h"
#include "core/xml/xml_tag.h"
#include "linux_install/package/package.h"

class PackageManager;

class PackageList {
 public:
  PackageList() = default;
  // The packages the element's list children name (see ParseItems); throws
  // the grammar's errors.
  PackageList(PackageManager& manager, const XmlTag& element);
  virtual ~PackageList();
  PackageList(const PackageList&) = delete;
  PackageList& operator=(const PackageList&) = delete;

  // Lists `package`, which someone else owns; a package may be listed more
  // than once.
  void Append(Package* package) { packages_.push_back(package); }
  // Lists `package` and deletes it with the list.
  void Adopt(std::unique_ptr<Package> package);

  const std::vector<Package*>& Packages() const { return packages_; }

  // The first package whose NAME is `name`, unit by unit; null for none.
  Package* FindByName(const Processor::String& name) const;
  // The same for an 8-bit name, each byte one unit.
  Package* FindByName(const std::string& name) const;
  // The first package the dependency matches; null for none.
  Package* FindProvider(const PackageDependency& dependency) const;
  bool HasProvider(const PackageDependency& dependency) const { return FindProvider(dependency) != nullptr; }

 protected:
  // Empties the list, deleting what it adopted.
  void Clear();

 private:
  std::vector<Package*> packages_;
  std::vector<std::unique_ptr<Package>> owned_;
};

// Appends to `list` what the children of `element` name, in document order:
// <package name> the manager's package of that name (FatalError "Cannot find
// package %s." for an empty or unknown name), <if> see ParseIf; <else>,
// <title>, <description> and <reg-value> are skipped, and any other element
// is an InternalError "Unknown tag".
void ParseItems(PackageList& list, PackageManager& manager, const XmlTag& element);

// An <if component condition version>: component "kernel" or "glibc" (else
// an InternalError "Unknown component"), condition l, le, eq (the default),
// be or b, compared with CompareVersions against the component's version;
// when it holds, the <if>'s own children are read, otherwise those of each
// <else> child in turn. An empty condition or version, or an unknown
// condition, is an InternalError "Bad <if>".
void ParseIf(PackageList& list, PackageManager& manager, const XmlTag& element);

// Every package of the run, read from the package bundle (install) or from
// an installed product's uninstall.xml (uninstall), and the private RPMS
// directory the bundle's packages are extracted into. Destroying the
// manager deletes the packages (and so their files), then the directory.
class PackageManager : public PackageList {
 public:
  PackageManager() = default;
  ~PackageManager() override;

  // One package per regular member whose name ends in ".rpm" and is longer
  // than that, in the directory's order (a ZIP archive's: its central
  // directory's); true when one was loaded. rpm is asked everything about
  // them at once. Throws the extraction's errors.
  bool LoadRpms(i_dir& directory);
  // A new PackageDescr per <package> child of `element`, in order.
  void LoadDescriptions(const XmlTag& element);

  // The RPMS directory: made on the first call with mkdtemp from
  // "RPMS.XXXXXX" under the temporary directory, the same path after that.
  // Throws FatalError when it cannot be made.
  const std::string& GetRpmDir();

 private:
  std::string rpm_dir_;
};
