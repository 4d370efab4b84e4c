/*
 * Turns the command line into g_options through a popt table whose entries mostly write straight
 * into their fields. HideSecretArguments copies the arguments and then masks secret values in the
 * originals, so ParseOptions needs the returned copy to see the real ones. Parsing runs in stages:
 * complete the table, let popt read the words, report unusable input with the usage text, then
 * apply implied options and reject combinations that conflict. The table is shared by parsing,
 * help texts and masking, so a new option affects all three.
 */
#include "linux_install/command_line/command_line.h"

#include <popt.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/common/language.h"
#include "core/common/message_catalog.h"
#include "core/common/resource/resource.h"
#include "core/newt_binding/text_ui_loader.h"
#include "linux_install/error/error.h"
#include "linux_install/options/options.h"
#include "linux_install/newt/console_text.h"

namespace {

// Catalogue texts of the option descriptions and messages.
enum : Common::MessageId {
  kShowVersion = 1027,
  kAutomaticSetup = 1028,
  kIgnoreDependencies = 1029,
  kUninstall = 1030,
  kRemovesConfiguration = 1031,
  kOwnLibraries = 1032,
  kTempDirectory = 1033,
  kComponentId = 1034,
  kBackupServiceUrl = 1035,
  kAccountLogin = 1036,
  kAccountPassword = 1037,
  kRegistrationToken = 1038,
  kForceCredentials = 1039,
  kProxyHost = 1040,
  kProxyPort = 1041,
  kProxyLogin = 1042,
  kProxyPassword = 1043,
  kInvalidArgumentWithReason = 1044,
  kInvalidArgument = 1045,
  kMutuallyExclusive = 1142,
  kProxyHostMissing = 1143,
};

// The value poptGetNextOpt returns for --http-proxy-port, so that its range
// is checked as it is parsed.
constexpr int kProxyPortValue = 1;

constexpr int kHidden = POPT_ARGFLAG_DOC_HIDDEN;

// The option table: descriptions of catalogue texts are filled in once per
// run (Describe), the others are fixed English texts.
struct poptOption g_table[] = {
    {"version", 'v', POPT_ARG_NONE, &g_options.version, 0, nullptr, nullptr},
    {"product-info", 0, POPT_ARG_NONE, &g_options.product_info, 0, "print product info", nullptr},
    {"voltrap-list", 0, POPT_ARG_NONE, &g_options.voltrap_list, 0, "print binary voltrap versions",
     nullptr},
    {"components-list", 0, POPT_ARG_NONE, &g_options.components_list, 0,
     "print installer components", nullptr},
    {"auto", 'a', POPT_ARG_NONE, &g_options.auto_setup, 0, nullptr, nullptr},
    {"skip-prereq-check", 0, POPT_ARG_NONE, &g_options.skip_prereq_check, 0,
     "skip prerequisites check", nullptr},
    {"force-weak-voltrap", 0, POPT_ARG_NONE, &g_options.force_weak_voltrap, 0,
     "force weak voltrap(do not try to build)", nullptr},
    {"skip-svc-start", 0, POPT_ARG_NONE, &g_options.skip_svc_start, 0, "skip services start",
     nullptr},
    {"strict", 't', POPT_ARG_NONE, &g_options.strict, 0, "make all warnings into errors", nullptr},
    {"nodeps", 'n', POPT_ARG_NONE, &g_options.nodeps, 0, nullptr, nullptr},
    {"uninstall", 'u', POPT_ARG_NONE, &g_options.uninstall, 0, nullptr, nullptr},
    {"purge", 0, POPT_ARG_NONE, &g_options.purge, 0, nullptr, nullptr},
    {"disable-native-shared", 's', POPT_ARG_NONE, &g_options.disable_native_shared, 0, nullptr,
     nullptr},
    {"debug", 'd', POPT_ARG_NONE, &g_options.debug, 0, "verbose log information", nullptr},
    {"auto-update", 0, POPT_ARG_NONE | kHidden, &g_options.auto_update, 0, "auto update flag",
     nullptr},
    {"remote-install", 0, POPT_ARG_NONE | kHidden, &g_options.remote_install, 0,
     "remote installation flag", nullptr},
    {"tmp-dir", 0, POPT_ARG_STRING, &g_options.tmp_dir, 0, nullptr, nullptr},
    {"id", 'i', POPT_ARG_STRING, &g_options.id, 0, nullptr, nullptr},
    {"ssl", 'e', POPT_ARG_STRING, &g_options.ssl, 0, "use ssl", nullptr},
    {"port", 'p', POPT_ARG_STRING, &g_options.port, 0, "port address", nullptr},
    {"skip-registration", 0, POPT_ARG_NONE, &g_options.skip_registration, 0,
     "skip registration on tarn/qms", nullptr},
    {"tarn", 'C', POPT_ARG_STRING, &g_options.tarn, 0, nullptr, nullptr},
    {"login", 'g', POPT_ARG_STRING, &g_options.login, 0, nullptr, nullptr},
    {"password", 'w', POPT_ARG_STRING, &g_options.password, 0, nullptr, nullptr},
    {"token", 0, POPT_ARG_STRING, &g_options.token, 0, nullptr, nullptr},
    {"register-with-credentials", 0, POPT_ARG_NONE, &g_options.register_with_credentials, 0,
     nullptr, nullptr},
    {"qms-address", 0, POPT_ARG_STRING | kHidden, &g_options.qms_address, 0, "qms address",
     nullptr},
    {"qms-login", 0, POPT_ARG_STRING | kHidden, &g_options.qms_login, 0, "qms login", nullptr},
    {"qms-password", 0, POPT_ARG_STRING | kHidden, &g_options.qms_password, 0, "qms password",
     nullptr},
    {"dms", 'M', POPT_ARG_NONE | kHidden, &g_options.dms, 0, "role dms", nullptr},
    {"http-proxy-host", 0, POPT_ARG_STRING, &g_options.http_proxy_host, 0, nullptr, nullptr},
    {"http-proxy-port", 0, POPT_ARG_INT, &g_options.http_proxy_port, kProxyPortValue, nullptr,
     nullptr},
    {"http-proxy-login", 0, POPT_ARG_STRING, &g_options.http_proxy_login, 0, nullptr, nullptr},
    {"http-proxy-password", 0, POPT_ARG_STRING, &g_options.http_proxy_password, 0, nullptr,
     nullptr},
    {"packages-bundle", 'B', POPT_ARG_STRING, &g_options.packages_bundle, 0,
     "bundle with packages file name", nullptr},
    {"language", 0, POPT_ARG_STRING, &g_options.language, 0, nullptr, nullptr},
    {nullptr, 0, POPT_ARG_INCLUDE_TABLE, nullptr, 0, "Help options:", nullptr},
    POPT_TABLEEND,
};

// The options whose values never stay visible in the process's argv.
constexpr const char* kSecretOptions[] = {"password", "http-proxy-password", "qms-password",
                                          "token"};

// The walk ends at the first row with neither a long nor a short name, which is the help include
// row and not the table's end mark. Options must stand above that row, or they get no description
// here and their values are not masked by ScrubSecrets.
struct poptOption* FindOption(const char* long_name) {
  for (struct poptOption* option = g_table; option->longName || option->shortName; ++option)
    if (option->longName && std::strcmp(option->longName, long_name) == 0) return option;
  return nullptr;
}

// The description texts stay for the run: the table points into them.
void Describe() {
  static bool described = false;
  if (described) return;
  described = true;
  struct Text {
    const char* option;
    Common::MessageId id;
  } const texts[] = {
      {"version", kShowVersion},
      {"auto", kAutomaticSetup},
      {"nodeps", kIgnoreDependencies},
      {"uninstall", kUninstall},
      {"purge", kRemovesConfiguration},
      {"disable-native-shared", kOwnLibraries},
      {"tmp-dir", kTempDirectory},
      {"id", kComponentId},
      {"tarn", kBackupServiceUrl},
      {"login", kAccountLogin},
      {"password", kAccountPassword},
      {"token", kRegistrationToken},
      {"register-with-credentials", kForceCredentials},
      {"http-proxy-host", kProxyHost},
      {"http-proxy-port", kProxyPort},
      {"http-proxy-login", kProxyLogin},
      {"http-proxy-password", kProxyPassword},
  };
  // The lookup result is used unchecked, so each name listed above must match a long name in
  // g_table exactly.
  for (const Text& text : texts)
    FindOption(text.option)->descrip = ToConsoleText(Common::GetMessageTextW(text.id), 0);

  // Static because the table keeps only a pointer to the characters. With languages "en" and "de"
  // the text becomes "force language, available languages:en,de".
  static std::string language = [] {
    std::vector<std::string> languages = Common::GetAvailableLanguages();
    std::string text = "force language";
    if (languages.empty()) return text + ", no languages available";
    text += ", available languages:";
    for (size_t i = 0; i < languages.size(); ++i) text += (i ? "," : "") + languages[i];
    return text;
  }();
  FindOption("language")->descrip = language.c_str();
}

// Frees the popt context on every way out of its scope, thrown errors included. poptContext is
// itself a pointer type, so the alias below strips the pointer to get what unique_ptr expects.
struct ContextDeleter {
  void operator()(poptContext context) const { poptFreeContext(context); }
};
using Context = std::unique_ptr<std::remove_pointer_t<poptContext>, ContextDeleter>;

// A command line that could not be read: the usage, and status 1, so that
// a script that mistyped an option does not take the run for an install.
// (--help and --usage end in the option library itself, with status 0.)
[[noreturn]] void PrintUsageAndExit(Context& context) {
  poptPrintUsage(context.get(), stdout, 0);
  context.reset();
  throw ExitError(1);
}

[[noreturn]] void RaiseOptionConflict(const char* option, const char* other) {
  throw FatalError(Common::GetMessageTextW(kMutuallyExclusive), option, other);
}

// Only the host can stand alone; a port, login or password without it is fatal. Port 0 counts as
// not given, so "--http-proxy-port=0" by itself passes.
void ValidateProxyOptions() {
  if (!g_options.http_proxy_host && (g_options.http_proxy_port != 0 || g_options.http_proxy_login ||
                                     g_options.http_proxy_password))
    throw FatalError(Common::GetMessageTextW(kProxyHostMissing));
}

// Overwrites the value of every secret option in argv, as the parser read
// it: "--name=value", "--name value", or a short option cluster whose
// option takes the rest of the word or the next word.
void ScrubSecrets(int argc, char** argv) {
  // Works in place and keeps the length, so the word's terminator and its neighbours in argv stay
  // intact: "abc" becomes "***". A null value, from an option that ends the command line, is
  // ignored.
  auto scrub = [](char* value) {
    if (value) std::memset(value, '*', std::strlen(value));
  };
  // Compares long names even when the option was typed as a letter, so "-w" and "--password" are
  // both caught by one entry.
  auto secret = [](const struct poptOption* option) {
    if (!option || !option->longName) return false;
    for (const char* name : kSecretOptions)
      if (std::strcmp(option->longName, name) == 0) return true;
    return false;
  };
  // The mask removes flag bits such as kHidden; without it a hidden switch like "--dms" would seem
  // to take a value and swallow the next word.
  auto takes_value = [](const struct poptOption* option) {
    return option && (option->argInfo & POPT_ARG_MASK) != POPT_ARG_NONE;
  };
  for (int i = 1; i < argc; ++i) {
    char* word = argv[i];
    // Words after a bare "--" are not options to popt, so there are no option values left to mask.
    if (std::strcmp(word, "--") == 0) break;
    if (std::strncmp(word, "--", 2) == 0) {
      char* equals = std::strchr(word, '=');
      // For "--password=abc" the equals sign is at index 10, and 10 - 2 gives the 8 characters of
      // "password". Without one, the rest of the word is the name.
      std::string name(word + 2, equals ? equals - word - 2 : std::strlen(word) - 2);
      const struct poptOption* option = FindOption(name.c_str());
      if (!takes_value(option)) continue;
      // The next word is consumed even when the option is not secret, because it is a value
      // whatever it looks like. In "--tarn -wx" the word "-wx" belongs to "--tarn" and must not be
      // read as a password option.
      char* value = equals ? equals + 1 : (i + 1 < argc ? argv[++i] : nullptr);
      if (secret(option)) scrub(value);
    } else if (word[0] == '-' && word[1] != '\0') {
      // Letters are taken one by one until one needs a value. In "-awabc" the "a" is a plain
      // switch, then "w" takes "abc" as the password; in "-aw abc" the value is the next word.
      for (char* p = word + 1; *p; ++p) {
        const struct poptOption* option = nullptr;
        for (const struct poptOption* o = g_table; o->longName || o->shortName; ++o)
          if (o->shortName == *p) option = o;
        if (!takes_value(option)) continue;
        char* value = p[1] ? p + 1 : (i + 1 < argc ? argv[++i] : nullptr);
        if (value && *value == '=') ++value;
        if (secret(option)) scrub(value);
        // The rest of the word was the value, so its characters must not be looked up as options.
        break;
      }
    }
  }
}

}  // namespace

// Returns a null-terminated argument array that still holds the real values, while the caller's
// own array is masked. A second call rebuilds the static storage and makes pointers from the first
// one invalid.
char** HideSecretArguments(int argc, char** argv) {
  // The copy lives for the run: the program name points into it.
  static std::vector<std::string> words;
  static std::vector<char*> copy;
  words.assign(argv, argv + argc);
  copy.clear();
  // These pointers refer to the strings' own buffers, so the vector must not be altered once they
  // are taken.
  for (std::string& word : words) copy.push_back(word.data());
  copy.push_back(nullptr);
  // Has to follow the copying, because it overwrites the very characters the copy is made from.
  ScrubSecrets(argc, argv);
  return copy.data();
}

void ParseOptions(int argc, char** argv) {
  // The help table is looked up at run time, so its row in g_table has a null pointer until the
  // loop below fills it in. That must happen before poptGetContext is given the table.
  auto* help = static_cast<struct poptOption*>(NewtBinding::ResolveTextUiSymbol("poptHelpOptions"));
  for (struct poptOption& option : g_table)
    if (option.argInfo == POPT_ARG_INCLUDE_TABLE) option.arg = help;
  Describe();

  // A copy named "<name>.inst" reports itself as "<name>".
  if (argc > 0 && argv[0]) {
    // Only a suffix is cut: "tbsetup.inst" becomes "tbsetup", while "tbsetup.inst.old" stays. The
    // name is shortened in place, before popt and the error messages use it.
    char* inst = std::strstr(argv[0], ".inst");
    if (inst && inst[5] == '\0') *inst = '\0';
  }

  Context context(poptGetContext("tbsetup", argc, const_cast<const char**>(argv), g_table, 0));
  // Only the system-wide configuration: aliases and exec lines of a user's
  // own file must not steer a program that runs as root.
  poptReadConfigFile(context.get(), "/etc/popt");
  int rc;
  // popt returns a positive number only for entries with a non-zero value field, here the proxy
  // port; the others are stored without leaving the call. -1 means the words are used up, and
  // anything lower is an error.
  while ((rc = poptGetNextOpt(context.get())) > 0) {
    if (rc == kProxyPortValue &&
        (g_options.http_proxy_port < 0 || g_options.http_proxy_port > 65535)) {
      // A number such as 70000 fits an int, so popt accepts it. Setting its overflow code here
      // sends the case through the same message and exit as popt's own errors.
      rc = POPT_ERROR_OVERFLOW;
      break;
    }
  }
  if (rc < -1) {
    // The catalogue text serves as the printf format, so every translation has to take three
    // strings in this order: program, option, reason. The NOALIAS flag makes popt name the option
    // as the user typed it, not what an alias expanded to.
    std::fprintf(stderr, ToConsoleText(Common::GetMessageTextW(kInvalidArgumentWithReason), 0),
                 GetProgramName(), poptBadOption(context.get(), POPT_BADOPTION_NOALIAS),
                 poptStrerror(rc));
    PrintUsageAndExit(context);
  }
  // No positional arguments are accepted, so the first word left over is reported and ends the
  // run.
  if (const char* stray = poptGetArg(context.get())) {
    std::fprintf(stderr, ToConsoleText(Common::GetMessageTextW(kInvalidArgument), 0),
                 GetProgramName(), stray);
    PrintUsageAndExit(context);
  }
  // The messages above print text that the context holds, so it is released only after them.
  context.reset();
  NewtBinding::ForcePrivateLibraries = g_options.disable_native_shared;

  // Implied options are set before the checks below, which rely on them: "--auto-update" turns on
  // automatic setup, and that in turn rules out OAuth.
  if (g_options.purge) g_options.uninstall = 1;
  if (g_options.auto_update) g_options.auto_setup = 1;
  // A token excludes each credential option. The first clash found is the only one reported, since
  // the error ends parsing.
  if (g_options.token) {
    if (g_options.register_with_credentials)
      RaiseOptionConflict("--register-with-credentials", "--token");
    if (g_options.login) RaiseOptionConflict("--login", "--token");
    if (g_options.password) RaiseOptionConflict("--password", "--token");
  }
  // OAuth is switched off for automatic setup, with or without a token, and when login details are
  // given. A token alone in an interactive run leaves the setting as it was.
  if (g_options.auto_setup || (!g_options.token && (g_options.register_with_credentials ||
                                                    g_options.login || g_options.password)))
    SetOAuthAllowed(false);
  ValidateProxyOptions();
}
