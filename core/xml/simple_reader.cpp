// The binary document readers: version 1 (counted text runs) and version 2
// (terminated lists, typed text segments). Both walk the element tree with an
// explicit stack, so a hostile nesting depth costs heap, not stack, and every
// loop ends when the file reports an error. They read the file through a
// buffer of their own, so that a field costs no call into the file.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/common/utf8_codec.h"
#include "core/xml/binary_xml.h"
#include "core/xml/xml_assert.h"

namespace {

constexpr const char* kModule = "core/xml/simple_reader";
constexpr uint32_t kRawChunk = 65536;
constexpr uint32_t kInputBuffer = 65536;

// Reads ahead of the reader where the file can take back what was read too
// far (a file that seeks, where each read is a system call), so that a
// field costs no call into the file; the bytes read ahead and not used are
// given back when the load ends, and the file stands right after the
// document as if it had been read field by field. Other inputs (streams in
// memory, archive members) are read field by field. A read that the file
// cannot fill ends as the file's own checked read ends: with the bytes
// there were, and the end of file recorded on the file.
class binary_input {
 public:
  explicit binary_input(i_file& file) : file_(file), seekable_(dynamic_cast<raccess_file*>(&file)) {
    if (seekable_ != nullptr) bytes_.reset(new uint8_t[kInputBuffer]);
  }
  binary_input(const binary_input&) = delete;
  binary_input& operator=(const binary_input&) = delete;
  ~binary_input() {
    if (next_ != end_) seekable_->SeekCur(-static_cast<int64_t>(end_ - next_));
  }

  bool Bad() { return file_.Bad(); }

  uint8_t ReadByte() {
    if (next_ == end_ && !Refill()) {
      uint8_t byte = 0;
      file_.Read(&byte, 1);
      return byte;
    }
    return bytes_[next_++];
  }

  void Read(void* buffer, uint32_t size) {
    auto* out = static_cast<uint8_t*>(buffer);
    while (size > 0) {
      if (next_ == end_) {
        // What the buffer could not hold in one piece goes straight to the
        // caller.
        if (size >= kInputBuffer || !Refill()) {
          file_.Read(out, size);
          return;
        }
      }
      const uint32_t n = std::min(size, end_ - next_);
      std::memcpy(out, bytes_.get() + next_, n);
      next_ += n;
      out += n;
      size -= n;
    }
  }

 private:
  // False when there is no buffer, or the file gave nothing (at its end,
  // or failing).
  bool Refill() {
    next_ = end_ = 0;
    if (!bytes_ || file_.Bad()) return false;
    uint32_t done = 0;
    file_.Read(bytes_.get(), kInputBuffer, done);
    end_ = std::min(done, kInputBuffer);
    return end_ != 0;
  }

  i_file& file_;
  raccess_file* seekable_;
  std::unique_ptr<uint8_t[]> bytes_;
  uint32_t next_ = 0;
  uint32_t end_ = 0;
};

class xml_reader_core {
 public:
  xml_reader_core(i_file& file, xml_reader_interface& events) : input_(file), events_(events) {}
  virtual ~xml_reader_core() = default;
  // Reads one element with its subtree and reports it.
  virtual bool Parse() = 0;

 protected:
  uint8_t ReadByte() { return input_.ReadByte(); }

  uint32_t ReadVarUInt() {
    uint32_t value = 0;
    unsigned shift = 0;
    for (;;) {
      if (input_.Bad()) return value;
      unsigned char byte = input_.ReadByte();
      if (shift < 32) value |= static_cast<uint32_t>(byte & 0x7F) << shift;
      shift += 7;
      if ((byte & 0x80) == 0) return value;
    }
  }

  // Reads up to `length` bytes, in pieces, so that a hostile length costs
  // no more memory than the file really holds.
  std::string ReadRawBytes(uint32_t length) {
    std::string bytes;
    while (length > 0 && !input_.Bad()) {
      uint32_t piece = length < kRawChunk ? length : kRawChunk;
      size_t old = bytes.size();
      bytes.resize(old + piece);
      input_.Read(bytes.data() + old, piece);  // a short read records the end of file
      if (input_.Bad()) break;
      length -= piece;
    }
    return bytes;
  }

  std::u16string ReadTextBytes(uint32_t length) {
    std::string bytes = ReadRawBytes(length);
    std::u16string text;
    Common::Utf8ToUtf16(bytes.data(), static_cast<std::ptrdiff_t>(bytes.size()), text);
    return text;
  }

  std::u16string ReadText() { return ReadTextBytes(ReadVarUInt()); }

  // False for the terminator (index 0, where allowed).
  bool ReadName(bool terminated, std::string& name) {
    uint32_t index = ReadVarUInt();
    if (terminated && index == 0) return false;
    auto it = names_.find(index);
    if (it != names_.end()) {
      name = it->second;
      return true;
    }
    name = ReadRawBytes(ReadVarUInt());
    names_[index] = name;
    return true;
  }

  binary_input input_;
  xml_reader_interface& events_;
  std::map<uint32_t, std::string> names_;
};

class xml_reader_binary_old : public xml_reader_core {
 public:
  using xml_reader_core::xml_reader_core;

  bool Parse() override {
    std::vector<uint32_t> children_left;  // one entry per open element
    bool ok = Open(children_left);
    while (ok && !children_left.empty()) {
      if (input_.Bad()) {
        ok = false;
        break;
      }
      if (children_left.back() == 0) {
        events_.EndElement();
        children_left.pop_back();
        if (!children_left.empty()) events_.TextSegment(ReadText());
        continue;
      }
      --children_left.back();
      ok = Open(children_left);
    }
    // Unwind what a failure left open.
    for (; !children_left.empty(); children_left.pop_back()) events_.EndElement();
    return ok;
  }

 private:
  bool Open(std::vector<uint32_t>& children_left) {
    std::string name;
    ReadName(false, name);
    events_.StartElement(name);
    uint8_t attributes = ReadByte();
    for (uint8_t i = 0; i < attributes && !input_.Bad(); ++i) {
      ReadName(false, name);
      std::u16string value = ReadText();
      events_.Attribute(name, value);
    }
    uint32_t text_count = ReadVarUInt();
    if (text_count == 0) {
      // Also what a failed read yields: stop here instead of reading on.
      ReportXmlAssertion("textCount", kModule, 135);
      events_.EndElement();
      return false;
    }
    events_.TextSegment(ReadText());
    children_left.push_back(text_count - 1);
    return true;
  }
};

class xml_reader_binary_new : public xml_reader_core {
 public:
  using xml_reader_core::xml_reader_core;

  bool Parse() override {
    std::vector<bool> open;  // one entry per open element
    if (!Open(open)) return false;
    while (!open.empty()) {
      if (Open(open)) continue;
      events_.EndElement();
      open.pop_back();
      if (!open.empty()) ReadSegment();
    }
    return !input_.Bad();
  }

 private:
  bool Open(std::vector<bool>& open) {
    std::string name;
    if (!ReadName(true, name)) return false;
    events_.StartElement(name);
    while (ReadName(true, name)) {
      uint32_t length = ReadVarUInt();
      if ((length & 1) != 0) ReportXmlAssertion("(textLength & 1) == 0", kModule, 194);
      std::u16string value = ReadTextBytes(length / 2);
      events_.Attribute(name, value);
    }
    ReadSegment();
    open.push_back(true);
    return true;
  }

  void ReadSegment() {
    uint32_t header = ReadVarUInt();
    if ((header & 1) == 0) {
      events_.TextSegment(ReadTextBytes(header / 2));
    } else {
      events_.ByteSegment(ReadRawBytes(header / 2));
    }
  }
};

}  // namespace

xml_reader_interface::~xml_reader_interface() = default;
void xml_reader_interface::StartDocument() {}
void xml_reader_interface::EndDocument() {}
void xml_reader_interface::StartElement(const std::string&) {}
void xml_reader_interface::EndElement() {}
void xml_reader_interface::Attribute(const std::string&, const std::u16string&) {}
void xml_reader_interface::TextSegment(const std::u16string&) {}
void xml_reader_interface::ByteSegment(const std::string&) {}

bool LoadBinaryXml(xml_reader_interface& events, i_file& file) {
  unsigned char header[2] = {0, 0};
  file.Read(header, 2);
  if (file.Bad()) return false;
  std::unique_ptr<xml_reader_core> reader;
  if (header[0] == 1) {
    reader = std::make_unique<xml_reader_binary_old>(file, events);
  } else if (header[0] == 2) {
    reader = std::make_unique<xml_reader_binary_new>(file, events);
  } else {
    return false;
  }
  events.StartDocument();
  bool ok = reader->Parse();
  reader.reset();  // gives back what was read ahead
  events.EndDocument();
  return ok && !file.Bad();
}
