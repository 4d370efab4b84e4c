// The account server client against the scripted HTTPS server of the test
// peers, trusted through the test CA.
#include <gtest/gtest.h>

#include <optional>

#include "enterprise/common/http/global_options.h"
#include "enterprise/common/http/tests/http_test_support.h"
#include "enterprise/common/strings/base64.h"
#include "enterprise/msp/tarn_api/service_settings.h"
#include "enterprise/msp/tarn_api/tarn_api.h"

namespace {

using HttpTest::Text;

TEST(NormalizeServerUrl, TrimsOneSeparatorAndAddsTheSchemeWhenMissing) {
  struct Case {
    const char* address;
    const char* url;
  } cases[] = {
      {"host.example/", "https://host.example"},
      {"host.example:8443/", "https://host.example:8443"},
      {"host.example//", "https://host.example/"},
      {"host.example\\", "https://host.example"},
      {"  http://host.example/ \t", "http://host.example"},
      {"https://host.example/base", "https://host.example/base"},
      {"", "https://"},
      {"   ", "https://"},
      {"ftp://x", "ftp://x"},
  };
  for (const Case& c : cases) EXPECT_EQ(Msp::NormalizeServerUrl(c.address), c.url) << "'" << c.address << "'";
  EXPECT_EQ(Msp::MakeTarnEndpoint("https://h:8443").port, 0) << "the URL's own port decides";
}

// Padded Base64 takes four characters for every started group of three bytes, so the buffer is
// exactly full and the returned end is not needed. The 21 bytes of the account used below give (21
// + 2) / 3 * 4 = 28 characters.
std::string Base64(const std::string& text) {
  std::u16string wide((text.size() + 2) / 3 * 4, u'\0');
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  Common::Base64EncodeWide(bytes, bytes + text.size(), Common::kBase64Alphabet, true, wide.data());
  return std::string(wide.begin(), wide.end());
}

class TarnApiTest : public HttpTest::PeersSuite {
 protected:
  // A client of `url` with a fixed account, trusting the test CA.
  static Msp::TarnApi Client(const std::string& url, const ZafHelpers::HttpProxySettings* proxy = nullptr,
                             int32_t timeout = Msp::kDefaultRequestTimeoutSeconds) {
    // TarnApi can be neither copied nor moved, so it has to be returned as an unnamed temporary,
    // which is built directly in the caller's variable; a named local would not compile. The
    // account holds non-ASCII letters and a colon in the password to exercise the encoding.
    return Msp::TarnApi(Msp::MakeTarnEndpoint(url), {u"jos\u00e9@corp", u"p\u00e4ss:w0rd"}, world_->Ca().CaFile(),
                        proxy, timeout);
  }

  // Gives nullopt when the check returns at all, whether true or false. Only Common::Error is
  // caught, so an exception of another type still fails the test.
  static std::optional<Common::Error> CheckFails(Msp::TarnApi& client) {
    try {
      client.CheckCredentials();
    } catch (const Common::Error& error) {
      return error;
    }
    return std::nullopt;
  }
};

TEST_F(TarnApiTest, SuccessStatusesAcceptAndRefusalsRejectWithoutAnError) {
  struct Case {
    const char* status_route;  // the answer to the credentials HEAD
    bool valid;
  } cases[] = {
      {R"({"status": 200})", true},
      {R"({"status": 204})", true},
      {R"({"status": 302, "headers": [["Location", "/final"]]})", true},
      {R"({"status": 401})", false},
      {R"({"status": 403})", false},
  };
  for (const Case& c : cases) {
    // Adding 1 to the row's text skips its opening brace, so its fields join the route object
    // begun just before and its closing brace ends that object. The default of 500 makes a request
    // with another method or path throw instead of passing unnoticed. The 302 row holds whether or
    // not the redirect is followed, since /final answers 200.
    Peers::HttpsServer server = world_->Server(
        "accept", std::string(R"({"routes": [{"path": "/final", "status": 200},)") +
                      R"({"method": "HEAD", "path": "/api/1/users/self/machines", )" + (c.status_route + 1) +
                      R"(], "default": {"status": 500}})");
    // The extra slash is not normalised away here, so the request has to reach the scripted route
    // even with a base URL that ends in one.
    Msp::TarnApi client = Client(server.Url() + "/");
    EXPECT_EQ(client.CheckCredentials(), c.valid) << c.status_route;
  }
}

TEST_F(TarnApiTest, RequestCarriesTheOriginAndBasicOfTheUtf8Account) {
  Peers::HttpsServer server = world_->Server("headers", R"({"default": {"status": 200}})");
  Msp::TarnApi client = Client(server.Url());
  ASSERT_TRUE(client.CheckCredentials());
  std::vector<Peers::LoggedRequest> requests = server.Requests(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "HEAD");
  EXPECT_EQ(requests[0].path, "/api/1/users/self/machines");
  EXPECT_EQ(requests[0].Header("Origin"), Msp::kAccountServiceOrigin);
  EXPECT_EQ(requests[0].Header("Authorization"), "Basic " + Base64("jos\xc3\xa9@corp:p\xc3\xa4ss:w0rd"));
  EXPECT_EQ(requests[0].Header("Cookie"), std::nullopt) << "no cookie was ever set";
  EXPECT_EQ(requests[0].body, "");
}

// 404 and 500 have no case of their own and show the formatted text with the number; 423 and 503
// have fixed texts. 401 and 403 are missing because CheckCredentials returns false for them.
TEST_F(TarnApiTest, FailureStatusesThrowTheirErrorWithTheStatus) {
  struct Case {
    long status;
    Common::ErrorCode code;
    const char* text;
  } cases[] = {
      {404, 0x00640003, "An unexpected error has occurred. HTTP response code: 404."},
      {423, 0x00640005, "The backup account is not activated or is disabled."},
      {500, 0x00640003, "An unexpected error has occurred. HTTP response code: 500."},
      {503, 0x00640003, "The backup service is unavailable."},
  };
  for (const Case& c : cases) {
    Peers::HttpsServer server =
        world_->Server("fail", R"({"default": {"status": )" + std::to_string(c.status) + "}}");
    Msp::TarnApi client = Client(server.Url());
    std::optional<Common::Error> error = CheckFails(client);
    ASSERT_TRUE(error) << c.status;
    const Common::ErrorRecord* record = error->Record();
    EXPECT_EQ(record->code, c.code) << c.status;
    EXPECT_EQ(Text(record->Text()), c.text);
    EXPECT_EQ(record->NumberParam("StatusCode"), static_cast<uint64_t>(c.status));
    EXPECT_EQ(record->ParamNames(), "StatusCode,$module");
    EXPECT_STREQ(record->file, "enterprise/msp/tarn_api/tarn_api");
    EXPECT_STREQ(record->function, "CheckCredentials");
    // This is the number passed to kTarnModule.Site, not the place of the call in the source, so
    // moving code leaves it unchanged.
    EXPECT_EQ(record->line, 206u);
    // The low half is the module's low tag plus the site number: 0x28B1BA3C + 206 (0xCE) =
    // 0x28B1BB0A. Changing either one changes this value.
    EXPECT_EQ((uint64_t{record->tag_high} << 32) | record->tag_low, 0xE71B9A1528B1BB0Aull);
    EXPECT_EQ(record->next, nullptr);
  }
}

TEST(MakeStatusCodeError, StatusesUpTo399AreNoError) {
  const Common::ErrorSite site{1, 2, "file", "function", 3};
  for (long status : {0L, 200L, 399L}) EXPECT_NO_THROW(Msp::MakeStatusCodeError(status, site)) << status;
  EXPECT_THROW(Msp::MakeStatusCodeError(-1, site), Common::Error) << "compared unsigned";
  EXPECT_THROW(Msp::MakeStatusCodeError(400, site), Common::Error);
}

TEST_F(TarnApiTest, NoAnswerPassesTheTransportErrorThrough) {
  Msp::TarnApi closed = Client("https://127.0.0.1:" + std::to_string(Peers::ClosedLoopbackPort()));
  std::optional<Common::Error> error = CheckFails(closed);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Code(), Http::Curl::kTransferFailed);

  // A server that reads the request and never answers is given up on once
  // the time-out passes.
  Peers::HttpsServer stalled = world_->Server("stall", R"({"default": {"action": "stall"}})");
  // One second instead of the default 120 keeps the test short.
  Msp::TarnApi client = Client(stalled.Url(), nullptr, 1);
  error = CheckFails(client);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Code(), Http::Curl::kTransferFailed);
  // Both halves of the test end in the same error code, so the logged request is what shows that
  // this one failed while waiting for the answer and not while connecting.
  EXPECT_EQ(stalled.Requests(1).size(), 1u);
}

TEST_F(TarnApiTest, PlainHttpAddressFailsBeforeAnythingIsSent) {
  Peers::HttpsServer plain({.dir = world_->Dir(), .name = "plain", .script = R"({"default": {"status": 200}})"});
  // The second address has its scheme in capitals. Only the constructor runs inside the try block,
  // which shows that the refusal comes before CheckCredentials could send a password.
  for (const std::string& url : {plain.Url(), "HTTP://127.0.0.1:" + std::to_string(plain.Port())}) {
    try {
      Client(url);
      ADD_FAILURE() << url << " was accepted";
    } catch (const Common::Error& error) {
      EXPECT_EQ(error.Code(), Msp::kTarnInsecureAddress);
      EXPECT_EQ(Text(error.Record()->Text()), "The account server address must be an https:// URL.");
    }
  }
  EXPECT_TRUE(plain.Requests().empty());
}

TEST_F(TarnApiTest, ProxyRecordIsUsedWithItsCredentials) {
  Peers::HttpsServer server = world_->Server("behind", R"({"default": {"status": 204}})");
  Peers::ConnectProxy proxy({.dir = world_->Dir(), .name = "proxy", .require = "pu:pp"});
  const ZafHelpers::HttpProxySettings settings{"127.0.0.1", static_cast<uint16_t>(proxy.Port()), "pu", "pp"};
  Msp::TarnApi client = Client(server.Url(), &settings);
  EXPECT_TRUE(client.CheckCredentials());
  std::vector<Peers::ProxiedConnect> connects = proxy.Requests();
  // Stops the test here when the proxy saw nothing, because back() on an empty vector is
  // undefined.
  ASSERT_FALSE(connects.empty());
  // The proxy must be asked for the account server's own host and port, which shows that the
  // request was tunnelled and did not go direct.
  EXPECT_EQ(connects.back().target, "127.0.0.1:" + std::to_string(server.Port()));
  EXPECT_EQ(connects.back().credentials, "pu:pp");
}

}  // namespace
