// Whether the snapshot module can be built here: the kernel version, the
// kernel's build tree, the build tools and a test compile.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/common/message_catalog.h"
#include "core/file/atomic_file.h"
#include "core/linex/run_program.h"
#include "core/safe_close/safe_close.h"
#include "linux_install/error/catalog_message.h"
#include "linux_install/error/error.h"
#include "linux_install/kernel_checks/kernel_checks.h"
#include "linux_install/newt/console_text.h"
#include "linux_install/options/options.h"

namespace {

constexpr Common::MessageId kMessageCannotCreateFile = 1046;  // "Failed to create temporary file '{0}': {1}"
constexpr Common::MessageId kMessageNoKernelSources = 1063;   // "Failed to find directory '%s' ..."
constexpr Common::MessageId kMessageOldKernel = 1064;         // "You are running kernel version %s. ..."
constexpr Common::MessageId kMessageNoPackage = 1065;         // "Package '%s' is not installed. ..."
constexpr Common::MessageId kMessageGccFailed = 1123;         // "Error occurred while running GCC: %s"
constexpr Common::MessageId kMessageNoGcc = 1124;             // "GCC is not installed on the system. ..."
constexpr Common::MessageId kMessageCompileFailed = 1125;     // "Failed to compile the test module. See %s."
constexpr Common::MessageId kMessageKnowledgeBase = 1188;     // where to read about kernel sources

constexpr char kTestSource[] = "int test_fun(void){};\n";

// The one buffer that every check's answer is formatted into.
char g_error_text[4352];

const char* FormatError(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* FormatError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(g_error_text, sizeof g_error_text, format, args);
  va_end(args);
  return g_error_text;
}

std::string BuildDirectory() {
  char path[4096];
  std::snprintf(path, sizeof path, "/lib/modules/%s/build", GetKernelRelease().c_str());
  return path;
}

}  // namespace

void CheckKernelVersion() {
  if (GetKernelVersionCode() < kMinimumKernelVersionCode)
    throw FatalError(Common::GetMessageTextW(kMessageOldKernel), GetKernelRelease().c_str());
}

const char* CheckKernelBuildDir() {
  // A failed uname gives an empty release, and so a path that is no
  // directory.
  const std::string build = BuildDirectory();
  struct stat st;
  if (::stat(build.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return nullptr;
  const std::string format =
      std::string(ConsoleMessage(kMessageNoKernelSources)) + ConsoleMessage(kMessageKnowledgeBase);
  return FormatError(format.c_str(), build.c_str());
}

const char* CheckToolInstalled(const std::string& tool) {
  LinuxEx::RunProgramResult r = LinuxEx::RunProgram({.executable = tool, .arguments = {"--version"}});
  if (r.exit_status == 0) return nullptr;
  return FormatError(ConsoleMessage(kMessageNoPackage), tool.c_str());
}

const char* CheckKernelBuildEnvironment() {
  if (g_options.skip_prereq_check) return nullptr;
  if (const char* error = CheckKernelBuildDir()) return error;

  char dir[] = "/tmp/tbsetup.XXXXXX";
  if (::mkdtemp(dir) == nullptr) {
    const std::string text = FormatCatalogMessage(
        kMessageCannotCreateFile, {MessageArgument(dir), MessageArgument(std::strerror(errno))});
    return FormatError("%s", text.c_str());
  }
  const std::string source = std::string(dir) + "/test.c", object = std::string(dir) + "/test.o",
                    log = std::string(dir) + "/test.log";

  int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  bool written = fd >= 0 && WriteAll(fd, kTestSource, sizeof kTestSource - 1);
  int saved = errno;
  if (fd >= 0 && SafeClose(fd) != 0 && written) {
    written = false;
    saved = errno;
  }
  if (!written) {
    const std::string text = FormatCatalogMessage(
        kMessageCannotCreateFile, {MessageArgument(source), MessageArgument(std::strerror(saved))});
    return FormatError("%s", text.c_str());
  }

  // The compiler's output follows the command line in test.log; without
  // the log the compile runs all the same.
  LinuxEx::RunProgramOptions gcc{
      .executable = "gcc",
      .arguments = {"-c", "-I" + BuildDirectory() + "/include", "-DMODULE", "-D__KERNEL__", source, "-o", object},
      .capture_output = true,
      .error_into_output = true,
  };
  int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (log_fd >= 0) {
    const std::string line = LinuxEx::CommandText(gcc) + "\n";
    (void)WriteAll(log_fd, line.data(), line.size());
  }
  gcc.on_output = [log_fd](std::string_view chunk) {
    if (log_fd >= 0) (void)WriteAll(log_fd, chunk.data(), chunk.size());
    return true;
  };
  LinuxEx::RunProgramResult r = LinuxEx::RunProgram(gcc);
  if (log_fd >= 0) SafeClose(log_fd);

  if (!r.Started()) {
    if (r.start_error == ENOENT) return FormatError("%s", ConsoleMessage(kMessageNoGcc));
    return FormatError(ConsoleMessage(kMessageGccFailed), std::strerror(r.start_error));
  }
  if (r.exit_status != 0) return FormatError(ConsoleMessage(kMessageCompileFailed), log.c_str());
  ::unlink(source.c_str());
  ::unlink(log.c_str());
  ::unlink(object.c_str());
  ::rmdir(dir);
  return nullptr;
}
