/*
 * Collects a cloud account, checks it when a user is present, and hands it to the registration
 * tool. Prepare fills address_, login_ and password_, and Register reads them, so Prepare has to
 * run first. With a UI, PromptForAccount repeats the dialog until CheckAccount accepts the account
 * or an exception ends the run. PostRegister stands apart: it takes its values from the options
 * alone and runs a separate script.
 */
#include "linux_install/register_helper/credentials_helper.h"

#include <newt.h>

#include <cstdlib>

#include "enterprise/common/http/global_options.h"
#include "enterprise/common/http/https_url.h"
#include "enterprise/common/strings/utf8.h"
#include "enterprise/msp/tarn_api/service_settings.h"
#include "enterprise/msp/tarn_api/tarn_api.h"
#include "linux_install/error/error.h"
#include "linux_install/newt/console_text.h"
#include "linux_install/newt/dialogs.h"
#include "linux_install/newt/newt_messages.h"
#include "linux_install/options/options.h"
#include "linux_install/paths/paths.h"
#include "linux_install/register_helper/registration_messages.h"
#include "linux_install/register_helper/registration_text.h"
#include "linux_install/register_helper/registration_tool.h"
#include "linux_install/setup_log/setup_log.h"
#include "linux_install/ui_state/ui_state.h"

namespace {

constexpr int kFieldWidth = 30;

// Both uses need a real string: assigning a null pointer to a std::string is undefined, and the
// entries start from this text.
const char* OptionOrEmpty(const char* value) { return value != nullptr ? value : ""; }

// The unattended and the interactive path both take the address from here, so a missing option
// leads to the same default in each.
std::string AccountServerAddress() {
  return g_options.tarn != nullptr ? g_options.tarn : Msp::kDefaultAccountServer;
}

// newt declares its text parameters without const but only reads them.
char* Mutable(const char* text) { return const_cast<char*>(text); }

// The height of the wrapped text is known only after the reflow, so the text is wrapped first and
// the textbox is then made exactly that high.
newtComponent FieldLabel(Common::MessageId id) {
  int width = 0;
  int height = 0;
  char* reflowed = newtReflowText(Mutable(ConsoleMessage(id)), kFieldWidth, 0, 0, &width, &height);
  newtComponent label = newtTextbox(-1, -1, kFieldWidth, height, NEWT_FLAG_WRAP);
  newtTextboxSetText(label, reflowed);
  // newtReflowText returns malloc'ed memory that the caller owns. The textbox keeps its own copy,
  // so the buffer can go as soon as the text is set.
  std::free(reflowed);
  return label;
}

}  // namespace

// Needs the values that Prepare stored. The retries, the progress display and the call back into
// ShowError all happen in RegisterWithTool.
bool RegisterWithCredentialsHelper::Register() {
  SetupLog::Instance().Info("Register ZAF");
  // The secret index counts from "-o" as 0: the login is 10, "-p" is 12 and the encoded password
  // is 13. An argument added before the password must move the index too, or the log masks the
  // wrong one.
  const ToolCommand command{
      .program = RegistrationToolPath(),
      .arguments = {"-o", "register", "--raw", "-a", address_, "-s", "zaf", "-t", "cloud", "-u", login_, "-b", "-p",
                    Base64Encode(password_)},
      .secret_arguments = {13},
      .drop_loader_variables = true,
  };
  return RegisterWithTool(*this, address_, command, timing_.retry_pause_ms,
                          {"register_helper successful", "register_helper failed"});
}

// Called by RegisterWithTool after the last failed run, with that run's exit code and output.
void RegisterWithCredentialsHelper::ShowError(const std::string& address, int exit_code,
                                              const std::string& output) {
  ShowRegistrationError(address, exit_code, output);
}

RegisterOnTarnHelper::RegisterOnTarnHelper(const RegistrationTiming& timing)
    : RegisterWithCredentialsHelper(timing) {}

// The unattended branch never calls CheckAccount, so a wrong password shows up only when the tool
// fails in Register.
void RegisterOnTarnHelper::Prepare() {
  if (!IsUiActive()) {
    address_ = AccountServerAddress();
    // The account server that an interactive run would refuse to ask is
    // no place for the password either.
    if (!Http::IsHttpsUrl(Msp::NormalizeServerUrl(address_)))
      throw FatalError(Common::GetMessageTextW(Msp::kInsecureAddressText));
    login_ = OptionOrEmpty(g_options.login);
    password_ = OptionOrEmpty(g_options.password);
    return;
  }
  PromptForAccount();
}

// Leaves in one of three ways: an accepted account returns, Cancel throws ExitError, and an
// address refused in CheckAccount throws FatalError through the loop.
void RegisterOnTarnHelper::PromptForAccount() {
  for (;;) {
    // Every pass starts from the command line's values, not from what was
    // typed before.
    OwnedForm form;
    newtComponent login = newtEntry(-1, -1, OptionOrEmpty(g_options.login), kFieldWidth, nullptr,
                                    NEWT_FLAG_SCROLL);
    newtComponent password = newtEntry(-1, -1, OptionOrEmpty(g_options.password), kFieldWidth, nullptr,
                                       NEWT_FLAG_SCROLL | NEWT_FLAG_PASSWORD);
    // Two columns by two rows, labels on the left. The labels have one column of padding on their
    // right, and the second row has one line above it.
    newtGrid grid = newtCreateGrid(2, 2);
    newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, FieldLabel(RegistrationMessages::kLoginLabel), 0, 0, 1, 0, NEWT_ANCHOR_LEFT, 0);
    newtGridSetField(grid, 1, 0, NEWT_GRID_COMPONENT, login, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
    newtGridSetField(grid, 0, 1, NEWT_GRID_COMPONENT, FieldLabel(RegistrationMessages::kPasswordLabel), 0, 1, 1, 0, NEWT_ANCHOR_LEFT, 0);
    newtGridSetField(grid, 1, 1, NEWT_GRID_COMPONENT, password, 0, 1, 0, 0, NEWT_ANCHOR_LEFT, 0);
    const bool cancelled = AskDialog(ConsoleMessage(RegistrationMessages::kProductTitle), ConsoleMessage(RegistrationMessages::kAccountPrompt), nullptr, grid,
                                     ConsoleMessage(NewtMessages::kNext), ConsoleMessage(NewtMessages::kCancel), false, login, form.get());
    if (cancelled) throw ExitError(0);
    // The dialog has no field for the address, so it comes from the options on each pass.
    address_ = AccountServerAddress();
    // newtEntryGetValue points into the entry's own buffer. Assigning to the strings copies the
    // text while the entries still exist.
    login_ = newtEntryGetValue(login);
    password_ = newtEntryGetValue(password);
    if (CheckAccount()) return;
  }
}

// Tells the caller only whether to go on: wrong credentials and a failed connection both warn the
// user and answer false, which brings the dialog back.
bool RegisterOnTarnHelper::CheckAccount() {
  SetupLog& log = SetupLog::Instance();
  log.Info("Credentials checker begin. Address: %s, User: %s", address_.c_str(), login_.c_str());
  try {
    // The client is built inside the try, so a Common::Error from making the endpoint is handled
    // like one from the request itself.
    Msp::TarnApi client(Msp::MakeTarnEndpoint(Msp::NormalizeServerUrl(address_)),
                        {Common::ConvertFromUtf8(login_), Common::ConvertFromUtf8(password_)},
                        certificates_.GetCaPath(), GetHttpProxyFromOptions(), timing_.request_timeout_seconds);
    const bool valid = client.CheckCredentials();
    log.Info("Credentials checker result: %s", valid ? "true" : "false");
    if (valid) return true;
    // The catalogue text is passed as an argument to "%s", so a percent sign in it is not read as
    // a conversion. kUnexpectedError below is itself the format and takes the code.
    Warn("%s", ConsoleMessage(RegistrationMessages::kCredentialsIncorrect));
  } catch (const Common::Error& error) {
    log.Info("Credentials checker exception: %s", Common::ConvertToUtf8(error.GetText()).c_str());
    const Common::ErrorCode code = error.Code();
    // The address comes from the command line: asking again cannot mend it.
    if (code == Msp::kTarnInsecureAddress) throw FatalError(Common::GetMessageTextW(Msp::kInsecureAddressText));
    if (code == Msp::kTarnServiceUnavailable || code == Http::Curl::kTransferFailed)
      Warn("%s", ConsoleMessage(RegistrationMessages::kCannotConnect));
    else
      Warn(ConsoleMessage(RegistrationMessages::kUnexpectedError), static_cast<int>(code));
  }
  return false;
}

void RegisterOnTarnHelper::RegisterLocally(bool) {
  throw InternalError(__FILE__, __LINE__, "Local registration on Tarn is impossible");
}

void RegisterOnTarnHelper::SetNewRegistration(bool) {}

// Runs the script once, without the retries that Register has. A failure is only logged and
// returned, with no error box.
bool RegisterOnTarnHelper::PostRegister() {
  SetupLog& log = SetupLog::Instance();
  // These pointers go into std::string arguments below, which must not be built from null, so one
  // missing value skips the whole step.
  if (g_options.qms_address == nullptr || g_options.qms_login == nullptr || g_options.qms_password == nullptr) {
    log.Info("Skip Init DMS - something (address/login/password) missed.");
    return false;
  }
  log.Info("Init DMS");
  // Index 4 is the encoded password, counting the script path as 0.
  const LinuxEx::RunProgramResult result = RunToolLogged({
      .program = "/usr/sbin/corvpsh",
      .arguments = {GetProductFamilyDir() + "/init_dms.py", g_options.qms_address, g_options.qms_login, "-base64",
                    Base64Encode(g_options.qms_password)},
      .secret_arguments = {4},
  });
  if (result.exit_status == 0) {
    log.Info("Init DMS successful.");
    return true;
  }
  log.Error("Failed to Init DMS.");
  return false;
}
