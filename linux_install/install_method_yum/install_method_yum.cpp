#include "linux_install/install_method_yum/install_method_yum.h"

#include <cstdio>
#include <cstring>

#include "core/linex/run_program.h"
#include "linux_install/error/error.h"
#include "linux_install/newt/console_text.h"
#include "linux_install/newt/dialogs.h"
#include "linux_install/newt/newt_messages.h"
#include "linux_install/setup_log/setup_log.h"
#include "linux_install/ui_state/ui_state.h"

namespace {

constexpr Common::MessageId kRepositoryFailed = 1057;     // "YUM has failed to access the repository at %s."
constexpr Common::MessageId kYumInstallFailed = 1098;     // "Failed to install the required packages by using YUM."
constexpr Common::MessageId kTryAnotherMirror = 1113;     // "You may choose "Continue" to try ... another mirror."
constexpr Common::MessageId kExitOrSkip = 1340;           // "You may choose "Exit" to exit the setup or "Skip" ..."
constexpr Common::MessageId kContinue = 1104;
constexpr Common::MessageId kSkip = 1105;

// Whether yum may go on after the repository at `host` failed: the user's
// choice with the full screen, never without it.
bool KeepTrying(const std::string& host) {
  if (IsUiActive()) {
    char text[4096];
    std::snprintf(text, sizeof text, ConsoleMessage(kRepositoryFailed), host.c_str());
    bool skip = AskQuestion(ConsoleMessage(NewtMessages::kMessage), text, ConsoleMessage(kTryAnotherMirror), nullptr,
                            ConsoleMessage(kContinue), ConsoleMessage(kSkip), true);
    if (!skip) return true;
  }
  SetupLog::Instance().Info("YUM transaction cancelled by user, killing.");
  return false;
}

}  // namespace

bool YumOutputReader::Feed(std::string_view chunk) {
  pending_.append(chunk);
  size_t start = 0;
  for (size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
    if (!Line(pending_.substr(start, end - start))) {
      pending_.clear();
      return false;
    }
  }
  pending_.erase(0, start);
  return true;
}

bool YumOutputReader::Finish() {
  if (pending_.empty() || cancelled_) return !cancelled_;
  std::string last;
  last.swap(pending_);
  return Line(last);
}

bool YumOutputReader::Line(const std::string& line) {
  if (cancelled_) return false;
  position_ += kScale / position_ > 1 ? 2500 : (kScale - position_) / 20;
  if (progress_ != nullptr) progress_->Update(position_, kScale);
  if (line.find("Trying other mirror") != std::string::npos) {
    if (!on_mirror_failure_(host_)) {
      cancelled_ = true;
      return false;
    }
    // yum goes on with another mirror; the host it names next is new.
    host_.clear();
    return true;
  }
  size_t scheme = line.find("://");
  if (scheme != std::string::npos && scheme + 3 < line.size()) {
    size_t slash = line.find('/', scheme + 3);
    if (slash != std::string::npos) host_ = line.substr(scheme + 3, slash - scheme - 3);
  }
  return true;
}

int RunYum(const std::vector<std::string>& arguments, rpmProgress* progress) {
  YumOutputReader reader(progress, KeepTrying);
  LinuxEx::RunProgramOptions options{
      .executable = "yum",
      .arguments = arguments,
      .environment = {"LANG=C"},
      .drop_loader_variables = true,
      .error_into_output = true,
      .on_output = [&reader](std::string_view chunk) { return reader.Feed(chunk); },
      // A yum given up on goes with everything it started; nothing else
      // named yum is touched.
      .own_process_group = true,
  };
  const std::string command = LinuxEx::CommandText(options);
  SetupLog::Instance().Info("Running '%s':", command.c_str());
  LinuxEx::RunProgramResult result = LinuxEx::RunProgram(options);
  if (!result.Started()) {
    SetupLog::Instance().Error("Error running %s", command.c_str());
    return 1;
  }
  // A last line without a line feed counts too (yum has ended by now).
  (void)reader.Finish();
  if (reader.Cancelled()) return 1;
  if (result.term_signal != 0) {
    SetupLog::Instance().Error("%s was ended by signal %d", command.c_str(), result.term_signal);
    return 1;
  }
  if (result.exit_status == 0 && progress != nullptr) progress->Update(100, 100);
  return result.exit_status;
}

bool InstallMethodYUM::IsProvided(const std::string& name) {
  return LinuxEx::RunProgram({.executable = "rpm", .arguments = {"-q", name}}).exit_status == 0;
}

void InstallMethodYUM::Install(Package* package, rpmProgress* progress, bool) {
  if (package == nullptr || package->IsRpmFile())
    throw InternalError(__FILE__, __LINE__, "Trying to install rpm package by YUM install method");
  const std::string name = package->GetInstallArgument().value_or("");
  if (IsProvided(name)) {
    SetupLog::Instance().Warning(
        "InstallMethodYUM: installation of already installed package %s was requested, skipping.", name.c_str());
    return;
  }
  if (RunYum({"-y", "install", name}, progress) == 0) return;
  if (IsUiActive()) {
    bool skip = AskQuestion(ConsoleMessage(NewtMessages::kMessage), ConsoleMessage(kYumInstallFailed),
                            ConsoleMessage(kExitOrSkip), nullptr, ConsoleMessage(NewtMessages::kExit),
                            ConsoleMessage(kSkip), false);
    if (!skip) throw ExitError(1);
  }
  throw YumError("Failed to install package %s using YUM", name.c_str());
}
