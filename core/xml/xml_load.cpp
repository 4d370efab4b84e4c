// LoadXml: the element parser over the text scanner, and the hand-over of
// binary documents to the binary reader.
#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/xml/binary_xml.h"
#include "core/xml/xml.h"
#include "core/xml/xml_text_reader.h"

namespace {

// Parses the element whose start tag has just been read, with everything
// below it. Open elements are kept on an explicit stack so that nesting depth
// costs heap, not stack. Each frame remembers the xml:space setting it
// inherited: the token after an element's end is read under that setting.
// The attributes of the start tag being read. They are put in order once,
// when the tag ends (or the load stops inside it), so that an element with
// very many attributes costs no more than sorting them.
class PendingAttributes {
 public:
  using Item = XmlAttributes::value_type;

  bool Has(const std::string& name) {
    if (items_.size() < kScanned) {
      for (const Item& item : items_)
        if (item.first == name) return true;
      return false;
    }
    if (names_.empty())
      for (const Item& item : items_) names_.insert(item.first);
    return names_.count(name) != 0;
  }
  // A new attribute (Has said there is none of the name) with an empty value.
  void Add(std::string name) {
    if (!names_.empty()) names_.insert(name);
    items_.emplace_back(std::move(name), std::u16string());
  }
  std::u16string& LastValue() { return items_.back().second; }
  const std::string& LastName() const { return items_.back().first; }

  // Hands the attributes over to `tag`, in order, in a block of their
  // number (this list keeps its room for the next tag).
  void MoveTo(XmlTag& tag) {
    if (items_.empty()) return;
    std::sort(items_.begin(), items_.end(), [](const Item& a, const Item& b) { return a.first < b.first; });
    XmlAttributes::Storage exact;
    exact.reserve(items_.size());
    for (Item& item : items_) exact.emplace_back(std::move(item));
    tag.Attributes.TakeSorted(std::move(exact));
    items_.clear();
    names_.clear();
  }

 private:
  static constexpr size_t kScanned = 16;  // beyond this many, a set finds duplicates
  XmlAttributes::Storage items_;
  std::unordered_set<std::string> names_;
};

// Parses the element whose start tag has just been read, with everything
// below it. Open elements are kept on an explicit stack so that nesting depth
// costs heap, not stack. Each frame remembers the xml:space setting it
// inherited: the token after an element's end is read under that setting.
bool ParseXmlElement(XmlTag* element, XmlTextReader& reader, bool preserve) {
  struct Frame {
    XmlTag* tag;
    bool inherited;
    bool preserve;
    bool in_content;
  };
  std::vector<Frame> stack{{element, preserve, preserve, false}};
  PendingAttributes attributes;
  // A load that stops inside a start tag leaves the attributes read so far.
  auto fail = [&] {
    attributes.MoveTo(*stack.back().tag);
    return false;
  };
  while (!stack.empty()) {
    Frame& f = stack.back();
    XmlToken token = reader.Token();
    if (!f.in_content) {
      if (token == XmlToken::EmptyTagEnd) {
        attributes.MoveTo(*f.tag);
        reader.SetPreserveSpace(f.inherited);
        reader.Advance();
        stack.pop_back();
        continue;
      }
      if (token == XmlToken::TagEnd) {
        attributes.MoveTo(*f.tag);
        f.in_content = true;
        reader.Advance();
        continue;
      }
      if (token != XmlToken::AttributeName || attributes.Has(reader.TokenName())) return fail();
      std::string name = reader.TokenName();
      reader.Advance();
      if (reader.Token() != XmlToken::AttributeValueStart) return fail();
      attributes.Add(std::move(name));
      reader.Advance();
      std::u16string& value = attributes.LastValue();
      while (reader.Token() == XmlToken::TextPiece) {
        if (value.empty()) {
          value.swap(reader.TokenText());
        } else {
          value += reader.TokenText();
        }
        reader.Advance();
      }
      if (attributes.LastName() == "xml:space" && value == u"preserve") {
        reader.SetPreserveSpace(true);
        f.preserve = true;
      }
      continue;
    }
    switch (token) {
      case XmlToken::TextPiece: {
        std::u16string& run = f.tag->Text.back();
        if (run.empty()) {
          run.swap(reader.TokenText());
        } else {
          run += reader.TokenText();
        }
        reader.Advance();
        break;
      }
      case XmlToken::StartTag: {
        XmlTag* child = new XmlTag(reader.TokenName());
        f.tag->AddChild(child);
        bool inherited = f.preserve;
        reader.Advance();
        stack.push_back({child, inherited, inherited, false});
        break;
      }
      case XmlToken::EndTag: {
        if (reader.TokenName() != f.tag->Name) return false;
        reader.Advance();
        if (reader.Token() != XmlToken::TagEnd) return false;
        reader.SetPreserveSpace(f.inherited);
        reader.Advance();
        stack.pop_back();
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

bool LoadXml(std::unique_ptr<XmlTag>& root, i_file& file, uint32_t& line, uint32_t& column) {
  root.reset();
  XmlMemory::LoadScope memory;  // the new tree's elements
  XmlTextReader reader(file);
  bool ok = false;
  if (reader.Token() == XmlToken::StartTag) {
    root = std::make_unique<XmlTag>(reader.TokenName());
    reader.Advance();
    ok = ParseXmlElement(root.get(), reader, false) && reader.Token() == XmlToken::EndOfInput && !file.Bad();
  } else if (reader.Token() == XmlToken::BinaryMagic) {
    binary_reader builder(root);
    ok = LoadBinaryXml(builder, file);
  }
  reader.Position(line, column);
  column += 1;
  return ok;
}

bool LoadXml(XmlTag*& root, i_file& file, uint32_t& line, uint32_t& column) {
  std::unique_ptr<XmlTag> owned(root);
  root = nullptr;
  bool ok = LoadXml(owned, file, line, column);
  root = owned.release();
  return ok;
}
