// The message-pattern syntax shared by both message engines, and the clause
// syntax of their "choice" subformats.
//
// A pattern is literal text with placeholders {argument[,type[,style[,extra]]]}.
// While a placeholder is read it is held as five segments: the literal text
// before it, then its comma-separated fields (a fifth or later comma is
// dropped and the rest joins the last field). U+F800 toggles quoting: quoted
// characters are literal, and inside a placeholder the quote itself is kept
// so that a subformat parsing its style sees it too. A "{" inside a
// placeholder starts a nested placeholder, formatted at once with the same
// arguments; its text joins the current segment.
//
// The engines differ only in how a closed placeholder is written and in the
// text of one consistency check; both come from the engine's handler.
#pragma once

#include <unicode/unistr.h>

#include <array>
#include <cstdint>
#include <string>

namespace Processor {

inline constexpr char16_t kPatternQuote = 0xF800;

// The few text operations the parser needs, for both string types.
inline int32_t TextLength(const icu::UnicodeString& text) { return text.length(); }
inline int32_t TextLength(const std::u16string& text) { return static_cast<int32_t>(text.size()); }
inline char16_t TextAt(const icu::UnicodeString& text, int32_t i) { return text.charAt(i); }
inline char16_t TextAt(const std::u16string& text, int32_t i) { return text[static_cast<size_t>(i)]; }
inline void TextAppend(icu::UnicodeString& text, char16_t c) { text.append(c); }
inline void TextAppend(std::u16string& text, char16_t c) { text.push_back(c); }
inline void TextAppend(icu::UnicodeString& text, const icu::UnicodeString& tail) { text.append(tail); }
inline void TextAppend(std::u16string& text, const std::u16string& tail) { text.append(tail); }
inline void TextAppendRange(icu::UnicodeString& text, const icu::UnicodeString& source, int32_t begin,
                            int32_t end) {
  text.append(source, begin, end - begin);
}
inline void TextAppendRange(std::u16string& text, const std::u16string& source, int32_t begin, int32_t end) {
  text.append(source, static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}
inline void TextClear(icu::UnicodeString& text) { text.remove(); }
inline void TextClear(std::u16string& text) { text.clear(); }

// Handler: using Text = the string type; using Segments = std::array<Text, 5>;
//   void Close(const Segments& segments, int used, Text& output): writes one
//     closed placeholder (its literal text first);
//   void CheckOutside(int part): the check that a placeholder begins outside
//     any other.
//
// Formats `pattern` from `position` into `output`; a nested call starts on
// its "{" and returns with `position` on its "}". False when the pattern
// ended inside a placeholder: the literal text before it and the rest of
// the pattern from its "{" are then written as they stand.
template <class Handler>
bool FormatPattern(Handler& handler, const typename Handler::Text& pattern, int32_t& position,
                   typename Handler::Text& output, bool nested) {
  using Text = typename Handler::Text;
  typename Handler::Segments segments;
  int part = 0;
  bool quoting = false;
  bool inside = false;
  int32_t open = 0;
  const int32_t length = TextLength(pattern);
  for (; position < length; ++position) {
    const char16_t c = TextAt(pattern, position);
    if (c == kPatternQuote) {
      quoting = !quoting;
      if (part != 0) TextAppend(segments[part], c);
      continue;
    }
    if (quoting) {
      TextAppend(segments[part], c);
      continue;
    }
    if (c == u'{') {
      if (inside) {
        Text inner;
        if (!FormatPattern(handler, pattern, position, inner, true)) break;
        TextAppend(segments[part], inner);
      } else {
        handler.CheckOutside(part);
        part = 1;
        inside = true;
        open = position;
      }
    } else if (c == u'}' && inside) {
      handler.Close(segments, part + 1, output);
      if (nested) return true;
      for (int i = 0; i <= part; ++i) TextClear(segments[i]);
      part = 0;
      inside = false;
    } else if (c == u',' && inside) {
      if (part < 4) ++part;
    } else {
      TextAppend(segments[part], c);
    }
  }
  if (inside) {
    TextAppend(output, segments[0]);
    TextAppendRange(output, pattern, open, length);
    return false;
  }
  TextAppend(output, segments[0]);
  return true;
}

// One clause of a choice style such as 0#no files|1#one file|1<{0} files.
template <class Text>
struct ChoiceClause {
  Text limit;
  Text operators;
  Text text;
};

// Reads the clauses of `style` in order and hands each to `choose`, which
// answers true to end the list. Quoting (U+F800) makes characters literal;
// spaces before the operators are dropped; "<" right after an operator
// begins the text; "|" ends a clause only once an operator was read.
template <class Text, class Choose>
void ParseChoiceClauses(const Text& style, Choose&& choose) {
  enum { kLimit, kOperators, kText } state = kLimit;
  ChoiceClause<Text> clause;
  bool quoting = false;
  auto to_current = [&](char16_t c) { TextAppend(state == kLimit ? clause.limit : clause.text, c); };
  const int32_t length = TextLength(style);
  for (int32_t i = 0; i < length; ++i) {
    const char16_t c = TextAt(style, i);
    if (c == kPatternQuote) {
      quoting = !quoting;
      if (state == kOperators) state = kText;
      continue;
    }
    if (quoting) {
      to_current(c);
      continue;
    }
    switch (c) {
      case u' ':
        if (state != kLimit) {
          state = kText;
          TextAppend(clause.text, c);
        }
        break;
      case u'<':
        if (state == kLimit) {
          TextAppend(clause.operators, c);
          state = kOperators;
        } else {
          TextAppend(clause.text, c);
          state = kText;
        }
        break;
      case u'#':
      case u'>':
      case u'\u2264':
        if (state == kText) {
          TextAppend(clause.text, c);
        } else {
          TextAppend(clause.operators, c);
          state = kOperators;
        }
        break;
      case u'|':
        if (state == kLimit) {
          TextAppend(clause.limit, c);
          break;
        }
        if (choose(clause, false)) return;
        clause = ChoiceClause<Text>();
        state = kLimit;
        quoting = false;
        break;
      default:
        if (state == kOperators) state = kText;
        to_current(c);
        break;
    }
  }
  choose(clause, true);
}

}  // namespace Processor
