// The element tree and the number-to-text helpers its users share.
#include "core/xml/xml_tag.h"

#include <cstdio>
#include <limits>
#include <stdexcept>
#include <utility>

// Holds the element tree together: attribute look-up, deep copy, destruction and child editing,
// plus conversions between UTF-16 text and numbers. Copying and destroying walk explicit work
// lists instead of recursing. The editing methods change Children and Text together, so one text
// run stays on either side of each child. Typed getters find the attribute first and convert only
// a value that is present.
std::u16string& XmlAttributes::at(const std::string& name) {
  iterator found = find(name);
  if (found == items_.end()) throw std::out_of_range("no attribute " + name);
  return found->second;
}

// Elements and attribute blocks come from XmlMemory, which aligns to kBlockAlignment only; a
// member with stricter alignment must stop the build here.
static_assert(alignof(XmlTag) <= XmlMemory::kBlockAlignment);
static_assert(alignof(XmlAttributes::value_type) <= XmlMemory::kBlockAlignment);

// The single empty run is what an element without children needs, as there is one more run than
// children.
XmlTag::XmlTag(std::string name) : Name(std::move(name)), Text(1) {}

XmlTag::XmlTag(const XmlTag& other) : Name(other.Name), Attributes(other.Attributes), Text(other.Text) {
  // Iterative, so that a deep tree cannot exhaust the stack.
  std::vector<std::pair<const XmlTag*, XmlTag*>> pending{{&other, this}};
  while (!pending.empty()) {
    // Each pair is a source element and its twin, whose name, attributes and text are already
    // copied; only the children are still to do. Twins are appended in source order, so the
    // last-in, first-out order of the work list does not affect the result.
    auto [source, copy] = pending.back();
    pending.pop_back();
    copy->Children.reserve(source->Children.size());
    for (const XmlTag* child : source->Children) {
      XmlTag* twin = new XmlTag(child->Name);
      twin->Attributes = child->Attributes;
      twin->Text = child->Text;
      twin->Parent = copy;
      copy->Children.push_back(twin);
      pending.emplace_back(child, twin);
    }
  }
}

XmlTag::~XmlTag() {
  // Children are taken over into a work list before they are destroyed, so
  // every destructor runs on a childless element and depth costs no stack.
  std::vector<XmlTag*> doomed = std::move(Children);
  Children.clear();
  while (!doomed.empty()) {
    XmlTag* tag = doomed.back();
    doomed.pop_back();
    for (XmlTag* child : tag->Children) doomed.push_back(child);
    // The children are now on the work list. Left here as well, they would be deleted a second
    // time by the tag's own destructor.
    tag->Children.clear();
    delete tag;
  }
}

std::u16string XmlTag::getString(const std::string& name, const std::u16string& def) const {
  auto it = Attributes.find(name);
  return it == Attributes.end() ? def : it->second;
}

std::string XmlTag::getAnsiString(const std::string& name, const std::string& def) const {
  auto it = Attributes.find(name);
  return it == Attributes.end() ? def : XmlTextToNarrow(it->second);
}

uint32_t XmlTag::getUInt(const std::string& name, uint32_t def) const {
  auto it = Attributes.find(name);
  return it == Attributes.end() ? def : XmlTextToUInt(it->second);
}

void XmlTag::setString(const std::string& name, const std::u16string& value) { Attributes[name] = value; }

XmlTag* XmlTag::FindChild(const std::string& name) const {
  for (XmlTag* child : Children)
    if (child->Name == name) return child;
  return nullptr;
}

// The run that was last now precedes the new child, and the new empty run takes later text;
// ParseXmlElement relies on this when it appends to Text.back().
void XmlTag::AddChild(XmlTag* child) {
  Children.push_back(child);
  Text.emplace_back();
  child->Parent = this;
}

void XmlTag::InsertChild(size_t position, XmlTag* child) {
  if (position > Children.size()) position = Children.size();
  Children.insert(Children.begin() + static_cast<std::ptrdiff_t>(position), child);
  // The run formerly at this position now follows the new child. With the single run "x" and no
  // children, inserting gives "", child, "x", whereas AddChild gives "x", child, "".
  Text.insert(Text.begin() + static_cast<std::ptrdiff_t>(position), std::u16string());
  child->Parent = this;
}

bool XmlTag::RemoveChild(XmlTag* child) {
  size_t i = 0;
  while (i < Children.size() && Children[i] != child) ++i;
  if (i == Children.size()) return false;
  // Both runs exist because Text is one longer than Children. The references hold only until the
  // erase below, so joining comes first.
  std::u16string& before = Text[i];
  const std::u16string& after = Text[i + 1];
  bool after_is_last = i + 2 == Text.size();
  // Join the runs the way the reader would have read the document without
  // the child: no double space, no space at the start or end of content.
  if (!before.empty() && before.back() == u' ' &&
      ((!after.empty() && after.front() == u' ') || (after.empty() && after_is_last))) {
    // "a " and " b" become "a b"; "a " before an empty last run becomes "a".
    before.pop_back();
    before += after;
  } else if (before.empty() && i == 0 && !after.empty() && after.front() == u' ') {
    // Content would now start with a space, so the copy begins at index 1: "" and " b" give "b".
    before.append(after, 1);
  } else {
    before += after;
  }
  Text.erase(Text.begin() + static_cast<std::ptrdiff_t>(i) + 1);
  Children.erase(Children.begin() + static_cast<std::ptrdiff_t>(i));
  return true;
}

bool XmlTag::DeleteChild(XmlTag* child) {
  if (!RemoveChild(child)) return false;
  delete child;
  return true;
}

std::string XmlTextToNarrow(const std::u16string& text) {
  std::string narrow(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) narrow[i] = static_cast<char>(text[i] & 0xFF);
  return narrow;
}

void WidenXmlText(std::u16string& text, const std::string& narrow) {
  text.resize(narrow.size());
  // Going through unsigned char keeps byte 0xE9 as 0x00E9; a signed char would be sign-extended to
  // 0xFFE9.
  for (size_t i = 0; i < narrow.size(); ++i) text[i] = static_cast<unsigned char>(narrow[i]);
}

namespace {

// What strtol and its kin see: optional C-locale white space, a sign, then
// decimal digits; the magnitude saturates at `limit` + 1 so that callers can
// tell an overflow.
struct ParsedNumber {
  bool negative = false;
  bool overflow = false;
  uint64_t magnitude = 0;
};

ParsedNumber ParseDecimal(const std::u16string& text, uint64_t limit) {
  ParsedNumber result;
  std::string narrow = XmlTextToNarrow(text);
  size_t i = 0;
  auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (i < narrow.size() && is_space(narrow[i])) ++i;
  if (i < narrow.size() && (narrow[i] == '+' || narrow[i] == '-')) result.negative = narrow[i++] == '-';
  for (; i < narrow.size() && narrow[i] >= '0' && narrow[i] <= '9'; ++i) {
    uint64_t digit = static_cast<uint64_t>(narrow[i] - '0');
    if (result.overflow) continue;
    // Tests before multiplying, so the sum cannot wrap. With limit 2147483648 and magnitude
    // 214748364, digit 8 passes, since (limit - 8) / 10 is 214748364, but digit 9 gives 214748363
    // and overflows. The magnitude then stays at its last fitting value, so callers must check the
    // flag first.
    if (result.magnitude > (limit - digit) / 10) {
      result.overflow = true;
    } else {
      result.magnitude = result.magnitude * 10 + digit;
    }
  }
  return result;
}

template <typename Signed>
Signed ToSigned(const std::u16string& text) {
  using Limits = std::numeric_limits<Signed>;
  // One above the maximum is the magnitude of the minimum: 2147483648 for int32_t. Widening before
  // adding avoids signed overflow.
  const uint64_t max_magnitude = static_cast<uint64_t>(Limits::max()) + 1;
  ParsedNumber n = ParseDecimal(text, max_magnitude);
  if (n.negative) {
    if (n.overflow) return Limits::min();
    // The minimum's magnitude has no positive counterpart in the signed type, so it is returned
    // directly rather than negated.
    return n.magnitude == max_magnitude ? Limits::min() : -static_cast<Signed>(n.magnitude);
  }
  // A positive 2147483648 passes the parser's limit but not int32_t's maximum, so it is clamped
  // here.
  if (n.overflow || n.magnitude > static_cast<uint64_t>(Limits::max())) return Limits::max();
  return static_cast<Signed>(n.magnitude);
}

template <typename Unsigned>
Unsigned ToUnsigned(const std::u16string& text) {
  using Limits = std::numeric_limits<Unsigned>;
  ParsedNumber n = ParseDecimal(text, Limits::max());
  if (n.overflow) return Limits::max();
  Unsigned value = static_cast<Unsigned>(n.magnitude);
  // A minus sign wraps modulo the type's range: "-1" gives 4294967295 for uint32_t. An overflow
  // has already returned the maximum, whatever the sign.
  return n.negative ? static_cast<Unsigned>(0 - value) : value;
}

void SetDecimal(std::u16string& text, const char* format, auto value) {
  // The longest 64-bit decimals take 20 characters, sign included, so 32 leaves room for the
  // terminator.
  char digits[32];
  int length = std::snprintf(digits, sizeof digits, format, value);
  WidenXmlText(text, std::string(digits, length > 0 ? static_cast<size_t>(length) : 0));
}

}  // namespace

int32_t XmlTextToInt(const std::u16string& text) { return ToSigned<int32_t>(text); }
uint32_t XmlTextToUInt(const std::u16string& text) { return ToUnsigned<uint32_t>(text); }
int64_t XmlTextToInt64(const std::u16string& text) { return ToSigned<int64_t>(text); }
uint64_t XmlTextToUInt64(const std::u16string& text) { return ToUnsigned<uint64_t>(text); }

void IntToXmlText(std::u16string& text, int32_t value) { SetDecimal(text, "%d", value); }
void UIntToXmlText(std::u16string& text, uint32_t value) { SetDecimal(text, "%u", value); }
void Int64ToXmlText(std::u16string& text, int64_t value) {
  // The cast matches the argument to %lli on platforms where int64_t is long.
  SetDecimal(text, "%lli", static_cast<long long>(value));
}
void UInt64ToXmlText(std::u16string& text, uint64_t value) {
  SetDecimal(text, "%llu", static_cast<unsigned long long>(value));
}
