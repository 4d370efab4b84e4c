// The control of one child started by ChildProcess::Create.
#pragma once

#include <sys/types.h>

#include <memory>
#include <vector>

#include "enterprise/common/child_process/child_process.h"
#include "enterprise/common/child_process/communication_posix.h"

namespace ChildProcess {

class ProcessCreatorPosix : public Control {
 public:
  ProcessCreatorPosix() = default;
  // Closes a standard-input end nobody took, then waits as Wait does.
  ~ProcessCreatorPosix() override;

  // Starts the child; throws Common::Error.
  void Start(const StartInfo& info);

  int GetPid() override { return pid_; }
  int Wait() override;
  int Kill() override;
  std::unique_ptr<o_file> TakeInputStream() override;

  // The argument list the child runs (throws 0x25d0005).
  static std::vector<std::u16string> ParseCommandLine(const StartInfo& info);

 private:
  void PrepareCommunication(const StartInfo& info);

  pid_t pid_ = -1;
  int input_fd_ = -1;
  std::unique_ptr<CommunicationLogic> communication_;
};

}  // namespace ChildProcess
