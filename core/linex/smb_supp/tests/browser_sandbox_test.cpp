// The browser's records, iterators, browse and credentials, through the stand-in.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/include/file/file.h"
#include "core/linex/smb_supp/tests/smb_sandbox_fixture.h"

namespace {

using namespace SmbTest;
using Iterator = LinuxEx::BaseBrowser::Iterator;

// Takes ownership of the iterator, so a test can pass the result of a Create call straight in. A
// null iterator gives an empty list, just as an iterator without entries does.
std::vector<std::string> Names(Iterator* iterator) {
  std::unique_ptr<Iterator> owned(iterator);
  std::vector<std::string> names;
  for (; owned && owned->Current(); owned->Next()) names.push_back(Narrow(owned->Current()->name));
  return names;
}

class BrowserTest : public SmbSandboxTest {
 protected:
  // A browse runs "masters" twice, first alone and then with the name server. The first rule has
  // one run in it, so it reports the lines to the first query; the second rule then answers the
  // other query with nothing, and no line is reported twice.
  void Masters(const std::vector<std::string>& lines) {
    standin_.On({.args = {"masters"}, .lines = lines, .times = 1});
    standin_.On({.args = {"masters"}});
  }
  Common::Error error_;
};

// The two lines spell one workgroup in two ways. "Work" came first and stays the name for good,
// while look-ups ignore case. Host names are kept in upper case instead, so "pc-a" is read back as
// "PC-A".
TEST_F(BrowserTest, NamesKeepTheFirstFormOfAWorkgroupAndUpperCaseHosts) {
  Masters({"127.0.3.1 pc-a Work M", "127.0.3.2 pc-b WORK -"});
  EXPECT_EQ(Names(browser_->CreateWorkgroupIterator(error_)), std::vector<std::string>{"Work"});
  auto* work = browser_->GetWorkgroup(u"wOrK");
  ASSERT_NE(work, nullptr);
  std::u16string name;
  ASSERT_FALSE(browser_->GetNameByHolder(work, name).Failed());
  EXPECT_EQ(name, u"Work");
  // The cast reaches the workgroup's own host table. Two entries show that the line with "WORK"
  // joined the record made for "Work".
  auto* hosts = dynamic_cast<Workgroup*>(work);
  ASSERT_EQ(hosts->hosts.size(), 2u);
  ASSERT_FALSE(browser_->GetNameByHolder(hosts->hosts.begin()->second, name).Failed());
  EXPECT_EQ(name, u"PC-A");
  EXPECT_EQ(browser_->GetHostWorkgroup(hosts->hosts.begin()->second), work);
}

// An empty result counts as a finished browse. The second iterator and the workgroup look-up must
// be answered from the tables, so the trace holds just the two queries of the first browse.
TEST_F(BrowserTest, TheNetworkIsBrowsedOnce) {
  standin_.On({.args = {"masters"}});
  std::unique_ptr<Iterator> first(browser_->CreateWorkgroupIterator(error_));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Current(), nullptr) << "nothing reported: an empty network";
  std::unique_ptr<Iterator> second(browser_->CreateWorkgroupIterator(error_));
  EXPECT_EQ(second->Current(), nullptr);
  EXPECT_EQ(browser_->GetWorkgroup(u"WORK"), nullptr);
  EXPECT_EQ(standin_.Trace(), (std::vector<std::string>{"masters", std::string("masters ") + kNameServer}));
}

// Both hosts carry the flag M, so both are asked for their lists. PC1 is in both lists but becomes
// one host, and the second iterator must not run the tool again.
TEST_F(BrowserTest, HostListsAreReadOncePerMaster) {
  Masters({"127.0.3.1 M1 WORK M", "127.0.3.2 M2 WORK M"});
  standin_.On({.args = {"hosts", "127.0.3.1", "M1"}, .lines = {"PC1 WORK x"}});
  standin_.On({.args = {"hosts", "127.0.3.2", "M2"}, .lines = {"PC2 WORK x", "PC1 WORK x"}});
  // Only the browse that this call performs is wanted; the iterator belongs to the caller and is
  // dropped at once.
  delete browser_->CreateWorkgroupIterator(error_);
  auto* work = browser_->GetWorkgroup(u"WORK");
  const std::vector<std::string> all = {"M1", "M2", "PC1", "PC2"};
  EXPECT_EQ(Names(browser_->CreateHostIterator(work, error_)), all);
  EXPECT_EQ(Names(browser_->CreateHostIterator(work, error_)), all);
  EXPECT_EQ(standin_.Runs("hosts 127.0.3.1 M1"), 1u);
  EXPECT_EQ(standin_.Runs("hosts 127.0.3.2 M2"), 1u);
}

// With no master to ask for the host list, the browser first has to find one, then reads the list
// from M1. FS1, known from the look-up, stays beside the listed PC1.
TEST_F(BrowserTest, AWorkgroupWithoutKnownMasterAsksForOne) {
  // Learnt from a look-up, not from the browse: no master known yet.
  Host* fs1 = ResolveAt("FS1", "127.0.3.5");
  ASSERT_NE(fs1, nullptr);
  standin_.On({.args = {"master", "WORK"}, .lines = {"127.0.3.1 M1 WORK M"}});
  standin_.On({.args = {"master", kNameServer, "WORK"}});
  standin_.On({.args = {"hosts", "127.0.3.1", "M1"}, .lines = {"PC1 WORK x"}});
  EXPECT_EQ(Names(browser_->CreateHostIterator(browser_->GetHostWorkgroup(fs1), error_)),
            (std::vector<std::string>{"FS1", "M1", "PC1"}));
  // The count goes by whole words, so a "masters" run would not be part of it. The two runs are
  // the query without and the one with the name server.
  EXPECT_EQ(standin_.Runs("master"), 2u);
}

// FindShare enters a share that the host never listed, while GetShare only looks in the table and
// gives null for an unknown name. The share iterator leaves such entries out; an iterator made
// from a share's holder includes them.
TEST_F(BrowserTest, ShareIteratorShowsListedSharesOnly) {
  Host* host = ResolveAt("FS1", "127.0.3.5");
  standin_.On({.args = {"shares"}, .lines = {"b-listed one", "d-listed two"}});
  auto* hidden = browser_->FindShare(host, u"a-hidden", error_);
  ASSERT_NE(hidden, nullptr);
  ASSERT_NE(browser_->FindShare(host, u"C-Hidden", error_), nullptr);
  EXPECT_EQ(browser_->FindShare(host, u"c-hidden", error_), browser_->GetShare(host, u"C-HIDDEN"));
  EXPECT_EQ(browser_->GetShare(host, u"never-asked"), nullptr);
  EXPECT_EQ(Names(browser_->CreateShareIterator(host, error_)),
            (std::vector<std::string>{"b-listed", "d-listed"}));
  // The order ignores case: "C-Hidden" stands between "b-listed" and "d-listed", where a plain
  // byte comparison would put it first.
  EXPECT_EQ(Names(browser_->CreateIteratorByHolder(hidden, error_)),
            (std::vector<std::string>{"a-hidden", "b-listed", "C-Hidden", "d-listed"}));
  EXPECT_EQ(Names(browser_->CreateIteratorByHolder(host, error_)), std::vector<std::string>{"FS1"});
}

// Each case mounts "docs" as DOMAIN\alice with "pw", then stores the case's pair. A live mount was
// made with the old pair, so it may stay only if the new one means the same account: the domain
// ignores case, the user name and password do not.
TEST_F(BrowserTest, ACredentialsChangeUnmountsUnlessOnlyTheDomainsCaseChanged) {
  struct Case {
    const char* what;
    std::u16string user;
    std::u16string password;
    bool stays_mounted;
  } cases[] = {
      {"same pair", u"DOMAIN\\alice", u"pw", true},
      {"letter case of the domain", u"domain\\alice", u"pw", true},
      {"another user", u"DOMAIN\\bob", u"pw", false},
      {"letter case of the user", u"DOMAIN\\Alice", u"pw", false},
      {"another password", u"DOMAIN\\alice", u"pw2", false},
      {"no domain any more", u"alice", u"pw", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    standin_.Reset();
    browser_ = std::make_unique<Browser>([this] { return now_.load(); });
    Host* host = ResolveAt("FS1", "127.0.3.5");
    MountsBind("docs");
    ASSERT_TRUE(browser_->SetHostCredentials(host, {u"DOMAIN\\alice", u"pw"}));
    std::u16string path;
    ASSERT_FALSE(browser_->MountShare(host, u"docs", path).Failed());
    // The user and password are the last two arguments of the mount run, which shows that the
    // stored pair was used.
    EXPECT_EQ(standin_.Runs("mount 127.0.3.5 FS1 docs " + Narrow(path) + " DOMAIN\\alice pw"), 1u);
    ASSERT_TRUE(IsMounted(Narrow(path)));

    // Storing succeeds in each case, and the new spelling is kept even when the mount stays: after
    // the second case the user reads "domain\alice".
    EXPECT_TRUE(browser_->SetHostCredentials(host, {c.user, c.password}));
    LinuxEx::SmbCredentials stored;
    ASSERT_TRUE(browser_->GetHostCredentials(host, stored));
    EXPECT_EQ(stored.user, c.user);
    EXPECT_EQ(stored.password, c.password);
    EXPECT_EQ(IsMounted(Narrow(path)), c.stays_mounted);
    EXPECT_EQ(std::filesystem::exists(Narrow(path)), c.stays_mounted)
        << "an unmounted share's directory goes with it";
  }
}

// Filled in by the callback and read by the test afterwards. nested_ok is only ever cleared, so
// one failed nested call is not hidden by a later good one.
struct CallbackProbe {
  Browser* browser = nullptr;
  int calls = 0;
  bool nested_ok = true;
};

void CallsBackIn(void* context) {
  auto* probe = static_cast<CallbackProbe*>(context);
  ++probe->calls;
  // From the browse's own thread: must not wait for the browse to end.
  Common::Error error;
  std::unique_ptr<Iterator> groups(probe->browser->CreateWorkgroupIterator(error));
  if (!groups || error.Failed()) probe->nested_ok = false;
  probe->browser->GetWorkgroup(u"WG1");
}

// Three lines report two workgroups, since "wg1" is WG1 in another case, and so the callback runs
// twice. A nested call that waited for the browse would hang the test, because the browse cannot
// end before the callback returns.
TEST_F(BrowserTest, AWorkgroupCallbackMayCallBackIntoTheBrowser) {
  Masters({"127.0.3.1 A WG1 M", "127.0.3.2 B WG2 M", "127.0.3.3 C wg1 M"});
  CallbackProbe probe{browser_.get()};
  // The callback has to be set before the first iterator is made, since that call performs the
  // browse and a later one would find nothing new.
  browser_->SetWorkgroupsChangedCallback(&CallsBackIn, &probe);
  EXPECT_EQ(Names(browser_->CreateWorkgroupIterator(error_)),
            (std::vector<std::string>{"WG1", "WG2"}));
  EXPECT_EQ(probe.calls, 2) << "once per new workgroup";
  EXPECT_TRUE(probe.nested_ok);
}

}  // namespace
