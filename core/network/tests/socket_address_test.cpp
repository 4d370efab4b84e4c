/*
 * Checks how host names, numeric addresses and local socket paths become address records, and how
 * records become text again. The look-up tests install a fake SMB look-up and make the system
 * resolver fail on purpose, so the result hangs on the fake's answer alone. The other tests
 * resolve numeric loopback addresses and paths, which need no name service. Raw record bytes are
 * copied into the matching sockaddr type before their fields are read.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/network/smb_name_lookup.h"
#include "core/network/socket_address.h"

namespace {

using Network::SocketAddressRecord;

// Installs an SMB look-up for one test and counts its calls.
class SmbLookupTest : public testing::Test {
 protected:
  // Only the call count starts afresh. answer_ and last_host_ are static and carry over from the
  // test before, so a test must set answer_ before it resolves.
  void SetUp() override { previous_ = Network::SetSmbNameLookup(&Lookup); calls_ = 0; }
  void TearDown() override { Network::SetSmbNameLookup(previous_); }

  // Static, so it can be installed without an object; what it notes therefore goes into static
  // fields. A null answer_ plays a failed look-up and leaves `address` untouched.
  static bool Lookup(const char* host, std::string& address) {
    ++calls_;
    last_host_ = host;
    if (answer_ == nullptr) return false;
    address = answer_;
    return true;
  }

  // A stream socket with the UDP protocol makes getaddrinfo fail at once,
  // without asking any name service.
  static bool ResolveFailingLocally(std::vector<SocketAddressRecord>& out, bool no_fallback) {
    return Network::ResolveAddresses(out, "smb-only-host", AF_INET, SOCK_STREAM, IPPROTO_UDP, 445,
                                     no_fallback);
  }

  static inline int calls_ = 0;
  static inline std::string last_host_;
  static inline const char* answer_ = nullptr;
  Network::SmbNameLookup previous_ = nullptr;
};

TEST_F(SmbLookupTest, AHostTheResolverCannotFindIsAskedOfTheSmbLookup) {
  // Starts with three records, so the later size of 1 also shows that old contents are replaced,
  // not added to.
  std::vector<SocketAddressRecord> out(3);
  answer_ = "10.1.2.3";
  ASSERT_TRUE(ResolveFailingLocally(out, false));
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(last_host_, "smb-only-host");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].length, 16u);
  sockaddr_in v4;
  std::memcpy(&v4, out[0].address, sizeof v4);
  EXPECT_EQ(v4.sin_family, AF_INET);
  EXPECT_EQ(ntohs(v4.sin_port), 445);
  EXPECT_EQ(v4.sin_addr.s_addr, inet_addr("10.1.2.3"));
}

// The first three answers are asked for and turned down, which brings the count to 3. The last is
// a good address, but the flag keeps the look-up from being called, so the count stays at 3.
TEST_F(SmbLookupTest, AnswersThatAreNoAddressAndTheNoFallbackFlagGiveNothing) {
  std::vector<SocketAddressRecord> out;
  answer_ = "fileserver.example";  // not a dotted IPv4 address
  EXPECT_FALSE(ResolveFailingLocally(out, false));
  EXPECT_TRUE(out.empty());
  // inet_addr returns this same value for malformed text, so the two cannot be told apart and both
  // count as no answer.
  answer_ = "255.255.255.255";  // INADDR_NONE itself
  EXPECT_FALSE(ResolveFailingLocally(out, false));
  answer_ = nullptr;  // the browser found nothing
  EXPECT_FALSE(ResolveFailingLocally(out, false));
  EXPECT_EQ(calls_, 3);

  answer_ = "10.1.2.3";
  EXPECT_FALSE(ResolveFailingLocally(out, true));
  EXPECT_EQ(calls_, 3);
}

TEST(SmbNameLookup, WithoutAnInstalledLookupNothingIsFound) {
  Network::SmbNameLookup previous = Network::SetSmbNameLookup(nullptr);
  // A marker value: it must survive, as a failed look-up may not write to its output.
  std::string address = "kept";
  EXPECT_FALSE(ResolveNameViaSmb("host", address));
  EXPECT_EQ(address, "kept");
  std::vector<SocketAddressRecord> out;
  EXPECT_FALSE(Network::ResolveAddresses(out, "smb-only-host", AF_INET, SOCK_STREAM, IPPROTO_UDP,
                                         0, false));
  // Puts the earlier look-up back, or later tests in this process would run without it.
  Network::SetSmbNameLookup(previous);
}

TEST(ResolveAddresses, NumericHostsAndAbsentHosts) {
  std::vector<SocketAddressRecord> out;
  EXPECT_FALSE(Network::ResolveAddresses(out, nullptr, 0, 0, 0, 0, true));
  EXPECT_FALSE(Network::ResolveAddresses(out, "", 0, 0, 0, 0, true));

  ASSERT_TRUE(Network::ResolveAddresses(out, "127.0.0.1", AF_INET, SOCK_STREAM, 0, 8080, true));
  ASSERT_EQ(out.size(), 1u);
  sockaddr_in v4;
  std::memcpy(&v4, out[0].address, sizeof v4);
  EXPECT_EQ(out[0].length, sizeof v4);
  EXPECT_EQ(ntohs(v4.sin_port), 8080);
  EXPECT_EQ(v4.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

  // Without hints the resolver gives one entry per socket type.
  ASSERT_TRUE(Network::ResolveAddresses(out, "::1", 0, 0, 0, 0, true));
  EXPECT_GE(out.size(), 1u);
  for (const SocketAddressRecord& record : out) {
    sockaddr_in6 v6;
    ASSERT_EQ(record.length, sizeof v6);
    std::memcpy(&v6, record.address, sizeof v6);
    EXPECT_EQ(v6.sin6_family, AF_INET6);
    EXPECT_EQ(v6.sin6_port, 0);
  }
}

TEST(ResolveAddresses, ALocalSocketPathIsCutTo107Bytes) {
  std::vector<SocketAddressRecord> out;
  const std::string path = "/run/" + std::string(115, 'p');  // 120 bytes
  ASSERT_TRUE(Network::ResolveAddresses(out, path.c_str(), AF_UNIX, 0, 0, 0, false));
  ASSERT_EQ(out.size(), 1u);
  // Two bytes of family plus the 108 bytes of sun_path: 107 of the path and the closing null.
  EXPECT_EQ(out[0].length, 110u);
  sockaddr_un local;
  std::memcpy(&local, out[0].address, sizeof local);
  EXPECT_EQ(local.sun_family, AF_UNIX);
  EXPECT_EQ(std::string(local.sun_path), path.substr(0, 107));

  char text[200];
  ASSERT_TRUE(Network::GetAddressHostName(out[0], text, sizeof text, false));
  EXPECT_EQ(std::string(text), path.substr(0, 107));
  // The text has 107 characters and needs 108 bytes with its null, so 107 is one too few.
  EXPECT_FALSE(Network::GetAddressHostName(out[0], text, 107, false));
  EXPECT_TRUE(Network::GetAddressHostName(out[0], text, 108, false));
}

TEST(GetAddressHostName, AbstractAndInternetAddresses) {
  SocketAddressRecord abstract;
  sockaddr_un local{};
  local.sun_family = AF_UNIX;
  // The leading null marks an abstract name. Ten bytes are that null and the nine of "agent-bus";
  // no null follows within the counted length, so the record's length alone tells where the name
  // ends.
  std::memcpy(local.sun_path, "\0agent-bus", 10);
  abstract.length = offsetof(sockaddr_un, sun_path) + 10;
  std::memcpy(abstract.address, &local, sizeof local);
  char text[64];
  ASSERT_TRUE(Network::GetAddressHostName(abstract, text, sizeof text, false));
  EXPECT_EQ(std::string(text), "agent-bus");

  std::vector<SocketAddressRecord> out;
  ASSERT_TRUE(Network::ResolveAddresses(out, "127.0.0.1", AF_INET, SOCK_STREAM, 0, 0, true));
  ASSERT_TRUE(Network::GetAddressHostName(out[0], text, sizeof text, false));
  EXPECT_EQ(std::string(text), "127.0.0.1");
  EXPECT_FALSE(Network::GetAddressHostName(out[0], text, 4, false));

  ASSERT_TRUE(Network::ResolveAddresses(out, "::1", AF_INET6, SOCK_STREAM, 0, 0, true));
  ASSERT_TRUE(Network::GetAddressHostName(out[0], text, sizeof text, false));
  EXPECT_EQ(std::string(text), "::1");
}

}  // namespace
