/*
 * Checks how texts and errors travel from the trace functions to registered sinks and callback
 * records, and that the tracer behind LogFormat writes nothing. The callbacks are plain function
 * pointers without state, so they append to global vectors, which the fixture clears before each
 * test. Records and sinks are locals that the registry holds by pointer, so they have to be
 * unregistered before they go out of scope.
 */
#include "logging/trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logging/log.h"
#include "logging/tracer.h"

namespace {

struct Event {
  int32_t level;
  uint32_t channel, event;
  std::u16string text;
};

std::vector<Event> g_texts;
std::vector<int32_t> g_errors;

void TextOnly(int32_t level, uint32_t channel, uint32_t event, const std::u16string& text) {
  g_texts.push_back({level, channel, event, text});
}
void ErrorOnly(int32_t level, const Common::Error&) { g_errors.push_back(level); }

// Notes the level of texts and errors alike, in order of arrival, whatever the threshold is.
class AcceptAllSink : public Logging::TraceSink {
 public:
  void OnText(void*, int32_t level, uint32_t, uint32_t, const std::u16string&) override {
    levels.push_back(level);
  }
  void OnError(void*, int32_t level, const Common::Error&) override { levels.push_back(level); }
  bool AcceptsAll() const override { return true; }
  std::vector<int32_t> levels;
};

class Tracing : public ::testing::Test {
 protected:
  void SetUp() override {
    g_texts.clear();
    g_errors.clear();
    Logging::SetTraceThreshold(Logging::kTraceInformation);
  }
  // The threshold is process-wide; left at kTraceShutdown, it would silence the callbacks in later
  // tests.
  void TearDown() override { Logging::SetTraceThreshold(Logging::kTraceInformation); }
};

// At threshold 2 the record misses level 1 and gets level 2; at threshold 6 it misses even level
// 5. The sink collects all three: 1, 2, 5.
TEST_F(Tracing, ThresholdDecidesForCallbackRecordsOnly) {
  Logging::TraceCallbacks record;
  record.text = TextOnly;
  AcceptAllSink sink;
  Logging::RegisterTraceCallbacks(&record);
  Logging::RegisterTraceSink(&sink);

  Logging::TraceText(Logging::kTraceDebug, 0, 0, u"below");
  EXPECT_TRUE(g_texts.empty());
  Logging::TraceText(Logging::kTraceInformation, 0x247, 0x2470003, u"passes");
  ASSERT_EQ(g_texts.size(), 1u);
  EXPECT_EQ(g_texts[0].channel, 0x247u);
  EXPECT_EQ(g_texts[0].event, 0x2470003u);
  EXPECT_EQ(g_texts[0].text, u"passes");

  Logging::SetTraceThreshold(Logging::kTraceShutdown);
  Logging::TraceText(Logging::kTraceCriticalError, 0, 0, u"after shutdown");
  EXPECT_EQ(g_texts.size(), 1u);
  EXPECT_EQ(sink.levels, (std::vector<int32_t>{1, 2, 5})) << "the accept-all sink sees everything";

  Logging::UnregisterTraceSink(&sink);
  Logging::UnregisterTraceCallbacks(&record);
}

// The code 0xE60004 has to arrive as channel 0xE6 and event 4. The record with both callbacks must
// use only its error one, which is why g_texts holds one entry and not two.
TEST_F(Tracing, ErrorsReachATextCallbackAsFacilityAndNumber) {
  Logging::TraceCallbacks text_record;
  text_record.text = TextOnly;
  Logging::TraceCallbacks error_record;
  error_record.error = ErrorOnly;
  error_record.text = TextOnly;  // not used: the error callback comes first
  Logging::RegisterTraceCallbacks(&text_record);
  Logging::RegisterTraceCallbacks(&error_record);
  Common::Error e(Common::ErrorSite{0x493610CE, 0x1CD7BDF5, "enterprise/common/strings/utf8",
                                    "ConvertFromUtf8", 40},
                  0xE60004, u"Failed to convert text from UTF-8 to UTF-16.");
  Logging::TraceErrorObject(Logging::kTraceError, e);
  ASSERT_EQ(g_texts.size(), 1u);
  EXPECT_EQ(g_texts[0].channel, 0xE6u);
  EXPECT_EQ(g_texts[0].event, 4u);
  EXPECT_EQ(g_texts[0].text, e.GetText());
  EXPECT_EQ(g_errors, std::vector<int32_t>{Logging::kTraceError});
  Logging::TraceErrorObject(Logging::kTraceDebug, e);
  EXPECT_EQ(g_texts.size(), 1u);
  Logging::UnregisterTraceCallbacks(&text_record);
  Logging::UnregisterTraceCallbacks(&error_record);
}

// These two bytes are one character in UTF-8. Decoding would give a single 0x00E9; two units show
// that each byte is widened alone, and without sign extension.
TEST_F(Tracing, NarrowTextIsWidenedByteByByte) {
  Logging::TraceCallbacks record;
  record.text = TextOnly;
  Logging::RegisterTraceCallbacks(&record);
  Logging::TraceTextA(Logging::kTraceCriticalError, 0, 27, "\xC3\xA9");
  ASSERT_EQ(g_texts.size(), 1u);
  EXPECT_EQ(g_texts[0].text, (std::u16string{0x00C3, 0x00A9}));
  Logging::UnregisterTraceCallbacks(&record);
}

// Needs no fixture, as nothing is registered. A null location must be accepted as well.
TEST(TracerStub, SwitchedOffAndSilent) {
  EXPECT_FALSE(Logging::TraceIsEnabled());
  const Logging::TraceLocation where = Logging::MakeTraceLocation("enterprise/x", "Fn", 12);
  EXPECT_STREQ(where.file, "enterprise/x");
  EXPECT_STREQ(where.function, "Fn");
  EXPECT_EQ(where.line, 12);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Logging::TraceNoop(&where, Logging::kTraceWarning, u"a warning written nowhere");
  Logging::TraceNoop(nullptr, Logging::kTraceError, u"neither here");
  Logging::LogFormat("f", "g", 1, Logging::kTraceDebug, "curl", "%s %d", "text", 5);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace

namespace {

// Follows the whole chain: the null format fails the assertion in LogFormat, whose event callback
// is TraceTextA, which reaches the record as level 5, channel 0, event 27. The same text also goes
// to stderr.
TEST_F(Tracing, FailedAssertionsAreTracedAsCriticalEvents) {
  Logging::TraceCallbacks record;
  record.text = TextOnly;
  Logging::RegisterTraceCallbacks(&record);
  testing::internal::CaptureStderr();
  Logging::LogFormat("f", "g", 1, Logging::kTraceDebug, "curl", nullptr);
  const std::string logged = testing::internal::GetCapturedStderr();
  // Unregistered before the checks, so that a failing ASSERT cannot return with the registry still
  // pointing at the local record.
  Logging::UnregisterTraceCallbacks(&record);
  EXPECT_NE(logged.find("Assertion failed: format, file ext\\include\\logging\\log, line 245"),
            std::string::npos)
      << logged;
  ASSERT_FALSE(g_texts.empty());
  EXPECT_EQ(g_texts[0].level, Logging::kTraceCriticalError);
  EXPECT_EQ(g_texts[0].channel, 0u);
  EXPECT_EQ(g_texts[0].event, 27u);
  EXPECT_EQ(g_texts[0].text, u"Assertion failed: format, file ext\\include\\logging\\log, line 245");
}

}  // namespace
