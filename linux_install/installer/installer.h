// The installer object: everything one run works on, loaded once in a fixed
// order when the run starts. The packages of the package bundle, the
// product description install.xml (its parameters and its components), the
// rpm install method, the install transaction (in an uninstall run, read
// from the product's own uninstall.xml), the versions of this installer and
// of the product already on the machine, and the components chosen for the
// run.
//
//   Installer* installer = Installer::Instance(g_options.uninstall || g_options.purge);
//   installer->SelectComponentsById("QuillstreamAgent");
//
// The product description as the installer reads it (any root name; the
// parameter elements and one feature_def per component, see package_set.h):
//
//   <msidb>
//     <product_short>Quillstream</product_short>
//     <pdb_installer/>
//     <feature_def name="QuillstreamAgent">...</feature_def>
//   </msidb>
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/include/file/file.h"
#include "core/xml/xml_tag.h"
#include "linux_install/install_method_rpm/install_method_rpm.h"
#include "linux_install/install_transaction/install_transaction.h"
#include "linux_install/package_list/package_list.h"
#include "linux_install/package_set_manager/package_set_manager.h"
#include "linux_install/product_detection/product_detection.h"
#include "processor/string.h"

// The parameter elements of install.xml, in the order of kInstallerParams.
enum InstallerParamId : int {
  kParamManufacturer = 0,
  kParamProduct = 1,
  kParamProductShort = 2,
  kParamProductCode = 3,
  kParamVersion = 4,
  kParamPdbInstaller = 5,
};

using InstallerParams = std::map<InstallerParamId, Processor::String>;

// Stores the text of `element` under its id when its name is one of the
// parameter names; any other element leaves `params` as it is. A later
// element of a name replaces the earlier value. An element holding child
// elements is a safe assertion; the text before its first child is taken.
void ReadInstallerParam(InstallerParams& params, const XmlTag& element);

class Installer {
 public:
  // The run's installer: built on the first call, and built again (the old
  // one then destroyed) when `uninstall` differs from the kept one's. The
  // instance is released at exit. A constructor that throws leaves the
  // previous instance, if any, in place.
  static Installer* Instance(bool uninstall);

  // Loads everything (see Load). Throws the errors of the load steps.
  explicit Installer(bool uninstall);
  ~Installer();
  Installer(const Installer&) = delete;
  Installer& operator=(const Installer&) = delete;

  void ReadParams(const XmlTag& root);
  void ReadParam(const XmlTag& element) { ReadInstallerParam(params_, element); }

  // Appends this product's uninstall directory:
  // "/usr/lib/<brand_name>/<product_short>/uninstall", with ".pdb" after it
  // when install.xml has a pdb_installer parameter.
  void GetOwnUninstallDir(std::u16string& dir);

  // The product's own uninstall.xml, opened for reading; none when there is
  // no such file or it does not open.
  std::unique_ptr<si_file> OpenUninstallXml();
  // Records the transaction in the own uninstall.xml (merged into the
  // record there, or written as a new one). A record that cannot be read,
  // parsed or written is left as it was and returned.
  [[nodiscard]] Common::Error UpdateUninstallXml();

  // Selects the component of each comma-separated id, in order (an id twice
  // selects it twice). An id no component has, the empty one included, is a
  // FatalError "Unknown component id specified: <id>"; what was selected
  // before it stays selected.
  void SelectComponentsById(const std::string& ids);

  const InstallerParams& params() const { return params_; }
  const std::shared_ptr<PackageManager>& packages() const { return packages_; }
  PackageSetManager& packageSets() const { return *package_sets_; }
  // Adds the package sets of the selected components to the transaction,
  // in order. With exactly one visible (non-base) component selected every
  // selected set goes in; otherwise only the available ones
  // (IsComponentAvailable), the others are left out without a word.
  void AddSelectedSets();

  // The package work of the run, once everything is chosen. An install:
  // the obsolete packages of an installed other version planned, the
  // snapshot module's build tools installed through yum where the
  // distribution needs them (a failing yum only costs them), the
  // transaction installed, the obsolete packages removed, and the own
  // uninstall.xml brought up to date; a record that cannot be read or
  // written is a FileError. An install that fails still installs the
  // custom files and records the packages that did install before its
  // error passes on. An uninstall: the packages that no other installed
  // product lists removed, then the registry entries that no product uses.
  void RunTransaction();

  InstallTransaction& transaction() const { return *transaction_; }
  const std::shared_ptr<InstallMethodRPM>& rpmMethod() const { return rpm_method_; }
  const ProductVersionInfo& versions() const { return *versions_; }
  const std::vector<PackageSet*>& selected() const { return selected_; }
  bool uninstall() const { return uninstall_; }
  bool pdbInstaller() const { return pdb_installer_; }

 private:
  void Load();
  void LoadBundle();
  std::unique_ptr<XmlTag> ReadProductDescription();
  void DetectVersions();

  struct ObsoletePackages;
  std::unique_ptr<ObsoletePackages> ScheduleObsoletePackagesRemoval();
  void InstallPrerequisites();
  // Leaves the shared system packages that the machine has of its own out
  // of the transaction.
  void KeepMachineSharedPackages();
  void InstallMainTransaction();
  void RemoveObsoletePackages(ObsoletePackages& obsolete);
  // Records the packages of the transaction that did install.
  [[nodiscard]] Common::Error RecordInstalledPackages(const std::u16string& dir);
  void RunRemoval();
  // The snapshot module left in DKMS by a removed snapshot package.
  void RemoveLeftoverSnapshotModule();

  // Declared in the order the parts are built; they go in the reverse one.
  InstallerParams params_;
  std::shared_ptr<PackageManager> packages_;
  std::unique_ptr<PackageSetManager> package_sets_;
  std::shared_ptr<InstallMethodRPM> rpm_method_;
  std::unique_ptr<InstallTransaction> transaction_;
  std::unique_ptr<ProductVersionInfo> versions_;
  std::vector<PackageSet*> selected_;
  bool uninstall_;
  bool pdb_installer_ = false;
};

// The NAMEs (UTF-8) of every package that the installed products of the
// brand recorded in their uninstall.xml files, each once, sorted; logged as
// "Already installed packages: <name name >". Nothing is read, and nothing
// logged, when `installed` is no product (RZ_NONE). A record that does not
// open costs only its names; one that does not parse is also logged as a
// warning.
std::set<std::string> GetInstalledPackagesList(const ProductVersion& installed);

// The kernel headers package for the running kernel: "kernel-devel-" and
// the release, or, when another package than kernel-core owns the release's
// module tree, that package's name, "-devel-" and the release
// ("kernel-uek-devel-4.14.35-1902.el7uek.x86_64"); "kernel-devel" when the
// release is unknown.
std::string GetKernelDevelPackageName();
