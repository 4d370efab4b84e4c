/*
 * Composes dkms command lines and runs "dkms build" with its output going to the setup log and to
 * a progress window. The output is also collected in one string, which serves twice: the pace
 * looks for its markers there while the build runs, and the verdict looks for dkms's own closing
 * texts there afterwards. Each way to fail ends in the same build-failure text, after a log line
 * or report that tells the cause.
 */
#include "linux_install/kernel_module/dkms_build.h"

#include <cstring>
#include <string_view>

#include "core/linex/run_program.h"
#include "linux_install/kernel_module/build_pace.h"
#include "linux_install/kernel_module/kernel_module.h"
#include "linux_install/kernel_module/kernel_module_messages.h"
#include "linux_install/kernel_module/report.h"
#include "linux_install/module_tools/dkms_tree.h"
#include "linux_install/newt/console_text.h"
#include "linux_install/newt/rpm_progress.h"
#include "linux_install/services/shell_command.h"
#include "linux_install/setup_log/setup_log.h"

namespace {

namespace Messages = KernelModuleMessages;

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

bool BuildFailed(const std::string& name, const std::string& version) {
  ReportProblem(FormatConsoleMessage(Messages::kBuildFailed, name.c_str(), version.c_str()));
  return false;
}

}  // namespace

std::vector<std::string> DkmsCommand(const char* action, const std::string& name, const std::string& version,
                                     const std::vector<std::string>& options) {
  std::vector<std::string> argv = {kDkmsProgram, action, "-m", name, "-v", version};
  argv.insert(argv.end(), options.begin(), options.end());
  return argv;
}

bool RunDkmsBuild(const std::string& name, const std::string& version) {
  SetupLog& log = SetupLog::Instance();
  // Taken before the options are worked out, so the elapsed time includes that work.
  const int64_t start = BuildClockNow();
  std::vector<std::string> options;
  if (!BuildDkmsOptions(options)) return BuildFailed(name, version);
  const std::vector<std::string> argv = DkmsCommand("build", name, version, options);
  const std::string command = ShellCommandText(argv);
  log.Info("Launching '%s'.", command.c_str());

  std::unique_ptr<ProgressStatus> progress =
      OpenProgressStatus(ConsoleMessage(Messages::kCompilingTitle), ConsoleMessage(Messages::kCompilingText));
  BuildPace pace;
  std::string output;
  // Searches all output so far, not just the last chunk, so a marker split over two chunks is
  // still found. One look takes at most one marker; if a chunk brings two, the second waits for
  // the next chunk or tick.
  auto look = [&] { SetProgressStatus(progress.get(), pace.Update(BuildClockNow() - start, output)); };
  LinuxEx::RunProgramResult run = LinuxEx::RunProgram({
      .executable = argv[0],
      .arguments = {argv.begin() + 1, argv.end()},
      .capture_output = true,
      .error_into_output = true,
      .on_output =
          [&](std::string_view chunk) {
            log.WriteRaw(SetupLog::kInfo, chunk.data(), chunk.size());
            output.append(chunk);
            look();
            return true;
          },
      .on_tick = look,
      .tick_interval_ms = 1000,
  });
  // Closed before the result is judged, so that no failure text is shown while the progress window
  // is still open.
  CloseProgressStatus(std::move(progress));

  if (!run.Started()) {
    log.Error("Can't run '%s': %s", command.c_str(), std::strerror(run.start_error));
    return BuildFailed(name, version);
  }
  if (run.term_signal != 0) {
    log.Error("received signal %i.", run.term_signal);
    return BuildFailed(name, version);
  }
  if (run.exit_status < 0) {
    log.Error("The status of '%s' could not be read.", command.c_str());
    return BuildFailed(name, version);
  }
  // These texts outrank the exit status: dkms may end with a non-zero one when the module was
  // built before, and that still counts as success.
  if (Contains(output, "DKMS: Build Completed.") || Contains(output, "This module/version has already been built on"))
    return true;
  log.Error("exited with status %i.", run.exit_status);
  // Status 0 without either text is also a success, though the line above has logged it.
  if (run.exit_status == 0) return true;
  return BuildFailed(name, version);
}
