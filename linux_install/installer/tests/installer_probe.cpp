// Test program: the installer object built as a run builds it, with its
// log on standard error.
//
//   installer_probe [--bundle PATH] [--tmp DIR] [--remote-install]
//                   [--skip-prereq-check] [--screen] ACTION [ARG]
//
//   describe [uninstall]  what the instance loaded, one fact per line
//   select IDS            the components SelectComponentsById selected
//   add IDS               select, AddSelectedSets, then the transaction
//                         and the predicates over it
//   rebuild               Instance(false), then Instance(true) twice
//   run IDS [custom]      select, AddSelectedSets, with "custom" the rpmrc and
//                         macros resources as custom files of the own
//                         uninstall directory, then RunTransaction
//   remove                RunTransaction of an uninstall instance
//   available ID...       IsComponentAvailable of each id
//
// An installer FatalError is printed as "fatal: <description>", a
// TransactionError as "TransactionError" and the command's output, any
// other error as "error: <description>", each with status 1; the facts
// printed before it stay. With --screen the action runs on the full screen,
// and what it prints shows once the screen is closed.
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "enterprise/common/strings/utf8.h"
#include "linux_install/custom_files/custom_file.h"
#include "linux_install/error/error.h"
#include "linux_install/installer/feature_predicates.h"
#include "linux_install/installer/installer.h"
#include "linux_install/options/options.h"
#include "linux_install/setup_log/capture_text.h"
#include "linux_install/setup_log/setup_log.h"
#include "tests/support/full_screen.h"

namespace {

constexpr const char* kParamNames[] = {"manufacturer", "product", "product_short",
                                       "product_code", "version", "pdb_installer"};

bool g_screen = false;

void CloseScreen() {
  if (g_screen) TestSupport::CloseFullScreen();
  g_screen = false;
}

std::string Utf8(const Processor::String& text) {
  std::string bytes;
  text.toUTF8String(bytes);
  return bytes;
}

std::string Names(const std::vector<Package*>& packages) {
  std::string names;
  for (Package* package : packages) {
    Processor::String name;
    package->GetName(name);
    names.append(" ").append(Utf8(name));
  }
  return names;
}

void PrintTransaction(const InstallTransaction& transaction) {
  std::printf("transaction%s\n", Names(transaction.Packages()).c_str());
  std::printf("reg-values %zu custom-files %zu\n", transaction.RegistryEntries().Entries().size(),
              transaction.CustomFiles().size());
}

void Describe(Installer& installer) {
  for (const auto& [id, value] : installer.params()) std::printf("param %s=%s\n", kParamNames[id], Utf8(value).c_str());
  std::printf("pdb %d\n", installer.pdbInstaller() ? 1 : 0);
  std::printf("uninstall %d\n", installer.uninstall() ? 1 : 0);
  std::u16string dir = u"<";
  installer.GetOwnUninstallDir(dir);
  std::printf("own-dir %s\n", Common::ConvertToUtf8(dir).c_str());
  std::printf("bundle-packages %zu\n", installer.packages()->Packages().size());
  for (const auto& set : installer.packageSets().Sets()) std::printf("component %s\n", set->Id().c_str());
  const ProductVersionInfo& versions = installer.versions();
  std::printf("installed %s\n", ProductKindToString(versions.installed).c_str());
  std::printf("own %s\n", ProductKindToString(versions.own).c_str());
  std::printf("remote %d\n", versions.remoteInstall ? 1 : 0);
  std::string names;
  for (const std::string& name : versions.installedPackages) names += " " + name;
  std::printf("installed-packages%s\n", names.c_str());
  PrintTransaction(installer.transaction());
}

int Run(int argc, char** argv) {
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    if (std::strcmp(argv[i], "--remote-install") == 0)
      g_options.remote_install = 1;
    else if (std::strcmp(argv[i], "--skip-prereq-check") == 0)
      g_options.skip_prereq_check = 1;
    else if (std::strcmp(argv[i], "--bundle") == 0 && i + 1 < argc)
      SetOptionText(g_options.packages_bundle, argv[++i]);
    else if (std::strcmp(argv[i], "--tmp") == 0 && i + 1 < argc)
      SetOptionText(g_options.tmp_dir, argv[++i]);
    else if (std::strcmp(argv[i], "--screen") == 0)
      g_screen = true;
    else
      return 2;
  }
  if (i == argc) return 2;
  if (g_screen) {
    // What the action prints waits for the end of the run.
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    TestSupport::OpenFullScreen();
  }
  const std::string action = argv[i++];
  if (action == "describe") {
    Describe(*Installer::Instance(i < argc && std::strcmp(argv[i], "uninstall") == 0));
  } else if (action == "select" && i < argc) {
    Installer* installer = Installer::Instance(false);
    try {
      installer->SelectComponentsById(argv[i]);
    } catch (...) {
      for (PackageSet* set : installer->selected()) std::printf("selected %s\n", set->Id().c_str());
      throw;
    }
    for (PackageSet* set : installer->selected()) std::printf("selected %s\n", set->Id().c_str());
  } else if (action == "add" && i < argc) {
    Installer* installer = Installer::Instance(false);
    installer->SelectComponentsById(argv[i]);
    installer->AddSelectedSets();
    const InstallTransaction& transaction = installer->transaction();
    PrintTransaction(transaction);
    std::printf("roles zaf=%d qms=%d qsn=%d qrsm=%d\n", IsZafRoleSelected(transaction) ? 1 : 0,
                IsQmsRoleSelected(transaction) ? 1 : 0, IsQsnRoleSelected(transaction) ? 1 : 0,
                IsQrsmRoleSelected(transaction) ? 1 : 0);
    std::printf("pcs unsupported=%d too-old=%d\n", IsPcsAgentUnsupported(transaction) ? 1 : 0,
                CheckPcsAgent(transaction) ? 1 : 0);
    std::printf("registration due=%d again=%d\n", IsRegistrationDue(*installer) ? 1 : 0,
                IsReRegistrationDue(*installer) ? 1 : 0);
  } else if (action == "run" && i < argc) {
    Installer* installer = Installer::Instance(false);
    installer->SelectComponentsById(argv[i]);
    installer->AddSelectedSets();
    if (i + 1 < argc && std::strcmp(argv[i + 1], "custom") == 0) {
      std::u16string dir;
      installer->GetOwnUninstallDir(dir);
      for (const char16_t* member : {u"rpmrc", u"macros"})
        installer->transaction().AddCustomFile(std::make_unique<CustomFileResource>(dir, member, u""));
    }
    installer->RunTransaction();
    std::printf("done\n");
  } else if (action == "remove") {
    Installer::Instance(true)->RunTransaction();
    std::printf("done\n");
  } else if (action == "rebuild") {
    Installer* install = Installer::Instance(false);
    std::printf("first uninstall=%d\n", install->uninstall() ? 1 : 0);
    Installer* removal = Installer::Instance(true);
    std::printf("second uninstall=%d new=%d\n", removal->uninstall() ? 1 : 0, removal != install ? 1 : 0);
    std::printf("third kept=%d\n", Installer::Instance(true) == removal ? 1 : 0);
  } else if (action == "available") {
    const ProductVersionInfo& versions = Installer::Instance(false)->versions();
    for (; i < argc; ++i) std::printf("available %s %d\n", argv[i], IsComponentAvailable(argv[i], versions) ? 1 : 0);
  } else {
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  SetupLog::Instance().SetFile(stderr);
  std::string failure;
  try {
    int status = Run(argc, argv);
    CloseScreen();
    return status;
  } catch (const FatalError& error) {
    failure = std::string("fatal: ") + (error.Description() ? error.Description() : "") + "\n";
  } catch (const TransactionError& error) {
    failure = "TransactionError\n" + ReadCaptureText(error.Output());
  } catch (const Error& error) {
    failure = std::string("error: ") + (error.Description() ? error.Description() : "") + "\n";
  } catch (const Common::Error& error) {
    failure = "error: " + Common::ConvertToUtf8(error.GetText()) + "\n";
  }
  CloseScreen();
  std::fputs(failure.c_str(), stdout);
  return 1;
}
