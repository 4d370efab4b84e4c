/*
 * Renders an error chain as text of several lines, each line after the first starting with "|".
 * Error::GetText walks the chain and calls RecordText for each record, which adds the code,
 * message, tag, location and, through ParamLine, the parameters. The other formatting functions
 * expose single steps of this or convert the whole to UTF-8.
 */
#include "core/common/error_text.h"

#include <cstdio>

#include "core/common/message_catalog.h"
#include "core/common/utf8_codec.h"

namespace Common {

namespace {

constexpr MessageId kLabelFunction = 379;
constexpr MessageId kLabelFirstError = 381;
constexpr MessageId kLabelFile = 382;
constexpr MessageId kLabelLine = 383;
constexpr MessageId kLabelCause = 384;
constexpr MessageId kSuccessText = 385;

std::u16string Label(MessageId id) {
  const char16_t* text = GetMessageTextW(id);
  return text ? std::u16string(text) : std::u16string();
}

// Each byte becomes one unit of the same value, with no UTF-8 decoding; `text` must not be null.
std::u16string Widen(const char* text) {
  std::u16string out;
  for (const char* p = text; *p; ++p) out.push_back(static_cast<unsigned char>(*p));
  return out;
}

std::u16string Hex(uint64_t value) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "0x%llx", static_cast<unsigned long long>(value));
  return Widen(digits);
}

std::u16string ParamLine(const char* name, const ErrorRecord* record) {
  std::u16string value;
  // Wide text is preferred, then 8-bit text decoded as UTF-8; whatever has neither is shown as a
  // hexadecimal number.
  if (const char16_t* wide = record->WideParam(name)) {
    value = wide;
  } else if (const char* ansi = record->AnsiParam(name)) {
    Utf8ToUtf16(ansi, -1, value);
  } else {
    value = Hex(record->NumberParam(name));
  }
  return u"\n| " + Widen(name) + u": " + IndentErrorLines(value);
}

std::u16string RecordText(const ErrorRecord* record, bool first) {
  std::u16string out;
  if (!first) out += u"\n| ";
  out += Label(first ? kLabelFirstError : kLabelCause);
  out += u" ";
  out += Hex(record->code);
  const std::u16string text = record->Text();
  if (!text.empty()) out += u": " + IndentErrorLines(text);
  out += u"\n| " + Label(kLabelLine) + u": " +
         Hex((uint64_t{record->tag_high} << 32) | record->tag_low);
  if (record->file) {
    out += u"\n| " + Label(kLabelFile) + u": " + Widen(record->file) + u":" +
           Widen(std::to_string(record->line).c_str());
  }
  if (record->function) out += u"\n| " + Label(kLabelFunction) + u": " + Widen(record->function);
  for (const std::string& name : record->ParamNameList()) out += ParamLine(name.c_str(), record);
  return out;
}

}  // namespace

// Keeps text with line feeds inside the frame: "a\nb" becomes "a\n| b".
std::u16string IndentErrorLines(const std::u16string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    out.push_back(c);
    if (c == u'\n') out += u"| ";
  }
  return out;
}

// A value without a record gives an empty string here, whereas GetText answers with the success
// text.
std::u16string FormatErrorRecord(const Error& error, bool first) {
  return error.Record() ? RecordText(error.Record(), first) : std::u16string();
}

std::u16string FormatErrorParam(const char* name, const Error& error) {
  return error.Record() && name ? ParamLine(name, error.Record()) : std::u16string();
}

std::string FormatErrorText(const Error& error) {
  const std::u16string text = error.GetText();
  std::string out;
  Utf16ToUtf8(text.c_str(), static_cast<std::ptrdiff_t>(text.size()), out);
  return out;
}

std::u16string Error::GetText() const {
  if (record_ == nullptr || record_->code == 0) return Label(kSuccessText);
  std::u16string out = RecordText(record_, true);
  // A record with code 0 ends the walk even if more are linked behind it. The extra "\n|" leaves a
  // bare "|" line between records, as RecordText opens with its own line feed.
  for (const ErrorRecord* r = record_->next; r != nullptr && r->code != 0; r = r->next) {
    out += u"\n|";
    out += RecordText(r, false);
  }
  return out;
}

}  // namespace Common
