// The streaming scanner behind LoadXml: one token of look-ahead over input
// read in 64 KiB pieces, with the white-space rules applied as tokens are cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/include/file/file.h"

enum class XmlToken : uint8_t {
  EndOfInput = 0,
  Error = 1,
  StartTag = 2,             // "<" and a name
  TagEnd = 3,               // ">"
  EmptyTagEnd = 4,          // "/>"
  EndTag = 5,               // "</" and a name; its ">" is a TagEnd
  AttributeName = 6,
  AttributeValueStart = 7,  // "=", optional white space, the opening quote
  TextPiece = 8,
  BinaryMagic = 9,          // "BXML"
};

// The bytes read ahead. Unlike a vector, growing it leaves the new bytes
// unset: a read fills them at once.
class XmlReadBuffer {
 public:
  unsigned char* data() { return bytes_.get(); }
  const unsigned char* data() const { return bytes_.get(); }
  size_t size() const { return size_; }
  unsigned char& operator[](size_t i) { return bytes_.get()[i]; }
  unsigned char operator[](size_t i) const { return bytes_.get()[i]; }
  // Room for `n` more bytes after the last; returns where they go. The
  // size grows by `n` (Shrink takes back what a read did not fill).
  unsigned char* Extend(size_t n);
  void Shrink(size_t size) { size_ = size; }
  void push_back(unsigned char byte) { *Extend(1) = byte; }
  // Drops the first `n` bytes.
  void DropFront(size_t n);

 private:
  struct Free {
    void operator()(unsigned char* bytes) const { std::free(bytes); }
  };
  std::unique_ptr<unsigned char, Free> bytes_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

class XmlTextReader {
 public:
  // Reads the first token at once.
  explicit XmlTextReader(i_file& file);
  XmlTextReader(const XmlTextReader&) = delete;
  XmlTextReader& operator=(const XmlTextReader&) = delete;

  // Reads the next token unless the input has ended.
  void Advance();

  XmlToken Token() const { return token_; }
  const std::string& TokenName() const { return token_name_; }
  std::u16string& TokenText() { return token_text_; }
  void SetPreserveSpace(bool on) { preserve_space_ = on; }

  // Line (from 1) and column (from 0) of the current token's first byte.
  void Position(uint32_t& line, uint32_t& column);

 private:
  enum State : uint8_t {
    kStart, kContent, kCData, kInTag, kValueDouble, kValueSingle, kComment, kInstruction, kDoctype
  };
  enum SpaceMode : uint8_t { kNormal = 0, kSpacePending = 1, kDropSpace = 2 };

  void NextToken();
  void Refill();
  // True when `n` bytes from the cursor are buffered (fewer only at the end).
  bool Ensure(size_t n);
  // The byte `k` places after the cursor; 0 past the end of the input.
  unsigned char Peek(size_t k) {
    return cursor_ + k < buffer_.size() ? buffer_[cursor_ + k] : PeekSlow(k);
  }
  unsigned char PeekSlow(size_t k);
  // True when the bytes from the cursor spell `literal`.
  bool Matches(const char* literal);
  void CountPosition();
  bool IsFinalNul(size_t position) const;

  // Token makers; each returns after setting the token.
  void Fail();
  void BeginText();
  // Decodes the bytes from the token's start to the cursor; with `words`,
  // each run of white space among them becomes one space.
  bool DecodeText(bool words);
  void ReadReference();
  void ReadTextWord(unsigned char closing_quote);
  // Decodes the part of a long run of text that is settled, so that the
  // read buffer need not hold the whole run; false when that ended the
  // token. `plain` describes the run from the token start to the cursor.
  bool FlushText(bool words, bool& plain);
  // An upper bound on the bytes the input has left, when it can tell.
  bool RemainingInput(uint64_t& left);
  void TrimTokenText();
  bool ReadContentMarkup();  // false: scanning goes on in a new state
  void ReadCData();
  void ReadInTag();
  void SkipUntil(const char* terminator, size_t length, bool refuse_subset);

  i_file& file_;
  State state_ = kStart;
  SpaceMode space_mode_ = kDropSpace;
  bool end_of_input_ = false;
  bool preserve_space_ = false;
  uint32_t line_ = 1;
  uint32_t column_ = 0;
  XmlReadBuffer buffer_;
  size_t token_start_ = 0;
  size_t cursor_ = 0;
  size_t counted_ = 0;  // line and column describe this buffer position
  uint64_t bytes_read_ = 0;
  // Where a text token began whose first part was decoded and dropped.
  bool start_saved_ = false;
  uint32_t start_line_ = 0;
  uint32_t start_column_ = 0;
  XmlToken token_ = XmlToken::EndOfInput;
  std::string token_name_;
  std::u16string token_text_;
};
