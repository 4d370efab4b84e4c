// The registration server client against the scripted HTTPS server, trusted
// through the CA location of the HTTP client options in the sandbox's
// registry.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "core/include/common/registry/helpers.h"
#include "core/linex/run_program.h"
#include "enterprise/common/http/global_options.h"
#include "enterprise/common/http/tests/http_test_support.h"
#include "enterprise/common/settings/settings.h"
#include "enterprise/tools/register_agent/registration_rest_api/server_api.h"
#include "enterprise/tools/register_agent/registration_rest_api/tests/registration_server.h"

namespace {

using RegistrationApi::DeviceAuthorizationData;
using RegistrationApi::ServerApi;
using RegistrationApi::StatusResult;
using RegistrationTest::Answer;
using RegistrationTest::RequestsTo;
using RegistrationTest::Script;
using RegistrationTest::Token;
using RegistrationTest::TokenError;

constexpr const char* kClientId = "0c7d6b7e-5a41-4f4e-9d2b-8f1e2a3b4c5d";
constexpr const char* kScope = "urn:corp.example:tenant-id::backup_agent_admin";

// Fixture for tests that share the peers of one world_ but start from fresh settings. SetUp makes
// the client trust the world's CA through the registry, so a ServerApi built in a test body needs
// no TLS set-up of its own.
class ServerApiSandbox : public HttpTest::PeersSuite {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("CORVANE_IN_SANDBOX"), nullptr) << "runs only inside the sandbox";
    // Settings left by an earlier test must be gone before Initialize, and Initialize must run
    // before the CA location is written, because that write goes through the settings.
    std::filesystem::remove_all("/etc/Corvane");
    Common::Error error;
    Settings::Initialize(error);
    ASSERT_FALSE(RegistrationTest::TrustInRegistry(world_->Ca().CaFile()).Failed());
  }
  void TearDown() override {
    Settings::Deinitialize();
    std::filesystem::remove_all("/etc/Corvane");
  }

  // Each server logs into files of its own name in the suite's world.
  static Peers::HttpsServer Server(const Script& script, const std::string& name = "registration") {
    // The counter runs on across tests and name prefixes, so two servers in the shared world
    // cannot get the same name even when both use the default one.
    static int count = 0;
    return world_->Server(name + "-" + std::to_string(++count), script.Json());
  }
  static Http::Endpoint Bc(const Peers::HttpsServer& server) { return {server.Url() + "/bc", 0}; }

  static std::string Field(const Peers::LoggedRequest& request, const std::string& name) {
    // The first field of that name wins. A missing field gives a marker text, so a failed
    // comparison tells it apart from a field that was sent empty.
    for (const auto& [n, v] : request.form)
      if (n == name) return v;
    return "<missing " + name + ">";
  }

  // Runs `call`, expecting the JSON error of `function` at `line`.
  static void ExpectJsonError(const std::function<void()>& call, const char* function, uint32_t line) {
    // An error of another type is not caught here and fails the test by itself; a call that
    // returns normally is reported by ADD_FAILURE.
    try {
      call();
      ADD_FAILURE() << function << " threw nothing";
    } catch (const Common::Error& error) {
      const Common::ErrorRecord* record = error.Record();
      EXPECT_EQ(record->code, RegistrationApi::kJsonUnreadable);
      EXPECT_STREQ(record->function, function);
      // The numbers the tests pass are compared with the line stored in the error record, so they
      // have to be updated whenever the client's recorded lines move.
      EXPECT_EQ(record->line, line);
      EXPECT_STREQ(record->file, "enterprise/tools/register_agent/registration_rest_api/server_api");
      // "Syntax error" is jsoncpp's own wording: the parser's message has to reach the text of the
      // error record.
      EXPECT_NE(HttpTest::Text(record->Text()).find("Syntax error"), std::string::npos) << HttpTest::Text(record->Text());
    }
  }
};

TEST_F(ServerApiSandbox, DeviceAuthorizationDiscoversOnceAndSendsTheFormEncoded) {
  // The device code holds form separators and a bare percent sign, and must arrive in `data`
  // exactly as the JSON had it. The answer leaves out "interval", which reads as 0; the poll later
  // takes 0 as 5 seconds.
  Peers::HttpsServer server =
      Server({.device = {Answer{200, R"({"device_code": "a+b&c=d%", "user_code": "WDJB-MJHT",
                                        "verification_uri": "https://login.example/device",
                                        "verification_uri_complete": "https://login.example/device?c=WDJB-MJHT",
                                        "expires_in": 900})"}}});
  ServerApi api(Bc(server), nullptr);
  EXPECT_TRUE(server.Requests().empty()) << "construction sends nothing";
  DeviceAuthorizationData data;
  // Each part catches a different encoding slip: "&" and "=" would split the field, "+" would turn
  // into a space, "%41" would decode to "A", and the last two letters need UTF-8 of two and three
  // bytes.
  const std::u16string display = u"db & c=1+2 %41 \u00f6\u6f22";
  const StatusResult result = api.GetDeviceAuthorizationData(kClientId, "urn:x&y=z", display, data);
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(data.device_code, "a+b&c=d%");
  EXPECT_EQ(data.user_code, "WDJB-MJHT");
  EXPECT_EQ(data.verification_uri, "https://login.example/device");
  EXPECT_EQ(data.verification_uri_complete, "https://login.example/device?c=WDJB-MJHT");
  EXPECT_EQ(data.expires_in, 900u);
  EXPECT_EQ(data.interval, 0u) << "an answer without an interval";
  // The script names its endpoints with ${origin}, so the expected value carries the port this
  // server was given.
  EXPECT_EQ(api.TokenEndpoint(), "https://127.0.0.1:" + std::to_string(server.Port()) + "/bc/token");

  std::vector<Peers::LoggedRequest> requests = server.Requests(2);
  ASSERT_EQ(requests.size(), 2u) << "discovery, then the form post";
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/bc/.well-known/openid-configuration");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].path, "/bc/device");
  EXPECT_EQ(requests[1].Header("Content-Type"), "application/x-www-form-urlencoded");
  // The log holds the decoded fields, and comparing vectors checks their order as well as their
  // values.
  EXPECT_EQ(requests[1].form, (std::vector<std::pair<std::string, std::string>>{
                                  {"client_id", kClientId},
                                  {"scope", "urn:x&y=z"},
                                  {"display_name", "db & c=1+2 %41 \xc3\xb6\xe6\xbc\xa2"}}));

  // Discovery is skipped once the endpoints are set, so the total goes from 2 to 3 requests; a
  // second discovery would make it 4.
  EXPECT_EQ(api.GetDeviceAuthorizationData(kClientId, kScope, u"h", data).status, 200);
  EXPECT_EQ(server.Requests(3).size(), 3u) << "the endpoints are known now: one request";
}

TEST_F(ServerApiSandbox, FailedDiscoveryIsTheResultAndIsTriedAgain) {
  Peers::HttpsServer server = Server({.discovery = {Answer{503, "busy"}, RegistrationTest::kDiscovery},
                                      .device = {RegistrationTest::DeviceAnswer("dc", "UC", 600, 5)}});
  ServerApi api(Bc(server), nullptr);
  DeviceAuthorizationData data;
  // A marker value, to show that a failed discovery returns before anything is written to `data`.
  data.user_code = "untouched";
  StatusResult result = api.GetDeviceAuthorizationData(kClientId, kScope, u"h", data);
  EXPECT_EQ(result.status, 503);
  EXPECT_EQ(result.body, "busy");
  EXPECT_EQ(data.user_code, "untouched");
  // The endpoint staying empty is what makes the next call run discovery again.
  EXPECT_EQ(api.DeviceAuthorizationEndpoint(), "");
  EXPECT_EQ(api.GetDeviceAuthorizationData(kClientId, kScope, u"h", data).status, 200);
  EXPECT_EQ(data.user_code, "UC");
  EXPECT_EQ(data.interval, 5u);
  // The three requests are the discovery answered with 503, the discovery answered with 200, and
  // the device post.
  EXPECT_EQ(server.Requests(3).size(), 3u);
}

TEST_F(ServerApiSandbox, BodiesThatAreNotJson) {
  // On a success status they are the JSON error of the call; on any other
  // status they are the result.
  Peers::HttpsServer broken_discovery = Server({.discovery = {Answer{200, "<html>"}}}, "broken-discovery");
  ServerApi discovery_api(Bc(broken_discovery), nullptr);
  // 429 is the line expected in the error record, not an HTTP status.
  ExpectJsonError([&] { discovery_api.GetAuthorizationServerMetadata(); }, "GetAuthorizationServerMetadata", 429);

  Peers::HttpsServer missing = Server({.discovery = {Answer{404, "<html>"}}}, "missing-discovery");
  ServerApi missing_api(Bc(missing), nullptr);
  const StatusResult result = missing_api.GetAuthorizationServerMetadata();
  EXPECT_EQ(result.status, 404);
  EXPECT_EQ(result.body, "<html>");

  Peers::HttpsServer broken_device = Server({.device = {Answer{200, "not json"}}}, "broken-device");
  ServerApi device_api(Bc(broken_device), nullptr);
  DeviceAuthorizationData data;
  // Discovery succeeds here with the default script, so the error has to come from the device
  // answer and name the outer method.
  ExpectJsonError([&] { device_api.GetDeviceAuthorizationData(kClientId, kScope, u"h", data); },
                  "GetDeviceAuthorizationData", 157);
  Peers::HttpsServer refused = Server({.device = {Answer{400, R"({"error": "invalid_client"})"}}}, "refused");
  ServerApi refused_api(Bc(refused), nullptr);
  // A refusal with a readable JSON body is still a plain result: the status is left to the caller
  // and nothing is thrown.
  EXPECT_EQ(refused_api.GetDeviceAuthorizationData(kClientId, kScope, u"h", data).status, 400);
}

// The outcomes are PollOutcome values: 0 token received, 1 failed, 2 code expired. The same
// "invalid_request" means 2 after an earlier "authorization_pending" but 1 as the first answer, so
// the poll has to remember whether the code was once accepted. A pending error under status 500
// ends the poll instead of continuing it, and so does a 400 whose body is not a JSON object.
TEST_F(ServerApiSandbox, PollOutcomes) {
  struct Case {
    const char* what;
    std::vector<Answer> answers;
    int32_t outcome;
    size_t polls;
    const char* token;
  } cases[] = {
      {"pending, then a token", {TokenError("authorization_pending"), Token("tok-1")}, 0, 2, "tok-1"},
      {"pending, then invalid_request", {TokenError("authorization_pending"), TokenError("invalid_request")}, 2, 2, ""},
      {"invalid_request at once", {TokenError("invalid_request")}, 1, 1, ""},
      {"access_denied", {TokenError("access_denied")}, 1, 1, ""},
      {"expired_token", {TokenError("expired_token")}, 2, 1, ""},
      {"server error", {Answer{500, R"({"error": "authorization_pending"})"}}, 1, 1, ""},
      {"400 that is not JSON", {Answer{400, "<html>"}}, 1, 1, ""},
      {"400 with a JSON list", {Answer{400, R"(["authorization_pending"])"}}, 1, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Peers::HttpsServer server = Server({.token = c.answers});
    ServerApi api(Bc(server), nullptr);
    Common::Event stop(false, false);
    // -1 is no PollOutcome, so a matching value afterwards proves that the call wrote it.
    int32_t outcome = -1;
    std::string token = "before";
    const StatusResult result = api.PollDeviceAuthorizationResult(kClientId, "a+b&c=d%", 1, stop, outcome, token);
    EXPECT_EQ(outcome, c.outcome);
    // The caller's token is replaced only on success; with the other outcomes it keeps its earlier
    // text.
    EXPECT_EQ(token, c.outcome == 0 ? c.token : "before");
    // The result is the last answer, not the first: after "pending, then a token" it is the 200
    // with the token.
    EXPECT_EQ(result.status, c.answers.back().status);
    EXPECT_EQ(result.body, c.answers.back().body);
    // One more than the polls, because discovery is logged too; RequestsTo then drops it.
    std::vector<Peers::LoggedRequest> polls = RequestsTo(server.Requests(c.polls + 1), "/bc/token");
    ASSERT_EQ(polls.size(), c.polls);
    EXPECT_EQ(polls[0].form, (std::vector<std::pair<std::string, std::string>>{
                                 {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                 {"device_code", "a+b&c=d%"},
                                 {"client_id", kClientId}}));
  }
}

TEST_F(ServerApiSandbox, TokenAnswerThatIsNotJsonIsTheJsonError) {
  Peers::HttpsServer server = Server({.token = {Answer{200, "token=abc"}}});
  ServerApi api(Bc(server), nullptr);
  Common::Event stop(false, false);
  int32_t outcome = -1;
  std::string token;
  ExpectJsonError([&] { api.PollDeviceAuthorizationResult(kClientId, "dc", 1, stop, outcome, token); },
                  "PollDeviceAuthorizationResult", 208);
  // The outcome is already set to failed when the exception leaves, so a caller that catches it
  // does not read a stale value.
  EXPECT_EQ(outcome, 1);
}

// Polls with `interval` until a thread of its own sets the stop event
// after `delay`; the outcome.
int32_t PollUntilStopped(const Http::Endpoint& endpoint, uint32_t interval, std::chrono::milliseconds delay) {
  ServerApi api(endpoint, nullptr);
  Common::Event stop(false, false);
  int32_t outcome = -1;
  std::string token;
  // The delay starts with the thread, before discovery has run, so the time discovery takes is
  // part of it. `stop` is captured by reference and has to outlive the thread.
  std::thread stopper([&stop, delay] {
    std::this_thread::sleep_for(delay);
    stop.Set();
  });
  try {
    api.PollDeviceAuthorizationResult(kClientId, "dc", interval, stop, outcome, token);
  } catch (...) {
    // Destroying a std::thread that is still joinable ends the process, so the thread is joined
    // before the exception goes on; this also keeps `stop` alive until Set has returned.
    stopper.join();
    throw;
  }
  stopper.join();
  return outcome;
}

TEST_F(ServerApiSandbox, StopEndsTheWaitWithoutAnotherPoll) {
  // No interval from the server: the pause is 5 s, not none, so in the
  // second before the stop only the first poll goes out.
  Peers::HttpsServer server = Server({.token = {TokenError("authorization_pending")}});
  // 3 is kPollStopped. A poll that took the interval of 0 literally would send many requests
  // within this second.
  EXPECT_EQ(PollUntilStopped(Bc(server), 0, std::chrono::milliseconds(1000)), 3);
  EXPECT_EQ(RequestsTo(server.Requests(2), "/bc/token").size(), 1u);
}

TEST_F(ServerApiSandbox, SlowDownLengthensThisAndEveryLaterPause) {
  // Interval 1 s: after "slow_down" each pause is 6 s. In the 9 s before
  // the stop the polls go out at 0 and 6 s; with 1 s pauses there would be
  // ten of them, with only the one pause lengthened five.
  Peers::HttpsServer server =
      Server({.token = {TokenError("slow_down"), TokenError("authorization_pending")}});
  // The pause is 1 + 5 = 6 s and "authorization_pending" does not shorten it again, so a third
  // poll would be due at 12 s, after the stop.
  EXPECT_EQ(PollUntilStopped(Bc(server), 1, std::chrono::milliseconds(9000)), 3);
  EXPECT_EQ(RequestsTo(server.Requests(3), "/bc/token").size(), 2u);
}

// Both scripts name just a token endpoint: an absent device endpoint is no error, and polling does
// not need it.
TEST_F(ServerApiSandbox, NoAnswerIsTheTransportError) {
  struct Case {
    const char* what;
    std::string script;
  } cases[] = {
      {"token endpoint on a closed port",
       R"({"routes": [{"path": "/bc/.well-known/openid-configuration", "body": "{\"token_endpoint\": \"https://127.0.0.1:)" +
           std::to_string(Peers::ClosedLoopbackPort()) + R"(/t\"}"}]})"},
      {"token endpoint that stalls past the time-out",
       R"({"routes": [{"path": "/bc/.well-known/openid-configuration", "body": "{\"token_endpoint\": \"${origin}/t\"}"},
                      {"path": "/t", "action": "stall"}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    static int count = 0;
    Peers::HttpsServer server = world_->Server("unanswered-" + std::to_string(++count), c.script);
    // A time-out of 1 second in place of the default 120 keeps the stalled case short.
    ServerApi api(Bc(server), nullptr, 1);
    Common::Event stop(false, false);
    int32_t outcome = -1;
    std::string token;
    Common::Error error =
        HttpTest::TransferError([&] { api.PollDeviceAuthorizationResult(kClientId, "dc", 1, stop, outcome, token); });
    EXPECT_EQ(error.Code(), Http::Curl::kTransferFailed);
    // As with an unreadable answer, the outcome reads failed although the call threw.
    EXPECT_EQ(outcome, 1);
  }
}

TEST_F(ServerApiSandbox, ServerAddressThatIsNotHttpsIsRefusedBeforeAnythingIsSent) {
  // A bare listener that notes whether anyone connected. All but the empty address point at its
  // port, so an attempt to reach one of those would show in WasConnected.
  Peers::Listener listener;
  const std::string port = std::to_string(listener.Port());
  for (const std::string& url : {listener.Url("http") + "/bc", listener.Url("HTTP") + "/bc", "127.0.0.1:" + port + "/bc",
                                 listener.Url("ftp") + "/bc", std::string()}) {
    SCOPED_TRACE(url);
    try {
      // The constructor itself refuses the address, so no client object exists that could send
      // anything later.
      ServerApi api({url, 0}, nullptr);
      ADD_FAILURE() << "accepted";
    } catch (const Common::Error& error) {
      EXPECT_EQ(error.Code(), RegistrationApi::kInsecureServerAddress);
      EXPECT_EQ(HttpTest::Text(error.Record()->Text()), "The registration server address must be an https:// URL.");
    }
  }
  EXPECT_FALSE(listener.WasConnected());

  // The scheme's case does not matter.
  Peers::HttpsServer server = Server({});
  ServerApi upper({"HTTPS://127.0.0.1:" + std::to_string(server.Port()) + "/bc", 0}, nullptr);
  EXPECT_EQ(upper.GetAuthorizationServerMetadata().status, 200);
}

TEST_F(ServerApiSandbox, DiscoveredEndpointThatIsNotHttpsIsRefusedBeforeAnythingIsSent) {
  Peers::Listener listener;
  const std::string plain = listener.Url("http");
  // Each case pairs one unacceptable endpoint with a good one. `refused` is the text expected in
  // the error's cause: the endpoint exactly as discovery named it, not resolved against the
  // server's address.
  struct Case {
    const char* what;
    std::string device;
    std::string token;
    std::string refused;
  } cases[] = {
      {"device endpoint over http", plain + "/d", "${origin}/bc/token", plain + "/d"},
      {"token endpoint over http", "${origin}/bc/device", plain + "/t", plain + "/t"},
      {"token endpoint without a scheme", "${origin}/bc/device", "127.0.0.1:" + std::to_string(listener.Port()) + "/t",
       "127.0.0.1:" + std::to_string(listener.Port()) + "/t"},
      {"relative device endpoint", "/bc/device", "${origin}/bc/token", "/bc/device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Answer discovery{200, "{\"device_authorization_endpoint\": " + RegistrationTest::Quoted(c.device) +
                                    ", \"token_endpoint\": " + RegistrationTest::Quoted(c.token) + "}"};
    // Device and token answers are scripted as well, so a client that went on with the good
    // endpoint would get a success and fail the test.
    Peers::HttpsServer server = Server({.discovery = {discovery},
                                        .device = {RegistrationTest::DeviceAnswer("dc", "UC", 600, 1)},
                                        .token = {Token("tok")}});
    ServerApi api(Bc(server), nullptr);
    auto expect_refused = [&](const std::function<void()>& call) {
      try {
        call();
        ADD_FAILURE() << "accepted";
      } catch (const Common::Error& error) {
        EXPECT_EQ(error.Code(), RegistrationApi::kInsecureEndpoint);
        EXPECT_EQ(HttpTest::Text(error.Record()->Text()),
                  "The registration server named an endpoint that is not an https:// URL.");
        // The cause is the next record in the chain. ASSERT_NE leaves just the lambda when it
        // fails, which still prevents the null access in the line after it.
        ASSERT_NE(error.Record()->next, nullptr);
        EXPECT_EQ(HttpTest::Text(error.Record()->next->Text()), c.refused);
      }
    };
    DeviceAuthorizationData data;
    expect_refused([&] { api.GetDeviceAuthorizationData(kClientId, kScope, u"h", data); });
    // Both stay empty even when one of them was acceptable: the check covers the pair before
    // either is stored.
    EXPECT_EQ(api.DeviceAuthorizationEndpoint(), "");
    EXPECT_EQ(api.TokenEndpoint(), "");
    EXPECT_EQ(data.device_code, "");
    Common::Event stop(false, false);
    int32_t outcome = -1;
    std::string token;
    // With no endpoint stored, polling starts with discovery again and is refused for the same
    // reason, this time with the outcome set to failed.
    expect_refused([&] { api.PollDeviceAuthorizationResult(kClientId, "dc", 1, stop, outcome, token); });
    EXPECT_EQ(outcome, 1);
    EXPECT_EQ(token, "");
    const std::vector<Peers::LoggedRequest> requests = server.Requests(2);
    ASSERT_EQ(requests.size(), 2u);
    for (const Peers::LoggedRequest& request : requests)
      EXPECT_EQ(request.path, "/bc/.well-known/openid-configuration") << "only discovery, twice";
  }
  EXPECT_FALSE(listener.WasConnected());
}

TEST_F(ServerApiSandbox, ProxyRecordReplacesTheSystemProxy) {
  Peers::HttpsServer server = Server({});
  Peers::ConnectProxy proxy({.dir = world_->Dir(), .name = "proxy"});
  // The system proxy points nowhere: a client that used it would fail.
  const int closed = Peers::ClosedLoopbackPort();
  // Saved as the system proxy, which a client uses when it is given no record. The first two
  // clients below can therefore succeed only if their own record takes its place.
  ASSERT_TRUE(ZafHelpers::SaveHttpProxySettings({"127.0.0.1", static_cast<uint16_t>(closed), "", ""}));

  // An empty host means no proxy at all, unlike a null pointer, which means the system proxy.
  const ZafHelpers::HttpProxySettings none{"", 0, "", ""};
  EXPECT_EQ(ServerApi(Bc(server), &none).GetAuthorizationServerMetadata().status, 200) << "direct";
  EXPECT_TRUE(proxy.Requests().empty());

  const ZafHelpers::HttpProxySettings ours{"127.0.0.1", static_cast<uint16_t>(proxy.Port()), "", ""};
  EXPECT_EQ(ServerApi(Bc(server), &ours).GetAuthorizationServerMetadata().status, 200) << "through ours";
  ASSERT_EQ(proxy.Requests().size(), 1u);
  // An https request goes through a proxy as a CONNECT tunnel, so the proxy sees the server's host
  // and port but no path.
  EXPECT_EQ(proxy.Requests()[0].target, "127.0.0.1:" + std::to_string(server.Port()));

  // The closed port now makes the call fail, which also shows that the saved proxy was in force
  // during the two calls that succeeded.
  Common::Error error = HttpTest::TransferError([&] { ServerApi(Bc(server), nullptr).GetAuthorizationServerMetadata(); });
  EXPECT_EQ(error.Code(), Http::Curl::kTransferFailed) << "without a record the system proxy is used";
}

TEST_F(ServerApiSandbox, DisplayNameIsTheHostNameAsSet) {
  // The probe runs in a UTS namespace of its own, with a host name that
  // holds form separators and non-ASCII letters.
  Peers::HttpsServer server = Server({.device = {RegistrationTest::DeviceAnswer("dc", "UC", 600, 5)}});
  const std::string host = "db&x=1+2%20\xc3\xb6\xe6\xbc\xa2";
  // The probe is a process of its own because it changes the host name; unshare --uts keeps that
  // change away from the test's namespace. It gets just the host name and the URL, so it finds the
  // CA through the settings that SetUp wrote.
  LinuxEx::RunProgramResult run = LinuxEx::RunProgram(
      {.executable = "/usr/bin/unshare",
       .arguments = {"--uts", "--", SERVER_API_PROBE, host, server.Url() + "/bc"},
       .capture_output = true,
       .error_into_output = true});
  ASSERT_EQ(run.exit_status, 0) << run.output;
  // The probe also exits with 0 after printing an error it caught, so the exit status alone proves
  // nothing and the printed status has to match. Its error output is merged in, so a message there
  // breaks the match too.
  EXPECT_EQ(run.output, "200\n");
  std::vector<Peers::LoggedRequest> posts = RequestsTo(server.Requests(2), "/bc/device");
  ASSERT_EQ(posts.size(), 1u);
  // The decoded field must equal the host name byte for byte: "%20" stays three characters, "+"
  // stays a plus, and the non-ASCII letters survive the way to UTF-16 and back.
  EXPECT_EQ(Field(posts[0], "display_name"), host);
}

}  // namespace
