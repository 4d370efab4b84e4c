// The component that owns the libcurl transport factory and hands it out
// as its Http::TransportFactory interface.
#pragma once

#include <memory>

#include "enterprise/common/http/component.h"
#include "enterprise/common/http/curl_transport.h"

namespace Http::Curl {

inline constexpr uint32_t kTransportComponentNumber = 583;
inline constexpr const char* kTransportComponentName = "Curl HTTP transport factory";

class TransportComponent final : public Core::SimpleComponentBase, public Http::TransportFactory {
 public:
  explicit TransportComponent(std::shared_ptr<GlobalOptions> options);
  ~TransportComponent() override;

  // `reload` refreshes the component's options first; the owned factory
  // then makes the transport without reloading again.
  std::unique_ptr<Http::Transport> CreateTransport(const Endpoint& endpoint, const BasicCredentials& credentials,
                                                   bool reload) override;
  std::unique_ptr<Http::Transport> CreateTransport(const Endpoint& endpoint, const std::string& bearer_token,
                                                   bool reload) override;

 private:
  std::shared_ptr<GlobalOptions> options_;
  std::unique_ptr<Curl::TransportFactory> factory_;
};

}  // namespace Http::Curl
