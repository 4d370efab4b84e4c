// The registration server of the tests: the scripted HTTPS server of the
// test peers with OpenID Connect discovery under "/bc", a device
// authorization endpoint and a token endpoint that answer in turn as each
// test scripts them.
#pragma once

#include <string>
#include <vector>

#include "core/include/common/registry/helpers.h"
#include "tests/peers/peers.h"

namespace RegistrationTest {

// The HTTP client options trust `ca_file` as their CA location (the
// settings must be initialised).
inline Common::Error TrustInRegistry(const std::string& ca_file) {
  return RegistrySetValue(Common::kHkeyLocalMachine, u"SOFTWARE\\Corvane\\Quillstream\\Settings\\CurlOptions",
                          u"CACertificatesLocation", Common::RegValueData(std::u16string(ca_file.begin(), ca_file.end())));
}

// One scripted answer: status and body (JSON or not, as given).
struct Answer {
  int status = 200;
  std::string body{};
};

inline std::string Quoted(const std::string& text) {
  Json::Value value(text);
  return Json::writeString(Json::StreamWriterBuilder(), value);
}

inline std::string Route(const std::string& method, const std::string& path, const Answer& answer, int times) {
  std::string route = "{\"method\": " + Quoted(method) + ", \"path\": " + Quoted(path) +
                      ", \"status\": " + std::to_string(answer.status) + ", \"body\": " + Quoted(answer.body);
  if (times > 0) route += ", \"times\": " + std::to_string(times);
  return route + "}";
}

// Routes that answer `answers` one after the other; the last one answers
// every request after it as well.
inline void AddSequence(std::vector<std::string>& routes, const std::string& method, const std::string& path,
                        const std::vector<Answer>& answers) {
  for (size_t i = 0; i < answers.size(); ++i)
    routes.push_back(Route(method, path, answers[i], i + 1 < answers.size() ? 1 : 0));
}

// Discovery names the endpoints on the server itself.
inline const Answer kDiscovery{200, R"({"issuer": "${origin}/bc", "device_authorization_endpoint": "${origin}/bc/device",
                                        "token_endpoint": "${origin}/bc/token"})"};

inline Answer DeviceAnswer(const std::string& device_code, const std::string& user_code, uint32_t expires_in,
                           uint32_t interval) {
  return Answer{200, "{\"device_code\": " + Quoted(device_code) + ", \"user_code\": " + Quoted(user_code) +
                         ", \"verification_uri\": \"https://login.example/device\", \"verification_uri_complete\": "
                         "\"https://login.example/device?user_code=" +
                         user_code + "\", \"expires_in\": " + std::to_string(expires_in) +
                         ", \"interval\": " + std::to_string(interval) + "}"};
}

inline Answer TokenError(const std::string& error) { return Answer{400, "{\"error\": " + Quoted(error) + "}"}; }
inline Answer Token(const std::string& token) {
  return Answer{200, "{\"access_token\": " + Quoted(token) + ", \"token_type\": \"Bearer\", \"expires_in\": 3600}"};
}

struct Script {
  std::vector<Answer> discovery{kDiscovery};
  std::vector<Answer> device{};
  std::vector<Answer> token{};

  std::string Json() const {
    std::vector<std::string> routes;
    AddSequence(routes, "GET", "/bc/.well-known/openid-configuration", discovery);
    AddSequence(routes, "POST", "/bc/device", device);
    AddSequence(routes, "POST", "/bc/token", token);
    std::string text = "{\"routes\": [";
    for (size_t i = 0; i < routes.size(); ++i) text += (i ? ", " : "") + routes[i];
    return text + "], \"default\": {\"status\": 404, \"body\": \"no route\"}}";
  }
};

// The requests logged for `path`.
inline std::vector<Peers::LoggedRequest> RequestsTo(const std::vector<Peers::LoggedRequest>& requests,
                                                    const std::string& path) {
  std::vector<Peers::LoggedRequest> matching;
  for (const Peers::LoggedRequest& request : requests)
    if (request.path == path) matching.push_back(request);
  return matching;
}

}  // namespace RegistrationTest
