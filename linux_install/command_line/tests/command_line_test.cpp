// What the parser derives from a command line. Each case parses in a child
// process of its own: the option values live for the whole process.
#include "linux_install/command_line/command_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/newt_binding/text_ui_loader.h"
#include "linux_install/error/error.h"
#include "linux_install/options/options.h"

namespace {

// Parses `words` (after the program name) and prints the derived values on
// standard error; a raised error prints its kind.
[[noreturn]] void ParseAndReport(std::vector<std::string> words) {
  // The private path names no file, so popt has to come from its system sonames.
  NewtBinding::LoadTextUiLibrary(NewtBinding::kPoptSonames, "/nonexistent/libpopt.so", true);
  std::vector<char*> argv;
  std::string program = "/opt/tbsetup";
  argv.push_back(program.data());
  // The pointers lead into `program` and `words`, which are not resized afterwards, so they stay
  // valid through the parse.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  ResolveProgramPath(argv[0]);
  try {
    // The closing null is in the vector but not in the count: `--purge` alone makes three elements
    // and an argc of 2.
    ParseOptions(static_cast<int>(argv.size() - 1), argv.data());
  } catch (const FatalError& error) {
    // An expected error also ends with status 0, so outcomes are told apart by their text, and
    // another status means the child failed in an unforeseen way.
    std::fprintf(stderr, "fatal: %s\n", error.Description());
    std::exit(0);
  } catch (const ExitError& error) {
    std::fprintf(stderr, "exit %d\n", error.Code());
    std::exit(0);
  }
  const SetupOptions& o = g_options;
  std::fprintf(stderr, "auto=%d uninstall=%d oauth=%d private=%d port=%d\n", o.auto_setup,
               o.uninstall, IsOAuthAllowed(), NewtBinding::ForcePrivateLibraries,
               o.http_proxy_port);
  std::exit(0);
}

// The rows pin the edges of the derivations. `--token` alone leaves OAuth allowed, but adding
// `--auto` turns it off, as do a login, a password and registration with credentials. Port 65535
// is accepted, while 65536 is refused with a message on standard error before the exit code, so
// that report spans two lines.
TEST(CommandLineTest, DerivedValues) {
  struct Case {
    std::vector<std::string> words;
    std::string report;
  } cases[] = {
      {{}, "auto=0 uninstall=0 oauth=1 private=0 port=0"},
      {{"--purge"}, "auto=0 uninstall=1 oauth=1 private=0 port=0"},
      {{"--auto-update"}, "auto=1 uninstall=0 oauth=0 private=0 port=0"},
      {{"-a"}, "auto=1 uninstall=0 oauth=0 private=0 port=0"},
      {{"--token", "t"}, "auto=0 uninstall=0 oauth=1 private=0 port=0"},
      {{"--token", "t", "--auto"}, "auto=1 uninstall=0 oauth=0 private=0 port=0"},
      {{"--login", "me"}, "auto=0 uninstall=0 oauth=0 private=0 port=0"},
      {{"--password", "pw"}, "auto=0 uninstall=0 oauth=0 private=0 port=0"},
      {{"--register-with-credentials"}, "auto=0 uninstall=0 oauth=0 private=0 port=0"},
      {{"-s"}, "auto=0 uninstall=0 oauth=1 private=1 port=0"},
      {{"--http-proxy-host", "h", "--http-proxy-port", "65535"},
       "auto=0 uninstall=0 oauth=1 private=0 port=65535"},
      {{"--http-proxy-host", "h", "--http-proxy-port", "65536"},
       "tbsetup: Invalid argument 65536: number too large or too small\nexit 1"},
      {{"--token", "t", "--password", "p", "--login", "l"},
       "fatal: Options '--login' and '--token' are mutually exclusive."},
      {{"--http-proxy-password", "p"}, "fatal: Please specify the HTTP proxy IP/name"},
  };
  // EXPECT_EXIT parses in a child, so values set by one row cannot leak into the next. The report
  // is matched as a regular expression from ^ to $, so extra output on standard error fails the
  // row, and a new report has to escape characters that are special there.
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& word : c.words) joined += word + " ";
    // The usage goes to standard output; the report is standard error.
    EXPECT_EXIT(ParseAndReport(c.words), testing::ExitedWithCode(0), "^" + c.report + "\n$")
        << joined;
  }
}

// The words of `argv` as the process's command line shows them after the
// secrets are hidden, and the copy handed to the parser.
struct Hidden {
  std::vector<std::string> shown;
  std::vector<std::string> parsed;
};

Hidden Hide(std::vector<std::string> words) {
  // The program name goes in before the pointers are taken, since a later insertion could move the
  // strings and leave the pointers dangling. `words` is this function's own copy, so the stars do
  // not reach the case's words, which the caller still compares with.
  words.insert(words.begin(), "tbsetup");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  char** copy = HideSecretArguments(static_cast<int>(words.size()), argv.data());
  Hidden hidden;
  for (size_t i = 1; i < words.size(); ++i) {
    hidden.shown.push_back(argv[i]);
    hidden.parsed.push_back(copy[i]);
  }
  // The copy has to end in a null as a real argv does, although argc does not count it.
  EXPECT_EQ(copy[words.size()], nullptr);
  return hidden;
}

// The stars keep the value's length: `tok3n` becomes five, `pw` two. In `-dwpw` the `d` takes no
// value, so `w` is reached and takes `pw`. In `-password` the `p` comes first and takes `assword`,
// so the `w` inside it is no option and `x` stays readable.
TEST(CommandLineTest, SecretValuesAreStarredOutInTheProcessArgumentsOnly) {
  using Words = std::vector<std::string>;
  struct Case {
    const char* what;
    Words words;
    Words shown;
  } cases[] = {
      {"token as the next word", {"--token", "tok3n", "--tarn", "https://x"},
       {"--token", "*****", "--tarn", "https://x"}},
      {"token after =", {"--token=tok3n"}, {"--token=*****"}},
      {"every secret option",
       {"--password", "pw", "--http-proxy-password=px", "--qms-password", "qm", "--login", "me",
        "--qms-login", "q"},
       {"--password", "**", "--http-proxy-password=**", "--qms-password", "**", "--login", "me",
        "--qms-login", "q"}},
      {"short option, value in the word", {"-wpw"}, {"-w**"}},
      {"short option in a cluster", {"-dwpw"}, {"-dw**"}},
      {"short option, value in the next word", {"-w", "pw"}, {"-w", "**"}},
      {"short option with =", {"-w=pw"}, {"-w=**"}},
      {"a value that looks like an option is the login's",
       {"--login", "--password", "stray"}, {"--login", "--password", "stray"}},
      {"the port cluster takes the rest", {"-password", "x"}, {"-password", "x"}},
      {"nothing after the end of the options", {"--", "--token", "t"}, {"--", "--token", "t"}},
      {"a secret option without value", {"--token"}, {"--token"}},
  };
  for (const Case& c : cases) {
    Hidden hidden = Hide(c.words);
    EXPECT_EQ(hidden.shown, c.shown) << c.what;
    EXPECT_EQ(hidden.parsed, c.words) << c.what;
  }
}

// The parser reads the values from the copy, not the starred-out words.
[[noreturn]] void HideParseAndReport() {
  NewtBinding::LoadTextUiLibrary(NewtBinding::kPoptSonames, "/nonexistent/libpopt.so", true);
  std::vector<std::string> words = {"/opt/tbsetup", "--token", "tok3n", "-w", "pw"};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  char** copy = HideSecretArguments(static_cast<int>(words.size()), argv.data());
  ResolveProgramPath(copy[0]);
  try {
    ParseOptions(static_cast<int>(words.size()), copy);
  } catch (const FatalError& error) {
    std::fprintf(stderr, "fatal: %s\n", error.Description());
  }
  // Both values are stored before the conflict is raised, so they can still be read here. Indexes
  // 2 and 4 are the words after `--token` and `-w`.
  std::fprintf(stderr, "token=%s password=%s shown=%s,%s\n", g_options.token, g_options.password,
               argv[2], argv[4]);
  std::exit(0);
}

TEST(CommandLineTest, TheParserReadsTheHiddenValues) {
  EXPECT_EXIT(HideParseAndReport(), testing::ExitedWithCode(0),
              "^fatal: Options '--password' and '--token' are mutually exclusive.\n"
              "token=tok3n password=pw shown=\\*\\*\\*\\*\\*,\\*\\*\n$");
}

}  // namespace
