// The HTTP client options read from real registry files under /etc/Corvane
// inside the sandbox, and applied to requests against the test peers.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/include/common/registry/helpers.h"
#include "core/linex/run_program.h"
#include "enterprise/common/http/tests/http_test_support.h"
#include "enterprise/common/http/transport_component.h"
#include "enterprise/common/settings/settings.h"
#include "logging/trace.h"
#include "tests/peers/peers.h"

namespace {

constexpr const char16_t* kOptionsKey = u"SOFTWARE\\Corvane\\Quillstream\\Settings\\CurlOptions";
constexpr const char16_t* kProxyKey = u"Software\\Corvane\\Global\\HttpProxy";

// Every traced text and error, whatever the threshold.
class TraceRecorder final : public Logging::TraceSink {
 public:
  struct Text {
    int32_t level;
    uint32_t channel;
    uint32_t event;
    std::string text;
  };
  // The error is kept as a value, so a test can walk its chain of records after the traced call
  // has returned.
  struct Traced {
    int32_t level;
    Common::Error error;
  };
  // The sink is registered by address for the recorder's lifetime, so it sees only what is traced
  // while it is in scope. Where a test declares it therefore decides what is counted.
  TraceRecorder() { Logging::RegisterTraceSink(this); }
  ~TraceRecorder() override { Logging::UnregisterTraceSink(this); }
  void OnText(void*, int32_t level, uint32_t channel, uint32_t event, const std::u16string& text) override {
    texts.push_back({level, channel, event, HttpTest::Text(text)});
  }
  void OnError(void*, int32_t level, const Common::Error& error) override { errors.push_back({level, error}); }
  bool AcceptsAll() const override { return true; }
  std::vector<Text> texts;
  std::vector<Traced> errors;
};

// ASSERT_FALSE returns from this helper alone: a failed write marks the test as failed, but the
// calling test runs on.
void Write(const char16_t* key, const char16_t* name, const Common::RegValueData& data) {
  ASSERT_FALSE(RegistrySetValue(Common::kHkeyLocalMachine, key, name, data).Failed());
}

class HttpOptionsSandbox : public HttpTest::PeersSuite {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("CORVANE_IN_SANDBOX"), nullptr) << "runs only inside the sandbox";
    // Cleared before Settings starts, so no value left by an earlier run is there when it
    // initialises.
    std::filesystem::remove_all("/etc/Corvane");
    Common::Error error;
    Settings::Initialize(error);
  }
  void TearDown() override {
    Settings::Deinitialize();
    std::filesystem::remove_all("/etc/Corvane");
  }
  // Every peer answers 200 by default, so the outcome of a request turns on the TLS checks and the
  // route, not on the response.
  static Peers::HttpsServer Server(const std::string& name, const std::string& cert) {
    return world_->Server(name, R"({"default": {"status": 200}})", cert);
  }
};

TEST_F(HttpOptionsSandbox, WithoutTheKeyChecksStayOnAndTheMissingLocationIsTraced) {
  {
    TraceRecorder trace;
    // The two checks fall back to their defaults without a trace; the single error counted below
    // comes from the location. For libcurl, a host check of 2 means the certificate must match the
    // name asked for.
    EXPECT_EQ(Http::Curl::GetVerifyPeer(), 1);
    EXPECT_EQ(Http::Curl::GetVerifyHost(), 2);
    EXPECT_EQ(Http::Curl::GetCACertificatesLocation(), "");
    ASSERT_EQ(trace.errors.size(), 1u);
    EXPECT_EQ(trace.errors[0].level, 3);
    const Common::ErrorRecord* record = trace.errors[0].error.Record();
    EXPECT_EQ(record->code, Http::Curl::kCaLocationUnreadable);
    EXPECT_STREQ(record->function, "GetCACertificatesLocation");
    EXPECT_STREQ(record->file, "enterprise/common/http/options_utils");
    EXPECT_EQ(record->line, 35u);
    EXPECT_EQ(HttpTest::Text(record->Text()), "Failed to read CA certificates location from the registry.");
    ASSERT_NE(record->next, nullptr) << "the registry's error is the cause";
    EXPECT_NE(record->next->code, 0u);
    EXPECT_TRUE(trace.texts.empty());
  }
  // A reload keeps the time-out, and the proxy while the system has none.
  Http::Curl::GlobalOptions options;
  options.SetTimeout(7);
  options.SetProxy("kept", 3128, "", "");
  // Unlike the time-out and the proxy, this value does not survive: with nothing in the registry,
  // Reload turns the 0 back into the default 1.
  options.SetVerifyPeer(0);
  options.Reload();
  EXPECT_EQ(options.Timeout(), 7);
  EXPECT_EQ(options.Proxy(), "kept:3128");
  EXPECT_EQ(options.VerifyPeer(), 1);
}

// One row: the registry values to write, the server to ask, and whether a 200 or a failed
// certificate check is expected. A row that sets CACertificatesLocation must list it first,
// because the trace checks look only at the first value.
struct RegistryCase {
  const char* what;
  std::vector<std::pair<const char16_t*, Common::RegValueData>> values;
  const char* cert;  // of the server asked
  bool answered;
};

TEST_F(HttpOptionsSandbox, RegistryValuesDecideTheTlsChecks) {
  Peers::HttpsServer server = Server("server", "server");
  Peers::HttpsServer other = Server("other", "other");
  Peers::HttpsServer self_signed = Server("selfsigned", "selfsigned");
  const std::string ca_file = world_->Ca().CaFile();
  // Each byte becomes one UTF-16 unit, which is right only while the path is plain ASCII.
  const std::u16string ca(ca_file.begin(), ca_file.end());
  const Common::RegValueData location{ca};
  const RegistryCase cases[] = {
      {"a CA location naming the test CA", {{u"CACertificatesLocation", location}}, "server", true},
      {"no CA location: the default store", {}, "server", false},
      {"VerifyHost 0 accepts another name",
       {{u"CACertificatesLocation", location}, {u"VerifyHost", Common::RegValueData(uint32_t{0})}}, "other", true},
      {"VerifyHost 1 checks the name",
       {{u"CACertificatesLocation", location}, {u"VerifyHost", Common::RegValueData(uint32_t{1})}}, "other", false},
      {"VerifyPeer 0 accepts a self-signed certificate", {{u"VerifyPeer", Common::RegValueData(uint32_t{0})}},
       "selfsigned", true},
      {"VerifyPeer as a string keeps the check", {{u"VerifyPeer", Common::RegValueData(std::u16string(u"0"))}},
       "selfsigned", false},
  };
  for (const RegistryCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Rows must not inherit values. If the CA location of the first row stayed, the second row
    // would trust the test CA and its request would succeed.
    std::filesystem::remove_all("/etc/Corvane");
    for (const auto& [name, data] : c.values) Write(kOptionsKey, name, data);
    const std::string cert = c.cert;
    const std::string url = cert == "server" ? server.Url() : cert == "other" ? other.Url() : self_signed.Url();

    // Declared after the writes and before the options exist, so the counts below cover reading
    // the options and making the request, not preparing the registry.
    TraceRecorder trace;
    Http::Curl::TransportComponent component(std::make_shared<Http::Curl::GlobalOptions>());
    std::unique_ptr<Http::Transport> transport = component.CreateTransport({url, 0}, Http::BasicCredentials{}, true);
    Http::Request request;
    request.path = "/";
    if (c.answered) {
      EXPECT_EQ(transport->Get(request).status, 200);
    } else {
      Common::Error error = HttpTest::TransferError([&] { transport->Get(request); });
      EXPECT_EQ(error.Code(), Http::Curl::kTransferFailed);
      // An unknown issuer and a wrong host name both end in this libcurl code, so it serves every
      // refused row. The parameter is looked up by name, and a misspelt name would read as 0.
      EXPECT_EQ(error.Record()->NumberParam("curlResult"), static_cast<uint64_t>(CURLE_PEER_FAILED_VERIFICATION));
    }
    std::vector<TraceRecorder::Text> ours;
    for (const auto& t : trace.texts)
      if (t.channel == 583u) ours.push_back(t);
    // A configured location gives one text and no error; a missing one gives one error and no text
    // on this channel. The row with VerifyPeer as a string also counts just one error. Building a
    // string makes the comparison go by content, not by pointer.
    if (c.values.size() > 0 && c.values[0].first == std::u16string(u"CACertificatesLocation")) {
      ASSERT_EQ(ours.size(), 1u);
      EXPECT_EQ(ours[0].level, 2);
      EXPECT_EQ(ours[0].event, Http::Curl::kCaLocationTraced);
      EXPECT_EQ(ours[0].text, "Curl CA certificates location: '" + ca_file + "'");
      EXPECT_TRUE(trace.errors.empty());
    } else {
      EXPECT_TRUE(ours.empty());
      EXPECT_EQ(trace.errors.size(), 1u);
    }
  }
}

// Port 80 of loopback belongs to a network namespace of the test's own:
// the test runs itself again inside `unshare --net`.
TEST_F(HttpOptionsSandbox, SystemProxyWithoutPortIsReachedOnPort80) {
  // The variable marks the inner run. Without it the test would start itself again without end.
  if (std::getenv("CORVANE_HTTP_OWN_NETWORK") == nullptr) {
    const std::string name = std::string("HttpOptionsSandbox.") +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The link is resolved here, because once unshare is running, /proc/self/exe would name
    // unshare and not this test program.
    LinuxEx::RunProgramResult inner = LinuxEx::RunProgram({
        .executable = "/usr/bin/unshare",
        .arguments = {"--net", "--", std::filesystem::read_symlink("/proc/self/exe").string(),
                      "--gtest_filter=" + name},
        .environment = {"CORVANE_HTTP_OWN_NETWORK=1"},
        .capture_output = true,
        .error_into_output = true,
    });
    EXPECT_EQ(inner.exit_status, 0) << inner.output;
    // A gtest run whose filter matches nothing can also exit with 0, so the output must show that
    // one test really passed.
    EXPECT_NE(inner.output.find("[  PASSED  ] 1 test"), std::string::npos) << inner.output;
    return;
  }
  // A new network namespace starts with its loopback interface down, and until it is up neither
  // peer can be reached on 127.0.0.1.
  ASSERT_EQ(LinuxEx::RunProgram({.executable = "/usr/sbin/ip", .arguments = {"link", "set", "lo", "up"}}).exit_status,
            0);
  Peers::HttpsServer server = Server("behind-proxy", "server");
  Peers::ConnectProxy proxy({.dir = world_->Dir(), .name = "port80", .port = 80});
  const std::string ca_file = world_->Ca().CaFile();
  const std::u16string ca(ca_file.begin(), ca_file.end());
  Write(kOptionsKey, u"CACertificatesLocation", Common::RegValueData(ca));
  Write(kProxyKey, u"Enabled", Common::RegValueData(uint32_t{1}));
  Write(kProxyKey, u"Host", Common::RegValueData(std::u16string(u"127.0.0.1")));

  auto options = std::make_shared<Http::Curl::GlobalOptions>();
  Http::Curl::TransportComponent component(options);
  std::unique_ptr<Http::Transport> transport = component.CreateTransport({server.Url(), 0}, "tok", true);
  EXPECT_EQ(options->Proxy(), "127.0.0.1:80");
  Http::Request request;
  request.path = "/through";
  EXPECT_EQ(transport->Get(request).status, 200);
  // A 200 alone could also come from a direct connection. The one request recorded by the proxy,
  // naming the server's own port, shows that the transfer went through it.
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests()[0].target, "127.0.0.1:" + std::to_string(server.Port()));
}

}  // namespace
