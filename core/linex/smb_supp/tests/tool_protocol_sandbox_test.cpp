// The tool's lines and statuses as the browser reads them, through the stand-in.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "core/include/file/file.h"
#include "core/linex/smb_supp/smb_errors.h"
#include "core/linex/smb_supp/smb_tool.h"
#include "core/linex/smb_supp/tests/smb_sandbox_fixture.h"

namespace {

using namespace SmbTest;

// What one host record holds, read under its lock.
struct HostView {
  std::string name;
  std::string address;
  // AddressLines expects 0 for a plain host and 1 for one announced with flag M; a master whose
  // host list has been read shows 2. The -1 is only the default before View fills the record.
  int master_state = -1;
  // Names the host whose list mentioned this one. The pointer is only compared, not followed or
  // freed.
  const Host* listing_master = nullptr;
};

// The returned record is built before the scoped lock is released, so the four fields belong to
// one moment and the expectations can run without holding the host's lock.
HostView View(Host* host) {
  Common::ScopedLock<Common::Mutex> lock(host->lock);
  return {Narrow(host->name), host->address, host->master_state, host->listing_master};
}

// Drives the real browser against scripted tool output and flattens what it recorded into plain
// pairs and HostViews, so that a test can compare whole networks without touching locks or
// iterators.
class ToolProtocolTest : public SmbSandboxTest {
 protected:
  // The network after a browse whose "masters" printed `lines`: each
  // workgroup name with its hosts.
  std::vector<std::pair<std::string, std::vector<HostView>>> BrowseWith(
      const std::vector<std::string>& lines, const std::string& raw = "") {
    // The lines are meant for one "masters" run. The rule after it prints nothing, so a further
    // run in the same browse adds no record.
    standin_.On({.args = {"masters"}, .lines = lines, .raw = raw, .times = 1});
    standin_.On({.args = {"masters"}});
    Common::Error error;
    std::unique_ptr<LinuxEx::BaseBrowser::Iterator> groups(browser_->CreateWorkgroupIterator(error));
    EXPECT_FALSE(error.Failed());
    std::vector<std::pair<std::string, std::vector<HostView>>> network;
    // EXPECT_FALSE above does not stop the test, so the loop itself has to cope with a null
    // iterator.
    for (; groups && groups->Current(); groups->Next()) {
      // The iterator hands out the base type, while the host table is reached through Workgroup.
      auto* workgroup = dynamic_cast<Workgroup*>(groups->Current());
      std::vector<HostView> hosts;
      for (auto& [key, host] : workgroup->hosts) hosts.push_back(View(host));
      network.emplace_back(Narrow(workgroup->name), hosts);
    }
    return network;
  }
};

// An address line is cut at its first three spaces into address, host, workgroup and flag, and
// counts only if exactly one character follows the third space. Thus "M" and "X" are accepted,
// while "MM" and an empty flag drop the whole line.
TEST_F(ToolProtocolTest, AddressLines) {
  struct Case {
    const char* what;
    std::string line;
    bool used;
    std::string host;
    int master_state;
  } cases[] = {
      {"flag M: a master browser", "127.0.3.5 FS1 WORK M", true, "FS1", 1},
      {"another one-character flag: a plain host", "127.0.3.5 FS1 WORK X", true, "FS1", 0},
      {"two characters after the third space", "127.0.3.5 FS1 WORK MM", false, "", 0},
      {"line ending at the third space", "127.0.3.5 FS1 WORK ", false, "", 0},
      {"only two spaces", "127.0.3.5 FS1 WORK", false, "", 0},
      {"empty host field: named after the address", "127.0.3.5  WORK M", true, "127.0.3.5", 1},
      {"escaped blank inside the host", "127.0.3.5 FS\\x201 WORK -", true, "FS 1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Rules and browser are both renewed for each case. Hosts remembered from an earlier line
    // would otherwise show up in a case that expects an empty network.
    standin_.Reset();
    browser_ = std::make_unique<Browser>([this] { return now_.load(); });
    auto network = BrowseWith({c.line});
    if (!c.used) {
      // A rejected line must not even create its workgroup, hence the check on the network and not
      // on a host list.
      EXPECT_TRUE(network.empty());
      continue;
    }
    ASSERT_EQ(network.size(), 1u);
    EXPECT_EQ(network[0].first, "WORK");
    ASSERT_EQ(network[0].second.size(), 1u);
    EXPECT_EQ(network[0].second[0].name, c.host);
    EXPECT_EQ(network[0].second[0].address, "127.0.3.5");
    EXPECT_EQ(network[0].second[0].master_state, c.master_state);
  }
}

TEST_F(ToolProtocolTest, ALastLineWithoutNewlineIsNotSeen) {
  // The second record is complete except for its newline, so its absence can only come from the
  // missing line end.
  auto network = BrowseWith({"127.0.3.1 A WG1 M"}, "127.0.3.2 B WG2 M");
  ASSERT_EQ(network.size(), 1u);
  EXPECT_EQ(network[0].first, "WG1");
}

TEST_F(ToolProtocolTest, HostListLinesAndAMasterListedOnce) {
  standin_.On({.args = {"masters"},
               .lines = {"127.0.3.1 MASTER WORK M", "127.0.3.1 MASTER WORK M"},
               .times = 1});
  standin_.On({.args = {"masters"}});
  // Only PC2 survives: "ONESPACE WORK" lacks the second space and the last line has an empty name.
  // Everything after PC2's second space is one comment, blanks included.
  standin_.On({.args = {"hosts", "127.0.3.1", "MASTER"},
               .lines = {"ONESPACE WORK", "PC2 WORK comment with more fields", " WORK empty host"}});
  Common::Error error;
  // The iterator is deleted at once because only the browse behind it matters: it fills in the
  // workgroup that the next line finds, here by a lower-case name.
  delete browser_->CreateWorkgroupIterator(error);
  auto* work = dynamic_cast<Workgroup*>(browser_->GetWorkgroup(u"work"));
  ASSERT_NE(work, nullptr);
  // The second round must give the same names from what is already recorded, which the run count
  // after the loop confirms.
  for (int round = 0; round < 2; ++round) {
    std::unique_ptr<LinuxEx::BaseBrowser::Iterator> hosts(browser_->CreateHostIterator(work, error));
    ASSERT_FALSE(error.Failed());
    std::vector<std::string> names;
    for (; hosts->Current(); hosts->Next()) names.push_back(Narrow(hosts->Current()->name));
    EXPECT_EQ(names, (std::vector<std::string>{"MASTER", "PC2"}));
  }
  EXPECT_EQ(standin_.Runs("hosts"), 1u) << "a master's host list is read once";
  HostView master = View(work->hosts.at(u"MASTER"));
  HostView pc2 = View(work->hosts.at(u"PC2"));
  EXPECT_EQ(master.master_state, 2);
  EXPECT_EQ(pc2.address, "") << "a listed host has no address yet";
  EXPECT_EQ(pc2.listing_master, work->hosts.at(u"MASTER"));
  // A later M line for the master leaves it read.
  LinuxEx::AddHostIP(*browser_, "127.0.3.1 MASTER WORK M", nullptr);
  EXPECT_EQ(View(work->hosts.at(u"MASTER")).master_state, 2);
}

TEST_F(ToolProtocolTest, ShareLines) {
  Host* host = ResolveAt("FS1", "127.0.3.5");
  ASSERT_NE(host, nullptr);
  // A line of 10,000 bytes before its newline.
  const std::string long_description(10000 - 5, 'd');
  // "long" and its space take 5 bytes, so 9,995 bytes of description complete the 10,000. A line
  // without a space, such as "nospace", yields no share.
  standin_.On({.args = {"shares"},
               .lines = {"docs Team\\x20documents", "odd a\\xZZb", "trail \\x4", "nospace",
                         "long " + long_description, "spaced one two  three"}});
  Common::Error error;
  std::unique_ptr<LinuxEx::BaseBrowser::Iterator> shares(browser_->CreateShareIterator(host, error));
  ASSERT_FALSE(error.Failed());
  std::vector<std::pair<std::string, std::string>> seen;
  for (; shares->Current(); shares->Next()) {
    std::u16string description;
    ASSERT_TRUE(browser_->GetShareDescription(shares->Current(), description));
    seen.emplace_back(Narrow(shares->Current()->name), Narrow(description));
  }
  // Shares come back ordered by name, not in the order printed. Only a complete escape is decoded:
  // \x20 becomes a blank, while \xZZ and the cut-off \x4 stay as written.
  std::vector<std::pair<std::string, std::string>> expected = {
      {"docs", "Team documents"},
      {"long", long_description},
      {"odd", "a\\xZZb"},
      {"spaced", "one two  three"},
      {"trail", "\\x4"},
  };
  EXPECT_EQ(seen, expected);
}

TEST_F(ToolProtocolTest, StatusesOfRuns) {
  // A run ended by a signal has no exit status and is reported as -1; an ordinary exit passes its
  // status through, as 7 does below.
  standin_.On({.args = {"status", "KILLED"}, .signal = SIGKILL});
  standin_.On({.args = {"status", "SEVEN"}, .status = 7});
  EXPECT_EQ(LinuxEx::RunTool({"status", "KILLED"}, nullptr), -1);
  EXPECT_EQ(LinuxEx::RunTool({"status", "SEVEN"}, [](const std::string&) {}), 7);
  EXPECT_EQ(standin_.TraceMode(), "600");

  // Everything from here on needs the tool to be gone, so the scripted runs have to come first.
  standin_.RemoveTool();
  const std::vector<std::vector<std::string>> commands = {
      {"resolve", "127.0.0.1", "FS1"}, {"resolve", "FS1"},
      {"status", "FS1"},               {"status", "FS1", "user", "password"},
      {"masters"},                     {"masters", "127.0.0.1"},
      {"master", "WORK"},              {"master", "127.0.0.1", "WORK"},
      {"hosts", "127.0.3.1", "MASTER"}, {"shares", "127.0.3.5", "FS1"},
      {"mount", "127.0.3.5", "FS1", "docs", "/tmp"},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0]);
    // Status 127 must come back both with and without a line callback, for each command form.
    EXPECT_EQ(LinuxEx::RunTool(command, [](const std::string&) {}), 127);
    EXPECT_EQ(LinuxEx::RunTool(command, nullptr), 127);
  }
  // A look-up without the tool: the host query's generic failure.
  Common::Error error;
  EXPECT_EQ(browser_->ResolveHost(u"FS1", error, nullptr, nullptr), nullptr);
  EXPECT_EQ(error.Code(), LinuxEx::kSmbHostNameFailed);
  // The look-up's own code heads a chain and the cause hangs behind it; the assertion keeps the
  // next line from following a null pointer.
  ASSERT_NE(error.Record()->next, nullptr);
  EXPECT_EQ(error.Record()->next->code, kFileNotFound);
}

}  // namespace
