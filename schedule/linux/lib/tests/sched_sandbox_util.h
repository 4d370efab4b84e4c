// Fixtures of the scheduler's sandboxed tests: real crontabs through the
// real crontab program, the scheduler's log files, and test users.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/include/common/registry/helpers.h"
#include "core/linex/run_program.h"
#include "schedule/linux/lib/tests/sched_test_util.h"

namespace SchedSandbox {

inline const std::string kSpool = "/var/spool/cron/crontabs/";
inline const std::string kDataDir = "/var/lib/Corvane/Scheduler/";
inline const std::string kWrapper = "/usr/lib/Corvane/Schedule/schedwrapper";
inline const std::string kStart = "# Start of Corvane scheduler section. Please don't edit it manually.\n";
inline const std::string kEnd = "# End of Corvane scheduler section.\n";

inline LinuxEx::RunProgramResult RunTool(const std::string& program, std::vector<std::string> arguments,
                                     const std::string& input = "") {
  return LinuxEx::RunProgram({.executable = program,
                              .arguments = std::move(arguments),
                              .environment = {"LC_ALL=C", "CRONTAB_NOHEADER"},
                              .input = input,
                              .capture_output = true,
                              .capture_error = true});
}

// The listing as a person sees it (without the header), or "<none>".
inline std::string Listing(const std::string& user) {
  LinuxEx::RunProgramResult r = RunTool("/usr/bin/crontab", {"-l", "-u", user});
  if (r.exit_status != 0) return r.error_output.find("no crontab") != std::string::npos ? "<none>" : "<error>";
  return r.output;
}

// Installs `text` through crontab itself.
inline void Seed(const std::string& user, const std::string& text) {
  LinuxEx::RunProgramResult r = RunTool("/usr/bin/crontab", {"-u", user, "-"}, text);
  ASSERT_EQ(r.exit_status, 0) << r.error_output;
}

// Puts `text` into the spool as it stands (crontab would refuse some).
inline void Place(const std::string& user, const std::string& text) {
  std::string path = kSpool + user;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  ::chmod(path.c_str(), 0600);
  struct passwd* pw = ::getpwnam(user.c_str());
  struct group* gr = ::getgrnam("crontab");
  if (pw) ::chown(path.c_str(), pw->pw_uid, gr ? gr->gr_gid : 0);
}

inline void Drop(const std::string& user) { ::unlink((kSpool + user).c_str()); }

// crontab's own syntax check of a listing.
inline bool CrontabAccepts(const std::string& text) {
  SchedTest::TempDir dir;
  std::string path = dir.Path() + "/check";
  std::ofstream(path, std::ios::binary) << text;
  return RunTool("/usr/bin/crontab", {"-n", path}).exit_status == 0;
}

inline void EnsureUser(const std::string& name) {
  if (::getpwnam(name.c_str()) == nullptr) {
    LinuxEx::RunProgramResult r = RunTool("/usr/sbin/useradd", {"-M", "-N", "-s", "/bin/sh", name});
    ASSERT_EQ(r.exit_status, 0) << r.error_output;
  }
}

inline void SetSchedulerSetting(const char16_t* name, const std::u16string& value) {
  ASSERT_FALSE(RegistrySetValue(Common::kHkeyLocalMachine, u"Software\\Corvane\\Schedule2", name,
                                Common::RegValueData(value))
                   .Failed());
}

// Every line of every scheduler log file that `program(pid)` wrote.
inline std::vector<std::string> LogLines(const std::string& program, pid_t pid) {
  std::vector<std::string> lines;
  std::string dir = kDataDir + "logs";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return lines;
  const std::string mark = " " + program + "(" + std::to_string(pid) + ")(";
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(dir + "/" + e->d_name);
    std::string line;
    while (std::getline(in, line))
      if (line.find(mark) != std::string::npos) lines.push_back(line);
  }
  ::closedir(d);
  return lines;
}

// A process's command line; empty once it is gone (it may go while we
// read it).
inline std::string CommandLine(pid_t pid) {
  int fd = ::open(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[4096];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// The processes of the wrapper for `task`: the stand-in, or the program
// that took it over under the wrapper's name.
inline std::vector<pid_t> WrapperPids(uint32_t task) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  const std::string mark = std::string("-i") + '\0' + std::to_string(task) + '\0';
  while (dirent* e = ::readdir(proc)) {
    pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::string cmdline = CommandLine(pid);
    if (cmdline.find("schedwrapper") != std::string::npos && cmdline.find(mark) != std::string::npos)
      found.push_back(pid);
  }
  ::closedir(proc);
  return found;
}

inline bool AnyLineHas(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace SchedSandbox
