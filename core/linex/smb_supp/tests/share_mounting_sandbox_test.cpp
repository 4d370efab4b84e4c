// Host look-ups, share listings and mounts, through the stand-in: real bind
// mounts and a FUSE file system that can play a host gone down.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/include/file/file.h"
#include "core/linex/smb_supp/smb_errors.h"
#include "core/linex/smb_supp/tests/smb_sandbox_fixture.h"

namespace {

using namespace SmbTest;
using Iterator = LinuxEx::BaseBrowser::Iterator;

// The codes of a chain, outermost first.
std::vector<Common::ErrorCode> Codes(const Common::Error& error) {
  // Follows the next links from the outermost record inwards. An error that holds no record gives
  // an empty vector.
  std::vector<Common::ErrorCode> codes;
  for (const Common::ErrorRecord* r = error.Record(); r != nullptr; r = r->next)
    codes.push_back(r->code);
  return codes;
}

// A share's state, read under its host's lock.
struct ShareView {
  bool mounted;
  int32_t count;
  std::string mount_point;
};

// The fields are copied while the host's lock is held, so the caller can compare them after it is
// released. A missing record gives a count of -1, which cannot be taken for a share with no
// mounts.
ShareView View(Browser& browser, Host* host, const std::u16string& name) {
  auto* share = dynamic_cast<Share*>(browser.GetShare(host, name));
  if (share == nullptr) return {false, -1, "no record"};
  Common::ScopedLock<Common::Mutex> lock(host->lock);
  return {share->mounted, share->mount_count, share->mount_point};
}

// The permission bits come back as decimal text, so callers compare with std::to_string(0700),
// which is "448". A path that cannot be read gives "missing" and matches no mode.
std::string Mode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return "missing";
  return std::to_string(st.st_mode & 0777);
}

class ShareMountingTest : public SmbSandboxTest {
 protected:
  // Creating the iterator is what runs or reuses a listing, so the iterator is deleted at once and
  // the error is the result. Deleting a null iterator is harmless.
  Common::Error ListShares(Host* host) {
    Common::Error error;
    delete browser_->CreateShareIterator(host, error);
    return error;
  }
  Common::Error error_;
};

// The count goes to 2 with the two mounts, then to 1 and 0 with the releases. DOCS and docs are
// one share, so the second mount returns the first path without running the tool.
TEST_F(ShareMountingTest, MountsAreCountedAndTheLastReleaseUnmounts) {
  Host* host = ResolveAt("FS1", "127.0.3.5");
  MountsBind("docs");
  std::u16string first, second;
  ASSERT_FALSE(browser_->MountShare(host, u"docs", first).Failed());
  ASSERT_FALSE(browser_->MountShare(host, u"DOCS", second).Failed());
  EXPECT_EQ(first, second);
  const std::string path = Narrow(first);
  EXPECT_EQ(standin_.Runs("mount"), 1u);
  EXPECT_EQ(standin_.Trace().back(), "mount 127.0.3.5 FS1 docs " + path);
  EXPECT_EQ(ReadFile(path + "/marker"), "docs") << "the fixture directory is on the mount point";
  EXPECT_EQ(browser_->GetShareMountPath(browser_->GetShare(host, u"docs")), path);

  // The first release takes the count from 2 to 1 and leaves the mount in place; the second takes
  // it to 0 and unmounts.
  ASSERT_FALSE(browser_->UmountShare(host, u"docs").Failed());
  EXPECT_TRUE(IsMounted(path));
  ASSERT_FALSE(browser_->UmountShare(host, u"docs").Failed());
  EXPECT_FALSE(IsMounted(path));
  EXPECT_EQ(Mode(path), std::to_string(0700)) << "the mount point stays for the next mount";
  // A release at count 0 succeeds for a share that has a record, whereas a share name without a
  // record is reported as not found.
  EXPECT_FALSE(browser_->UmountShare(host, u"docs").Failed()) << "nothing left to release";
  EXPECT_EQ(browser_->UmountShare(host, u"never").Code(), kFileNotFound);

  // The share was not listed, but a mount shows it from now on.
  standin_.On({.args = {"shares"}});
  std::unique_ptr<Iterator> shares(browser_->CreateShareIterator(host, error_));
  ASSERT_NE(shares, nullptr);
  ASSERT_NE(shares->Current(), nullptr);
  EXPECT_EQ(Narrow(shares->Current()->name), "docs");
}

// A mount of a share without a record leaves nothing behind when it fails: neither a directory nor
// a record for the name. The error keeps the share name in its text.
TEST_F(ShareMountingTest, AFailedMountOfAnUnknownShareRemovesItsTemporaryDirectory) {
  Host* host = ResolveAt("FS1", "127.0.3.5");
  standin_.On({.args = {"mount"}, .status = 1});
  std::u16string path;
  Common::Error error = browser_->MountShare(host, u"ghost", path);
  EXPECT_EQ(Codes(error), (std::vector<Common::ErrorCode>{LinuxEx::kSmbMountFailed, kFileNotReady}));
  EXPECT_NE(error.GetText().find(u"Share name: 'ghost'."), std::u16string::npos);
  EXPECT_TRUE(NetMountDirectories().empty());
  EXPECT_EQ(browser_->GetShare(host, u"ghost"), nullptr);
}

// Asking for the mount point creates the directory but mounts nothing. The path is remembered in
// the share's record, so a second query and the later mount use the same one.
TEST_F(ShareMountingTest, AMountPointIsMadeOnceAndUsedByTheMount) {
  Host* host = ResolveAt("FS1", "127.0.3.5");
  auto* share = browser_->FindShare(host, u"docs", error_);
  std::u16string first, second;
  ASSERT_FALSE(browser_->QueryShareMountPoint(share, first).Failed());
  ASSERT_FALSE(browser_->QueryShareMountPoint(share, second).Failed());
  EXPECT_EQ(first, second);
  EXPECT_EQ(Mode(Narrow(first)), std::to_string(0700));
  EXPECT_FALSE(IsMounted(Narrow(first)));
  // Removed meanwhile: the mount makes it again.
  ::rmdir(Narrow(first).c_str());
  MountsBind("docs");
  std::u16string mounted;
  ASSERT_FALSE(browser_->MountShare(host, u"docs", mounted).Failed());
  EXPECT_EQ(mounted, first);
  EXPECT_TRUE(IsMounted(Narrow(first)));
}

// The outer code is the same for each status, and the inner codes tell the cause. Running out of
// memory or a host that is down leaves the host's credentials alone; the other failure drops them.
TEST_F(ShareMountingTest, StatusesOfAMount) {
  struct Case {
    const char* what;
    int status;
    std::vector<Common::ErrorCode> codes;
    bool keeps_credentials;
  } cases[] = {
      {"out of memory", 12,
       {LinuxEx::kSmbMountFailed, kFileNetworkDisconnected, LinuxEx::kSmbOutOfMemory}, true},
      {"host down", 6, {LinuxEx::kSmbMountFailed, kFileNotReady, Common::kPosixErrorCode}, true},
      {"other failure", 3, {LinuxEx::kSmbMountFailed, kFileNotReady}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The reset has to come before ResolveAt, which adds a rule of its own. Without it the mount
    // rule of the previous case would still answer. The new browser starts without the previous
    // case's host record and credentials.
    standin_.Reset();
    browser_ = std::make_unique<Browser>([this] { return now_.load(); });
    Host* host = ResolveAt("FS1", "127.0.3.5");
    // The credentials must be stored before the mount, or there would be nothing for the failure
    // to keep or drop.
    ASSERT_TRUE(browser_->SetHostCredentials(host, {u"alice", u"pw"}));
    standin_.On({.args = {"mount"}, .status = c.status});
    std::u16string path;
    EXPECT_EQ(Codes(browser_->MountShare(host, u"docs", path)), c.codes);
    LinuxEx::SmbCredentials kept;
    EXPECT_EQ(browser_->GetHostCredentials(host, kept), c.keeps_credentials);
  }
}

// The clock is moved by hand, so the age limit is tested to the second. The tool's run count goes
// 1, 1, 2, 3, 3 over the five listings of FS1.
TEST_F(ShareMountingTest, ListingsAreReusedForFiveMinutesUnlessCredentialsChange) {
  Host* host = ResolveAt("FS1", "127.0.3.5");
  standin_.On({.args = {"shares"}, .lines = {"docs Documents"}});
  ASSERT_FALSE(ListShares(host).Failed());
  // At an age of exactly 300 s the listing is still reused, so the limit is inclusive.
  now_ += 300;
  ASSERT_FALSE(ListShares(host).Failed());
  EXPECT_EQ(standin_.Runs("shares"), 1u);
  now_ += 1;
  ASSERT_FALSE(ListShares(host).Failed());
  EXPECT_EQ(standin_.Runs("shares"), 2u) << "301 s after the last listing";
  // The last listing is 0 s old here, yet new credentials make it stale. The next call runs the
  // tool with them, and the one after reuses that result.
  ASSERT_TRUE(browser_->SetHostCredentials(host, {u"alice", u"pw"}));
  ASSERT_FALSE(ListShares(host).Failed());
  EXPECT_EQ(standin_.Runs("shares 127.0.3.5 FS1 alice pw"), 1u);
  ASSERT_FALSE(ListShares(host).Failed());
  EXPECT_EQ(standin_.Runs("shares"), 3u);

  // The defaults stand in for a host without credentials of its own.
  Host* other = ResolveAt("FS2", "127.0.3.6");
  ASSERT_TRUE(browser_->SetDefaultCredentials({u"guest", u"gpw"}));
  ASSERT_FALSE(ListShares(other).Failed());
  EXPECT_EQ(standin_.Runs("shares 127.0.3.6 FS2 guest gpw"), 1u);
  LinuxEx::SmbCredentials stored;
  // After the listing the host answers with the default user as its credentials, although none
  // were set on it directly.
  ASSERT_TRUE(browser_->GetHostCredentials(other, stored));
  EXPECT_EQ(stored.user, u"guest");
}

// Unlike a mount, a listing adds no outer code of its own, so the chain starts with the file
// error. Access denied drops the stored credentials here because no callback can supply others.
TEST_F(ShareMountingTest, StatusesOfAListing) {
  struct Case {
    const char* what;
    int status;
    std::vector<Common::ErrorCode> codes;
    bool keeps_credentials;
  } cases[] = {
      {"access denied, no password callback", 5, {kFileAccessDenied}, false},
      {"out of memory", 12, {kFileNetworkDisconnected, LinuxEx::kSmbOutOfMemory}, true},
      {"host down", 6, {kFileNotReady, Common::kPosixErrorCode}, true},
      {"other failure", 9, {kFileNotReady, LinuxEx::kSmbToolFailed}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    standin_.Reset();
    browser_ = std::make_unique<Browser>([this] { return now_.load(); });
    Host* host = ResolveAt("FS1", "127.0.3.5");
    ASSERT_TRUE(browser_->SetHostCredentials(host, {u"alice", u"pw"}));
    standin_.On({.args = {"shares"}, .status = c.status});
    Common::Error error = ListShares(host);
    EXPECT_EQ(Codes(error), c.codes);
    // The tool's exit status is kept as a parameter of the second record, behind the general file
    // error.
    if (c.status == 9) {
      EXPECT_EQ(error.Record()->next->NumberParam("Status"), 9u);
    }
    LinuxEx::SmbCredentials kept;
    EXPECT_EQ(browser_->GetHostCredentials(host, kept), c.keeps_credentials);
    // No status leads to a second run, not even access denied, since no password callback is set.
    EXPECT_EQ(standin_.Runs("shares"), 1u);
  }
}

// The browser is handed a plain pointer to the probe, so the probe must outlive the calls that may
// ask for a password. With store off, the callback notes the question but supplies nothing.
struct PasswordProbe {
  Browser* browser = nullptr;
  bool store = false;
  std::vector<std::u16string> texts{};
};

// Returns no error whether or not it stored credentials, so the browser cannot tell from the
// result alone if a retry makes sense. It also calls into the browser from within the browser's
// own call: a lock that SetHostCredentials takes must be free or re-entrant at that point.
Common::Error AnswerPassword(LinuxEx::BaseHolder* holder, const std::u16string& text,
                             void* context) {
  auto* probe = static_cast<PasswordProbe*>(context);
  probe->texts.push_back(text);
  if (probe->store) probe->browser->SetHostCredentials(holder, {u"alice", u"secret"});
  return {};
}

TEST_F(ShareMountingTest, APasswordCallbackGivesTheCredentialsForASecondRun) {
  Host* host = ResolveAt("FS1", "127.0.3.5");
  PasswordProbe probe{browser_.get(), true};
  browser_->SetPasswordCallback(&AnswerPassword, &probe);
  // The rule with credentials comes first because the general "shares" rule below would match that
  // run too. The first run, without credentials, gets status 5; the callback stores alice and
  // secret, and the second run lists docs.
  standin_.On({.args = {"shares", "127.0.3.5", "FS1", "alice", "secret"}, .lines = {"docs D"}});
  standin_.On({.args = {"shares"}, .status = 5});
  ASSERT_FALSE(ListShares(host).Failed());
  EXPECT_EQ(standin_.Runs("shares"), 2u);
  EXPECT_EQ(probe.texts, std::vector<std::u16string>{u""});
}

// A callback that succeeds without storing credentials must not lead to a loop: the listing and
// the mount each ask once, run once and end with access denied.
TEST_F(ShareMountingTest, APasswordCallbackThatStoresNothingEndsAfterOneRun) {
  Host* host = ResolveAt("FS1", "127.0.3.5");
  PasswordProbe probe{browser_.get(), false};
  browser_->SetPasswordCallback(&AnswerPassword, &probe);
  standin_.On({.args = {"shares"}, .status = 5});
  standin_.On({.args = {"mount"}, .status = 5});
  EXPECT_EQ(Codes(ListShares(host)), std::vector<Common::ErrorCode>{kFileAccessDenied});
  EXPECT_EQ(standin_.Runs("shares"), 1u);
  std::u16string path;
  EXPECT_EQ(Codes(browser_->MountShare(host, u"Docs", path)),
            (std::vector<Common::ErrorCode>{LinuxEx::kSmbMountFailed, kFileAccessDenied}));
  EXPECT_EQ(standin_.Runs("mount"), 1u);
  // A listing asks with an empty text, a mount with the share's name in the caller's spelling.
  EXPECT_EQ(probe.texts, (std::vector<std::u16string>{u"", u"Docs"}));
  EXPECT_TRUE(NetMountDirectories().empty());
}

TEST_F(ShareMountingTest, AMountAskedForCredentialsRunsAgainWithThem) {
  Host* host = ResolveAt("FS1", "127.0.3.5");
  PasswordProbe probe{browser_.get(), true};
  browser_->SetPasswordCallback(&AnswerPassword, &probe);
  // The refusal serves one run, so the repeated mount falls to the bind rule added after it.
  standin_.On({.args = {"mount"}, .status = 5, .times = 1});
  MountsBind("docs");
  std::u16string path;
  ASSERT_FALSE(browser_->MountShare(host, u"docs", path).Failed());
  std::vector<std::string> trace = standin_.Trace();
  ASSERT_EQ(standin_.Runs("mount"), 2u);
  EXPECT_EQ(trace.back(), "mount 127.0.3.5 FS1 docs " + Narrow(path) + " alice secret");
  EXPECT_TRUE(IsMounted(Narrow(path)));
  EXPECT_EQ(NetMountDirectories().size(), 1u) << "the first attempt's directory is gone";
}

// The tool can refuse to describe a host that does exist. The caller then gets both an error and a
// record without a workgroup, and the later answer is filled into that same record, so a pointer
// to it stays good.
TEST_F(ShareMountingTest, AHostThatWantsCredentialsBecomesAPlaceholder) {
  standin_.On({.args = {"resolve"}, .status = 1});
  // This rule stands ahead of the shorter "status NAS" rule, which would also match a run with
  // credentials.
  standin_.On({.args = {"status", "NAS", "user", "password"}, .lines = {"127.0.3.7 NAS WORK -"}});
  standin_.On({.args = {"status", "NAS"}, .status = 5});
  auto* first = browser_->ResolveHost(u"nas", error_, nullptr, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Codes(error_), (std::vector<Common::ErrorCode>{LinuxEx::kSmbHostNameFailed, kFileAccessDenied}));
  // The name given as "nas" is stored and passed to the tool in capitals.
  EXPECT_EQ(std::u16string(error_.Record()->WideParam("hostName")), u"NAS");
  EXPECT_EQ(browser_->GetHostWorkgroup(first), nullptr);

  EXPECT_EQ(browser_->ResolveHost(u"NAS", error_, nullptr, nullptr), first);
  // The repeated refusal is answered from the placeholder, with the access error alone and no
  // outer record around it.
  EXPECT_EQ(Codes(error_), std::vector<Common::ErrorCode>{kFileAccessDenied});
  EXPECT_EQ(standin_.Runs("status NAS"), 1u) << "asked again without credentials: no run";

  const LinuxEx::SmbCredentials credentials{u"user", u"password"};
  EXPECT_EQ(browser_->ResolveHost(u"nas", error_, nullptr, &credentials), first);
  EXPECT_FALSE(error_.Failed());
  EXPECT_EQ(standin_.Runs("status NAS user password"), 1u);
  auto* host = dynamic_cast<Host*>(first);
  // The address and workgroup are read straight from the record, so the host's lock is held for
  // the rest of the test.
  Common::ScopedLock<Common::Mutex> lock(host->lock);
  EXPECT_EQ(host->address, "127.0.3.7");
  ASSERT_NE(host->workgroup, nullptr);
  EXPECT_EQ(Narrow(host->workgroup->name), "WORK");
}

// A failure is not remembered: the second look-up follows at once, the third after 61 s, and all
// three go to the tool. Each tries "resolve" with the name server, "resolve" without it, and
// "status".
TEST_F(ShareMountingTest, AFailedLookUpIsAskedAgain) {
  standin_.On({.args = {"resolve"}, .status = 1});
  standin_.On({.args = {"status"}, .status = 1});
  EXPECT_EQ(browser_->ResolveHost(u"ghost", error_, nullptr, nullptr), nullptr);
  EXPECT_EQ(Codes(error_), (std::vector<Common::ErrorCode>{LinuxEx::kSmbHostNameFailed, kFileNotFound}));
  EXPECT_EQ(browser_->ResolveHost(u"ghost", error_, nullptr, nullptr), nullptr);
  now_ += 61;
  EXPECT_EQ(browser_->ResolveHost(u"ghost", error_, nullptr, nullptr), nullptr);
  EXPECT_EQ(standin_.Runs("status GHOST"), 3u);
  EXPECT_EQ(standin_.Trace().front(), std::string("resolve ") + kNameServer + " GHOST");
  EXPECT_EQ(standin_.Runs("resolve GHOST"), 3u);
}

// The second mount call finds the share marked as mounted but its host down. It has to clear the
// stale mount, ask for the address again and mount at the same path, so that the path given out
// earlier keeps working.
TEST_F(ShareMountingTest, AHostGoneDownIsUnmountedResolvedAndMountedAgain) {
  Host* host = ResolveAt("FS1", "127.0.3.5");
  const std::string down = std::string(kStateDir) + "/fs1-down";
  // The FUSE mount serves the first run and fails once the flag file exists. The second run falls
  // to the bind rule below.
  standin_.On({.args = {"mount"}, .times = 1, .mount = "fuse", .program = SMB_TEST_FS, .down_flag = down});
  MountsBind("docs");
  std::u16string first;
  ASSERT_FALSE(browser_->MountShare(host, u"docs", first).Failed());
  const std::string path = Narrow(first);
  ASSERT_TRUE(IsMounted(path));

  // The temporary stream is closed at the end of this statement, so the flag file is in place
  // before the stat below.
  std::ofstream(down) << "down";
  struct stat st;
  ASSERT_NE(::stat(path.c_str(), &st), 0);
  // errno belongs to the stat just above, so no other system call may come between them.
  ASSERT_EQ(errno, EHOSTDOWN);
  std::u16string second;
  ASSERT_FALSE(browser_->MountShare(host, u"docs", second).Failed());
  EXPECT_EQ(second, first);
  EXPECT_EQ(ReadFile(path + "/marker"), "docs") << "mounted anew";
  // One run comes from ResolveAt and one from the renewed look-up before the second mount.
  EXPECT_EQ(standin_.Runs(std::string("resolve ") + kNameServer + " FS1"), 2u);
  EXPECT_EQ(standin_.Runs("mount"), 2u);
  ShareView view = View(*browser_, host, u"docs");
  EXPECT_TRUE(view.mounted);
  EXPECT_EQ(view.count, 2) << "the count survives the stale mount";
}

// The tool claims success without mounting, which makes the later unmount fail. The share must
// then keep its mounted state, its path and its count of 1, as if the release had not been asked
// for.
TEST_F(ShareMountingTest, AnUnmountThatFailsKeepsTheShareMounted) {
  Host* host = ResolveAt("FS1", "127.0.3.5");
  standin_.On({.args = {"mount"}});  // reports success, mounts nothing
  std::u16string path;
  ASSERT_FALSE(browser_->MountShare(host, u"docs", path).Failed());
  EXPECT_EQ(browser_->UmountShare(host, u"docs").Code(), kFileNotFound);
  ShareView view = View(*browser_, host, u"docs");
  EXPECT_TRUE(view.mounted);
  EXPECT_EQ(view.count, 1);
  EXPECT_EQ(view.mount_point, Narrow(path));
  // Not mounted over: the next mount counts up.
  ASSERT_FALSE(browser_->MountShare(host, u"docs", path).Failed());
  // The second mount raises the count on the kept state without another run of the tool.
  EXPECT_EQ(standin_.Runs("mount"), 1u);
}

}  // namespace
