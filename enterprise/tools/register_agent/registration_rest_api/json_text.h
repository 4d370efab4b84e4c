// JSON texts of the registration server and the registration tool: parsing
// the way both have always been read (comments allowed and collected, text
// after the value ignored), and masking the members that carry secrets
// before a value is written to the log.
#pragma once

#include <string>

#include <json/value.h>

namespace RegistrationApi {

// True when `text` parses; `value` then holds it, else `errors` holds the
// reader's formatted messages (nesting deeper than the reader goes, about a
// thousand levels, does not parse either).
bool ReadJson(const std::string& text, Json::Value& value, std::string& errors);

// The parsed value; null for an empty text or one that does not parse.
Json::Value ParseJsonText(const std::string& text);

// Gives every member named "device_code", or ending in "_token"
// ("access_token", "refresh_token", "id_token", ...), at any depth of
// objects and arrays, the string "*****".
void MaskSecretMembers(Json::Value& value);

// The log form of an answer body: a JSON body in the styled layout (three
// blanks a level) with its secret members masked, any other body as it is.
std::string MaskedJsonText(const std::string& body);

// `value`'s member `name` when `value` is an object that has it; null
// otherwise, whatever kind `value` is.
const Json::Value& MemberOf(const Json::Value& value, const char* name);
// The member as text: a string as it is, a number or boolean in its JSON
// form; "" for a missing member, null, an object or an array.
std::string StringMember(const Json::Value& value, const char* name);
// The member as an unsigned 32-bit number; 0 when it is missing, not a
// number, negative or too large.
uint32_t UIntMember(const Json::Value& value, const char* name);

}  // namespace RegistrationApi
