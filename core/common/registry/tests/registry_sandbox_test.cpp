// Registry behaviour that needs the real /etc/Corvane, real processes, a
// real user and file-system faults; runs as root inside the sandbox.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/file/unix/file_error.h"
#include "core/include/common/registry/helpers.h"
#include "core/linex/byte_range_lock.h"

namespace {

struct KeyDeleter {
  void operator()(Common::RegKey* key) const { delete key; }
};
using Key = std::unique_ptr<Common::RegKey, KeyDeleter>;

// Runs a shell-free command line and answers its exit status; its standard
// output goes to `out` when given.
int RunCommand(const std::vector<std::string>& args, std::string* out = nullptr) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, got);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Every value name of a key, through a fresh tree.
std::set<std::u16string> ValueNames(const char16_t* path) {
  std::set<std::u16string> names;
  Common::RegKey* raw = nullptr;
  Common::Error error = RegistryOpenKey(Common::kHkeyLocalMachine, path, &raw);
  EXPECT_FALSE(error.Failed()) << std::hex << error.Code();
  Key key(raw);
  if (!key) return names;
  std::unique_ptr<Common::RegKey::ValueIterator> it(key->GetValueIterator());
  for (; it && it->IsValid(); it->Next()) {
    std::unique_ptr<Common::RegValue> value(it->Get());
    std::u16string name;
    if (value && !value->GetName(name).Failed()) names.insert(name);
  }
  return names;
}

class RegistrySandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(std::getenv("CORVANE_IN_SANDBOX") != nullptr, true) << "runs only inside the sandbox";
    std::filesystem::remove_all("/etc/Corvane");
  }
  void TearDown() override { std::filesystem::remove_all("/etc/Corvane"); }
};

TEST_F(RegistrySandbox, CurrentUserKeysLiveInTheUsersHome) {
  ASSERT_EQ(RunCommand({"useradd", "-m", "-d", "/home/regprobe", "regprobe"}), 0);
  // The probe must be reachable by the user: a copy in /tmp.
  std::filesystem::copy_file(REGISTRY_PROBE, "/tmp/registry_probe",
                             std::filesystem::copy_options::overwrite_existing);
  chmod("/tmp/registry_probe", 0755);
  EXPECT_EQ(RunCommand({"runuser", "-u", "regprobe", "--", "/tmp/registry_probe", "set", "80000001", "Global\\Sub",
                 "greeting", "hello"}),
            0);
  const std::string file = "/home/regprobe/.Corvane/.hkcu_Global.config";
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  struct stat home;
  ASSERT_EQ(stat("/home/regprobe", &home), 0);
  EXPECT_EQ(st.st_uid, home.st_uid);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
  std::string out;
  EXPECT_EQ(RunCommand({"runuser", "-u", "regprobe", "--", "/tmp/registry_probe", "get", "80000001", "global\\sub",
                 "GREETING"},
                &out),
            0);
  EXPECT_EQ(out, "hello\n");
  // root's own HKEY_CURRENT_USER is elsewhere and does not see it.
  EXPECT_NE(RunCommand({REGISTRY_PROBE, "get", "80000001", "Global\\Sub", "greeting"}), 0);
  // An unprivileged user cannot create the machine-wide directory: the
  // file system's refusal is the error.
  EXPECT_NE(RunCommand({"runuser", "-u", "regprobe", "--", "/tmp/registry_probe", "set", "80000002",
                 "Software\\Corvane\\Global", "x", "y"}, &out),
            0);
  char expected[64];
  std::snprintf(expected, sizeof expected, "set failed: 0x%X\n", FileCodeForErrno(EACCES, kFileCreateError));
  EXPECT_EQ(out, expected);
  EXPECT_FALSE(std::filesystem::exists("/etc/Corvane/Global.config"));
  RunCommand({"userdel", "-r", "regprobe"});
  std::filesystem::remove("/tmp/registry_probe");
}

TEST_F(RegistrySandbox, UserWithoutPasswdEntryOrHomeUsesTheMachineDirectory) {
  std::filesystem::create_directories("/etc/Corvane");
  chmod("/etc/Corvane", 0777);
  std::filesystem::copy_file(REGISTRY_PROBE, "/tmp/registry_probe",
                             std::filesystem::copy_options::overwrite_existing);
  chmod("/tmp/registry_probe", 0755);
  // uid 54321 has no passwd entry; HOME is removed from the environment.
  EXPECT_EQ(RunCommand({"setpriv", "--reuid=54321", "--regid=54321", "--clear-groups", "env", "-u", "HOME",
                        "/tmp/registry_probe", "set", "80000001", "Global", "x", "y"}),
            0);
  EXPECT_TRUE(std::filesystem::exists("/etc/Corvane/.hkcu_Global.config"));
  // Seen from the machine's mount, the user's file is a key of its own name.
  Common::RegKey* raw = nullptr;
  ASSERT_FALSE(RegistryOpenKey(Common::kHkeyLocalMachine, u"Software\\Corvane\\.hkcu_Global", &raw).Failed());
  delete raw;
  std::filesystem::remove("/tmp/registry_probe");
}

// A passwd entry counts even when its home is empty: HOME is then not used.
TEST_F(RegistrySandbox, PasswdEntryWithAnEmptyHomeUsesTheMachineDirectory) {
  std::filesystem::create_directories("/etc/Corvane");
  chmod("/etc/Corvane", 0777);
  std::filesystem::create_directories("/tmp/elsewhere");
  chmod("/tmp/elsewhere", 0777);
  {
    std::ofstream passwd("/etc/passwd", std::ios::app);
    passwd << "reghomeless:x:54322:54322:::/bin/sh\n";
  }
  std::filesystem::copy_file(REGISTRY_PROBE, "/tmp/registry_probe",
                             std::filesystem::copy_options::overwrite_existing);
  chmod("/tmp/registry_probe", 0755);
  EXPECT_EQ(RunCommand({"setpriv", "--reuid=54322", "--regid=54322", "--clear-groups", "env", "HOME=/tmp/elsewhere",
                        "/tmp/registry_probe", "set", "80000001", "Global", "x", "y"}),
            0);
  EXPECT_TRUE(std::filesystem::exists("/etc/Corvane/.hkcu_Global.config"));
  EXPECT_FALSE(std::filesystem::exists("/tmp/elsewhere/.Corvane"));
  std::filesystem::remove("/tmp/registry_probe");
  std::filesystem::remove_all("/tmp/elsewhere");
}

TEST_F(RegistrySandbox, ConcurrentWritersLoseNothing) {
  constexpr int kProcesses = 8;
  constexpr int kValues = 500;
  // Each process saves after every few values: 160 saves racing for the file.
  constexpr int kBatch = 25;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    if (pid == 0) {
      std::string prefix = "p" + std::to_string(p) + "_";
      execl(REGISTRY_PROBE, REGISTRY_PROBE, "fill", "Software\\Corvane\\Stress\\Shared", prefix.c_str(),
            std::to_string(kValues).c_str(), std::to_string(kBatch).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::set<std::u16string> names = ValueNames(u"Software\\Corvane\\Stress\\Shared");
  EXPECT_EQ(names.size(), static_cast<size_t>(kProcesses * kValues));
  EXPECT_FALSE(std::filesystem::exists("/etc/Corvane/Stress.config.tmp"));
}

// True once /proc/locks shows a lock request of `pid` that waits. The limit
// is generous: on a loaded machine the sanitized probe takes seconds to start.
bool WaitsForALock(pid_t pid) {
  for (int i = 0; i < 6000; ++i) {
    std::istringstream locks(ReadFile("/proc/locks"));
    std::string line;
    const std::string owner = std::string(" ").append(std::to_string(pid)).append(" ");
    while (std::getline(locks, line))
      if (line.find("->") != std::string::npos && line.find(owner) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A load that waited for the lock while the file was replaced reads the
// new file.
TEST_F(RegistrySandbox, LoaderThatWaitedReadsTheReplacedFile) {
  ASSERT_EQ(RunCommand({REGISTRY_PROBE, "set", "80000002", "Software\\Corvane\\Wait", "first", "1"}), 0);
  const std::string path = "/etc/Corvane/Wait.config";
  // Hold the lock the way a saver does, so that the probe's load waits.
  int fd = GetDescriptor(path.c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  struct flock64 lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_len = 1;
  ASSERT_EQ(LinuxExRangeLock(fd, F_SETLKW64, &lock), 0);
  int from_child[2];
  ASSERT_EQ(pipe(from_child), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(from_child[1], 1);
    close(from_child[0]);
    execl(REGISTRY_PROBE, REGISTRY_PROBE, "get", "80000002", "Software\\Corvane\\Wait", "replaced",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(from_child[1]);
  EXPECT_TRUE(WaitsForALock(pid));
  // Meanwhile another writer replaces the file (by rename, as every save does).
  {
    std::ofstream("/etc/Corvane/Wait.config.other", std::ios::binary)
        << "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<registry name=\"Wait\">\r\n"
           "\t<value name=\"first\" type=\"TString\">\"1\"</value>\r\n"
           "\t<value name=\"replaced\" type=\"TString\">\"3\"</value>\r\n</registry>\r\n";
    ASSERT_EQ(rename("/etc/Corvane/Wait.config.other", path.c_str()), 0);
  }
  LinuxExClose(fd);
  std::string out;
  char buffer[256];
  ssize_t got;
  while ((got = read(from_child[0], buffer, sizeof buffer)) > 0) out.append(buffer, got);
  close(from_child[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The value exists only in the new file.
  EXPECT_EQ(out, "3\n");
}

// A save that waits for the lock while another writer replaces the file
// merges against the new file, not the one it first opened.
TEST_F(RegistrySandbox, SaverThatWaitedMergesAgainstTheReplacedFile) {
  ASSERT_EQ(RunCommand({REGISTRY_PROBE, "set", "80000002", "Software\\Corvane\\Wait", "first", "1"}), 0);
  const std::string path = "/etc/Corvane/Wait.config";
  int to_child[2], from_child[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(from_child), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(to_child[0], 0);
    dup2(from_child[1], 1);
    close(to_child[1]);
    close(from_child[0]);
    execl(REGISTRY_PROBE, REGISTRY_PROBE, "hold", "Software\\Corvane\\Wait", "late", "2",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  char loaded[16] = {};
  ASSERT_GT(read(from_child[0], loaded, sizeof loaded - 1), 0);  // the probe has loaded the file
  // Hold the lock the way a saver does, then let the probe save: it waits.
  int fd = GetDescriptor(path.c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  struct flock64 lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_len = 1;
  ASSERT_EQ(LinuxExRangeLock(fd, F_SETLKW64, &lock), 0);
  ASSERT_EQ(write(to_child[1], "go\n", 3), 3);
  close(to_child[1]);
  EXPECT_TRUE(WaitsForALock(pid));
  // Meanwhile another writer saves its version by rename, as every save does.
  std::ofstream("/etc/Corvane/Wait.config.other", std::ios::binary)
      << "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<registry name=\"Wait\">\r\n"
         "\t<value name=\"first\" type=\"TString\">\"1\"</value>\r\n"
         "\t<value name=\"replaced\" type=\"TString\">\"3\"</value>\r\n</registry>\r\n";
  ASSERT_EQ(rename("/etc/Corvane/Wait.config.other", path.c_str()), 0);
  LinuxExClose(fd);
  int status = 0;
  waitpid(pid, &status, 0);
  close(from_child[0]);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Merged against the old file, "replaced" would be lost.
  EXPECT_EQ(ValueNames(u"Software\\Corvane\\Wait"), (std::set<std::u16string>{u"first", u"late", u"replaced"}));
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST_F(RegistrySandbox, FullDiskKeepsTheOldFileAndReportsTheError) {
  ASSERT_EQ(RunCommand({REGISTRY_PROBE, "set", "80000002", "Software\\Corvane\\Global", "keep", "old"}), 0);
  const std::string before = ReadFile("/etc/Corvane/Global.config");
  ASSERT_FALSE(before.empty());
  // A tiny tmpfs over the registry directory, holding the file and filled up.
  ASSERT_EQ(mount("regfull", "/etc/Corvane", "tmpfs", 0, "size=64k"), 0);
  {
    std::ofstream("/etc/Corvane/Global.config", std::ios::binary) << before;
    int filler = open("/etc/Corvane/filler", O_WRONLY | O_CREAT, 0600);
    std::string block(4096, 'x');
    while (write(filler, block.data(), block.size()) > 0) {
    }
    close(filler);
  }
  std::string big(16384, 'b');
  Common::Error error = RegistrySetValue(Common::kHkeyLocalMachine, u"Software\\Corvane\\Global", u"big",
                                         Common::RegValueData(std::u16string(big.begin(), big.end())));
  EXPECT_EQ(error.Code(), Common::kRegFileSaveFailed);
  EXPECT_EQ(ReadFile("/etc/Corvane/Global.config"), before);
  EXPECT_FALSE(std::filesystem::exists("/etc/Corvane/Global.config.tmp"));
  // Once there is room again, the same save goes through.
  std::filesystem::remove("/etc/Corvane/filler");
  error = RegistrySetValue(Common::kHkeyLocalMachine, u"Software\\Corvane\\Global", u"big",
                           Common::RegValueData(std::u16string(big.begin(), big.end())));
  EXPECT_FALSE(error.Failed());
  EXPECT_EQ(ValueNames(u"Software\\Corvane\\Global"), (std::set<std::u16string>{u"big", u"keep"}));
  ASSERT_EQ(umount("/etc/Corvane"), 0);
}

TEST_F(RegistrySandbox, KilledSaverLeavesTheOldOrTheNewFile) {
  constexpr int kValues = 400;
  std::mt19937 random(12345);
  for (int round = 0; round < 50; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      execl(REGISTRY_PROBE, REGISTRY_PROBE, "churn", "Software\\Corvane\\Churn\\Key",
            std::to_string(kValues).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char ready[8] = {};
    ASSERT_GT(read(fds[0], ready, sizeof ready - 1), 0) << "round " << round;
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(fds[0]);
    // Whatever the moment, the file is a whole registry document holding
    // one generation of every value.
    Common::RegKey* raw = nullptr;
    Common::Error error = RegistryOpenKey(Common::kHkeyLocalMachine, u"Software\\Corvane\\Churn\\Key", &raw);
    ASSERT_FALSE(error.Failed()) << "round " << round << " code " << std::hex << error.Code();
    Key key(raw);
    std::set<uint32_t> generations;
    size_t count = 0;
    std::unique_ptr<Common::RegKey::ValueIterator> it(key->GetValueIterator());
    for (; it && it->IsValid(); it->Next()) {
      std::unique_ptr<Common::RegValue> value(it->Get());
      Common::RegValueData data;
      ASSERT_TRUE(value && !value->GetValue(data).Failed());
      generations.insert(boost::get<uint32_t>(data));
      ++count;
    }
    EXPECT_EQ(count, static_cast<size_t>(kValues)) << "round " << round;
    EXPECT_EQ(generations.size(), 1u) << "round " << round;
  }
}

TEST_F(RegistrySandbox, ExistingModeIsKeptAndNewFilesArePrivate) {
  ASSERT_EQ(RunCommand({REGISTRY_PROBE, "set", "80000002", "Software\\Corvane\\Modes", "a", "1"}), 0);
  struct stat st;
  ASSERT_EQ(stat("/etc/Corvane/Modes.config", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(chmod("/etc/Corvane/Modes.config", 0640), 0);
  ASSERT_EQ(RunCommand({REGISTRY_PROBE, "set", "80000002", "Software\\Corvane\\Modes", "b", "2"}), 0);
  ASSERT_EQ(stat("/etc/Corvane/Modes.config", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // The mount directories are made when first reached.
  EXPECT_TRUE(std::filesystem::is_directory("/etc/Corvane"));
}

}  // namespace
