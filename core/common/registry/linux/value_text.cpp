/*
 * Converts registry values between their typed form and the type name and quoted text in which
 * they are stored. SerializeValue picks the text form by the type the value holds and adds the
 * quotes in one place; DeserializeValue strips the quotes first, then chooses a parser by the type
 * name. Both directions must keep the same type names, line feed between list items and Base64
 * form, or values already stored stop reading back. Results are built in locals and handed over
 * only on success.
 */
#include "core/common/registry/linux/value_text.h"

#include <cstdint>
#include <locale>
#include <sstream>

#include "core/common/registry/linux/reg_errors.h"
#include "core/common/registry/linux/reg_names.h"
#include "enterprise/common/strings/base64.h"

namespace Common::Registry {
namespace {

// Copies one char to one UTF-16 unit without decoding, which is enough for the decimal digits it
// is given here.
std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::u16string Base64Encode(const std::vector<uint8_t>& bytes) {
  // Four characters for every three bytes or part of three: 4 bytes give (4 + 2) / 3 * 4 = 8.
  std::u16string out((bytes.size() + 2) / 3 * 4, u'\0');
  char16_t* end = Common::Base64EncodeWide(bytes.data(), bytes.data() + bytes.size(), Common::kBase64Alphabet,
                                           true, out.data());
  out.resize(static_cast<size_t>(end - out.data()));
  return out;
}

// Standard alphabet, padding required.
bool Base64Decode(const std::u16string& text, std::vector<uint8_t>& out) {
  // An upper bound, cut down after decoding: 8 characters reserve 9 bytes and decode to at most 6.
  std::vector<uint8_t> bytes(text.size() / 4 * 3 + 3);
  uint8_t* end = Common::Base64DecodeWide(text.data(), text.data() + text.size(), Common::kBase64DecodeTable,
                                          true, bytes.data());
  if (end == nullptr) return false;
  bytes.resize(static_cast<size_t>(end - bytes.data()));
  out = std::move(bytes);
  return true;
}

template <class Number>
bool ParseNumber(const std::u16string& data, Number& out) {
  std::istringstream in(NarrowName(data));
  in.imbue(std::locale::classic());  // digits only, whatever the program's locale
  Number value{};
  in >> value;
  // A number too large for the type fails here too: 4294967296 does not fit a Tdword.
  if (in.fail()) return false;
  // The whole text must be consumed: trailing characters fail.
  if (in.peek() != std::char_traits<char>::eof()) return false;
  out = value;
  return true;
}

Error ConversionFailed() {
  return ValueReadFailed(1013, "Deserialize");
}

struct Serializer : boost::static_visitor<StoredValue> {
  StoredValue operator()(const std::u16string& s) const { return {u"TString", s}; }
  StoredValue operator()(const std::vector<std::u16string>& list) const {
    std::u16string joined;
    for (size_t i = 0; i < list.size(); ++i) {
      if (i) joined.push_back(u'\n');
      joined += list[i];
    }
    return {u"TMultiString", joined};
  }
  StoredValue operator()(uint32_t n) const { return {u"Tdword", Widen(std::to_string(n))}; }
  StoredValue operator()(uint64_t n) const { return {u"Tqword", Widen(std::to_string(n))}; }
  StoredValue operator()(const std::vector<uint8_t>& bytes) const {
    return {u"TBinaryValue", Base64Encode(bytes)};
  }
};

}  // namespace

StoredValue SerializeValue(const RegValueData& data) {
  StoredValue stored = boost::apply_visitor(Serializer(), data);
  stored.text = u"\"" + stored.text + u"\"";
  return stored;
}

Error DeserializeValue(const std::u16string& type, const std::u16string& text, RegValueData& data) {
  // The outermost quotes delimit the data, so quotes inside it need no escaping: "a"b" yields a"b.
  // Text with fewer than two quotes is taken whole.
  size_t first = text.find(u'"');
  size_t last = text.rfind(u'"');
  std::u16string body = (first != std::u16string::npos && first != last)
                            ? text.substr(first + 1, last - first - 1)
                            : text;
  if (type == u"TString") {
    data = body;
    return Error();
  }
  if (type == u"TMultiString") {
    std::vector<std::u16string> list;
    size_t start = 0;
    while (true) {
      size_t lf = body.find(u'\n', start);
      if (lf == std::u16string::npos) {
        // A final line feed adds no empty item, so "a\n" yields one item; an empty body still
        // yields one empty string.
        if (start < body.size() || list.empty()) list.push_back(body.substr(start));
        break;
      }
      list.push_back(body.substr(start, lf - start));
      start = lf + 1;
    }
    data = std::move(list);
    return Error();
  }
  if (type == u"Tdword") {
    uint32_t n;
    if (!ParseNumber(body, n)) return ConversionFailed();
    data = n;
    return Error();
  }
  if (type == u"Tqword") {
    uint64_t n;
    if (!ParseNumber(body, n)) return ConversionFailed();
    data = n;
    return Error();
  }
  if (type == u"TBinaryValue") {
    std::vector<uint8_t> bytes;
    if (!Base64Decode(body, bytes)) return ConversionFailed();
    data = std::move(bytes);
    return Error();
  }
  // Type names are compared exactly, case included; any other name ends here with `data`
  // untouched.
  return RegError(kRegModule.Site("Deserialize", 1012), kRegInvalidType, 3733, u"Invalid type of value.");
}

}  // namespace Common::Registry
