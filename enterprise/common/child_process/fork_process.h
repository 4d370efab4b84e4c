// The fork of one child: everything the child needs is converted to bytes
// and laid out before the fork, so that between fork and exec the child
// only makes system calls on memory that is already there.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "core/common/non_copyable.h"

namespace ChildProcess {

// Everything the fork needs, prepared by the parent.
class ForkContext : public Common::NonCopyable {
 public:
  struct Handle {
    bool inherit = true;
    std::u16string path;
    std::string path_bytes;
    bool pipe = false;
    int parent_end = -1;  // after the fork, until someone takes it
  };

  ForkContext() = default;
  // Closes every parent pipe end that nobody took.
  ~ForkContext();

  // The program and its arguments (the program is looked up along the
  // child's PATH when it has no "/").
  void SetArguments(const std::vector<std::u16string>& arguments);
  void SetWorkingDirectory(const std::u16string& directory);
  // Pairs ordered by name; each overrides a variable of ours of that name.
  void AddEnvironment(const std::string& name, const std::string& value);

  const std::vector<std::u16string>& Arguments() const { return arguments_; }
  Handle& StdHandle(int fd) { return handles_[fd]; }
  void SetHandlePath(int fd, const std::u16string& path);
  bool error_into_output = false;

  // Takes the parent's end of a pipe (the caller then owns it); -1 if none.
  int TakeParentEnd(int fd);

 private:
  friend pid_t ForkProcess(ForkContext& context);
  std::vector<std::u16string> arguments_;
  std::vector<std::string> argument_bytes_;
  std::u16string working_directory_;
  std::string working_directory_bytes_;
  std::vector<std::pair<std::string, std::string>> environment_;
  Handle handles_[3];
};

// Forks and execs the child; returns its process id, or throws the
// Common::Error of the step that failed (the child is reaped first).
pid_t ForkProcess(ForkContext& context);

// Steps of the child whose failure the status pipe reports.
enum ChildStep : int32_t {
  kStepOpenNull = 1,
  kStepOpenInput = 2,
  kStepOpenOutput = 3,
  kStepOpenError = 4,
  kStepDupFile0 = 5,   // 6, 7 for 1, 2
  kStepDupNull0 = 8,   // 9, 10
  kStepDupOutputToError = 11,
  kStepDupPipe0 = 12,  // 13, 14
  kStepChdir = 15,
  kStepSetenv = 16,
  kStepExec = 17,
};

}  // namespace ChildProcess
