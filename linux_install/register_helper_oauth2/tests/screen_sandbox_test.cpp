// The registration helpers on a full screen of their own (tmux, 80 by 24):
// the account prompt with its checks, and the OAuth 2.0 device flow from the
// code to the token that reaches the registration tool.
#include <regex>

#include "linux_install/register_helper/registration_text.h"
#include "linux_install/register_helper_oauth2/tests/registration_world.h"

namespace {

using RegistrationTest::Answer;
using RegistrationTest::RequestsTo;
using RegistrationTest::Script;
using RegistrationTest::Token;
using RegistrationTest::TokenError;
using Args = std::vector<std::string>;
using Result = std::map<std::string, std::string>;

// Tests wait for this text before they send keys, so that the keystrokes meet a prompt that is
// already drawn.
constexpr const char* kAccountPrompt = "Enter the backup account credentials";
// Also used the other way round: the plain-http test checks that this text is absent, which shows
// that no code was offered.
constexpr const char* kDevicePrompt = "To complete the setup, register the machine";
// Requests to this path are the polls for a token; the tests count them to tell how far the flow
// has come.
constexpr const char* kTokenPath = "/bc/token";

// Runs the harness inside a terminal that the test reads and types into. A run goes Start,
// WaitFor, Keys, Finish, and the loops call Start again only after Finish. The results of Keys are
// ignored in the tests, so a keystroke that fails to arrive shows up as a later wait that times
// out.
class Screen : public RegistrationTest::RegistrationSuite {
 protected:
  Screen() : tmux_(screen_dir_.Path(), "registration") {}

  // The size is part of what is tested: texts wrap at the box width, and the information window
  // test depends on a screen of 80 columns.
  bool Start(const Args& arguments, const Args& environment = {}) {
    return tmux_.Start(ScreenCommand(arguments, environment), 80, 24);
  }
  bool WaitFor(const std::string& text) { return tmux_.WaitForScreen(text); }
  // Needed where the same text is expected twice: without waiting for the old box to go, the next
  // WaitFor could match it and pass too early. A blank screen also counts as gone, so the tests
  // often wait for the next text afterwards.
  bool WaitForGone(const std::string& text) {
    return TestSupport::TmuxServer::Poll([&] { return tmux_.Screen().find(text) == std::string::npos; });
  }
  bool Keys(const Args& keys) { return tmux_.SendKeys(keys); }
  std::string Shown() { return tmux_.Screen(); }
  // The harness's result once it has ended; empty when it does not end.
  Result Finish() {
    // On a timeout the map is empty, and at() on it throws std::out_of_range. Tests where a hang
    // is likely therefore assert that the result is not empty first, and print the screen.
    if (!tmux_.WaitForExit()) return {};
    return RegistrationTest::ReadResult(ResultPath());
  }

  // Must stay above tmux_: members are initialised in the order of declaration, and the
  // constructor hands this directory's path to tmux_. It is also destroyed after tmux_, so the
  // directory outlives its user.
  Peers::ScratchDir screen_dir_{"/var/tmp"};
  TestSupport::TmuxServer tmux_;
};

// The expected Authorization header. The argument is login and password joined by a colon, such as
// "user@corp:pw-secret", encoded as one piece.
std::string Basic(const std::string& account) { return "Basic " + Base64Encode(account); }

// ---- account prompt ----

TEST_F(Screen, AccountIsAskedForUntilTheServerAcceptsIt) {
  // The first two credential checks get 401, and the third falls through to the default 200, so
  // the prompt has to come back exactly twice.
  Peers::HttpsServer server = Server(R"({"routes": [
      {"method": "HEAD", "path": "/api/1/users/self/machines", "status": 401, "times": 2}],
      "default": {"status": 200}})");
  ASSERT_TRUE(Start({"--tarn", server.Url(), "--login", "user@corp", "--password", "pw-secret"}));
  ASSERT_TRUE(WaitFor(kAccountPrompt)) << Shown();
  EXPECT_NE(Shown().find("user@corp"), std::string::npos) << "the login of the command line";
  // First pass: a changed login.
  Keys({"X", "Tab", "Tab", "Enter"});
  ASSERT_TRUE(WaitFor("The credentials are incorrect.")) << Shown();
  Keys({"Enter"});
  // The second refusal shows the same text, so the first box must be gone before that text is
  // waited for again.
  ASSERT_TRUE(WaitForGone("The credentials are incorrect."));
  ASSERT_TRUE(WaitFor(kAccountPrompt)) << Shown();
  // The X typed in the first pass is dropped, not kept as the new starting value; the second
  // request's header confirms it below.
  EXPECT_EQ(Shown().find("user@corpX"), std::string::npos) << "each pass starts from the command line\n" << Shown();
  // Two Tabs lead from the login field to the button that submits. The cancel tests press a third
  // Tab to get one button further.
  Keys({"Tab", "Tab", "Enter"});
  ASSERT_TRUE(WaitFor("The credentials are incorrect.")) << Shown();
  Keys({"Enter"});
  ASSERT_TRUE(WaitForGone("The credentials are incorrect."));
  ASSERT_TRUE(WaitFor(kAccountPrompt)) << Shown();
  Keys({"Tab", "Tab", "Enter"});

  const Result result = Finish();
  EXPECT_EQ(result.at("exit"), "0");
  EXPECT_EQ(result.at("status_0x20"), "set");
  // One request per submitted prompt: two refused and one accepted. The size is asserted before
  // the vector is indexed, so a missing request ends the test instead of reading past the end.
  const std::vector<Peers::LoggedRequest> checks = server.Requests(3);
  ASSERT_EQ(checks.size(), 3u);
  // The edited login did reach the server in the first pass, so its absence from the second prompt
  // is a reset and not a lost keystroke.
  EXPECT_EQ(checks[0].Header("Authorization"), Basic("user@corpX:pw-secret"));
  EXPECT_EQ(checks[1].Header("Authorization"), Basic("user@corp:pw-secret"));
  EXPECT_EQ(checks[2].Header("Authorization"), Basic("user@corp:pw-secret"));
  // The refused passes must not start the tool; a single call means that it ran only for the
  // accepted credentials.
  const std::vector<Standins::Call> calls = Standins::ReadPrivateTrace("RegisterAgent");
  ASSERT_EQ(calls.size(), 1u);
  // The tool gets the login of the accepted pass, without the X, and the password in Base64 after
  // -b -p.
  EXPECT_EQ(calls[0].arguments, (Args{"-o", "register", "--raw", "-a", server.Url(), "-s", "zaf", "-t", "cloud", "-u",
                                      "user@corp", "-b", "-p", Base64Encode("pw-secret")}));
  EXPECT_NE(SetupLogText().find("Credentials checker result: false"), std::string::npos);
  // The password exists in three forms during this run: as typed, as the tool's Base64 argument
  // and inside the Authorization header. The log must hold none of them.
  ExpectLogHoldsNone({"pw-secret", Base64Encode("pw-secret"), Base64Encode("user@corp:pw-secret")});
}

TEST_F(Screen, ServerThatCannotBeUsedIsReportedAndCancelEndsTheRun) {
  Peers::HttpsServer unavailable = Server(R"({"default": {"status": 503}})");
  // A refused connection is the second way to be unusable. It has to give the same message as a
  // server that answers 503, and neither may be reported as wrong credentials.
  const std::string closed = "https://127.0.0.1:" + std::to_string(Peers::ClosedLoopbackPort());
  for (const std::string& url : {unavailable.Url(), closed}) {
    SCOPED_TRACE(url);
    ASSERT_TRUE(Start({"--tarn", url, "--login", "u", "--password", "pw-secret"}));
    ASSERT_TRUE(WaitFor(kAccountPrompt)) << Shown();
    Keys({"Tab", "Tab", "Enter"});
    ASSERT_TRUE(WaitFor("Cannot connect to the account server.")) << Shown();
    Keys({"Enter"});
    ASSERT_TRUE(WaitForGone("Cannot connect to the account server."));
    // The failure is not final: the prompt returns, and the user may try again or cancel.
    ASSERT_TRUE(WaitFor(kAccountPrompt)) << Shown();
    Keys({"Tab", "Tab", "Tab", "Enter"});
    const Result result = Finish();
    // Cancelling is a normal end with status 0, even after a failed check; an address that is
    // refused ends with 1 instead.
    EXPECT_EQ(result.at("exit_error"), "0");
    EXPECT_EQ(result.at("exit"), "0");
  }
  // One submission gave one request, so the 503 was not retried behind the user's back and the
  // cancelled second prompt sent nothing.
  EXPECT_EQ(unavailable.Requests(1).size(), 1u);
  EXPECT_TRUE(Standins::ReadPrivateTrace("RegisterAgent").empty());
  ExpectEtcUnchanged();
  ExpectLogHoldsNone({"pw-secret"});
}

TEST_F(Screen, AccountAddressThatIsNotHttpsEndsThePromptWithItsReason) {
  const std::string reason = "The account server address must be an https:// URL.";
  // The listener only has to notice a connection. None may come, because the scheme is checked
  // before the credentials are sent anywhere.
  Peers::Listener listener;
  ASSERT_TRUE(Start({"--tarn", listener.Url("http"), "--login", "u", "--password", "pw-secret"}));
  ASSERT_TRUE(WaitFor(kAccountPrompt)) << Shown();
  Keys({"Tab", "Tab", "Enter"});
  // The check runs when the prompt is submitted and not at the start, which is why the prompt
  // appears first even for this address.
  ASSERT_TRUE(WaitFor(reason)) << Shown();
  // The user must see the reason itself and not have it wrapped in the general text for unexpected
  // errors.
  EXPECT_EQ(Shown().find("Unexpected error"), std::string::npos) << Shown();
  Keys({"Enter"});
  // The prompt does not come back: the run ends with the reason.
  const Result result = Finish();
  // Were the prompt to come back, the harness would wait for keys and the result would be empty;
  // this reports it along with the screen.
  ASSERT_FALSE(result.empty()) << "the harness did not end\n" << Shown();
  EXPECT_EQ(result.at("exit"), "1");
  EXPECT_EQ(result.at("error"), reason);
  // The key must be missing altogether, not merely 0: the run stops before the step that writes
  // it.
  EXPECT_EQ(result.count("prepared"), 0u);
  EXPECT_FALSE(listener.WasConnected());
  EXPECT_TRUE(Standins::ReadPrivateTrace("RegisterAgent").empty());
  EXPECT_NE(SetupLogText().find(reason), std::string::npos);
  ExpectLogHoldsNone({"pw-secret"});
}

TEST_F(Screen, CancelAtTheFirstPromptSendsNothing) {
  Peers::HttpsServer server = Server(R"({"default": {"status": 200}})");
  // No password is given, so the prompt opens with only the login known; cancelling must work from
  // there too.
  ASSERT_TRUE(Start({"--tarn", server.Url(), "--login", "u"}));
  ASSERT_TRUE(WaitFor(kAccountPrompt)) << Shown();
  Keys({"Tab", "Tab", "Tab", "Enter"});
  const Result result = Finish();
  EXPECT_EQ(result.at("exit_error"), "0");
  EXPECT_EQ(result.count("prepared"), 0u);
  // The server would have accepted anything, so an empty list shows that no check is made until
  // the user submits the prompt.
  EXPECT_TRUE(server.Requests().empty());
}

// ---- OAuth 2.0 device flow ----

Answer Device(const std::string& device_code, const std::string& user_code, const std::string& link,
              uint32_t expires_in, uint32_t interval) {
  return Answer{200, "{\"device_code\": " + RegistrationTest::Quoted(device_code) + ", \"user_code\": " +
                         RegistrationTest::Quoted(user_code) + ", \"verification_uri\": " +
                         RegistrationTest::Quoted(link) + ", \"verification_uri_complete\": " +
                         RegistrationTest::Quoted(link + "?user_code=" + user_code + "&lang=en") +
                         ", \"expires_in\": " + std::to_string(expires_in) + ", \"interval\": " +
                         std::to_string(interval) + "}"};
}

// The standard's answer for "the user has not decided yet": the client has to keep polling and not
// treat it as a failure.
const Answer kPending = TokenError("authorization_pending");

TEST_F(Screen, DeviceFlowTokenReachesTheRegistrationTool) {
  // Two pending answers come before the token, so the flow must survive them. The interval of 1 s
  // keeps the three polls short.
  Peers::HttpsServer server = Server(Script{.device = {Device("dev-code-1", "WDJB-MJHT", "https://login.example/d", 900, 1)},
                                            .token = {kPending, kPending, Token("at-secret-1")}}
                                         .Json());
  ASSERT_TRUE(Start({"--tarn", server.Url()}));
  ASSERT_TRUE(WaitFor(kDevicePrompt)) << Shown();
  for (const char* button : {"Show registration info", "Register the machine", "Cancel"})
    EXPECT_NE(Shown().find(button), std::string::npos) << button;
  // No key is pressed: the dialog closes by itself as soon as a poll brings the token.
  const Result result = Finish();
  EXPECT_EQ(result.at("exit"), "0");
  EXPECT_EQ(result.at("status_0x20"), "set");
  const std::vector<Standins::Call> calls = Standins::ReadPrivateTrace("RegisterAgent");
  ASSERT_EQ(calls.size(), 1u);
  // The order differs from the account registration: the address follows the -s and -t pairs, and
  // --token takes the place of -u, -b and -p.
  EXPECT_EQ(calls[0].arguments,
            (Args{"-o", "register", "--raw", "-s", "zaf", "-t", "cloud", "-a", server.Url(), "--token", "at-secret-1"}));
  // Five requests make up the whole flow: one for discovery, one for the device code and three
  // polls.
  const std::vector<Peers::LoggedRequest> requests = server.Requests(5);
  EXPECT_EQ(RequestsTo(requests, kTokenPath).size(), 3u);
  const std::vector<Peers::LoggedRequest> device = RequestsTo(requests, "/bc/device");
  ASSERT_EQ(device.size(), 1u);
  // The zeroed buffer and the size less one keep the name terminated even if gethostname cuts it
  // off.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  // The form is compared by position, so display_name has to stay the third field; adding a field
  // before it breaks this check.
  EXPECT_EQ(device[0].form.at(2), (std::pair<std::string, std::string>{"display_name", host}));
  const std::string log = SetupLogText();
  EXPECT_NE(log.find("Token acquired, starting actual registration"), std::string::npos);
  // The log may mention the device code only in masked form; the last check makes sure that
  // neither it nor the token appears in clear.
  EXPECT_NE(log.find("dev:<*****>"), std::string::npos);
  ExpectLogHoldsNone({"at-secret-1", "dev-code-1"});
}

TEST_F(Screen, InformationWindowCountsTheCodeDown) {
  // The code is short enough for its line to fit the value column (30
  // columns on an 80-column screen) unwrapped.
  struct Case {
    // 90000 s are 25 hours, one more than a day, so the hours must run on past 24 instead of
    // wrapping. The 2 s of the other case run out while the window is open.
    uint32_t expires_in;
    // Some seconds may pass before the screen is read, so the patterns take a range: 25:00:00 or
    // 24:59:50 to 24:59:59, that is up to ten seconds less.
    std::string first;     // a pattern of the first code line seen
    // Empty means that any change of the line will do, since nobody can wait 25 hours; otherwise
    // the countdown has to arrive at zero and show it.
    std::string later;     // text that a later tick shows
  } cases[] = {
      {90000, R"(ABCD-12 \(expires in (25:00:00|24:59:5\d)\))", ""},
      {2, R"(ABCD-12 \(expires in 00:00:0[0-2]\))", "ABCD-12 (expires in 00:00:00)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expires_in);
    // With 30 s between polls, the next poll is not due while the window is watched, so a change
    // of the line comes from the countdown.
    Peers::HttpsServer server = Server(Script{.device = {Device("dev", "ABCD-12", "https://login.example/d", c.expires_in, 30)},
                                              .token = {kPending}}
                                           .Json());
    ASSERT_TRUE(Start({"--tarn", server.Url()}));
    ASSERT_TRUE(WaitFor(kDevicePrompt)) << Shown();
    Keys({"Tab", "Tab", "Enter"});  // from "Register the machine" past "Cancel" to "Show registration info"
    ASSERT_TRUE(WaitFor("Registration code:")) << Shown();
    // One snapshot serves all the checks that follow, so the link and the code are read from the
    // same moment.
    const std::string first = Shown();
    EXPECT_NE(first.find("Registration link:"), std::string::npos);
    EXPECT_NE(first.find("https://login.example/d"), std::string::npos) << first;
    std::smatch line;
    const std::regex pattern(c.first);
    ASSERT_TRUE(std::regex_search(first, line, pattern)) << first;
    // Keeps the exact text that matched, for example "ABCD-12 (expires in 25:00:00)"; its
    // disappearance is the proof that the clock moves.
    const std::string seen = line.str();
    if (!c.later.empty()) {
      EXPECT_TRUE(WaitFor(c.later)) << Shown();
    } else {
      EXPECT_TRUE(TestSupport::TmuxServer::Poll([&] { return Shown().find(seen) == std::string::npos; }))
          << "the countdown ticks\n" << Shown();
    }
    Keys({"Enter"});  // "Close"
    // The next keys are meant for the dialog underneath, so the window has to be closed first.
    ASSERT_TRUE(WaitForGone("Registration code:"));
    ASSERT_TRUE(WaitFor(kDevicePrompt));
    // The focus stays on the button that opened the window. The buttons cycle as Register, Cancel,
    // Show, so it takes two Tabs from here but one from a fresh dialog.
    Keys({"Tab", "Tab", "Enter"});  // from "Show registration info" to "Cancel"
    const Result result = Finish();
    EXPECT_EQ(result.at("status_0x20"), "cleared");
  }
}

TEST_F(Screen, ExpiredCodeIsReplacedWhileTheDialogStays) {
  // The first code is polled after 1 s and is told that it has expired; the second has a 30 s
  // interval, which keeps it current for the rest of the test.
  Peers::HttpsServer server = Server(Script{.device = {Device("dev-1", "AAAA-1111", "https://login.example/first", 900, 1),
                                                       Device("dev-2", "BBBB-2222", "https://login.example/second", 900, 30)},
                                            .token = {TokenError("expired_token"), kPending}}
                                         .Json());
  ASSERT_TRUE(Start({"--tarn", server.Url()}));
  ASSERT_TRUE(WaitFor(kDevicePrompt)) << Shown();
  // Five requests are discovery, then a device request and a poll for each of the two codes.
  // Opening the window only after them rules out that it still shows the first code.
  ASSERT_EQ(RequestsTo(server.Requests(5), kTokenPath).size(), 2u) << "the first code's poll and the second's";
  Keys({"Tab", "Tab", "Enter"});
  ASSERT_TRUE(WaitFor("Registration code:")) << Shown();
  const std::string info = Shown();
  EXPECT_NE(info.find("BBBB-2222"), std::string::npos) << info;
  EXPECT_NE(info.find("https://login.example/second"), std::string::npos) << info;
  // The new code has to replace the old one, not stand beside it.
  EXPECT_EQ(info.find("AAAA-1111"), std::string::npos) << info;
  const std::vector<Peers::LoggedRequest> polls = RequestsTo(server.Requests(5), kTokenPath);
  // The poll after the replacement must carry the new device code; polling on with dev-1 would
  // only repeat the expiry.
  EXPECT_EQ(polls[1].form.at(1), (std::pair<std::string, std::string>{"device_code", "dev-2"}));
  Keys({"Enter"});
  ASSERT_TRUE(WaitForGone("Registration code:"));
  Keys({"Tab", "Tab", "Enter"});
  // Here operator[] is used on the temporary map: a run that did not end yields an empty string
  // and a plain mismatch, not an exception.
  EXPECT_EQ(Finish()["status_0x20"], "cleared");
}

TEST_F(Screen, RefusedAuthorizationRegistersNothing) {
  Peers::HttpsServer server = Server(Script{.device = {Device("dev", "CODE-1", "https://login.example/d", 900, 1)},
                                            .token = {TokenError("access_denied")}}
                                         .Json());
  ASSERT_TRUE(Start({"--tarn", server.Url()}));
  // A refusal is final, so the dialog has to close without a key and without another poll.
  const Result result = Finish();
  // A refused registration is not an error of the run: the exit status stays 0, and only the
  // cleared status bit tells that nothing was registered.
  EXPECT_EQ(result.at("exit"), "0");
  EXPECT_EQ(result.at("status_0x20"), "cleared");
  EXPECT_TRUE(Standins::ReadPrivateTrace("RegisterAgent").empty());
  EXPECT_NE(SetupLogText().find("Failed to acquire token"), std::string::npos);
  ExpectEtcUnchanged();
}

TEST_F(Screen, CancelEndsThePollAtOnce) {
  // The server asks for 30 s between polls: a cancel that had to wait for
  // the next poll would outlast the harness's time to finish.
  for (const bool wait_for_poll : {true, false}) {
    SCOPED_TRACE(wait_for_poll ? "during the wait" : "at once");
    Peers::HttpsServer server = Server(Script{.device = {Device("dev", "CODE-1", "https://login.example/d", 900, 30)},
                                              .token = {kPending}}
                                           .Json());
    ASSERT_TRUE(Start({"--tarn", server.Url()}));
    ASSERT_TRUE(WaitFor(kDevicePrompt)) << Shown();
    // The third request, after discovery and the device code, is the first poll; once it is seen,
    // the next one is up to 30 s away. The other case cancels as soon as the dialog is visible.
    if (wait_for_poll) {
      ASSERT_EQ(RequestsTo(server.Requests(3), kTokenPath).size(), 1u);
    }
    Keys({"Tab", "Enter"});
    const Result result = Finish();
    // An empty result is the very failure this test looks for: the cancel had to wait for the next
    // poll.
    ASSERT_FALSE(result.empty()) << "the harness did not end\n" << Shown();
    EXPECT_EQ(result.at("status_0x20"), "cleared");
    // At most one and not exactly one, because an immediate cancel may come before or after the
    // first poll.
    EXPECT_LE(RequestsTo(server.Requests(), kTokenPath).size(), 1u);
    EXPECT_NE(SetupLogText().find("Registration was cancelled by user"), std::string::npos);
  }
}

TEST_F(Screen, RegisterTheMachineOpensTheBrowserOnlyWithADisplay) {
  const std::string link = "https://login.example/d";
  // The same server serves both runs; only the environment differs between them.
  Peers::HttpsServer server =
      Server(Script{.device = {Device("dev", "CODE-1", link, 900, 30)}, .token = {kPending}}.Json());

  ASSERT_TRUE(Start({"--tarn", server.Url()}));
  ASSERT_TRUE(WaitFor(kDevicePrompt)) << Shown();
  // "Register the machine" has the focus in a fresh dialog, so Enter alone presses it.
  Keys({"Enter"});
  ASSERT_TRUE(WaitFor("Failed to launch the web browser.")) << Shown();
  EXPECT_NE(Shown().find("Please confirm the registration manually"), std::string::npos) << Shown();
  Keys({"Enter"});
  ASSERT_TRUE(WaitForGone("Failed to launch the web browser."));
  ASSERT_TRUE(WaitFor(kDevicePrompt)) << "the dialog stays";
  Keys({"Tab", "Enter"});
  ASSERT_FALSE(Finish().empty());
  // Without a display the launcher must not be tried at all, as opposed to being tried and
  // failing.
  EXPECT_TRUE(Standins::ReadTrace("xdg-open").empty());
  EXPECT_NE(SetupLogText().find("RegisterNow failed to launch browser, IsDisplayAvailable: No"), std::string::npos);

  // The variable is enough to count as a display; no X server has to answer at that address.
  ASSERT_TRUE(Start({"--tarn", server.Url()}, {"DISPLAY=:77"}));
  ASSERT_TRUE(WaitFor(kDevicePrompt)) << Shown();
  Keys({"Enter"});
  // Nothing on the screen tells when the browser was started, so the trace is polled.
  ASSERT_TRUE(TestSupport::TmuxServer::Poll([] { return !Standins::ReadTrace("xdg-open").empty(); }));
  // The browser gets the complete link with the code in it, while the information window shows the
  // short one.
  EXPECT_EQ(Standins::ReadTrace("xdg-open")[0].arguments, (Args{link + "?user_code=CODE-1&lang=en"}));
  EXPECT_EQ(Shown().find("Failed to launch the web browser."), std::string::npos);
  Keys({"Tab", "Enter"});
  ASSERT_FALSE(Finish().empty());
}

TEST_F(Screen, DeviceAuthorizationFailuresEndTheRun) {
  struct Case {
    const char* what;
    // A JSON object without its path, which is added below. It has to begin with a brace directly
    // followed by the first member.
    std::string device_route;
    std::string error;  // "%s" stands for the service URL
    // Null skips the check of the status. It is null for the HTML answer too, although that one
    // came with 200.
    const char* http_status;
  } cases[] = {
      {"refused", R"({"status": 500, "body": "{\"error\": \"server_error\"}"})",
       "Failed to connect to machine '%s'. HTTP status code: 500.", "500"},
      {"no answer in time", R"({"action": "stall"})", "Cannot connect to the account server.", nullptr},
      {"not JSON", R"({"status": 200, "body": "<html>"})", "Unexpected error. Return code: 11272196", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string route = c.device_route;
    // Position 1 is just behind the opening brace: {"action": "stall"} becomes {"path":
    // "/bc/device", "action": "stall"}.
    route.insert(1, "\"path\": \"/bc/device\", ");
    // Discovery has to succeed, so that the failure can come from the device endpoint alone.
    Peers::HttpsServer server = Server(R"({"routes": [{"path": "/bc/.well-known/openid-configuration", "body":
        "{\"device_authorization_endpoint\": \"${origin}/bc/device\", \"token_endpoint\": \"${origin}/bc/token\"}"},
        )" + route + "]}");
    std::string error = c.error;
    // The message names the service under /bc, not the device endpoint that actually failed.
    if (const size_t at = error.find("%s"); at != std::string::npos) error.replace(at, 2, server.Url() + "/bc");
    ASSERT_TRUE(Start({"--tarn", server.Url()}));
    // The box may wrap a long text, so only its start is looked for. For the first case 30
    // characters end right after the opening quote of "Failed to connect to machine '", before the
    // URL. The full text is compared in the result.
    ASSERT_TRUE(WaitFor(error.substr(0, 30))) << Shown();
    Keys({"Enter"});
    const Result result = Finish();
    EXPECT_EQ(result.at("exit"), "1");
    EXPECT_EQ(result.at("error"), error);
    if (c.http_status != nullptr) {
      EXPECT_EQ(result.at("http_status"), c.http_status);
    }
    // Without a device code there is nothing to poll with, so the token endpoint must stay
    // untouched.
    EXPECT_TRUE(RequestsTo(server.Requests(), kTokenPath).empty());
    ExpectEtcUnchanged();
  }
}

TEST_F(Screen, DeviceFlowOverPlainHttpEndsTheRunBeforeAnythingIsSent) {
  Peers::Listener listener;
  // An ASSERT in here leaves only the lambda, so the caller's remaining checks and cases still
  // run.
  auto expect_refused = [&](const std::string& address, const std::string& reason) {
    ASSERT_TRUE(Start({"--tarn", address}));
    ASSERT_TRUE(WaitFor(reason.substr(0, 40))) << Shown();  // the box wraps longer texts
    EXPECT_EQ(Shown().find(kDevicePrompt), std::string::npos) << "no code is shown\n" << Shown();
    Keys({"Enter"});
    const Result result = Finish();
    ASSERT_FALSE(result.empty()) << "the harness did not end\n" << Shown();
    EXPECT_EQ(result.at("exit"), "1");
    EXPECT_EQ(result.at("error"), reason);
    EXPECT_TRUE(Standins::ReadPrivateTrace("RegisterAgent").empty());
  };
  {
    SCOPED_TRACE("an http registration address");
    expect_refused(listener.Url("http"), "The registration server address must be an https:// URL.");
  }
  // One endpoint at a time is moved to http while the other stays on https, so each of them has to
  // be checked for itself.
  for (const char* member : {"device_authorization_endpoint", "token_endpoint"}) {
    SCOPED_TRACE(std::string(member) + " over http");
    // These answers would let the flow succeed, so a missing check would show up as a registration
    // and not be hidden by some other error.
    Script script{.device = {Device("dev", "CODE-1", "https://login.example/d", 900, 1)}, .token = {Token("at")}};
    // The member is named twice in the object, first with https and then with http. The test
    // relies on the parser keeping the last value of a repeated name.
    script.discovery = {RegistrationTest::Answer{
        200, "{\"device_authorization_endpoint\": \"${origin}/bc/device\", \"token_endpoint\": \"${origin}/bc/token\", " +
                 RegistrationTest::Quoted(member) + ": " + RegistrationTest::Quoted(listener.Url("http") + "/x") + "}"}};
    Peers::HttpsServer server = Server(script.Json());
    expect_refused(server.Url(), "The registration server named an endpoint that is not an https:// URL.");
    // Both endpoints are checked before either is used: even when only the token endpoint is
    // wrong, no device code is requested.
    for (const Peers::LoggedRequest& request : server.Requests())
      EXPECT_EQ(request.path, "/bc/.well-known/openid-configuration") << "only discovery";
    EXPECT_NE(SetupLogText().find(listener.Url("http") + "/x"), std::string::npos) << "the log names the endpoint";
  }
  // One listener serves all three cases, so this single check at the end covers them together.
  EXPECT_FALSE(listener.WasConnected());
}

}  // namespace
