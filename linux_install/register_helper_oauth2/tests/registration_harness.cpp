// Test program: drives one registration helper the way the installer's main
// flow does (the address from the injected data, the checks of the
// options, CreateRegisterHelper, SetNewRegistration, Prepare, then
// Register and, with --dms, PostRegister), unattended with --auto or on a
// full screen of its own. Its resource archive is the ".dat" file beside
// it, which gives the account check its CA bundle. What it learnt goes into
// the --result file as "key=value" lines; the setup log is the real one.
//
//   registration_harness [installer options] [--result FILE]
//                        [--retry-pause-ms N] [--timeout-seconds N]
//                        [--upgrade] [--compatible-upgrade] [--force-oauth]
//   registration_harness --show-error ADDRESS EXIT-CODE OUTPUT  (the error box)
//   registration_harness --unregister SERVICE
//
// Installer options: --auto, --tarn, --login, --password, --token,
// --register-with-credentials, --dms, --qms-address, --qms-login,
// --qms-password, --skip-registration, --skip-svc-start and the
// --http-proxy-* options.
#include <newt.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/newt_binding/text_ui_loader.h"
#include "core/safe_close/safe_close.h"
#include "enterprise/common/http/curl_transport.h"
#include "enterprise/common/settings/settings.h"
#include "enterprise/common/strings/utf8.h"
#include "linux_install/environment/environment.h"
#include "linux_install/error/error.h"
#include "linux_install/newt/dialogs.h"
#include "linux_install/options/options.h"
#include "linux_install/register_helper/register_helper.h"
#include "linux_install/register_helper/token_helper.h"
#include "linux_install/register_helper_oauth2/oauth2_helper.h"
#include "linux_install/register_helper_oauth2/register_helper_factory.h"
#include "linux_install/setup_log/setup_log.h"
#include "linux_install/ui_state/ui_state.h"

namespace {

std::string g_result;

void Record(const std::string& key, const std::string& value) { g_result += key + "=" + value + "\n"; }

struct HarnessOptions {
  std::string result_path;
  RegistrationTiming timing;
  bool upgrade = false;
  bool compatible_upgrade = false;
  bool force_oauth = false;
  // The single calls instead of the flow.
  std::vector<std::string> show_error;  // address, exit code, output
  std::string unregister;
};

bool ParseArguments(int argc, char** argv, HarnessOptions& harness) {
  const std::map<std::string, char**> texts = {
      {"--tarn", &g_options.tarn},
      {"--login", &g_options.login},
      {"--password", &g_options.password},
      {"--token", &g_options.token},
      {"--qms-address", &g_options.qms_address},
      {"--qms-login", &g_options.qms_login},
      {"--qms-password", &g_options.qms_password},
      {"--http-proxy-host", &g_options.http_proxy_host},
      {"--http-proxy-login", &g_options.http_proxy_login},
      {"--http-proxy-password", &g_options.http_proxy_password},
  };
  const std::map<std::string, int*> flags = {
      {"--auto", &g_options.auto_setup},
      {"--register-with-credentials", &g_options.register_with_credentials},
      {"--dms", &g_options.dms},
      {"--skip-registration", &g_options.skip_registration},
      {"--skip-svc-start", &g_options.skip_svc_start},
  };
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    const bool has_value = i + 1 < argc;
    if (auto text = texts.find(name); text != texts.end() && has_value) {
      SetOptionText(*text->second, argv[++i]);
    } else if (auto flag = flags.find(name); flag != flags.end()) {
      *flag->second = 1;
    } else if (name == "--http-proxy-port" && has_value) {
      g_options.http_proxy_port = std::atoi(argv[++i]);
    } else if (name == "--result" && has_value) {
      harness.result_path = argv[++i];
    } else if (name == "--retry-pause-ms" && has_value) {
      harness.timing.retry_pause_ms = static_cast<unsigned>(std::atoi(argv[++i]));
    } else if (name == "--timeout-seconds" && has_value) {
      harness.timing.request_timeout_seconds = std::atoi(argv[++i]);
    } else if (name == "--upgrade") {
      harness.upgrade = true;
    } else if (name == "--compatible-upgrade") {
      harness.upgrade = harness.compatible_upgrade = true;
    } else if (name == "--show-error" && i + 3 < argc) {
      harness.show_error.assign(argv + i + 1, argv + i + 4);
      i += 3;
    } else if (name == "--unregister" && has_value) {
      harness.unregister = argv[++i];
    } else if (name == "--force-oauth") {
      harness.force_oauth = true;
    } else {
      std::fprintf(stderr, "registration_harness: unknown argument %s\n", argv[i]);
      return false;
    }
  }
  // As the option parser does: OAuth 2.0 only in an interactive run
  // without an account on the command line.
  SetOAuthAllowed(harness.force_oauth || (!g_options.auto_setup && !g_options.register_with_credentials &&
                                          !g_options.login && !g_options.password));
  return true;
}

// The registration steps of the main flow; the exit status.
int RunRegistration(const HarnessOptions& harness) {
  SetupLog& log = SetupLog::Instance();
  if ((IsOAuthAllowed() || g_options.token) && !g_options.tarn) {
    log.Info("Trying to determine registration server address from environment");
    const std::string address = Base64UrlDecode(GetInjectedParameter(0));
    if (!address.empty()) {
      log.Info("Using registration server address from injected data: <%s>", address.c_str());
      SetOptionText(g_options.tarn, address.c_str());
    }
  }
  std::unique_ptr<RegisterHelper> helper;
  if (!g_options.skip_registration && !harness.upgrade) {
    if (g_options.token && !g_options.tarn) throw FatalError("Please specify the backup service URL.");
    if (!g_options.token && g_options.auto_setup && (!g_options.login || !g_options.password))
      throw FatalError("Please specify an account under which the agent will be registered in the backup service.");
    helper = CreateRegisterHelper(harness.timing);
    helper->SetNewRegistration(!harness.compatible_upgrade);
    helper->Prepare();
    Record("prepared", "1");
  }
  // The packages would be installed and the services started here.
  log.Info("zaf registration");
  bool registered = true;
  if (helper && !g_options.skip_svc_start) {
    registered = helper->Register();
    if (g_options.dms) Record("post_register", helper->PostRegister() ? "1" : "0");
  }
  Record("status_0x20", registered ? "set" : "cleared");
  return 0;
}

int RunMode(const HarnessOptions& harness) {
  if (!harness.show_error.empty()) {
    RegisterMspWithTokenHelper().ShowError(harness.show_error[0], std::atoi(harness.show_error[1].c_str()),
                                           harness.show_error[2]);
    return 0;
  }
  if (!harness.unregister.empty()) {
    Record("unregistered", UnregisterAgent(harness.unregister) ? "1" : "0");
    return 0;
  }
  return RunRegistration(harness);
}

// How main ends a run on each kind of error.
int RunHandlingErrors(const HarnessOptions& harness) {
  try {
    return RunMode(harness);
  } catch (const ExitError& exit) {
    Record("exit_error", std::to_string(exit.Code()));
    return exit.Code();
  } catch (const InternalError& error) {
    Record("internal_error", error.Description() ? error.Description() : "");
  } catch (const Error& error) {
    const char* description = error.Description() ? error.Description() : "";
    Record("error", description);
    if (const auto* refused = dynamic_cast<const OAuth2Error*>(&error))
      Record("http_status", std::to_string(refused->Status()));
    if (IsUiActive())
      ShowError(description);
    else
      std::fprintf(stderr, "%s\n", description);
  } catch (const Common::Error& error) {
    Record("common_error", std::to_string(error.Code()));
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  HarnessOptions harness;
  if (!ParseArguments(argc, argv, harness)) return 2;
  const bool single_call = !harness.show_error.empty() || !harness.unregister.empty();

  FILE* log_file = std::fopen(SetupLog::kPath, "a");
  if (log_file != nullptr) SetupLog::Instance().SetFile(log_file);
  Http::Curl::InitializeLibrary();
  Common::Error settings_error;
  Settings::Initialize(settings_error);
  if (!single_call && !g_options.auto_setup) {
    NewtBinding::LoadTextUiLibraryPair(NewtBinding::kNewtSonames, "/nonexistent/libnewt.so",
                                       "/nonexistent/libslang.so", true);
    newtInit();
    newtCls();
    SetUiActive(true);
  }
  const int status = RunHandlingErrors(harness);
  if (IsUiActive()) {
    SetUiActive(false);
    newtFinished();
  }
  Settings::Deinitialize();
  Record("exit", std::to_string(status));
  if (!harness.result_path.empty()) {
    FILE* out = std::fopen(harness.result_path.c_str(), "w");
    if (out == nullptr) return 3;
    std::fputs(g_result.c_str(), out);
    if (SafeFclose(out) != 0) return 3;
  }
  return status;
}
