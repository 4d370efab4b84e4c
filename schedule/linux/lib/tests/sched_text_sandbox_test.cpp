// Text helpers, the compact clock reading and the expansion of
// substitution variables (with no variables defined). In the sandbox: the
// clock reading logs, the log reads its settings from the registry, and
// opening the registry makes /etc/Corvane.
#include "schedule/linux/lib/sched_text.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>

#include <cstring>
#include <regex>

#include "core/common/tests/syscall_refusal.h"
#include "schedule/linux/lib/sched_interface.h"
#include "schedule/linux/lib/sched_settings.h"

namespace {

using namespace Scheduler;

class LocalZone : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
  }
  void TearDown() override {
    SetClockForTesting(nullptr);
    ::unsetenv("TZ");
    ::tzset();
  }
};

std::chrono::system_clock::time_point FixedNoon() {
  // 2024-05-06 12:30:05 UTC, a Monday: 14:30:05 in Berlin.
  return std::chrono::system_clock::time_point(std::chrono::seconds(1714998605));
}

TEST_F(LocalZone, TimeToLogStringAndCompactTime) {
  SchedulerTime t;
  t.SetSeconds(1714998605);
  EXPECT_EQ(TimeToLogString(t), "5:6 14:30 Wday=1");

  SetClockForTesting(FixedNoon);
  CompactTime c{};
  ASSERT_EQ(GetCurTime(&c), 0u);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&c);
  const unsigned char expected[8] = {5, 30, 14, 6, 5, 2024 & 0xFF, 2024 >> 8, 0};
  EXPECT_EQ(std::memcmp(bytes, expected, 8), 0);
  EXPECT_EQ(GetCurTime(nullptr), 87u);
}

TEST(SchedTextTest, LogFileNames) {
  using namespace std::chrono;
  // 2018-12-05 13:04:05.678 UTC
  system_clock::time_point when{milliseconds(1544015045678LL)};
  std::string name = MakeLogFileNameAt(when, "", "-main").value_or("");
  const std::string guid = "[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}";
  EXPECT_TRUE(std::regex_match(name, std::regex("2018\\.12\\.05-13\\.04\\.05\\.678-" + guid + "-main\\.log"))) << name;
  std::string prefixed = MakeLogFileNameAt(when, "wrap", nullptr).value_or("");
  EXPECT_TRUE(std::regex_match(prefixed, std::regex("2018\\.12\\.05-13\\.04\\.05\\.678-wrap-" + guid + "\\.log")))
      << prefixed;
  EXPECT_NE(MakeLogFileNameAt(when, "", nullptr), MakeLogFileNameAt(when, "", nullptr));
}

TEST(SchedTextTest, NoLogFileNameWithoutRandomBytes) {
  // Two runs in one millisecond must not share a log: without random bytes
  // there is no GUID, and so no name, rather than a name made of zeros.
  const RefusedChild child = RunWithRefusedCalls({__NR_getrandom}, EPERM, [] {
    std::chrono::system_clock::time_point when{std::chrono::milliseconds(1544015045678LL)};
    return MakeLogFileNameAt(when, "", "-main").has_value() ? 11 : 0;
  });
  ASSERT_TRUE(WIFEXITED(child.status)) << child.logged;
  ASSERT_FALSE(child.FilterRefused()) << "no seccomp filter here";
  EXPECT_EQ(WEXITSTATUS(child.status), 0) << child.logged;
}

TEST(SchedTextTest, NumbersAndNarrowing) {
  EXPECT_EQ(UnsignedToString(4294967295u), "4294967295");
  EXPECT_EQ(IntToString(-7), "-7");
  const char16_t units[] = {u'a', 0x0142, u'z'};
  EXPECT_EQ(NarrowCopy(units, 3), std::string("a\x42z"));
}

TEST(SchedTextTest, ExpansionWithoutVariables) {
  struct Case {
    const char16_t* source;
    uint32_t result;
    std::u16string output;
  } cases[] = {
      {u"plain text", 0, u"plain text"},
      {u"a**b", 0, u"a*b"},
      {u"**", 0, u"*"},
      {u"pre*Nope*post", 15003, u"pre"},
      {u"ends with a star*", 15003, u"ends with a star"},
      {u"*", 15003, u""},
  };
  for (const Case& c : cases) {
    std::u16string out;
    EXPECT_EQ(ExpandSubstitutions(c.source, out, 0), c.result);
    EXPECT_EQ(out, c.output);
  }
  std::u16string out = u"kept";
  EXPECT_EQ(ExpandSubstitutions(nullptr, out, 0), 0u);
  EXPECT_EQ(out, u"kept");
  EXPECT_EQ(ExpandSubstitutions(u"x", out, 256), 15003u);
}

}  // namespace
