// The XML text scanner. It accepts the subset of XML the system reads and
// writes: UTF-8 only; declarations, comments, instructions and a document
// type declaration without internal subset are skipped; white space is
// collapsed as it is cut into tokens, unless xml:space="preserve" holds.
#include "core/xml/xml_text_reader.h"

#include <string.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kReadPiece = 32768;
// The start state reads no further than the four bytes of the binary magic,
// so that the binary reader finds the file positioned right after it.
constexpr size_t kMagicLength = 4;

constexpr bool IsSpace(unsigned char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
constexpr bool IsControl(unsigned char c) {
  return c <= 0x08 || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F);
}
constexpr bool IsNameStart(unsigned char c) {
  return c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
constexpr bool IsNameChar(unsigned char c) {
  return IsNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9');
}
constexpr bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Bytes that end a text word in content: white space, controls, '&', '<'.
struct WordStop {
  bool table[256];
  constexpr WordStop() : table() {
    for (int c = 0; c < 256; ++c)
      table[c] = IsSpace(static_cast<unsigned char>(c)) || IsControl(static_cast<unsigned char>(c)) ||
                 c == '&' || c == '<';
  }
};
constexpr WordStop kWordStop;

void AppendCodePoint(std::u16string& text, uint32_t value) {
  if (value <= 0xFFFF) {
    text.push_back(static_cast<char16_t>(value));
  } else {
    value -= 0x10000;
    text.push_back(static_cast<char16_t>(0xD800 | (value >> 10)));
    text.push_back(static_cast<char16_t>(0xDC00 | (value & 0x3FF)));
  }
}

}  // namespace

XmlTextReader::XmlTextReader(i_file& file) : file_(file) { NextToken(); }

void XmlTextReader::Advance() {
  if (token_ != XmlToken::EndOfInput) NextToken();
}

void XmlTextReader::Position(uint32_t& line, uint32_t& column) {
  CountPosition();
  line = line_;
  column = column_;
}

void XmlTextReader::CountPosition() {
  if (token_start_ <= counted_) return;
  const unsigned char* begin = buffer_.data() + counted_;
  const unsigned char* end = buffer_.data() + token_start_;
  // Whole lines are only counted; the column depends on the bytes after the
  // last line feed alone.
  const void* last_line_feed = memrchr(begin, '\n', static_cast<size_t>(end - begin));
  if (last_line_feed != nullptr) {
    line_ += static_cast<uint32_t>(std::count(begin, end, '\n'));
    column_ = 0;
    begin = static_cast<const unsigned char*>(last_line_feed) + 1;
  }
  uint32_t column = column_;
  for (const unsigned char* p = begin; p < end; ++p) column = *p == '\t' ? (column | 7) + 1 : column + 1;
  column_ = column;
  counted_ = token_start_;
}

void XmlTextReader::Refill() {
  if (end_of_input_) return;
  CountPosition();
  if (token_start_ > 0) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(token_start_));
    cursor_ -= token_start_;
    counted_ -= token_start_;
    token_start_ = 0;
  }
  size_t want = kReadPiece;
  if (state_ == kStart) want = buffer_.size() < kMagicLength ? kMagicLength - buffer_.size() : 1;
  size_t old = buffer_.size();
  buffer_.resize(old + want);
  uint32_t done = 0;
  file_.Read(buffer_.data() + old, static_cast<uint32_t>(want), done);
  if (done > want) done = static_cast<uint32_t>(want);
  buffer_.resize(old + done);
  if (done == 0) {
    // The NUL marks the end for every state: it is a control byte, and a
    // control byte that is the final NUL ends the input instead of failing.
    end_of_input_ = true;
    buffer_.push_back(0);
  }
}

bool XmlTextReader::Ensure(size_t n) {
  while (buffer_.size() - cursor_ < n && !end_of_input_) Refill();
  return buffer_.size() - cursor_ >= n;
}

unsigned char XmlTextReader::PeekSlow(size_t k) {
  if (Ensure(k + 1)) return buffer_[cursor_ + k];
  return 0;
}

bool XmlTextReader::Matches(const char* literal) {
  for (size_t k = 0; literal[k] != 0; ++k)
    if (Peek(k) != static_cast<unsigned char>(literal[k])) return false;
  return true;
}

bool XmlTextReader::IsFinalNul(size_t position) const {
  return end_of_input_ && position + 1 == buffer_.size() && buffer_[position] == 0;
}

void XmlTextReader::Fail() { token_ = IsFinalNul(token_start_) ? XmlToken::EndOfInput : XmlToken::Error; }

void XmlTextReader::BeginText() {
  token_ = XmlToken::TextPiece;
  if (space_mode_ == kSpacePending) token_text_.push_back(u' ');
  space_mode_ = kNormal;
}

bool XmlTextReader::DecodeText() {
  const unsigned char* bytes = buffer_.data();
  size_t end = cursor_;
  size_t i = token_start_;
  size_t base = token_text_.size();
  token_text_.resize(base + (end - i));
  char16_t* out = token_text_.data() + base;
  while (i < end) {
    unsigned char c = bytes[i];
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') break;
      *out++ = c;
      ++i;
      continue;
    }
    size_t left = end - i;
    uint32_t value = 0;
    size_t length = 0;
    unsigned char c1 = left > 1 ? bytes[i + 1] : 0;
    if (c >= 0xC2 && c <= 0xDF) {
      if (left >= 2 && IsContinuation(c1)) {
        value = ((c & 0x1Fu) << 6) | (c1 & 0x3Fu);
        length = 2;
      }
    } else if (c >= 0xE0 && c <= 0xEF) {
      bool second_ok = c == 0xE0   ? (c1 >= 0xA0 && c1 <= 0xBF)
                       : c == 0xED ? (c1 >= 0x80 && c1 <= 0x9F)
                                   : IsContinuation(c1);
      if (left >= 3 && second_ok && IsContinuation(bytes[i + 2])) {
        value = ((c & 0x0Fu) << 12) | ((c1 & 0x3Fu) << 6) | (bytes[i + 2] & 0x3Fu);
        if (value != 0xFFFE && value != 0xFFFF) length = 3;
      }
    } else if (c >= 0xF0 && c <= 0xF4) {
      bool second_ok = c == 0xF0   ? (c1 >= 0x90 && c1 <= 0xBF)
                       : c == 0xF4 ? (c1 >= 0x80 && c1 <= 0x8F)
                                   : IsContinuation(c1);
      if (left >= 4 && second_ok && IsContinuation(bytes[i + 2]) && IsContinuation(bytes[i + 3])) {
        value = ((c & 0x07u) << 18) | ((c1 & 0x3Fu) << 12) | ((bytes[i + 2] & 0x3Fu) << 6) |
                (bytes[i + 3] & 0x3Fu);
        length = 4;
      }
    }
    if (length == 0) break;
    if (value > 0xFFFF) {
      value -= 0x10000;
      *out++ = static_cast<char16_t>(0xD800 | (value >> 10));
      *out++ = static_cast<char16_t>(0xDC00 | (value & 0x3FF));
    } else {
      *out++ = static_cast<char16_t>(value);
    }
    i += length;
  }
  token_text_.resize(static_cast<size_t>(out - token_text_.data()));
  if (i == end) return true;
  // Point the reported position at the offending byte.
  token_start_ = i;
  token_ = XmlToken::Error;
  return false;
}

void XmlTextReader::ReadTextWord(unsigned char closing_quote) {
  for (;;) {
    const unsigned char* bytes = buffer_.data();
    size_t size = buffer_.size();
    size_t i = cursor_;
    while (i < size && !kWordStop.table[bytes[i]] && (closing_quote == 0 || bytes[i] != closing_quote)) ++i;
    cursor_ = i;
    if (i < size || end_of_input_) break;
    Refill();
  }
  BeginText();
  DecodeText();
}

void XmlTextReader::ReadReference() {
  // At '&'.
  static constexpr struct {
    const char* name;
    size_t length;
    char16_t value;
  } kEntities[] = {{"lt;", 3, u'<'}, {"gt;", 3, u'>'}, {"amp;", 4, u'&'}, {"apos;", 5, u'\''}, {"quot;", 5, u'"'}};
  Ensure(6);
  for (const auto& entity : kEntities) {
    size_t k = 0;
    while (k < entity.length && Peek(1 + k) == static_cast<unsigned char>(entity.name[k])) ++k;
    if (k == entity.length) {
      cursor_ += 1 + entity.length;
      BeginText();
      token_text_.push_back(entity.value);
      return;
    }
  }
  if (Peek(1) != '#') return Fail();
  bool hex = Peek(2) == 'x';
  size_t k = hex ? 3 : 2;
  uint32_t value = 0;
  size_t digits = 0;
  for (;; ++k, ++digits) {
    unsigned char c = Peek(k);
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      break;
    }
    // Saturate above the largest code point; the value is refused anyway.
    if (value <= 0x10FFFF) value = value * (hex ? 16 : 10) + digit;
  }
  if (digits == 0 || Peek(k) != ';' || value > 0x10FFFF) return Fail();
  cursor_ += k + 1;
  BeginText();
  AppendCodePoint(token_text_, value);
}

bool XmlTextReader::ReadContentMarkup() {
  // At '<'. No construct needs more than ten bytes to be recognised.
  Ensure(10);
  unsigned char c1 = Peek(1);
  if (c1 == '!' && Peek(2) == '-' && Peek(3) == '-') {
    cursor_ += 4;
    state_ = kComment;
    return false;
  }
  if (c1 == '?') {
    cursor_ += 2;
    state_ = kInstruction;
    return false;
  }
  if (c1 == '!' && Matches("<!DOCTYPE") && IsSpace(Peek(9))) {
    cursor_ += 10;
    state_ = kDoctype;
    return false;
  }
  if (c1 == '!' && Matches("<![CDATA[")) {
    if (space_mode_ == kSpacePending) {
      BeginText();  // the pending space, before the section
      return true;
    }
    cursor_ += 9;
    state_ = kCData;
    space_mode_ = kNormal;
    return false;
  }
  bool end_tag = c1 == '/';
  if (!IsNameStart(end_tag ? Peek(2) : c1)) {
    Fail();
    return true;
  }
  if (!end_tag && space_mode_ == kSpacePending) {
    BeginText();
    return true;
  }
  cursor_ += end_tag ? 2 : 1;
  size_t name_offset = cursor_ - token_start_;
  while (IsNameChar(Peek(0))) ++cursor_;
  token_name_.assign(reinterpret_cast<const char*>(&buffer_[token_start_ + name_offset]),
                     cursor_ - token_start_ - name_offset);
  token_ = end_tag ? XmlToken::EndTag : XmlToken::StartTag;
  state_ = kInTag;
  space_mode_ = end_tag ? kNormal : kDropSpace;
  return true;
}

void XmlTextReader::ReadCData() {
  unsigned char c = Peek(0);
  if (c == ']') {
    if (Peek(1) == ']' && Peek(2) == '>') {
      cursor_ += 3;
      state_ = kContent;
      BeginText();
      return;
    }
    ++cursor_;
    BeginText();
    token_text_.push_back(u']');
    return;
  }
  if (c == '\t' || c == '\n') {
    ++cursor_;
    BeginText();
    token_text_.push_back(c);
    return;
  }
  if (c < 0x20) return Fail();
  for (;;) {
    const unsigned char* bytes = buffer_.data();
    size_t size = buffer_.size();
    size_t i = cursor_;
    while (i < size && bytes[i] >= 0x20 && bytes[i] != ']') ++i;
    cursor_ = i;
    if (i < size || end_of_input_) break;
    Refill();
  }
  BeginText();
  DecodeText();
}

void XmlTextReader::SkipUntil(const char* terminator, size_t length, bool refuse_subset) {
  for (;;) {
    token_start_ = cursor_;
    unsigned char c = Peek(0);
    if (c == static_cast<unsigned char>(terminator[0])) {
      size_t k = 1;
      while (k < length && Peek(k) == static_cast<unsigned char>(terminator[k])) ++k;
      if (k == length) {
        cursor_ += length;
        state_ = kContent;
        return;
      }
    }
    if (IsControl(c) || (refuse_subset && c == '[')) return Fail();
    ++cursor_;
  }
}

void XmlTextReader::NextToken() {
  token_name_.clear();
  token_text_.clear();
  for (;;) {
    token_start_ = cursor_;
    switch (state_) {
      case kStart: {
        if (Ensure(kMagicLength) && std::memcmp(&buffer_[cursor_], "BXML", kMagicLength) == 0) {
          cursor_ += kMagicLength;
          token_ = XmlToken::BinaryMagic;
          return;
        }
        if (Peek(0) == 0xEF && Peek(1) == 0xBB && Peek(2) == 0xBF) cursor_ += 3;
        state_ = kContent;
        continue;
      }
      case kContent: {
        unsigned char c = Peek(0);
        if (IsSpace(c)) {
          while (IsSpace(Peek(0))) ++cursor_;
          if (preserve_space_) {
            BeginText();
            for (size_t i = token_start_; i < cursor_; ++i) token_text_.push_back(buffer_[i]);
            return;
          }
          if (space_mode_ == kNormal) space_mode_ = kSpacePending;
          continue;
        }
        if (c == '&') return ReadReference();
        if (c == '<') {
          if (ReadContentMarkup()) return;
          continue;
        }
        if (IsControl(c)) return Fail();
        return ReadTextWord(0);
      }
      case kCData:
        if (Peek(0) == '\r') {
          ++cursor_;
          continue;
        }
        return ReadCData();
      case kInTag: {
        unsigned char c = Peek(0);
        if (IsSpace(c)) {
          while (IsSpace(Peek(0))) ++cursor_;
          continue;
        }
        if (c == '/' && Peek(1) == '>') {
          cursor_ += 2;
          token_ = XmlToken::EmptyTagEnd;
          state_ = kContent;
          space_mode_ = kNormal;
          return;
        }
        if (c == '>') {
          ++cursor_;
          token_ = XmlToken::TagEnd;
          state_ = kContent;
          return;
        }
        if (IsNameStart(c)) {
          while (IsNameChar(Peek(0))) ++cursor_;
          token_name_.assign(reinterpret_cast<const char*>(&buffer_[token_start_]), cursor_ - token_start_);
          token_ = XmlToken::AttributeName;
          return;
        }
        if (c == '=') {
          size_t k = 1;
          while (IsSpace(Peek(k))) ++k;
          unsigned char quote = Peek(k);
          if (quote == '"' || quote == '\'') {
            cursor_ += k + 1;
            token_ = XmlToken::AttributeValueStart;
            state_ = quote == '"' ? kValueDouble : kValueSingle;
            space_mode_ = kDropSpace;
            return;
          }
        }
        return Fail();
      }
      case kValueDouble:
      case kValueSingle: {
        unsigned char quote = state_ == kValueDouble ? '"' : '\'';
        unsigned char c = Peek(0);
        if (c == quote) {
          ++cursor_;
          state_ = kInTag;
          space_mode_ = kDropSpace;
          continue;
        }
        if (IsSpace(c)) {
          while (IsSpace(Peek(0))) ++cursor_;
          if (space_mode_ == kNormal) space_mode_ = kSpacePending;
          continue;
        }
        if (c == '&') return ReadReference();
        if (c == '<' || IsControl(c)) return Fail();
        return ReadTextWord(quote);
      }
      case kComment:
        SkipUntil("-->", 3, false);
        break;
      case kInstruction:
        SkipUntil("?>", 2, false);
        break;
      case kDoctype:
        SkipUntil(">", 1, true);
        break;
    }
    if (state_ != kContent) return;  // a skipped construct failed
  }
}
