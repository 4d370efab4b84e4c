/*
 * Runs the upgrade tool as a child process and turns its end into one error. The constructor
 * connects standard output through a JsonStream to an IpcBridge and standard error to a memory
 * file, and creates the process last, when everything the readers need exists. Completion errors
 * arrive through SetCompletionError while the tool runs. ProcessResult must wait before it looks
 * at that error and at the memory file, since both may change until then.
 */
#include <signal.h>

#include <string>

#include "core/common/utf8_codec.h"
#include "core/file/memory_file.h"
#include "enterprise/common/child_process/child_process.h"
#include "enterprise/tools/upgrade/client/ipc_bridge.h"
#include "enterprise/tools/upgrade/client/json_stream.h"
#include "enterprise/tools/upgrade/client/upgrade_errors.h"
#include "enterprise/tools/upgrade/client/upgrade_tool_control.h"

namespace EnterpriseUpgrade {
namespace {

std::u16string Widen(const std::string& text) {
  std::u16string units;
  Common::Utf8ToUtf16(text.data(), static_cast<std::ptrdiff_t>(text.size()), units);
  return units;
}

// The tool's standard error as text, without the line ends it closes with.
std::u16string ErrorOutputText(Common::MemoryFile& file) {
  const uint8_t* data = file.GetData();
  const uint64_t size = file.Size();
  std::u16string text;
  if (data != nullptr && size > 0)
    Common::Utf8ToUtf16(reinterpret_cast<const char*>(data), static_cast<std::ptrdiff_t>(size), text);
  while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n')) text.pop_back();
  return text;
}

}  // namespace

std::vector<std::u16string> BuildUpgradeToolArguments(const std::u16string& path,
                                                       const StartParameters& parameters) {
  std::vector<std::u16string> arguments = {path};
  for (const std::string& workflow : parameters.workflows) arguments.push_back(u"--workflow=" + Widen(workflow));
  if (!parameters.stage.empty()) arguments.push_back(u"--stage=" + Widen(parameters.stage));
  if (parameters.logging_gate != 0)
    arguments.push_back(u"--logging-gate=" + Widen(std::to_string(parameters.logging_gate)));
  return arguments;
}

// The completion error starts out as a failure, so a tool that exits with 0 but never reports
// completion does not count as successful.
UprageControlImpl::UprageControlImpl(const StartParameters& parameters, std::shared_ptr<IpcControl> control)
    : completion_error_(kControlModule.Site("UprageControlImpl", __LINE__), kUnknownCompletionStatus,
                        "Upgrade tool completed with unknown status."),
      bridge_(std::make_unique<IpcBridge>(std::move(control), *this)),
      output_stream_(std::make_shared<JsonStream>(*bridge_)),
      error_output_(Common::MemoryFile::Create()) {
  ChildProcess::StartInfo start;
  start.arguments = BuildUpgradeToolArguments(GetUpgradeToolFullPath(), parameters);
  start.standard_output = ChildProcess::StdHandleRedirect(output_stream_);
  start.standard_error = ChildProcess::StdHandleRedirect(error_output_);
  process_ = ChildProcess::Create(start);
}

UprageControlImpl::~UprageControlImpl() = default;

Common::Error UprageControlImpl::ProcessResult() {
  // Once Wait returns, the readers have delivered everything the tool wrote.
  const int exit_status = process_->Wait();
  // Either side alone can fail the run: exit status 3 after a completion of 0, or exit status 0
  // after a completion of 1.
  if (exit_status == 0 && completion_error_.Code() == 0) return {};
  const Common::Error details =
      MakeExitDetails(kControlModule.Site("ProcessResult", __LINE__), exit_status, ErrorOutputText(*error_output_));
  // After a successful completion the chain is empty, and AppendLastCause returns the exit details
  // alone.
  return AppendLastCause(completion_error_.Code() != 0 ? completion_error_ : Common::Error(), details);
}

void UprageControlImpl::Terminate() {
  // The id is -1 once the tool has been waited for; kill(-1) would reach
  // every process we may signal.
  const int pid = process_->GetPid();
  if (pid > 0) ::kill(pid, SIGTERM);
}

// Replaces the earlier error, so a later success also clears a failure reported before it.
void UprageControlImpl::SetCompletionError(const Common::Error& error) { completion_error_ = error; }

}  // namespace EnterpriseUpgrade
