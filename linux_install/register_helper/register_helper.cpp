/*
 * Turns the exit code and output of a failed registration run into the error box that the helpers
 * share, and runs the tool's unregister command. The exit code picks the header and decides
 * whether the output is shown as it is, searched for the server's message, or left out. The
 * helpers' ShowError methods forward to ShowRegistrationError.
 */
#include "linux_install/register_helper/register_helper.h"

#include <vector>

#include "core/common/message_catalog.h"
#include "enterprise/common/strings/utf8.h"
#include "enterprise/zaf/zaf_helpers/zaf_helpers.h"
#include "linux_install/newt/console_text.h"
#include "linux_install/newt/dialogs.h"
#include "linux_install/newt/newt_messages.h"
#include "linux_install/register_helper/registration_messages.h"
#include "linux_install/register_helper/registration_text.h"
#include "linux_install/register_helper/registration_tool.h"
#include "linux_install/setup_log/setup_log.h"
#include "text_format/message_format.h"

namespace {

// A catalogue pattern with text arguments, in the console encoding.
std::string FormatCatalogText(Common::MessageId id, const std::vector<std::u16string>& texts) {
  // The arguments are built from `texts`, which outlives the Format call.
  std::vector<TextFormat::Argument> arguments(texts.begin(), texts.end());
  return ToConsoleString(TextFormat::CreateMessageFormat()->Format(Common::GetMessageTextW(id), arguments.data(),
                                                                   static_cast<int>(arguments.size())));
}

}  // namespace

void ShowRegistrationError(const std::string& address, int exit_code, const std::string& output) {
  if (exit_code == 0) return;
  std::string header = ConsoleMessage(RegistrationMessages::kFailedHeader);
  std::string details;
  // The cast turns a negative code into a large number, -1 into 4294967295, which falls to the
  // default: the general header without details.
  switch (static_cast<unsigned>(exit_code)) {
    case 1:
      details = output;
      break;
    case 2: {
      // The port as text: a number argument would be grouped ("43.234").
      const std::u16string port = Common::MakeU16String(std::to_string(ZafHelpers::GetHttpServerPortNumber()).c_str());
      header = FormatCatalogText(RegistrationMessages::kServiceUnreachableHeader, {port, port});
      details = output;
      break;
    }
    case 3:
    case 5:
      // The output of these two codes is a server reply, so only its message is shown:
      // 404;{"error_description": "Unknown tenant"} gives "Unknown tenant".
      header = FormatCatalogText(RegistrationMessages::kServerUnreachableHeader, {Common::MakeU16String(address.c_str())});
      details = ServerErrorDetails(output);
      break;
    case 4:
      details = ConsoleMessage(RegistrationMessages::kCredentialsDetails);
      break;
    default:
      break;
  }
  SetupLog::Instance().Info("Showing registration error message with header:\n%s\ndetails:\n%s", header.c_str(),
                            details.c_str());
  // This is the free dialog function, not the helpers' virtual method of the same name, so the
  // call does not come back here. Empty details, as for a status of 500, are passed as null.
  ShowError(header.c_str(), details.empty() ? nullptr : details.c_str(), ConsoleMessage(NewtMessages::kClose));
}

bool UnregisterAgent(const std::string& service) {
  const LinuxEx::RunProgramResult result =
      RunToolLogged({.program = RegistrationToolPath(), .arguments = {"-o", "unregister", "-s", service}});
  return result.exit_status == 0;
}
