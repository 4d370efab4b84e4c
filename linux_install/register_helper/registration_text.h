// The small text forms of the registration: Base64 of the secrets the tool
// takes on its command line, and the readers of the tool's error output
// ("<HTTP status>;<body>", the body often a JSON error chain).
#pragma once

#include <cstdint>
#include <string>

#include <json/value.h>

#include "enterprise/tools/register_agent/registration_rest_api/json_text.h"

// RFC 4648 with the standard alphabet and "=" padding; "" for "".
std::string Base64Encode(const std::string& bytes);

struct StatusText {
  uint32_t number = 0;
  std::string text;
};

// "<number>;<text>" split at the first ";"; without one, 0 and the whole
// text. Digits are read as far as they go (none give 0).
StatusText SplitStatusText(const std::string& text);

using RegistrationApi::ParseJsonText;

// The deepest error of the "suberror" chain that carries a non-empty
// "text"; `value` itself when none does.
Json::Value ParseRegistrationError(const Json::Value& value);

// The details of a server error that the tool passes on as "<HTTP
// status>;<body>": none for status 500 or a body that is not JSON; a JSON
// object's "error_description", else the "text" of its "origin" chain
// (ParseRegistrationError); any other JSON value as the body's text.
std::string ServerErrorDetails(const std::string& output);
