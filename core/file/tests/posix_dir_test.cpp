// POSIX directories and their iterators on real fixtures: listing against
// ls and stat, path joining, entry changes, special directories, requests,
// recursive creation and removal, atomic replacement.
#include "core/file/unix/posix_dir.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "core/file/atomic_file.h"
#include "core/file/file_utils.h"
#include "core/file/tests/file_test_util.h"
#include "core/file/unix/fs_name.h"
#include "core/file/unix/posix_dir_iterator.h"

namespace {

using FileTest::ReadAll;
using FileTest::Shell;
using FileTest::TempDir;

// A missing record and a missing parameter both give "(none)", so a comparison fails with readable
// text and no string is built from null.
std::string Param(const Common::Error& error, const char* name) {
  const char* value = error.Record() != nullptr ? error.Record()->AnsiParam(name) : nullptr;
  return value != nullptr ? value : "(none)";
}

// A directory with one entry of every kind that needs no privileges.
class PosixDirFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.Write("plain.txt", "hello");
    tmp_.Write(".profile", "p");
    // Names that begin with two dots are ordinary entries; only "." and ".." themselves may be
    // left out of a listing.
    tmp_.Write("..x", "dots");
    tmp_.Write("..data", "more dots");
    // The bytes 0xFF and 0xFE occur in no valid UTF-8, so this name cannot be decoded as text.
    tmp_.Write("bad\xff\xfe" "name", "raw");
    std::filesystem::create_directory(tmp_ / "sub");
    tmp_.Write("sub/inner", "i");
    ASSERT_EQ(mkfifo((tmp_ / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("../nowhere", (tmp_ / "dangling").c_str()), 0);
    ASSERT_EQ(symlink("sub", (tmp_ / "to_sub").c_str()), 0);
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::string socket_path = tmp_ / "sock";
    // The address holds the path in a fixed array, and the strict comparison leaves room for the
    // closing null that strcpy writes.
    if (socket_path.size() < sizeof(address.sun_path)) {
      std::strcpy(address.sun_path, socket_path.c_str());
      bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    }
    // The entry made by bind stays in the directory after the socket is closed.
    close(s);
    dir_ = std::make_unique<posix_dir>(tmp_.Path());
  }
  TempDir tmp_;
  std::unique_ptr<posix_dir> dir_;
};

// Takes the raw mode as stat's %f prints it: "81a4" is 0x81A4, whose type bits are 0x8000, a
// regular file.
uint32_t TypeFromStatHex(const std::string& hex) {
  unsigned mode = std::stoul(hex, nullptr, 16);
  switch (mode & S_IFMT) {
    case S_IFCHR: return kEntryCharDevice;
    case S_IFBLK: return kEntryBlockDevice;
    case S_IFIFO: return kEntryFifo;
    case S_IFSOCK: return kEntrySocket;
    case S_IFLNK: return kEntrySymLink;
    case S_IFDIR: return kEntryDirectory;
    default: return kEntryRegular;
  }
}

TEST_F(PosixDirFixture, ListingAgreesWithLsAndStat) {
  // name -> "type size inode links mode mtime" as the tools see it.
  std::string script = "cd '" + tmp_.Path() +
                       "' && LC_ALL=C ls -A -1 --quoting-style=literal | while IFS= read -r n; do "
                       "LC_ALL=C stat --printf '%n\\t%f\\t%s\\t%i\\t%h\\t%Y\\n' -- \"$n\"; done";
  // Both sides become maps from name to a text row, so the order of the listing does not matter
  // and a missing, extra or differing entry fails the final comparison.
  std::map<std::string, std::string> expected;
  std::istringstream lines(Shell(script));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string name, mode_hex, size, inode, links, mtime;
    // The name is read up to the tab, so spaces in it would survive; the other fields have no
    // blanks and can be split at white space.
    std::getline(fields, name, '\t');
    fields >> mode_hex >> size >> inode >> links >> mtime;
    // The mode is turned from hexadecimal to decimal to match the number from GetUnixMode, type
    // bits included: 81a4 becomes 33188.
    expected[name] = std::to_string(TypeFromStatHex(mode_hex)) + " " + size + " " + inode + " " + links + " " +
                     std::to_string(std::stoul(mode_hex, nullptr, 16)) + " " + mtime;
  }
  // SetUp makes nine entries and the socket, so this also insists that the socket was bound.
  ASSERT_GE(expected.size(), 10u);
  EXPECT_TRUE(expected.count("..x") && expected.count("..data") && expected.count(".profile"));

  std::map<std::string, std::string> listed;
  std::unique_ptr<i_dir::iterator> it(dir_->GetIterator());
  ASSERT_NE(it, nullptr);
  // The iterator stands on its first entry when it is created. Running off the end is reported as
  // an error, so the code checked after the loop tells a complete listing from one that broke off.
  for (; !it->Bad(); it->Next()) {
    // Converting back to file system bytes makes the key equal to what ls printed, even for the
    // name that cannot be decoded.
    std::string name = UnicodeToFsName(it->GetName());
    uint32_t type = it->GetType();
    // Modification times are in milliseconds, stat's %Y in whole seconds, hence the division by
    // 1000.
    std::string row = std::to_string(type) + " " + std::to_string(it->GetSize()) + " " +
                      std::to_string(it->GetFileIndex()) + " " + std::to_string(it->GetLinkCount()) + " " +
                      std::to_string(it->GetUnixMode()) + " " + std::to_string(it->GetModificationTime() / 1000);
    listed[name] = row;
    EXPECT_EQ(it->IsHidden(), name[0] == '.') << name;
  }
  EXPECT_EQ(it->TakeLastError().Code(), kFileEndOfFile);
  EXPECT_EQ(listed, expected);
}

TEST_F(PosixDirFixture, EntryEdgeCases) {
  struct {
    const char16_t* name;
    uint32_t type;
    uint64_t size;
    const char16_t* link;
  } cases[] = {
      {u"fifo", kEntryFifo, 0, nullptr},
      {u"dangling", kEntrySymLink, 10, u"../nowhere"},
      {u"to_sub", kEntrySymLink, 3, u"sub"},
      {u"sub", kEntryDirectory, 0, nullptr},
      {u"..x", kEntryRegular, 4, nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(FileTest::Narrow(c.name));
    std::unique_ptr<i_dir::iterator> it(dir_->GetIterator(c.name));
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->GetType(), c.type);
    // A directory's size depends on the file system, so the 0 in its row is not compared. For a
    // link the size is the length of its text: "../nowhere" has 10 characters.
    if (c.type != kEntryDirectory) {
      EXPECT_EQ(it->GetSize(), c.size);
    }
    const char16_t* link = it->GetLinkTarget();
    // Null means the entry is no link. It is replaced by a text before the comparison because a
    // string cannot be built from a null pointer.
    EXPECT_EQ(link == nullptr ? std::u16string(u"(null)") : std::u16string(link),
              c.link == nullptr ? std::u16string(u"(null)") : std::u16string(c.link));
    EXPECT_EQ(std::u16string(it->GetName()), c.name);
    it->Next();
    EXPECT_EQ(it->LastError().Code(), kFileNotSupported) << "a single entry has one position";
  }

  // The undecodable name comes back in the escape block and reopens by name
  // and by identifier.
  std::unique_ptr<i_dir::iterator> it(dir_->GetIterator());
  std::unique_ptr<file_identifier> id;
  std::u16string name;
  for (; !it->Bad(); it->Next()) {
    name = it->GetName();
    if (name.find(u'\xF8FF') != std::u16string::npos) {
      id.reset(it->GetIdentifier());
      break;
    }
  }
  ASSERT_NE(id, nullptr);
  // Each undecodable byte becomes the character 0xF800 plus its value, so 0xFF is U+F8FF and 0xFE
  // is U+F8FE, and the original bytes can be recovered.
  EXPECT_EQ(name, u"bad\xF8FF\xF8FEname");
  // Both ways of opening must lead to the same file; each result is owned by the caller and is
  // taken over inside the loop.
  for (si_file* opened : {dir_->OpenI(name.c_str(), 0), dir_->OpenI(id.get(), 0)}) {
    std::unique_ptr<si_file> file(opened);
    ASSERT_NE(file, nullptr);
    char buffer[8];
    uint32_t done = 0;
    file->Read(buffer, sizeof(buffer), done);
    EXPECT_EQ(std::string(buffer, done), "raw");
  }
  std::unique_ptr<file_identifier> copy(id->Clone());
  // With the original gone, the clone has to hold the name bytes itself for the checks below to
  // work.
  id.reset();
  auto* raw = dynamic_cast<the_identifier*>(copy.get());
  ASSERT_NE(raw, nullptr);
  EXPECT_STREQ(raw->RawName(), "bad\xff\xfe" "name");
  // The name is 3 + 2 + 4 = 9 bytes, so the expected length is one more than strlen would give.
  EXPECT_EQ(raw->RawLength(), 10u);
  std::unique_ptr<i_dir::iterator> by_id(dir_->GetIterator(copy.get()));
  ASSERT_NE(by_id, nullptr);
  EXPECT_EQ(by_id->GetSize(), 3u);
}

TEST_F(PosixDirFixture, EmptyDirectoryAndSelfIterators) {
  std::filesystem::create_directory(tmp_ / "empty");
  std::unique_ptr<posix_dir> empty(dir_->OpenDir(u"empty"));
  std::unique_ptr<i_dir::iterator> it(empty->GetIterator());
  ASSERT_NE(it, nullptr);
  // An empty directory still gives an iterator, which is at its end from the start; a null
  // iterator is kept for failure. Without an entry the name is an empty string, while the
  // identifier is null.
  EXPECT_EQ(it->LastError().Code(), kFileEndOfFile);
  EXPECT_EQ(std::u16string(it->GetName()), u"");
  EXPECT_EQ(it->GetIdentifier(), nullptr);

  posix_dir root("/");
  std::unique_ptr<i_dir::iterator> self(root.GetSelfIterator());
  ASSERT_NE(self, nullptr);
  // The root has no last path component to use as a name, so it is called by its separator.
  EXPECT_EQ(std::u16string(self->GetName()), u"/");
  EXPECT_EQ(self->GetType(), kEntryDirectory);
  self->Next();
  EXPECT_EQ(self->LastError().Code(), kFileNotSupported);
  EXPECT_TRUE(self->IsHidden());
  // Once Next has failed there is no entry to ask: the mode is all ones and not that of the root
  // directory, and the entry counts as hidden.
  EXPECT_EQ(self->GetUnixMode(), 0xFFFFFFFFu);
}

TEST_F(PosixDirFixture, MissingDirectoryFailsOnFirstUse) {
  std::unique_ptr<posix_dir> missing(dir_->OpenDir(u"no/such"));
  ASSERT_NE(missing, nullptr);
  // Opening a directory does not look at the disk, so nothing has failed yet. The error appears
  // later on the opened object, not on its parent.
  EXPECT_FALSE(dir_->Bad());
  EXPECT_EQ(missing->GetIterator(), nullptr);
  Common::Error error = missing->TakeLastError();
  EXPECT_EQ(error.Code(), kFileNotFound);
  // The error carries the joined path, not the relative name that was passed to OpenDir.
  EXPECT_EQ(Param(error, "path"), tmp_ / "no/such");
  EXPECT_EQ(missing->GetSelfIterator(), nullptr);
  EXPECT_EQ(missing->LastError().Code(), kFileNotFound);
}

TEST(PosixDirPaths, JoiningNormalisesAgainstThePathText) {
  struct {
    const char* base;
    const char16_t* name;
    const char* joined;
  } cases[] = {
      {"/x", u"a/../b", "/x/b"},   {"/x", u"", "/x"},          {"/x", u".", "/x"},
      {"/x", u"./a//b/", "/x/a/b"}, {"/x", u"../..", "/"},     {"/x/y", u"/etc/passwd", "/etc/passwd"},
      {"/", u"tmp", "/tmp"},        {"/x", u"..x", "/x/..x"},  {"/x", u"a/./../../..", "/"},
  };
  for (auto& c : cases) {
    posix_dir dir(c.base);
    // The joining works on text alone, so "/x" need not exist. A ".." removes the component before
    // it and stops at the root: "../.." from "/x" gives "/".
    EXPECT_EQ(dir.GetPath(c.name), c.joined) << c.base << " + " << FileTest::Narrow(c.name);
    EXPECT_FALSE(dir.Bad());
  }
  posix_dir x("/x");
  // Without a name the path ends in a separator; for the root, which already is one, it is not
  // doubled.
  EXPECT_EQ(FileTest::Narrow(x.GetPath()), "/x/");
  posix_dir root("/");
  EXPECT_EQ(FileTest::Narrow(root.GetPath()), "/");

  std::unique_ptr<i_dir> passwd_dir(x.OpenDir(u"/etc"));
  std::unique_ptr<si_file> passwd(x.OpenI(u"/etc/passwd", 0));
  EXPECT_NE(passwd, nullptr) << "an absolute name ignores the directory";

  const char16_t* path = u"some/where/file.txt";
  // The call splits the path: the returned directory stands for everything before the last
  // component, and the caller's pointer is moved on to that component.
  std::unique_ptr<posix_dir> holder(x.OpenDirOfPath(&path));
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->NativePath(), "/x/some/where");
  EXPECT_EQ(std::u16string(path), u"file.txt");
  const char16_t* bare = u"file.txt";
  // With no directory part the result is the same directory and the name stays as it was.
  std::unique_ptr<posix_dir> same(x.OpenDirOfPath(&bare));
  EXPECT_EQ(same->NativePath(), "/x");
  EXPECT_EQ(std::u16string(bare), u"file.txt");
}

TEST(PosixDirPaths, CheckedJoinOfOutsideNames) {
  // GetPath accepts absolute names and "..", which lead out of the directory. CheckedEntryPath
  // takes only a single component naming an entry directly in it, though "..data" is such a name.
  posix_dir dir("/srv/unpack");
  struct {
    const char16_t* name;
    const char* path;  // null: refused
  } cases[] = {
      {u"package.rpm", "/srv/unpack/package.rpm"},
      {u"..data", "/srv/unpack/..data"},
      {u"", nullptr},
      {u".", nullptr},
      {u"..", nullptr},
      {u"../etc/passwd", nullptr},
      {u"/etc/passwd", nullptr},
      {u"a/b", nullptr},
      {u"x\xD800", nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(FileTest::Narrow(c.name));
    // The preset text shows that a refusal empties the path, so a caller cannot go on with an old
    // value. The lone surrogate is refused because it has no bytes.
    std::string path = "untouched";
    Common::Error error = dir.CheckedEntryPath(c.name, path);
    if (c.path != nullptr) {
      EXPECT_FALSE(error.Failed());
      EXPECT_EQ(path, c.path);
    } else {
      EXPECT_EQ(error.Code(), kFileOpenError);
      EXPECT_EQ(path, "");
    }
  }
}

TEST(PosixDirPaths, CompareLocation) {
  // The result is 0 for the same place, 1 when the argument lies below this directory and 2
  // otherwise. Whole components count, so "/ab" is not below "/a" although the text begins alike.
  posix_dir a("/a"), ab("/ab"), a_b("/a/b"), root("/"), x("/x"), a2("/a");
  EXPECT_EQ(a.CompareLocation(&ab), 2);
  EXPECT_EQ(a.CompareLocation(&a_b), 1);
  EXPECT_EQ(root.CompareLocation(&x), 1);
  EXPECT_EQ(a.CompareLocation(&a2), 0);
  EXPECT_EQ(a.CompareLocation(&a), 0);
  // The order matters: a parent passed as the argument is not below its child.
  EXPECT_EQ(a_b.CompareLocation(&a), 2);
  EXPECT_EQ(a.CompareLocation(nullptr), 2);
}

TEST(PosixDirPaths, SpecialDirectories) {
  posix_dir dir("/");
  struct {
    uint32_t id;
    const char* path;
  } fixed[] = {{kSpecialDirVarLib, "/var/lib"}, {kSpecialDirTemp, "/tmp"}, {kSpecialDirLog, "/var/log"}};
  for (auto& c : fixed) {
    std::unique_ptr<posix_dir> special(dir.OpenSpecialDir(c.id));
    ASSERT_NE(special, nullptr);
    EXPECT_EQ(special->NativePath(), c.path);
  }
  // HOME belongs to the whole process, so its value is copied here and put back below for the
  // tests that run later.
  std::string saved = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", "/home/someone", 1);
  std::unique_ptr<posix_dir> home(dir.OpenSpecialDir(kSpecialDirHome2));
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(home->NativePath(), "/home/someone");
  // The cast gives both list elements one type. A relative HOME and a missing one are refused
  // alike, since neither gives a fixed place.
  for (const char* value : {"relative/home", static_cast<const char*>(nullptr)}) {
    if (value) setenv("HOME", value, 1); else unsetenv("HOME");
    EXPECT_EQ(dir.OpenSpecialDir(kSpecialDirHome), nullptr);
    EXPECT_EQ(dir.TakeLastError().Code(), kFileOpenError);
  }
  if (saved.empty()) unsetenv("HOME"); else setenv("HOME", saved.c_str(), 1);
  // An unknown number is reported as not supported, unlike a known directory whose place cannot be
  // worked out, which gives kFileOpenError.
  EXPECT_EQ(dir.OpenSpecialDir(150), nullptr);
  EXPECT_EQ(dir.TakeLastError().Code(), kFileNotSupported);
}

TEST_F(PosixDirFixture, ChangingEntries) {
  // Rename into a directory that does not exist names both paths.
  dir_->Rename(u"plain.txt", u"nodir/plain.txt");
  Common::Error error = dir_->TakeLastError();
  EXPECT_EQ(error.Code(), kFileNotFound);
  // A rename involves two names, so the error holds the source as path1 and the destination as
  // path2.
  EXPECT_EQ(Param(error, "path1"), tmp_ / "plain.txt");
  EXPECT_EQ(Param(error, "path2"), tmp_ / "nodir/plain.txt");

  // chmod through a link would change its target.
  tmp_.Write("target", "t");
  // The mode is set explicitly so that the check after the refused change does not depend on the
  // process's umask.
  chmod((tmp_ / "target").c_str(), 0600);
  symlink("target", (tmp_ / "link").c_str());
  dir_->SetUnixPermissions(u"link", 0777);
  EXPECT_EQ(dir_->TakeLastError().Code(), kFileNotSupported);
  struct stat st;
  stat((tmp_ / "target").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  access_rights rights{0, 0640};
  dir_->SetAccessRights(u"target", &rights);
  EXPECT_FALSE(dir_->Bad());
  stat((tmp_ / "target").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  dir_->CreateDeviceNode(u"node", 5, 0644, 0, 0);
  error = dir_->TakeLastError();
  EXPECT_EQ(error.Code(), kFileCreateError);
  EXPECT_EQ(error.Record()->next, nullptr) << "refused before any system call";
  // The same call can make a FIFO, which needs no privileges, unlike device nodes.
  dir_->CreateDeviceNode(u"pipe", kEntryFifo, 0600, 0, 0);
  EXPECT_FALSE(dir_->Bad());
  std::unique_ptr<i_dir::iterator> pipe(dir_->GetIterator(u"pipe"));
  ASSERT_NE(pipe, nullptr);
  EXPECT_EQ(pipe->GetType(), kEntryFifo);

  // The link's text is stored as given, neither joined to the directory nor checked for existence.
  dir_->CreateSymLink(u"l", u"../t");
  EXPECT_FALSE(dir_->Bad());
  char text[16] = {};
  // readlink adds no closing null; the zeroed buffer supplies it for the string comparison.
  EXPECT_EQ(readlink((tmp_ / "l").c_str(), text, sizeof(text)), 4);
  EXPECT_STREQ(text, "../t");
  dir_->CreateHardLink(u"hard", u"target");
  EXPECT_FALSE(dir_->Bad());
  stat((tmp_ / "target").c_str(), &st);
  // The new name and the old one share a single inode, so its link count rises from 1 to 2.
  EXPECT_EQ(st.st_nlink, 2u);

  dir_->CreateDir(u"made", nullptr);
  dir_->CreateDir(u"made", nullptr);
  // Here an existing directory is an error, while CreateDirRecursive counts it as success.
  EXPECT_EQ(dir_->TakeLastError().Code(), kFileExists);
  std::unique_ptr<posix_dir> made(dir_->OpenDir(u"made"));
  // The "." is joined away to the directory's own path before the removal; rmdir itself refuses a
  // path that ends in ".".
  made->RemoveDir(u".");
  EXPECT_FALSE(made->Bad());
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "made"));

  dir_->Remove(u"plain.txt");
  EXPECT_FALSE(dir_->Bad());
  dir_->Remove(u"plain.txt");
  EXPECT_EQ(dir_->TakeLastError().Code(), kFileNotFound);
}

TEST_F(PosixDirFixture, Requests) {
  // Times are in milliseconds: 1600000000500 is split into 1600000000 seconds and 500 ms, which is
  // 500000000 ns.
  entry_times_request times{kIoctlSetEntryTimes, u"plain.txt", 1600000000500, 0, 1500000000000};
  dir_->IOCTL(&times);
  EXPECT_FALSE(dir_->Bad());
  struct stat st;
  stat((tmp_ / "plain.txt").c_str(), &st);
  EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 500000000);
  // Only the name changes in the request. A link is refused, as it is for permissions, so no time
  // is set through it.
  times.Name = u"dangling";
  dir_->IOCTL(&times);
  EXPECT_EQ(dir_->TakeLastError().Code(), kFileNotSupported);

  // None of these levels exist, yet the request succeeds: the device numbers are those of the file
  // system the nearest existing ancestor is on, while the path keeps the full name and ends in a
  // separator.
  std::unique_ptr<posix_dir> deep(dir_->OpenDir(u"not/yet/there"));
  symbolic_path_request sym{kIoctlGetSymbolicPath, 0, 0, nullptr, 0, 0};
  deep->IOCTL(&sym);
  EXPECT_FALSE(deep->Bad());
  stat(tmp_.Path().c_str(), &st);
  EXPECT_EQ(sym.Major, major(st.st_dev));
  EXPECT_EQ(sym.Minor, minor(st.st_dev));
  EXPECT_EQ(FileTest::Narrow(sym.Path), tmp_ / "not/yet/there/");

  struct statfs fs;
  statfs(tmp_.Path().c_str(), &fs);
  file_system_type_request type{kIoctlGetFileSystemType, {}};
  dir_->IOCTL(&type);
  EXPECT_FALSE(dir_->Bad());
  // ext2, ext3 and ext4 share this type number, so one name stands for all of them. On other file
  // systems the name is left unchecked.
  if (fs.f_type == 0xEF53) {
    EXPECT_EQ(FileTest::Narrow(type.Name), "EXT2");
  }

  uint64_t total = 0, free = 0, available = 0;
  dir_->GetDriveSize(total, free, available);
  EXPECT_FALSE(dir_->Bad());
  EXPECT_EQ(total, static_cast<uint64_t>(fs.f_bsize) * fs.f_blocks);
  // Free space may include blocks reserved for root, so it can exceed what is available. Neither
  // is compared with statfs, because other processes may change them between the two calls.
  EXPECT_GE(free, available);

  uint32_t flags = 0xFFFFFFFF;
  Common::Error flags_error = GetFileFlags(dir_.get(), u"plain.txt", flags);
  // Other file systems may keep no inode flags, so success is demanded only here; a missing name
  // must fail on all of them.
  if (fs.f_type == 0xEF53) {
    EXPECT_FALSE(flags_error.Failed());
    EXPECT_NE(flags, 0xFFFFFFFFu);
  }
  EXPECT_EQ(GetFileFlags(dir_.get(), u"missing", flags).Code(), kFileNotFound);

  ioctl_request unknown{FourCharCode("ZZZZ")};
  dir_->IOCTL(&unknown);
  EXPECT_EQ(dir_->TakeLastError().Code(), kFileNotSupported);
  EXPECT_EQ(dir_->GetDirType(), kDirTypePosix);
  EXPECT_TRUE(dir_->IsCaseSensitive());
  // On POSIX a backslash is an ordinary character of a file name.
  EXPECT_FALSE(dir_->IsSeparator(u'\\'));
}

TEST_F(PosixDirFixture, CreateDirRecursive) {
  // Only "sub" exists, so two levels have to be made, the parent before its child.
  std::unique_ptr<posix_dir> deep(dir_->OpenDir(u"sub/b/c"));
  EXPECT_FALSE(CreateDirRecursive(deep.get()).Failed());
  EXPECT_TRUE(std::filesystem::is_directory(tmp_ / "sub/b/c"));
  EXPECT_FALSE(CreateDirRecursive(deep.get()).Failed()) << "an existing directory is success";
  // Only the directory itself must not be a link: missing levels below a
  // linked ancestor are created through it.
  std::unique_ptr<posix_dir> below_link(dir_->OpenDir(u"to_sub/x/y"));
  EXPECT_FALSE(CreateDirRecursive(below_link.get()).Failed());
  EXPECT_TRUE(std::filesystem::is_directory(tmp_ / "sub/x/y"));

  // The target may not be a link even if it leads to a directory, and a regular file blocks the
  // path both as the target and as a level above it.
  struct {
    const char16_t* name;
  } refused[] = {{u"to_sub"}, {u"plain.txt"}, {u"plain.txt/below"}, {u"dangling"}};
  for (auto& c : refused) {
    SCOPED_TRACE(FileTest::Narrow(c.name));
    std::unique_ptr<posix_dir> target(dir_->OpenDir(c.name));
    EXPECT_TRUE(CreateDirRecursive(target.get()).Failed());
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(tmp_ / "plain.txt"));
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "nowhere"));
}

TEST_F(PosixDirFixture, RemoveDirRecursiveRemovesEverythingAndFollowsNoLink) {
  TempDir outside;
  outside.Write("keep", "k");
  // A walk that skipped every name beginning with ".." would leave this directory behind, and then
  // its parents could not be removed.
  std::filesystem::create_directories(tmp_ / "sub/deeper/..data");
  tmp_.Write("sub/deeper/..data/f", "f");
  // The link itself has to be unlinked; descending through it would delete "keep" in the other
  // directory.
  ASSERT_EQ(symlink(outside.Path().c_str(), (tmp_ / "sub/outside").c_str()), 0);

  std::unique_ptr<posix_dir> top(new posix_dir(tmp_.Path()));
  // With true the directory is emptied but stays; with false, as used below, it is removed as
  // well.
  RemoveDirRecursive(top.get(), true);
  EXPECT_TRUE(std::filesystem::is_directory(tmp_.Path()));
  EXPECT_TRUE(std::filesystem::is_empty(tmp_.Path())) << Shell("ls -A " + tmp_.Path());
  EXPECT_EQ(ReadAll(outside / "keep"), "k");

  std::filesystem::create_directories(tmp_ / "gone/x");
  std::unique_ptr<posix_dir> gone(dir_->OpenDir(u"gone"));
  RemoveDirRecursive(gone.get(), false);
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "gone"));
}

TEST_F(PosixDirFixture, ReplaceFileAtomically) {
  tmp_.Write("settings.xml", "old");
  std::string fresh = "new content";
  // The mode passed here becomes that of the new file.
  EXPECT_FALSE(ReplaceFileAtomically(*dir_, u"settings.xml", fresh.data(), fresh.size(), 0600).Failed());
  EXPECT_EQ(ReadAll(tmp_ / "settings.xml"), fresh);
  struct stat st;
  stat((tmp_ / "settings.xml").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  Common::Error error = ReplaceFileAtomically(tmp_ / "nodir/settings.xml", "x", 1);
  EXPECT_EQ(error.Code(), kFileNotFound);
  // "sub" exists, but a path that ends in a separator has no file name to create.
  EXPECT_EQ(ReplaceFileAtomically(tmp_ / "sub/", "x", 1).Code(), kFileCreateError);
  // No temporary file is left behind.
  EXPECT_EQ(Shell("cd " + tmp_.Path() + " && ls -A | grep -c '^\\.settings' || true"), "0\n");
}

// The working directory is read once per process: a removed one gives "/".
TEST(CreatePosixDir, RemovedWorkingDirectoryGivesRoot) {
  TempDir tmp;
  // The child has to be the first to ask for the working directory, since a value already read by
  // the parent would be inherited through fork. Its changes of directory also leave the parent's
  // alone.
  pid_t pid = fork();
  if (pid == 0) {
    std::string gone = tmp / "cwd";
    mkdir(gone.c_str(), 0700);
    // Exit codes 2 and 3 mean that the setup failed, 1 that the result was wrong. _exit ends the
    // child without running destructors, so the parent's temporary directory is not cleaned up by
    // it.
    if (chdir(gone.c_str()) != 0 || rmdir(gone.c_str()) != 0) _exit(2);
    std::unique_ptr<posix_dir> first(CreatePosixDir());
    if (chdir("/tmp") != 0) _exit(3);
    // The working directory is valid again by now, so "/" here shows that the first answer was
    // kept.
    std::unique_ptr<posix_dir> later(CreatePosixDir());
    _exit(first->NativePath() == "/" && later->NativePath() == "/" ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::unique_ptr<posix_dir> here(CreatePosixDir());
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  EXPECT_EQ(here->NativePath(), cwd);
}

}  // namespace
