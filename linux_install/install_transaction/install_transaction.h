// The unit of work of the installer: an ordered list of packages, the
// registry entries that belong with them and the custom files placed beside
// them. A transaction is filled from the chosen components and installs
// them (registry entries, then each package after what it needs, then the
// custom files), or it is read back from an installed product's
// uninstall.xml and removes what that install put on the machine. It runs
// no tool itself: each package goes to the transaction's install method,
// progress to the sink the creator sets.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/xml/xml_tag.h"
#include "linux_install/custom_files/custom_file.h"
#include "linux_install/install_method_rpm/install_method.h"
#include "linux_install/newt/rpm_progress.h"
#include "linux_install/package_list/package_list.h"
#include "linux_install/registry_entry/registry_entry.h"

class PackageSet;

class InstallTransaction {
 public:
  // `pool` holds every package the transaction may draw on (dependency
  // providers, the packages an uninstall.xml names); `removal` says that the
  // transaction describes what an installed product put on the machine.
  InstallTransaction(std::shared_ptr<PackageList> pool, std::shared_ptr<InstallMethod> method, bool removal);
  ~InstallTransaction();
  InstallTransaction(const InstallTransaction&) = delete;
  InstallTransaction& operator=(const InstallTransaction&) = delete;

  // The sink of Install and RemovePackages (not owned; null: none).
  void SetProgress(rpmProgress* progress) { progress_ = progress; }
  rpmProgress* Progress() const { return progress_; }
  // Called before each package goes in; what it throws ends the install
  // there, as a failing package would (a run asked to stop ends between
  // two packages, never inside one). Empty: none.
  void SetStopCheck(std::function<void()> check) { stop_check_ = std::move(check); }

  void AddPackage(Package* package);
  // The set's packages in its order, then copies of its registry entries.
  void AddPackageSet(const PackageSet& set);
  // Adds, for every requirement no package of the transaction satisfies, the
  // pool's first package that does, until nothing more is missing; each
  // added package also goes to `added` when given. A requirement nothing
  // satisfies is left to InstallPackage.
  void CheckDependencies(PackageList* added);
  // Takes ownership.
  void AddCustomFile(std::unique_ptr<CustomFile> file);
  void ClearCustomFiles();

  // The sum of the packages' sizes.
  uint64_t TotalSize() const;
  // "voltrap_modules", else "voltrap26_modules", else null.
  Package* GetVolTrapPackage() const;

  // Drops every package whose NAME some package of `other` has.
  void RemoveCommonPackages(const InstallTransaction& other);
  // Drops every package that another installed product's uninstall.xml
  // lists; descriptions that cannot be read count as listing nothing.
  void ExcludeSharedPackages();

  // Checks every .rpm package of the transaction with rpm, once (later
  // calls do nothing), so that a damaged package stops the run before the
  // first package goes in rather than half-way. FatalError naming the
  // first damaged package as a member of the package bundle.
  void VerifyPackages();
  // Takes out the shared system packages (dkms) that `machine_has` says the
  // machine already has of its own: they are neither installed nor
  // recorded, so an uninstall never removes them, and the packages that
  // need them find them provided.
  void KeepMachinePackages(const std::function<bool(Package&)>& machine_has);

  // Verifies the packages, applies the registry entries (keeping them, so
  // that ToXml records them), installs every package after those it needs,
  // then the custom files. The first error stops it; what was done stays
  // done.
  void Install();
  // Installs `package` after the transaction's packages it needs. A
  // requirement nothing in the transaction satisfies must be provided by
  // the system, else FatalError; one the system provides only in its
  // "()(32bit)" form has the package installed without dependency checks,
  // and so has the package that closes a cycle of requirements.
  void InstallPackage(Package* package);
  // Removes the packages in list order (an installer error on a shared
  // system package such as dkms is only logged), then the custom files and
  // the directories they leave empty. A package rpm does not know counts as
  // removed (see InstallMethodRPM::Uninstall).
  void RemovePackages();
  void RemovePackage(Package* package);

  // A new <install-transaction> element: the packages, the registry entries
  // and the custom files, in that order.
  std::unique_ptr<XmlTag> ToXml() const;
  // Appends the items of an uninstall.xml element: the pool's package for
  // each <package> (unknown names skipped), each <reg-value>, and a plain
  // custom file for each <custom-file>.
  void ReadItems(const XmlTag& element);

  const std::vector<Package*>& Packages() const { return packages_.Packages(); }
  const RegistryEntryList& RegistryEntries() const { return registry_entries_; }
  const std::vector<std::unique_ptr<CustomFile>>& CustomFiles() const { return custom_files_; }
  bool IsRemoval() const { return removal_; }

 private:
  // A non-owning list whose order the transaction changes.
  class PackageOrder : public PackageList {
   public:
    void Replace(const std::vector<Package*>& packages);
  };

  // The first package of each NAME in a list. Every dependency names a
  // package (NameDependency matches NAME exactly), so a provider is found
  // by that name instead of by a walk over the list.
  class NameIndex {
   public:
    void Add(Package* package);
    // The first added package the dependency matches, or null.
    Package* Find(const PackageDependency& dependency) const;

   private:
    std::unordered_map<std::u16string, Package*> first_;
  };

  friend void SortByDependencies(InstallTransaction& transaction);

  void InstallWithin(Package* package, std::vector<Package*>& in_progress);
  // A package the machine has of its own satisfies `requirement`.
  bool KeptByMachine(const PackageDependency& requirement) const;
  // The index of the transaction's packages, made again after a change.
  const NameIndex& Index();
  void Changed() { index_valid_ = false; }

  std::shared_ptr<PackageList> pool_;
  std::shared_ptr<InstallMethod> method_;
  rpmProgress* progress_ = nullptr;
  std::function<void()> stop_check_;
  PackageOrder packages_;
  RegistryEntryList registry_entries_;
  bool removal_;
  std::vector<std::unique_ptr<CustomFile>> custom_files_;
  // Shared system packages left out for the machine's own copy.
  std::vector<Package*> kept_by_machine_;
  NameIndex index_;
  bool index_valid_ = false;
  bool verified_ = false;
};

// Orders the packages so that each comes before the packages it needs (the
// order in which rpm can remove them): of the packages free to come next,
// the one earliest in the list goes first, so an order that is right
// already stays. Requirements are looked up by NAME (a name listed twice
// counts at its last place). A cycle is reported as a safe assertion; its
// packages then follow in list order.
void SortByDependencies(InstallTransaction& transaction);
