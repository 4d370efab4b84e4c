// The text forms the registration reads and writes.
#include <gtest/gtest.h>

#include "linux_install/register_helper/registration_text.h"

namespace {

// The rows cover all three padding lengths. The last one holds a zero byte, so its string needs an
// explicit length, and its result contains both "+" and "/", which a URL-safe alphabet would
// replace.
TEST(Base64Encode, Rfc4648Vectors) {
  struct Case {
    std::string bytes;
    const char* text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\x00\xbf", 4), "+/8Avw=="},
  };
  for (const Case& c : cases) EXPECT_EQ(Base64Encode(c.bytes), c.text) << c.text;
}

// Pins the lenient reading of the number: "12x" stops at 12, "abc" gives 0, and 4294967297, which
// is 2^32 + 1, wraps to 1. Later semicolons stay in the text, as the JSON row shows.
TEST(SplitStatusText, NumberBeforeTheFirstSemicolon) {
  struct Case {
    const char* text;
    uint32_t number;
    const char* rest;
  } cases[] = {
      {"404;Not Found", 404, "Not Found"},
      {"500;", 500, ""},
      {"word", 0, "word"},
      {"", 0, ""},
      {"abc;def;ghi", 0, "def;ghi"},
      {"12x;y", 12, "y"},
      {"4294967297;wrap", 1, "wrap"},
      {"403;{\"error_description\": \"a;b\"}", 403, "{\"error_description\": \"a;b\"}"},
  };
  for (const Case& c : cases) {
    const StatusText split = SplitStatusText(c.text);
    EXPECT_EQ(split.number, c.number) << c.text;
    EXPECT_EQ(split.text, c.rest) << c.text;
  }
}

// An entry without a usable text must not hide the one above it, whether its text is missing or
// empty or the cause is a plain string.
TEST(ParseRegistrationError, DeepestEntryOfTheChainThatHasAText) {
  struct Case {
    const char* what;
    const char* json;
    const char* text;  // the "text" of the entry found
  } cases[] = {
      {"no chain", R"({"text": "top"})", "top"},
      {"two levels", R"({"text": "top", "suberror": {"text": "middle", "suberror": {"text": "bottom"}}})", "bottom"},
      {"deepest without a text", R"({"text": "top", "suberror": {"text": "middle", "suberror": {"code": 5}}})",
       "middle"},
      {"empty text counts as none", R"({"text": "top", "suberror": {"text": ""}})", "top"},
      {"cause that is not an object", R"({"text": "top", "suberror": "plain"})", "top"},
  };
  for (const Case& c : cases) {
    const Json::Value found = ParseRegistrationError(ParseJsonText(c.json));
    EXPECT_EQ(RegistrationApi::StringMember(found, "text"), c.text) << c.what;
  }
}

TEST(ServerErrorDetails, BodyNestedTooDeeplyGivesNone) {
  // The brackets balance, so the JSON is well formed and only its depth can make the parse fail.
  // Had it been parsed, the array would have come back as text, not as an empty string.
  const std::string chain = std::string(1500, '[') + std::string(1500, ']');
  EXPECT_EQ(ServerErrorDetails("400;" + chain), "");
  EXPECT_EQ(ServerErrorDetails(R"(404;{"error_description": "Unknown tenant"})"), "Unknown tenant");
}

}  // namespace
