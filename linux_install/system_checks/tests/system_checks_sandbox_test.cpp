// The system checks against fixture kernels (the uname shim), a fixture
// /proc/partitions, a private /dev, the distribution's release files and an
// lsb_release stand-in, inside the sandbox.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/linex/run_program.h"
#include "core/linex/shell_quote.h"
#include "linux_install/system_checks/system_checks.h"
#include "tests/standins/standins.h"
#include "tests/support/tmux_server.h"

namespace {

namespace fs = std::filesystem;

// No "* " here, since CheckPartitionDevices returns its text bare; AddIssue puts the mark in front
// only when CollectSystemIssues gathers the items.
const char kMissingHeader[] =
    "The following devices from '/proc/partitions' are missing from '/dev' and will be created "
    "automatically:\n";
const char kConflictHeader[] = "The following devices from '/proc/partitions' conflict with the same devices from '/dev':\n";
const char kIssuesHeader[] = "The following issues have been detected in the system configuration:\n\n";
const char kUtf8Missing[] = "* The utf8 kernel module is missing.\n";
// Indexed from 0 while HasKernelDefect counts rows from 1, so kDefect[2] is the text for row 3.
// Each entry carries the "* " and the newline that AddIssue adds.
const std::string kDefect[] = {
    "* https://bugzilla.example.com/show_bug.cgi?id=1000071\n",
    "* https://bugzilla.example.com/show_bug.cgi?id=1000178\n",
    "* https://bugzilla.example.com/show_bug.cgi?id=1000128\n",
    "* https://access.example.com/solutions/3101421\n",
};
const std::string kLvm =
    "* LVM volumes have been detected. Before you use Vodazo Zeziz on a system with a 2.4 kernel and "
    "LVM, read https://kb.example.com/article/2-4-kernel-lvm\n";

// The heading and the blank line must both be there: CheckPartitionDevices skips exactly two lines
// before it reads rows. Without rows the table is still valid and yields no device.
std::string PartitionsTable(const std::vector<std::string>& rows) {
  std::string text = "major minor  #blocks  name\n\n";
  for (const std::string& row : rows) text += row + "\n";
  return text;
}

void WriteFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A fixture in place of /proc/partitions, for this process and its children.
class FixturePartitions {
 public:
  // mkstemp creates the file and writes its final name into the pattern. The file has to exist
  // before the bind mount, which needs a file as its source to cover a file.
  explicit FixturePartitions(const std::string& text) {
    std::string pattern = "/tmp/partitions_XXXXXX";
    int fd = ::mkstemp(pattern.data());
    EXPECT_GE(fd, 0);
    ::close(fd);
    path_ = pattern;
    WriteFile(path_, text);
    EXPECT_EQ(::mount(path_.c_str(), "/proc/partitions", nullptr, MS_BIND, nullptr), 0);
  }
  ~FixturePartitions() {
    EXPECT_EQ(::umount("/proc/partitions"), 0);
    fs::remove(path_);
  }

 private:
  std::string path_;
};

// A fresh tmpfs /dev holding the character nodes every process needs and
// the given block nodes.
class PrivateDev {
 public:
  struct Node {
    const char* name;
    unsigned major, minor;
  };
  // The mount hides the machine's own nodes, so an sd device has a node only if the test lists it.
  // The block nodes need no real disk behind them, as the checks only stat them.
  explicit PrivateDev(const std::vector<Node>& block_nodes) {
    EXPECT_EQ(::mount("corvane-dev", "/dev", "tmpfs", 0, "mode=0755"), 0);
    for (Node node : std::vector<Node>{{"null", 1, 3}, {"zero", 1, 5}, {"urandom", 1, 9}})
      EXPECT_EQ(::mknod(("/dev/" + std::string(node.name)).c_str(), S_IFCHR | 0666,
                        makedev(node.major, node.minor)), 0);
    for (const Node& node : block_nodes)
      EXPECT_EQ(::mknod(("/dev/" + std::string(node.name)).c_str(), S_IFBLK | 0660,
                        makedev(node.major, node.minor)), 0);
  }
  // A detached unmount uncovers the former /dev even while a process still holds one of these
  // nodes open.
  ~PrivateDev() { EXPECT_EQ(::umount2("/dev", MNT_DETACH), 0); }
};

struct ProbeRun {
  int status;
  std::string output;
};

// The probe as its own process; `release` is what uname tells it.
ProbeRun Probe(const std::vector<std::string>& arguments, const std::string& release = "") {
  LinuxEx::RunProgramOptions options{.executable = SYSTEM_CHECKS_PROBE,
                                     .arguments = arguments,
                                     .capture_output = true,
                                     .capture_error = true};
  if (!release.empty()) {
    Standins::SetUname(release);
    options.environment = Standins::UnameEnvironment(UNAME_SHIM);
  }
  LinuxEx::RunProgramResult r = LinuxEx::RunProgram(options);
  // The probe prints its usage to standard error when it rejects the arguments, so this also
  // catches a wrongly built command line.
  EXPECT_TRUE(r.error_output.empty()) << r.error_output;
  return {r.exit_status, r.output};
}

class SystemChecksSandbox : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so outside the sandbox nothing is
  // mounted over /dev or /proc/partitions and nothing is written under /etc.
  void SetUp() override { ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1"); }
  void TearDown() override {
    Standins::ClearUname();
    for (const std::string& path : made_) fs::remove_all(path);
  }
  // Paths that TearDown deletes, also after a failed assertion. A path may be added before it
  // exists, because remove_all accepts a missing one.
  std::vector<std::string> made_;
};

TEST_F(SystemChecksSandbox, KnownKernelDefects) {
  // The one row is neither an sd device nor of major 58, so the device and LVM checks add nothing
  // and only the kernel defects show.
  FixturePartitions partitions(PartitionsTable({" 254        0  268435456 vda"}));
  // The edges of the ranges in HasKernelDefect. "164.1.1" reads as 164 and 1, which is not above
  // 1, so row 2 stays out and only row 3 matches; "164.2.1" reads as 164 and 2 and matches both.
  // "164.el5" has no second number and also misses row 2. "2.6.18-el5" has no number at all and
  // matches nothing.
  struct Case {
    const char* release;
    std::string issues;
  } cases[] = {
      {"2.6.18-150.el5", kDefect[1] + kDefect[2]},
      {"2.6.18-164.el5", kDefect[2]},
      {"2.6.18-164.1.1.el5", kDefect[2]},
      {"2.6.18-164.2.1.el5", kDefect[1] + kDefect[2]},
      {"2.6.18-178.el5", kDefect[1]},
      {"2.6.18-128.el5", kDefect[1] + kDefect[2]},
      {"2.6.18-127.el5", kDefect[1]},
      {"2.6.18-194.el5", ""},
      {"2.6.18-el5", ""},
      {"2.6.32-71.el6", kDefect[0]},
      {"2.6.32-278.el6.x86_64", kDefect[0]},
      {"2.6.32-279.el6", ""},
      {"2.6.32-70.el6", ""},
      {"3.10.0-514.21.2.el7.x86_64", kDefect[3]},
      {"3.10.0-514.21.1.el7.x86_64", ""},
      {"2.4.21-4.EL", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CollectSystemIssues(c.release), c.issues) << c.release;
}

TEST_F(SystemChecksSandbox, LvmVolumesOnA24Kernel) {
  // Major 58 in the second row is what counts as LVM; the name lvma plays no part.
  FixturePartitions partitions(PartitionsTable({"   3     1     524288 hda1", "  58     0    1048576 lvma"}));
  EXPECT_EQ(CollectSystemIssues("2.4.21-4.EL"), kLvm);
  EXPECT_EQ(CollectSystemIssues("2.6.9-5.EL"), "") << "only 2.4 kernels";
}

TEST_F(SystemChecksSandbox, PartitionsWithoutTheirNodeOrWithAnotherOne) {
  FixturePartitions partitions(PartitionsTable({
      "   8        0   10485760 sda",
      "   8        1    1048576 sda1",
      "   8       16   10485760 sdb",
      "   8       17    1048576 sdb1",
      "   3        1     524288 hda1",
      " 253        0    1048576 dm-0",
      "   7        0      12345 loop0",
  }));
  // sda and sdb agree with the table. sda1 has minor 5 instead of 1 and is a conflict, and sdb1
  // has no node. hda1, dm-0 and loop0 have none either, but names not beginning with "sd" are
  // skipped.
  PrivateDev dev({{"sda", 8, 0}, {"sda1", 8, 5}, {"sdb", 8, 16}});
  std::string expected = std::string(kMissingHeader) + "sdb1(8,17)\n" + kConflictHeader +
                         "sda1(8,1) -> /dev/sda1(8,5)\n";
  EXPECT_EQ(CheckPartitionDevices(), expected);
  // The device section is one item, after the kernel's.
  EXPECT_EQ(CollectSystemIssues("2.6.32-71.el6"), kDefect[0] + "* " + expected + "\n");
}

TEST_F(SystemChecksSandbox, AgreeingNodesAndOtherDevicesGiveNothing) {
  FixturePartitions partitions(PartitionsTable({"   8  0  100 sda", "   3  1  100 hda1", "   7  0  10 loop0"}));
  // hda1 and loop0 are left without nodes on purpose: their absence must not be reported.
  PrivateDev dev({{"sda", 8, 0}});
  EXPECT_EQ(CheckPartitionDevices(), "");
}

TEST_F(SystemChecksSandbox, Utf8ModuleWhereTheDistributionAsksForIt) {
  FixturePartitions partitions(PartitionsTable({}));
  WriteFile("/etc/issue", "Ubuntu 14.04.6 LTS \\n \\l\n\n");
  ASSERT_FALSE(Standins::Install("generic", "lsb_release").empty());
  const std::string release = "4.4.0-148-generic";
  const std::string module = "/lib/modules/" + release + "/kernel/fs/nls/nls_utf8.ko";
  made_.push_back("/lib/modules/" + release);
  // The minor number is read as an integer, so 12.04 gives 4 and lies above 12.3, which gives 3. A
  // bare 16 leaves the minor at 0 and passes on its major alone. Empty output holds no number, so
  // the check reports nothing.
  struct Case {
    const char* lsb_output;
    int lsb_status;
    bool module;
    std::string issues;
  } cases[] = {
      {"Release:\t14.04\n", 0, false, kUtf8Missing},
      {"Release:\t14.04\n", 0, true, ""},
      {"Release:\t12.10\n", 0, false, kUtf8Missing},
      {"Release:\t12.04\n", 0, false, kUtf8Missing},
      {"Release:\t12.3\n", 0, false, ""},
      {"Release:\t11.10\n", 0, false, ""},
      {"Release:\t16\n", 0, false, kUtf8Missing},
      {"", 1, false, ""},
  };
  for (const Case& c : cases) {
    Standins::SetAnswer("lsb_release", {.output = c.lsb_output, .status = c.lsb_status});
    // The check only stats the module, so an empty file will do. Otherwise it is removed, since an
    // earlier case may have left it behind.
    if (c.module)
      WriteFile(module, "");
    else
      fs::remove(module);
    EXPECT_EQ(Probe({"collect", release}).output, c.issues) << c.lsb_output << c.module;
  }
  EXPECT_THAT(Standins::ReadTrace("lsb_release").back().arguments, testing::ElementsAre("-r"));

  // A distribution without the check never asks lsb_release.
  WriteFile("/etc/issue", "Debian GNU/Linux 12 \\n \\l\n\n");
  WriteFile("/etc/redhat-release", "CentOS Linux release 7.9.2009 (Core)\n");
  made_.push_back("/etc/redhat-release");
  // The last case left lsb_release answering with nothing, which alone would give an empty result.
  // Only the unchanged number of traced calls shows that the tool was not asked.
  size_t calls = Standins::ReadTrace("lsb_release").size();
  EXPECT_EQ(Probe({"collect", release}).output, "");
  EXPECT_EQ(Standins::ReadTrace("lsb_release").size(), calls);
}

TEST_F(SystemChecksSandbox, UnattendedWarningOnStandardOutput) {
  FixturePartitions partitions(PartitionsTable({" 254        0  268435456 vda"}));
  ProbeRun run = Probe({"run"}, "2.6.32-71.el6");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "Warning\n" + std::string(kIssuesHeader) + kDefect[0]);
  // This release begins with none of the prefixes looked for, so RunSystemChecks returns before it
  // prints even the title.
  run = Probe({"run"}, "5.10.0-21-amd64");
  EXPECT_EQ(run.output, "") << "no issue, no output";
}

TEST_F(SystemChecksSandbox, LongWarningScrollsOnASmallScreen) {
  std::vector<std::string> rows;
  // Names and minors run together from sdb1 with 16 to sdb20 with 35, so "sdb20(8,35)" marks the
  // end of the list.
  for (int i = 0; i < 20; ++i)
    rows.push_back("   8  " + std::to_string(16 + i) + "  100 sdb" + std::to_string(i + 1));
  FixturePartitions partitions(PartitionsTable(rows));
  std::string pattern = "/tmp/system_checks_tmux_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  // The tmux server is a local object and is gone before TearDown deletes this directory.
  made_.push_back(pattern);
  Standins::SetUname("2.6.32-71.el6");
  TestSupport::TmuxServer tmux(pattern, "system-checks");
  std::vector<std::string> environment = Standins::UnameEnvironment(UNAME_SHIM);
  // The probe takes its locale from the environment, and the frame characters around the title
  // need UTF-8.
  environment.push_back("LANG=C.UTF-8");
  // The sleep keeps the shell going after the probe ends, so the screen can still be read. Of 15
  // rows, an odd number, TextRowsThatFit leaves 15 - 12 = 3 for the text, far fewer than the list
  // needs.
  ASSERT_TRUE(tmux.Start(LinuxEx::ShellQuote(SYSTEM_CHECKS_PROBE) + " --screen run; sleep 30", 80, 15,
                         environment));
  ASSERT_TRUE(tmux.WaitForScreen("OK")) << tmux.Screen();
  std::string screen = tmux.Screen();
  // The whole window is on the screen, its title too.
  EXPECT_THAT(screen, testing::HasSubstr("┤ Warning ├"));
  EXPECT_THAT(screen, testing::HasSubstr("The following issues have been detected"));
  EXPECT_THAT(screen, testing::Not(testing::HasSubstr("sdb20(8,35)"))) << "the end of the text scrolls";
  // Moving down through the text box brings the last entry into view.
  ASSERT_TRUE(tmux.SendKeys({"Tab"}));
  // Thirty steps are more than the text has rows beyond the three shown, so the end is reached;
  // the keys take effect with a delay, hence the wait below.
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(tmux.SendKeys({"Down"}));
  ASSERT_TRUE(tmux.WaitForScreen("sdb20(8,35)")) << tmux.Screen();
}

}  // namespace
