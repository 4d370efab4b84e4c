#include "linux_install/setup_flow/install_flow.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "core/common/language.h"
#include "core/common/message_catalog.h"
#include "core/file/unix/fs_name.h"
#include "linux_install/component_selection/component_selection_dialog.h"
#include "linux_install/error/error.h"
#include "linux_install/install_result/install_result.h"
#include "linux_install/install_steps/install_steps.h"
#include "linux_install/installer/feature_predicates.h"
#include "linux_install/installer/installer.h"
#include "linux_install/interruption/interruption.h"
#include "linux_install/kernel_checks/kernel_checks.h"
#include "linux_install/kernel_module/kernel_module.h"
#include "linux_install/newt/console_text.h"
#include "linux_install/newt/dialogs.h"
#include "linux_install/newt/rpm_progress.h"
#include "linux_install/options/options.h"
#include "linux_install/product_version/product_version.h"
#include "linux_install/registry_entry/registry_entry.h"
#include "linux_install/registry_settings/registry_settings.h"
#include "linux_install/role_steps/role_steps.h"
#include "linux_install/setup_log/setup_log.h"
#include "linux_install/status_word/status_word.h"
#include "linux_install/system_checks/system_checks.h"
#include "linux_install/ui_state/ui_state.h"
#include "linux_install/uninstall/uninstall_files.h"
#include "linux_install/uninstall/uninstall_flow.h"
#include "linux_install/uninstall/uninstall_script.h"

namespace {

enum : Common::MessageId {
  kIncompatibleProduct = 1054,
  kVirtuozzoSdk = 1055,
  kContinue = 1104,
  kRequiredComponents = 1605,
  kInstallingPackages = 1608,
  // "The installation did not complete. Installed so far: %s\n..."
  kInstallNotComplete = 1609,
  kNoPackages = 1610,
};

SetupLog& Log() { return SetupLog::Instance(); }

std::string NameOf(Package& package) { return NarrowPackageName(package); }

std::string OwnUninstallDir(Installer& installer) {
  std::u16string dir;
  installer.GetOwnUninstallDir(dir);
  return UnicodeToFsName(dir);
}

// What is being removed, as the installed product's uninstall.xml lists it.
class InstalledProduct : public UninstallTarget {
 public:
  explicit InstalledProduct(Installer& installer) : installer_(installer) {}

  bool HasComponent(const char* name) const override {
    for (Package* package : installer_.transaction().Packages())
      if (NameOf(*package) == name) return true;
    return false;
  }
  void ExcludeSharedPackages() override {
    installer_.transaction().CheckDependencies(nullptr);
    installer_.transaction().ExcludeSharedPackages();
  }
  void Remove() override { installer_.RunTransaction(); }

 private:
  Installer& installer_;
};

// The components the run installs: chosen in the dialog when the screen
// offers more than one, else all that install.xml lists (or --id names).
void ChooseComponents(Installer& installer) {
  InstallTransaction& transaction = installer.transaction();
  if (IsUiActive()) {
    std::vector<const PackageSet*> offered, base;
    for (const auto& set : installer.packageSets().Sets())
      (set->IsBaseFeature() ? base : offered).push_back(set.get());
    if (offered.size() == 1) {
      transaction.AddPackageSet(*offered.front());
      for (const PackageSet* set : base) transaction.AddPackageSet(*set);
    } else {
      ComponentSelectionDialog dialog(installer.packageSets(), transaction, installer.versions());
      if (dialog.Run() == 1) throw ExitError(0);
    }
  } else {
    if (!g_options.id) {
      std::vector<std::string> ids;
      GetComponentIds(installer.packageSets(), ids);
      std::string joined;
      for (const std::string& id : ids) joined += (joined.empty() ? "" : ",") + id;
      SetOptionText(g_options.id, joined.c_str());
    }
    installer.SelectComponentsById(g_options.id);
    installer.AddSelectedSets();
  }
  Log().Info("prepare_transaction finished OK.");
}

// The components that the chosen ones need besides, named to the user.
void ShowRequiredComponents(Installer& installer) {
  PackageList added;
  installer.transaction().CheckDependencies(&added);
  std::u16string titles;
  for (Package* package : added.Packages()) {
    const PackageSet* set = installer.packageSets().FindById(NameOf(*package));
    if (set && !set->IsBaseFeature()) titles += set->DisplayText().ToU16String() + u"\n";
  }
  if (!titles.empty()) {
    const std::string text = ToConsoleString(
        FormatMessageWithText(Common::GetMessageTextW(kRequiredComponents), titles));
    ShowMessage(text.c_str(), ConsoleMessage(kContinue));
  }
  Log().Info("Dependencies check finished OK.");
}

void AddUninstallFiles(Installer& installer) {
  std::u16string dir;
  installer.GetOwnUninstallDir(dir);
  for (std::unique_ptr<CustomFile>& file : MakeUninstallFiles(dir, GetProgramPath()))
    installer.transaction().AddCustomFile(std::move(file));
  Log().Info("cp_tbsetup finished OK.");
}

// The packages go in behind the progress window, which is gone again
// before any error is shown.
void RunPackageTransaction(Installer& installer) {
  InstallTransaction& transaction = installer.transaction();
  std::unique_ptr<realRpmProgress> progress =
      CreateRpmProgress(ConsoleMessage(kInstallingPackages), transaction.TotalSize());
  transaction.SetProgress(progress.get());
  transaction.SetStopCheck(ThrowIfStopRequested);
  try {
    installer.RunTransaction();
  } catch (...) {
    transaction.SetStopCheck({});
    transaction.SetProgress(nullptr);
    progress.reset();
    throw;
  }
  transaction.SetStopCheck({});
  transaction.SetProgress(nullptr);
  progress.reset();
  Log().Info("Install transaction finished OK.");
}

// After a failed or stopped transaction: what is on the machine, and the
// two ways on from there.
void ReportIncompleteInstall(Installer& installer) {
  std::string installed;
  for (Package* package : installer.transaction().Packages())
    if (package->IsProcessed()) installed += (installed.empty() ? "" : ", ") + NameOf(*package);
  if (installed.empty()) installed = ConsoleMessage(kNoPackages);
  const std::string script = OwnUninstallDir(installer) + "/uninstall";
  // After what the run printed so far, also when the two streams share a pipe.
  std::fflush(stdout);
  Warn(ConsoleMessage(kInstallNotComplete), installed.c_str(), script.c_str());
}

void InstallSnapshotModule(Installer& installer) {
  Package* voltrap = installer.transaction().GetVolTrapPackage();
  if (!voltrap) return;
  ClearStatusBits(kStatusModuleBuilt);
  const std::string name = NameOf(*voltrap);
  Processor::String version;
  voltrap->GetVersion(version);
  const std::string module = name == "voltrap26_modules" ? "voltrap26" : "voltrap";
  if (!InstallVolTrapModule(module, UnicodeToFsName(version.ToU16String()))) {
    ClearStatusBits(kStatusModuleLoaded);
    Log().Error("- failed to load the VolTrap kernel module.\n");
  }
}

// The status bits of the steps after the packages that this install runs.
// A step that has not run when the run ends counts as failed: a stopped run
// must not report the all-good word. The platform check (0x200) is left
// alone, since its cleared bit would report an unsupported platform.
uint32_t PostInstallBits(const Installer& installer) {
  if (installer.pdbInstaller()) return 0;
  uint32_t bits = 0;
  if (installer.transaction().GetVolTrapPackage()) bits |= kStatusModuleBuilt | kStatusModuleLoaded;
  if (!g_options.skip_svc_start) {
    bits |= kStatusRsmStarted | kStatusZafStarted | kStatusAgentStarted |
            kStatusStorageServerStarted;
    const RegistrationNeed need = RegistrationNeedOf(installer);
    if (!g_options.skip_registration && (need.due || need.re_registration_due))
      bits |= kStatusRegistered;
  }
  return bits;
}

void Record(bool succeeded, uint32_t bit) {
  if (succeeded)
    SetStatusBits(bit);
  else
    ClearStatusBits(bit);
}

// The steps after the packages: the module, the product's settings and
// group, the upgrade tool, the services and the registration. None of them
// stops the install; each leaves its bit of the status word, and `ran`
// gathers the bits of the steps that have run.
InstallOutcome RunPostInstall(Installer& installer, std::unique_ptr<RegisterHelper>& helper,
                              uint32_t& ran) {
  InstallOutcome outcome;
  DisableDkmsAutoinstaller();
  ThrowIfStopRequested();
  InstallSnapshotModule(installer);
  ran |= kStatusModuleBuilt | kStatusModuleLoaded;
  ThrowIfStopRequested();
  SaveProxySettings();
  CreateDmsRoleFile();
  CreateServiceGroup();
  ThrowIfStopRequested();
  RunUpgradeToolPerRole(SelectedServerRoles(installer.transaction()));
  ThrowIfStopRequested();
  ServiceStarts started = StartProductServices();
  Record(started.rsm, kStatusRsmStarted);
  Record(started.zaf, kStatusZafStarted);
  Record(started.agent, kStatusAgentStarted);
  Record(started.storage_server, kStatusStorageServerStarted);
  ran |= kStatusRsmStarted | kStatusZafStarted | kStatusAgentStarted | kStatusStorageServerStarted;
  outcome.firewall_detected = started.firewall_detected;
  outcome.r1soft_detected = started.r1soft_detected;
  ThrowIfStopRequested();
  Record(RegisterAfterServiceStart(helper.get()), kStatusRegistered);
  ran |= kStatusRegistered;
  Record(!CheckPcsAgent(installer.transaction()), kStatusPcsSupported);
  helper.reset();
  return outcome;
}

void LogFinished() {
  Log().Info("Finished %i.%i.%i st=0x%X\n", kOwnVersionMajor, kOwnVersionMinor, kOwnVersionBuild,
             GetStatusWord());
}

class Install {
 public:
  Install(Installer& installer, SetupLock& lock, std::unique_ptr<SettingsScope>& settings)
      : installer_(installer), lock_(lock), settings_(settings) {}

  int Run() {
    try {
      return RunSteps();
    } catch (const StopRequested& stop) {
      return EndStopped(stop.Signal());
    }
  }

 private:
  int RunSteps() {
    if (installer_.versions().IsIncompatible())
      throw FatalError(Common::GetMessageTextW(kIncompatibleProduct));
    RunSystemChecks();
    CheckKernelVersion();
    Log().Info("check_kernel_version finished OK.");
    InstallPackageSigningKey();
    ResolveSpecialDirs();
    ThrowIfStopRequested();
    ChooseComponents(installer_);
    ShowRequiredComponents(installer_);
    // A damaged package ends the run here, before the services stop or
    // anything is written.
    installer_.transaction().VerifyPackages();
    if (IsPcsAgentUnsupported(installer_.transaction()))
      ShowMessage(ConsoleMessage(kVirtuozzoSdk), ConsoleMessage(kContinue));
    TakeRegistrationAddressFromEnvironment();
    std::unique_ptr<RegisterHelper> helper = PrepareRegistration(RegistrationNeedOf(installer_));
    AddUninstallFiles(installer_);
    ThrowIfStopRequested();
    if (!g_options.skip_svc_start && !installer_.pdbInstaller()) StopProductServices();
    WriteRegistrySettings();
    Log().Info("Starting install transaction.");
    ThrowIfStopRequested();

    transaction_begun_ = true;
    try {
      RunPackageTransaction(installer_);
    } catch (const StopRequested&) {
      throw;
    } catch (const ExitError&) {
      throw;
    } catch (...) {
      FailedTransaction(std::current_exception());
    }
    WriteUninstallScript(OwnUninstallDir(installer_));
    script_written_ = true;
    ThrowIfStopRequested();

    InstallOutcome outcome;
    if (installer_.pdbInstaller())
      helper.reset();
    else
      outcome = RunPostInstall(installer_, helper, steps_run_);
    outcome.status_word = GetStatusWord();
    outcome.web_console_offered = IsWebConsoleOffered(installer_);
    // Everything is in place: a stop from here on only leaves the screen
    // that says so.
    completed_ = true;
    ShowInstallResult(outcome);
    StoreRunSettings();
    CloseFullScreen();
    settings_.reset();
    lock_.RemoveFile();
    LogFinished();
    return g_options.auto_setup && g_options.strict && GetStatusWord() != kStatusAllDone ? 1 : 0;
  }

  // The error is shown as any error is, then what the failed run left and
  // how to go on; the packages that did install are in uninstall.xml, and
  // the uninstall program is in place beside it.
  [[noreturn]] void FailedTransaction(std::exception_ptr failure) {
    PlaceUninstallScript();
    RunWithErrorHandling([&]() -> int { std::rethrow_exception(failure); }, settings_);
    ReportIncompleteInstall(installer_);
    throw ExitError(1);
  }

  // Also from a form's wait: the screen closes first, so that the rest
  // reaches the console and no dialog waits again.
  int EndStopped(int signal) {
    ReportStop(signal);
    if (completed_) {
      StoreRunSettings();
    } else {
      ClearStatusBits(PostInstallBits(installer_) & ~steps_run_);
      if (transaction_begun_) {
        PlaceUninstallScript();
        ReportIncompleteInstall(installer_);
      }
    }
    settings_.reset();
    LogFinished();
    return 1;
  }

  // The language the run spoke, for the uninstall program, and the mount
  // setting of the distribution.
  void StoreRunSettings() {
    Common::SetLanguageAndStore(Common::GetCatalogLanguage().c_str());
    MarkNoSmbfs();
  }

  // A script that cannot be written leaves the installed part without its
  // uninstall program: that error, not the earlier one, is the run's end.
  void PlaceUninstallScript() {
    if (script_written_) return;
    WriteUninstallScript(OwnUninstallDir(installer_));
    script_written_ = true;
  }

  Installer& installer_;
  SetupLock& lock_;
  std::unique_ptr<SettingsScope>& settings_;
  bool transaction_begun_ = false;
  bool script_written_ = false;
  bool completed_ = false;
  // The status bits of the steps after the packages that have run.
  uint32_t steps_run_ = 0;
};

}  // namespace

int RunSetupFlow(SetupLock& lock, std::unique_ptr<SettingsScope>& settings) {
  Installer& installer = *Installer::Instance(g_options.uninstall != 0);
  HideStatus();
  SetDkmsModulesDir();
  if (installer.uninstall()) {
    SortByDependencies(installer.transaction());
    InstalledProduct product(installer);
    Uninstall(product);
    throw ExitError(0);
  }
  return Install(installer, lock, settings).Run();
}
