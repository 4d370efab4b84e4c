// The client of the product's upgrade tool: finds the tool through the
// registry, starts it with its workflows, turns the JSON messages it writes
// on standard output into calls of an IpcControl while it runs, and after
// it ends folds its completion report, exit status and standard error into
// one Common::Error.
//
//   auto control = std::make_shared<MyCallbacks>();
//   auto tool = std::make_shared<EnterpriseUpgrade::UprageControlImpl>(
//       EnterpriseUpgrade::StartParameters{.workflows = {"zaf"}}, control);
//   Common::Error result = tool->ProcessResult();   // empty on success
//
// The callbacks run on the reader thread of the tool's standard output, one
// message at a time in the order the tool wrote them, while the caller's
// thread waits in ProcessResult.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/common/non_copyable.h"

namespace ChildProcess {
class Control;
}
namespace Common {
class MemoryFile;
}

namespace EnterpriseUpgrade {

// Codes of the client's own errors.
inline constexpr Common::ErrorCode kUnknownCompletionStatus = 0x2610001;
inline constexpr Common::ErrorCode kSomeActionsFailed = 0x2610002;
inline constexpr Common::ErrorCode kInterruptedOnRequest = 0x2610003;
inline constexpr Common::ErrorCode kCannotResolveToolLocation = 0x2610004;
inline constexpr Common::ErrorCode kAtExitDetails = 0x2610005;

// "CompletionStatus" values.
inline constexpr uint32_t kCompletionSuccess = 0;
inline constexpr uint32_t kCompletionSomeFailed = 1;
inline constexpr uint32_t kCompletionFailed = 2;
inline constexpr uint32_t kCompletionInterrupted = 3;

// The action a message is about, as the tool names it.
struct ActionInfo {
  std::string action;
  std::string workflow;
};

struct StartParameters {
  // One "--workflow=" argument each, in this order.
  std::vector<std::string> workflows;
  // "--stage=" only when not empty.
  std::string stage{};
  // "--logging-gate=" only when not 0.
  uint32_t logging_gate = 0;
};

// What the caller learns while the tool runs. Errors are empty when the
// message carried none.
class IpcControl : public Common::NonCopyable {
 public:
  virtual ~IpcControl() = default;
  virtual void OnCompletion(uint32_t status, const Common::Error& error) = 0;
  virtual void OnActionScheduled(const ActionInfo& action) = 0;
  virtual void OnActionSkipped(const ActionInfo& action, const Common::Error& error) = 0;
  virtual void OnActionInInterest(const ActionInfo& action, const std::u16string& details) = 0;
  virtual void OnActionOutOfInterest(const ActionInfo& action, uint32_t status, const Common::Error& error) = 0;
  virtual void OnProgress(const ActionInfo& action, uint32_t current, uint32_t total) = 0;
  virtual void OnMessage(const ActionInfo& action, const std::u16string& details) = 0;
  virtual void OnIssue(const ActionInfo& action, const Common::Error& error) = 0;
};

// The handle of a running tool.
class UprageToolControl : public Common::NonCopyable {
 public:
  virtual ~UprageToolControl() = default;
  // Waits for the tool to end; empty on success. Call it once.
  [[nodiscard]] virtual Common::Error ProcessResult() = 0;
  // SIGTERM to the tool while it runs; nothing once it has been waited for.
  virtual void Terminate() = 0;
};

// Receives the error of each completion message; the last one stays.
class IpcCompletionTrap : public Common::NonCopyable {
 public:
  virtual ~IpcCompletionTrap() = default;
  virtual void SetCompletionError(const Common::Error& error) = 0;
};

class IpcBridge;
class JsonStream;

class UprageControlImpl : public UprageToolControl, public IpcCompletionTrap {
 public:
  // Starts the tool; throws Common::Error when its path cannot be resolved
  // or it cannot be started. Hold the object in a shared pointer.
  UprageControlImpl(const StartParameters& parameters, std::shared_ptr<IpcControl> control);
  ~UprageControlImpl() override;

  [[nodiscard]] Common::Error ProcessResult() override;
  void Terminate() override;
  void SetCompletionError(const Common::Error& error) override;

 private:
  // The members go in reverse order: the process first, whose end joins
  // the reader threads that still use the stream, the bridge and the
  // completion error.
  Common::Error completion_error_;
  std::unique_ptr<IpcBridge> bridge_;
  std::shared_ptr<JsonStream> output_stream_;
  std::shared_ptr<Common::MemoryFile> error_output_;
  std::shared_ptr<ChildProcess::Control> process_;
};

// The tool's full path: the registry value named by the string resources
// upgrade_root_regkey and upgrade_executable_regvalue under
// HKEY_LOCAL_MACHINE, which must name an existing file. Throws
// "Cannot resolve upgrade tool location." with the failure as its cause.
std::u16string GetUpgradeToolFullPath();

// The tool's command line for `parameters`, the path first.
std::vector<std::u16string> BuildUpgradeToolArguments(const std::u16string& path,
                                                       const StartParameters& parameters);

}  // namespace EnterpriseUpgrade
