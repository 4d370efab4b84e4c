/*
 * Makes transports from one owned libcurl factory, and itself carries out the reload that a caller
 * asks for, so the factory never does. Options, component and factory share one object, which is
 * why a refresh reaches the factory as well.
 */
#include "enterprise/common/http/transport_component.h"

namespace Http::Curl {

// Members are initialised in declaration order, options_ before factory_, so the factory receives
// options that are already set.
TransportComponent::TransportComponent(std::shared_ptr<GlobalOptions> options)
    : Core::SimpleComponentBase(kTransportComponentNumber, kTransportComponentName, 1),
      options_(std::move(options)),
      factory_(std::make_unique<Curl::TransportFactory>(options_)) {
  RegisterInterface<Http::TransportFactory>(this);
  RegisterInterface<ComponentManagement::Component>(this);
}

TransportComponent::~TransportComponent() = default;

std::unique_ptr<Http::Transport> TransportComponent::CreateTransport(const Endpoint& endpoint,
                                                                     const BasicCredentials& credentials,
                                                                     bool reload) {
  // With no options there is nothing to refresh, and the request to reload is passed over without
  // an error.
  if (reload && options_) ReloadShared(*options_);
  return factory_->CreateTransport(endpoint, credentials, false);
}

std::unique_ptr<Http::Transport> TransportComponent::CreateTransport(const Endpoint& endpoint,
                                                                     const std::string& bearer_token, bool reload) {
  if (reload && options_) ReloadShared(*options_);
  return factory_->CreateTransport(endpoint, bearer_token, false);
}

}  // namespace Http::Curl
