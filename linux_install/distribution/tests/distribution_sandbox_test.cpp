// Distribution detection by a whole run on release files the test writes,
// with the machine's own release files out of the way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/linex/run_program.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;

// Runs the probe program as a process of its own against release files in /etc and compares its
// answers and its log with exact texts. Since the detected rule lives in the memory of one
// process, every Probe call starts with nothing loaded and shows what is searched once and what is
// searched again. The fixture deletes the files listed here before and after a test, and each test
// then creates just what it needs. Messages reduces the log to the lines that detection itself
// wrote.
const char* const kReleaseFiles[] = {"/etc/issue", "/etc/debian_version", "/etc/redhat-release",
                                     "/etc/mandrake-release", "/etc/SuSE-release"};

std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// Log messages without their time stamps, and without the reading of the
// rule file (its two tokens that name no flag).
std::vector<std::string> Messages(const std::string& log) {
  std::vector<std::string> messages;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    // With no final line feed end is npos, and the oversized count is cut by substr to what is
    // left of the log.
    std::string line = log.substr(at, end - at);
    // "T12:34:56" takes nine characters, so the search starts right behind the seconds and the
    // next colon ends the prefix.
    size_t colon = line.find(':', line.find('T') + 9);  // past the clock's colons
    std::string message = colon == std::string::npos ? line : line.substr(colon + 1);
    if (!message.empty() && message.rfind("unknown flag: ", 0) != 0) messages.push_back(message);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return messages;
}

class DistributionSandbox : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1");
    for (const char* file : kReleaseFiles) fs::remove(file);
  }
  void TearDown() override {
    for (const char* file : kReleaseFiles) fs::remove(file);
  }

  LinuxEx::RunProgramResult Probe() {
    LinuxEx::RunProgramResult r =
        LinuxEx::RunProgram({.executable = DISTRIBUTION_PROBE, .capture_output = true, .capture_error = true});
    EXPECT_EQ(r.exit_status, 0) << r.error_output;
    return r;
  }
};

TEST_F(DistributionSandbox, ReleaseFilesOfDistributions) {
  struct Case {
    const char* file;
    const char* content;
    const char* id;
    const char* flags;
  } cases[] = {
      {"/etc/redhat-release", "CentOS release 6.9 (Final)\n", "rhel6", "1024"},
      {"/etc/redhat-release", "Fedora release 39 (Thirty Nine)\n", "fc", "1024"},
      {"/etc/redhat-release", "Fedora Core release 4 (Stentz)\n", "fc4", "0"},
      {"/etc/mandrake-release", "Mandrake Linux release 10.1 (Official) for i586\n", "mdk10", "3"},
      {"/etc/issue", "Welcome to SUSE Linux Enterprise Server 12 SP5  (x86_64) - Kernel \\r (\\l).\n\n", "sles12",
       "128"},
  };
  const std::set<std::string> tmp_before = Listing("/var/tmp");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the probe starts.
    std::ofstream(c.file) << c.content;
    LinuxEx::RunProgramResult r = Probe();
    fs::remove(c.file);
    const std::string detect = std::string("detect=") + c.id + " " + c.flags;
    // 1024 is 0x400, LV_USE_YUM_INSTALL. No row combines it with another bit, so comparing the
    // whole number is enough to predict the yum answer.
    EXPECT_EQ(r.output, detect + "\n" + detect + "\nyum=" + (std::string(c.flags) == "1024" ? "1" : "0") +
                            "\nid=" + c.id + "\n");
    // Found once, then remembered.
    EXPECT_THAT(Messages(r.error_output), ElementsAre(std::string(c.id) + " system detected, flags = " + c.flags));
  }
  EXPECT_EQ(Listing("/var/tmp"), tmp_before);
}

TEST_F(DistributionSandbox, UnknownSystemIsSearchedAgainOnEveryCall) {
  // A link planted where a fixed temporary name would go is left alone.
  std::ofstream("/etc/corvane-victim") << "keep\n";
  fs::create_symlink("/etc/corvane-victim", "/var/tmp/def_config");
  // Taken after the link is planted, so the link belongs to both listings and only leftovers of
  // the probe could make them differ.
  const std::set<std::string> tmp_before = Listing("/var/tmp");

  LinuxEx::RunProgramResult r = Probe();
  EXPECT_EQ(r.output, "detect=(none) 0\ndetect=(none) 0\nyum=0\nid=(none)\n");
  // Two detections, the flag and the id make four searches: a null result is not kept, while the
  // rules are loaded only by the first call.
  EXPECT_THAT(Messages(r.error_output), ElementsAre("Unknown system detected", "Unknown system detected",
                                                    "Unknown system detected", "Unknown system detected"));
  EXPECT_EQ(Listing("/var/tmp"), tmp_before);
  // The link must still be a link, and its target must still read "keep": it was neither replaced
  // nor written through.
  EXPECT_TRUE(fs::is_symlink("/var/tmp/def_config"));
  std::ifstream victim("/etc/corvane-victim");
  std::string line;
  std::getline(victim, line);
  EXPECT_EQ(line, "keep");
  fs::remove("/var/tmp/def_config");
  fs::remove("/etc/corvane-victim");
}

}  // namespace
