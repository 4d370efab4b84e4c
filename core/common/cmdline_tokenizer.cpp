/*
 * Turns a UTF-16 command line into a list of arguments. CharReader walks the text once and gives
 * each character a class: ordinary, quote or separator. Escapes and the open-quote state are
 * settled there, so the token loop does not deal with backslashes. Tokenize works one character
 * ahead: the class it tests belongs to the last Get, and it asks AtEnd before each further Get,
 * because reading past the end throws. Bad input leaves through Fail as a Common::Error.
 */
#include "core/common/cmdline_tokenizer.h"

#include <string>
#include <vector>

#include "core/common/message_catalog.h"

namespace Common {

namespace {

constexpr ErrorModule kModule{0x126935B7, 0x5A2BBD78, "core/common/cmdline_tokenizer"};
constexpr MessageId kParseFailedText = 1005;  // "Failed to parse command line."

enum class Quote { kNone, kSingle, kDouble };
enum class Class { kOrdinary, kQuote, kSeparator };

// The number is part of the error's identity: Site stores it as the line and also adds it to the
// low tag, so changing it changes the tag.
[[noreturn]] void Fail(const char* function, uint32_t line) {
  throw Error(kModule.Site(function, line), kCommandLineParseFailed, GetMessageTextW(kParseFailedText));
}

class CharReader {
 public:
  CharReader(const char16_t* text, int mode) : text_(text), posix_(mode == kPosixCommandLine) {}

  bool AtEnd() const { return text_[pos_] == 0; }
  Class cls() const { return cls_; }
  char16_t ch() const { return ch_; }

  // Reads and classifies the character at the position.
  void Get() {
    const size_t index = pos_;
    const char16_t c = text_[pos_];
    if (c == 0) Fail("Get", 96);
    ++pos_;
    ch_ = c;
    cls_ = Class::kOrdinary;
    size_t produced = index;
    if (c == u'\\') {
      if (escaped_) {
        produced = TakeLiteral();
      } else if (posix_) {
        const char16_t next = text_[pos_];
        // POSIX: outside quotes a backslash escapes any character, inside double quotes only a
        // double quote or another backslash, and inside single quotes it is an ordinary character.
        if (quote_ == Quote::kNone || (quote_ == Quote::kDouble && (next == u'"' || next == u'\\'))) {
          escaped_ = true;
          escape_end_ = index;
          produced = TakeLiteral();
        }
      } else {
        // Windows: the run matters only if a double quote ends it. escape_end_ is then the run's
        // last backslash, and pairs are taken until that index is reached. Two backslashes and a
        // quote give one backslash and leave the quote active; three give one backslash and a
        // literal quote, because the second pair reaches over the quote.
        size_t run_end = index;
        while (text_[run_end] == u'\\') ++run_end;
        if (text_[run_end] == u'"') {
          escaped_ = true;
          escape_end_ = run_end - 1;
          produced = TakeLiteral();
        }
      }
    } else if (c == u' ' || c == u'\t') {
      if (quote_ == Quote::kNone && !escaped_) cls_ = Class::kSeparator;
    } else if (c == u'"' && !escaped_) {
      if (quote_ == Quote::kNone) {
        quote_ = Quote::kDouble;
        cls_ = Class::kQuote;
      } else if (quote_ == Quote::kDouble) {
        quote_ = Quote::kNone;
        cls_ = Class::kQuote;
      }
    } else if (c == u'\'' && !escaped_) {
      if (quote_ == Quote::kSingle) {
        quote_ = Quote::kNone;
        cls_ = Class::kQuote;
      } else if (quote_ == Quote::kNone && posix_) {
        quote_ = Quote::kSingle;
        cls_ = Class::kQuote;
      }
    }
    if (escaped_ && produced >= escape_end_) escaped_ = false;
  }

 private:
  // Consumes the character after an escape as an ordinary one; its index.
  size_t TakeLiteral() {
    const char16_t next = text_[pos_];
    if (next == 0) Fail("Get", 96);
    ch_ = next;
    cls_ = Class::kOrdinary;
    return pos_++;
  }

  const char16_t* text_;
  bool posix_;
  size_t pos_ = 0;
  Quote quote_ = Quote::kNone;
  bool escaped_ = false;
  size_t escape_end_ = 0;
  Class cls_ = Class::kSeparator;
  char16_t ch_ = 0;
};

// Reads a quoted section after its opening quote, up to and including the
// closing quote.
void ReadUntilQuote(CharReader& in, std::u16string& token) {
  if (in.AtEnd()) Fail("ReadUntilQuote", 377);
  in.Get();
  while (in.cls() != Class::kQuote) {
    token.push_back(in.ch());
    if (in.AtEnd()) Fail("ReadUntilQuote", 377);
    in.Get();
  }
}

std::vector<std::u16string> Tokenize(const char16_t* line, int mode) {
  std::vector<std::u16string> tokens;
  if (line == nullptr || line[0] == 0) return tokens;
  CharReader in(line, mode);
  in.Get();
  for (;;) {
    while (in.cls() == Class::kSeparator) {
      if (in.AtEnd()) return tokens;
      in.Get();
    }
    std::u16string token;
    // Ordinary text and quoted sections join into one argument: ab"c d"e gives abc de.
    for (;;) {
      if (in.cls() == Class::kOrdinary) {
        token.push_back(in.ch());
        if (in.AtEnd()) {
          tokens.push_back(std::move(token));
          return tokens;
        }
        in.Get();
        if (in.cls() == Class::kSeparator) break;
        continue;
      }
      // An opening quote.
      ReadUntilQuote(in, token);
      for (;;) {
        // An empty pair of quotes arrives here with an empty token, which is still added, so ""
        // yields an empty argument.
        if (in.AtEnd()) {
          tokens.push_back(std::move(token));
          return tokens;
        }
        in.Get();
        if (in.cls() != Class::kQuote) break;
        // A quote right after the closing one is taken literally and the
        // text goes on inside quotes.
        token.push_back(in.ch());
        // For example, "a""b" comes out as a"b.
        ReadUntilQuote(in, token);
      }
      if (in.cls() == Class::kSeparator) break;
    }
    tokens.push_back(std::move(token));
  }
}

}  // namespace

std::unique_ptr<TokenEnumerator> TokenizeCommandLine(const char16_t* command_line, int mode) {
  return MakeTokenEnumerator(Tokenize(command_line, mode));
}

}  // namespace Common
