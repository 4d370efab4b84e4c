/*
 * Turns a one-line text notation into a tree of units and back again. Parse runs a
 * recursive-descent parser over the text and wraps each value in a holder class, which MakeUnit
 * puts into a Unit. Format goes the other way: the unit's Accept hands its value view to a
 * Formatter, and nested elements, properties and traits go through Format again. Traits pass
 * through the unit's TraitsHolder, so they print in the holder's order and without duplicates, not
 * as they were written.
 */
#include "enterprise/common/por/tests/unit_kit.h"

#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace PorKit {
namespace {

using namespace Por::View;

// Holds a value that its view returns by copy. The cast in Accept picks the reader's overload for
// the view interface, as the holder derives from Value too.
template <typename T>
class ScalarHeld final : public Value, public ScalarValue<T> {
 public:
  explicit ScalarHeld(T value) : value_(value) {}
  T GetValue() const override { return value_; }
  void Accept(UnitReader& reader) const override { reader.Visit(static_cast<const ScalarValue<T>&>(*this)); }

 private:
  T value_;
};

// GetValue returns a reference into the holder, so it is good only while the unit lives.
template <typename T>
class ComplexHeld final : public Value, public ComplexValue<T> {
 public:
  explicit ComplexHeld(T value) : value_(std::move(value)) {}
  const T& GetValue() const override { return value_; }
  void Accept(UnitReader& reader) const override { reader.Visit(static_cast<const ComplexValue<T>&>(*this)); }

 private:
  T value_;
};

class NilHeld final : public Value, public NilValue {
 public:
  void Accept(UnitReader& reader) const override { reader.Visit(static_cast<const NilValue&>(*this)); }
};

// Leaves the reader as it was; Format recognises such a unit by its output still being empty.
class NoKindHeld final : public Value {
 public:
  void Accept(UnitReader&) const override {}
};

class ArrayHeld final : public Value, public ArrayValue {
 public:
  explicit ArrayHeld(std::vector<UnitPtr> elements) : elements_(std::move(elements)) {}
  void Accept(UnitReader& reader) const override { reader.Visit(static_cast<const ArrayValue&>(*this)); }
  uint32_t GetSize() const override { return static_cast<uint32_t>(elements_.size()); }
  // An index at or past the size is ignored: the processor is not called.
  void ProcessAt(uint32_t index, Por::ItemProcessor<Por::View::Unit const>& processor) const override {
    if (index < elements_.size()) processor.Process(*elements_[index]);
  }
  void ForEach(Por::ItemProcessor<Por::View::Unit const>& processor) const override {
    // A processor ends the walk by returning true; false asks for the next element.
    for (const UnitPtr& element : elements_)
      if (processor.Process(*element)) return;
  }

 private:
  std::vector<UnitPtr> elements_;
};

// Properties stay in the order given and may share a name, as in composite(a=dword:1, a=dword:2).
// Unlike traits they are neither sorted nor merged.
class CompositeHeld final : public Value, public CompositeValue {
 public:
  explicit CompositeHeld(std::vector<std::unique_ptr<PorKit::Property>> properties)
      : properties_(std::move(properties)) {}
  void Accept(UnitReader& reader) const override { reader.Visit(static_cast<const CompositeValue&>(*this)); }
  void ForEach(Por::ItemProcessor<Por::View::Property const>& processor) const override {
    for (const auto& property : properties_)
      if (processor.Process(*property)) return;
  }
  bool ForEachNamed(const Por::ItemName& name,
                    Por::ItemProcessor<Por::View::Property const>& processor) const override {
    // The result is true only when the processor stopped the walk. Matches that it answered with
    // false give the same result as no match.
    for (const auto& property : properties_)
      if (Por::CompareNames(property->GetName(), name) == 0 && processor.Process(*property)) return true;
    return false;
  }

 private:
  std::vector<std::unique_ptr<PorKit::Property>> properties_;
};

template <typename T>
UnitPtr Scalar(T value) {
  return MakeUnit(std::make_unique<ScalarHeld<T>>(value));
}

// Cursor over the text with one method per piece of the grammar. The text is only viewed, so it
// must outlive the parser.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  UnitPtr Whole() {
    UnitPtr unit = ParseUnit();
    Skip();
    // Trailing spaces are fine; anything else left over, such as the second unit in "nil nil", is
    // an error.
    if (pos_ != text_.size()) Fail("text after the unit");
    return unit;
  }

 private:
  // The position is where reading stopped, so for a bad number it lies just past the token, not at
  // its start.
  [[noreturn]] void Fail(const std::string& what) const {
    throw std::invalid_argument("unit notation: " + what + " at " + std::to_string(pos_) + " in \"" +
                                std::string(text_) + "\"");
  }
  void Skip() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }
  // Consumes the character only on a match, so a failed Take can be followed by a try for another
  // one. Leading spaces are skipped either way.
  bool Take(char c) {
    Skip();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  void Expect(char c) {
    if (!Take(c)) Fail(std::string("'") + c + "' expected");
  }
  // May return an empty string, which is a valid property or trait name; ParseUnit rejects it as a
  // kind.
  std::string Name() {
    Skip();
    size_t start = pos_;
    while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_' ||
                                   text_[pos_] == '$'))
      ++pos_;
    return std::string(text_.substr(start, pos_ - start));
  }
  // A bare token up to a separator.
  std::string Token() {
    // Spaces are not skipped here, so a number must follow its colon directly. Stopping at '{'
    // leaves the traits for ParseUnit: "dword:5{" gives "5".
    size_t start = pos_;
    while (pos_ < text_.size() && std::strchr(",)]}{ ", text_[pos_]) == nullptr) ++pos_;
    return std::string(text_.substr(start, pos_ - start));
  }
  template <typename T>
  T Integer(const std::string& token) {
    // An empty token would leave `end` at the terminator, which looks like success below.
    if (token.empty()) Fail("number expected");
    // The conversions set errno on overflow but do not clear it, so an old value would make a good
    // number fail.
    errno = 0;
    char* end = nullptr;
    T value;
    // Base 0 takes the radix from the prefix: "0x10" is 16 and "010" is 8.
    if constexpr (std::is_signed_v<T>)
      value = static_cast<T>(std::strtoll(token.c_str(), &end, 0));
    else
      value = static_cast<T>(std::strtoull(token.c_str(), &end, 0));
    if (*end != 0 || errno != 0) Fail("bad number " + token);
    return value;
  }
  std::u16string Quoted() {
    if (pos_ >= text_.size() || text_[pos_] != '"') Fail("quoted string expected");
    ++pos_;
    std::u16string out;
    for (;;) {
      if (pos_ >= text_.size()) Fail("unterminated string");
      char c = text_[pos_++];
      if (c == '"') return out;
      if (c != '\\') {
        // Each raw byte becomes one UTF-16 unit, without UTF-8 decoding. The cast keeps bytes from
        // 0x80 up from being sign-extended.
        out.push_back(static_cast<unsigned char>(c));
        continue;
      }
      if (pos_ >= text_.size()) Fail("unterminated escape");
      char e = text_[pos_++];
      if (e == 'u') {
        if (pos_ + 4 > text_.size()) Fail("short \\u escape");
        out.push_back(static_cast<char16_t>(std::stoul(std::string(text_.substr(pos_, 4)), nullptr, 16)));
        pos_ += 4;
      } else {
        // Other escaped characters stand for themselves: \n yields the letter n, not a line break.
        out.push_back(static_cast<unsigned char>(e));
      }
    }
  }
  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  }
  Por::Blob HexBytes(const std::string& token) {
    Por::Blob bytes;
    // An even length keeps token[i + 1] in range in the loop. "ff" becomes 15 * 16 + 15 = 255, and
    // an empty token gives an empty blob.
    if (token.size() % 2 != 0) Fail("odd number of hex digits");
    for (size_t i = 0; i < token.size(); i += 2) {
      int high = HexDigit(token[i]);
      int low = HexDigit(token[i + 1]);
      if (high < 0 || low < 0) Fail("bad hex digit");
      bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return bytes;
  }
  Common::Guid ParseGuid(const std::string& token) {
    std::string digits;
    // Dashes are dropped wherever they stand; only the 32 hex digits count.
    for (char c : token)
      if (c != '-') digits.push_back(c);
    Por::Blob b = HexBytes(digits);
    if (b.size() != 16) Fail("a GUID has 16 bytes");
    Common::Guid g{};
    // Digits are read most significant first, so "00112233" becomes 0x00112233 whatever the host's
    // byte order. Without the widening, a byte of 0x80 or more shifted by 24 would overflow an
    // int.
    g.data1 = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
    g.data2 = static_cast<uint16_t>(b[4] << 8 | b[5]);
    g.data3 = static_cast<uint16_t>(b[6] << 8 | b[7]);
    std::memcpy(g.data4, b.data() + 8, 8);
    return g;
  }

  // Kinds without a colon are handled first. Strings are read before Token is called, because
  // quoted text may hold separators such as commas and spaces.
  UnitPtr ParseValue(const std::string& kind) {
    if (kind == "nil") return MakeUnit(std::make_unique<NilHeld>());
    if (kind == "nokind") return MakeUnit(std::make_unique<NoKindHeld>());
    if (kind == "array") {
      Expect('[');
      std::vector<UnitPtr> elements;
      // Looking for the bracket first allows "array[]". After a comma another unit must follow, so
      // "array[nil,]" fails with "kind expected".
      if (!Take(']')) {
        do elements.push_back(ParseUnit());
        while (Take(','));
        Expect(']');
      }
      return ArrayUnit(std::move(elements));
    }
    if (kind == "composite") {
      Expect('(');
      std::vector<std::unique_ptr<PorKit::Property>> properties;
      if (!Take(')')) {
        do {
          std::string name = Name();
          Expect('=');
          properties.push_back(std::make_unique<PorKit::Property>(name, ParseUnit()));
        } while (Take(','));
        Expect(')');
      }
      return CompositeUnit(std::move(properties));
    }
    Expect(':');
    if (kind == "string") return MakeUnit(std::make_unique<ComplexHeld<std::u16string>>(Quoted()));
    const std::string token = Token();
    if (kind == "boolean") {
      if (token != "true" && token != "false") Fail("true or false expected");
      return Scalar<bool>(token == "true");
    }
    if (kind == "byte") return Scalar(Integer<uint8_t>(token));
    if (kind == "sbyte") return Scalar(Integer<int8_t>(token));
    if (kind == "word") return Scalar(Integer<uint16_t>(token));
    if (kind == "sword") return Scalar(Integer<int16_t>(token));
    if (kind == "dword") return Scalar(Integer<uint32_t>(token));
    if (kind == "sdword") return Scalar(Integer<int32_t>(token));
    if (kind == "qword") return Scalar(Integer<uint64_t>(token));
    if (kind == "sqword") return Scalar(Integer<int64_t>(token));
    if (kind == "double") {
      char* end = nullptr;
      double value = std::strtod(token.c_str(), &end);
      if (token.empty() || *end != 0) Fail("bad double " + token);
      return Scalar(value);
    }
    if (kind == "blob") return MakeUnit(std::make_unique<ComplexHeld<Por::Blob>>(HexBytes(token)));
    if (kind == "guid") return MakeUnit(std::make_unique<ComplexHeld<Common::Guid>>(ParseGuid(token)));
    if (kind == "error") {
      const uint32_t code = Integer<uint32_t>(token);
      // Code 0 becomes a default-constructed Error instead of one built with a site and a code.
      return ErrorUnit(code == 0 ? Common::Error() : Common::Error(Common::ErrorSite{}, code));
    }
    Fail("unknown kind " + kind);
  }

  // Trait values are parsed by this same method, so they can carry traits of their own. The holder
  // drops repeats: dword:5{A=dword:1, A=dword:1} ends up with one trait.
  UnitPtr ParseUnit() {
    const std::string kind = Name();
    if (kind.empty()) Fail("kind expected");
    UnitPtr unit = ParseValue(kind);
    if (Take('{')) {
      if (!Take('}')) {
        do {
          std::string name = Name();
          Expect('=');
          unit->AddTrait(name, ParseUnit());
        } while (Take(','));
        Expect('}');
      }
    }
    return unit;
  }

  std::string_view text_;
  // Index of the next unread character; it equals text_.size() once the text is used up.
  size_t pos_ = 0;
};

// Writes text so that Quoted reads the same units back. Only printable ASCII stays bare; a
// surrogate pair comes out as two escapes.
std::string Escape(const std::u16string& text) {
  std::string out = "\"";
  for (char16_t c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(c));
      out += buffer;
    }
  }
  return out + "\"";
}

// Appends the notation of one value to the caller's string, which must outlive it. The unit's own
// traits are left to Format.
class Formatter {
 public:
  explicit Formatter(std::string& out) : out_(out) {}
  void operator()(const NilValue&) { out_ += "nil"; }
  void operator()(const BooleanValue& v) { out_ += v.GetValue() ? "boolean:true" : "boolean:false"; }
  void operator()(const ByteValue& v) { Number("byte", v.GetValue()); }
  void operator()(const SByteValue& v) { Number("sbyte", v.GetValue()); }
  void operator()(const WordValue& v) { Number("word", v.GetValue()); }
  void operator()(const SWordValue& v) { Number("sword", v.GetValue()); }
  void operator()(const DWordValue& v) { Number("dword", v.GetValue()); }
  void operator()(const SDWordValue& v) { Number("sdword", v.GetValue()); }
  void operator()(const QWordValue& v) { Number("qword", v.GetValue()); }
  void operator()(const SQWordValue& v) { Number("sqword", v.GetValue()); }
  void operator()(const DoubleValue& v) {
    char buffer[40];
    // 17 significant digits are enough to read a finite double back exactly; 0.1 prints as
    // 0.10000000000000001.
    std::snprintf(buffer, sizeof buffer, "%.17g", v.GetValue());
    out_ += "double:";
    out_ += buffer;
  }
  void operator()(const BlobValue& v) {
    out_ += "blob:";
    for (uint8_t b : v.GetValue()) {
      char buffer[4];
      std::snprintf(buffer, sizeof buffer, "%02x", b);
      out_ += buffer;
    }
  }
  void operator()(const GuidValue& v) {
    const Common::Guid& g = v.GetValue();
    char buffer[48];
    // The prefix takes 5 characters and the GUID 36, so with the terminator 42 of the 48 bytes are
    // used.
    std::snprintf(buffer, sizeof buffer, "guid:%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.data1, g.data2,
                  g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6],
                  g.data4[7]);
    out_ += buffer;
  }
  void operator()(const StringValue& v) { out_ += "string:" + Escape(v.GetValue()); }
  void operator()(const ErrorValue& v) { Number("error", v.GetValue().Code()); }
  void operator()(const ArrayValue& v) {
    // Each element is formatted into a string of its own, since Format detects "nokind" by an
    // empty output and could not do so in a shared one.
    struct Elements final : Por::ItemProcessor<Por::View::Unit const> {
      explicit Elements(std::string& out) : out(out) {}
      bool Process(const Por::View::Unit& unit) override {
        if (!first) out += ", ";
        first = false;
        out += Format(unit);
        return false;
      }
      std::string& out;
      bool first = true;
    } elements(out_);
    out_ += "array[";
    v.ForEach(elements);
    out_ += "]";
  }
  void operator()(const CompositeValue& v) {
    struct Properties final : Por::ItemProcessor<Por::View::Property const> {
      explicit Properties(std::string& out) : out(out) {}
      bool Process(const Por::View::Property& property) override {
        if (!first) out += ", ";
        first = false;
        out += std::string(property.GetName().Text()) + "=" + Format(property.GetUnit());
        return false;
      }
      std::string& out;
      bool first = true;
    } properties(out_);
    out_ += "composite(";
    v.ForEach(properties);
    out_ += ")";
  }

 private:
  template <typename T>
  void Number(const char* kind, T value) {
    out_ += kind;
    out_ += ":";
    if constexpr (std::is_signed_v<T>)
      out_ += std::to_string(static_cast<long long>(value));
    else
      out_ += std::to_string(static_cast<unsigned long long>(value));
  }
  std::string& out_;
};

}  // namespace

// The holder destroys a duplicate trait at once, so `*destroyed` may already have gone up when
// this returns.
Unit& Unit::AddTrait(const std::string& name, UnitPtr value, int* destroyed) {
  traits_.Add(std::make_unique<PorKit::Trait>(name, std::move(value), destroyed));
  return *this;
}

// The returned units own their names and values, so the text need not outlive the call.
UnitPtr Parse(std::string_view notation) { return Parser(notation).Whole(); }

std::string Format(const Por::View::Unit& unit) {
  std::string out;
  Formatter formatter(out);
  Por::View::Detail::UnitVisitorAdaptor<Formatter> reader(formatter);
  unit.Accept(reader);
  // This must come before the traits are written: an empty string is the only sign that nothing
  // was visited.
  if (out.empty()) out = "nokind";
  // The first trait opens the brace, so a unit without traits gets none, and `first` later tells
  // whether to close it. Written as {Less=nil, Greater=nil}, the traits print with Greater first.
  struct Traits final : Por::ItemProcessor<Por::View::Trait const> {
    explicit Traits(std::string& out) : out(out) {}
    bool Process(const Por::View::Trait& trait) override {
      out += first ? "{" : ", ";
      first = false;
      out += std::string(trait.GetName().Text()) + "=" + Format(trait.GetUnit());
      return false;
    }
    std::string& out;
    bool first = true;
  } traits(out);
  unit.GetTraits().ForEach(traits);
  if (!traits.first) out += "}";
  return out;
}

UnitPtr MakeUnit(std::unique_ptr<Value> value) { return std::make_unique<Unit>(std::move(value)); }

UnitPtr ErrorUnit(const Common::Error& error) { return MakeUnit(std::make_unique<ComplexHeld<Common::Error>>(error)); }

UnitPtr ArrayUnit(std::vector<UnitPtr> elements) { return MakeUnit(std::make_unique<ArrayHeld>(std::move(elements))); }

UnitPtr CompositeUnit(std::vector<std::unique_ptr<Property>> properties) {
  return MakeUnit(std::make_unique<CompositeHeld>(std::move(properties)));
}

}  // namespace PorKit
