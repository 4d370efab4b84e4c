// Any body as the registration server's answer: discovery, device
// authorization, the token endpoint on a success and on an error status,
// and the log form of the answer. Readers may throw only the client's own
// errors, a discovered endpoint is kept only when it is https, and the log
// form never shows the value of a device code or token member.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <json/value.h>

#include "enterprise/common/http/https_url.h"
#include "enterprise/tools/register_agent/registration_rest_api/json_text.h"
#include "enterprise/tools/register_agent/registration_rest_api/server_answers.h"

namespace {

bool IsSecretName(const std::string& name) {
  const std::string suffix = "_token";
  return name == "device_code" ||
         (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0);
}

// Every secret member of `value`, at any depth, holds the mask.
bool AllMasked(const Json::Value& value) {
  if (value.isObject()) {
    for (const std::string& name : value.getMemberNames()) {
      const Json::Value& member = value[name];
      if (IsSecretName(name) ? !(member.isString() && member.asString() == "*****") : !AllMasked(member)) return false;
    }
  } else if (value.isArray()) {
    for (const Json::Value& item : value)
      if (!AllMasked(item)) return false;
  }
  return true;
}

// Whether a member name at any depth holds a NUL, which the styled writer
// cuts the name at (a name the client never reads a secret under).
bool HasNulName(const Json::Value& value) {
  if (value.isObject()) {
    for (const std::string& name : value.getMemberNames())
      if (name.find('\0') != std::string::npos || HasNulName(value[name])) return true;
  } else if (value.isArray()) {
    for (const Json::Value& item : value)
      if (HasNulName(item)) return true;
  }
  return false;
}

// Runs `read`; a Common::Error must be one of `codes`.
template <typename Read>
void Expect(Read read, std::initializer_list<Common::ErrorCode> codes) {
  try {
    read();
  } catch (const Common::Error& error) {
    for (Common::ErrorCode code : codes)
      if (error.Code() == code) return;
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  using namespace RegistrationApi;

  Expect(
      [&] {
        const ServerEndpoints endpoints = ReadDiscoveryDocument(body);
        for (const std::string* url : {&endpoints.device_authorization, &endpoints.token})
          if (!url->empty() && !Http::IsHttpsUrl(*url)) std::abort();
      },
      {kJsonUnreadable, kInsecureEndpoint});
  Expect([&] { (void)ReadDeviceAuthorization(body); }, {kJsonUnreadable});
  Expect([&] { (void)ReadTokenAnswer(200, body); }, {kJsonUnreadable});
  if (ReadTokenAnswer(400, body).kind == TokenAnswerKind::kToken) std::abort();
  (void)ReadTokenAnswer(503, body);

  const std::string masked = MaskedJsonText(body);
  (void)DumpResponse({200, body});
  const Json::Value parsed = ParseJsonText(body);
  if (!parsed.isNull()) {
    // The styled text reads back, with every secret masked.
    Json::Value again;
    std::string errors;
    if (!ReadJson(masked, again, errors) || (!HasNulName(parsed) && !AllMasked(again))) std::abort();
  } else if (masked != body) {
    std::abort();
  }
  return 0;
}
