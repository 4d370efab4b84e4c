// Message formatting, each figure against ICU's MessageFormat measured in
// the same run on the same pattern:
//   "Copied {0,number} files ({1,size}) on {2,date,short}:
//    {3,choice,0#no errors|1#one error|1<{3,number} errors}"
// ICU formats the size as {1,number,#,##0.###} of the value in our unit,
// followed by the unit. Each engine runs reused (one engine for every
// message) and made per call (as Processor::FormatMessage does); the ratio
// is its messages per second over ICU's used the same way.
//
// Then the number texts of the TextFormat engine on the same random values
// against std::to_chars and snprintf.
//
//   message_format [rounds]    best of `rounds` (default 5)
#include <unicode/fmtable.h>
#include <unicode/locid.h>
#include <unicode/msgfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "processor/format/message_format.h"
#include "processor/processor_init.h"
#include "text_format/message_format.h"
#include "text_format/number_text.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times two message formatters against ICU, and a set of number-to-text routines against
// std::to_chars and snprintf, and prints the rates as tables. main fixes the locale and time zone
// first, because the ICU formatters pick up those defaults. MessageFigures and NumberFigures then
// hand small lambdas to Best, which runs them in rounds and returns the rate of the fastest round.
// The results of the timed calls flow into one volatile sum, so the compiler cannot drop the work.
// A ratio above 1 means the measured engine or routine beats its peer.
const char16_t kPattern[] =
    u"Copied {0,number} files ({1,size}) on {2,date,short}: "
    u"{3,choice,0#no errors|1#one error|1<{3,number} errors}";
const char16_t kIcuPattern[] =
    u"Copied {0,number} files ({1,number,#,##0.###} KB) on {2,date,short}: "
    u"{3,choice,0#no errors|1#one error|1<{3,number} errors}";

constexpr int64_t kFiles = 1234;
constexpr double kBytes = 1536;  // 1.5 KB
// Milliseconds since 1970: 19,875.5 days, which is noon UTC on 1 June 2024.
constexpr double kDate = 1717243200000.0;
constexpr int64_t kErrors = 5;

volatile size_t g_sink = 0;  // keeps the results alive

// Best messages (or values) per second over the rounds.
double Best(int rounds, int count, const std::function<void()>& one) {
  double best = 0;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) one();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The highest rate wins because an interruption can only slow a round down. 100,000 calls in
    // 0.05 s count as 2,000,000 per second.
    best = std::max(best, count / seconds);
  }
  return best;
}

// The same four values in the argument type of each engine. The order must follow the pattern's
// indexes 0 to 3, and a changed value has to change in all three sets or the engines no longer
// format the same message.
struct Engines {
  std::vector<Processor::Variant> variants;
  std::vector<TextFormat::Argument> arguments;
  icu::Formattable icu_arguments[4];

  Engines() {
    variants.push_back(Processor::Variant::Long(kFiles));
    variants.push_back(Processor::Variant::Double(kBytes));
    variants.push_back(Processor::Variant::Date(kDate));
    variants.push_back(Processor::Variant::Long(kErrors));
    DatetimeLx when(DatetimeLx::kLocal);
    // Same day as kDate. The hour differs from its noon, but {2,date,short} prints only the day.
    when.Set(DatetimeLx::kLocal, 2024, 6, 1, 14, 0, 0, 0);
    arguments.emplace_back(kFiles);
    arguments.emplace_back(kBytes);
    arguments.emplace_back(when);
    arguments.emplace_back(kErrors);
    icu_arguments[0] = icu::Formattable(kFiles);
    // ICU's pattern has KB as literal text, so the division happens here: 1536 / 1024 gives 1.5.
    icu_arguments[1] = icu::Formattable(kBytes / 1024);
    // The kIsDate flag is needed because UDate is a double, and without it the value would be
    // stored as a plain number.
    icu_arguments[2] = icu::Formattable(kDate, icu::Formattable::kIsDate);
    icu_arguments[3] = icu::Formattable(kErrors);
  }
};

void Print(const char* what, double ours, double peer) {
  std::printf("| %s | %.0f | %.0f | %.2f |\n", what, ours, peer, ours / peer);
}

void MessageFigures(int rounds) {
  Engines e;
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString icu_pattern(kIcuPattern);
  icu::MessageFormat icu_reused(icu_pattern, status);
  if (U_FAILURE(status)) {
    std::fprintf(stderr, "ICU refuses the pattern\n");
    std::exit(1);
  }
  auto icu_format = [&](icu::MessageFormat& format) {
    icu::UnicodeString out;
    icu::FieldPosition position;
    // A fresh status for each call, since ICU functions return at once when handed a status that
    // already holds a failure.
    UErrorCode s = U_ZERO_ERROR;
    format.format(e.icu_arguments, 4, out, position, s);
    g_sink = g_sink + static_cast<size_t>(out.length());
  };

  // Show one message of each, so that a reader sees they agree.
  {
    // The three texts are printed for the eye and not compared, so a difference between them does
    // not stop the run.
    Processor::String text;
    Processor::CreateMessageFormat()->Format(text, kPattern, e.variants.data(), 4);
    std::string p, t, i;
    text.toUTF8String(p);
    const std::u16string tf = TextFormat::CreateMessageFormat()->Format(kPattern, e.arguments.data(), 4);
    icu::UnicodeString(tf.data(), static_cast<int32_t>(tf.size())).toUTF8String(t);
    icu::UnicodeString out;
    icu::FieldPosition position;
    icu_reused.format(e.icu_arguments, 4, out, position, status);
    out.toUTF8String(i);
    std::printf("Processor:  %s\nTextFormat: %s\nICU:        %s\n\n", p.c_str(), t.c_str(), i.c_str());
  }

  // Making an engine for each message costs more, so those loops run a fifth as many times. The
  // results are rates, so the counts need not match.
  const int reused_count = 100000;
  const int made_count = 20000;
  const double icu_reused_rate = Best(rounds, reused_count, [&] { icu_format(icu_reused); });
  const double icu_made_rate = Best(rounds, made_count, [&] {
    UErrorCode s = U_ZERO_ERROR;
    // Constructing the formatter parses the pattern, so this rate includes parsing, while the
    // reused ICU formatter parsed it once before timing began.
    icu::MessageFormat made(icu_pattern, s);
    icu_format(made);
  });

  Processor::MessageFormatImpl processor;
  const double processor_reused = Best(rounds, reused_count, [&] {
    Processor::String out;
    // Unlike ICU's, this engine receives the pattern with each call, even when it is reused.
    processor.Format(out, kPattern, e.variants.data(), 4);
    g_sink = g_sink + static_cast<size_t>(out.length());
  });
  const double processor_made = Best(rounds, made_count, [&] {
    const Processor::String out = Processor::FormatMessage(kPattern, e.variants.data(), 4);
    g_sink = g_sink + static_cast<size_t>(out.length());
  });
  TextFormat::MessageFormatImpl text_format;
  const std::u16string pattern(kPattern);
  const double text_reused = Best(rounds, reused_count, [&] {
    g_sink = g_sink + text_format.Format(pattern, e.arguments.data(), 4).size();
  });
  const double text_made = Best(rounds, made_count, [&] {
    g_sink = g_sink + TextFormat::CreateMessageFormat()->Format(pattern, e.arguments.data(), 4).size();
  });

  std::printf("| engine | messages/s | ICU messages/s | ratio |\n|---|---|---|---|\n");
  Print("Processor, reused", processor_reused, icu_reused_rate);
  Print("Processor, made per call", processor_made, icu_made_rate);
  Print("TextFormat, reused", text_reused, icu_reused_rate);
  Print("TextFormat, made per call", text_made, icu_made_rate);
  std::printf("\n");
}

void NumberFigures(int rounds) {
  // The fixed seed gives the same values on each run, so figures from different runs stay
  // comparable.
  std::mt19937_64 random(1);
  constexpr int kValues = 4096;
  std::vector<uint64_t> unsigned_values(kValues);
  std::vector<int64_t> signed_values(kValues);
  std::vector<double> doubles(kValues);
  std::uniform_real_distribution<double> any(-1e9, 1e9);
  for (int i = 0; i < kValues; ++i) {
    // A random shift of 0 to 63 bits spreads the values over all lengths. Without it nearly all
    // would have 17 to 20 digits; a shift of 60 leaves at most 15.
    unsigned_values[i] = random() >> (random() % 64);
    // The right shift keeps the sign, so about half of the values stay negative; a shift of 63
    // leaves 0 or -1.
    signed_values[i] = static_cast<int64_t>(random()) >> (random() % 64);
    doubles[i] = any(random);
  }
  const int count = 200;  // passes over the values per round
  // Best counts whole passes over the values, so its result is multiplied by kValues to give
  // values per second. One round is 200 * 4096 = 819,200 conversions. Summing locally touches the
  // volatile once per pass rather than once per value.
  auto rate = [&](const std::function<size_t(int)>& one) {
    return Best(rounds, count, [&] {
      size_t sum = 0;
      for (int i = 0; i < kValues; ++i) sum += one(i);
      g_sink = g_sink + sum;
    }) * kValues;
  };
  char narrow[400];
  char16_t wide[TextFormat::kDecimalBufferUnits];

  const double to_chars_u64 = rate([&](int i) {
    // to_chars writes no terminator and returns the end pointer, so the length is a subtraction.
    // 32 characters are enough for the 20 digits of the largest value.
    return static_cast<size_t>(std::to_chars(narrow, narrow + 32, unsigned_values[i]).ptr - narrow);
  });
  const double snprintf_u64 = rate([&](int i) {
    return static_cast<size_t>(std::snprintf(narrow, 32, "%" PRIu64, unsigned_values[i]));
  });
  const double decimal_buffer = rate([&](int i) {
    TextFormat::U64ToDecimalText(wide, unsigned_values[i], 0);
    // The first character written stands in for a length here; it only has to depend on the
    // conversion.
    return static_cast<size_t>(wide[0]);
  });
  const double decimal_string = rate([&](int i) { return TextFormat::UInt64ToText(unsigned_values[i]).size(); });

  const double to_chars_hex = rate([&](int i) {
    return static_cast<size_t>(std::to_chars(narrow, narrow + 32, signed_values[i], 16).ptr - narrow);
  });
  const double snprintf_hex = rate([&](int i) {
    const int64_t v = signed_values[i];
    // The hexadecimal conversion of snprintf takes unsigned values, so the sign is printed
    // separately: -255 becomes "-FF". Negating after the cast to unsigned keeps the smallest
    // int64_t, whose magnitude is 2^63, from overflowing.
    const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    return static_cast<size_t>(std::snprintf(narrow, 32, v < 0 ? "-%" PRIX64 : "%" PRIX64, magnitude));
  });
  const double hex_string = rate([&](int i) { return TextFormat::Int64ToHexText(signed_values[i]).size(); });

  const double to_chars_fixed = rate([&](int i) {
    // Both peers print nine decimals, so 1.5 becomes "1.500000000".
    return static_cast<size_t>(
        std::to_chars(narrow, narrow + sizeof narrow, doubles[i], std::chars_format::fixed, 9).ptr - narrow);
  });
  const double snprintf_fixed = rate([&](int i) {
    return static_cast<size_t>(std::snprintf(narrow, sizeof narrow, "%.9f", doubles[i]));
  });
  const double fixed_string = rate([&](int i) { return TextFormat::DoubleToFixedText(doubles[i]).size(); });

  std::printf("| routine | values/s | to_chars values/s | snprintf values/s | ratio to to_chars | ratio to snprintf |\n");
  std::printf("|---|---|---|---|---|---|\n");
  auto row = [](const char* what, double ours, double to_chars, double snprintf_rate) {
    std::printf("| %s | %.3g | %.3g | %.3g | %.2f | %.2f |\n", what, ours, to_chars, snprintf_rate, ours / to_chars,
                ours / snprintf_rate);
  };
  // The buffer and string routines share the same peer figures, so the gap between these two rows
  // is the cost of returning a string.
  row("U64ToDecimalText (buffer)", decimal_buffer, to_chars_u64, snprintf_u64);
  row("UInt64ToText (string)", decimal_string, to_chars_u64, snprintf_u64);
  row("Int64ToHexText (string)", hex_string, to_chars_hex, snprintf_hex);
  row("DoubleToFixedText (string)", fixed_string, to_chars_fixed, snprintf_fixed);
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and is raised to 1, since Best would return 0 without a
  // round.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  Processor::EnsureInitialized();
  UErrorCode status = U_ZERO_ERROR;
  // Must come before MessageFigures, because a MessageFormat made without a locale takes the
  // default at construction. en_US groups 1234 as 1,234.
  icu::Locale::setDefault(icu::Locale("en_US"), status);
  // adoptDefault takes ownership of the new zone, so it is not deleted here.
  icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
  setenv("TZ", "UTC", 1);
  MessageFigures(rounds);
  NumberFigures(rounds);
  return 0;
}
