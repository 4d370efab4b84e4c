// What the HTTP tests share: libcurl brought up before any thread, proxy
// variables of the environment out of the way, and a way to catch the
// transfer error.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <string>

#include "core/common/error.h"
#include "core/common/utf8_codec.h"
#include "enterprise/common/http/curl_transport.h"
#include "enterprise/common/http/global_options.h"
#include "tests/peers/peers.h"

namespace HttpTest {

// Runs before main, so before any thread: libcurl's global set-up is not
// thread-safe. Tests reach only loopback, never a proxy of the machine's.
inline const bool kLibraryReady = [] {
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
    ::unsetenv(name);
  Http::Curl::InitializeLibrary();
  return true;
}();

// A suite whose tests share one peers world (scratch directory and test CA).
class PeersSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { world_ = new Peers::World(); }
  static void TearDownTestSuite() {
    delete world_;
    world_ = nullptr;
  }
  static inline Peers::World* world_ = nullptr;
};

inline std::shared_ptr<Http::Curl::GlobalOptions> OptionsTrusting(const std::string& ca_file) {
  auto options = std::make_shared<Http::Curl::GlobalOptions>();
  options->SetCACertificatesLocation(ca_file);
  return options;
}

// The error `request` throws; a test failure when it throws nothing.
inline Common::Error TransferError(const std::function<void()>& request) {
  try {
    request();
  } catch (const Common::Error& error) {
    return error;
  }
  ADD_FAILURE() << "the request did not fail";
  return Common::Error();
}

inline std::string Text(const std::u16string& text) {
  std::string out;
  Common::Utf16ToUtf8(text.c_str(), static_cast<std::ptrdiff_t>(text.size()), out);
  return out;
}

inline std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }
inline std::string String(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace HttpTest
