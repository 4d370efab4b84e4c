// Error chains for the TextFormat engine: the text, the code, one line per
// parameter, where the error was raised, then each cause.
#include <string>
#include <vector>

#include "core/common/message_catalog.h"
#include "text_format/number_text.h"
#include "text_format/value_formatters.h"

namespace TextFormat {

namespace {

constexpr Common::MessageId kErrorLabel = 381;  // "Error"

// Each byte becomes one unit of the same value, so a byte above 0x7F turns into U+0080 to U+00FF
// and is not decoded as UTF-8. The cast keeps a negative char from widening to 0xFFxx. Null gives
// an empty text.
U16String Widen(const char* text) {
  U16String wide;
  if (text != nullptr)
    for (const char* p = text; *p; ++p) wide.push_back(static_cast<unsigned char>(*p));
  return wide;
}

U16String Quoted(U16String value) {
  if (value.empty()) return value;
  return u"\"" + value + u"\"";
}

// A null record still yields a full entry, with code 0 and tag 0.
void FormatRecord(const Common::ErrorRecord* record, U16String& out) {
  if (record != nullptr) out += record->Text();
  out += u"\n    ";
  out += Common::GetMessageTextW(kErrorLabel);
  out += u": 0x";
  out += UInt32ToHexText(record != nullptr ? record->code : 0);
  if (record != nullptr) {
    const std::vector<std::string> names = record->ParamNameList();
    for (size_t i = 0; i < names.size(); ++i) {
      const char* name = names[i].c_str();
      out += u"\n    " + Widen(name) + u" = ";
      // The parameter is looked up as wide text, then as narrow text, and only then read as a
      // number. A number shows in both bases: 255 gives "255 (0xFF)".
      if (const char16_t* wide = record->WideParam(name)) {
        out += Quoted(wide);
      } else if (const char* ansi = record->AnsiParam(name)) {
        out += Quoted(Widen(ansi));
      } else {
        const uint64_t number = record->NumberParam(name);
        out += UInt64ToText(number) + u" (0x" + UInt64ToHexText(number) + u")";
      }
      if (i + 1 < names.size()) out += u',';
    }
  }
  if (record != nullptr && record->function != nullptr && record->file != nullptr) {
    out += u"\n    " + Widen(record->function) + u" : " + Widen(record->file) + u"(" + UInt64ToText(record->line) + u")";
  } else {
    // The high half is widened before the shift so that its bits land above the low half: high 1
    // and low 2 give 0x100000002.
    const uint64_t tag = record != nullptr ? (uint64_t{record->tag_high} << 32) | record->tag_low : 0;
    out += u"\n    Tag: 0x" + UInt64ToHexText(tag);
  }
}

class ErrorFormatImpl final : public ErrorFormat {
 public:
  U16String Format(const Common::Error& error) override {
    U16String out;
    const Common::ErrorRecord* record = error.Record();
    // The first record is written whatever its code. The chain after it ends at the first code of
    // 0, and records behind that one are not written.
    FormatRecord(record, out);
    // Each cause with a code of its own, on the following lines.
    for (record = record != nullptr ? record->next : nullptr; record != nullptr && record->code != 0;
         record = record->next) {
      out += u'\n';
      FormatRecord(record, out);
    }
    return out;
  }
};

}  // namespace

ErrorFormat::~ErrorFormat() = default;

std::unique_ptr<ErrorFormat> CreateErrorFormat() { return std::make_unique<ErrorFormatImpl>(); }

}  // namespace TextFormat
