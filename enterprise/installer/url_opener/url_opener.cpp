/*
 * Opens an address by starting a desktop program for it in the background. OpenUrlInDesktop picks
 * a program list from the start of the address, and LaunchFromList tries the names in order until
 * LaunchProgram starts one. Local paths are first checked by PrepareLocalPath, while execute
 * addresses name their own program and skip the lists. A true result means that a program was
 * started, not that it showed the address.
 */
#include "enterprise/installer/url_opener/url_opener.h"

#include <sys/stat.h>
#include <unistd.h>

#include "core/common/utf8_codec.h"
#include "core/linex/run_program.h"
#include "linux_install/environment/environment.h"

namespace {

const std::vector<std::string> kDesktopDirectories = {"/sbin", "/usr/sbin", "/bin", "/usr/bin"};
const std::vector<std::string> kBrowsers = {"htmlview", "xdg-open", "firefox", "mozilla",  "google-chrome",
                                            "netscape", "konqueror", "galeon",  "opera"};

std::string ToUtf8(const std::u16string& text) {
  std::string out;
  Common::Utf16ToUtf8(text.c_str(), static_cast<std::ptrdiff_t>(text.size()), out);
  return out;
}

bool StartsWith(const std::u16string& text, const char16_t* prefix) {
  return text.rfind(prefix, 0) == 0;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  // A directory can pass the X_OK test as well, hence the check for a regular file.
  return ::access(path.c_str(), X_OK) == 0 && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The program's path in the first directory that holds it; empty when none
// does. The current directory is never searched: the installer runs as
// root, often from a download directory, where a planted program would run
// as root too.
std::string FindProgram(const std::string& program, const std::vector<std::string>& directories) {
  // A slash would let the name step out of the listed directories, as in "../usr/bin/firefox".
  if (program.empty() || program.find('/') != std::string::npos) return std::string();
  for (const std::string& directory : directories) {
    const std::string path = directory + "/" + program;
    if (IsExecutableFile(path)) return path;
  }
  return std::string();
}

}  // namespace

const DesktopProgramList kWebPrograms = {kBrowsers, kDesktopDirectories};
const DesktopProgramList kMailPrograms = {kBrowsers, kDesktopDirectories};
const DesktopProgramList kPdfPrograms = {
    {"acroread", "xpdf", "ggv", "gv", "ghostview"},
    {"/sbin", "/usr/sbin", "/bin", "/usr/bin", "/usr/local/Acrobat5/bin", "/usr/local/Acrobat4/bin",
     "/usr/local/Acrobat6/bin", "/usr/X11R6/bin"}};
const std::vector<std::string> kExecuteDirectories = {"/sbin",           "/usr/sbin",      "/bin/",
                                                      "/usr/bin",        "/usr/local/sbin", "/usr/local/bin"};

bool LaunchProgram(const std::string& program, const std::u16string& argument,
                   const std::vector<std::string>& directories) {
  const std::string path = FindProgram(program, directories);
  if (path.empty()) return false;
  // The command grows from the inside out: path and argument, then dbus-launch in front, then sudo
  // in front of that. For konqueror and user 1000 it becomes sudo -u #1000 -- dbus-launch
  // konqueror and the address, using full program paths.
  std::vector<std::string> command = {path, ToUtf8(argument)};
  if (program == "konqueror") {
    const std::string bus = FindProgram("dbus-launch", kDesktopDirectories);
    if (!bus.empty()) command.insert(command.begin(), bus);
  }
  if (const unsigned uid = GetSudoUid(); uid != 0) {
    const std::string sudo = FindProgram("sudo", kDesktopDirectories);
    // Without sudo the launch is given up, since the program would otherwise run as the
    // installer's own user.
    if (sudo.empty()) return false;
    command.insert(command.begin(), {sudo, "-u", std::string("#").append(std::to_string(uid)), "--"});
  }
  const LinuxEx::RunProgramResult started = LinuxEx::RunProgram({
      .executable = command.front(),
      .arguments = {command.begin() + 1, command.end()},
      .drop_loader_variables = true,
      .detach = true,
  });
  return started.Started();
}

bool LaunchFromList(const std::u16string& address, const DesktopProgramList& list) {
  for (const std::string& program : list.programs)
    if (LaunchProgram(program, address, list.directories)) return true;
  return false;
}

bool PrepareLocalPath(std::u16string& copy) {
  const std::string path = ToUtf8(copy);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  // Directories normally carry execute permission too, so they are exempt from the refusal of
  // executables.
  if (!S_ISDIR(st.st_mode) && ::access(path.c_str(), X_OK) == 0) return false;
  copy.insert(0, u"file:");
  return true;
}

bool OpenUrlInDesktop(const std::u16string& address) {
  std::u16string copy = address;
  if (StartsWith(copy, u"/") && !PrepareLocalPath(copy)) return false;

  // The lists get the address as it was passed in: a file: prefix added to the copy only steers
  // the choice, and the program receives the plain path.
  if (StartsWith(copy, u"http://") || StartsWith(copy, u"https://")) return LaunchFromList(address, kWebPrograms);
  if (StartsWith(copy, u"mailto:")) return LaunchFromList(address, kMailPrograms);
  if (StartsWith(copy, u"file:"))
    return LaunchFromList(address, copy.find(u"pdf") != std::u16string::npos ? kPdfPrograms : kWebPrograms);
  if (StartsWith(copy, u"execute://")) {
    const std::u16string rest = copy.substr(10);
    const size_t at = rest.find(u'@');
    std::string program;
    for (char16_t unit : rest.substr(0, at)) program.push_back(static_cast<char>(unit & 0xFF));
    const std::u16string argument = at == std::u16string::npos ? std::u16string() : rest.substr(at + 1);
    return LaunchProgram(program, argument, kExecuteDirectories);
  }
  return false;
}
