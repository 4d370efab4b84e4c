// The HTTP request interface: one operation per method, bound to one
// server endpoint and one way of authenticating, and the factory that makes
// such bindings.
#pragma once

#include <memory>
#include <string>

#include "core/common/non_copyable.h"
#include "enterprise/common/http/http_records.h"

namespace Http {

// A request that gets no HTTP answer at all (name resolution, connection,
// TLS, time-out) throws a Common::Error whose first record has code
// 0x02470001; every answer, whatever its status, is returned.
class Transport : public Common::NonCopyable {
 public:
  virtual ~Transport() = default;
  virtual Response Head(const Request& request) = 0;
  virtual Response Get(const Request& request) = 0;
  virtual Response Post(const Request& request) = 0;
  virtual Response PostMultipart(const Request& request, const FormPart& part) = 0;
  virtual Response Put(const Request& request) = 0;
  // Sends the body only when the request has one.
  virtual Response Delete(const Request& request) = 0;
  virtual Response Patch(const Request& request) = 0;
};

class TransportFactory : public Common::NonCopyable {
 public:
  virtual ~TransportFactory() = default;
  // `reload` first refreshes the factory's shared options from the system
  // settings, for this transport and every other one of the factory.
  virtual std::unique_ptr<Transport> CreateTransport(const Endpoint& endpoint,
                                                     const BasicCredentials& credentials,
                                                     bool reload) = 0;
  // Sends "Authorization: bearer <token>" with every request.
  virtual std::unique_ptr<Transport> CreateTransport(const Endpoint& endpoint,
                                                     const std::string& bearer_token, bool reload) = 0;
};

}  // namespace Http
