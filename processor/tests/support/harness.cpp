// The test harness of the formatting library: safe assertions report only
// through the event callback, which counts them; the resource archive this
// program carries serves the catalogues.
#include <unicode/uloc.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "core/common/resource/resource.h"
#include "core/common/safe_assert.h"
#include "processor/tests/support/processor_test_support.h"

namespace ProcessorTest {

namespace {

std::atomic<int64_t> g_assertions{0};
std::mutex g_last_mutex;
std::string g_last;

// Null and texts with any other beginning are ignored, so the count covers failed assertions and
// no other events.
void CountAssertion(int32_t, uint32_t, uint32_t, const char* text) {
  if (text == nullptr || std::string(text).rfind("Assertion failed", 0) != 0) return;
  {
    // The text is stored before the count goes up, so a thread that sees the new count finds this
    // text or a later one.
    std::lock_guard<std::mutex> lock(g_last_mutex);
    g_last = text;
  }
  g_assertions.fetch_add(1);
}

// Before any assertion can be raised: the configuration is read once.
const bool g_assert_mode = (setenv("CORVANE_SAFE_ASSERT", "event", 1), true);

class Harness : public testing::Environment {
 public:
  // Runs before the first test. The ASSERT is fatal, so without an archive no test is run.
  void SetUp() override {
    Common::SetAssertEventCallback(&CountAssertion);
    ASSERT_NE(Common::GetResourceRoot(), nullptr) << "the test program carries no resource archive";
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
  }
};

// GoogleTest takes ownership of the harness and deletes it. The variable exists for its
// initialiser, which does the registering.
const testing::Environment* const g_harness = testing::AddGlobalTestEnvironment(new Harness);

}  // namespace

int64_t AssertionCount() { return g_assertions.load(); }

std::string LastAssertion() {
  std::lock_guard<std::mutex> lock(g_last_mutex);
  return g_last;
}

ScopedIcuLocale::ScopedIcuLocale(const char* locale, const char* zone) : old_locale_(icu::Locale::getDefault()) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale(locale), status);
  if (zone == nullptr) return;
  zone_set_ = true;
  const char* old = std::getenv("TZ");
  // Tells an unset TZ from an empty one, which the destructor restores differently. The value is
  // copied before setenv, which may invalidate the pointer.
  had_tz_ = old != nullptr;
  if (had_tz_) old_tz_ = old;
  setenv("TZ", zone, 1);
  tzset();
  icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(zone));
}

ScopedIcuLocale::~ScopedIcuLocale() {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(old_locale_, status);
  if (!zone_set_) return;
  if (had_tz_)
    setenv("TZ", old_tz_.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  // The zone is detected again only after TZ is back, because the detection depends on it.
  icu::TimeZone::adoptDefault(icu::TimeZone::detectHostTimeZone());
}

std::string TestProgram(const char* name) { return std::string(CORVANE_BINARY_DIR) + "/processor/" + name; }

}  // namespace ProcessorTest
