/*
 * Parses JSON texts, masks their secret members for the log and reads single members without
 * throwing on an unexpected kind. ReadJson does the parsing, and ParseJsonText turns its failures
 * into a null value, on which MaskedJsonText falls back to the unchanged body. The member readers
 * go through MemberOf, so a missing member and a value that is no object look the same to them.
 */
#include "enterprise/tools/register_agent/registration_rest_api/json_text.h"

#include <exception>
#include <sstream>

#include <json/reader.h>
#include <json/writer.h>

namespace RegistrationApi {

bool ReadJson(const std::string& text, Json::Value& value, std::string& errors) {
  // The classic reader is the one whose acceptance every peer's texts were
  // written against (its successor accepts trailing commas, for one).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::Reader reader;
  try {
    if (reader.parse(text, value, true)) return true;
    errors = reader.getFormattedErrorMessages();
  } catch (const std::exception& error) {
    // Nesting deeper than the reader goes is thrown, not reported.
    value = Json::Value();
    // The caller gets a thrown failure the same way as a reported one: false and a message.
    errors = error.what();
  }
#pragma GCC diagnostic pop
  return false;
}

// The text "null" also gives a null value, so callers cannot tell it from a failure.
Json::Value ParseJsonText(const std::string& text) {
  if (text.empty()) return Json::Value();
  Json::Value value;
  std::string errors;
  if (!ReadJson(text, value, errors)) return Json::Value();
  return value;
}

namespace {

// The name must be longer than the suffix: "id_token" matches, "_token" alone and "token" do not.
bool IsSecretName(const std::string& name) {
  static const std::string kTokenSuffix = "_token";
  return name == "device_code" ||
         (name.size() > kTokenSuffix.size() && name.compare(name.size() - kTokenSuffix.size(), kTokenSuffix.size(), kTokenSuffix) == 0);
}

}  // namespace

void MaskSecretMembers(Json::Value& value) {
  if (value.isObject()) {
    // The names are a copy, so replacing members during the loop is fine. A secret object or array
    // is replaced whole.
    for (const std::string& name : value.getMemberNames()) {
      if (IsSecretName(name))
        value[name] = "*****";
      else
        MaskSecretMembers(value[name]);
    }
  } else if (value.isArray()) {
    for (Json::Value& item : value) MaskSecretMembers(item);
  }
}

std::string MaskedJsonText(const std::string& body) {
  Json::Value value = ParseJsonText(body);
  if (value.isNull()) return body;
  MaskSecretMembers(value);
  std::ostringstream styled;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::StyledStreamWriter writer("   ");
  writer.write(styled, value);
#pragma GCC diagnostic pop
  return styled.str();
}

// The result refers into `value` or to the shared null, so `value` must outlive it.
const Json::Value& MemberOf(const Json::Value& value, const char* name) {
  static const Json::Value kNull;
  if (!value.isObject()) return kNull;
  const Json::Value* member = value.find(name, name + std::char_traits<char>::length(name));
  return member != nullptr ? *member : kNull;
}

std::string StringMember(const Json::Value& value, const char* name) {
  const Json::Value& member = MemberOf(value, name);
  if (member.isString()) return member.asString();
  if (member.isNumeric() || member.isBool()) return member.asString();
  return {};
}

uint32_t UIntMember(const Json::Value& value, const char* name) {
  const Json::Value& member = MemberOf(value, name);
  // A boolean converts to a number too, so the kind is tested first. The range test keeps asUInt
  // from throwing: -1 and 4294967296 both give 0.
  if (!member.isNumeric() || !member.isConvertibleTo(Json::uintValue)) return 0;
  return member.asUInt();
}

}  // namespace RegistrationApi
