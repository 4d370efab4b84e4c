#include "core/common/registry/linux/value_text.h"

#include <cstdint>
#include <sstream>

#include "core/common/registry/linux/reg_errors.h"

namespace Common::Registry {
namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The low byte of each unit, as the stored numbers are ASCII.
std::string Narrow(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) out.push_back(static_cast<char>(c & 0xFF));
  return out;
}

std::u16string Base64Encode(const std::vector<uint8_t>& bytes) {
  std::u16string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t chunk = static_cast<uint32_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) chunk |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) chunk |= bytes[i + 2];
    out.push_back(kBase64Alphabet[(chunk >> 18) & 63]);
    out.push_back(kBase64Alphabet[(chunk >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kBase64Alphabet[(chunk >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? kBase64Alphabet[chunk & 63] : '=');
  }
  return out;
}

int Base64Digit(char16_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard alphabet, padding required.
bool Base64Decode(const std::u16string& text, std::vector<uint8_t>& out) {
  if (text.size() % 4 != 0) return false;
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int d[4];
    int pads = 0;
    for (int k = 0; k < 4; ++k) {
      char16_t c = text[i + k];
      if (c == '=' && last && k >= 2) {
        d[k] = 0;
        ++pads;
        continue;
      }
      if (pads > 0) return false;
      d[k] = Base64Digit(c);
      if (d[k] < 0) return false;
    }
    uint32_t chunk = (d[0] << 18) | (d[1] << 12) | (d[2] << 6) | d[3];
    bytes.push_back(static_cast<uint8_t>(chunk >> 16));
    if (pads < 2) bytes.push_back(static_cast<uint8_t>(chunk >> 8));
    if (pads < 1) bytes.push_back(static_cast<uint8_t>(chunk));
  }
  out = std::move(bytes);
  return true;
}

template <class Number>
bool ParseNumber(const std::u16string& data, Number& out) {
  std::istringstream in(Narrow(data));
  Number value{};
  in >> value;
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
  return RegError(kRegModule.Site("Deserialize", 1012), kRegInvalidType, 3733, u"Invalid type of value.");
}

}  // namespace Common::Registry
