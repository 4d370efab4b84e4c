// Unattended runs of the registration helpers through the harness: the
// tool's command lines, the retries, the error box on the console, the
// DMS initialisation and the unregistration.
#include <sys/stat.h>

#include "linux_install/register_helper/registration_text.h"
#include "linux_install/register_helper_oauth2/tests/registration_world.h"

namespace {

using RegistrationTest::HarnessRun;
using Args = std::vector<std::string>;

// The output starts with this and adds one dot per attempt: ".Success" after one run, "...Success"
// after three, and sixteen dots when all have failed.
constexpr const char* kTitle = "Registering on management server";
// The header for failures that are not blamed on the server or the agent service, such as exit
// codes 1, 4 and unknown ones.
constexpr const char* kFailedHeader = "Failed to register the agent on the management server.";

class Unattended : public RegistrationTest::RegistrationSuite {};

TEST_F(Unattended, AccountRegistrationPassesEveryValueAsOneArgument) {
  // The values hold a quote, spaces, a command substitution and bytes outside ASCII. If a shell
  // ever parsed the command line, the substitution would create a file, which is looked for below.
  const std::string login = "o'neil $(touch /tmp/pwned-login) \xc3\xa9";
  const std::string password = "pa's $(touch /tmp/pwned) w\xc3\xb6rd;`id`";
  const std::string address = "https://srv.example/a b";
  const HarnessRun run = Run({"--auto", "--tarn", address, "--login", login, "--password", password});
  EXPECT_EQ(run.exit_status, 0) << run.error_output;
  EXPECT_EQ(run.output, std::string(kTitle) + ".Success\n");
  EXPECT_EQ(run.result.at("status_0x20"), "set");

  const std::vector<Standins::Call> calls = Standins::ReadPrivateTrace("RegisterAgent");
  ASSERT_EQ(calls.size(), 1u);
  // The comparison is per argument, so a value split at a space or stripped of a quote would fail
  // it. The password arrives in Base64, the login and the address unchanged.
  EXPECT_EQ(calls[0].arguments, (Args{"-o", "register", "--raw", "-a", address, "-s", "zaf", "-t", "cloud", "-u", login,
                                      "-b", "-p", Base64Encode(password)}));
  EXPECT_FALSE(std::filesystem::exists("/tmp/pwned"));
  EXPECT_FALSE(std::filesystem::exists("/tmp/pwned-login"));
  EXPECT_TRUE(Standins::ReadTrace("RegisterAgent").empty()) << "the shared trace is readable by all";
  // The private trace holds the tool's arguments and with them the password, so its file may be
  // readable and writable by its owner only. The mask drops the file type bits from the mode.
  struct stat st {};
  ASSERT_EQ(::stat(Standins::PrivateTracePath("RegisterAgent").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string log = SetupLogText();
  EXPECT_NE(log.find("Register ZAF"), std::string::npos);
  EXPECT_NE(log.find("Try to run command: '" + std::string(RegistrationTest::kToolPath) + "' '-o' 'register'"),
            std::string::npos)
      << log;
  // The line break right after the mask shows that nothing of the password follows it.
  EXPECT_NE(log.find("'-b' '-p' '***'\n"), std::string::npos) << log;
  EXPECT_NE(log.find("register_helper successful"), std::string::npos);
  // The fragment up to the quote is looked for as well, because quoting for the log could break
  // the password up so that a search for the whole would miss it.
  ExpectLogHoldsNone({password, Base64Encode(password), "pa's"});
}

TEST_F(Unattended, AccountAddressThatIsNotHttpsEndsTheRunBeforeAnything) {
  const std::string reason = "The account server address must be an https:// URL.";
  Peers::Listener listener;
  // Blanks around the address and capitals in the scheme must not hide it. An address without a
  // recognised scheme counts as https, so a missed "HTTP" would let the run go on.
  for (const std::string& address : {listener.Url("http"), " " + listener.Url("HTTP") + "/ ", listener.Url("ftp")}) {
    SCOPED_TRACE(address);
    const HarnessRun run = Run({"--auto", "--tarn", address, "--login", "u", "--password", "pw-secret"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.result.at("error"), reason);
    // Unattended runs have no box to confirm: the reason goes to the error output, and the exit
    // status is 1.
    EXPECT_EQ(run.error_output, reason + "\n");
    EXPECT_EQ(run.result.count("prepared"), 0u);
  }
  // This has to be checked before the next run, which does start the tool; the count of one
  // further down relies on it too.
  EXPECT_TRUE(Standins::ReadPrivateTrace("RegisterAgent").empty());
  EXPECT_FALSE(listener.WasConnected());
  ExpectLogHoldsNone({"pw-secret", Base64Encode("pw-secret")});

  // An address without a scheme is an https one, and reaches the tool as
  // it was given.
  const HarnessRun bare = Run({"--auto", "--tarn", "srv.example", "--login", "u", "--password", "p"});
  EXPECT_EQ(bare.exit_status, 0) << bare.error_output;
  const std::vector<Standins::Call> calls = Standins::ReadPrivateTrace("RegisterAgent");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].arguments.at(4), "srv.example");
}

TEST_F(Unattended, FailedRunsAreRetriedUntilOneSucceeds) {
  // The last argument picks the run that gets this answer: the first and the second fail, and the
  // third has none set and succeeds.
  Standins::SetAnswer("RegisterAgent", {.output = "busy", .status = 1}, 1);
  Standins::SetAnswer("RegisterAgent", {.output = "busy", .status = 1}, 2);
  const HarnessRun run = Run({"--auto", "--login", "u", "--password", "p"});
  EXPECT_EQ(run.exit_status, 0);
  // Two failures and the success make three dots, with no error text for the failed attempts.
  EXPECT_EQ(run.output, std::string(kTitle) + "...Success\n");
  EXPECT_EQ(Standins::ReadPrivateTrace("RegisterAgent").size(), 3u);
  EXPECT_EQ(run.result.at("status_0x20"), "set");
}

TEST_F(Unattended, SixteenFailuresShowOneErrorAndClearTheStatusBit) {
  // Without a run number the answer holds for all runs. The output is an HTTP status, a semicolon
  // and the body, whose error_description becomes the last line of the message.
  Standins::SetAnswer("RegisterAgent", {.output = R"(404;{"error_description": "Unknown tenant"})", .status = 3});
  const HarnessRun run = Run({"--auto", "--tarn", "https://srv.example", "--login", "u", "--password", "secret-16"});
  // A failed registration does not fail the run; the cleared status bit carries the outcome.
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(Standins::ReadPrivateTrace("RegisterAgent").size(), 16u);
  EXPECT_EQ(run.result.at("status_0x20"), "cleared");
  // Sixteen attempts give sixteen dots but a single message, shown after the last one.
  EXPECT_EQ(run.output, std::string(kTitle) + std::string(16, '.') +
                            "\nThe registration has failed because the backup agent on this machine could not access "
                            "the management server at https://srv.example or the server returned an error response.\n\n"
                            "Ensure that the server is accessible via the network. Then, retry the registration.\n"
                            "Unknown tenant\n");
  const std::string log = SetupLogText();
  EXPECT_NE(log.find("register_helper failed"), std::string::npos);
  EXPECT_NE(log.find("Showing registration error message with header:"), std::string::npos);
  ExpectLogHoldsNone({"secret-16", Base64Encode("secret-16")});
  ExpectEtcUnchanged();
}

TEST_F(Unattended, ToolThatCannotStartCountsAsFailedRuns) {
  std::filesystem::remove(RegistrationTest::kToolPath);
  const HarnessRun run = Run({"--auto", "--login", "u", "--password", "p"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.result.at("status_0x20"), "cleared");
  // A tool that is missing goes through the same sixteen attempts. It leaves no output to quote,
  // so the header stands alone.
  EXPECT_EQ(run.output, std::string(kTitle) + std::string(16, '.') + "\n" + kFailedHeader + "\n");
}

TEST_F(Unattended, TokenRegistration) {
  const std::string token = "tok en'$(touch /tmp/pwned-token)";
  Standins::SetAnswer("RegisterAgent", {.output = "denied", .status = 4});
  // The address comes from the injected data when --tarn is absent.
  const std::string address = "https://bc.example:8443/";
  // Turns Base64 into its URL form: "+" becomes "-", "/" becomes "_" and the padding is dropped.
  // This address is 24 bytes long and so gives 32 characters without padding.
  std::string injected;
  for (char c : Base64Encode(address))
    if (c != '=') injected += c == '+' ? '-' : c == '/' ? '_' : c;

  // The address is the part before the "~"; the rest must not end up in it, as the tool's
  // arguments show.
  const HarnessRun run = Run({"--auto", "--token", token, "--dms"}, {"CORVANE_INJECTED_DATA=" + injected + "~x"});
  EXPECT_EQ(run.exit_status, 0) << run.error_output;
  const std::vector<Standins::Call> calls = Standins::ReadPrivateTrace("RegisterAgent");
  // Wrong credentials are retried like any other failure, although the answer stays the same.
  ASSERT_EQ(calls.size(), 16u);
  EXPECT_EQ(calls[0].arguments,
            (Args{"-o", "register", "--raw", "-s", "zaf", "-t", "cloud", "-a", address, "--token", token}));
  EXPECT_FALSE(std::filesystem::exists("/tmp/pwned-token"));
  EXPECT_EQ(run.result.at("status_0x20"), "cleared");
  EXPECT_EQ(run.result.at("post_register"), "0") << "the token helper has no DMS step";
  EXPECT_TRUE(Standins::ReadPrivateTrace("corvpsh").empty());
  // For exit code 4 a fixed text explains the failure, and the tool's own "denied" is not shown.
  EXPECT_EQ(run.output, std::string(kTitle) + std::string(16, '.') + "\n" + kFailedHeader +
                            "\nFailed to register the agent on the management server because the specified "
                            "credentials are incorrect.\n");
  const std::string log = SetupLogText();
  EXPECT_NE(log.find("RegisterAgent tool failed"), std::string::npos);
  EXPECT_NE(log.find("'--token' '***'\n"), std::string::npos) << log;
  // Part of the token is searched for too, in case quoting split it at the apostrophe.
  ExpectLogHoldsNone({token, "tok en"});
}

TEST_F(Unattended, DmsInitialisationRunsTheScriptWhenEveryValueIsGiven) {
  const Args account = {"--auto", "--login", "u", "--password", "p", "--dms"};
  // Address and password are given but the login is missing; a single gap is enough to skip the
  // script.
  Args missing = account;
  missing.insert(missing.end(), {"--qms-address", "qms.example", "--qms-password", "q"});
  HarnessRun run = Run(missing);
  EXPECT_EQ(run.result.at("post_register"), "0");
  // Skipping the DMS step does not undo the registration: the status bit stays set while
  // post_register is 0.
  EXPECT_EQ(run.result.at("status_0x20"), "set");
  EXPECT_TRUE(Standins::ReadPrivateTrace("corvpsh").empty());
  EXPECT_NE(SetupLogText().find("Skip Init DMS - something (address/login/password) missed."), std::string::npos);

  const std::string qms_password = "q p'$(touch /tmp/pwned-qms)";
  Args complete = account;
  complete.insert(complete.end(),
                  {"--qms-address", "qms.example:1 x", "--qms-login", "adm'in", "--qms-password", qms_password});
  run = Run(complete);
  EXPECT_EQ(run.result.at("post_register"), "1");
  std::vector<Standins::Call> calls = Standins::ReadPrivateTrace("corvpsh");
  ASSERT_EQ(calls.size(), 1u);
  // Address and login go to the script as they are, spaces and quote included; only the password
  // is encoded, which -base64 announces.
  EXPECT_EQ(calls[0].arguments, (Args{"/usr/lib/Corvane/Quillstream/init_dms.py", "qms.example:1 x", "adm'in",
                                      "-base64", Base64Encode(qms_password)}));
  EXPECT_FALSE(std::filesystem::exists("/tmp/pwned-qms"));
  EXPECT_NE(SetupLogText().find("Init DMS successful."), std::string::npos);

  // A script that fails gives the same post_register of 0 as one that was skipped, so only the log
  // tells the two apart.
  Standins::SetAnswer("corvpsh", {.status = 2});
  run = Run(complete);
  EXPECT_EQ(run.result.at("post_register"), "0");
  EXPECT_NE(SetupLogText().find("Failed to Init DMS."), std::string::npos);
  ExpectLogHoldsNone({qms_password, Base64Encode(qms_password)});
}

TEST_F(Unattended, MainFlowChecksBeforeAnyHelper) {
  struct Case {
    const char* what;
    Args arguments;
    // The one result entry that decides the case: an error text where the run is refused, or a
    // state where it goes on without registering.
    const char* key;
    const char* value;
  } cases[] = {
      {"no account", {"--auto", "--login", "u"}, "error",
       "Please specify an account under which the agent will be registered in the backup service."},
      {"a token without an address", {"--auto", "--token", "t"}, "error", "Please specify the backup service URL."},
      {"registration skipped", {"--auto", "--skip-registration"}, "status_0x20", "set"},
      {"an in-place upgrade", {"--auto", "--upgrade"}, "status_0x20", "set"},
      {"services not started", {"--auto", "--login", "u", "--password", "p", "--skip-svc-start"}, "prepared", "1"},
  };
  for (const Case& c : cases) {
    HarnessRun run = Run(c.arguments);
    // operator[] turns a missing key into an empty string, so the failure names the case instead
    // of throwing. This is why run is not const.
    EXPECT_EQ(run.result[c.key], c.value) << c.what;
    // No case may reach the tool. A skipped registration and an upgrade set the status bit all the
    // same, without a call.
    EXPECT_TRUE(Standins::ReadPrivateTrace("RegisterAgent").empty()) << c.what;
  }
}

TEST_F(Unattended, UnregistrationRunsTheToolOnceWithTheRole) {
  HarnessRun run = Run({"--unregister", "zaf"});
  EXPECT_EQ(run.result.at("unregistered"), "1");
  // Set after the first run, so the first unregistration succeeds and the second fails.
  Standins::SetAnswer("RegisterAgent", {.status = 9});
  run = Run({"--unregister", "qsn"});
  EXPECT_EQ(run.result.at("unregistered"), "0");
  const std::vector<Standins::Call> calls = Standins::ReadPrivateTrace("RegisterAgent");
  // Two runs give two calls: the failed one is not repeated, whereas a failed registration is
  // tried sixteen times.
  ASSERT_EQ(calls.size(), 2u) << "no retry";
  EXPECT_EQ(calls[0].arguments, (Args{"-o", "unregister", "-s", "zaf"}));
  EXPECT_EQ(calls[1].arguments, (Args{"-o", "unregister", "-s", "qsn"}));
  EXPECT_NE(SetupLogText().find("Try to run command: '" + std::string(RegistrationTest::kToolPath) +
                                "' '-o' 'unregister' '-s' 'zaf'\n"),
            std::string::npos);
}

TEST_F(Unattended, ErrorBoxByExitCode) {
  // Shared by the cases with exit codes 3 and 5. It already ends with a line break, so a detail
  // from the answer is simply appended as the next line.
  const std::string server_header =
      "The registration has failed because the backup agent on this machine could not access the management server "
      "at https://srv.example or the server returned an error response.\n\nEnsure that the server is accessible via "
      "the network. Then, retry the registration.\n";
  // The code and the output are handed to the harness directly, so the error texts are tested
  // without running the tool.
  struct Case {
    const char* what;
    int code;
    // For codes 3 and 5 this is an HTTP status, a semicolon and a body. In the origin chain the
    // innermost text wins: "Outer" holds "Inner", whose own suberror has only a code, so "Inner"
    // is shown. A body that is not JSON adds no detail, and a JSON string is shown with its
    // quotes.
    std::string output;
    // The complete console output. It is empty for code 0, and just the general header for codes
    // without a meaning, negative ones included.
    std::string shown;
  } cases[] = {
      {"success", 0, "ignored", ""},
      {"general failure", 1, "tool says no", std::string(kFailedHeader) + "\ntool says no\n"},
      {"agent service unreachable, port ungrouped", 2, "conn refused",
       "The registration has failed because the agent service could not be reached at localhost:43234\n\nEnsure that "
       "the service is started, 'localhost' resolves to 127.0.0.1 in the /etc/hosts file, and port 43234 is open and "
       "available. Then, retry the registration.\nconn refused\n"},
      {"server error 500", 3, "500;x", server_header},
      {"error description", 3, R"(404;{"error_description": "No such tenant"})", server_header + "No such tenant\n"},
      {"origin chain", 5,
       R"(400;{"origin": {"text": "Outer", "suberror": {"text": "Inner", "suberror": {"code": 1}}}})",
       server_header + "Inner\n"},
      {"origin null", 3, R"(400;{"origin": null})", server_header},
      {"not JSON", 3, "502;<html>", server_header},
      {"a JSON string", 3, R"(400;"plain words")", server_header + "\"plain words\"\n"},
      {"wrong credentials", 4, "x",
       std::string(kFailedHeader) +
           "\nFailed to register the agent on the management server because the specified credentials are incorrect.\n"},
      {"unknown code", 7, "x", std::string(kFailedHeader) + "\n"},
      {"negative code", -1, "x", std::string(kFailedHeader) + "\n"},
  };
  for (const Case& c : cases) {
    // The German locale must not change the result: the expected texts are the English ones, and
    // the port appears as 43234 without a separator.
    const HarnessRun run =
        Run({"--show-error", "https://srv.example", std::to_string(c.code), c.output}, {"LANG=de_DE.UTF-8"});
    EXPECT_EQ(run.exit_status, 0) << c.what;
    EXPECT_EQ(run.output, c.shown) << c.what;
  }
}

TEST_F(Unattended, OAuthFlowRefusesToRunWithoutTheScreen) {
  // This server would answer any request with 200, so the empty request list at the end shows that
  // the refusal comes before the first contact.
  Peers::HttpsServer server = Server(R"({"default": {"status": 200}})");
  // An account on the command line passes the main flow's check; the
  // harness then chooses the OAuth 2.0 helper all the same.
  HarnessRun run = Run({"--auto", "--tarn", server.Url(), "--login", "u", "--password", "p", "--force-oauth"});
  EXPECT_EQ(run.exit_status, 1);
  // The refusal is reported as an internal error and not under the error key, which the other
  // refused runs use.
  EXPECT_NE(run.result["internal_error"].find("OAuth2 device flow is not supported during unattended installation"),
            std::string::npos)
      << run.result["internal_error"] << run.error_output;
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_TRUE(Standins::ReadPrivateTrace("RegisterAgent").empty());
}

}  // namespace
