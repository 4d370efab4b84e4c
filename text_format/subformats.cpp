/*
 * Writes one placeholder's argument in the form its name asks for, with the style taken from
 * segment 3. Each Format appends to the output and reports an argument type or style it cannot
 * serve, then writes a fallback or nothing. Formatters for numbers, dates, sizes, spans and errors
 * are made at first use and kept in the subformat. Choice and concord share the clause walk of
 * RunClauses and differ in how Choose picks a clause.
 */
#include "text_format/subformats.h"

#include <unicode/brkiter.h>
#include <unicode/decimfmt.h>
#include <unicode/locid.h>

#include <cmath>
#include <vector>

#include "core/common/safe_assert.h"
#include "processor/format/subformats.h"
#include "text_format/number_text.h"

namespace TextFormat {

namespace {

void Refuse(const char* module, int line) { (void)Common::SafeAssertFailed("false", module, line); }

// The text of a string argument; anything else is reported and gives null.
const U16String* StringArgument(const Argument& argument, const char* module, int line) {
  if (argument.IsString()) return &argument.Get<U16String>();
  Refuse(module, line);
  return nullptr;
}

U16String TrimmedStyle(const Segments& segments) {
  U16String style = segments[3];
  TrimSpaces(style);
  return style;
}

// The argument as a double, for the alternatives that are numbers.
double NumberValue(const Argument& argument) {
  // The default branch takes the argument for unsigned, so callers check IsNumber first; Get would
  // throw boost::bad_get for a string.
  switch (argument.which()) {
    case Argument::kDouble:
      return argument.Get<double>();
    case Argument::kInt64:
      return static_cast<double>(argument.Get<int64_t>());
    default:
      return static_cast<double>(argument.Get<uint64_t>());
  }
}

U16String ToU16(const icu::UnicodeString& text) {
  return U16String(text.getBuffer(), static_cast<size_t>(text.length()));
}

// The text of "integer": a decimal format of the pattern with the default
// locale's symbols; false when ICU refuses the pattern.
bool FormatWithPattern(const U16String& pattern, const Argument& argument, U16String& out) {
  UErrorCode status = U_ZERO_ERROR;
  // The format is built anew on each call because the pattern comes from the message.
  icu::DecimalFormat format(icu::UnicodeString(pattern.data(), static_cast<int32_t>(pattern.size())), status);
  if (U_FAILURE(status)) return false;
  icu::UnicodeString text;
  switch (argument.which()) {
    case Argument::kDouble:
      format.format(argument.Get<double>(), text);
      break;
    case Argument::kInt64:
      format.format(static_cast<int64_t>(argument.Get<int64_t>()), text);
      break;
    default: {
      // Unsigned values of 2^63 and more stay unsigned: ICU reads them as
      // a decimal number.
      const uint64_t value = argument.Get<uint64_t>();
      if (value < (uint64_t{1} << 63)) {
        format.format(static_cast<int64_t>(value), text);
        break;
      }
      // The digits are ASCII, so narrowing each unit loses nothing. ICU keeps a number given as
      // text at full precision, where a double would round it.
      std::string digits;
      for (char16_t c : UInt64ToText(value)) digits.push_back(static_cast<char>(c));
      icu::Formattable number(icu::StringPiece(digits), status);
      icu::FieldPosition position;
      format.format(number, text, position, status);
      if (U_FAILURE(status)) return false;
      break;
    }
  }
  out = ToU16(text);
  return true;
}

// Digits without grouping or locale, and nine decimals for a double. As in NumberValue, the
// argument must already be known to be a number.
U16String SimpleText(const Argument& argument) {
  switch (argument.which()) {
    case Argument::kDouble:
      return DoubleToFixedText(argument.Get<double>());
    case Argument::kInt64:
      return Int64ToText(argument.Get<int64_t>());
    default:
      return UInt64ToText(argument.Get<uint64_t>());
  }
}

// -1, 0 or 1: the argument's relation to the limit. A string compares by
// its length; dates and errors cannot be compared and count as equal.
int Relation(const Argument& argument, int64_t limit) {
  switch (argument.which()) {
    case Argument::kDouble: {
      const double value = argument.Get<double>();
      const auto bound = static_cast<double>(limit);
      return value > bound ? 1 : value < bound ? -1 : 0;  // unordered: equal
    }
    case Argument::kInt64: {
      const int64_t value = argument.Get<int64_t>();
      return value > limit ? 1 : value < limit ? -1 : 0;
    }
    case Argument::kUInt64: {
      const uint64_t value = argument.Get<uint64_t>();
      // A negative limit is settled before the cast, which would turn -1 into the largest unsigned
      // value.
      if (limit < 0) return 1;
      const auto bound = static_cast<uint64_t>(limit);
      return value > bound ? 1 : value < bound ? -1 : 0;
    }
    case Argument::kString: {
      // The length is in UTF-16 units, so a character outside the basic plane counts as two.
      const auto length = static_cast<int64_t>(argument.Get<U16String>().size());
      return length > limit ? 1 : length < limit ? -1 : 0;
    }
    default:
      Refuse("text_format/choice_subformat", __LINE__);
      return 0;
  }
}

}  // namespace

void SimpleSubformat::Format(U16String& output, const Argument& argument, const Segments&) {
  switch (argument.which()) {
    case Argument::kDouble:
    case Argument::kInt64:
    case Argument::kUInt64:
      if (number_ == nullptr) number_ = CreateNumberFormat();
      if (argument.which() == Argument::kDouble)
        output += number_->Format(argument.Get<double>());
      else if (argument.which() == Argument::kInt64)
        output += number_->Format(argument.Get<int64_t>());
      else
        output += number_->Format(argument.Get<uint64_t>());
      break;
    case Argument::kString:
      output += argument.Get<U16String>();
      break;
    case Argument::kDatetime: {
      if (date_ == nullptr) date_ = Common::CreateTimeFormatIcu(0, Common::kTimeFormatDateTime);
      U16String text;
      // Only a positive result is taken as written text; otherwise the placeholder stays empty.
      if (date_->Format(argument.Get<DatetimeLx>(), text) > 0) output += text;
      break;
    }
    case Argument::kError:
      if (error_ == nullptr) error_ = CreateErrorFormat();
      output += error_->Format(argument.Get<Common::Error>());
      break;
    default:
      Refuse("text_format/message_format", __LINE__);
      break;
  }
}

void NumberSubformat::Format(U16String& output, const Argument& argument, const Segments& segments) {
  constexpr const char* kModule = "text_format/number_subformat";
  if (!argument.IsNumber()) {
    Refuse(kModule, __LINE__);
    return;
  }
  const U16String style = TrimmedStyle(segments);
  // Style names must match exactly, case included. An unknown or empty one ends in the last
  // branch, the default locale's format, without a report.
  if (style == u"integer") {
    U16String text;
    // The pattern is the next segment, passed on untrimmed. If ICU refuses it, the plain digits
    // are written so that the value is not lost.
    if (FormatWithPattern(segments[4], argument, text)) {
      output += text;
    } else {
      Refuse(kModule, __LINE__);
      output += SimpleText(argument);
    }
  } else if (style == u"hex") {
    // A double has no hexadecimal form here and writes nothing.
    if (argument.which() == Argument::kDouble)
      Refuse(kModule, __LINE__);
    else if (argument.which() == Argument::kInt64)
      output += Int64ToHexText(argument.Get<int64_t>());
    else
      output += UInt64ToHexText(argument.Get<uint64_t>());
  } else if (style == u"simple") {
    output += SimpleText(argument);
  } else {
    if (number_ == nullptr) number_ = CreateNumberFormat();
    if (argument.which() == Argument::kDouble)
      output += number_->Format(argument.Get<double>());
    else if (argument.which() == Argument::kInt64)
      output += number_->Format(argument.Get<int64_t>());
    else
      output += number_->Format(argument.Get<uint64_t>());
  }
}

void TimeSubformat::Format(U16String& output, const Argument& argument, const Segments& segments) {
  constexpr const char* kModule = "text_format/time_subformat";
  const U16String style_text = TrimmedStyle(segments);
  // An unrecognised style is reported but still formats the date, as "full".
  int style = 3;
  if (style_text == u"full")
    style = 3;
  else if (style_text == u"long")
    style = 2;
  else if (style_text == u"short")
    style = 0;
  else
    Refuse(kModule, __LINE__);  // "medium" and no style included
  // One formatter is kept, for the style last used. style_ has to change together with it, or a
  // later call would take the wrong one for a match.
  if (format_ == nullptr || style_ != style) {
    format_ = Common::CreateTimeFormatIcu(style, kind_);
    style_ = style;
  }
  if (argument.which() != Argument::kDatetime) {
    Refuse(kModule, __LINE__);
    return;
  }
  U16String text;
  if (format_->Format(argument.Get<DatetimeLx>(), text) > 0) output += text;
}

// Clauses are tried in order until one writes text. The last one writes straight to the output,
// and its result ends the list even when empty. An earlier clause that applies but has an empty
// text does not stop the search.
void ChoiceSubformat::RunClauses(U16String& output, const Argument& argument, const U16String& style) {
  Processor::ParseChoiceClauses(style, [&](const Clause& clause, bool last) {
    if (last) {
      Choose(output, argument, clause);
      return true;
    }
    // Only a clause that wrote something ends the list.
    U16String text;
    Choose(text, argument, clause);
    if (text.empty()) return false;
    output += text;
    return true;
  });
}

// Dates and errors are turned away here, before Relation could count them as equal to a limit.
void ChoiceSubformat::Format(U16String& output, const Argument& argument, const Segments& segments) {
  if (!argument.IsNumber() && !argument.IsString()) {
    Refuse("text_format/choice_subformat", __LINE__);
    return;
  }
  RunClauses(output, argument, segments[3]);
}

void ChoiceSubformat::Choose(U16String& output, const Argument& argument, const Clause& clause) {
  constexpr const char* kModule = "text_format/choice_subformat";
  int64_t limit = 0;
  // A limit that is no integer drops this clause alone; RunClauses goes on to the next.
  if (!ParseInt64Text(clause.limit, limit)) {
    Refuse(kModule, __LINE__);
    return;
  }
  const int relation = Relation(argument, limit);
  // The operators are alternatives, and the first that holds writes the text once. With limit 2
  // and the operators "#<", an argument of 2 or more matches.
  for (char16_t op : clause.operators) {
    bool holds = false;
    switch (op) {
      case u'#':
      case u'\u2264':
        holds = relation == 0;
        break;
      case u'<':
        // The comparison reads from the limit to the argument: limit 1 with '<' means 1 <
        // argument, so 5 matches and 1 does not.
        holds = relation > 0;
        break;
      case u'>':
        holds = relation < 0;
        break;
      default:
        Refuse(kModule, __LINE__);
        // An unknown operator is passed over and the remaining ones still get their chance.
        continue;
    }
    if (holds) {
      output += clause.text;
      return;
    }
  }
}

void ConcordSubformat::Format(U16String& output, const Argument& argument, const Segments& segments) {
  // The fallback of an earlier message must not leak into this one.
  pending_.clear();
  switch (argument.which()) {
    case Argument::kDouble:
      form_ = Processor::PluralForm(argument.Get<double>());
      break;
    case Argument::kInt64:
      form_ = Processor::PluralFormOfInteger(argument.Get<int64_t>());
      break;
    case Argument::kUInt64:
      form_ = Processor::PluralFormOfInteger(static_cast<int64_t>(argument.Get<uint64_t>()));
      break;
    default:
      Refuse("text_format/concord_subformat", __LINE__);
      // An argument that is no number is reported, yet the clauses still run with form 0.
      form_ = 0;
      break;
  }
  // A separate text shows whether a clause wrote anything. With clauses for forms 0, 1 and 2, form
  // 1 takes the second text, while form 5 matches none and takes the last.
  U16String text;
  RunClauses(text, argument, segments[3]);
  output += text.empty() ? pending_ : text;
}

void ConcordSubformat::Choose(U16String& output, const Argument&, const Clause& clause) {
  uint64_t limit = 0;
  // Here the limit is a plural form number and the operators are ignored. A malformed limit counts
  // as a mismatch and is not reported.
  if (ParseNumberText(limit, clause.limit.c_str(), 10) && limit <= UINT32_MAX &&
      limit == static_cast<uint64_t>(form_)) {
    output += clause.text;
    return;
  }
  // Each mismatch overwrites the one before, so the last one remains as the fallback.
  pending_ = clause.text;
}

void EllipsisSubformat::Format(U16String& output, const Argument& argument, const Segments& segments) {
  constexpr const char* kModule = "text_format/ellipsis_subformat";
  const U16String* string = StringArgument(argument, kModule, __LINE__);
  if (string == nullptr) return;
  const U16String& text = *string;
  int32_t n = 0;
  if (!ParseInt32Text(TrimmedStyle(segments), n)) {
    Refuse(kModule, __LINE__);
    output += text;
    return;
  }
  // The sign of the style asks for padding and its magnitude is the width. ParseInt32Text refuses
  // -2^31, so the negation cannot overflow.
  const bool pad = n < 0;
  const int32_t width = n < 0 ? -n : n;
  const icu::UnicodeString source(false, text.data(), static_cast<int32_t>(text.size()));
  // Widths below 5 switch the cutting off, and a text that fits is written whole.
  if (width < 5 || static_cast<size_t>(width) >= text.size()) {
    output += text;
  } else {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> words(icu::BreakIterator::createWordInstance(icu::Locale::getDefault(), status));
    if (U_FAILURE(status) || words == nullptr) {
      Refuse(kModule, __LINE__);
      output += text;
    } else {
      words->setText(source);
      // The cut is the first boundary, moved on to each later one that
      // leaves room for the "...": a first word too long for the width is
      // kept whole rather than cut inside.
      int32_t cut = words->following(0);
      if (cut == icu::BreakIterator::DONE) {
        cut = Processor::ClipToSurrogateBoundary(source, width - 3);
      } else {
        // Three units are reserved for the dots. "hello world again" at width 14 has boundaries at
        // 5, 6, 11 and 12; 11 is the last within 11, giving "hello world...".
        for (int32_t b = words->next(); b != icu::BreakIterator::DONE && b <= width - 3; b = words->next()) cut = b;
      }
      output.append(text, 0, static_cast<size_t>(cut));
      output += u"...";
    }
  }
  if (pad && output.size() < static_cast<size_t>(width)) output.append(static_cast<size_t>(width) - output.size(), u' ');
}

// Shortens a path by replacing its middle with "...", keeping whole components at both ends.
// Either slash counts as a separator.
void PathEllipsisSubformat::Format(U16String& output, const Argument& argument, const Segments& segments) {
  constexpr const char* kModule = "text_format/path_ellipsis_subformat";
  const U16String* string = StringArgument(argument, kModule, __LINE__);
  if (string == nullptr) return;
  const U16String& text = *string;
  uint64_t width = 0;
  if (!ParseNumberText(width, TrimmedStyle(segments).c_str(), 10)) {
    Refuse(kModule, __LINE__);
    output += text;
    return;
  }
  if (width > UINT32_MAX || width >= text.size()) {
    output += text;
    return;
  }
  std::vector<size_t> separators;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == u'/' || text[i] == u'\\') separators.push_back(i);
  const size_t count = separators.size();
  // With fewer than three separators the path is written whole, even when it is longer than the
  // width.
  if (count < 3) {
    output += text;
    return;
  }
  // The head keeps its closing separator and the tail its opening one, so the dots stand as a
  // component of their own.
  auto append = [&](size_t head, size_t tail) {
    output.append(text, 0, separators[head] + 1);
    output += u"...";
    output.append(text, separators[tail], U16String::npos);
  };
  // The tail moves right while no head fits in front of it.
  for (size_t tail = count == 3 ? 2 : count - 2; tail < count; ++tail) {
    // Heads are tried from the longest down. Testing before the decrement lets the unsigned index
    // reach 0 and stop there.
    for (size_t head = tail; head-- > 0;) {
      if (separators[head] + 1 + 3 + (text.size() - separators[tail]) <= width) {
        append(head, tail);
        return;
      }
    }
  }
  // When nothing fits, the shortest form is written all the same and may exceed the width.
  append(0, count - 1);
}

void SizeSubformat::Format(U16String& output, const Argument& argument, const Segments& segments) {
  constexpr const char* kModule = "text_format/size_subformat";
  if (!argument.IsNumber()) {
    Refuse(kModule, __LINE__);
    return;
  }
  if (size_ == nullptr) size_ = CreateSizeFormat();
  const double value = NumberValue(argument);
  const U16String style = TrimmedStyle(segments);
  // The order must follow the unit numbers, as the index is passed on as the unit, and there must
  // be at least SU_SIZE entries.
  const char16_t* units[] = {u"bytes", u"KB", u"MB", u"GB", u"TB"};
  for (int unit = 0; unit < SU_SIZE; ++unit) {
    if (style == units[unit]) {
      output += size_->FormatInUnit(value, unit);
      return;
    }
  }
  // An empty style is the normal request for an automatic unit; an unknown one is reported and
  // then treated alike.
  if (!style.empty()) Refuse(kModule, __LINE__);
  output += size_->Format(value);
}

void TimeSpanSubformat::Format(U16String& output, const Argument& argument, const Segments&) {
  constexpr const char* kModule = "text_format/time_span_subformat";
  uint64_t milliseconds = 0;
  switch (argument.which()) {
    case Argument::kDouble: {
      // Truncating first lets -0.5 through as zero. The negated comparison also turns away NaN,
      // for which every ordering test is false.
      const double value = std::trunc(argument.Get<double>());
      if (!(value >= 0)) {
        Refuse(kModule, __LINE__);
        return;
      }
      // Converting a double beyond the range of uint64_t is undefined, so it is capped. The
      // constant itself rounds to 2^64 as a double.
      milliseconds = value >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(value);
      break;
    }
    case Argument::kInt64:
      if (argument.Get<int64_t>() < 0) {
        Refuse(kModule, __LINE__);
        return;
      }
      milliseconds = static_cast<uint64_t>(argument.Get<int64_t>());
      break;
    case Argument::kUInt64:
      milliseconds = argument.Get<uint64_t>();
      break;
    default:
      Refuse(kModule, __LINE__);
      return;
  }
  if (span_ == nullptr) span_ = CreateTimeSpanFormat();
  output += span_->Format(milliseconds, false);
}

void ErrorSubformat::Format(U16String& output, const Argument& argument, const Segments&) {
  // Only an error is accepted here; its text is the one a placeholder without a name gives.
  if (argument.which() != Argument::kError) {
    Refuse("text_format/error_subformat", __LINE__);
    return;
  }
  if (error_ == nullptr) error_ = CreateErrorFormat();
  output += error_->Format(argument.Get<Common::Error>());
}

}  // namespace TextFormat
