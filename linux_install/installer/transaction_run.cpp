// The package work of a run. An install plans the removal of what an
// installed other version has and this one no longer ships, installs the
// snapshot module's build tools through yum where the distribution needs
// them, installs the transaction, removes the obsolete packages and
// records the result; an uninstall removes the packages no other product
// lists (and a snapshot module they left in DKMS) and the registry entries
// no product uses any more.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "core/common/message_catalog.h"
#include "core/file/unix/fs_name.h"
#include "core/linex/run_program.h"
#include "core/xml/xml.h"
#include "enterprise/common/strings/utf8.h"
#include "linux_install/distribution/distribution.h"
#include "linux_install/error/error.h"
#include "linux_install/install_method_rpm/machine_packages.h"
#include "linux_install/install_method_yum/install_method_yum.h"
#include "linux_install/install_transaction/uninstall_record.h"
#include "linux_install/installer/installer.h"
#include "linux_install/kernel_checks/kernel_checks.h"
#include "linux_install/module_tools/dkms_tree.h"
#include "linux_install/module_tools/logged_command.h"
#include "linux_install/newt/console_text.h"
#include "linux_install/newt/dialogs.h"
#include "linux_install/newt/newt_messages.h"
#include "linux_install/newt/rpm_progress.h"
#include "linux_install/options/options.h"
#include "linux_install/paths/paths.h"
#include "linux_install/registry_cleanup/registry_cleanup.h"
#include "linux_install/setup_log/setup_log.h"
#include "linux_install/ui_state/ui_state.h"
#include "linux_install/uninstall_description/uninstall_description.h"
#include "linux_install/yum_resolve/package_yum.h"

namespace {

enum : Common::MessageId {
  kUninstallingObsolete = 1053,  // "Uninstalling obsolete Corvane packages"
  kTryingYum = 1097,             // "Trying to install the required packages by using YUM."
  kYumFailed = 1098,             // "Failed to install the required packages by using YUM."
  kContinue = 1104,
  kSkip = 1105,
  kPrerequisitesMissing = 1382,
  kMayInstallWithYum = 1383,
  kCannotRecord = 1392,  // "Cannot record the installation in %s: %s"
};

// Kernels after 4.14.255 build modules against libelf.
constexpr int kLastKernelWithoutLibelf = 265983;
// The longest package name the owner query is read for.
constexpr size_t kOwnerNameLimit = 1023;

SetupLog& Log() { return SetupLog::Instance(); }

std::string NameOf(Package& package) { return NarrowPackageName(package); }

std::string UninstallXmlPath(const std::u16string& dir) {
  return UnicodeToFsName(dir) + "/" + Common::ConvertToUtf8(kUninstallXmlName);
}

// A record that cannot be written must not pass as a finished install.
[[noreturn]] void ThrowRecordError(const std::u16string& dir, const Common::Error& error) {
  throw FileError(Common::GetMessageTextW(kCannotRecord), UninstallXmlPath(dir).c_str(),
                  Common::ConvertToUtf8(error.GetText()).c_str());
}

// The prerequisite names for the running kernel.
std::vector<std::string> PrerequisiteNames() {
  std::vector<std::string> names = {"gcc", "make", "perl", GetKernelDevelPackageName()};
  if (GetKernelVersionCode() > kLastKernelWithoutLibelf) names.push_back("elfutils-libelf-devel");
  return names;
}

}  // namespace

std::string GetKernelDevelPackageName() {
  const std::string release = GetKernelRelease();
  if (release.empty()) return "kernel-devel";
  std::string name = "kernel-devel-" + release;
  const std::string modules = "/lib/modules/" + release + "/kernel";
  struct stat info;
  if (::stat(modules.c_str(), &info) != 0) return name;
  // The package that owns the running kernel's modules names its headers
  // package; the query prints the bare name, without a line feed.
  LinuxEx::RunProgramResult owner = LinuxEx::RunProgram(
      {.executable = "rpm", .arguments = {"-q", "--qf", "%{NAME}", "-f", modules}, .capture_output = true});
  const std::string& owner_name = owner.output;
  if (owner_name.empty() || owner_name.size() > kOwnerNameLimit || owner_name.find('\n') != std::string::npos)
    return name;
  if (owner_name != "kernel-core") name = owner_name + "-devel-" + release;
  return name;
}

// What the obsolete-package step keeps from planning to removal.
struct Installer::ObsoletePackages {
  std::shared_ptr<PackageManager> described = std::make_shared<PackageManager>();
  std::unique_ptr<InstallTransaction> transaction;
  // The record without the obsolete packages' elements, and those elements.
  std::unique_ptr<XmlTag> kept;
  std::unique_ptr<XmlTag> split_off;
};

std::unique_ptr<Installer::ObsoletePackages> Installer::ScheduleObsoletePackagesRemoval() {
  if (!versions_->IsDifferentVersion()) return nullptr;
  std::unique_ptr<si_file> file = OpenUninstallXml();
  if (!file) return nullptr;
  auto obsolete = std::make_unique<ObsoletePackages>();
  uint32_t line = 0, column = 0;
  if (!LoadXml(obsolete->kept, *file, line, column) || !obsolete->kept) {
    Log().Warning("ScheduleObsoletePackagesRemoval: failed to open uninstall.xml.");
    return nullptr;
  }
  XmlTag& record = *obsolete->kept;
  obsolete->described->LoadDescriptions(record);
  obsolete->transaction = std::make_unique<InstallTransaction>(obsolete->described, rpm_method_, true);
  obsolete->transaction->ReadItems(record);
  obsolete->transaction->RemoveCommonPackages(*transaction_);
  obsolete->transaction->ClearCustomFiles();
  SortByDependencies(*obsolete->transaction);
  const std::vector<Package*>& packages = obsolete->transaction->Packages();
  if (packages.empty()) {
    Log().Info("ScheduleObsoletePackagesRemoval: no packages were obsoleted.");
    return nullptr;
  }
  obsolete->split_off = SplitUninstallTree(record, packages, *obsolete->described);
  std::string names;
  for (Package* package : packages) names += NameOf(*package) + " ";
  Log().Info("Scheduling removal of obsolete packages: <%s>", names.c_str());
  return obsolete;
}

void Installer::RemoveObsoletePackages(ObsoletePackages& obsolete) {
  Log().Info("Uninstalling obsolete packages.");
  std::exception_ptr failure;
  {
    const std::string title = ConsoleMessage(kUninstallingObsolete);
    std::unique_ptr<statusRpmProgress> progress = CreateStatusRpmProgress(title.c_str());
    obsolete.transaction->SetProgress(progress.get());
    try {
      obsolete.transaction->RemovePackages();
    } catch (...) {
      failure = std::current_exception();
    }
    obsolete.transaction->SetProgress(nullptr);
  }
  // The record loses the elements of the packages that are gone, and only
  // those: a removal that stopped half-way leaves the rest listed, and the
  // registry values and custom files stay whatever the split did with them.
  std::set<std::string> removed;
  for (Package* package : obsolete.transaction->Packages())
    if (package->IsProcessed()) removed.insert(NameOf(*package));
  XmlTag& kept = *obsolete.kept;
  XmlTag& split_off = *obsolete.split_off;
  for (size_t i = 0; i < split_off.Children.size();) {
    XmlTag* child = split_off.Children[i];
    if (child->Name != "package" || removed.count(child->getAnsiString("name", "")) == 0)
      MoveXmlChild(kept, split_off, child);
    else
      ++i;
  }
  if (!removed.empty()) {
    std::u16string dir;
    GetOwnUninstallDir(dir);
    if (Common::Error written = WriteUninstallTree(dir, kept)) {
      if (!failure) ThrowRecordError(dir, written);
      Log().Error("%s", Common::ConvertToUtf8(written.GetText()).c_str());
    }
  }
  obsolete.transaction.reset();
  if (failure) std::rethrow_exception(failure);
}

void Installer::InstallPrerequisites() {
  if (!HasDistributionFlag(LV_USE_YUM_INSTALL) || transaction_->GetVolTrapPackage() == nullptr ||
      g_options.skip_prereq_check)
    return;
  auto manager = std::make_shared<PackageManager>();
  auto yum = std::make_shared<InstallMethodYUM>();
  InstallTransaction prerequisites(manager, yum, false);
  std::vector<Package*> missing;
  for (const std::string& name : PrerequisiteNames()) {
    if (yum->IsProvided(name)) continue;
    std::unique_ptr<PackageYUM> package = CreatePackageYUM(name, kYumSpecName);
    missing.push_back(package.get());
    manager->Adopt(std::move(package));
  }
  if (missing.empty()) return;
  if (IsUiActive() &&
      AskQuestion(ConsoleMessage(NewtMessages::kMessage), ConsoleMessage(kPrerequisitesMissing),
                  ConsoleMessage(kMayInstallWithYum), nullptr, ConsoleMessage(kContinue), ConsoleMessage(kSkip),
                  false))
    return;
  for (Package* package : missing) prerequisites.AddPackage(package);
  prerequisites.SetProgress(transaction_->Progress());
  if (!IsUiActive()) {
    Log().Info("Trying to install the required packages by using YUM.");
    std::fprintf(stderr, "%s\n", ConsoleMessage(kTryingYum));
  }
  try {
    prerequisites.Install();
  } catch (const YumError&) {
    if (!IsUiActive()) {
      Log().Warning("Failed to install the required packages by using YUM.");
      std::fprintf(stderr, "%s\n", ConsoleMessage(kYumFailed));
    }
  }
}

void Installer::InstallMainTransaction() {
  try {
    transaction_->Install();
  } catch (...) {
    // What did install is on the machine: it gets its uninstall program
    // and a record, so that an uninstall can remove it.
    for (const std::unique_ptr<CustomFile>& file : transaction_->CustomFiles()) {
      try {
        file->Install();
      } catch (const Error& error) {
        Log().Error("Cannot install a custom file: %s", error.Description() ? error.Description() : "");
      }
    }
    std::u16string dir;
    GetOwnUninstallDir(dir);
    if (Common::Error recorded = RecordInstalledPackages(dir))
      Log().Error("%s: %s", UninstallXmlPath(dir).c_str(), Common::ConvertToUtf8(recorded.GetText()).c_str());
    throw;
  }
}

Common::Error Installer::RecordInstalledPackages(const std::u16string& dir) {
  SortByDependencies(*transaction_);
  std::unique_ptr<XmlTag> description = transaction_->ToXml();
  std::set<std::string> installed;
  for (Package* package : transaction_->Packages())
    if (package->IsProcessed()) installed.insert(NameOf(*package));
  for (size_t i = 0; i < description->Children.size();) {
    XmlTag* child = description->Children[i];
    if (child->Name == "package" && installed.count(child->getAnsiString("name", "")) == 0)
      description->DeleteChild(child);
    else
      ++i;
  }
  return UpdateUninstallTree(dir, *description);
}

void Installer::KeepMachineSharedPackages() {
  // NAME to NAME-VERSION-RELEASE of the packages the own record lists: what
  // of the machine's is ours.
  std::map<std::string, std::string> recorded;
  std::u16string dir;
  GetOwnUninstallDir(dir);
  std::unique_ptr<XmlTag> record;
  if (!ReadUninstallTree(dir, record) && record) {
    for (const XmlTag* item : record->Children) {
      if (item->Name != "package") continue;
      std::string full_name = item->getAnsiString("name", "");
      const std::string version = item->getAnsiString("version", "");
      const std::string release = item->getAnsiString("release", "");
      if (!version.empty() || !release.empty()) full_name += "-" + version + "-" + release;
      recorded.emplace(item->getAnsiString("name", ""), full_name);
    }
  }
  transaction_->KeepMachinePackages([&](Package& package) {
    const std::optional<std::string> file = package.GetInstallArgument();
    if (!package.IsRpmFile() || !file) return false;
    // The machine has it when a file of the bundle's copy is there and is
    // not ours: a package of the machine's own databases owns it, or the
    // record does not list the package at all.
    auto ours = recorded.find(NameOf(package));
    std::optional<MachineFile> found = FindMachineFile(RpmFileContents(*file), ours != recorded.end() ? ours->second : "",
                                                       ours == recorded.end());
    if (!found) return false;
    std::string full_name;
    const Processor::String text = package.GetFullName();
    for (int32_t i = 0; i < text.length(); ++i) full_name += static_cast<char>(text.charAt(i));
    if (found->owner.empty())
      Log().Info("The machine has %s of its own (%s, not installed by this product): %s of the bundle is not installed.",
                 NameOf(package).c_str(), found->path.c_str(), full_name.c_str());
    else
      Log().Info("The machine has %s of its own (%s belongs to %s): %s of the bundle is not installed.",
                 NameOf(package).c_str(), found->path.c_str(), found->owner.c_str(), full_name.c_str());
    return true;
  });
}

void Installer::RunTransaction() {
  if (uninstall_) {
    RunRemoval();
    return;
  }
  // A damaged package stops the run here, before the record is rewritten
  // or anything goes in, yum's prerequisites included.
  transaction_->VerifyPackages();
  std::unique_ptr<ObsoletePackages> obsolete = ScheduleObsoletePackagesRemoval();
  InstallPrerequisites();
  KeepMachineSharedPackages();
  InstallMainTransaction();
  if (obsolete) RemoveObsoletePackages(*obsolete);
  if (Common::Error recorded = UpdateUninstallXml()) {
    std::u16string dir;
    GetOwnUninstallDir(dir);
    ThrowRecordError(dir, recorded);
  }
}

void Installer::RunRemoval() {
  std::u16string own;
  GetOwnUninstallDir(own);
  std::vector<std::string> found;
  FindInstalledUninstallDirs(found);
  std::vector<std::u16string> dirs;
  for (const std::string& dir : found) dirs.push_back(FsNameToUnicode(dir));
  std::unique_ptr<RegistryCleanser> cleanser;
  // A run after one that removed the product's directory has no product to
  // clean up after: the registry cleanup asks for that directory.
  struct stat info {};
  if (::stat(UnicodeToFsName(own).c_str(), &info) == 0) {
    if (Common::Error failed = CreateRegistryCleanser(cleanser, own, dirs)) throw failed;
  } else {
    Log().Info("%s is not there: the product's registry entries are not looked for.",
               UnicodeToFsName(own).c_str());
  }
  transaction_->ExcludeSharedPackages();
  SortByDependencies(*transaction_);
  transaction_->RemovePackages();
  RemoveLeftoverSnapshotModule();
  if (cleanser)
    if (Common::Error failed = cleanser->DeleteUnusedRegistryEntries()) throw failed;
}

void Installer::RemoveLeftoverSnapshotModule() {
  Package* voltrap = transaction_->GetVolTrapPackage();
  if (voltrap == nullptr || !voltrap->IsProcessed()) return;
  const std::string module = NameOf(*voltrap) == "voltrap26_modules" ? "voltrap26" : "voltrap";
  Processor::String version_text;
  voltrap->GetVersion(version_text);
  const std::string version = UnicodeToFsName(version_text.ToU16String());
  // The snapshot package takes the module that the install loaded out of
  // DKMS when rpm removes it. One that rpm no longer knew (its database
  // lost) could not: the module goes here, as the package would take it.
  const std::string tree = DkmsModuleDir(module, version);
  if (::access(tree.c_str(), F_OK) != 0) return;
  Log().Info("The DKMS tree still holds %s %s: taking it out.", module.c_str(), version.c_str());
  RunLoggedCommand({kDkmsProgram, "remove", "-m", module, "-v", version, "--all"});
  std::error_code ignored;
  std::filesystem::remove_all("/usr/src/" + module + "-" + version, ignored);
}
