// Proxy and port settings over the real /etc/Corvane inside the sandbox.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <cstdio>
#include <string>
#include <vector>

#include "core/include/common/registry/helpers.h"
#include "enterprise/common/settings/settings.h"
#include "enterprise/zaf/zaf_helpers/zaf_helpers.h"
#include "logging/trace.h"

namespace {

constexpr const char16_t* kProxy = u"Software\\Corvane\\Global\\HttpProxy";
constexpr const char16_t* kPortKey = u"Software\\Corvane\\Quillstream\\Settings";

// Gives each test an empty /etc/Corvane and freshly initialized settings. The directory is removed
// before Settings::Initialize, so nothing from an earlier test can be picked up, and again after
// Deinitialize.
class ZafSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("CORVANE_IN_SANDBOX"), nullptr) << "runs only inside the sandbox";
    std::filesystem::remove_all("/etc/Corvane");
    Common::Error error;
    Settings::Initialize(error);
  }
  void TearDown() override {
    Settings::Deinitialize();
    std::filesystem::remove_all("/etc/Corvane");
  }
  static uint32_t Dword(const char16_t* name) {
    // A start value that no test expects, so a read that fails cannot pass for a stored 0 or 1.
    uint32_t value = 0xDEAD;
    EXPECT_FALSE(RegistryReadValue(Common::kHkeyLocalMachine, kProxy, name, value).Failed()) << "dword";
    return value;
  }
  static std::u16string Text(const char16_t* name) {
    std::u16string value = u"<none>";
    EXPECT_FALSE(RegistryReadValue(Common::kHkeyLocalMachine, kProxy, name, value).Failed()) << "string";
    return value;
  }
};

// Collects every traced text with its level.
class Recorder final : public Logging::TraceSink {
 public:
  // The sink is registered by its address, so it must stay where it is until the destructor takes
  // it off again.
  Recorder() { Logging::RegisterTraceSink(this); }
  ~Recorder() override { Logging::UnregisterTraceSink(this); }
  void OnText(void*, int32_t level, uint32_t, uint32_t, const std::u16string& text) override {
    // Narrows each UTF-16 unit to one char, which keeps ASCII text intact; the traces compared
    // below are ASCII.
    lines.push_back(std::to_string(level) + " " + std::string(text.begin(), text.end()));
  }
  void OnError(void*, int32_t, const Common::Error&) override {}
  bool AcceptsAll() const override { return true; }
  std::vector<std::string> lines;
};

// The mode as the stat tool prints it.
std::string StatMode(const char* path) {
  std::string command = std::string("stat -c %a ") + path;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  char buffer[64] = {};
  // fgets keeps the line end, which is why the expected mode is "600\n". No output at all gives an
  // empty string.
  std::string out = fgets(buffer, sizeof buffer, pipe) ? buffer : "";
  pclose(pipe);
  return out;
}

// Comparing the whole list also proves what is absent: neither the login nor the password shows up
// in a line. The save traces the host with its blanks, the load traces it trimmed, as it was
// stored.
TEST_F(ZafSandbox, SaveAndLoadTraceTheHostAsGivenButNoPassword) {
  Recorder trace;
  ASSERT_TRUE(ZafHelpers::SaveHttpProxySettings({" 10.0.0.1 ", 3128, "user", "hidden"}));
  ZafHelpers::HttpProxySettings loaded;
  ASSERT_TRUE(ZafHelpers::LoadHttpProxySettings(loaded));
  ASSERT_TRUE(ZafHelpers::SaveHttpProxySettings({"", 0, "", ""}));
  EXPECT_FALSE(ZafHelpers::LoadHttpProxySettings(loaded));
  EXPECT_EQ(trace.lines, (std::vector<std::string>{"1 Saved Corvane HTTP proxy settings  10.0.0.1 :3128",
                                                   "1 HTTP proxy is enabled by Corvane settings",
                                                   "1 Corvane provided HTTP proxy settings 10.0.0.1:3128",
                                                   "1 Saved Corvane HTTP proxy settings :0",
                                                   "1 HTTP proxy is disabled by Corvane settings"}));
  // Drops the earlier lines so that the list below holds only what the failing save traces.
  trace.lines.clear();
  // A save that fails says so.
  std::filesystem::remove_all("/etc/Corvane");
  std::filesystem::create_directories("/etc/Corvane");
  // The temporary stream closes at the end of the statement, so the unreadable content is in the
  // file before the save opens it.
  std::ofstream("/etc/Corvane/Global.config") << "garbage";
  EXPECT_FALSE(ZafHelpers::SaveHttpProxySettings({"p", 1, "", ""}));
  EXPECT_EQ(trace.lines, (std::vector<std::string>{"1 Failed to save Corvane HTTP proxy settings"}));
}

TEST_F(ZafSandbox, SaveWritesAPrivateFileAndLoadReadsItBack) {
  ZafHelpers::HttpProxySettings saved{" 10.0.0.1 ", 3128, "user", "s\u00e9cret"};
  ASSERT_TRUE(ZafHelpers::SaveHttpProxySettings(saved));
  EXPECT_EQ(Dword(u"Enabled"), 1u);
  EXPECT_EQ(Text(u"Host"), u"10.0.0.1");
  EXPECT_EQ(Dword(u"Port"), 3128u);
  EXPECT_EQ(Text(u"Login"), u"user");
  // The accented letter takes two bytes in UTF-8 and one unit in UTF-16, so this and the load
  // below check the conversion in both directions.
  EXPECT_EQ(Text(u"Password"), u"s\u00e9cret");
  struct stat st;
  ASSERT_EQ(stat("/etc/Corvane/Global.config", &st), 0);
  // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky;
  // 0600 leaves access to the owner alone, as the file holds a password.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(StatMode("/etc/Corvane/Global.config"), "600\n");

  ZafHelpers::HttpProxySettings loaded;
  EXPECT_TRUE(ZafHelpers::LoadHttpProxySettings(loaded));
  EXPECT_EQ(loaded.host, "10.0.0.1");
  EXPECT_EQ(loaded.port, 3128);
  EXPECT_EQ(loaded.login, "user");
  EXPECT_EQ(loaded.password, "s\u00e9cret");
}

// An empty host is a valid save that turns the proxy off, even with port 0. Loading then returns
// false and must leave the caller's fields untouched.
TEST_F(ZafSandbox, EmptyHostDisablesAndLoadChangesNothing) {
  ASSERT_TRUE(ZafHelpers::SaveHttpProxySettings({"", 0, "", ""}));
  EXPECT_EQ(Dword(u"Enabled"), 0u);
  EXPECT_EQ(Text(u"Host"), u"");
  ZafHelpers::HttpProxySettings mine{"keep", 1, "l", "p"};
  EXPECT_FALSE(ZafHelpers::LoadHttpProxySettings(mine));
  EXPECT_EQ(mine.host, "keep");
  EXPECT_EQ(mine.port, 1);
  // Nothing stored at all: also disabled.
  std::filesystem::remove_all("/etc/Corvane");
  EXPECT_FALSE(ZafHelpers::LoadHttpProxySettings(mine));
}

TEST_F(ZafSandbox, LoadKeepsFieldsTheRegistryDoesNotHold) {
  // Writes single values straight to the registry, to reach states that a save would not leave
  // behind, such as a host without a port.
  auto set = [](const char16_t* name, const Common::RegValueData& data) {
    ASSERT_FALSE(RegistrySetValue(Common::kHkeyLocalMachine, kProxy, name, data).Failed());
  };
  set(u"Enabled", uint32_t{1});
  set(u"Host", std::u16string(u"p"));
  // The port comes from the caller here, because the registry has none yet: 8080 must survive the
  // load.
  ZafHelpers::HttpProxySettings with_port{"", 8080, "", ""};
  EXPECT_TRUE(ZafHelpers::LoadHttpProxySettings(with_port));
  EXPECT_EQ(with_port.host, "p");
  EXPECT_EQ(with_port.port, 8080);
  // Neither the registry nor the caller supplies a port, so there is no usable proxy and the load
  // fails.
  ZafHelpers::HttpProxySettings without_port;
  EXPECT_FALSE(ZafHelpers::LoadHttpProxySettings(without_port));
  // A port outside 1..65535 is refused, not cut to its low 16 bits.
  set(u"Port", uint32_t{70000});
  // Cut to 16 bits, 70000 would become 4464 (70000 - 65536); the caller's 81 has to stay instead.
  ZafHelpers::HttpProxySettings out_of_range{"", 81, "", ""};
  EXPECT_TRUE(ZafHelpers::LoadHttpProxySettings(out_of_range));
  EXPECT_EQ(out_of_range.port, 81);
  // A port of the wrong type reads as missing.
  set(u"Port", std::u16string(u"3128"));
  ZafHelpers::HttpProxySettings wrong_type{"", 82, "", ""};
  EXPECT_TRUE(ZafHelpers::LoadHttpProxySettings(wrong_type));
  EXPECT_EQ(wrong_type.port, 82);
}

TEST_F(ZafSandbox, SaveRefusesAProxyWithoutPortAndReportsFailedWrites) {
  // The refusal comes before anything is written, as the missing file shows. Port 0 is accepted
  // only together with an empty host.
  EXPECT_FALSE(ZafHelpers::SaveHttpProxySettings({"proxy", 0, "", ""}));
  EXPECT_FALSE(std::filesystem::exists("/etc/Corvane/Global.config"));
  // A registry file that does not parse is left alone and the save fails.
  std::filesystem::create_directories("/etc/Corvane");
  std::ofstream("/etc/Corvane/Global.config") << "garbage";
  EXPECT_FALSE(ZafHelpers::SaveHttpProxySettings({"proxy", 3128, "", ""}));
  std::ifstream in("/etc/Corvane/Global.config");
  std::ostringstream bytes;
  // Reads the file back whole, to show that the failed save did not replace content it could not
  // parse.
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(), "garbage");
}

TEST_F(ZafSandbox, HttpServerPortFromStringOrDword) {
  EXPECT_EQ(ZafHelpers::GetHttpServerPortNumber(), 43234u);  // missing
  // Text and 32-bit numbers are both accepted within 1..65535; whatever else is stored falls back
  // to 43234. "65535" and "65536" sit on either side of the limit, "80x" shows that the whole text
  // must be a number, and a 64-bit 8080 is refused for its type although its value would fit.
  struct Case {
    Common::RegValueData stored;
    uint32_t port;
  } cases[] = {
      {std::u16string(u"8080"), 8080},
      {std::u16string(u"abc"), 43234},
      {std::u16string(u"0"), 43234},
      {std::u16string(u"65535"), 65535},
      {std::u16string(u"65536"), 43234},
      {std::u16string(u"80x"), 43234},
      {uint32_t{9090}, 9090},
      {uint32_t{0}, 43234},
      {uint32_t{70000}, 43234},
      {uint64_t{8080}, 43234},
  };
  for (const Case& c : cases) {
    // Each case overwrites the same value, so the type may change from text to number between two
    // reads and no state is carried over.
    ASSERT_FALSE(RegistrySetValue(Common::kHkeyLocalMachine, kPortKey, u"ZafHttpPort", c.stored).Failed());
    EXPECT_EQ(ZafHelpers::GetHttpServerPortNumber(), c.port) << "case for " << c.port;
  }
}

}  // namespace
