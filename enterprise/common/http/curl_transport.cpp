/*
 * Turns a Request into one blocking libcurl transfer and gathers the answer in a Response. The
 * verb methods pass RunMethod a lambda that selects the HTTP method on a new handle; RunMethod
 * holds the process-wide lock while SendRequest adds headers, authentication, body, shared options
 * and URL and then performs the transfer. During the transfer the two callbacks fill the Response
 * through a raw pointer to SendRequest's local. ReloadShared takes the same lock, so a reload
 * waits for the running request. A failed transfer leaves as an exception, whereas a 404 or 500 is
 * returned like any other answer.
 */
#include "enterprise/common/http/curl_transport.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "core/common/static_mutex.h"
#include "core/common/utf8_codec.h"
#include "enterprise/common/http/curl_trace.h"
#include "enterprise/common/http/https_url.h"
#include "enterprise/common/http/transfer_error.h"
#include "enterprise/common/strings/placeholders.h"
#include "logging/tracer.h"

namespace Http::Curl {
namespace {

// Zero-initialised static storage: usable before and after its
// constructor and destructor run.
Common::StaticMutex g_transport_lock;

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

struct MimeDeleter {
  void operator()(curl_mime* form) const { curl_mime_free(form); }
};
using Form = std::unique_ptr<curl_mime, MimeDeleter>;

// curl_slist_append copies the entry and returns the head, which for a list that is not empty is
// the pointer already owned. The owner therefore lets go before it takes the result: a plain reset
// would free the list just grown. On null the old list is still valid and still owned.
void AppendHeader(HeaderList& list, const std::string& name, const std::string& value) {
  const std::string entry = name + ": " + value;
  curl_slist* grown = curl_slist_append(list.get(), entry.c_str());
  if (grown != nullptr) {
    (void)list.release();
    list.reset(grown);
  }
}

std::string ToUtf8(const std::u16string& text) {
  std::string out;
  Common::Utf16ToUtf8(text.c_str(), static_cast<std::ptrdiff_t>(text.size()), out);
  return out;
}

// The escaped text belongs to libcurl's allocator, so it is copied and given back with curl_free.
// "x&y" becomes "x%26y"; a null result becomes an empty string.
std::string EscapeComponent(CURL* handle, const std::string& text) {
  char* escaped = curl_easy_escape(handle, text.c_str(), static_cast<int>(text.size()));
  if (escaped == nullptr) return std::string();
  std::string out(escaped);
  curl_free(escaped);
  return out;
}

// A body that is empty still goes as a pointer: a null one would make
// libcurl read the body from our standard input.
const char kEmptyBody[1] = {0};

}  // namespace

TransportLock::TransportLock() { g_transport_lock.Lock(); }
TransportLock::~TransportLock() { g_transport_lock.Unlock(); }

void ReloadShared(GlobalOptions& options) {
  TransportLock lock;
  options.Reload();
}

// Concurrent callers wait for the first one to finish; later calls do nothing.
void InitializeLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// ---- request path ----

EasyHandle CreateEasyHandle() {
  EasyHandle handle(curl_easy_init(), curl_easy_cleanup);
  // Decided once per handle, so switching the category takes effect from the next request. Without
  // CURLOPT_VERBOSE libcurl would never call the debug function.
  if (handle && Logging::TraceIsEnabled("curl", 1)) {
    curl_easy_setopt(handle.get(), CURLOPT_DEBUGFUNCTION, curlDebugCallback);
    curl_easy_setopt(handle.get(), CURLOPT_VERBOSE, 1L);
  }
  return handle;
}

// The handle keeps `response` as a bare pointer, so it must outlive the transfer; the URL is
// copied. The 20 seconds limit only the connection phase, the whole transfer being limited by the
// shared options. The casts matter because libcurl reads numeric options as long from a variadic
// call.
void SetCommonOptions(CURL* handle, const std::string& url, int32_t port, Response* response) {
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 20L);
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PORT, static_cast<long>(port));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, WriteCallback);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, response);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, HeaderCallback);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, response);
  // Over TLS libcurl would agree on HTTP/2, whose lower-case header names
  // the header map and the "Set-Cookie" rule do not expect.
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Only HTTP, and a redirect of an https request stays on https, so
  // credentials and form bodies never follow it into plain text.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR,
                   IsHttpsUrl(url) ? "https" : "http,https");
}

// Without a user nothing is set, even if there is a password. User and password go in separately,
// so a ':' in the user name is not taken for the separator; libcurl copies both, so the
// temporaries may die at once.
void SetBasicAuth(CURL* handle, const BasicCredentials& credentials) {
  if (credentials.user.empty()) return;
  curl_easy_setopt(handle, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
  curl_easy_setopt(handle, CURLOPT_USERNAME, ToUtf8(credentials.user).c_str());
  curl_easy_setopt(handle, CURLOPT_PASSWORD, ToUtf8(credentials.password).c_str());
}

// libcurl keeps only the pointer, so the request must stay alive and unchanged until the transfer
// ends. The explicit size lets a body contain zero bytes. CURLOPT_POSTFIELDS also makes the
// request a POST, which is why PUT, PATCH and DELETE replace the verb with CURLOPT_CUSTOMREQUEST.
void SetPostBody(CURL* handle, const Request& request) {
  const void* data = request.body.empty() ? static_cast<const void*>(kEmptyBody) : request.body.data();
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, data);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
}

std::string BuildQueryString(CURL* handle, const std::string& base_url, const Request& request) {
  std::string url = base_url + request.path;
  if (request.query.empty()) return url;
  url.push_back('?');
  bool first = true;
  for (const auto& [name, value] : request.query) {
    if (!first) url.push_back('&');
    first = false;
    url += EscapeComponent(handle, name);
    url.push_back('=');
    url += EscapeComponent(handle, value);
  }
  return url;
}

// Runs once per received chunk, hence the append. Returning anything but the full byte count would
// make libcurl abort the transfer.
size_t WriteCallback(char* data, size_t size, size_t count, void* response) {
  auto* target = static_cast<Response*>(response);
  const size_t bytes = size * count;
  target->body.insert(target->body.end(), data, data + bytes);
  return bytes;
}

// libcurl passes one whole line per call, not zero-terminated. Status lines such as "HTTP/1.1 200
// OK" and the closing blank line have no ':' and are skipped, but still count as consumed.
size_t HeaderCallback(char* line, size_t size, size_t count, void* response) {
  auto* target = static_cast<Response*>(response);
  const size_t bytes = size * count;
  const std::string text(line, bytes);
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return bytes;
  const std::string name = text.substr(0, colon);
  std::string value = text.substr(colon + 1);
  // The cut takes the line end along: " a=1; Path=/" becomes " a=1;", and a following " b=2" is
  // appended to give " a=1; b=2".
  if (name == "Set-Cookie") {
    const size_t semicolon = value.find(';');
    if (semicolon != std::string::npos) value.erase(semicolon + 1);
  }
  // Only blanks and tabs: a value that kept its CR LF keeps it.
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  target->headers[name] += value;
  return bytes;
}

void PerformRequest(CURL* handle, const char* method, const std::string& url, int32_t port) {
  std::vector<char> message(CURL_ERROR_SIZE, 0);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, message.data());
  const CURLcode result = curl_easy_perform(handle);
  // The handle outlives this buffer, so the pointer is withdrawn before either way out of the
  // function.
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
  if (result != CURLE_OK) throw MakeTransferError(method, url, port, result, message.data());
}

// ---- transport ----

Transport::Transport(const Endpoint& endpoint, const BasicCredentials& credentials,
                     std::shared_ptr<GlobalOptions> options)
    : url_(endpoint.url),
      port_(endpoint.port),
      user_(credentials.user),
      password_(credentials.password),
      options_(std::move(options)) {}

Transport::Transport(const Endpoint& endpoint, const std::string& bearer_token,
                     std::shared_ptr<GlobalOptions> options)
    : url_(endpoint.url), port_(endpoint.port), bearer_token_(bearer_token), options_(std::move(options)) {}

// The header list is not copied by libcurl, so `headers` stays in scope until the transfer is
// over. A bearer token wins over basic authentication; with neither token nor user no credentials
// are set. Without shared options libcurl's own defaults apply, and redirects are not followed.
Response Transport::SendRequest(const char* method, CURL* handle, const Request& request, bool send_body) {
  HeaderList headers;
  if (!bearer_token_.empty())
    AppendHeader(headers, "Authorization", Common::SubstitutePlaceholders("bearer {0}", {bearer_token_}));
  for (const auto& [name, value] : request.headers) AppendHeader(headers, name, value);
  if (headers) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  if (bearer_token_.empty()) SetBasicAuth(handle, BasicCredentials{user_, password_});
  if (send_body) SetPostBody(handle, request);
  if (options_) ApplyGlobalOptions(*options_, handle);

  Response response;
  const std::string url = BuildQueryString(handle, url_, request);
  SetCommonOptions(handle, url, port_, &response);
  PerformRequest(handle, method, url, port_);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  response.status = status;
  return response;
}

namespace {

// One request under the lock on a fresh handle: `configure` sets the
// method's own options.
template <class Configure>
Response RunMethod(Transport& transport, const char* method, const Request& request, bool send_body,
                   Configure configure) {
  // Taken before the handle exists, so that on return or exception the handle is cleaned up first,
  // still under the lock.
  TransportLock lock;
  EasyHandle handle = CreateEasyHandle();
  if (!handle) throw MakeTransferError(method, std::string(), 0, CURLE_FAILED_INIT, nullptr);
  configure(handle.get());
  return transport.SendRequest(method, handle.get(), request, send_body);
}

}  // namespace

// CURLOPT_NOBODY also tells libcurl not to wait for a body; a custom "HEAD" verb alone would leave
// it waiting for one.
Response Transport::Head(const Request& request) {
  return RunMethod(*this, "HEAD", request, false,
                   [](CURL* handle) { curl_easy_setopt(handle, CURLOPT_NOBODY, 1L); });
}

Response Transport::Get(const Request& request) {
  return RunMethod(*this, "GET", request, false,
                   [](CURL* handle) { curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L); });
}

Response Transport::Post(const Request& request) {
  return RunMethod(*this, "POST", request, true, [](CURL* handle) { curl_easy_setopt(handle, CURLOPT_POST, 1L); });
}

// The form is declared outside RunMethod because the handle refers to it until cleanup. The
// request's own body is not sent, since setting CURLOPT_POSTFIELDS would displace the form.
Response Transport::PostMultipart(const Request& request, const FormPart& part) {
  Form form;
  return RunMethod(*this, "POST", request, false, [&](CURL* handle) {
    form.reset(curl_mime_init(handle));
    curl_mimepart* field = curl_mime_addpart(form.get());
    curl_mime_name(field, part.name.empty() ? "filepart" : part.name.c_str());
    if (!part.content_type.empty()) curl_mime_type(field, part.content_type.c_str());
    curl_mime_filename(field, part.file_name.c_str());
    curl_mime_data(field, reinterpret_cast<const char*>(part.data.data()), part.data.size());
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, form.get());
  });
}

Response Transport::Put(const Request& request) {
  return RunMethod(*this, "PUT", request, true,
                   [](CURL* handle) { curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PUT"); });
}

// An empty body is left out altogether, so the request has no Content-Length, unlike an empty PUT,
// which sends 0.
Response Transport::Delete(const Request& request) {
  return RunMethod(*this, "DELETE", request, !request.body.empty(),
                   [](CURL* handle) { curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "DELETE"); });
}

Response Transport::Patch(const Request& request) {
  return RunMethod(*this, "PATCH", request, true,
                   [](CURL* handle) { curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PATCH"); });
}

// ---- factory ----

std::unique_ptr<Http::Transport> TransportFactory::CreateTransport(const Endpoint& endpoint,
                                                                   const BasicCredentials& credentials, bool reload) {
  // The options object is shared, so the reload also changes later requests of transports made
  // earlier.
  if (reload && options_) ReloadShared(*options_);
  return std::make_unique<Transport>(endpoint, credentials, options_);
}

std::unique_ptr<Http::Transport> TransportFactory::CreateTransport(const Endpoint& endpoint,
                                                                   const std::string& bearer_token, bool reload) {
  if (reload && options_) ReloadShared(*options_);
  return std::make_unique<Transport>(endpoint, bearer_token, options_);
}

}  // namespace Http::Curl
