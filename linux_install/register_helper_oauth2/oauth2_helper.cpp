/*
 * Runs the dialog side of the device authorization: Register requests the codes, starts the poller
 * and then loops in a newt form that reacts to its buttons and to the poller's pipe. When the pipe
 * becomes readable, Join hands over status and token; an expired code leads to a new request and a
 * new worker under the same window. The information window redraws its countdown from the same
 * authorization data and start time, which change only between a Join and the next Start. A token
 * received goes into token_, and the base class then does the actual registration.
 */
#include "linux_install/register_helper_oauth2/oauth2_helper.h"

#include <newt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "enterprise/common/http/global_options.h"
#include "enterprise/common/strings/utf8.h"
#include "enterprise/installer/url_opener/url_opener.h"
#include "enterprise/msp/tarn_api/service_settings.h"
#include "enterprise/tools/register_agent/registration_rest_api/json_text.h"
#include "enterprise/zaf/zaf_helpers/zaf_helpers.h"
#include "linux_install/environment/environment.h"
#include "linux_install/newt/console_text.h"
#include "linux_install/newt/dialogs.h"
#include "linux_install/newt/newt_messages.h"
#include "linux_install/options/options.h"
#include "linux_install/register_helper/registration_messages.h"
#include "linux_install/register_helper_oauth2/device_poller.h"
#include "linux_install/setup_log/setup_log.h"
#include "linux_install/ui_state/ui_state.h"
#include "text_format/message_format.h"

namespace {

// Serves both as the width of the label column and as the least width of the value column beside
// it.
constexpr int kLabelColumns = 30;
constexpr int kCountdownTickMs = 1000;

// The cast holds only while the callee leaves the text alone, since it may be a string literal or
// a shared message.
char* Mutable(const char* text) { return const_cast<char*>(text); }

std::string Scope() { return std::string("urn:") + Msp::kScopeDomain + ":tenant-id::backup_agent_admin"; }

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

newtComponent ReflowedBox(const char* text, int width) {
  return newtTextboxReflowed(-1, -1, Mutable(text), width, 0, 0, 0);
}

// The text is wrapped here because the box is given finished lines. newtReflowText returns a
// malloc'ed buffer and the box keeps its own copy, so the buffer is freed right after.
void SetReflowedText(newtComponent box, const std::string& text, int width) {
  int used_width = 0;
  int height = 0;
  char* reflowed = newtReflowText(Mutable(text.c_str()), width, 0, 0, &used_width, &height);
  newtTextboxSetText(box, reflowed);
  std::free(reflowed);
}

// A form shown in a window of its own: the form is destroyed and the window
// popped when it goes, on every way out.
class DialogWindow {
 public:
  // The grid is used up: its components pass to the form, which destroys them later, and the grid
  // is freed together with its subgrids. The caller must not touch it afterwards.
  DialogWindow(newtGrid grid, const char* title) : form_(newtForm(nullptr, nullptr, 0)) {
    newtGridWrappedWindow(grid, Mutable(title));
    newtGridAddComponentsToForm(grid, form_, 1);
    newtGridFree(grid, 1);
  }
  ~DialogWindow() { Close(); }
  DialogWindow(const DialogWindow&) = delete;
  DialogWindow& operator=(const DialogWindow&) = delete;

  newtComponent Form() const { return form_; }
  // May be called early and again by the destructor; the null form marks the work as done.
  // newtPopWindow takes the topmost window, so nested windows have to close in the reverse order
  // of opening.
  void Close() {
    if (form_ == nullptr) return;
    newtFormDestroy(form_);
    newtPopWindow();
    form_ = nullptr;
  }

 private:
  newtComponent form_;
};

// Reads the worker's one byte.
void ConsumeNotification(int fd) {
  char byte = 0;
  // Only an interrupted read is repeated. The byte has to leave the pipe, or the descriptor stays
  // readable and the form would report the next worker as ended while it still runs.
  while (::read(fd, &byte, 1) < 0 && errno == EINTR) {
  }
}

// The information window: the link and the code with its countdown, until
// "Close" or the worker ends (whose byte the main window reads).
void ShowRegistrationInfo(const RegistrationApi::DeviceAuthorizationData& data, time_t start, int notify_fd) {
  const int width = GetScreenWidth() * 60 / 80;
  const int height = GetScreenHeight();
  // On an 80-column screen width is 60 and the values get 30 columns; at 100 columns they get 45.
  // On narrower screens the value column stays at 30 instead of shrinking towards zero.
  const int value_columns = std::max(width - kLabelColumns, kLabelColumns);
  newtComponent text = CreateTextbox(ConsoleMessage(RegistrationMessages::kInfoText), width, height - 11, width, height * 18 / 24);
  newtComponent code = ReflowedBox(FormatExpiryCountdown(data.user_code, start, data.expires_in).c_str(), value_columns);
  newtGrid values = newtCreateGrid(2, 2);
  newtGridSetField(values, 0, 0, NEWT_GRID_COMPONENT, ReflowedBox(ConsoleMessage(RegistrationMessages::kLinkLabel), kLabelColumns), 0, 0, 1,
                   0, NEWT_ANCHOR_LEFT | NEWT_ANCHOR_TOP, 0);
  newtGridSetField(values, 1, 0, NEWT_GRID_COMPONENT, ReflowedBox(data.verification_uri.c_str(), value_columns), 0, 0,
                   0, 0, NEWT_ANCHOR_LEFT | NEWT_ANCHOR_TOP, 0);
  newtGridSetField(values, 0, 1, NEWT_GRID_COMPONENT, ReflowedBox(ConsoleMessage(RegistrationMessages::kCodeLabel), kLabelColumns), 0, 1, 1,
                   0, NEWT_ANCHOR_LEFT | NEWT_ANCHOR_TOP, 0);
  newtGridSetField(values, 1, 1, NEWT_GRID_COMPONENT, code, 0, 1, 0, 0, NEWT_ANCHOR_LEFT | NEWT_ANCHOR_TOP, 0);
  newtComponent close = newtButton(-1, -1, Mutable(ConsoleMessage(NewtMessages::kClose)));
  newtGrid grid = newtCreateGrid(1, 3);
  newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, text, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
  newtGridSetField(grid, 0, 1, NEWT_GRID_SUBGRID, values, 0, 1, 0, 0, NEWT_ANCHOR_LEFT, 0);
  newtGridSetField(grid, 0, 2, NEWT_GRID_COMPONENT, close, 0, 1, 0, 0, 0, 0);
  DialogWindow window(grid, ConsoleMessage(RegistrationMessages::kInfoTitle));
  newtFormSetCurrent(window.Form(), close);
  newtFormWatchFd(window.Form(), notify_fd, NEWT_FD_READ);
  newtFormSetTimer(window.Form(), kCountdownTickMs);
  // The loop ends on the button or on the pipe. The byte is left unread, so the main form sees the
  // same descriptor ready as soon as it runs again. Other exit reasons just run the form once
  // more.
  for (;;) {
    newtExitStruct exit{};
    newtFormRun(window.Form(), &exit);
    if ((exit.reason == newtExitStruct::NEWT_EXIT_COMPONENT && exit.u.co == close) ||
        exit.reason == newtExitStruct::NEWT_EXIT_FDREADY)
      return;
    if (exit.reason == newtExitStruct::NEWT_EXIT_TIMER) {
      // The time left is computed afresh from start at each tick, so late or missed ticks do not
      // make the countdown drift.
      SetReflowedText(code, FormatExpiryCountdown(data.user_code, start, data.expires_in), value_columns);
      newtRefresh();
    }
  }
}

// Opens the verification page in the desktop's browser; otherwise tells
// the user to confirm with the information window's link and code.
void OpenVerificationPage(const RegistrationApi::DeviceAuthorizationData& data) {
  const std::string& uri = data.verification_uri_complete;
  const bool display = IsDisplayAvailable();
  // The address comes from the server's reply, so only the two web schemes reach the desktop's
  // opener. The comparison is case-sensitive and looks at the very beginning of the text.
  if (display && (StartsWith(uri, "https://") || StartsWith(uri, "http://"))) {
    try {
      if (OpenUrlInDesktop(Common::ConvertFromUtf8(uri))) return;
    } catch (const Common::Error&) {
      // Not UTF-8: no browser gets it.
    }
  }
  // Reached without a display, with another scheme, with text that is not UTF-8 or when the opener
  // reports failure; the log line tells only the first of these apart.
  SetupLog::Instance().Info("RegisterNow failed to launch browser, IsDisplayAvailable: %s", display ? "Yes" : "No");
  ShowMessage(ConsoleMessage(RegistrationMessages::kBrowserFailed), ConsoleMessage(NewtMessages::kOk));
}

// The client of the registration server at `service_url`. An address that
// is not https ends the run with its reason before anything is sent.
std::unique_ptr<RegistrationApi::ServerApi> ConnectRegistrationServer(const std::string& service_url,
                                                                      int32_t timeout_seconds) {
  try {
    return std::make_unique<RegistrationApi::ServerApi>(Http::Endpoint{service_url, 0}, GetHttpProxyFromOptions(),
                                                        timeout_seconds);
  } catch (const Common::Error& error) {
    // Just the refusal of the address gets a text for the user; other errors travel on unchanged.
    if (error.Code() != RegistrationApi::kInsecureServerAddress) throw;
    throw FatalError(Common::GetMessageTextW(RegistrationApi::kInsecureServerText));
  }
}

}  // namespace

OAuth2Error::OAuth2Error(long status, const char* format, ...) : status_(status) {
  va_list args;
  va_start(args, format);
  // The base class formats the text from the argument list, which must be finished with va_end
  // before the constructor returns.
  Describe(format, args);
  va_end(args);
}

std::string RegistrationServiceUrl(const std::string& address) {
  if (address.empty()) return address;
  // One trailing slash is reused, so the path never gets a second one from here.
  return address + (address.back() == '/' ? "" : "/") + "bc";
}

std::string FormatExpiryCountdown(const std::string& user_code, time_t start, uint32_t expires_in, time_t now) {
  // Signed 64-bit arithmetic lets a clock set back before start give a negative elapsed time,
  // which lengthens the time left instead of wrapping around.
  const int64_t elapsed = static_cast<int64_t>(now) - static_cast<int64_t>(start);
  const uint64_t remaining = elapsed < static_cast<int64_t>(expires_in) ? static_cast<uint64_t>(expires_in - elapsed) : 0;
  char time_text[32];
  // For 3661 seconds: 3661 / 3600 is 1 hour, 61 % 60 is 1 minute and 3661 % 60 is 1 second, giving
  // 01:01:01. Hours have no modulus, so 90000 seconds give 25:00:00.
  std::snprintf(time_text, sizeof time_text, "%02u:%02u:%02u", static_cast<unsigned>(remaining / 3600),
                static_cast<unsigned>(remaining / 60 % 60), static_cast<unsigned>(remaining % 60));
  const TextFormat::Argument argument(Common::MakeU16String(time_text));
  const std::u16string expiry =
      TextFormat::CreateMessageFormat()->Format(Common::GetMessageTextW(RegistrationMessages::kCountdownPattern), &argument, 1);
  return user_code + " " + Common::ConvertToUtf8(expiry);
}

RegistrationApi::DeviceAuthorizationData RequestDeviceAuthorization(RegistrationApi::ServerApi& server,
                                                                    const std::string& service_url) {
  SetupLog& log = SetupLog::Instance();
  const std::u16string display_name = ZafHelpers::GetLocalHostName();
  log.Info("Requesting device authorization data with displayname <%s>", Common::ConvertToUtf8(display_name).c_str());
  RegistrationApi::DeviceAuthorizationData data;
  RegistrationApi::StatusResult result;
  try {
    result = server.GetDeviceAuthorizationData(Msp::kOAuthClientId, Scope(), display_name, data);
  } catch (const Common::Error& error) {
    log.Info("Error was thrown from GetDeviceAuthorizationData:\n%s", Common::ConvertToUtf8(error.GetText()).c_str());
    // A failed transfer and an insecure endpoint have texts of their own; whatever else was thrown
    // is reported with its numeric code.
    if (error.Code() == Http::Curl::kTransferFailed) throw FatalError("%s", ConsoleMessage(RegistrationMessages::kCannotConnect));
    if (error.Code() == RegistrationApi::kInsecureEndpoint)
      throw FatalError(Common::GetMessageTextW(RegistrationApi::kInsecureEndpointText));
    throw FatalError(ConsoleMessage(RegistrationMessages::kUnexpectedError), static_cast<int>(error.Code()));
  }
  // The reply is logged before its status is judged, so refusals leave their body in the log too,
  // in masked form.
  log.Info("Reply code: %u\nBody:\n%s\n", static_cast<unsigned>(result.status),
           RegistrationApi::MaskedJsonText(result.body).c_str());
  if (result.status < 200 || result.status > 299) {
    const TextFormat::Argument arguments[] = {Common::MakeU16String(service_url.c_str()),
                                              static_cast<int64_t>(result.status)};
    const std::u16string text =
        TextFormat::CreateMessageFormat()->Format(Common::GetMessageTextW(RegistrationMessages::kConnectFailedPattern), arguments, 2);
    // The text goes in as an argument of "%s" because it contains the service address, where a
    // percent sign would otherwise be read as a format.
    throw OAuth2Error(result.status, "%s", ToConsoleString(text).c_str());
  }
  // The device code is replaced by asterisks, since whoever holds it could ask for the token.
  log.Info("Got device authorization data: dev:<%s>, user:<%s>, verUri:<%s>, verUriComplete:<%s>, exp:<%u>, int:<%u>",
           "*****", data.user_code.c_str(), data.verification_uri.c_str(), data.verification_uri_complete.c_str(),
           data.expires_in, data.interval);
  return data;
}

bool RegisterMspOauth2Helper::Register() {
  SetupLog& log = SetupLog::Instance();
  log.Info("Running registration using OAuth2 device flow");
  // Tested before the first request, because the user has to see the code and there would be no
  // screen to show it on.
  if (!IsUiActive())
    throw InternalError(__FILE__, __LINE__, "OAuth2 device flow is not supported during unattended installation");
  log.Info("Registration server url:<%s> port:<%u>", address_.c_str(), port_);
  const std::string service_url = RegistrationServiceUrl(address_);
  log.Info("BC url:<%s> port:<%u>", service_url.c_str(), port_);

  const std::unique_ptr<RegistrationApi::ServerApi> server =
      ConnectRegistrationServer(service_url, timing_.request_timeout_seconds);
  RegistrationApi::DeviceAuthorizationData data = RequestDeviceAuthorization(*server, service_url);
  // Taken once the reply is in, so the countdown starts when the codes are known here and not when
  // they were asked for.
  time_t start = std::time(nullptr);
  // Declared after server and data, to which it holds references, so it is destroyed first and
  // joins its worker while both still exist. The window below goes even earlier, before the pipe
  // it watches is closed.
  DevicePoller poller(*server, data);
  const int notify_fd = poller.Start();

  const int width = GetScreenWidth();
  const int height = GetScreenHeight();
  newtComponent text =
      CreateTextbox(ConsoleMessage(RegistrationMessages::kRegisterPrompt), width - 3, height - 11, width * 60 / 80, height * 18 / 24);
  newtComponent show_info = newtButton(-1, -1, Mutable(ConsoleMessage(RegistrationMessages::kShowInfo)));
  newtComponent register_now = nullptr;
  newtComponent cancel = nullptr;
  newtGrid right = AddNextCancelButtons(&register_now, &cancel, ConsoleMessage(RegistrationMessages::kRegisterNow),
                                        ConsoleMessage(NewtMessages::kCancel));
  newtGrid buttons = newtCreateGrid(2, 1);
  newtGridSetField(buttons, 0, 0, NEWT_GRID_COMPONENT, show_info, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
  newtGridSetField(buttons, 1, 0, NEWT_GRID_SUBGRID, right, 0, 0, 0, 0, 0, NEWT_GRID_FLAG_GROWX);
  newtGrid grid = newtCreateGrid(1, 2);
  newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, text, 0, 0, 0, 0, 0, 0);
  newtGridSetField(grid, 0, 1, NEWT_GRID_SUBGRID, buttons, 0, 1, 0, 0, 0, NEWT_GRID_FLAG_GROWX);
  DialogWindow window(grid, ConsoleMessage(RegistrationMessages::kProductTitle));
  newtFormSetCurrent(window.Form(), register_now);
  newtFormWatchFd(window.Form(), notify_fd, NEWT_FD_READ);

  for (;;) {
    newtExitStruct exit{};
    newtFormRun(window.Form(), &exit);
    if (exit.reason == newtExitStruct::NEWT_EXIT_COMPONENT) {
      if (exit.u.co == show_info) {
        // If the worker ends while this window is open, the call returns and the next run of the
        // main form handles the byte.
        ShowRegistrationInfo(data, start, notify_fd);
      } else if (exit.u.co == register_now) {
        OpenVerificationPage(data);
      } else if (exit.u.co == cancel) {
        // Stop comes before Join, which could otherwise sit out the whole wait between two polls.
        // A token that arrived in the meantime is dropped.
        poller.Stop();
        std::string discarded;
        poller.Join(discarded);
        window.Close();
        log.Info("Registration was cancelled by user");
        return false;
      }
      continue;
    }
    if (exit.reason != newtExitStruct::NEWT_EXIT_FDREADY) continue;

    ConsumeNotification(notify_fd);
    std::string token;
    const int32_t status = poller.Join(token);
    // Join has returned, so no thread reads data while it is replaced. The form already watches
    // the pipe, which lasts as long as the poller, so the result of Start is not needed again. A
    // failing request leaves Register by exception.
    if (status == RegistrationApi::kPollCodeExpired) {
      // The code ran out while the user was away: a new one, same dialog.
      data = RequestDeviceAuthorization(*server, service_url);
      start = std::time(nullptr);
      poller.Start();
      continue;
    }
    // Clearing the token for other outcomes lets the one emptiness test below cover failure as
    // well as a success that brought no token.
    if (status != RegistrationApi::kPollTokenReceived) token.clear();
    window.Close();
    if (token.empty()) {
      log.Info("Failed to acquire token");
      return false;
    }
    log.Info("Token acquired, starting actual registration");
    // Has to be set before the base class runs. The qualified call is needed too: a plain
    // Register() would enter this override again.
    token_ = token;
    return RegisterMspWithTokenHelper::Register();
  }
}
