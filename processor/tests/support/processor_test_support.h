// What the formatting library's tests share: the assertion counter, ICU's
// default locale and zone for one scope, and UTF-16 helpers.
#pragma once

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <string>

namespace ProcessorTest {

// Failed safe assertions seen so far in this process (the harness runs
// with CORVANE_SAFE_ASSERT=event and counts through the event callback).
int64_t AssertionCount();
// The text of the last one.
std::string LastAssertion();

// Counts the assertions raised during its lifetime.
class AssertionWatch {
 public:
  AssertionWatch() : start_(AssertionCount()) {}
  int64_t Count() const { return AssertionCount() - start_; }

 private:
  int64_t start_;
};

// ICU's default locale (and, when given, the default zone together with the
// C library's TZ) for one scope.
class ScopedIcuLocale {
 public:
  explicit ScopedIcuLocale(const char* locale, const char* zone = nullptr);
  ~ScopedIcuLocale();
  ScopedIcuLocale(const ScopedIcuLocale&) = delete;
  ScopedIcuLocale& operator=(const ScopedIcuLocale&) = delete;

 private:
  icu::Locale old_locale_;
  bool zone_set_ = false;
  bool had_tz_ = false;
  std::string old_tz_;
};

inline std::u16string U16(const icu::UnicodeString& text) {
  return std::u16string(text.getBuffer(), static_cast<size_t>(text.length()));
}

inline std::string Utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// The path of a program built beside the tests.
std::string TestProgram(const char* name);

// Runs `body` in a child process that starts fresh (the test program is run
// again for this test alone), so process-wide state such as the shutdown
// list, the shared formatters or the size units starts unused; the child
// passes when `body` returns without a failed expectation.
#define PROCESSOR_IN_FRESH_PROCESS(body)                                          \
  do {                                                                            \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                               \
    EXPECT_EXIT(                                                                  \
        {                                                                         \
          body;                                                                   \
          std::_Exit(::testing::Test::HasFailure() ? 1 : 0);                      \
        },                                                                        \
        ::testing::ExitedWithCode(0), "");                                        \
  } while (0)

}  // namespace ProcessorTest
