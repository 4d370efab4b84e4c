// The initial language list comes from /etc/i18n and LANG: each case writes
// the fixture file and runs the first use of the list in a fresh child.
#include "core/common/language.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Runs the first use of the language list in a child and answers the list
// joined by commas.
std::string InitialListIn(const char* i18n, const char* lang) {
  if (i18n) {
    std::ofstream(("/etc/i18n"), std::ios::binary | std::ios::trunc) << i18n;
  } else {
    std::remove("/etc/i18n");
  }
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (lang) setenv("LANG", lang, 1); else unsetenv("LANG");
    std::string joined;
    for (const std::string& name : Common::GetLanguageList())
      joined += (joined.empty() ? "" : ",") + name;
    ssize_t ignored = write(fds[1], joined.data(), joined.size());
    (void)ignored;
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buffer[256];
  ssize_t got;
  while ((got = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, got);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return out;
}

TEST(LanguageSandboxTest, InitialListFromI18nAndLang) {
  struct Case {
    const char* name;
    const char* i18n;
    const char* lang;
    const char* list;
  } cases[] = {
      {"i18n zh_HK, LANG unset", "LANG=zh_HK.UTF-8\n", nullptr, "zh_TW,zh"},
      {"i18n wins over LANG", "LANG=fr_FR.UTF-8\n", "de_DE.UTF-8", "fr"},
      {"quoted value in i18n", "LANG=\"es_ES.UTF-8\"\n", nullptr, "es,es_ES"},
      {"single-quoted value", "LANG='pt_BR.UTF-8'\n", nullptr, "pt_BR,pt"},
      {"i18n with LANG= and line end only: LANG decides", "LANG=\n", "ru_RU.UTF-8", "ru"},
      {"i18n quoted empty: LANG decides", "LANG=\"\"\n", "it_IT", "it"},
      {"i18n shorter than the prefix", "LAN", "ja_JP", "ja"},
      {"no i18n, LANG=C", nullptr, "C", "en"},
      {"no i18n, LANG quoted", nullptr, "\"ko_KR.UTF-8\"", "ko"},
      {"no i18n, LANG unset", nullptr, nullptr, "en"},
      {"i18n LANG=C", "LANG=C\n", "de_DE", "en"},
      {"i18n without line end", "LANG=zh_TW.Big5", nullptr, "zh_TW,zh"},
  };
  for (const Case& c : cases) EXPECT_EQ(InitialListIn(c.i18n, c.lang), c.list) << c.name;
  std::remove("/etc/i18n");
}

}  // namespace

namespace {

int g_hook_calls = 0;
void CountingHook() { ++g_hook_calls; }

// The initial list "es", "es_ES" is not the single name "es": setting "es"
// replaces it and runs the hooks; setting it again does not.
TEST(LanguageSandboxTest, SettingTheFirstNameOfALongerListRunsTheHooks) {
  std::ofstream("/etc/i18n", std::ios::binary | std::ios::trunc) << "LANG=es_ES.UTF-8\n";
  pid_t pid = fork();
  if (pid == 0) {
    bool ok = Common::GetLanguageList() == std::vector<std::string>{"es", "es_ES"};
    Common::RegisterLanguageCallback(CountingHook);
    ok = ok && g_hook_calls == 1;
    ok = ok && Common::SetLanguage("es_MX.UTF-8") && g_hook_calls == 2;
    ok = ok && Common::GetLanguageList() == std::vector<std::string>{"es"};
    ok = ok && Common::SetLanguage("es") && g_hook_calls == 2;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::remove("/etc/i18n");
}

}  // namespace
