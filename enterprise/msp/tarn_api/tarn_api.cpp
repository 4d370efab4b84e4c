/*
 * Turns a typed server address into a URL and checks a login against the account server with a
 * single HEAD request. NormalizeServerUrl and MakeTarnEndpoint prepare what the TarnApi
 * constructor takes; the constructor refuses a URL that is not https before it sets up certificate
 * checks, proxy and time-out. CheckCredentials then reports a refused login as false, while other
 * failure statuses go through MakeStatusCodeError, which throws an error record with the HTTP
 * status in slot 0.
 */
#include "enterprise/msp/tarn_api/tarn_api.h"

#include <cstring>

#include "core/common/message_catalog.h"
#include "enterprise/common/http/global_options.h"
#include "enterprise/common/http/https_url.h"
#include "enterprise/common/strings/trim.h"
#include "enterprise/msp/tarn_api/service_settings.h"
#include "text_format/message_format.h"

namespace Msp {
namespace {

constexpr Common::ErrorModule kTarnModule{0xE71B9A15, 0x28B1BA3C, "enterprise/msp/tarn_api/tarn_api"};

constexpr Common::MessageId kLoginIncorrectText = 1070;
constexpr Common::MessageId kAdministratorAccountText = 1071;
constexpr Common::MessageId kAccountDisabledText = 1072;
constexpr Common::MessageId kServiceUnavailableText = 1073;
constexpr Common::MessageId kUnexpectedStatusText = 1074;

constexpr const char* kCredentialsPath = "/api/1/users/self/machines";

// Reads back the eight bytes that MakeStatusCodeError stored in slot 0, so both sides must keep
// using int64_t. An unknown name or an unset value gives 0.
uint64_t StatusCodeParam(const Common::ErrorRecord* record, const char* name) {
  if (name == nullptr || std::strcmp(name, "StatusCode") != 0) return 0;
  const void* value = record->Resolve(record->Slots()[0]);
  if (value == nullptr) return 0;
  int64_t number;
  std::memcpy(&number, value, sizeof number);
  return static_cast<uint64_t>(number);
}

std::string StatusCodeParamNames(const Common::ErrorRecord*) { return "StatusCode,$module"; }

}  // namespace

const Common::ErrorRecordOps kStatusCodeErrorRecordOps = {
    Common::ErrorOps::Destroy,     Common::ErrorOps::Clone, Common::ErrorOps::WideText, StatusCodeParam,
    Common::ErrorOps::ModuleOnly, Common::ErrorOps::NoWide, StatusCodeParamNames};

std::string NormalizeServerUrl(const std::string& address) {
  std::string url = Common::TrimWhitespace(address);
  if (!url.empty() && (url.back() == '/' || url.back() == '\\')) url.pop_back();
  if (url.find("://") == std::string::npos) url.insert(0, "https://");
  return url;
}

Http::Endpoint MakeTarnEndpoint(const std::string& url) { return Http::Endpoint{url, 0}; }

void MakeStatusCodeError(long status, const Common::ErrorSite& site) {
  // The comparison is unsigned, so a negative status such as -1 becomes a huge number and is
  // raised as an error, while 0 returns quietly.
  if (static_cast<unsigned long>(status) <= 399) return;
  // Statuses without a case keep this code, so 500 and 503 share it and differ only in their text
  // and the StatusCode parameter.
  Common::ErrorCode code = kTarnServiceUnavailable;
  Common::MessageId text = 0;
  switch (status) {
    case 401: code = kTarnLoginIncorrect, text = kLoginIncorrectText; break;
    case 403: code = kTarnAdministratorAccount, text = kAdministratorAccountText; break;
    case 423: code = kTarnAccountDisabled, text = kAccountDisabledText; break;
    case 503: code = kTarnServiceUnavailable, text = kServiceUnavailableText; break;
    default: break;
  }
  Common::ErrorRecordBuilder builder(&kStatusCodeErrorRecordOps, code, site, 1);
  // Declared outside the branch so that the pointer given to SetText stays valid until Build has
  // run.
  std::u16string formatted;
  if (text != 0) {
    builder.SetText(Common::GetMessageTextW(text));
  } else {
    const TextFormat::Argument argument(static_cast<int64_t>(status));
    formatted = TextFormat::CreateMessageFormat()->Format(Common::GetMessageTextW(kUnexpectedStatusText), &argument, 1);
    builder.SetText(formatted.c_str());
  }
  const int64_t number = status;
  builder.SetParamBytes(0, &number, sizeof number);
  throw builder.Build();
}

TarnApi::TarnApi(const Http::Endpoint& endpoint, const Http::BasicCredentials& credentials,
                 const std::string& ca_path, const ZafHelpers::HttpProxySettings* proxy, int32_t timeout_seconds) {
  // Basic authentication sends the password with the request itself.
  if (!Http::IsHttpsUrl(endpoint.url))
    throw Common::Error(kTarnModule.Site("TarnApi", 120), kTarnInsecureAddress,
                        Common::GetMessageTextW(kInsecureAddressText));
  auto options = std::make_shared<Http::Curl::GlobalOptions>();
  options->SetCACertificatesLocation(ca_path);
  options->SetVerifyPeer(1);
  options->SetVerifyHost(2);
  options->SetTimeout(timeout_seconds);
  if (proxy != nullptr) options->SetProxy(proxy->host, proxy->port, proxy->login, proxy->password);
  // The component is declared before the transport it creates, so on destruction the transport
  // goes first.
  component_ = std::make_unique<Http::Curl::TransportComponent>(options);
  transport_ = component_->CreateTransport(endpoint, credentials, false);
}

TarnApi::~TarnApi() = default;

Http::Request TarnApi::BuildTarnRequest(const std::string& path,
                                        const std::map<std::string, std::string>& query) const {
  Http::Request request;
  request.path = path;
  if (!cookie_.empty()) request.headers["Cookie"] = cookie_;
  request.headers["Origin"] = kAccountServiceOrigin;
  request.query = query;
  return request;
}

bool TarnApi::CheckCredentials() {
  const Http::Response response = transport_->Head(BuildTarnRequest(kCredentialsPath, {}));
  if (response.status <= 399) return true;
  // A refused login is an ordinary answer here, so the 401 and 403 cases of MakeStatusCodeError
  // are not reached from this method. What remains is 400 or more and throws, which leaves the
  // last return only to complete the function.
  if (response.status == 401 || response.status == 403) return false;
  MakeStatusCodeError(response.status, kTarnModule.Site("CheckCredentials", 206));
  return false;
}

}  // namespace Msp
