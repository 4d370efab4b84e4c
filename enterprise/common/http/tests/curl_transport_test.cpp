// The libcurl transport against the scripted HTTPS server and the CONNECT
// proxy of tests/peers: what goes on the wire, what comes back, and how a
// transfer without an answer is reported.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <optional>
#include <thread>

#include "enterprise/common/http/curl_trace.h"
#include "enterprise/common/http/tests/http_test_support.h"
#include "enterprise/common/http/transport_component.h"
#include "logging/tracer.h"
#include "tests/peers/peers.h"

namespace {

using HttpTest::Bytes;
using HttpTest::String;

// The peers are shared through `world_` of the base class; each test starts its own servers from a
// JSON script and reads their request logs to see what was really sent.
class CurlTransport : public HttpTest::PeersSuite {
 protected:
  // A server named after the test, with the server certificate (or
  // another one of the test CA's).
  static Peers::HttpsServer Server(const std::string& script, const std::string& cert = "server") {
    // The certificate is part of the name, so servers with different certificates in one test do
    // not collide.
    const std::string name = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + cert;
    return world_->Server(name, script, cert);
  }
  // Options that accept the test CA. Without them every https request to these servers would fail
  // its certificate check.
  static std::shared_ptr<Http::Curl::GlobalOptions> Trusting() {
    return HttpTest::OptionsTrusting(world_->Ca().CaFile());
  }
};

// One row of the table in the next test: how to send a request and what the server must have
// logged. An absent optional means the header must be missing, which differs from an empty one.
// The defaulted members let a row stop early when it needs no credentials.
struct RequestCase {
  const char* what;
  std::function<Http::Response(Http::Transport&)> send;
  std::string method;
  std::string path;
  std::optional<std::string> authorization;  // nullopt: no such header
  std::string body;
  std::optional<std::string> content_length;
  std::u16string user = u"";
  std::u16string password = u"";
  std::string token = "";
  // Extra checks for rows that plain comparison cannot cover; it may be null.
  std::function<void(const Peers::LoggedRequest&)> more = nullptr;
};

// Leaves headers and query empty, so that what the server logs beyond path and body comes from the
// transport itself.
Http::Request WithBody(const std::string& path, const std::string& body) {
  Http::Request request;
  request.path = path;
  request.body = Bytes(body);
  return request;
}

Http::Request At(const std::string& path) {
  Http::Request request;
  request.path = path;
  return request;
}

// Sends every kind of request through one factory to one server and compares each with the
// server's log. The rows run in order and the log only grows, so the position of a row tells how
// many requests there must be.
TEST_F(CurlTransport, RequestsReachTheServerAsBuilt) {
  Peers::HttpsServer server = Server(R"({"default": {"status": 200, "body": "ok"}})");
  Http::Curl::TransportFactory factory(Trusting());
  // The port travels in the endpoint, not in the URL.
  const Http::Endpoint endpoint{"https://127.0.0.1", server.Port()};

  // Written with "b" first on purpose: the map sorts by name, so "a name" must come out first,
  // with its space as %20 and the '&' in its value as %26.
  Http::Request query = At("/q");
  query.query = {{"b", "1"}, {"a name", "x&y"}};
  Http::Request headers = At("/h");
  headers.headers = {{"X-Zeta", "z"}, {"X-Alpha", "a"}};
  Http::FormPart part{.name = "", .file_name = "f.txt", .content_type = "text/plain", .data = Bytes("part data")};

  const std::vector<RequestCase> cases = {
      {"HEAD, empty query: the URL is the endpoint and the path", [](auto& t) { return t.Head(At("/plain")); },
       "HEAD", "/plain", std::nullopt, "", std::nullopt},
      {"GET with a query: names and values percent-encoded, in name order",
       [&](auto& t) { return t.Get(query); }, "GET", "/q?a%20name=x%26y&b=1", std::nullopt, "", std::nullopt},
      {"POST sends its body", [](auto& t) { return t.Post(WithBody("/p", "abc")); }, "POST", "/p", std::nullopt,
       "abc", "3"},
      {"multipart with an empty part name is sent as \"filepart\"",
       [&](auto& t) { return t.PostMultipart(At("/m"), part); }, "POST", "/m", std::nullopt, "", std::nullopt,
       u"", u"", "",
       [](const Peers::LoggedRequest& r) {
         // rfind with position 0 is a prefix test. Only the prefix is compared because the
         // boundary after it differs from request to request.
         EXPECT_EQ(r.Header("Content-Type").value_or("").rfind("multipart/form-data; boundary=", 0), 0u);
         // Looks for the part's headers and data as one run of bytes, which also shows that the
         // blank line between them is in place.
         EXPECT_NE(r.body.find("Content-Disposition: form-data; name=\"filepart\"; filename=\"f.txt\"\r\n"
                               "Content-Type: text/plain\r\n\r\npart data\r\n"),
                   std::string::npos)
             << r.body;
       }},
      {"PUT sends its body", [](auto& t) { return t.Put(WithBody("/u", "put")); }, "PUT", "/u", std::nullopt,
       "put", "3"},
      {"DELETE with an empty body sends none", [](auto& t) { return t.Delete(At("/d")); }, "DELETE", "/d",
       std::nullopt, "", std::nullopt},
      {"DELETE with a body sends it like PUT", [](auto& t) { return t.Delete(WithBody("/d", "gone")); }, "DELETE",
       "/d", std::nullopt, "gone", "4"},
      {"PATCH sends its body", [](auto& t) { return t.Patch(WithBody("/pa", "{}")); }, "PATCH", "/pa",
       std::nullopt, "{}", "2"},
      {"basic authentication with a non-ASCII user goes as UTF-8", [](auto& t) { return t.Get(At("/a")); }, "GET",
       "/a", "Basic asO8cmdlbjpww6Rzcw==", "", std::nullopt, u"j\u00fcrgen", u"p\u00e4ss"},
      {"an empty user sends no authentication", [](auto& t) { return t.Get(At("/a")); }, "GET", "/a",
       std::nullopt, "", std::nullopt, u"", u"secret"},
      {"a bearer token with no headers of the request's own", [](auto& t) { return t.Get(At("/b")); }, "GET",
       "/b", "bearer tok", "", std::nullopt, u"", u"", "tok"},
      {"request headers go out in name order", [&](auto& t) { return t.Get(headers); }, "GET", "/h", std::nullopt,
       "", std::nullopt, u"", u"", "",
       [](const Peers::LoggedRequest& r) {
         // Compares names exactly, so a change of case on the wire would fail the test as well.
         auto at = [&](const char* name) {
           return std::find_if(r.headers.begin(), r.headers.end(), [&](auto& h) { return h.first == name; });
         };
         ASSERT_NE(at("X-Alpha"), r.headers.end());
         ASSERT_NE(at("X-Zeta"), r.headers.end());
         // The iterators point into the logged list, so "less than" means "was sent earlier". Both
         // must be known to differ from end() first, or the comparison would prove nothing.
         EXPECT_LT(at("X-Alpha"), at("X-Zeta"));
         EXPECT_EQ(at("X-Alpha")->second, "a");
       }},
  };

  for (size_t i = 0; i < cases.size(); ++i) {
    const RequestCase& c = cases[i];
    SCOPED_TRACE(c.what);
    // The overload decides the authentication: a row with a token ignores its user and password,
    // and the others use basic credentials, which may be empty. No row asks for a reload, so the
    // options keep trusting the test CA.
    std::unique_ptr<Http::Transport> transport =
        c.token.empty() ? factory.CreateTransport(endpoint, Http::BasicCredentials{c.user, c.password}, false)
                        : factory.CreateTransport(endpoint, c.token, false);
    Http::Response response = c.send(*transport);
    EXPECT_EQ(response.status, 200);
    // Row i must bring the log to i + 1 entries. A retry or an extra request would break the
    // count, and the last entry is then the one of this row.
    std::vector<Peers::LoggedRequest> logged = server.Requests(i + 1);
    ASSERT_EQ(logged.size(), i + 1);
    const Peers::LoggedRequest& r = logged.back();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.Header("Authorization"), c.authorization);
    // A form's body and length depend on its boundary; `more` checks it.
    if (c.path != "/m") {
      EXPECT_EQ(r.body, c.body);
      EXPECT_EQ(r.Header("Content-Length"), c.content_length);
    }
    if (c.more) c.more(r);
  }
}

// Restores descriptor 0 at the end of the test.
class StdinReplacement {
 public:
  // Puts a pipe holding `waiting` in place of standard input. The write end is closed straight
  // after writing, so a reader gets these bytes and then the end of input, and does not block. The
  // text has to fit the pipe's buffer, because nobody reads while it is written.
  explicit StdinReplacement(const std::string& waiting) {
    saved_ = ::dup(0);
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_EQ(::write(fds[1], waiting.data(), waiting.size()), static_cast<ssize_t>(waiting.size()));
    ::close(fds[1]);
    ::dup2(fds[0], 0);
    ::close(fds[0]);
  }
  // Putting the saved descriptor back on 0 also closes the pipe's read end, which was open only
  // there.
  ~StdinReplacement() {
    ::dup2(saved_, 0);
    ::close(saved_);
  }
  // A single read of at most 256 bytes, enough for the short text used here. It consumes what it
  // returns; end of input or an error gives an empty string.
  std::string Unread() {
    char buffer[256];
    const ssize_t n = ::read(0, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }

 private:
  // Duplicate of the original descriptor 0, needed for putting it back.
  int saved_;
};

// Guards kEmptyBody in the transport: with a null body pointer libcurl would take the body from
// standard input. POST and PUT are the two tried, since both send a body even when it is empty.
TEST_F(CurlTransport, EmptyBodyIsSentEmptyWhileStandardInputHoldsBytes) {
  Peers::HttpsServer server = Server(R"({"default": {"status": 200}})");
  Http::Curl::TransportFactory factory(Trusting());
  std::unique_ptr<Http::Transport> transport = factory.CreateTransport({server.Url(), 0}, Http::BasicCredentials{}, false);
  StdinReplacement input("bytes on standard input\n");
  transport->Post(At("/empty"));
  transport->Put(At("/empty"));
  std::vector<Peers::LoggedRequest> logged = server.Requests(2);
  ASSERT_EQ(logged.size(), 2u);
  for (const Peers::LoggedRequest& r : logged) {
    // The length must be stated as "0" and not be missing, so the server knows at once that no
    // body follows.
    EXPECT_EQ(r.Header("Content-Length"), "0") << r.method;
    EXPECT_EQ(r.body, "") << r.method;
  }
  // The whole text must still be there. This would catch a transfer that read from standard input
  // even if the bytes never reached the server.
  EXPECT_EQ(input.Unread(), "bytes on standard input\n");
}

// Follows answers from the wire into the Response: repeated headers, a chain of two redirects, and
// error statuses, which must be returned and not thrown.
TEST_F(CurlTransport, AnswersComeBackWithTheirHeadersAndStatus) {
  Peers::HttpsServer server = Server(R"({"routes": [
      {"path": "/cookies", "status": 200, "body": "c",
       "headers": [["Set-Cookie", "a=1; Path=/; HttpOnly"], ["Set-Cookie", "b=2"], ["Content-Type", "text/plain"]]},
      {"path": "/r1", "status": 302, "headers": [["Location", "/r2"]]},
      {"path": "/r2", "status": 302, "headers": [["Location", "/final"]]},
      {"path": "/final", "status": 200, "body": "arrived"},
      {"path": "/missing", "status": 404, "body": "gone"},
      {"path": "/broken", "status": 500, "body": "broken"}]})");
  Http::Curl::TransportFactory factory(Trusting());
  std::unique_ptr<Http::Transport> transport = factory.CreateTransport({server.Url(), 0}, "tok", false);

  Http::Response cookies = transport->Get(At("/cookies"));
  EXPECT_EQ(cookies.status, 200);
  // The first cookie is cut after its first ';' to " a=1;", losing its line end. The second has no
  // ';', so " b=2" is appended with its line end kept.
  EXPECT_EQ(cookies.headers["Set-Cookie"], " a=1; b=2\r\n");
  EXPECT_EQ(cookies.headers["Content-Type"], " text/plain\r\n");
  EXPECT_EQ(String(cookies.body), "c");

  // Three answers feed one Response: /r1 and /r2 with 302, then /final with 200. The headers of
  // all three are collected, while status and body are those of the last.
  Http::Response chain = transport->Get(At("/r1"));
  EXPECT_EQ(chain.status, 200);
  EXPECT_EQ(String(chain.body), "arrived");
  EXPECT_EQ(chain.headers["Location"], " /r2\r\n /final\r\n");
  // One length per answer in the order they came: 0 for each redirect, then 7 for "arrived".
  EXPECT_EQ(chain.headers["Content-Length"], " 0\r\n 0\r\n 7\r\n");
  // The fourth request is /final, after /cookies, /r1 and /r2. The token must have been sent again
  // on the redirected request, which stays on the same host.
  EXPECT_EQ(server.Requests(4).back().Header("Authorization"), "bearer tok");

  for (auto [path, status, body] : {std::tuple{"/missing", 404, "gone"}, std::tuple{"/broken", 500, "broken"}}) {
    Http::Response answer = transport->Get(At(path));
    EXPECT_EQ(answer.status, status) << path;
    EXPECT_EQ(String(answer.body), body) << path;
  }
}

// One transfer that must fail: where it goes, with which options, and the libcurl code that has to
// show up in the error.
struct RefusalCase {
  // A constructor rather than aggregate initialisation: GCC 12 warns about
  // the clean-up paths of an array of half-built aggregates.
  RefusalCase(const char* what, Http::Endpoint endpoint, std::string path,
              std::shared_ptr<Http::Curl::GlobalOptions> options, CURLcode code)
      : what(what), endpoint(std::move(endpoint)), path(std::move(path)), options(std::move(options)), code(code) {}
  const char* what;
  Http::Endpoint endpoint;
  std::string path;
  std::shared_ptr<Http::Curl::GlobalOptions> options;
  CURLcode code;
};

// Each row breaks a different stage: certificate check, connection, TLS handshake, reply format,
// body length or redirect. All must end in the same two-record error, differing only in their
// parameters and the libcurl code.
TEST_F(CurlTransport, TransfersWithoutAnAnswerThrowTheTransferError) {
  Peers::HttpsServer main = Server(R"({"routes": [
      {"path": "/stall", "action": "stall"},
      {"path": "/garbage", "action": "garbage"},
      {"path": "/short", "action": "short", "body": "abc"}]})");
  Peers::HttpsServer other = Server("{}", "other");
  Peers::HttpsServer expired = Server("{}", "expired");
  Peers::HttpsServer self_signed = Server("{}", "selfsigned");
  // Started without a certificate, so it speaks plain HTTP. It serves as the target of the
  // forbidden redirect and, addressed with https, as a peer whose reply is not TLS.
  Peers::HttpsServer plain({.dir = world_->Dir(), .name = "plain", .script = "{}"});
  const std::string plain_url = "http://127.0.0.1:" + std::to_string(plain.Port()) + "/x";
  Peers::HttpsServer redirecting = Server(
      R"({"routes": [{"path": "/to-http", "status": 302, "headers": [["Location", ")" + plain_url + R"("]]}]})",
      "server");
  auto two_seconds = Trusting();
  // The default of 0 means no limit, and the connect limit does not cover a stall after the
  // connection is made, so without this the stall row could hang the test.
  two_seconds->SetTimeout(2);
  const int closed = Peers::ClosedLoopbackPort();
  const std::string tls_to_plain = "https://127.0.0.1:" + std::to_string(plain.Port());

  // The row with default options still verifies certificates but names no CA file, so libcurl
  // looks in its default store, where the test CA is not found.
  const RefusalCase cases[] = {
      {"certificate for another name", {other.Url(), 0}, "/", Trusting(), CURLE_PEER_FAILED_VERIFICATION},
      {"expired certificate", {expired.Url(), 0}, "/", Trusting(), CURLE_PEER_FAILED_VERIFICATION},
      {"self-signed certificate", {self_signed.Url(), 0}, "/", Trusting(), CURLE_PEER_FAILED_VERIFICATION},
      {"CA unknown to the default store", {main.Url(), 0}, "/", std::make_shared<Http::Curl::GlobalOptions>(),
       CURLE_PEER_FAILED_VERIFICATION},
      {"closed port", {"https://127.0.0.1", closed}, "/", Trusting(), CURLE_COULDNT_CONNECT},
      {"accepted, then stalled past the time-out", {main.Url(), 0}, "/stall", two_seconds, CURLE_OPERATION_TIMEDOUT},
      {"a reply that is not TLS", {tls_to_plain, 0}, "/", Trusting(), CURLE_SSL_CONNECT_ERROR},
      {"HTTP garbage over TLS", {main.Url(), 0}, "/garbage", Trusting(), CURLE_UNSUPPORTED_PROTOCOL},
      {"body shorter than its Content-Length", {main.Url(), 0}, "/short", Trusting(), CURLE_PARTIAL_FILE},
      {"an https redirect into plain HTTP", {redirecting.Url(), 0}, "/to-http", Trusting(),
       CURLE_UNSUPPORTED_PROTOCOL},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    Http::Curl::TransportFactory factory(c.options);
    std::unique_ptr<Http::Transport> transport = factory.CreateTransport(c.endpoint, Http::BasicCredentials{}, false);
    // The call inside the lambda is expected to throw. The error taken from it is examined below
    // as a chain, with the transfer record first and its cause second.
    Common::Error error = HttpTest::TransferError([&] { transport->Get(At(c.path)); });
    ASSERT_TRUE(error.Failed());
    const Common::ErrorRecord* first = error.Record();
    EXPECT_EQ(first->code, Http::Curl::kTransferFailed);
    EXPECT_EQ(first->line, 301u);
    EXPECT_STREQ(first->function, "PerformRequest");
    EXPECT_STREQ(first->file, "enterprise/common/http/curl_transport");
    EXPECT_EQ(first->ParamNames(), "requestType,uri,port,curlResult,$module");
    EXPECT_STREQ(first->AnsiParam("requestType"), "GET");
    // The requested address, path included. In the redirect row this is the https address first
    // asked for, not the one libcurl refused to follow.
    EXPECT_EQ(std::string(first->AnsiParam("uri")), c.endpoint.url + c.path);
    // The endpoint's port as given: 0 in rows whose port is part of the URL, and a real number
    // only in the closed port row.
    EXPECT_EQ(first->NumberParam("port"), static_cast<uint64_t>(c.endpoint.port));
    EXPECT_EQ(first->NumberParam("curlResult"), static_cast<uint64_t>(c.code));
    // The address is stored as 8-bit text only, so asking for it as wide text finds nothing.
    EXPECT_EQ(first->WideParam("uri"), nullptr);
    EXPECT_EQ(HttpTest::Text(first->Text()), "HTTP transfer error");
    const Common::ErrorRecord* cause = first->next;
    ASSERT_NE(cause, nullptr);
    // The libcurl code fills the low bits of the cause's code. For the time-out, which is 28 or
    // 0x1C, that gives 0x0226001C.
    EXPECT_EQ(cause->code, 0x02260000u | static_cast<uint32_t>(c.code));
    EXPECT_EQ(cause->line, 300u);
    EXPECT_FALSE(cause->Text().empty());
  }
  // Covers both uses of the plain server: the redirect was not followed, and the failed TLS
  // handshake was not logged as a request either.
  EXPECT_TRUE(plain.Requests().empty()) << "the redirect must not reach the plain server";
}

// Every thread creates its own transport, so nothing but the process-wide lock can keep the
// requests apart. The delay in the server's script makes each answer last long enough for an
// overlap to show.
TEST_F(CurlTransport, RequestsOfAllThreadsRunOneAtATime) {
  Peers::HttpsServer server = Server(R"({"default": {"status": 200, "delay": 1}})");
  Http::Curl::TransportFactory factory(Trusting());
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&, i] {
      std::unique_ptr<Http::Transport> transport = factory.CreateTransport({server.Url(), 0}, Http::BasicCredentials{}, false);
      EXPECT_EQ(transport->Get(At("/t" + std::to_string(i))).status, 200);
    });
  }
  // Joining first ensures that all answers have arrived before the log is read, and that the
  // factory captured by reference outlives its users.
  for (std::thread& t : threads) t.join();
  std::vector<Peers::LoggedRequest> logged = server.Requests(3);
  ASSERT_EQ(logged.size(), 3u);
  // The threads may get the lock in any order, so the entries are sorted by start time. After that
  // it is enough to compare each with its predecessor: it may start when that one ended, but not
  // before.
  std::sort(logged.begin(), logged.end(), [](auto& a, auto& b) { return a.start < b.start; });
  for (size_t i = 1; i < logged.size(); ++i)
    EXPECT_GE(logged[i].start, logged[i - 1].end) << logged[i].path << " overlaps " << logged[i - 1].path;
}

// Tries three proxies settings in turn: the right credentials, none where none are wanted, and
// none where they are demanded. The last must fail without the server noticing.
TEST_F(CurlTransport, ProxyGetsTheCredentialsAsTyped) {
  Peers::HttpsServer server = Server(R"({"default": {"status": 200, "body": "through"}})");
  // Backslash, '@', ':' and a blank are the characters that URL encoding, or splitting user from
  // password, would be likely to spoil.
  Peers::ConnectProxy demanding({.dir = world_->Dir(), .name = "demanding", .require = "DOMAIN\\user:p@ss:w rd"});
  Peers::ConnectProxy open({.dir = world_->Dir(), .name = "open"});

  auto with_user = Trusting();
  with_user->SetProxy("127.0.0.1", static_cast<uint16_t>(demanding.Port()), "DOMAIN\\user", "p@ss:w rd");
  Http::Curl::TransportFactory through_demanding(with_user);
  Http::Response answer =
      through_demanding.CreateTransport({server.Url(), 0}, Http::BasicCredentials{}, false)->Get(At("/via"));
  EXPECT_EQ(String(answer.body), "through");
  // An https request goes through the proxy as one CONNECT, and the credentials belong to that
  // request, not to the one inside the tunnel.
  ASSERT_EQ(demanding.Requests().size(), 1u);
  EXPECT_EQ(demanding.Requests()[0].method, "CONNECT");
  EXPECT_EQ(demanding.Requests()[0].credentials, "DOMAIN\\user:p@ss:w rd");

  auto without_user = Trusting();
  without_user->SetProxy("127.0.0.1", static_cast<uint16_t>(open.Port()), "", "");
  Http::Curl::TransportFactory through_open(without_user);
  EXPECT_EQ(through_open.CreateTransport({server.Url(), 0}, Http::BasicCredentials{}, false)->Get(At("/via")).status,
            200);
  ASSERT_EQ(open.Requests().size(), 1u);
  // An empty user is passed to libcurl as null, so the header must be missing altogether and not
  // just carry empty credentials.
  EXPECT_EQ(open.Requests()[0].authorization, std::nullopt);

  auto refused = Trusting();
  refused->SetProxy("127.0.0.1", static_cast<uint16_t>(demanding.Port()), "", "");
  Http::Curl::TransportFactory through_refused(refused);
  std::unique_ptr<Http::Transport> transport =
      through_refused.CreateTransport({server.Url(), 0}, Http::BasicCredentials{}, false);
  // The refused CONNECT is a failed transfer, not an HTTP answer, so it arrives as an exception
  // and there is no Response to look at.
  Common::Error error = HttpTest::TransferError([&] { transport->Get(At("/via")); });
  EXPECT_EQ(error.Code(), Http::Curl::kTransferFailed);
  // The two entries come from the first two proxies.
  EXPECT_EQ(server.Requests(2).size(), 2u) << "the refused request never reached the server";
}

// Checks the component's identity values and its casts, then sends a request through the factory
// obtained by cast, to show that the pointer really works.
TEST_F(CurlTransport, ComponentHandsOutItsFactory) {
  Peers::HttpsServer server = Server(R"({"default": {"status": 204}})");
  auto options = Trusting();
  Http::Curl::TransportComponent component(options);
  EXPECT_EQ(component.GetComponentNumber(), 583u);
  EXPECT_EQ(component.GetComponentName(), "Curl HTTP transport factory");
  EXPECT_EQ(component.GetComponentValue(), 1u);
  EXPECT_EQ(component.GetComponentConstant(), 1u);

  // The component has several bases, which may lie at different addresses within it. Comparing
  // with static_cast shows that the cast returns the right base and not merely some pointer that
  // is not null.
  Http::TransportFactory* factory = Common::CastTo<Http::TransportFactory>(component);
  EXPECT_EQ(factory, static_cast<Http::TransportFactory*>(&component));
  EXPECT_EQ(Common::CastTo<ComponentManagement::Component>(component),
            static_cast<ComponentManagement::Component*>(&component));
  // A type the component does not offer gives null, and so does a null type name; neither throws.
  EXPECT_EQ(Common::CastTo<Core::SimpleComponentBase>(component), nullptr);
  EXPECT_EQ(component.CastByTypeName(nullptr), nullptr);

  ASSERT_NE(factory, nullptr);
  std::unique_ptr<Http::Transport> transport = factory->CreateTransport({server.Url(), 0}, "t", false);
  EXPECT_EQ(transport->Get(At("/c")).status, 204);
}

// A tracer that keeps every line it is given, switched on or off.
class RecordingTracer : public Logging::Tracer {
 public:
  // `on` answers for every category and level alike, since IsEnabled takes no arguments.
  explicit RecordingTracer(bool on) : on_(on) {}
  bool IsEnabled() const override { return on_; }
  // Plain text traces are dropped, so `lines` holds formatted ones only, which is how the curl
  // callback writes.
  void Trace(const Logging::TraceLocation*, int32_t, const std::u16string&) override {}
  void TraceFormat(const Logging::TraceLocation*, const char* channel, int32_t, const char* format,
                   va_list args) override {
    // vsnprintf cuts longer output to 8191 characters and ends it with a zero, so a long line is
    // shortened but never overruns.
    char text[8192];
    std::vsnprintf(text, sizeof text, format, args);
    // Category and text are joined by '|', for example "curl|=> Recv data: *****", so one
    // comparison checks both.
    lines.push_back(std::string(channel ? channel : "") + "|" + text);
  }
  std::vector<std::string> lines;

 private:
  bool on_;
};

// Requests with a password and with a token, traced with the category off
// and on: nothing is traced while it is off; while it is on, libcurl's
// events come as "curl" lines and no secret is in any of them.
TEST_F(CurlTransport, TracedRequestsShowNoSecret) {
  Peers::HttpsServer server = Server(R"({"default": {"status": 200, "body": "device_code=dc-secret"}})");
  Http::Curl::TransportFactory factory(Trusting());
  const Http::Endpoint endpoint{server.Url(), 0};
  // One factory serves both rounds, because each request creates its own handle and asks about the
  // trace at that moment.
  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "category on" : "category off");
    RecordingTracer tracer(on);
    Logging::SetTracer(&tracer);
    // The password is sent twice, in the basic authentication header and in the form body, so both
    // ways of masking are exercised.
    factory.CreateTransport(endpoint, Http::BasicCredentials{u"agent", u"pa55word"}, false)
        ->Post(WithBody("/token", "password=pa55word"));
    factory.CreateTransport(endpoint, "bearer-secret", false)->Get(At("/status"));
    // The tracer is a local of the loop body and was registered by address, so it has to be taken
    // out before it is destroyed.
    Logging::SetTracer(nullptr);
    if (!on) {
      EXPECT_THAT(tracer.lines, testing::IsEmpty());
      continue;
    }
    ASSERT_FALSE(tracer.lines.empty());
    size_t masked = 0;
    for (const std::string& line : tracer.lines) {
      EXPECT_EQ(line.rfind("curl|", 0), 0u) << line;
      // Adds 1 for a line with a masked header. libcurl delivers the headers of a request as one
      // event, so the POST and the GET yield one line each and the sum must be 2.
      masked += line.find("Authorization: *****") != std::string::npos;
      // "agent:pa55word" in Base64, the password, the token, the body.
      for (const char* secret : {"YWkrzlF2gNO0YZstumD=", "pa55word", "bearer-secret", "dc-secret"})
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
    EXPECT_EQ(masked, 2u) << testing::PrintToString(tracer.lines);
    EXPECT_THAT(tracer.lines, testing::Contains(testing::StartsWith("curl|=> Send header: POST /token")));
    // An exact match, so the line holds nothing of the body besides the mask.
    EXPECT_THAT(tracer.lines, testing::Contains("curl|=> Recv data: *****"));
  }
}

// Feeds events straight to MakeCurlTraceLine, without a transfer, so that each kind and odd
// spellings can be tried with known bytes.
TEST(CurlTrace, LinesNeverCarrySecrets) {
  // One block with two authorisation lines in different letter case, between lines that must stay
  // as they are. "X-Authorization-Hint" contains the word but is another name, so its value has to
  // remain visible.
  const std::string sent =
      "GET / HTTP/1.1\r\nHost: h\r\nAuthorization: Basic c2VjcmV0\r\nproxy-AUTHORIZATION: Basic cHJveHk=\r\n"
      "X-Authorization-Hint: shown\r\n\r\n";
  struct Case {
    curl_infotype kind;
    std::string data;
    std::optional<std::string> format;
    std::string text;
  };
  // In the "AUTHORIZATION:bearer tok" row there is no blank after the colon, yet the expected text
  // has one, because the mask brings its own. CURLINFO_END stands for the kinds that yield no
  // line.
  const Case cases[] = {
      {CURLINFO_TEXT, "Connected\n", "== Info: %s", "Connected\n"},
      {CURLINFO_HEADER_OUT, sent, "=> Send header: %s",
       "GET / HTTP/1.1\r\nHost: h\r\nAuthorization: *****\r\nproxy-AUTHORIZATION: *****\r\n"
       "X-Authorization-Hint: shown\r\n\r\n"},
      {CURLINFO_HEADER_IN, "AUTHORIZATION:bearer tok\r\n", "=> Recv header: %s", "AUTHORIZATION: *****\r\n"},
      {CURLINFO_HEADER_IN, "Content-Type: text/plain\r\n", "=> Recv header: %s", "Content-Type: text/plain\r\n"},
      {CURLINFO_DATA_IN, "device_code=abc", "=> Recv data: %s", "*****"},
      {CURLINFO_DATA_OUT, "password=secret", "=> Send data: %s", "*****"},
      {CURLINFO_SSL_DATA_IN, "\x16\x03", "=> Recv SSL data: %s", "*****"},
      {CURLINFO_SSL_DATA_OUT, "\x16\x03", "=> Send SSL data: %s", "*****"},
      {CURLINFO_END, "x", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    std::optional<Http::Curl::CurlTraceLine> line = Http::Curl::MakeCurlTraceLine(c.kind, c.data.data(), c.data.size());
    // Stops the test on a mismatch, since the checks below read both optionals.
    ASSERT_EQ(line.has_value(), c.format.has_value()) << c.data;
    if (!line) continue;
    EXPECT_EQ(line->format, *c.format);
    EXPECT_EQ(line->text, c.text);
    // Each line is searched for the secrets of all rows, not just its own.
    for (const char* secret : {"c2VjcmV0", "cHJveHk=", "tok", "secret", "abc"})
      EXPECT_EQ(line->text.find(secret), std::string::npos) << secret;
  }
}

// The defaults have to keep both TLS checks on: 2 for the host name and 1 for the certificate.
// They equal the values used when the registry has none, so options that were never reloaded
// behave the same.
TEST(GlobalOptions, DefaultsAndProxy) {
  Http::Curl::GlobalOptions options;
  EXPECT_EQ(options.VerifyHost(), 2);
  EXPECT_EQ(options.VerifyPeer(), 1);
  EXPECT_EQ(options.Timeout(), 0);
  EXPECT_EQ(options.CACertificatesLocation(), "");
  EXPECT_EQ(options.Proxy(), "");

  options.SetProxy("proxy.local", 3128, "DOMAIN\\user", "p@ss");
  // Only host and port are joined; user and password stay apart and exactly as typed, with no
  // encoding of the backslash or the '@'.
  EXPECT_EQ(options.Proxy(), "proxy.local:3128");
  EXPECT_EQ(options.ProxyUser(), "DOMAIN\\user");
  // An empty host clears the proxy; the user stays stored, unused.
  options.SetProxy("", 3128, "other", "secret");
  // The port given along with the empty host must leave no trace such as ":3128", because any text
  // here would count as a proxy.
  EXPECT_EQ(options.Proxy(), "");
  EXPECT_EQ(options.ProxyUser(), "other");
  EXPECT_EQ(options.ProxyPassword(), "secret");
}

}  // namespace
