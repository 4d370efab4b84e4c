#include "linux_install/options/options.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

TEST(OptionsTest, ProgramNameFromTheFirstArgument) {
  struct Case {
    std::string argv0;
    std::string name;
  } cases[] = {
      {"/bin/../bin/sh", "sh"},
      {"./no-such-program", "no-such-program"},
      {"plain", "plain"},
  };
  for (Case& c : cases) {
    ResolveProgramPath(c.argv0.data());
    EXPECT_STREQ(GetProgramName(), c.name.c_str()) << c.argv0;
  }
  // The name points into the argument: a later cut shows in it.
  char argv0[] = "/opt/x/tbsetup.inst";
  ResolveProgramPath(argv0);
  *std::strstr(argv0, ".inst") = '\0';
  EXPECT_STREQ(GetProgramName(), "tbsetup");
}

// The program's own file comes from the kernel, not from argv[0] against
// the current directory: a file of the program's name planted there, or the
// current directory changed after the start, reads nothing else.
TEST(OptionsTest, TheOwnProgramIsTheFileTheKernelStarted) {
  EXPECT_EXIT(
      {
        char dir[] = "/tmp/options_test_XXXXXX";
        if (!::mkdtemp(dir)) std::exit(2);
        std::string planted = std::string(dir) + "/install_options_tests";
        std::FILE* file = std::fopen(planted.c_str(), "w");
        std::fputs("planted", file);
        std::fclose(file);
        if (::chdir(dir) != 0) std::exit(2);
        OpenOwnProgram();
        char argv0[] = "install_options_tests";
        ResolveProgramPath(argv0);
        const std::string path = GetProgramPath();
        const std::string first = path;
        OpenOwnProgram();  // once only
        std::filesystem::remove_all(dir);
        std::error_code ec;
        const bool same = std::filesystem::equivalent(path, "/proc/self/exe", ec);
        std::fprintf(stderr, "%s same=%d again=%d\n", path.substr(0, 14).c_str(), same,
                     GetProgramPath() == first);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "^/proc/self/fd/ same=1 again=1\n$");
}

TEST(OptionsTest, OptionTextsAreOwnedCopies) {
  char* text = nullptr;
  std::string value = "first";
  SetOptionText(text, value.c_str());
  value = "changed";
  EXPECT_STREQ(text, "first");
  SetOptionText(text, "second");
  EXPECT_STREQ(text, "second");
  SetOptionText(text, nullptr);
  EXPECT_EQ(text, nullptr);
}

// The proxy record is built once per process: each case in a child of its own.
[[noreturn]] void PrintProxyRecord(const char* host, int port, const char* login,
                                   const char* password) {
  SetOptionText(g_options.http_proxy_host, host);
  g_options.http_proxy_port = port;
  SetOptionText(g_options.http_proxy_login, login);
  SetOptionText(g_options.http_proxy_password, password);
  const ZafHelpers::HttpProxySettings* record = GetHttpProxyFromOptions();
  // Later option changes do not reach the record.
  g_options.http_proxy_port = 1;
  if (!record) {
    std::fprintf(stderr, "none\n");
  } else {
    std::fprintf(stderr, "<%s> <%u> <%s> <%s> same=%d\n", record->host.c_str(), record->port,
                 record->login.c_str(), record->password.c_str(),
                 record == GetHttpProxyFromOptions() && record->port != 1);
  }
  std::exit(0);
}

TEST(OptionsTest, ProxyRecordFromTheOptions) {
  EXPECT_EXIT(PrintProxyRecord(nullptr, 8080, "user", nullptr), testing::ExitedWithCode(0),
              "^none\n$");
  EXPECT_EXIT(PrintProxyRecord("proxy.local", 0, nullptr, nullptr), testing::ExitedWithCode(0),
              "^<proxy.local> <80> <> <> same=1\n$");
  EXPECT_EXIT(PrintProxyRecord("10.0.0.1", 65535, "u", "p w"), testing::ExitedWithCode(0),
              "^<10.0.0.1> <65535> <u> <p w> same=1\n$");
}

TEST(OptionsTest, OAuthIsAllowedUntilTheOptionsSayOtherwise) {
  EXPECT_TRUE(IsOAuthAllowed());
  SetOAuthAllowed(false);
  EXPECT_FALSE(IsOAuthAllowed());
  SetOAuthAllowed(true);
}

}  // namespace
