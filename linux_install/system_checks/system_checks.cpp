#include "linux_install/system_checks/system_checks.h"

#include <newt.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/linex/run_program.h"
#include "core/safe_close/safe_close.h"
#include "linux_install/distribution/distribution.h"
#include "linux_install/kernel_checks/kernel_checks.h"
#include "linux_install/newt/console_text.h"
#include "linux_install/newt/dialogs.h"
#include "linux_install/newt/newt_messages.h"
#include "linux_install/ui_state/ui_state.h"

namespace {

constexpr Common::MessageId kUtf8ModuleMissing = 1093;
constexpr Common::MessageId kDevicesMissing = 1094;
constexpr Common::MessageId kDevicesConflict = 1095;
constexpr Common::MessageId kIssuesDetected = 1384;
constexpr Common::MessageId kWarning = 1385;
// The addresses of the vendor's reports on the four kernel defects.
constexpr Common::MessageId kKernelDefect[] = {1386, 1387, 1388, 1389};
constexpr Common::MessageId kLvmOnKernel24 = 1390;

// The device major of LVM volumes on 2.4 kernels.
constexpr unsigned kLvmMajor = 58;

struct FileCloser {
  void operator()(FILE* file) const { SafeFclose(file); }
};
using FileHolder = std::unique_ptr<FILE, FileCloser>;

// What follows `prefix` in the release, or null when it does not begin so.
const char* After(const std::string& release, const char* prefix) {
  size_t length = std::strlen(prefix);
  return release.compare(0, length, prefix) == 0 ? release.c_str() + length : nullptr;
}

// Whether the release is one of the kernel builds of defect `row` (1 to 4).
bool HasKernelDefect(int row, const std::string& release) {
  unsigned number = 0;
  unsigned sub = 0;
  const char* rest = nullptr;
  switch (row) {
    case 1:
      rest = After(release, "2.6.32-");
      return rest && std::sscanf(rest, "%u", &number) == 1 && number >= 71 && number <= 278;
    case 2: {
      rest = After(release, "2.6.18-");
      if (!rest) return false;
      int read = std::sscanf(rest, "%u.%u", &number, &sub);
      if (read < 1 || number > 178) return false;
      // Of 164 itself, only the builds from its second update on.
      return number != 164 || (read == 2 && sub > 1);
    }
    case 3:
      rest = After(release, "2.6.18-");
      return rest && std::sscanf(rest, "%u", &number) == 1 && number >= 128 && number <= 164;
    case 4:
      return After(release, "3.10.0-514.21.2") != nullptr;
  }
  return false;
}

bool HasLvmVolumes() {
  FileHolder partitions(std::fopen("/proc/partitions", "r"));
  if (!partitions) return false;
  char line[512];
  while (std::fgets(line, sizeof line, partitions.get())) {
    unsigned major = 0;
    if (std::sscanf(line, "%u", &major) == 1 && major == kLvmMajor) return true;
  }
  return false;
}

void AddIssue(std::string& issues, const char* text) {
  issues += "* ";
  issues += text;
  issues += '\n';
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char buffer[512];
  int length = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return length < 0 ? std::string() : std::string(buffer, std::min<size_t>(length, sizeof buffer - 1));
}

// The release lsb_release reports ("Release:\t14.04"); false when it tells
// none.
bool LsbRelease(int& major, int& minor) {
  LinuxEx::RunProgramResult result =
      LinuxEx::RunProgram({.executable = "lsb_release", .arguments = {"-r"}, .capture_output = true});
  if (!result.Started()) return false;
  minor = 0;
  return std::sscanf(result.output.c_str(), "%*s %d.%d", &major, &minor) >= 1;
}

// The most rows of text that let the warning window fit the screen, title
// and button included: besides its text the window takes 10 rows (frame,
// margin, the blank rows above the text and the button, the button with
// its bar), and newt centres a window one row higher on a screen of an odd
// number of rows, which costs two more there.
int TextRowsThatFit(int screen_height) { return screen_height - (screen_height % 2 != 0 ? 12 : 10); }

void ShowIssuesOnScreen(const std::string& text) {
  int screen_width = GetScreenWidth();
  int screen_height = GetScreenHeight();
  int width = 0;
  int height = 0;
  char* reflowed = newtReflowText(const_cast<char*>(text.c_str()), screen_width - 2, 5, 0, &width, &height);
  // A longer text scrolls.
  int flags = NEWT_FLAG_WRAP;
  if (height > TextRowsThatFit(screen_height)) {
    height = TextRowsThatFit(screen_height);
    flags |= NEWT_FLAG_SCROLL;
  }
  newtComponent box = newtTextbox(-1, -1, width, height, flags);
  newtTextboxSetText(box, reflowed);
  std::free(reflowed);
  NewtDialog({.title = ConsoleMessage(kWarning),
              .component = box,
              .first_label = ConsoleMessage(NewtMessages::kOk)});
}

}  // namespace

std::string CollectSystemIssues(const std::string& kernel_release) {
  std::string issues;
  for (int row = 1; row <= 3; ++row)
    if (HasKernelDefect(row, kernel_release)) AddIssue(issues, ConsoleMessage(kKernelDefect[row - 1]));
  if (After(kernel_release, "2.4.") && HasLvmVolumes()) AddIssue(issues, ConsoleMessage(kLvmOnKernel24));
  if (HasKernelDefect(4, kernel_release)) AddIssue(issues, ConsoleMessage(kKernelDefect[3]));
  std::string devices = CheckPartitionDevices();
  if (!devices.empty()) AddIssue(issues, devices.c_str());
  std::string utf8 = CheckUtf8NlsModule(kernel_release);
  if (!utf8.empty()) AddIssue(issues, utf8.c_str());
  return issues;
}

std::string CheckPartitionDevices() {
  FileHolder partitions(std::fopen("/proc/partitions", "r"));
  if (!partitions) return {};
  // The header line and the blank line after it.
  char line[512];
  for (int i = 0; i < 2; ++i)
    if (!std::fgets(line, sizeof line, partitions.get())) return {};
  std::string missing;
  std::string conflicts;
  unsigned major = 0;
  unsigned minor = 0;
  unsigned long long blocks = 0;
  char name[123];
  while (std::fscanf(partitions.get(), "%u %u %llu %122s\n", &major, &minor, &blocks, name) == 4) {
    if (std::strlen(name) < 2 || std::strncmp(name, "sd", 2) != 0) continue;
    std::string path = std::string("/dev/") + name;
    struct stat node;
    if (::stat(path.c_str(), &node) != 0) {
      missing += Format("%s(%u,%u)\n", name, major, minor);
    } else if (::major(node.st_rdev) != major || ::minor(node.st_rdev) != minor) {
      conflicts += Format("%s(%u,%u) -> %s(%u,%u)\n", name, major, minor, path.c_str(),
                          ::major(node.st_rdev), ::minor(node.st_rdev));
    }
  }
  std::string result;
  if (!missing.empty()) result += std::string(ConsoleMessage(kDevicesMissing)) + "\n" + missing;
  if (!conflicts.empty()) result += std::string(ConsoleMessage(kDevicesConflict)) + "\n" + conflicts;
  return result;
}

std::string CheckUtf8NlsModule(const std::string& kernel_release) {
  if (!HasDistributionFlag(LV_UTF8_CHECK)) return {};
  int major = 0;
  int minor = 0;
  if (!LsbRelease(major, minor) || major < 12 || (major == 12 && minor <= 3)) return {};
  std::string module = "/lib/modules/" + kernel_release + "/kernel/fs/nls/nls_utf8.ko";
  struct stat info;
  if (::stat(module.c_str(), &info) == 0) return {};
  return ConsoleMessage(kUtf8ModuleMissing);
}

void RunSystemChecks() {
  std::string issues = CollectSystemIssues(GetKernelRelease());
  if (issues.empty()) return;
  std::string text = std::string(ConsoleMessage(kIssuesDetected)) + "\n\n" + issues;
  if (IsUiActive())
    ShowIssuesOnScreen(text);
  else
    std::printf("%s\n%s", ConsoleMessage(kWarning), text.c_str());
}
