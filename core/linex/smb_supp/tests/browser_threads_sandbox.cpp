// Several threads on one browser at once: iterating, resolving, mounting and
// changing credentials. Built into a binary of its own so that the
// ThreadSanitizer pass runs it.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/linex/smb_supp/tests/smb_sandbox_fixture.h"

namespace {

using namespace SmbTest;
using Iterator = LinuxEx::BaseBrowser::Iterator;

// Rounds of each thread. The credentials thread alternates between odd and even rounds, so four
// rounds store each of its values twice.
constexpr int kRounds = 4;

// Answers a password request by storing a pair on the same browser that is waiting for the answer,
// so the request must not hold anything that SetHostCredentials needs. The empty error means that
// the mount can be tried again.
Common::Error StoreCredentials(LinuxEx::BaseHolder* holder, const std::u16string&, void* context) {
  static_cast<Browser*>(context)->SetHostCredentials(holder, {u"alice", u"pw"});
  return {};
}

using BrowserThreadsTest = SmbSandboxTest;

// Four threads share one browser with empty tables at the start, so the first browse, the look-ups
// and the first mount overlap.
TEST_F(BrowserThreadsTest, IteratingResolvingMountingAndCredentialsAtOnce) {
  standin_.On({.args = {"masters"}, .lines = {"127.0.3.1 M1 WORK M"}, .times = 1});
  standin_.On({.args = {"masters"}});
  // The pauses stretch the tool's runs, so that other threads reach the tables while a query is
  // still under way.
  standin_.On({.args = {"hosts"}, .lines = {"PC1 WORK x", "PC2 WORK x", "FS1 WORK x"}, .pause = 0.05});
  for (const char* name : {"PC1", "PC2", "FS1", "M1"})
    standin_.On({.args = {"resolve", kNameServer, name},
                 .lines = {std::string("127.0.4.1 ") + name + " WORK -"},
                 .pause = 0.02});
  // The first mount is refused until credentials come.
  standin_.On({.args = {"mount"}, .status = 5, .times = 1});
  standin_.On({.args = {"shares"}, .lines = {"docs D", "pub P"}, .pause = 0.05});
  MountsBind("docs");
  browser_->SetPasswordCallback(&StoreCredentials, browser_.get());

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // Walks from workgroups to hosts to shares while the other threads enter and change records.
  threads.emplace_back([&] {
    for (int round = 0; round < kRounds; ++round) {
      Common::Error error;
      std::unique_ptr<Iterator> groups(browser_->CreateWorkgroupIterator(error));
      if (!groups) {
        ++failures;
        continue;
      }
      for (; groups->Current(); groups->Next()) {
        std::unique_ptr<Iterator> hosts(browser_->CreateHostIterator(groups->Current(), error));
        for (; hosts && hosts->Current(); hosts->Next()) {
          std::unique_ptr<Iterator> shares(browser_->CreateShareIterator(hosts->Current(), error));
          for (; shares && shares->Current(); shares->Next()) {
            std::u16string text;
            browser_->GetShareDescription(shares->Current(), text);
            (void)browser_->GetNameByHolder(shares->Current(), text);
          }
        }
      }
    }
  });
  // A name may be new or already entered by the browse at that moment; either way the look-up has
  // to return a host.
  threads.emplace_back([&] {
    for (int round = 0; round < kRounds; ++round)
      for (const char16_t* name : {u"PC1", u"pc2", u"FS1"}) {
        Common::Error error;
        if (browser_->ResolveHost(name, error, nullptr, nullptr) == nullptr) ++failures;
      }
  });
  threads.emplace_back([&] {
    for (int round = 0; round < kRounds; ++round) {
      Common::Error error;
      LinuxEx::BaseHolder* host = browser_->ResolveHost(u"FS1", error, nullptr, nullptr);
      std::u16string path;
      if (browser_->MountShare(host, u"docs", path).Failed()) ++failures;
      // The credentials thread can make the browser unmount the share between these two calls, so
      // the test counts on success here even when nothing is mounted any more.
      if (browser_->UmountShare(host, u"docs").Failed()) ++failures;
      browser_->GetShareMountPath(browser_->GetShare(host, u"docs"));
    }
  });
  threads.emplace_back([&] {
    for (int round = 0; round < kRounds; ++round) {
      Common::Error error;
      LinuxEx::BaseHolder* host = browser_->ResolveHost(u"FS1", error, nullptr, nullptr);
      // The two users differ only in the domain's case, which is no change by itself. After the
      // password callback has stored plain "alice", however, either one is a real change.
      browser_->SetHostCredentials(host, {round % 2 ? u"DOM\\alice" : u"dom\\alice", u"pw"});
      browser_->SetDefaultCredentials({u"guest", round % 2 ? u"a" : u"b"});
      LinuxEx::SmbCredentials out;
      browser_->GetHostCredentials(host, out);
      browser_->GetDefaultCredentials(out);
      browser_->GetHostWorkgroup(host);
    }
  });
  for (std::thread& thread : threads) thread.join();
  // Read after the joins, when no thread can add to it any more.
  EXPECT_EQ(failures.load(), 0);
  // The two runs are the query alone and the one with the name server.
  EXPECT_EQ(standin_.Runs("masters"), 2u) << "one browse for all threads";
}

}  // namespace
