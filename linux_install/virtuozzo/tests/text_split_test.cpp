// Texts split at delimiters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/common/error.h"
#include "enterprise/common/strings/token_parser.h"
#include "linux_install/virtuozzo/text_split.h"

namespace {

using Pieces = std::vector<std::u16string>;

// In the last row half of "::" is no match, so "a:b" stays one piece.
TEST(SplitAtDelimiter, PiecesInOrder) {
  struct Case {
    std::u16string text, delimiter;
    Pieces pieces;
  } cases[] = {
      {u"6.10", u".", {u"6", u"10"}},
      {u"6", u".", {u"6"}},
      {u"7.5.1-3", u".", {u"7", u"5", u"1-3"}},
      {u"a::b::c", u"::", {u"a", u"b", u"c"}},
      {u"a:b", u"::", {u"a:b"}},
  };
  for (const Case& c : cases) {
    // The split appends, so a piece already in the vector must still stand first afterwards.
    Pieces pieces = {u"kept"};
    SplitAtDelimiter(c.text, c.delimiter, pieces);
    Pieces expected = {u"kept"};
    expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
    EXPECT_EQ(pieces, expected);
  }
}

TEST(TokenizeWithDelimiters, AnyOfTheSetNoneAndEmptyOnes) {
  Pieces pieces;
  // Both delimiters cut here, while "_" is not in the set and leaves "3_4" whole.
  TokenizeWithDelimiters(u"1.2-3_4", {u".", u"-"}, pieces);
  EXPECT_EQ(pieces, (Pieces{u"1", u"2", u"3_4"}));
  pieces.clear();
  TokenizeWithDelimiters(u"1.2", {}, pieces);
  EXPECT_EQ(pieces, (Pieces{u"1.2"}));
  pieces.clear();
  SplitAtDelimiter(u"", u".", pieces);
  EXPECT_EQ(pieces, Pieces{});
  try {
    SplitAtDelimiter(u"x", u"", pieces);
    // Reaching this line means that nothing was thrown; without it the case would pass with its
    // error check skipped.
    FAIL() << "no error for an empty delimiter";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.Code(), Common::kEmptyTokenNotAllowed);
  }
}

}  // namespace
