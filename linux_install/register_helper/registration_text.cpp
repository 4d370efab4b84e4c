/*
 * Encodes secrets for the tool's command line and reads the tool's error output back.
 * ServerErrorDetails joins the readers: SplitStatusText cuts off the status, the rest is parsed as
 * JSON, and ParseRegistrationError follows the nested causes.
 */
#include "linux_install/register_helper/registration_text.h"

#include "enterprise/common/strings/base64.h"
#include "enterprise/common/strings/decimal.h"

std::string Base64Encode(const std::string& bytes) {
  // Every started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  std::u16string wide((bytes.size() + 2) / 3 * 4, u'\0');
  const auto* begin = reinterpret_cast<const uint8_t*>(bytes.data());
  char16_t* end = Common::Base64EncodeWide(begin, begin + bytes.size(), Common::kBase64Alphabet, true, wide.data());
  return std::string(wide.data(), end);
}

StatusText SplitStatusText(const std::string& text) {
  const size_t separator = text.find(';');
  if (separator == std::string::npos) return StatusText{0, text};
  return StatusText{Common::ParseUInt32(text.data(), separator), text.substr(separator + 1)};
}

Json::Value ParseRegistrationError(const Json::Value& value) {
  const Json::Value& cause = RegistrationApi::MemberOf(value, "suberror");
  if (cause.isNull()) return value;
  // The recursion reaches the innermost cause first, and each level on the way back falls back to
  // itself when what it received has no text. With "top", "middle" and a cause holding only a
  // code, the result is "middle".
  Json::Value deepest = ParseRegistrationError(cause);
  const Json::Value& text = RegistrationApi::MemberOf(deepest, "text");
  if (text.isString() && !text.asString().empty()) return deepest;
  return value;
}

std::string ServerErrorDetails(const std::string& output) {
  const StatusText status = SplitStatusText(output);
  if (status.number == 500) return {};
  const Json::Value body = ParseJsonText(status.text);
  if (body.isNull()) return {};
  // An array, number or string has no members to search, so the unparsed text is returned.
  if (!body.isObject()) return status.text;
  const std::string description = RegistrationApi::StringMember(body, "error_description");
  if (!description.empty()) return description;
  const Json::Value& origin = RegistrationApi::MemberOf(body, "origin");
  if (origin.isNull()) return {};
  return RegistrationApi::StringMember(ParseRegistrationError(origin), "text");
}
