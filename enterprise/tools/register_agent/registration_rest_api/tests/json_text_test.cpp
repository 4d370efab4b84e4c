// The log form of server answers and the tolerant member reads.
#include <gtest/gtest.h>

#include "enterprise/tools/register_agent/registration_rest_api/json_text.h"
#include "enterprise/tools/register_agent/registration_rest_api/server_api.h"

namespace {

using RegistrationApi::DumpResponse;

// The expected texts follow jsoncpp's styled writer: members come out sorted by name, so
// "token_type" precedes "user_code" whatever the input order, and a line feed ends the text. A
// body kept as it is gets no line feed, which is how the last case shows that a JSON null takes
// that path: "200\nnull", not "200\nnull\n". Masking replaces the whole member, so an object under
// "id_token" becomes one "*****".
TEST(DumpResponse, JsonIsStyledWithSecretsMaskedAndOtherBodiesKept) {
  struct Case {
    const char* what;
    RegistrationApi::StatusResult result;
    const char* dump;
  } cases[] = {
      {"one member", {200, R"({"a":1})"}, "200\n{\n   \"a\" : 1\n}\n"},
      {"not JSON", {500, "<html>oops</html>"}, "500\n<html>oops</html>"},
      {"empty body", {204, ""}, "204\n"},
      {"secrets at any depth",
       {200, R"({"device_code": "dc-1", "user_code": "WDJB-MJHT", "token_type": "Bearer",
                 "x": {"access_token": "at", "list": [{"refresh_token": "rt"}, {"id_token": {"deep": 1}}]}})"},
       "200\n{\n   \"device_code\" : \"*****\",\n   \"token_type\" : \"Bearer\",\n   \"user_code\" : \"WDJB-MJHT\",\n"
       "   \"x\" : \n   {\n      \"access_token\" : \"*****\",\n      \"list\" : \n      [\n         {\n            \"refresh_token\" : "
       "\"*****\"\n         },\n         {\n            \"id_token\" : \"*****\"\n         }\n      ]\n   }\n}\n"},
      {"a JSON string", {200, R"("plain")"}, "200\n\"plain\"\n"},
      {"JSON null is no value", {200, "null"}, "200\nnull"},
  };
  for (const Case& c : cases) EXPECT_EQ(DumpResponse(c.result), c.dump) << c.what;
}

// Comments and text after the first complete value are accepted, a trailing comma is not. Both
// readers run on every text, because ParseJsonText reports failure only through a null value while
// ReadJson also fills the messages.
TEST(JsonText, ParsesLikeTheClassicReader) {
  struct Case {
    const char* text;
    bool parsed;
  } cases[] = {
      {R"({"a": 1} // a comment)", true},
      {"/* lead */ [1, 2]", true},
      {R"({"a": 1} trailing words)", true},
      {R"({"a": 1,})", false},
      {"", false},
      {"{", false},
      {"<html>", false},
  };
  for (const Case& c : cases) {
    Json::Value value;
    std::string errors;
    EXPECT_EQ(RegistrationApi::ReadJson(c.text, value, errors), c.parsed) << c.text;
    EXPECT_EQ(errors.empty(), c.parsed) << c.text << ": the reader's messages tell what failed";
    EXPECT_EQ(RegistrationApi::ParseJsonText(c.text).isNull(), !c.parsed) << c.text;
  }
}

TEST(JsonText, NestingDeeperThanTheReaderGoesIsNoJson) {
  // A server's body nested a thousand levels deep, which the reader gives
  // up on by throwing; 900 levels it still reads.
  const std::string deep = "{\"a\": " + std::string(1200, '[') + std::string(1200, ']') + "}";
  // Lists alone, 900 deep, stay under jsoncpp's default limit of 1000 levels; the object above
  // with its 1200 lists goes past it.
  const std::string shallow = std::string(900, '[') + std::string(900, ']');
  Json::Value value;
  std::string errors;
  EXPECT_FALSE(RegistrationApi::ReadJson(deep, value, errors));
  // The reader's exception must end up as text in `errors` and not escape, since callers check the
  // returned flag.
  EXPECT_NE(errors.find("stackLimit"), std::string::npos) << errors;
  EXPECT_TRUE(RegistrationApi::ParseJsonText(deep).isNull());
  // Text that cannot be parsed cannot be masked either and comes back unchanged.
  EXPECT_EQ(RegistrationApi::MaskedJsonText(deep), deep);
  EXPECT_TRUE(RegistrationApi::ReadJson(shallow, value, errors));
}

TEST(JsonText, MembersOfTheWrongKindReadAsAbsent) {
  const Json::Value object = RegistrationApi::ParseJsonText(
      R"({"s": "text", "n": 7, "neg": -1, "big": 4294967296, "real": 2.5, "obj": {}, "list": [1], "nul": null})");
  EXPECT_EQ(RegistrationApi::StringMember(object, "s"), "text");
  EXPECT_EQ(RegistrationApi::StringMember(object, "n"), "7");
  EXPECT_EQ(RegistrationApi::StringMember(object, "obj"), "");
  EXPECT_EQ(RegistrationApi::StringMember(object, "list"), "");
  EXPECT_EQ(RegistrationApi::StringMember(object, "nul"), "");
  EXPECT_EQ(RegistrationApi::StringMember(object, "missing"), "");
  // Numbers are cut to whole ones, 2.5 to 2. What does not fit 32 unsigned bits reads as 0 instead
  // of wrapping: -1, and 4294967296, which is one past the largest value.
  EXPECT_EQ(RegistrationApi::UIntMember(object, "n"), 7u);
  EXPECT_EQ(RegistrationApi::UIntMember(object, "real"), 2u);
  for (const char* name : {"neg", "big", "s", "obj", "missing"})
    EXPECT_EQ(RegistrationApi::UIntMember(object, name), 0u) << name;
  // jsoncpp refuses a lookup by name on a list, a string or a number, so the kind of the root has
  // to be checked before the member is read.
  for (const char* text : {"[1, 2]", "\"s\"", "5", "null"})
    EXPECT_EQ(RegistrationApi::StringMember(RegistrationApi::ParseJsonText(text), "a"), "") << text;
}

TEST(FormEncode, KeepsOnlyUnreservedBytes) {
  EXPECT_EQ(RegistrationApi::FormEncode("aZ09-._~"), "aZ09-._~");
  // A space becomes %20, not "+", and a literal "+" becomes %2B, so the two cannot be confused
  // when the form is decoded.
  EXPECT_EQ(RegistrationApi::FormEncode("a+b&c=d% e/:"), "a%2Bb%26c%3Dd%25%20e%2F%3A");
  // Bytes above 0x7F are encoded one at a time from their unsigned value: the two UTF-8 bytes of
  // one letter give %C3%B6.
  EXPECT_EQ(RegistrationApi::FormEncode("h\xc3\xb6st"), "h%C3%B6st");
}

}  // namespace
