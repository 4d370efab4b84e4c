// HTTP over libcurl's easy interface. Every request runs synchronously on
// the caller's thread on a fresh handle, under one process-wide lock that
// serialises the requests of all transports and threads.
#pragma once

#include <memory>
#include <string>

#include <curl/curl.h>

#include "enterprise/common/http/global_options.h"
#include "enterprise/common/http/transport.h"

namespace Http::Curl {

// curl_global_init, once; it must run before the process starts threads
// (at program start-up).
void InitializeLibrary();

// Held for the whole of every request of every transport and thread, from
// handle creation to the last read of the answer, so requests run one at a
// time; recursive.
class TransportLock {
 public:
  TransportLock();
  ~TransportLock();
  TransportLock(const TransportLock&) = delete;
  TransportLock& operator=(const TransportLock&) = delete;
};

// GlobalOptions::Reload under the transport lock: the options it changes
// are the ones another thread's request may be reading.
void ReloadShared(GlobalOptions& options);

class Transport final : public Http::Transport {
 public:
  Transport(const Endpoint& endpoint, const BasicCredentials& credentials,
            std::shared_ptr<GlobalOptions> options);
  Transport(const Endpoint& endpoint, const std::string& bearer_token, std::shared_ptr<GlobalOptions> options);

  Response Head(const Request& request) override;
  Response Get(const Request& request) override;
  Response Post(const Request& request) override;
  Response PostMultipart(const Request& request, const FormPart& part) override;
  Response Put(const Request& request) override;
  Response Delete(const Request& request) override;
  Response Patch(const Request& request) override;

  // Authentication, body, shared options and URL on the handle, then the
  // transfer; throws the transfer error when no answer arrives.
  Response SendRequest(const char* method, CURL* handle, const Request& request, bool send_body);

 private:
  std::string url_;
  int32_t port_;
  std::u16string user_;
  std::u16string password_;
  std::string bearer_token_;
  std::shared_ptr<GlobalOptions> options_;
};

class TransportFactory final : public Http::TransportFactory {
 public:
  explicit TransportFactory(std::shared_ptr<GlobalOptions> options) : options_(std::move(options)) {}

  std::unique_ptr<Http::Transport> CreateTransport(const Endpoint& endpoint, const BasicCredentials& credentials,
                                                   bool reload) override;
  std::unique_ptr<Http::Transport> CreateTransport(const Endpoint& endpoint, const std::string& bearer_token,
                                                   bool reload) override;

 private:
  std::shared_ptr<GlobalOptions> options_;
};

// The pieces of the request path.
using EasyHandle = std::shared_ptr<CURL>;
// A fresh handle; with the "curl" trace category on, its debug output goes
// to the trace.
EasyHandle CreateEasyHandle();
void SetCommonOptions(CURL* handle, const std::string& url, int32_t port, Response* response);
void SetBasicAuth(CURL* handle, const BasicCredentials& credentials);
void SetPostBody(CURL* handle, const Request& request);
// The base URL and the path, then "?" and the percent-encoded query.
std::string BuildQueryString(CURL* handle, const std::string& base_url, const Request& request);
size_t WriteCallback(char* data, size_t size, size_t count, void* response);
size_t HeaderCallback(char* line, size_t size, size_t count, void* response);
// curl_easy_perform; throws the two-record transfer error on failure.
void PerformRequest(CURL* handle, const char* method, const std::string& url, int32_t port);

}  // namespace Http::Curl
