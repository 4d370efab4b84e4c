/*
 * Renders a linked chain of error records as text, whole or one piece at a time. RenderError
 * writes a block for the first record and follows the causes, with RenderOne writing a block and
 * naming the next record to render. ErrorFormatImpl stores that whole text in a string, while
 * SubformatError uses the placeholder's style to choose between it and a single piece such as the
 * code or one parameter. A null record counts as the empty error throughout and is rendered with
 * code 0.
 */
#include "processor/format/error_format.h"

#include <string>
#include <vector>

#include "core/common/message_catalog.h"
#include "core/common/safe_assert.h"
#include "processor/format/number_format.h"
#include "processor/utils/variant.h"

namespace Processor {

namespace {

constexpr Common::MessageId kErrorCodeLabel = 1022;  // "Error code: "

// Sixteen units hold any 64-bit value in radix 16. FormatUnsigned writes no terminator, so the
// count it returns bounds the string.
String Hex(uint64_t value) {
  static const NumberFormatHEX kHex(16);
  char16_t buffer[16];
  return String(buffer, kHex.FormatUnsigned(buffer, 16, value, 0));
}

// Twenty units are enough for the largest 64-bit value, 18446744073709551615.
String Decimal(uint64_t value) {
  static const NumberFormatHEX kDecimal(10);
  char16_t buffer[20];
  return String(buffer, kDecimal.FormatUnsigned(buffer, 20, value, 0));
}

// The error that holds `record` (one more reference on it).
Common::Error ErrorOf(const Common::ErrorRecord* record) {
  // The cast is needed because the reference is added through a non-const pointer.
  auto* held = const_cast<Common::ErrorRecord*>(record);
  if (held != nullptr) Common::AddErrorRecordRef(held);
  return Common::Error::FromRecord(held);
}

String Quoted(const String& value, bool quoted) {
  if (value.isEmpty() || !quoted) return value;
  String text(u"\"");
  return text.append(value).append(u'"');
}

// Appends one block to `out` and returns the cause to render next, or null at the end of the
// chain. A null record still gets its header and location line.
const Common::ErrorRecord* RenderOne(const Common::ErrorRecord* record, String& out) {
  out.append(ErrorHeader(record));
  const std::vector<std::string> names = record != nullptr ? record->ParamNameList() : std::vector<std::string>();
  for (size_t i = 0; i < names.size(); ++i) {
    out.append(u"\n    ").append(StringFromLatin1(names[i].c_str())).append(u" = ");
    out.append(ParamText(record, names[i].c_str(), true));
    if (i + 1 < names.size()) out.append(u',');
  }
  // The order must match the placeholders {0}, {1} and {2} below: function, file, line.
  const Variant location[] = {
      Variant::FromString(StringFromLatin1(record != nullptr ? record->function : nullptr)),
      Variant::FromString(StringFromLatin1(record != nullptr ? record->file : nullptr)),
      Variant::ULong(record != nullptr ? record->line : 0),
  };
  out.append(FormatMessage(u"\n    {0} : {1}({2})", location, 3));
  if (record == nullptr || record->next == nullptr) return nullptr;
  // A cause with the success code ends the rendering, and records linked behind it are left out
  // too.
  if (record->next->code == Common::Success().Code()) return nullptr;
  return record->next;
}

}  // namespace

ErrorFormat::~ErrorFormat() = default;

int32_t ErrorFormatImpl::Format(String& destination, const Common::Error& error) const {
  // Assignment drops what the destination held, so the length returned is that of the rendering
  // alone.
  destination = RenderError(error);
  return destination.length();
}

std::unique_ptr<ErrorFormat> CreateErrorFormat() { return std::make_unique<ErrorFormatImpl>(); }

String ErrorMessageText(const Common::ErrorRecord* record) {
  if (record == nullptr) return String();
  return GetErrorMessageText(ErrorOf(record));
}

String ErrorHeader(const Common::ErrorRecord* record) {
  String header = ErrorMessageText(record);
  header.append(u"\n\n    ").append(Common::GetMessageTextW(kErrorCodeLabel)).append(u"0x");
  // No minimum width is asked for, so code 5 appears as 0x5 without leading zeros.
  return header.append(Hex(record != nullptr ? record->code : 0));
}

// The lookups run in a fixed order, wide text, narrow text, number, and the first text found wins.
// Narrow text is decoded with ICU's default converter, whereas parameter names are read as
// Latin-1.
String ParamText(const Common::ErrorRecord* record, const char* name, bool quoted) {
  if (record == nullptr) return Decimal(0).append(u" (0x").append(Hex(0)).append(u')');
  if (const char16_t* wide = record->WideParam(name)) return Quoted(String(wide), quoted);
  if (const char* ansi = record->AnsiParam(name)) return Quoted(String(icu::UnicodeString(ansi)), quoted);
  const uint64_t number = record->NumberParam(name);
  return Decimal(number).append(u" (0x").append(Hex(number)).append(u')');
}

String RenderError(const Common::ErrorRecord* record) {
  String out;
  const Common::ErrorRecord* cause = RenderOne(record, out);
  while (cause != nullptr) {
    out.append(u'\n');
    cause = RenderOne(cause, out);
  }
  return out;
}

int32_t SubformatError::Format(const Variant& argument, String& output, const Segments& segments) {
  if (argument.GetType() != Variant::TError) {
    (void)Common::SafeAssertFailed("a->GetType() == Variant::TError", "processor/format/form_err", 192);
    return 0;
  }
  const Common::ErrorRecord* record = argument.GetError();
  // Styles are compared exactly, case included: "Full" matches none of the branches and leaves the
  // text empty.
  const String& style = segments[SEGMENT_STYLE];
  String text;
  if (style == icu::UnicodeString(u"full")) {
    text = RenderError(record);
  } else if (style == icu::UnicodeString(u"code")) {
    text = FormatVariantMessage(u"0x{0,number,hex}", Variant::ULong(record != nullptr ? record->code : 0));
  } else if (style == icu::UnicodeString(u"tag")) {
    // The two 32-bit halves join into one number: high 1 and low 2 give 0x100000002. Widening
    // before the shift keeps the high half from being lost.
    const uint64_t tag = record != nullptr ? (uint64_t{record->tag_high} << 32) | record->tag_low : 0;
    text = FormatVariantMessage(u"0x{0,number,hex}", Variant::ULong64(tag));
  } else if (style == icu::UnicodeString(u"message")) {
    text = ErrorMessageText(record);
  } else if (style == icu::UnicodeString(u"field")) {
    const String& field = segments[SEGMENT_EXTRA];
    std::string name;
    // Parameter names are narrow strings, so each unit is cut to its low byte, which is exact for
    // Latin-1 names.
    for (int32_t i = 0; i < field.length(); ++i) name.push_back(static_cast<char>(field.charAt(i) & 0xFF));
    text = ParamText(record, name.c_str(), false);
  }
  // Here 0 means that nothing was added; otherwise the answer is the length of the whole output,
  // earlier text included.
  if (text.isEmpty()) return 0;
  output.append(text);
  return output.length();
}

}  // namespace Processor
