// LoadXml: the element parser over the text scanner, and the hand-over of
// binary documents to the binary reader.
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
bool ParseXmlElement(XmlTag* element, XmlTextReader& reader, bool preserve) {
  struct Frame {
    XmlTag* tag;
    bool inherited;
    bool preserve;
    bool in_content;
  };
  std::vector<Frame> stack{{element, preserve, preserve, false}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    XmlToken token = reader.Token();
    if (!f.in_content) {
      if (token == XmlToken::EmptyTagEnd) {
        reader.SetPreserveSpace(f.inherited);
        reader.Advance();
        stack.pop_back();
        continue;
      }
      if (token == XmlToken::TagEnd) {
        f.in_content = true;
        reader.Advance();
        continue;
      }
      if (token != XmlToken::AttributeName) return false;
      std::string name = reader.TokenName();
      if (f.tag->Attributes.count(name) != 0) return false;
      reader.Advance();
      if (reader.Token() != XmlToken::AttributeValueStart) return false;
      reader.Advance();
      std::u16string& value = f.tag->Attributes[name];
      while (reader.Token() == XmlToken::TextPiece) {
        if (value.empty()) {
          value.swap(reader.TokenText());
        } else {
          value += reader.TokenText();
        }
        reader.Advance();
      }
      if (name == "xml:space" && value == u"preserve") {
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
