// The XML text scanner. It accepts the subset of XML the system reads and
// writes: UTF-8 only; declarations, comments, instructions and a document
// type declaration without internal subset are skipped; white space is
// collapsed as it is cut into tokens, unless xml:space="preserve" holds.
#include "core/xml/xml_text_reader.h"

#include <string.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr size_t kReadPiece = 65536;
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

// Byte classes for scanning runs of words: an even class is a byte of a
// word (0 ASCII, 2 the rest), 1 white space, 3 a byte that ends the run (a
// stop, or the value's closing quote).
constexpr uint8_t kAsciiWord = 0;
constexpr uint8_t kWhiteSpace = 1;
constexpr uint8_t kOtherWord = 2;
constexpr uint8_t kRunEnd = 3;
constexpr bool IsWordClass(uint8_t k) { return (k & 1) == 0; }
struct WordClasses {
  uint8_t content[256];
  uint8_t double_quoted[256];
  uint8_t single_quoted[256];
  constexpr WordClasses() : content(), double_quoted(), single_quoted() {
    for (int c = 0; c < 256; ++c) {
      uint8_t k = IsSpace(static_cast<unsigned char>(c)) ? kWhiteSpace
                  : kWordStop.table[c]                  ? kRunEnd
                  : c >= 0x80                           ? kOtherWord
                                                        : kAsciiWord;
      content[c] = k;
      double_quoted[c] = c == '"' ? kRunEnd : k;
      single_quoted[c] = c == '\'' ? kRunEnd : k;
    }
  }
  const uint8_t* For(unsigned char closing_quote) const {
    return closing_quote == '"' ? double_quoted : closing_quote == '\'' ? single_quoted : content;
  }
};
constexpr WordClasses kWordClasses;

#ifdef __SSE2__
// The bytes of `v` that can stand in a word: above the space, and neither
// '&', '<' nor the closing quote (0 in content, which no word byte equals).
inline __m128i WordBytes(__m128i v, __m128i quote) {
  const __m128i above_space = _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(0x21)), v);
  const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')),
                                                 _mm_cmpeq_epi8(v, _mm_set1_epi8('<'))),
                                    _mm_cmpeq_epi8(v, quote));
  return _mm_andnot_si128(stop, above_space);
}
#endif

// Skips, 16 bytes at a time, the bytes from `i` that are a word byte or a
// single space before one: the condition of the byte loop in ReadTextWord,
// which goes on from the returned position. `plain` is cleared when a
// skipped byte is not ASCII. Long values are mostly such runs, and a loop
// per byte took most of their load.
size_t SkipPlainWords(const unsigned char* bytes, size_t i, size_t size, unsigned char closing_quote,
                      bool& plain) {
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8(static_cast<char>(closing_quote));
  const __m128i space = _mm_set1_epi8(' ');
  // Each block needs the byte after it, for its last space.
  while (size - i > 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 1));
    const __m128i ok =
        _mm_or_si128(WordBytes(here, quote), _mm_and_si128(_mm_cmpeq_epi8(here, space), WordBytes(next, quote)));
    const unsigned stops = ~static_cast<unsigned>(_mm_movemask_epi8(ok)) & 0xFFFFu;
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(here));
    if (stops != 0) {
      const unsigned n = static_cast<unsigned>(__builtin_ctz(stops));
      plain &= (high & ((1u << n) - 1)) == 0;
      return i + n;
    }
    plain &= high == 0;
    i += 16;
  }
#else
  (void)bytes;
  (void)size;
  (void)closing_quote;
  (void)plain;
#endif
  return i;
}

// The number of line feeds in [p, end). A token can span megabytes, and
// the library's count widens every byte to a 64-bit sum.
size_t CountLineFeeds(const unsigned char* p, const unsigned char* end) {
  size_t count = 0;
#ifdef __SSE2__
  const __m128i line_feed = _mm_set1_epi8('\n');
  while (end - p >= 16) {
    // Byte counters, each subtracting the -1 of a match, summed before
    // any of them can pass 255.
    __m128i counters = _mm_setzero_si128();
    for (int block = 0; block < 255 && end - p >= 16; ++block, p += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(bytes, line_feed));
    }
    const __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
    count += static_cast<size_t>(_mm_cvtsi128_si32(sums)) + static_cast<size_t>(_mm_extract_epi16(sums, 4));
  }
#endif
  return count + static_cast<size_t>(std::count(p, end, '\n'));
}

// Appends the bytes, each widened to a unit. The string grows in small
// steps into room reserved once, so that what resizing clears is still in
// the cache when it is overwritten.
void AppendWidened(std::u16string& text, const unsigned char* from, const unsigned char* to) {
  const size_t length = static_cast<size_t>(to - from);
  if (text.capacity() - text.size() < length) text.reserve(std::max(text.size() + length, 2 * text.capacity()));
  constexpr size_t kStep = 4096;
  while (from < to) {
    const size_t n = std::min(kStep, static_cast<size_t>(to - from));
    const size_t base = text.size();
    text.resize(base + n);
    char16_t* out = text.data() + base;
    for (size_t k = 0; k < n; ++k) out[k] = from[k];
    from += n;
  }
}

// True when the bytes are ASCII with no white space but single spaces: the
// text they give is the bytes widened.
bool IsPlainText(const unsigned char* from, const unsigned char* to) {
  for (const unsigned char* p = from; p < to; ++p) {
    if (*p >= 0x80 || (IsSpace(*p) && (*p != ' ' || (p + 1 < to && IsSpace(p[1]))))) return false;
  }
  return true;
}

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

unsigned char* XmlReadBuffer::Extend(size_t n) {
  if (capacity_ - size_ < n) {
    size_t capacity = capacity_ == 0 ? kReadPiece : capacity_;
    while (capacity - size_ < n) capacity *= 2;
    // realloc, so that a large buffer grows in place (or by remapping)
    // instead of being copied at every step.
    void* bigger = std::realloc(bytes_.get(), capacity);
    if (bigger == nullptr) throw std::bad_alloc();
    (void)bytes_.release();
    bytes_.reset(static_cast<unsigned char*>(bigger));
    capacity_ = capacity;
  }
  unsigned char* at = bytes_.get() + size_;
  size_ += n;
  return at;
}

void XmlReadBuffer::DropFront(size_t n) {
  if (n < size_) std::memmove(bytes_.get(), bytes_.get() + n, size_ - n);
  size_ = n < size_ ? size_ - n : 0;
}

XmlTextReader::XmlTextReader(i_file& file) : file_(file) { NextToken(); }

void XmlTextReader::Advance() {
  if (token_ != XmlToken::EndOfInput) NextToken();
}

void XmlTextReader::Position(uint32_t& line, uint32_t& column) {
  if (start_saved_ && token_ == XmlToken::TextPiece) {
    line = start_line_;
    column = start_column_;
    return;
  }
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
    line_ += static_cast<uint32_t>(CountLineFeeds(begin, static_cast<const unsigned char*>(last_line_feed) + 1));
    column_ = 0;
    begin = static_cast<const unsigned char*>(last_line_feed) + 1;
  }
  uint32_t column = column_;
  for (const unsigned char* p = begin; p < end;) {
    const void* tab = std::memchr(p, '\t', static_cast<size_t>(end - p));
    const unsigned char* stop = tab ? static_cast<const unsigned char*>(tab) : end;
    column += static_cast<uint32_t>(stop - p);
    if (stop == end) break;
    column = (column | 7) + 1;
    p = stop + 1;
  }
  column_ = column;
  counted_ = token_start_;
}

void XmlTextReader::Refill() {
  if (end_of_input_) return;
  CountPosition();
  if (token_start_ > 0) {
    buffer_.DropFront(token_start_);
    cursor_ -= token_start_;
    counted_ -= token_start_;
    token_start_ = 0;
  }
  size_t want = kReadPiece;
  if (state_ == kStart) want = buffer_.size() < kMagicLength ? kMagicLength - buffer_.size() : 1;
  size_t old = buffer_.size();
  unsigned char* into = buffer_.Extend(want);
  uint32_t done = 0;
  file_.Read(into, static_cast<uint32_t>(want), done);
  if (done > want) done = static_cast<uint32_t>(want);
  bytes_read_ += done;
  buffer_.Shrink(old + done);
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

bool XmlTextReader::DecodeText(bool words) {
  const unsigned char* bytes = buffer_.data();
  size_t end = cursor_;
  size_t i = token_start_;
  size_t base = token_text_.size();
  token_text_.resize(base + (end - i));
  char16_t* out = token_text_.data() + base;
  while (i < end) {
    unsigned char c = bytes[i];
    // Printable ASCII stands as it is, and so does a space that is no part
    // of a longer gap: the common case, without a branch per word.
    const unsigned char next = i + 1 < end ? bytes[i + 1] : 0;
    const bool in_gap = words & (c == ' ') & IsSpace(next);
    if ((c >= 0x20) & (c < 0x80) & !in_gap) {
      *out++ = c;
      ++i;
      continue;
    }
    if (c < 0x80) {
      if (words && IsSpace(c)) {
        *out++ = u' ';
        while (++i < end && IsSpace(bytes[i])) {
        }
        continue;
      }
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
  const size_t decoded = static_cast<size_t>(out - token_text_.data());
  if (i == end) {
    token_text_.resize(decoded);
    return true;
  }
  if (words) {
    // Words hold no white space, so the last gap before the faulty word is
    // the last space decoded. The words before it make a piece of their
    // own, as they would have been read one by one; the gap and the faulty
    // word are read again as the next tokens.
    size_t gap_out = decoded;
    while (gap_out > base && token_text_[gap_out - 1] != u' ') --gap_out;
    if (gap_out > base) {
      size_t gap_in = i;
      while (!IsSpace(bytes[gap_in - 1])) --gap_in;
      while (gap_in - 1 > token_start_ && IsSpace(bytes[gap_in - 2])) --gap_in;
      token_text_.resize(gap_out - 1);
      cursor_ = gap_in - 1;
      return true;
    }
  }
  token_text_.resize(decoded);
  // Point the reported position at the offending byte.
  token_start_ = i;
  token_ = XmlToken::Error;
  return false;
}

void XmlTextReader::ReadTextWord(unsigned char closing_quote) {
  // Where white space is collapsed, the following words join the token
  // with one space for each gap, as long as a word follows the gap; white
  // space before anything else is left to the states.
  const bool words = closing_quote != 0 || !preserve_space_;
  const uint8_t* classes = kWordClasses.For(closing_quote);
  // ASCII words with single spaces between them decode by widening alone.
  bool plain = true;
  size_t i = cursor_;
  for (;;) {
    const unsigned char* bytes = buffer_.data();
    const size_t size = buffer_.size();
    // Words and the single spaces between them, without a branch per word.
    if (words) {
      i = SkipPlainWords(bytes, i, size, closing_quote, plain);
      while (i + 1 < size) {
        const unsigned char c = bytes[i];
        const uint8_t k = classes[c];
        if (!(IsWordClass(k) | ((c == ' ') & IsWordClass(classes[bytes[i + 1]])))) break;
        plain &= k != kOtherWord;
        ++i;
      }
    }
    while (i < size && IsWordClass(classes[bytes[i]])) {
      plain &= classes[bytes[i]] != kOtherWord;
      ++i;
    }
    size_t gap_end = i;
    if (words) {
      while (gap_end < size && classes[bytes[gap_end]] == kWhiteSpace) ++gap_end;
    }
    if ((i == size || gap_end == size) && !end_of_input_) {
      // The word or the gap after it may go on: read on and look again.
      cursor_ = i;
      if (!FlushText(words, plain)) return TrimTokenText();
      Refill();
      i = cursor_;
      continue;
    }
    if (gap_end == i || gap_end == size || !IsWordClass(classes[bytes[gap_end]])) break;
    plain &= gap_end == i + 1 && bytes[i] == ' ';
    i = gap_end;
  }
  cursor_ = i;
  if (!start_saved_) BeginText();
  if (plain) {
    AppendWidened(token_text_, buffer_.data() + token_start_, buffer_.data() + cursor_);
  } else {
    DecodeText(words);
  }
  TrimTokenText();
}

void XmlTextReader::TrimTokenText() {
  // A string reserved for the rest of the input and left mostly empty is
  // cut to its size: the tree keeps it.
  if (token_text_.capacity() / 2 > token_text_.size() + kReadPiece) token_text_.shrink_to_fit();
}

bool XmlTextReader::FlushText(bool words, bool& plain) {
  if (cursor_ - token_start_ < kReadPiece) return true;
  const unsigned char* bytes = buffer_.data();
  size_t cut = cursor_;
  if (words) {
    // The open word and the gap before it stay: a faulty word is read again
    // from its gap. At the end of a word the gap is not read yet.
    if (cut == buffer_.size() || !IsSpace(bytes[cut])) {
      while (cut > token_start_ && !IsSpace(bytes[cut - 1])) --cut;
      while (cut > token_start_ && IsSpace(bytes[cut - 1])) --cut;
    }
  } else {
    // A character read in part stays.
    for (int k = 0; k < 3 && cut > token_start_ && IsContinuation(bytes[cut - 1]); ++k) --cut;
    if (cut > token_start_ && bytes[cut - 1] >= 0xC0) --cut;
  }
  if (cut == token_start_) return true;
  if (!start_saved_) {
    // A run this long may go on to the end of the input: room for that is
    // reserved once, since growing the string step by step copies it and
    // touches twice the memory. An input that cannot tell its size keeps
    // the run in the read buffer until it ends, as shorter runs are kept.
    uint64_t left = 0;
    if (!RemainingInput(left)) return true;
    CountPosition();
    start_line_ = line_;
    start_column_ = column_;
    start_saved_ = true;
    BeginText();
    const uint64_t bound = token_text_.size() + (buffer_.size() - token_start_) + left;
    try {
      if (bound <= token_text_.max_size()) token_text_.reserve(static_cast<size_t>(bound));
    } catch (const std::bad_alloc&) {
      // Room for all that is not to be had at once: the string grows as
      // the text comes.
    }
  }
  if (plain) {
    AppendWidened(token_text_, bytes + token_start_, bytes + cut);
  } else {
    const size_t open = cursor_;
    cursor_ = cut;
    // A faulty word ends the token here, as it would have at the end.
    if (!DecodeText(words) || cursor_ != cut) return false;
    cursor_ = open;
  }
  token_start_ = cut;
  plain = IsPlainText(bytes + cut, bytes + cursor_);
  return true;
}

bool XmlTextReader::RemainingInput(uint64_t& left) {
  auto* sized = dynamic_cast<sized_file*>(&file_);
  if (sized == nullptr || file_.Bad()) return false;
  const uint64_t size = sized->Size();
  if (file_.Bad()) {
    // Not a file that can tell (a pipe): nothing was moved, and the load
    // goes on as it would have without asking.
    file_.ClearLastError();
    return false;
  }
  if (size < bytes_read_) return false;
  // At most this many: the file may not have been read from its start.
  left = size - bytes_read_;
  return true;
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
  DecodeText(false);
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
  start_saved_ = false;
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
