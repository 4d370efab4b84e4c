// The URL opener on a machine whose desktop programs are the stand-ins of
// tests/standins, put into /usr/bin of the sandbox; every listed program
// that the machine itself has is taken away first.
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "core/linex/run_program.h"
#include "enterprise/installer/url_opener/url_opener.h"
#include "tests/standins/standins.h"

namespace {

namespace fs = std::filesystem;

// A fixed path, so SetUp clears what an earlier run may have left before filling it.
const fs::path kFiles = "/var/tmp/url-opener-test";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return text;
}

class UrlOpenerSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    // Checked before anything else because the next steps delete real programs from system
    // directories.
    ASSERT_NE(std::getenv("CORVANE_IN_SANDBOX"), nullptr) << "runs only inside the sandbox";
    ::unsetenv("SUDO_UID");
    RemoveDesktopPrograms();
    fs::remove_all(kFiles);
    fs::create_directories(kFiles / "docs");
    std::ofstream(kFiles / "x.pdf") << "%PDF-1.4\n";
    std::ofstream(kFiles / "run.sh") << "#!/bin/sh\n";
    fs::permissions(kFiles / "run.sh", fs::perms::owner_all);
  }
  // SUDO_UID is dropped here too, so a test that sets it cannot change the user for the next one,
  // even when an assertion ended it early.
  void TearDown() override {
    ::unsetenv("SUDO_UID");
    fs::remove_all(kFiles);
  }

  // Every program of the lists, and dbus-launch, out of every directory
  // searched.
  static void RemoveDesktopPrograms() {
    // dbus-launch is in no program list, yet its presence changes the command for konqueror, so it
    // has to go as well.
    std::set<std::string> names = {"dbus-launch"};
    std::set<std::string> directories(kExecuteDirectories.begin(), kExecuteDirectories.end());
    // kMailPrograms needs no turn of its own: it is built from the same names and directories as
    // kWebPrograms.
    for (const DesktopProgramList* list : {&kWebPrograms, &kPdfPrograms}) {
      names.insert(list->programs.begin(), list->programs.end());
      directories.insert(list->directories.begin(), list->directories.end());
    }
    for (const std::string& directory : directories)
      for (const std::string& name : names) {
        std::error_code ignored;
        fs::remove(fs::path(directory) / name, ignored);
      }
  }

  // A fresh trace and no answers, so that call numbers start at 1.
  static void ForgetCalls() {
    std::ofstream(Standins::kRoot + "/trace", std::ios::trunc).close();
    for (const auto& entry : fs::directory_iterator(Standins::kRoot + "/answers")) fs::remove_all(entry.path());
  }
  // The calls recorded once `count` have arrived (the programs run detached).
  static std::vector<Standins::Call> Calls(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<Standins::Call> calls = Standins::ReadTrace();
    // Polls every 20 ms for at most 20 seconds and then returns what there is, so a missing call
    // shows up as a wrong count. A count of 0 returns the current trace without waiting.
    while (calls.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      calls = Standins::ReadTrace();
    }
    return calls;
  }
  // The user id the `call`-th call of `tool` ran as, once it is written.
  static std::string UserOf(const std::string& tool, int call) {
    // For the first firefox call this is answers/firefox/1.uid, which is why ForgetCalls must
    // empty the answers between cases.
    const fs::path file = Standins::kRoot + "/answers/" + tool + "/" + std::to_string(call) + ".uid";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return ReadFile(file);
  }
};

// Expected calls are compared in trace order, so a wrapper such as dbus-launch stands before the
// program it starts; a refused address has none.
struct OpenCase {
  const char* what;
  std::vector<std::string> installed;  // in /usr/bin, all of them the desktop stand-in but dbus-launch
  std::u16string address;
  bool opened;
  std::vector<Standins::Call> calls;
};

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

TEST_F(UrlOpenerSandbox, ProgramChosenByTheAddress) {
  const std::string docs = (kFiles / "docs").string();
  const std::string pdf = (kFiles / "x.pdf").string();
  // A shell would take the quotes away or split at a space, so this address shows that the
  // argument arrives without passing through one.
  const std::string quoted = "https://example.test/a'b c?x='1'";
  // Where a merged /usr makes /bin the same directory, the earlier name wins.
  const std::string konqueror = fs::equivalent("/bin", "/usr/bin") ? "/bin/konqueror" : "/usr/bin/konqueror";
  const OpenCase cases[] = {
      {"https with only firefox", {"firefox"}, u"https://example.test/", true,
       {{"firefox", {"https://example.test/"}}}},
      {"xdg-open comes before firefox", {"firefox", "xdg-open"}, u"https://example.test/", true,
       {{"xdg-open", {"https://example.test/"}}}},
      {"a single quote reaches the program unchanged", {"xdg-open"}, Wide(quoted), true, {{"xdg-open", {quoted}}}},
      {"mailto", {"xdg-open"}, u"mailto:someone@example.test", true,
       {{"xdg-open", {"mailto:someone@example.test"}}}},
      {"a local directory opens in a browser", {"xdg-open", "xpdf"}, Wide(docs), true, {{"xdg-open", {docs}}}},
      {"a local PDF opens in a viewer", {"xdg-open", "xpdf"}, Wide(pdf), true, {{"xpdf", {pdf}}}},
      {"an executable local file", {"xdg-open"}, Wide((kFiles / "run.sh").string()), false, {}},
      {"a missing path", {"xdg-open"}, Wide((kFiles / "missing").string()), false, {}},
      {"another scheme", {"xdg-open"}, u"ftp://example.test/", false, {}},
      {"no program at all", {}, u"https://example.test/", false, {}},
      {"konqueror through dbus-launch", {"konqueror", "dbus-launch"}, u"http://example.test/", true,
       {{"dbus-launch", {konqueror, "http://example.test/"}}, {"konqueror", {"http://example.test/"}}}},
      {"konqueror without dbus-launch", {"konqueror"}, u"http://example.test/", true,
       {{"konqueror", {"http://example.test/"}}}},
      {"execute: a named program with its argument", {"firefox"}, u"execute://firefox@https://example.test/x", true,
       {{"firefox", {"https://example.test/x"}}}},
      {"execute: a program name with a path is refused", {"firefox"}, u"execute://../usr/bin/firefox@x", false, {}},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without programs, since a leftover xdg-open would be picked ahead of
    // firefox.
    RemoveDesktopPrograms();
    ForgetCalls();
    for (const std::string& name : c.installed)
      Standins::Install(name == "dbus-launch" ? "dbus-launch" : "desktop-program", "/usr/bin/" + name);
    EXPECT_EQ(OpenUrlInDesktop(c.address), c.opened);
    const std::vector<Standins::Call> calls = Calls(c.calls.size());
    ASSERT_EQ(calls.size(), c.calls.size());
    for (size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].tool, c.calls[i].tool);
      EXPECT_EQ(calls[i].arguments, c.calls[i].arguments);
      // With SUDO_UID unset the program keeps the user of the test, here root. Call number 1 fits
      // because each tool runs once per case after ForgetCalls.
      EXPECT_EQ(UserOf(calls[i].tool, 1), "0");
    }
  }
}

TEST_F(UrlOpenerSandbox, ProgramInTheCurrentDirectoryIsNeverRun) {
  const fs::path marker = kFiles / "htmlview-ran";
  const fs::path planted = kFiles / "docs/htmlview";
  std::ofstream(planted) << "#!/bin/sh\ntouch " << marker.string() << "\n";
  fs::permissions(planted, fs::perms::owner_all);
  const fs::path before = fs::current_path();
  // The planted script's directory becomes the current one. SetUp has removed htmlview and the
  // other listed programs from the searched directories, so either call could succeed only by
  // running this script.
  fs::current_path(kFiles / "docs");
  EXPECT_FALSE(OpenUrlInDesktop(u"https://example.test/"));
  // The execute form goes past the program lists and searches kExecuteDirectories, so it is
  // checked separately.
  EXPECT_FALSE(OpenUrlInDesktop(u"execute://htmlview@x"));
  fs::current_path(before);
  // Programs start detached, so a script started by mistake needs a moment to create the marker.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(UrlOpenerSandbox, BrowserRunsAsTheUserWhoStartedSudo) {
  ASSERT_EQ(LinuxEx::RunProgram({.executable = "useradd", .arguments = {"-M", "corvane-desktop"}}).exit_status, 0);
  // getpwnam returns storage that a later look-up may overwrite, so the id is copied out right
  // away.
  const passwd* user = ::getpwnam("corvane-desktop");
  ASSERT_NE(user, nullptr);
  const std::string uid = std::to_string(user->pw_uid);
  ::setenv("SUDO_UID", uid.c_str(), 1);
  ForgetCalls();
  Standins::Install("desktop-program", "/usr/bin/firefox");
  // This goes to firefox by way of sudo, and the quotes and the space must survive that step as
  // well.
  const std::string address = "https://example.test/device?code='A B'";
  EXPECT_TRUE(OpenUrlInDesktop(Wide(address)));
  const std::vector<Standins::Call> calls = Calls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].tool, "firefox");
  EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{address}));
  EXPECT_EQ(UserOf("firefox", 1), uid);
}

}  // namespace
