// Starting one program from an argument list (no shell unless asked) and
// controlling it: waiting, killing, writing to its standard input, and
// copying its piped standard output and standard error into caller streams
// from reader threads of their own.
//
// Create either returns a running child or throws Common::Error: a failure
// in the child before its program runs (missing program, failing chdir or
// dup2) comes back through a status pipe, and that child is reaped.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/common/non_copyable.h"
#include "core/include/file/file.h"

namespace ChildProcess {

inline constexpr Common::ErrorCode kBadRedirectKind = 0x25d0001;
inline constexpr Common::ErrorCode kPlatformError = 0x25d0002;
inline constexpr Common::ErrorCode kEmptyCallback = 0x25d0003;
inline constexpr Common::ErrorCode kCommunicationAborted = 0x25d0004;
inline constexpr Common::ErrorCode kCommandLineSplit = 0x25d0005;
inline constexpr Common::ErrorCode kPipeReaderClosed = 0x40027;

// How one standard handle of the child is set up.
struct StdHandleRedirect {
  enum Kind : int32_t { Inherit = 0, NullDevice = 1, File = 2, Pipe = 3 };

  StdHandleRedirect() = default;
  // The null device.
  struct NullDeviceTag {};
  explicit StdHandleRedirect(NullDeviceTag) : kind(NullDevice) {}
  // A pipe whose data a reader thread copies into `stream`.
  explicit StdHandleRedirect(std::shared_ptr<o_file> output) : kind(Pipe), stream(std::move(output)) {}

  static StdHandleRedirect ToNullDevice() { return StdHandleRedirect(NullDeviceTag{}); }
  static StdHandleRedirect ToFile(std::u16string file) {
    StdHandleRedirect r;
    r.kind = File;
    r.path = std::move(file);
    return r;
  }

  int32_t kind = Inherit;
  std::u16string path;
  std::shared_ptr<o_file> stream;
};

// Standard input has no stream: its pipe end is handed out by
// Control::TakeInputStream.
struct StdInputRedirect {
  StdInputRedirect() = default;
  StdInputRedirect(int32_t k) : kind(k) {}
  StdInputRedirect(const StdHandleRedirect& other) : kind(other.kind), path(other.path) {}
  static StdInputRedirect ToFile(std::u16string file) {
    StdInputRedirect r(StdHandleRedirect::File);
    r.path = std::move(file);
    return r;
  }
  int32_t kind = StdHandleRedirect::Inherit;
  std::u16string path;
};

struct StartInfo {
  // When not empty: the program, then its arguments.
  std::vector<std::u16string> arguments;
  // Used only when `arguments` is empty: split by POSIX shell rules, or run
  // by "/bin/bash -c" with `run_in_shell`.
  std::u16string command_line;
  bool run_in_shell = false;
  // Empty: ours.
  std::u16string working_directory;
  StdInputRedirect standard_input;
  StdHandleRedirect standard_output;
  StdHandleRedirect standard_error;
  // The child's descriptor 2 becomes a copy of its descriptor 1; the
  // standard-error redirect is then ignored.
  bool error_into_output = false;
  // Set in the child on top of our environment.
  std::map<std::u16string, std::u16string> environment;
};

class Control : public Common::NonCopyable {
 public:
  virtual ~Control() = default;
  // -1 after Wait.
  virtual int GetPid() = 0;
  // The exit code (0 to 255), or -1 without a child, when waitpid fails or
  // the child was ended by a signal. When it returns, all piped output has
  // reached the caller's streams.
  virtual int Wait() = 0;
  // kill(SIGKILL), or -1 without a child.
  virtual int Kill() = 0;
  // A stream owning the write end of the standard-input pipe (destroy it to
  // close the child's input), or null when there is none or it was taken.
  virtual std::unique_ptr<o_file> TakeInputStream() = 0;
};

// Throws Common::Error (facility 0x25d) on every failure.
std::shared_ptr<Control> Create(const StartInfo& info);

}  // namespace ChildProcess
