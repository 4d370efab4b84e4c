#include "linux_install/setup_flow/startup.h"

#include <newt.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/common/language.h"
#include "core/common/message_catalog.h"
#include "core/common/resource/resource.h"
#include "core/linex/smb_supp/smb_name_resolution.h"
#include "core/newt_binding/text_ui_loader.h"
#include "core/safe_close/safe_close.h"
#include "core/xml/xml.h"
#include "enterprise/common/http/curl_transport.h"
#include "enterprise/common/settings/settings.h"
#include "linux_install/command_line/command_line.h"
#include "linux_install/environment/child_environment.h"
#include "linux_install/error/error.h"
#include "linux_install/interruption/interruption.h"
#include "linux_install/module_tools/prebuilt_kernels.h"
#include "linux_install/newt/console_text.h"
#include "linux_install/newt/dialogs.h"
#include "linux_install/options/options.h"
#include "linux_install/product_version/product_version.h"
#include "linux_install/resources/resource_extraction.h"
#include "linux_install/setup_flow/install_flow.h"
#include "linux_install/setup_log/setup_log.h"
#include "linux_install/ui_state/ui_state.h"
#include "processor/console/console_converter.h"
#include "processor/processor_init.h"

namespace {

enum : Common::MessageId {
  // "Failed to resolve the specified temporary directory '%s'. Error: %s"
  kTempDirUnresolved = 1026,
  kHelpLine = 1096,
  kRunAsRoot = 1140,
  kInitializing = 1141,
};

constexpr const char kCgroupTasks[] = "/sys/fs/cgroup/systemd/tasks";
constexpr const char kAutoUpdateName[] = "linux_agent.inst";
constexpr const char kRootText[] = "Vodazo Zeziz Setup Powered by Corvane Strandmere Engine";

SetupLog& Log() { return SetupLog::Instance(); }

void WriteLogLine(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void WriteLogLine(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Log().Print(level, format, args);
  va_end(args);
}

void WriteConsoleConverterLine(int level, const char* line) { WriteLogLine(level, "%s", line); }

void OpenSetupLog() {
  std::string problem;
  if (FILE* file = OpenLogFile(SetupLog::kPath, problem))
    SetupLog::Instance().SetFile(file);
  else if (!problem.empty())
    std::fprintf(stderr, "Cannot use the setup log %s: %s. The setup goes on without a log.\n",
                 SetupLog::kPath, problem.c_str());
  // The console converter, made later, logs its choice here.
  Processor::SetConsoleConverterLog({&WriteConsoleConverterLine});
  Log().Info(" ");
  Log().Info("Start %i.%i.%i", kOwnVersionMajor, kOwnVersionMinor, kOwnVersionBuild);
}

// The uninstall copy of the program runs with "-u" and takes its private
// libraries from the installed product.
bool IsUninstallCopy(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-u") == 0) return true;
  return false;
}

void LoadPrivateRuntime() {
  for (const char* library : {"libgcc_s.so.1", "libstdc++.so.6.0.24", "libssp.so.0"})
    ExtractResource(library, library, true);
}

void DetachFromCgroup() {
  Log().Info("Detaching from cgroup for auto-update.");
  FILE* tasks = std::fopen(kCgroupTasks, "w");
  if (!tasks) {
    Log().Info("Skipping cgroup configuration because %s is not present", kCgroupTasks);
    return;
  }
  std::fprintf(tasks, "%d", static_cast<int>(::getpid()));
  SafeFclose(tasks);
}

void ResolveTemporaryPaths() {
  if (g_options.tmp_dir) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(g_options.tmp_dir, nullptr),
                                                         &std::free);
    if (!resolved) {
      int saved = errno;
      throw FatalError(Common::GetMessageTextW(kTempDirUnresolved), g_options.tmp_dir,
                       std::strerror(saved));
    }
    SetOptionText(g_options.tmp_dir, resolved.get());
  }
  if (g_options.packages_bundle) {
    std::unique_ptr<char, decltype(&std::free)> resolved(
        ::realpath(g_options.packages_bundle, nullptr), &std::free);
    if (resolved) SetOptionText(g_options.packages_bundle, resolved.get());
  }
}

// The names of the components the product description offers, base
// components left out; 1 when the description cannot be read.
int ListComponents() {
  std::unique_ptr<si_file> file(Common::OpenResourceFile("install.xml"));
  if (!file) {
    std::fputs("Can not open install.xml\n", stderr);
    return 1;
  }
  std::unique_ptr<XmlTag> root;
  uint32_t line = 0, column = 0;
  if (!LoadXml(root, *file, line, column)) {
    std::fprintf(stderr, "Cannot read install.xml: error in line %i, column %i\n",
                 static_cast<int>(line), static_cast<int>(column));
    return 1;
  }
  if (!root) {
    std::fputs("Cannot read install.xml: no root tag\n", stderr);
    return 1;
  }
  for (const XmlTag* child : root->Children) {
    if (child->Name != "feature_def" || child->getUInt("basefeature", 0) != 0) continue;
    std::string name = child->getAnsiString("name", "");
    if (!name.empty()) std::puts(name.c_str());
  }
  return 0;
}

void FinishScreenAtExit() { CloseFullScreen(); }

void OpenFullScreen(bool uninstall_copy) {
  std::string newt = GetInstallSO(NewtBinding::kPrivateNewtName, uninstall_copy);
  std::string slang = GetInstallSO(NewtBinding::kPrivateSlangName, uninstall_copy);
  NewtBinding::LoadTextUiLibraryPair(NewtBinding::kNewtSonames, newt.c_str(), slang.c_str(),
                                     uninstall_copy);
  newtInit();
  std::atexit(FinishScreenAtExit);
  newtCls();
  SetUiActive(true);
  newtPushHelpLine(ToConsoleText(Common::GetMessageTextW(kHelpLine), 0));
  newtDrawRootText(0, 0, kRootText);
}

int StartUp(int argc, char** argv, std::unique_ptr<SettingsScope>& settings) {
  OpenSetupLog();
  bool uninstall_copy = IsUninstallCopy(argc, argv);
  if (!uninstall_copy) LoadPrivateRuntime();
  NewtBinding::LoadTextUiLibrary(
      NewtBinding::kPoptSonames,
      GetInstallSO(NewtBinding::kPrivatePoptName, uninstall_copy).c_str(), uninstall_copy);

  ResolveProgramPath(argv[0]);
  if (!g_options.auto_update && std::strcmp(GetProgramName(), kAutoUpdateName) == 0) {
    Log().Warning("Forcing auto-update mode because of installer name \"%s\".", GetProgramName());
    g_options.auto_update = 1;
  }
  ParseOptions(argc, argv);
  if (g_options.auto_update) DetachFromCgroup();
  if (g_options.language) {
    Common::SetLanguage(g_options.language);
    Log().Info("Force language %s.", g_options.language);
  }
  Processor::InitConsoleConverter();

  if (g_options.version) {
    std::printf("%i.%i.%i\n", kOwnVersionMajor, kOwnVersionMinor, kOwnVersionBuild);
    return 0;
  }
  if (g_options.product_info) {
    std::puts(ProductKindToString(GetOwnProductVersion()).c_str());
    return 0;
  }
  settings = std::make_unique<SettingsScope>();
  ResolveTemporaryPaths();
  if (g_options.voltrap_list) return PrintBinaryVolTrapKernels();
  if (g_options.components_list) return ListComponents();
  if (g_options.debug) Log().SetLevel(SetupLog::kDebug);

  // Before the first dialog can wait: a stop, or the terminal's end, ends
  // any of them.
  CatchStopSignals();
  if (g_options.auto_setup)
    Log().Info("Unattended install mode.");
  else
    OpenFullScreen(uninstall_copy);
  // After the screen opens, so that this error shows on it.
  if (::getuid() != 0) throw FatalError(Common::GetMessageTextW(kRunAsRoot));
  // One run at a time from here on; the listing modes above run beside any.
  SetupLock lock;
  ShowStatus(40, 3, "", "%s", ToConsoleText(Common::GetMessageTextW(kInitializing), 0));
  CheckPrebuiltVolTrapModule();
  return RunSetupFlow(lock, settings);
}

}  // namespace

SettingsScope::SettingsScope() {
  Common::Error error;
  Settings::Initialize(error);
  if (error.Failed()) throw error;
}

SettingsScope::~SettingsScope() { Settings::Deinitialize(); }

int RunInstaller(int argc, char** argv) {
  // First of all: the secrets leave the command line that every local user
  // can read; the process, which will hold passwords and tokens, dumps no
  // core; what it creates is not writable by others whatever umask it was
  // given; its children find programs only in directories that root alone
  // controls and get no loader variables; and its own file is opened before
  // anything could look it up by name.
  argv = HideSecretArguments(argc, argv);
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  ::umask(022);
  SettleChildEnvironment();
  OpenOwnProgram();
  // libcurl's global set-up must come before any thread starts.
  Http::Curl::InitializeLibrary();
  // Host names that DNS does not know are asked of the SMB browser.
  LinuxEx::InstallSmbNameLookup();
  Processor::EnsureInitialized();
  Common::ApplyStoredLanguage();
  std::unique_ptr<SettingsScope> settings;
  try {
    return RunWithErrorHandling([&] { return StartUp(argc, argv, settings); }, settings);
  } catch (const StopRequested& stop) {
    // A stop outside the install's own way out: early, in the uninstall,
    // or while an error box waited.
    ReportStop(stop.Signal());
    return 1;
  }
}
