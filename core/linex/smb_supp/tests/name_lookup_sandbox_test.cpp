// The name servers and DNS domain of the machine, and the socket layer's
// fallback through the process's browser: /etc/resolv.conf, /etc/hosts and
// the host name are set per case.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/linex/smb_supp/smb_name_resolution.h"
#include "core/linex/smb_supp/tests/smb_sandbox_fixture.h"
#include "core/network/smb_name_lookup.h"
#include "core/network/socket.h"

namespace {

using namespace SmbTest;
using Strings = std::vector<std::string>;

using NameLookupTest = SmbSandboxTest;

// Each case sets up all three inputs again, so none depends on what an earlier case left behind.
// The vectors are compared element by element, so the order of the servers counts as well as their
// set.
TEST_F(NameLookupTest, ServersAndDomainFromResolvConf) {
  struct Case {
    const char* what;
    std::string resolv_conf;
    std::string host_name;
    std::string hosts;
    Strings domains;
    Strings servers;
  } cases[] = {
      {"two domain lines: the second", "domain first.lan\ndomain second.lan\nnameserver 127.0.0.1\n",
       "pc1", "", {"second.lan"}, {"127.0.0.1"}},
      {"a search line is no domain", "search corp.lan\nnameserver 127.0.0.1\n", "pc1", "", {},
       {"127.0.0.1"}},
      {"no domain line: the host name's", "nameserver 127.0.0.1\n", "pc1.corp.lan", "",
       {"corp.lan"}, {"127.0.0.1"}},
      {"no domain at all: the name servers in file order",
       "nameserver 127.0.0.3\n# comment\nnameserver 127.0.0.1\noptions ndots:2\nnameserver 127.0.0.2\n",
       "pc1", "", {}, {"127.0.0.3", "127.0.0.1", "127.0.0.2"}},
      {"a domain that resolves: its one address only", "domain corp.lan\nnameserver 127.0.0.1\n",
       "pc1", "127.0.0.9 corp.lan\n127.0.0.10 corp.lan\n", {"corp.lan"}, {"127.0.0.9"}},
      {"an indented nameserver line", "  nameserver 127.0.0.5\nnameserver 127.0.0.1\n", "pc1", "",
       {}, {"127.0.0.1"}},
      {"no resolv.conf", "", "pc1", "", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty text stands for a missing file, not an empty one: the file that SetUp or the
    // previous case wrote has to be removed.
    if (c.resolv_conf.empty())
      ::unlink("/etc/resolv.conf");
    else
      WriteSystemFile("/etc/resolv.conf", c.resolv_conf);
    // The whole file is rewritten, which drops the addresses an earlier case gave its domain. The
    // localhost line stays in every case.
    WriteSystemFile("/etc/hosts", "127.0.0.1 localhost\n" + c.hosts);
    SetHostName(c.host_name);
    std::string host_name;
    LinuxEx::GetSystemHostName(host_name);
    // The name comes back as it was set, domain part included: "pc1.corp.lan" is not cut to "pc1".
    EXPECT_EQ(host_name, c.host_name);
    Strings domains, servers;
    LinuxEx::ReadDnsDomains(domains);
    LinuxEx::GetResolveServers(servers);
    EXPECT_EQ(domains, c.domains);
    EXPECT_EQ(servers, c.servers);
  }
}

// A TCP listener on 127.0.0.1 with a port the kernel picks.
class Listener {
 public:
  // The port in the address stays 0 for bind, so getsockname has to read back the one the kernel
  // chose. Port() is 0 if bind, listen or getsockname fails, which the test checks before it
  // connects. There is no accept: the kernel completes a connection into the backlog by itself.
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd_, 4) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd_); }
  uint16_t Port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// The process's browser answers the socket layer once the look-up is installed.
TEST_F(NameLookupTest, SocketsReachHostsTheBrowserResolves) {
  // The look-up is process-wide and asks the browser from GetSambaBrowser, not the fixture's
  // browser_.
  LinuxEx::InstallSmbNameLookup();
  Listener listener;
  ASSERT_NE(listener.Port(), 0);
  // The answer points FS1 at the loopback address, where the listener waits. Neither /etc/hosts
  // nor DNS knows the name here.
  standin_.On({.args = {"resolve", kNameServer, "FS1"}, .lines = {"127.0.0.1 FS1 WORK -"}});
  {
    Network::TCPSocket socket("FS1", listener.Port(), 0);
    EXPECT_NE(socket.GetDescriptor(), -1) << "connected through the SMB look-up";
  }
  EXPECT_EQ(standin_.Runs(std::string("resolve ") + kNameServer + " FS1"), 1u);

  // A host known only from a master's host list has no address yet.
  standin_.On({.args = {"masters"}, .lines = {"127.0.3.1 MASTER1 WORK M"}, .times = 1});
  standin_.On({.args = {"masters"}});
  standin_.On({.args = {"hosts", "127.0.3.1", "MASTER1"}, .lines = {"PC2 WORK listed"}});
  LinuxEx::SambaBrowser& browser = LinuxEx::GetSambaBrowser();
  Common::Error error;
  // The iterators are thrown away because the test wants just the records their creation leaves in
  // the browser. The workgroups come first, since GetWorkgroup needs the WORK record to exist.
  delete browser.CreateWorkgroupIterator(error);
  delete browser.CreateHostIterator(browser.GetWorkgroup(u"WORK"), error);
  ASSERT_FALSE(error.Failed());
  // The starting text shows that the look-up clears the address itself: it returns true for a
  // known host and hands back an empty string.
  std::string address = "unchanged";
  EXPECT_TRUE(ResolveNameViaSmb("PC2", address));
  EXPECT_EQ(address, "");
  {
    // The listener is still open on this port, so the failure comes from the missing address and
    // not from a closed port.
    Network::TCPSocket socket("PC2", listener.Port(), 0);
    EXPECT_EQ(socket.GetDescriptor(), -1);
  }
  EXPECT_EQ(standin_.Runs("resolve"), 1u) << "PC2 came from the host record";
  // Takes the process-wide look-up out again, so that later tests in this process do not resolve
  // through it.
  Network::SetSmbNameLookup(nullptr);
}

}  // namespace
