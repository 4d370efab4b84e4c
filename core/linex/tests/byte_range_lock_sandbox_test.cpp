// Byte-range locks on CIFS, played by the statfs stand-in that a probe
// process preloads: on other CIFS mounts only whole files lock (flock),
// on the system's own /tmp/.mnt_net_ mounts record locks are released by
// their exact range, and elsewhere by the bytes no other region covers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/linex/run_program.h"

namespace {

namespace fs = std::filesystem;

const std::string kAnswerFile = "/var/lib/corvane-standins/cifs";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class CifsLocks : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1") << "runs only inside the sandbox";
    for (const char* dir : {"/var/tmp/cifs-share", "/tmp/.mnt_net_abc123", "/tmp/plain-locks"}) fs::create_directories(dir);
    std::ofstream(kAnswerFile) << "/var/tmp/cifs-share/\n/tmp/.mnt_net_abc123/\n";
  }
  void TearDown() override {
    fs::remove(kAnswerFile);
    for (const char* dir : {"/var/tmp/cifs-share", "/tmp/.mnt_net_abc123", "/tmp/plain-locks"}) fs::remove_all(dir);
  }
  // The probe's lines for `steps` on `path`, with the stand-in preloaded.
  static std::vector<std::string> Run(const std::string& path, const std::vector<std::string>& steps) {
    std::vector<std::string> arguments = {path};
    arguments.insert(arguments.end(), steps.begin(), steps.end());
    const char* asan = std::getenv("ASAN_OPTIONS");
    LinuxEx::RunProgramResult r = LinuxEx::RunProgram(
        {.executable = BYTE_RANGE_LOCK_PROBE,
         .arguments = arguments,
         .environment = {std::string("LD_PRELOAD=") + CIFS_SHIM,
                         "ASAN_OPTIONS=" + std::string(asan && *asan ? std::string(asan) + ":" : "") +
                             "verify_asan_link_order=0"},
         .capture_output = true,
         .capture_error = true});
    EXPECT_EQ(r.exit_status, 0) << r.error_output;
    return Lines(r.output);
  }
};

TEST_F(CifsLocks, WholeFilesOnCifsRangesOnTheSystemsOwnMounts) {
  struct Case {
    const char* what;
    std::string path;
    std::vector<std::string> steps;
    std::vector<std::string> expected;
  } cases[] = {
      {"another CIFS mount: two shared whole-file locks coexist, a third descriptor is refused, a range is "
       "not supported and leaves no region",
       "/var/tmp/cifs-share/file",
       {"open:a", "open:b", "open:c", "sh:a:0:0", "sh:b:0:0", "kinds", "ex:c:0:0", "sh:c:10:5", "un:c:10:5",
        "un:a:0:0", "un:b:0:0", "ex:c:0:0", "kinds"},
       {"ok", "ok", "ok", "ok", "ok", "FLOCK:READ:0-EOF,FLOCK:READ:0-EOF", "EAGAIN", "EOPNOTSUPP", "EINVAL", "ok",
        "ok", "ok", "FLOCK:WRITE:0-EOF"}},
      // Record locks; releasing a's range releases it exactly, b's bytes
      // in it included.
      {"a CIFS mount under /tmp/.mnt_net_", "/tmp/.mnt_net_abc123/file",
       {"open:a", "open:b", "sh:a:0:10", "sh:b:5:10", "kinds", "un:a:0:10", "kinds"},
       {"ok", "ok", "ok", "ok", "POSIX:READ:0-14", "ok", "POSIX:READ:10-14"}},
      // The same steps elsewhere keep what b still holds.
      {"no CIFS", "/tmp/plain-locks/file",
       {"open:a", "open:b", "sh:a:0:10", "sh:b:5:10", "kinds", "un:a:0:10", "kinds"},
       {"ok", "ok", "ok", "ok", "POSIX:READ:0-14", "ok", "POSIX:READ:5-14"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.path, c.steps), c.expected) << c.what;
}

}  // namespace
