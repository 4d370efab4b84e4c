// Rows of patterns run through both message engines: a neutral argument
// type, per-engine expectations of the text and of the internal assertions
// reported, and ICU's own texts to compare with.
#pragma once

#include <gtest/gtest.h>
#include <unicode/datefmt.h>
#include <unicode/numfmt.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "processor/format/error_format.h"
#include "processor/format/message_format.h"
#include "processor/tests/support/processor_test_support.h"
#include "text_format/message_format.h"
#include "text_format/number_text.h"

namespace EngineRows {

using ProcessorTest::AssertionWatch;
using ProcessorTest::U16;
using TextFormat::U16String;

using ProcessorTest::AssertionWatch;
using ProcessorTest::U16;
using TextFormat::U16String;

// An argument both engines can take.
struct Arg {
  enum Kind { kInt, kUInt, kDouble, kText, kDate, kError };
  Kind kind = kInt;
  // Holds kInt values as they are and kUInt values bit for bit, so a reader must look at kind
  // first: UINT64_MAX is stored as -1.
  int64_t integer = 0;
  double number = 0;
  U16String text;
  DatetimeLx date{DatetimeLx::kLocal};
  Common::Error error;
};

// Relies on kInt being the default kind; a different default in Arg would change what this builds.
inline Arg Int(int64_t v) {
  Arg a;
  a.integer = v;
  return a;
}
inline Arg UInt(uint64_t v) {
  Arg a;
  a.kind = Arg::kUInt;
  a.integer = static_cast<int64_t>(v);
  return a;
}
inline Arg Dbl(double v) {
  Arg a;
  a.kind = Arg::kDouble;
  a.number = v;
  return a;
}
inline Arg Text(U16String v) {
  Arg a;
  a.kind = Arg::kText;
  a.text = std::move(v);
  return a;
}
inline Arg Date(const DatetimeLx& v) {
  Arg a;
  a.kind = Arg::kDate;
  a.date = v;
  return a;
}
inline Arg Err(const Common::Error& v) {
  Arg a;
  a.kind = Arg::kError;
  a.error = v;
  return a;
}

// Processor takes 32-bit integers as TLong and TULong, and larger ones as
// their 64-bit tags.
inline Processor::Variant ToVariant(const Arg& arg) {
  switch (arg.kind) {
    case Arg::kInt:
      // The narrow tag is taken when the value fits: 2147483647 becomes a Long, 2147483648 a
      // Long64.
      if (arg.integer >= INT32_MIN && arg.integer <= INT32_MAX)
        return Processor::Variant::Long(static_cast<int32_t>(arg.integer));
      return Processor::Variant::Long64(arg.integer);
    case Arg::kUInt:
      // The cast back to unsigned has to come before the comparison. UINT64_MAX is stored as -1,
      // which as a signed value would pass the test and be cut down to UINT32_MAX.
      if (static_cast<uint64_t>(arg.integer) <= UINT32_MAX)
        return Processor::Variant::ULong(static_cast<uint32_t>(arg.integer));
      return Processor::Variant::ULong64(static_cast<uint64_t>(arg.integer));
    case Arg::kDouble:
      return Processor::Variant::Double(arg.number);
    case Arg::kText:
      return Processor::Variant::FromString(Processor::String(arg.text));
    case Arg::kDate:
      // Casting first makes this a floating-point product: a GetTime() of 60 gives 60000.0.
      return Processor::Variant::Date(static_cast<double>(arg.date.GetTime()) * 1000);
    case Arg::kError:
      return Processor::Variant::FromError(arg.error);
  }
  return Processor::Variant();
}

// Unlike ToVariant, this passes integers in 64 bits whatever their size. The static type alone
// selects the signed or unsigned constructor, so kUInt needs its cast back.
inline TextFormat::Argument ToArgument(const Arg& arg) {
  switch (arg.kind) {
    case Arg::kInt:
      return TextFormat::Argument(arg.integer);
    case Arg::kUInt:
      return TextFormat::Argument(static_cast<uint64_t>(arg.integer));
    case Arg::kDouble:
      return TextFormat::Argument(arg.number);
    case Arg::kText:
      return TextFormat::Argument(arg.text);
    case Arg::kDate:
      return TextFormat::Argument(arg.date);
    case Arg::kError:
      return TextFormat::Argument(arg.error);
  }
  return TextFormat::Argument();
}

struct Expect {
  U16String text;
  int64_t assertions = 0;
};

// Check skips an engine whose expectation is empty, so a row can cover one engine, or both with
// different results. The label is kept as a bare pointer and must outlive the row, as a string
// literal does.
struct Row {
  const char* what;
  U16String pattern;
  std::vector<Arg> arguments;
  std::optional<Expect> processor;  // none: not a row for this engine
  std::optional<Expect> text_format;
};

// For rows where the engines agree: the one expectation is copied into both slots.
inline Row Both(const char* what, U16String pattern, std::vector<Arg> arguments, Expect expect) {
  return Row{what, std::move(pattern), std::move(arguments), expect, expect};
}

struct Outcome {
  U16String text;
  int64_t assertions;
};

// Every row gets a new engine, so nothing cached for one row reaches the next. The watch is
// created after the arguments are converted, which keeps the conversion out of its count.
inline Outcome RunProcessor(const Row& row) {
  std::vector<Processor::Variant> arguments;
  for (const Arg& a : row.arguments) arguments.push_back(ToVariant(a));
  AssertionWatch watch;
  std::unique_ptr<Processor::MessageFormat> engine = Processor::CreateMessageFormat();
  Processor::String output;
  const int32_t length = engine->Format(output, Processor::String(row.pattern), arguments.data(),
                                        static_cast<int32_t>(arguments.size()));
  EXPECT_EQ(length, output.length());
  return {U16(output), watch.Count()};
}

inline Outcome RunTextFormat(const Row& row) {
  std::vector<TextFormat::Argument> arguments;
  for (const Arg& a : row.arguments) arguments.push_back(ToArgument(a));
  AssertionWatch watch;
  std::unique_ptr<TextFormat::MessageFormat> engine = TextFormat::CreateMessageFormat();
  const U16String text = engine->Format(row.pattern, arguments.data(), static_cast<int>(arguments.size()));
  // The same pattern again with the same engine gives the same text.
  EXPECT_EQ(engine->Format(row.pattern, arguments.data(), static_cast<int>(arguments.size())), text);
  // The watch has seen both runs, so its total is halved: a pattern that reports one assertion per
  // run counts 2 and yields 1. Another run added above would need another divisor.
  return {text, watch.Count() / 2};
}

// The comparisons are EXPECTs, so a failing row does not stop the ones after it, and the traces
// name the row and the engine in the failure message.
inline void Check(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.processor) {
      SCOPED_TRACE("Processor engine");
      const Outcome outcome = RunProcessor(row);
      EXPECT_EQ(outcome.text, row.processor->text);
      EXPECT_EQ(outcome.assertions, row.processor->assertions);
    }
    if (row.text_format) {
      SCOPED_TRACE("TextFormat engine");
      const Outcome outcome = RunTextFormat(row);
      EXPECT_EQ(outcome.text, row.text_format->text);
      EXPECT_EQ(outcome.assertions, row.text_format->assertions);
    }
  }
}

// The text follows ICU's default locale, so call this while the test's locale is in force; under
// en_US, 1234 gives "1,234".
inline U16String IcuNumber(double value) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(status));
  icu::UnicodeString text;
  format->format(value, text);
  return U16(text);
}

// A kNone style selects the factory that leaves that half out; with two real styles the combined
// one is used. ICU takes the time in milliseconds since the epoch.
inline U16String IcuDate(icu::DateFormat::EStyle date, icu::DateFormat::EStyle time, double when) {
  std::unique_ptr<icu::DateFormat> format(
      time == icu::DateFormat::kNone ? icu::DateFormat::createDateInstance(date)
      : date == icu::DateFormat::kNone ? icu::DateFormat::createTimeInstance(time)
                                       : icu::DateFormat::createDateTimeInstance(date, time));
  icu::UnicodeString text;
  format->format(when, text);
  return U16(text);
}

// A string of one unit rather than a character, so that operator+ can join it with the literals of
// a pattern. The engines drop the mark and take what stands between two of them literally.
inline const U16String kQuote(1, u'\uF800');

}  // namespace EngineRows
