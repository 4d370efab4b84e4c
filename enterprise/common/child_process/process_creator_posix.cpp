/*
 * Turns a StartInfo into a running child and keeps what is needed to feed, kill and reap it. Start
 * works out arguments and environment, checks the piped streams, describes the child in a
 * ForkContext and forks, then takes over the parent's pipe ends. A pid_ or input_fd_ of -1 means
 * there is no child to reap or no input end to hand out, and the other methods test for it. Wait
 * reaps the child before it joins the readers, so piped output is complete only once Wait has
 * returned.
 */
#include "enterprise/common/child_process/process_creator_posix.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <utility>

#include "core/common/cmdline_tokenizer.h"
#include "core/file/unix/fs_name.h"
#include "core/safe_close/safe_close.h"
#include "enterprise/common/child_process/child_process_error.h"
#include "enterprise/common/child_process/fork_process.h"

namespace ChildProcess {
namespace {

void RedirectStdHandle(ForkContext& context, int fd, int32_t kind, const std::u16string& path) {
  switch (kind) {
    case StdHandleRedirect::Inherit:
      break;
    case StdHandleRedirect::NullDevice:
      context.StdHandle(fd).inherit = false;
      break;
    case StdHandleRedirect::File:
      context.SetHandlePath(fd, path);
      break;
    case StdHandleRedirect::Pipe:
      context.StdHandle(fd).pipe = true;
      break;
    default:
      throw MakeChildProcessError(kProcessCreatorModule.Site("RedirectStdHandle", __LINE__),
                                  kBadRedirectKind, 0);
  }
}

}  // namespace

std::shared_ptr<Control> Create(const StartInfo& info) {
  auto control = std::make_shared<ProcessCreatorPosix>();
  control->Start(info);
  return control;
}

std::vector<std::u16string> ProcessCreatorPosix::ParseCommandLine(const StartInfo& info) {
  std::vector<std::u16string> arguments;
  if (info.run_in_shell) {
    arguments = {u"/bin/bash", u"-c"};
    // Explicit arguments win over command_line. They follow -c, so bash takes the first as the
    // script and the next as $0.
    if (info.arguments.empty())
      arguments.push_back(info.command_line);
    else
      arguments.insert(arguments.end(), info.arguments.begin(), info.arguments.end());
    return arguments;
  }
  if (!info.arguments.empty()) return info.arguments;

  ErrorParams params;
  params.cmdline = info.command_line.c_str();
  const Common::ErrorSite site = kProcessCreatorModule.Site("ParseCommandLine", __LINE__);
  try {
    std::unique_ptr<Common::TokenEnumerator> tokens =
        Common::TokenizeCommandLine(info.command_line.c_str(), Common::kPosixCommandLine);
    for (; tokens->HasToken(); tokens->Next()) arguments.push_back(tokens->GetToken());
  } catch (const Common::Error& cause) {
    Common::Error error = MakeChildProcessError(site, kCommandLineSplit, kMsgCommandLineSplit, params);
    error.SetCause(cause);
    throw error;
  }
  // No tokens means no program to run; this reports the same code as a failed split, without a
  // cause.
  if (arguments.empty())
    throw MakeChildProcessError(site, kCommandLineSplit, kMsgCommandLineSplit, params);
  return arguments;
}

void ProcessCreatorPosix::PrepareCommunication(const StartInfo& info) {
  const Common::ErrorSite site = kProcessCreatorModule.Site("PrepareCommunication", __LINE__);
  const bool out_piped = info.standard_output.kind == StdHandleRedirect::Pipe;
  // error_into_output wins over a piped standard error, so that handle then needs no stream.
  const bool err_piped = info.standard_error.kind == StdHandleRedirect::Pipe && !info.error_into_output;
  if (out_piped && !info.standard_output.stream)
    throw MakeChildProcessError(site, kEmptyCallback, kMsgEmptyCallback);
  if (err_piped && !info.standard_error.stream)
    throw MakeChildProcessError(site, kEmptyCallback, kMsgEmptyCallback);
  if (out_piped || err_piped) communication_ = std::make_unique<CommunicationLogic>();
}

void ProcessCreatorPosix::Start(const StartInfo& info) {
  std::vector<std::u16string> arguments = ParseCommandLine(info);

  std::map<std::string, std::string> environment;
  for (const auto& [name, value] : info.environment)
    environment[UnicodeToFsName(name)] = UnicodeToFsName(value);

  // Comes before the fork, so that a missing stream throws while there is no child to reap.
  PrepareCommunication(info);

  ForkContext context;
  context.SetArguments(arguments);
  if (!info.working_directory.empty()) context.SetWorkingDirectory(info.working_directory);
  for (const auto& [name, value] : environment) context.AddEnvironment(name, value);
  RedirectStdHandle(context, 0, info.standard_input.kind, info.standard_input.path);
  RedirectStdHandle(context, 1, info.standard_output.kind, info.standard_output.path);
  if (info.error_into_output)
    context.error_into_output = true;
  else
    RedirectStdHandle(context, 2, info.standard_error.kind, info.standard_error.path);

  try {
    pid_ = ForkProcess(context);
  } catch (...) {
    // pid_ is still -1 here, so the destructor's Wait returns at once.
    communication_.reset();
    throw;
  }

  if (info.standard_input.kind == StdHandleRedirect::Pipe) input_fd_ = context.TakeParentEnd(0);
  if (communication_) {
    if (info.standard_output.kind == StdHandleRedirect::Pipe)
      communication_->AddOutput(context.TakeParentEnd(1), info.standard_output.stream);
    if (info.standard_error.kind == StdHandleRedirect::Pipe && !info.error_into_output)
      communication_->AddOutput(context.TakeParentEnd(2), info.standard_error.stream);
    communication_->Start();
  }
}

ProcessCreatorPosix::~ProcessCreatorPosix() {
  // Must come before Wait: a child that reads its input to the end would not exit while this end
  // is open.
  if (input_fd_ >= 0) SafeClose(std::exchange(input_fd_, -1));
  Wait();
  // Wait returns early without a child, and then leaves communication_ alone.
  communication_.reset();
}

int ProcessCreatorPosix::Wait() {
  if (pid_ == -1) return -1;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  // Once the child is reaped, the system may reuse its number; clearing it keeps a later Kill or
  // Wait off a stranger.
  pid_ = -1;
  // Joining the readers: all output has reached the streams after this.
  communication_.reset();
  // A child ended by a signal also gives -1; exit 9 gives 9.
  if (r < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int ProcessCreatorPosix::Kill() {
  if (pid_ == -1) return -1;
  return ::kill(pid_, SIGKILL);
}

std::unique_ptr<o_file> ProcessCreatorPosix::TakeInputStream() {
  // The caller owns the descriptor from here; a second call gets null.
  if (input_fd_ < 0) return nullptr;
  return std::make_unique<InputCommunicationLogic>(std::exchange(input_fd_, -1));
}

}  // namespace ChildProcess
