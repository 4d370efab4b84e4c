/*
 * Turns one argument into text for each typed placeholder: numbers, dates, choices, plural
 * agreement, shortened texts and paths, and time spans. Each Format reads its options from the
 * style segment, some through ParseStyleWidth, and appends to the shared output. Choice and
 * concord share RunClauses, which feeds parsed clauses to Choose until one returns nonzero;
 * concord first turns the value into a plural form and compares limits with that. Several
 * subformats keep format objects or working state between calls, so what belongs to one call must
 * be reset at its start.
 */
#include "processor/format/subformats.h"

#include <unicode/utf16.h>

#include <climits>
#include <cmath>
#include <vector>

#include "core/common/message_catalog.h"
#include "core/common/safe_assert.h"
#include "processor/break_iterator.h"
#include "processor/factories.h"

namespace Processor {

namespace {

constexpr const char* kModule = "processor/format/form_msi";

void Assert(int line) { (void)Common::SafeAssertFailed("false", kModule, line); }

// The comparison is exact: unlike the type name, a style is not trimmed, so " hex" is not "hex".
bool IsStyle(const String& style, const char16_t* name) { return style == icu::UnicodeString(name); }

// The text of an argument for the shortening subformats; a value without a
// text is reported and gives none, so the rest of the message goes on.
bool ArgumentText(const Variant& argument, String& text) {
  try {
    text = argument.AsString();
    return true;
  } catch (const Common::Error&) {
    Assert(__LINE__);
    return false;
  }
}

}  // namespace

// Moves a cut back by one unit when it would split a surrogate pair: for "a" followed by a pair, a
// length of 2 becomes 1.
int32_t ClipToSurrogateBoundary(const icu::UnicodeString& text, int32_t length) {
  if (length > 0 && length < text.length() && U16_IS_LEAD(text.charAt(length - 1)) &&
      U16_IS_TRAIL(text.charAt(length)))
    return length - 1;
  return length;
}

double ChoiceValue(const Variant& argument) {
  switch (argument.GetType()) {
    case Variant::TDate:
      return argument.GetDate();
    case Variant::TDouble:
      return argument.GetDouble();
    case Variant::TLong:
      return argument.GetLong();
    case Variant::TULong:
      return argument.GetULong();
    // A text counts as its length in UTF-16 units, so a choice can tell an empty text from a
    // filled one.
    case Variant::TString:
      return argument.GetString().length();
    case Variant::TLong64:
      return static_cast<double>(argument.GetLong64());
    case Variant::TULong64:
      return static_cast<double>(argument.GetULong64());
    case Variant::TBool:
      return argument.GetBool() ? 1 : 0;
    default:
      Assert(__LINE__);
      return 0;
  }
}

namespace {

int ThreeFormRule(uint64_t magnitude) {
  const uint64_t d = magnitude % 100;
  // This range must be tested before the last digit, because 11 to 14 take form 2 although they
  // end in 1 to 4. So 21 gives 0, 22 gives 1, and 112, reduced to 12, gives 2.
  if (d >= 5 && d <= 20) return 2;
  if (d % 10 == 1) return 0;
  if (d % 10 >= 2 && d % 10 <= 4) return 1;
  return 2;
}

}  // namespace

int PluralForm(double value) {
  // A nonzero resource number selects the two-form rule, where exactly 1 takes form 0 and
  // everything else, -1 included, form 1.
  if (Common::GetIntResource() != 0) return value == 1 ? 0 : 1;
  if (value != std::floor(value)) return 1;  // NaN included
  // Reducing by 100 before the conversion keeps large finite values within uint64_t, and the rule
  // needs no more than the last two digits.
  return ThreeFormRule(static_cast<uint64_t>(std::fmod(std::fabs(value), 100)));
}

int PluralFormOfInteger(int64_t value) {
  if (Common::GetIntResource() != 0) return value == 1 ? 0 : 1;
  // The three-form rule sees the low 32 bits as a signed number, so 4294967297 counts as 1.
  // Widening them to 64 bits first lets -2147483648 be negated without overflow.
  const int64_t low = static_cast<int32_t>(static_cast<uint32_t>(value));
  return ThreeFormRule(static_cast<uint64_t>(low < 0 ? -low : low));
}

// Reads optional white space, one sign and digits, then stops: " -12px" gives -12, and a text
// without digits gives 0. Argument indexes are read with it as well as widths.
int32_t ParseStyleWidth(const icu::UnicodeString& style) {
  const int32_t length = style.length();
  int32_t i = 0;
  auto space = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
  while (i < length && space(style.charAt(i))) ++i;
  bool negative = false;
  if (i < length && (style.charAt(i) == u'+' || style.charAt(i) == u'-')) {
    negative = style.charAt(i) == u'-';
    ++i;
  }
  int64_t value = 0;
  for (; i < length && style.charAt(i) >= u'0' && style.charAt(i) <= u'9'; ++i) {
    value = value * 10 + (style.charAt(i) - u'0');
    if (value > INT32_MAX) value = INT32_MAX;  // saturates instead of overflowing
  }
  return static_cast<int32_t>(negative ? -value : value);
}

int32_t SubformatNumber::Format(const Variant& argument, String& output, const Segments& segments) {
  const String& style = segments[SEGMENT_STYLE];
  std::unique_ptr<NumberFormat> format;
  // The format is made anew for each placeholder, as the style may differ each time. Only
  // "integer" uses the extra field, as the ICU pattern; an empty or unknown style falls through to
  // the locale format.
  if (IsStyle(style, u"integer"))
    format = CreateNumberFormatIcu(segments[SEGMENT_EXTRA]);
  else if (IsStyle(style, u"hex"))
    format = CreateNumberFormat(kNumberFormatHex);
  else if (IsStyle(style, u"simple"))
    format = CreateNumberFormat(kNumberFormatDecimal);
  else
    format = CreateNumberFormat(kNumberFormatLocale);
  String text;
  // Nothing is appended on failure, and as ApplySubformat ignores the result, the placeholder just
  // vanishes from the message.
  if (format->Format(text, argument, 0) == 0) return 0;
  output.append(text);
  return output.length();
}

int32_t SubformatDate::Format(const Variant& argument, String& output, const Segments& segments) {
  const String& style_text = segments[SEGMENT_STYLE];
  const int32_t style = IsStyle(style_text, u"full")     ? 3
                        : IsStyle(style_text, u"medium") ? 1
                        : IsStyle(style_text, u"long")   ? 2
                                                         : 0;
  // One format is cached, for the style used last; style_ has a meaning only while format_ exists.
  if (format_ != nullptr && style_ != style) format_.reset();
  if (format_ == nullptr) {
    format_ = std::make_unique<DateFormatICU>(mode_, style);
    style_ = style;
  }
  double date = 0;
  switch (argument.GetType()) {
    case Variant::TDate:
      date = argument.GetDate();
      break;
    case Variant::TDouble:
      date = argument.GetDouble();
      break;
    case Variant::TLong:
      // 32-bit integers are scaled by 1000 and the other numbers are not, so a TLong of 60 and a
      // TLong64 of 60000 give the same date. The double factor also keeps the product from
      // overflowing an integer.
      date = argument.GetLong() * 1000.0;
      break;
    case Variant::TULong:
      date = argument.GetULong() * 1000.0;
      break;
    case Variant::TLong64:
      date = static_cast<double>(argument.GetLong64());
      break;
    case Variant::TULong64:
      date = static_cast<double>(argument.GetULong64());
      break;
    case Variant::TString:
      output.append(argument.GetString());
      return output.length();
    default:
      Assert(__LINE__);
      output.append(u"<invalid date>");
      return output.length();
  }
  String text;
  if (format_->Format(text, date) == 0) return 0;
  output.append(text);
  return output.length();
}

int32_t SubformatChoice::ParseLimit(const icu::UnicodeString& limit) {
  if (limits_ == nullptr) limits_ = CreateNumberFormat(kNumberFormatLocale);
  const double value = std::trunc(limits_->Parse(limit, nullptr));
  // Written as a negated comparison so that NaN lands here too and becomes 0. Both ends are
  // clamped because converting a double outside the int32_t range is undefined.
  if (!(value > INT32_MIN)) return value < 0 ? INT32_MIN : 0;
  return value >= INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

int32_t SubformatChoice::RunClauses(const Variant& argument, String& output, const String& style) {
  int32_t result = 0;
  ParseChoiceClauses(style, [&](const Clause& clause, bool) {
    // The result is the output's length, and any nonzero value ends the list, so later clauses are
    // not looked at.
    result = Choose(argument, output, clause);
    return result != 0;
  });
  return result;
}

int32_t SubformatChoice::Format(const Variant& argument, String& output, const Segments& segments) {
  return RunClauses(argument, output, segments[SEGMENT_STYLE]);
}

int32_t SubformatChoice::Choose(const Variant& argument, String& output, const Clause& clause) {
  // The parser hands over the last clause even when it is empty or unfinished; without an operator
  // it cannot match.
  if (clause.operators.isEmpty()) return 0;
  const double limit = ParseLimit(clause.limit);
  const double value = ChoiceValue(argument);
  const bool greater = value > limit;
  const bool less = value < limit;
  // NaN is neither greater nor less and therefore counts as equal.
  const bool equal = !greater && !less;
  // One operator that holds is enough: "5>#few" takes values below 5 through ">" and 5 itself
  // through "#".
  for (int32_t i = 0; i < clause.operators.length(); ++i) {
    bool holds = false;
    switch (clause.operators.charAt(i)) {
      case u'#':
      case u'\u2264':
        holds = equal;
        break;
      case u'<':
        // The limit stands on the left, so "1<" reads as 1 < value. With 0#no files|1#one
        // file|1<{0} files, the value 5 fails the first two clauses and takes the third, whose {0}
        // the pattern parser has already replaced by 5.
        holds = greater;
        break;
      case u'>':
        holds = less;
        break;
      default:
        Assert(__LINE__);
        continue;
    }
    if (holds) {
      output.append(clause.text);
      return output.length();
    }
  }
  return 0;
}

int32_t SubformatConcord::Format(const Variant& argument, String& output, const Segments& segments) {
  // The object is reused between messages, so the fallback of an earlier call must go first; form_
  // must be set before RunClauses because Choose compares against it.
  pending_.remove();
  form_ = PluralForm(ChoiceValue(argument));
  const int32_t result = RunClauses(argument, output, segments[SEGMENT_STYLE]);
  if (result != 0) return result;
  output.append(pending_);
  return output.length();
}

int32_t SubformatConcord::Choose(const Variant&, String& output, const Clause& clause) {
  if (ParseLimit(clause.limit) == form_) {
    output.append(clause.text);
    return output.length();
  }
  // Remembers the latest rejected text, so a style with too few forms ends with its last clause:
  // 0#file|1#files with form 2 gives "files". The operators play no part here.
  pending_ = clause.text;
  return 0;
}

int32_t SubformatEllipsis::Format(const Variant& argument, String& output, const Segments& segments) {
  String text;
  if (!ArgumentText(argument, text)) return 0;
  const int32_t width = ParseStyleWidth(segments[SEGMENT_STYLE]);
  // A width of 3 or less leaves no room for text beside the dots, and a missing width reads as 0,
  // so both keep the whole text.
  if (width <= 3 || width >= text.length()) {
    output.append(text);
    return output.length();
  }
  int32_t kept = 0;
  if (std::unique_ptr<BreakIterator> words = CreateBreakIterator(kWordBreakIterator)) {
    words->SetText(text);
    // Keeps the last word boundary that still leaves three units for the dots.
    while (words->IsValid() && words->Current() <= width - 3) {
      kept = words->Current();
      words->Next();
    }
  }
  // No word fits: cut inside the first one, never between surrogate halves.
  if (kept == 0) kept = ClipToSurrogateBoundary(text, width - 3);
  output.append(text, 0, kept).append(u"...");
  return output.length();
}

int32_t SubformatPathEllipsis::Format(const Variant& argument, String& output, const Segments& segments) {
  String text;
  if (!ArgumentText(argument, text)) return 0;
  const int32_t width = ParseStyleWidth(segments[SEGMENT_STYLE]);
  std::vector<int32_t> separators;
  for (int32_t i = 0; i < text.length(); ++i) {
    if (text.charAt(i) == u'/' || text.charAt(i) == u'\\') separators.push_back(i);
  }
  const auto count = static_cast<int32_t>(separators.size());
  if (text.length() <= width || count < 3) {
    output.append(text);
    return output.length();
  }
  // The tail starts at the last of three separators, or at the last but one when there are more,
  // which then keeps the parent folder with the file name.
  const int32_t tail_index = count == 3 ? 2 : count - 2;
  const int32_t tail_start = separators[static_cast<size_t>(tail_index)];
  const int32_t tail_length = text.length() - tail_start;
  int32_t head = 0;
  // Looks for the longest head that fits, going backwards. For "C:/docs/work/old/a.txt" and width
  // 21, the tail "/old/a.txt" has 10 units and the head up to index 7 needs 7+1+3+10 = 21, giving
  // "C:/docs/.../old/a.txt". If none fits, head stays 0 and the result may exceed the width.
  for (int32_t h = tail_index - 1; h >= 0; --h) {
    if (separators[static_cast<size_t>(h)] + 1 + 3 + tail_length <= width) {
      head = h;
      break;
    }
  }
  output.append(text, 0, separators[static_cast<size_t>(head)] + 1).append(u"...").append(text, tail_start, tail_length);
  return output.length();
}

int32_t SubformatTimeSpan::Format(const Variant& argument, String& output, const Segments&) {
  uint64_t milliseconds = 0;
  bool valid = true;
  switch (argument.GetType()) {
    case Variant::TDouble: {
      // Truncation comes before the sign test, so -0.5 becomes zero and is accepted.
      const double value = std::trunc(argument.GetDouble());
      valid = value >= 0;  // NaN is not a span either
      // As a double this constant is 2 to the power 64, the first value that no longer converts to
      // uint64_t, so larger values saturate.
      milliseconds = !valid ? 0 : value >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(value);
      break;
    }
    case Variant::TLong:
      valid = argument.GetLong() >= 0;
      // A negative value wraps in this conversion, but the cleared flag keeps the result from
      // being used.
      milliseconds = static_cast<uint64_t>(argument.GetLong());
      break;
    case Variant::TULong:
      milliseconds = argument.GetULong();
      break;
    case Variant::TLong64:
      valid = argument.GetLong64() >= 0;
      milliseconds = static_cast<uint64_t>(argument.GetLong64());
      break;
    case Variant::TULong64:
      milliseconds = argument.GetULong64();
      break;
    default:
      valid = false;
      break;
  }
  if (!valid) {
    Assert(__LINE__);
    output.append(u"<invalid time span>");
    return output.length();
  }
  String text;
  if (format_->Format(text, milliseconds, false) == 0) return 0;
  output.append(text);
  return output.length();
}

}  // namespace Processor
