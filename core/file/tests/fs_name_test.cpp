// File-name conversion between UTF-16 and the bytes of the file system,
// in this process (whose locale is untouched) and in child processes that
// run under a UTF-8 and a Latin-1 locale.
#include "core/file/unix/fs_name.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "core/file/tests/file_test_util.h"
#include "core/file/unix/posix_dir.h"

namespace {

using FileTest::TempDir;

TEST(FsName, EscapeBlockAndPlainNames) {
  EXPECT_EQ(UnicodeToFsName(u""), "");
  EXPECT_EQ(FsNameToUnicode(""), u"");
  EXPECT_EQ(UnicodeToFsName(nullptr), "");
  // Converter not needed yet: ASCII and escapes map byte for byte.
  EXPECT_EQ(UnicodeToFsName(u"plain.txt"), "plain.txt");
  EXPECT_EQ(UnicodeToFsName(u"a\xF880" u"b\xF8FF"), "a\x80" "b\xFF");
  // Decoding brings the converter up; escapes still map the same way.
  std::u16string decoded = FsNameToUnicode("a\xFF" "b");
  EXPECT_EQ(UnicodeToFsName(decoded), "a\xFF" "b");
  EXPECT_EQ(UnicodeToFsName(u"a\xF880" u"b\xF8FF"), "a\x80" "b\xFF");
  EXPECT_EQ(UnicodeToFsName(u"plain.txt"), "plain.txt");
  // An unpaired surrogate has no bytes in any code page.
  EXPECT_EQ(UnicodeToFsName(u"x\xD800y"), "");
}


TEST(FsName, ConcurrentConversionsAgree) {
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        std::string bytes = std::string("n").append(std::to_string(t * 1000 + i)).append("\xFE\x80");
        if (UnicodeToFsName(FsNameToUnicode(bytes)) != bytes) ++mismatches;
        if (UnicodeToFsName(u"plain\xF8FF") != "plain\xFF") ++mismatches;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, 0);
}

// Runs the child probe of this binary with `lang`; its exit status.
int RunProbe(const std::string& lang, const std::string& locpath, const std::string& dir) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("LANG", lang.c_str(), 1);
    unsetenv("LC_ALL");
    unsetenv("LC_CTYPE");
    if (!locpath.empty()) setenv("LOCPATH", locpath.c_str(), 1);
    setenv("FSNAME_PROBE_DIR", dir.c_str(), 1);
    setenv("FSNAME_PROBE_MODE", lang == "C" ? "ascii" : lang.find("8859") != std::string::npos ? "latin1" : "utf8", 1);
    if (!freopen("/dev/null", "w", stdout)) _exit(126);
    execl("/proc/self/exe", "probe", "--gtest_also_run_disabled_tests",
          "--gtest_filter=FsNameProbe.DISABLED_RoundTrip", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FsName, RandomByteNamesRoundTripUnderUtf8AndLatin1) {
  TempDir tmp;
  // A Latin-1 locale of our own, outside the system's locale directory.
  std::string locales = tmp / "locales";
  std::filesystem::create_directory(locales);
  std::string out = FileTest::Shell("localedef -i en_US -f ISO-8859-1 " + locales +
                                    "/en_US.ISO-8859-1 2>&1; echo status=$?");
  ASSERT_NE(out.find("status=0"), std::string::npos) << out;
  for (const char* lang : {"C.UTF-8", "en_US.ISO-8859-1", "C"}) {
    SCOPED_TRACE(lang);
    std::string dir = tmp / (std::string("names-") + lang);
    std::filesystem::create_directory(dir);
    EXPECT_EQ(RunProbe(lang, locales, dir), 0);
  }
}

// The child: random byte names (every byte but NUL and "/") are created
// with plain system calls, listed through the directory object, converted
// back and reopened; a non-ASCII UTF-16 name goes the other way.
TEST(FsNameProbe, DISABLED_RoundTrip) {
  const char* dir_path = std::getenv("FSNAME_PROBE_DIR");
  ASSERT_NE(dir_path, nullptr);
  std::string mode = std::getenv("FSNAME_PROBE_MODE");
  ASSERT_NE(setlocale(LC_ALL, ""), nullptr);

  std::mt19937 random(12420);
  std::set<std::string> names;
  while (names.size() < 64) {
    std::string name;
    size_t length = 1 + random() % 12;
    for (size_t i = 0; i < length; ++i) {
      char c = static_cast<char>(1 + random() % 255);
      if (c == '/') c = 'x';
      name.push_back(c);
    }
    if (name == "." || name == "..") continue;
    names.insert(name);
  }
  names.insert("apple\xEF\xA3\xBF");  // U+F8FF, inside the escape block
  names.insert("\xEF\xA2\x80" "x\xC3");
  for (const auto& name : names) {
    std::string path = std::string(dir_path) + "/" + name;
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(name.c_str(), f);
    fclose(f);
  }

  std::unique_ptr<posix_dir> dir(new posix_dir(dir_path));
  std::unique_ptr<i_dir::iterator> it(dir->GetIterator());
  ASSERT_NE(it, nullptr);
  std::set<std::string> listed;
  for (; !it->Bad(); it->Next()) {
    std::u16string name = it->GetName();
    std::string bytes = UnicodeToFsName(name);
    EXPECT_TRUE(names.count(bytes)) << "listed name does not convert back";
    listed.insert(bytes);
    std::unique_ptr<si_file> file(dir->OpenI(name.c_str(), 0));
    ASSERT_NE(file, nullptr);
    char buffer[64] = {};
    uint32_t done = 0;
    file->Read(buffer, sizeof(buffer), done);
    EXPECT_EQ(std::string(buffer, done), bytes);
  }
  EXPECT_EQ(it->TakeLastError().Code(), kFileEndOfFile);
  EXPECT_EQ(listed, names);

  // "é" exists in both 8-bit code pages; Cyrillic only in UTF-8.
  if (mode == "utf8") {
    EXPECT_EQ(UnicodeToFsName(u"caf\u00e9"), "caf\xC3\xA9");
    EXPECT_EQ(UnicodeToFsName(u"\u0434\u0430"), "\xD0\xB4\xD0\xB0");
    EXPECT_EQ(FsNameToUnicode("a\xFF" "b"), u"a\xF8FF" u"b");
    EXPECT_EQ(FsNameToUnicode("\x80"), u"\xF880");
    // A valid encoding of an escape-block character stays three bytes.
    EXPECT_EQ(FsNameToUnicode("logo\xEF\xA3\xBF"), u"logo\xF8EF\xF8A3\xF8BF");
    EXPECT_EQ(UnicodeToFsName(FsNameToUnicode("a\xEF\xA2\x80\xC3\xA9\xEF\xA2")), "a\xEF\xA2\x80\xC3\xA9\xEF\xA2");
  } else if (mode == "latin1") {
    EXPECT_EQ(UnicodeToFsName(u"caf\u00e9"), "caf\xE9");
    EXPECT_EQ(UnicodeToFsName(u"\u0434\u0430"), "");
    EXPECT_EQ(FsNameToUnicode("a\xFF" "b"), u"a\u00FF" u"b");
  } else {
    EXPECT_EQ(UnicodeToFsName(u"caf\u00e9"), "");
    EXPECT_EQ(FsNameToUnicode("caf\xC3\xA9"), u"caf\xF8C3\xF8A9");
    // A name without bytes is refused before any system call, never taken
    // for the directory itself.
    const char16_t* nameless = u"caf\u00e9";
    struct stat before;
    ASSERT_EQ(stat(dir_path, &before), 0);
    dir->RemoveDir(nameless);
    EXPECT_EQ(dir->TakeLastError().Code(), kFileDeleteError);
    dir->Remove(nameless);
    EXPECT_EQ(dir->TakeLastError().Code(), kFileDeleteError);
    dir->SetUnixPermissions(nameless, 0777);
    EXPECT_EQ(dir->TakeLastError().Code(), kFileOpenError);
    dir->SetUnixOwner(nameless, 1, 1);
    EXPECT_EQ(dir->TakeLastError().Code(), kFileOpenError);
    dir->CreateSymLink(nameless, u"target");
    EXPECT_EQ(dir->TakeLastError().Code(), kFileCreateError);
    dir->Rename(u"x", nameless);
    EXPECT_EQ(dir->TakeLastError().Code(), kFileRenameError);
    EXPECT_EQ(dir->OpenI(nameless, 0), nullptr);
    EXPECT_EQ(dir->TakeLastError().Code(), kFileOpenError);
    EXPECT_EQ(dir->Create(nameless, 0, nullptr), nullptr);
    EXPECT_EQ(dir->TakeLastError().Code(), kFileCreateError);
    EXPECT_EQ(dir->OpenDir(nameless), nullptr);
    EXPECT_EQ(dir->GetIterator(nameless), nullptr);
    struct stat after;
    ASSERT_EQ(stat(dir_path, &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
  }
}

}  // namespace
