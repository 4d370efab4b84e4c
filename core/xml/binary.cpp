// The binary writer (version 1 layout) and the tree builder that turns the
// binary readers' events into an XmlTag tree.
#include <map>
#include <string>
#include <vector>

#include "core/common/utf8_codec.h"
#include "core/xml/binary_xml.h"
#include "core/xml/xml_assert.h"

namespace {

constexpr const char* kModule = "core/xml/binary";
constexpr Common::ErrorModule kBinaryModule{0x5D2C81A7, 0x33E04B00, kModule};
// A threshold, not a limit: the size is tested only after a child's start has been written, so the
// buffer can grow past it by long texts or names.
constexpr size_t kFlushAt = 32768;

// Collects output and hands it to the file in large checked writes.
class BinaryWriter {
 public:
  // Keeps a reference, so the file must outlive the writer. Nothing is flushed on destruction; the
  // owner has to call Flush at the end.
  explicit BinaryWriter(o_file& file) : file_(file) {}

  // Seven bits per byte, lowest first, with the high bit set while more follow: 300 becomes 0xAC
  // 0x02. Zero still takes one byte, and the largest value takes five.
  void WriteVarUInt(uint32_t value) {
    do {
      unsigned char byte = value & 0x7F;
      value >>= 7;
      if (value != 0) byte |= 0x80;
      out_.push_back(static_cast<char>(byte));
    } while (value != 0);
  }

  // The first use of a name writes its index, length and bytes; later uses write the index alone.
  // With "a", "b", "a" the indexes are 0, 1, 0. The reader takes an unknown index as a definition,
  // so names must be written in document order.
  void WriteName(const std::string& name) {
    auto [it, added] = names_.try_emplace(name, next_index_);
    WriteVarUInt(it->second);
    if (!added) return;
    ++next_index_;
    WriteVarUInt(static_cast<uint32_t>(name.size()));
    out_ += name;
  }

  // The length counts UTF-8 bytes, not UTF-16 units, so the text is converted first: one U+00E9 is
  // stored with length 2.
  void WriteText(const std::u16string& text) {
    std::string bytes;
    Common::Utf16ToUtf8(text.data(), static_cast<std::ptrdiff_t>(text.size()), bytes);
    WriteVarUInt(static_cast<uint32_t>(bytes.size()));
    out_ += bytes;
  }

  void WriteByte(uint8_t byte) { out_.push_back(static_cast<char>(byte)); }
  void WriteRaw(const char* bytes, size_t length) { out_.append(bytes, length); }

  void FlushIfFull() {
    if (out_.size() >= kFlushAt) Flush();
  }
  void Flush() {
    // Once the file holds an error, writing stops.
    if (!out_.empty() && !file_.Bad()) file_.Write(out_.data(), static_cast<uint32_t>(out_.size()));
    // Cleared even when the write was skipped, so a failed file does not make the buffer grow.
    out_.clear();
  }

 private:
  o_file& file_;
  std::string out_;
  // Shared by element and attribute names, as is the reader's table.
  std::map<std::string, uint32_t> names_;
  uint32_t next_index_ = 0;
};

void WriteElementStart(BinaryWriter& out, const XmlTag* tag) {
  out.WriteName(tag->Name);
  out.WriteByte(static_cast<uint8_t>(tag->Attributes.size()));
  for (const auto& [name, value] : tag->Attributes) {
    out.WriteName(name);
    out.WriteText(value);
  }
  if (tag->Text.size() != tag->Children.size() + 1)
    ReportXmlAssertion("tag->Text.size() == (tag->Children.size() + 1)", kModule, 155);
  // The count comes from the children, not from Text, because the reader takes count - 1 as the
  // number of children. A leaf writes 1.
  out.WriteVarUInt(static_cast<uint32_t>(tag->Children.size() + 1));
  out.WriteText(tag->Text.empty() ? std::u16string() : tag->Text[0]);
}

void WriteBinaryElement(BinaryWriter& out, const XmlTag* root) {
  // Depth-first with an explicit stack; each child is followed by the text
  // run after it once its whole subtree has been written.
  struct Open {
    const XmlTag* tag;
    // Also the index of the text run that follows the child written last.
    size_t next_child;
  };
  std::vector<Open> stack;
  WriteElementStart(out, root);
  stack.push_back({root, 0});
  while (!stack.empty()) {
    Open& top = stack.back();
    if (top.next_child < top.tag->Children.size()) {
      // The child is fetched before the push below, which may move the stack's storage and leave
      // `top` dangling.
      const XmlTag* child = top.tag->Children[top.next_child++];
      WriteElementStart(out, child);
      stack.push_back({child, 0});
      out.FlushIfFull();
      continue;
    }
    stack.pop_back();
    if (stack.empty()) break;
    const XmlTag* parent = stack.back().tag;
    // After child 0 is finished next_child is 1, so Text[1] is written. A missing run goes out as
    // empty text, keeping the promised count.
    size_t run = stack.back().next_child;
    out.WriteText(run < parent->Text.size() ? parent->Text[run] : std::u16string());
  }
}

// Looks through the whole tree before the first byte is written, so that a refusal leaves no
// partial document. The visiting order does not matter.
bool HasTooManyAttributes(const XmlTag* root) {
  std::vector<const XmlTag*> pending{root};
  while (!pending.empty()) {
    const XmlTag* tag = pending.back();
    pending.pop_back();
    if (tag->Attributes.size() > 255) return true;
    pending.insert(pending.end(), tag->Children.begin(), tag->Children.end());
  }
  return false;
}

}  // namespace

bool SaveBinaryXml(const XmlTag* root, o_file& file) {
  // Without a tree not even the header is written, and the result is just the file's state.
  if (root == nullptr) return !file.Bad();
  if (HasTooManyAttributes(root)) {
    // The layout keeps the attribute count in one byte; a cut count would
    // write a file that reads back as something else.
    if (!file.Bad()) file.SetLastError(MakeFileCodeError(kBinaryModule.Site("SaveBinaryXml", 60), kFileNotSupported));
    return false;
  }
  BinaryWriter out(file);
  out.WriteRaw("BXML", 4);
  // LoadBinaryXml chooses the reader by this byte; it reads the next one without testing it.
  out.WriteByte(1);
  out.WriteByte(1);
  WriteBinaryElement(out, root);
  // Has to precede the Bad() test, since a small document reaches the file only here.
  out.Flush();
  return !file.Bad();
}

// The caller's root stays as it was until the first StartElement, so a document that fails before
// that leaves the old tree in place.
void binary_reader::StartDocument() { tagStack.clear(); }

void binary_reader::EndDocument() {
  if (!tagStack.empty()) ReportXmlAssertion("!tagStack.size()", kModule, 296);
}

void binary_reader::StartElement(const std::string& name) {
  XmlTag* tag = new XmlTag(name);
  if (tagStack.empty()) {
    // Frees the tree the caller held before. From here the root owns the tag and the stack only
    // borrows it.
    root_.reset(tag);
  } else {
    tagStack.back()->AddChild(tag);
  }
  tagStack.push_back(tag);
}

void binary_reader::EndElement() {
  if (!tagStack.empty()) tagStack.pop_back();
}

void binary_reader::Attribute(const std::string& name, const std::u16string& value) {
  if (tagStack.empty()) {
    ReportXmlAssertion("tagStack.size()", kModule, 315);
    return;
  }
  tagStack.back()->Attributes.try_emplace(name, value);  // the first one wins
}

void binary_reader::TextSegment(const std::u16string& text) {
  if (tagStack.empty()) {
    ReportXmlAssertion("tagStack.size()", kModule, 321);
    return;
  }
  XmlTag* top = tagStack.back();
  if (top->Text.empty()) {
    ReportXmlAssertion("tagStack.back()->Text.size()", kModule, 322);
    return;
  }
  // Fills the last run, which must already exist, and replaces its content; a further segment
  // without a child in between would overwrite this one.
  top->Text.back() = text;
}
