// SaveXml: the text writer. Its layout is chosen for the reader's white-space
// rules: spaces the reader would drop or merge become character references,
// text with line breaks goes into CDATA, and the breaks and tabs of the
// indentation fall only where the reader discards white space or turns it
// back into the single space that stood there. Output is streamed: the
// buffer holds one element's start tag and its text up to the next child.
#include <string>
#include <vector>

#include "core/xml/binary_xml.h"
#include "core/xml/xml.h"

namespace {

// Lines deeper than this are indented as far as this and no further, so
// that the output stays linear in the document however deep it nests (the
// reader discards or merges that white space either way).
constexpr int kMaxIndentTabs = 60;

void AppendTabs(std::string& buffer, int tabs) {
  if (tabs > 0) buffer.append(static_cast<size_t>(tabs < kMaxIndentTabs ? tabs : kMaxIndentTabs), '\t');
}

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The character at `i` (a surrogate pair as one); `length` gets 1 or 2, and
// `unpaired` is set for a surrogate without its partner.
uint32_t CharAt(const std::u16string& text, size_t i, size_t& length, bool& unpaired) {
  char16_t u = text[i];
  length = 1;
  unpaired = false;
  if (IsHighSurrogate(u) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
    length = 2;
    return 0x10000 + ((static_cast<uint32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
  }
  if (IsHighSurrogate(u) || IsLowSurrogate(u)) unpaired = true;
  return u;
}

void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void AppendReference(std::string& out, uint32_t c) {
  out += "&#";
  out += std::to_string(c);
  out.push_back(';');
}

bool FitsCData(const std::u16string& text) {
  bool has_line_feed = false;
  for (size_t i = 0; i < text.size();) {
    size_t length;
    bool unpaired;
    uint32_t c = CharAt(text, i, length, unpaired);
    if (c == '\n') has_line_feed = true;
    if (unpaired || c == 0xFFFE || c == 0xFFFF || (c < 0x20 && c != '\t' && c != '\n')) return false;
    if (c == ']' && i + 2 < text.size() && text[i + 1] == u']' && text[i + 2] == u'>') return false;
    i += length;
  }
  return has_line_feed;
}

void EscapeXmlText(std::string& out, const std::u16string& text, bool attribute) {
  if (!attribute && text.empty()) return;
  if (!attribute && FitsCData(text)) {
    out += "<![CDATA[";
    for (size_t i = 0; i < text.size();) {
      size_t length;
      bool unpaired;
      uint32_t c = CharAt(text, i, length, unpaired);
      if (c == '\n') {
        out += "\r\n";
      } else {
        AppendUtf8(out, c);
      }
      i += length;
    }
    out += "]]>";
    return;
  }
  bool previous_plain_space = true;
  for (size_t i = 0; i < text.size();) {
    size_t length;
    bool unpaired;
    uint32_t c = CharAt(text, i, length, unpaired);
    bool last = i + length == text.size();
    i += length;
    if (c == ' ') {
      // A plain space only where the reader keeps it: not first, not last,
      // not directly after another plain space.
      if (!previous_plain_space && !last) {
        out.push_back(' ');
        previous_plain_space = true;
      } else {
        out += "&#32;";
        previous_plain_space = false;
      }
      continue;
    }
    previous_plain_space = false;
    if (c < 0x21 || unpaired || c == 0xFFFE || c == 0xFFFF) {
      AppendReference(out, c);
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '&') {
      out += "&amp;";
    } else if (c == '"' && attribute) {
      out += "&quot;";
    } else if (c == '>' && out.size() >= 2 && out[out.size() - 1] == ']' && out[out.size() - 2] == ']') {
      // "]]>" may not stand in XML text.
      out += "&gt;";
    } else {
      AppendUtf8(out, c);
    }
  }
}

void WriteComment(std::string& out, const XmlTag* tag) {
  out += "!-- ";
  const std::u16string& text = tag->Text.empty() ? std::u16string() : tag->Text[0];
  for (size_t i = 0; i < text.size();) {
    size_t length;
    bool unpaired;
    uint32_t c = CharAt(text, i, length, unpaired);
    i += length;
    if (c == '\n') {
      out += "\r\n";
    } else if (c == '-' && !out.empty() && out.back() == '-') {
      out += "\xE2\x80\x8B-";  // U+200B keeps "--" out of the comment
    } else if (unpaired || c == 0xFFFE || c == 0xFFFF || (c < 0x20 && c != '\t' && c != '\r')) {
      // No reference is possible inside a comment; a control character
      // would make the whole file unreadable.
      out += "\xEF\xBF\xBD";
    } else {
      AppendUtf8(out, c);
    }
  }
  out += " -->";
}

class TextWriter {
 public:
  explicit TextWriter(o_file& file) : file_(file) {}

  void Write(const std::string& bytes) {
    if (!bytes.empty()) file_.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }

  // Writes `root` with its subtree; indent is -1 without indentation, else
  // the depth (0 for the root).
  void WriteXmlTag(const XmlTag* root, int indent) {
    struct Open {
      const XmlTag* tag;
      int indent;
      size_t run;
      bool preserve;
    };
    std::vector<Open> stack;
    std::string buffer;
    bool preserve = PreservesSpace(root);
    if (preserve) indent = -1;
    if (!StartTag(buffer, root, indent)) return;
    stack.push_back({root, indent, 0, preserve});
    while (!stack.empty()) {
      Open& top = stack.back();
      const XmlTag* child = top.preserve ? ContinueVerbatim(buffer, top.tag, top.run)
                                         : ContinueContent(buffer, top.tag, top.indent, top.run);
      if (child == nullptr) {
        AppendTabs(buffer, top.indent);
        buffer += "</";
        buffer += top.tag->Name;
        buffer.push_back('>');
        Write(buffer);
        buffer.clear();
        stack.pop_back();
        continue;
      }
      Write(buffer);
      buffer.clear();
      int child_indent = top.indent < 0 ? -1 : top.indent + 1;
      bool child_preserve = top.preserve || PreservesSpace(child);
      if (child_preserve) child_indent = -1;
      if (StartTag(buffer, child, child_indent)) stack.push_back({child, child_indent, 0, child_preserve});
    }
  }

 private:
  // The reader keeps white space as it stands from xml:space="preserve" on,
  // down the whole subtree: there no line break or tab may be added, and no
  // space may be left for a break to stand for.
  static bool PreservesSpace(const XmlTag* tag) {
    auto it = tag->Attributes.find("xml:space");
    return it != tag->Attributes.end() && it->second == u"preserve";
  }

  // Content under preserved space: each run escaped as it is, then its child.
  static const XmlTag* ContinueVerbatim(std::string& buffer, const XmlTag* tag, size_t& run) {
    if (run > tag->Children.size()) return nullptr;
    size_t i = run++;
    if (i < tag->Text.size()) EscapeXmlText(buffer, tag->Text[i], false);
    return i < tag->Children.size() ? tag->Children[i] : nullptr;
  }

  // Begins an element. False when it was written whole (a comment or a
  // leaf); true when its content follows.
  bool StartTag(std::string& buffer, const XmlTag* tag, int indent) {
    buffer.push_back('<');
    if (tag->Name == "!--") {
      WriteComment(buffer, tag);
      Write(buffer);
      buffer.clear();
      return false;
    }
    buffer += tag->Name;
    for (const auto& [name, value] : tag->Attributes) {
      buffer.push_back(' ');
      buffer += name;
      buffer += "=\"";
      EscapeXmlText(buffer, value, true);
      buffer.push_back('"');
    }
    if (indent != 0 && tag->Children.empty() && tag->Text.size() <= 1) {
      const std::u16string& run = tag->Text.empty() ? std::u16string() : tag->Text[0];
      if (!run.empty()) {
        buffer.push_back('>');
        EscapeXmlText(buffer, run, false);
        buffer += "</";
        buffer += tag->Name;
        buffer.push_back('>');
      } else {
        buffer += indent > 0 ? " />" : "/>";
      }
      Write(buffer);
      buffer.clear();
      return false;
    }
    buffer.push_back('>');
    return true;
  }

  static void Break(std::string& buffer, int tabs) {
    buffer += "\r\n";
    AppendTabs(buffer, tabs);
  }

  // Appends text runs from `run` on; returns the child that follows the
  // last appended run (advancing `run` past it), or null after the last run.
  const XmlTag* ContinueContent(std::string& buffer, const XmlTag* tag, int indent, size_t& run) {
    const int inner_tabs = indent + 1;  // 0 when indent is -1
    const size_t runs = tag->Children.size() + 1;
    while (run < runs) {
      size_t i = run++;
      const XmlTag* child = i < tag->Children.size() ? tag->Children[i] : nullptr;
      std::u16string text = i < tag->Text.size() ? tag->Text[i] : std::u16string();
      bool break_after = indent >= 0;
      if (child != nullptr && text.empty()) {
        if (indent != -1) Break(buffer, inner_tabs);
        return child;
      }
      // A lone space before the first child cannot be left to a line break:
      // the reader drops white space at the start of content.
      bool keep_lone_space = i == 0 && indent == -1 && text == u" ";
      if (child != nullptr && text.back() == u' ' && !keep_lone_space) {
        text.pop_back();
        if (text.empty()) {
          Break(buffer, inner_tabs);
          return child;
        }
        break_after = true;
      }
      if (child == nullptr && text.empty()) {
        if (indent != -1) buffer += "\r\n";
        return nullptr;
      }
      if (i > 0 && text.size() > 1 && text.front() == u' ') {
        text.erase(0, 1);
        Break(buffer, inner_tabs);
      } else if (indent != -1) {
        Break(buffer, inner_tabs);
      }
      EscapeXmlText(buffer, text, false);
      if (break_after) {
        buffer += "\r\n";
        if (child != nullptr) AppendTabs(buffer, inner_tabs);
      }
      if (child == nullptr) return nullptr;
      return child;
    }
    return nullptr;
  }

  o_file& file_;
};

}  // namespace

void SaveXml(const XmlTag* root, o_file& file, uint32_t flags) {
  if (root == nullptr) return;
  if ((flags & kXmlBinary) != 0) {
    SaveBinaryXml(root, file);
    file.Flush();
    return;
  }
  TextWriter writer(file);
  std::string head;
  if ((flags & kXmlByteOrderMark) != 0) head += "\xEF\xBB\xBF";
  if ((flags & kXmlNoDeclaration) == 0) head += "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n";
  writer.Write(head);
  writer.WriteXmlTag(root, (flags & kXmlIndent) != 0 ? 0 : -1);
  writer.Write("\r\n");
  file.Flush();
}
