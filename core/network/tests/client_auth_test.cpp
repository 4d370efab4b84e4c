/*
 * Checks the credential handler through the default provider, using the public interface alone.
 * The first test follows one handler through a refused, a successful and a repeated collection.
 * The second covers null texts and the kinds that hold no credentials. Both pin the byte layout
 * and sizes that receivers of the block depend on.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/network/client_auth.h"

namespace {

TEST(ClientAuth, CredentialsAreHandedOutOnce) {
  Network::ClientAuthProvider& provider = Network::DefaultClientAuthProvider();
  EXPECT_EQ(provider.GetAuthKinds(), 64u);
  std::unique_ptr<Network::ClientAuthHandler> handler(
      provider.CreateHandler(0, nullptr, u"u", u"p"));
  ASSERT_TRUE(handler);
  EXPECT_EQ(handler->GetSize(), 8u);

  // Two bytes short of the 8 needed; the successful call further down shows that this refusal did
  // not use up the credentials.
  unsigned char small[6] = {};
  uint32_t size = sizeof small;
  EXPECT_EQ(handler->GetCredentials(nullptr, nullptr, small, size), 2u);

  unsigned char exact[8];
  std::memset(exact, 0xEE, sizeof exact);
  size = sizeof exact;
  ASSERT_EQ(handler->GetCredentials(nullptr, nullptr, exact, size), 0u);
  EXPECT_EQ(size, 8u);
  // 0x75 and 0x70 are "u" and "p" as little-endian UTF-16 units, each followed by a two-byte
  // terminator.
  const unsigned char expected[8] = {0x75, 0, 0, 0, 0x70, 0, 0, 0};
  EXPECT_EQ(std::memcmp(exact, expected, 8), 0);

  size = sizeof exact;
  EXPECT_EQ(handler->GetCredentials(nullptr, nullptr, exact, size), 2u);
}

TEST(ClientAuth, NullTextsCountAsEmptyAndOtherKindsCarryNothing) {
  Network::ClientAuthProvider& provider = Network::DefaultClientAuthProvider();
  std::unique_ptr<Network::ClientAuthHandler> empty(
      provider.CreateHandler(0, nullptr, nullptr, nullptr));
  // Two empty texts still take a terminator each, 2 * 2 bytes.
  EXPECT_EQ(empty->GetSize(), 4u);

  std::unique_ptr<Network::ClientAuthHandler> longer(
      provider.CreateHandler(0, nullptr, u"admin", nullptr));
  // "admin" takes 6 units with its terminator and the null password 1, so 7 * 2 = 14 bytes.
  EXPECT_EQ(longer->GetSize(), 14u);
  char16_t units[7];
  uint32_t size = sizeof units;
  ASSERT_EQ(longer->GetCredentials(nullptr, nullptr, units, size), 0u);
  EXPECT_EQ(std::u16string(units), u"admin");
  EXPECT_EQ(units[6], 0);

  for (uint32_t kind : {32u, 64u}) {
    std::unique_ptr<Network::ClientAuthHandler> handler(
        provider.CreateHandler(kind, nullptr, u"u", u"p"));
    EXPECT_EQ(handler->GetSize(), 0u);
    unsigned char buffer[4] = {9, 9, 9, 9};
    size = sizeof buffer;
    EXPECT_EQ(handler->GetCredentials(nullptr, nullptr, buffer, size), 0u);
    // The call succeeds for these kinds without touching the destination.
    EXPECT_EQ(buffer[0], 9);
  }
  // A kind that is neither 0, 32 nor 64 holds nothing and is refused.
  std::unique_ptr<Network::ClientAuthHandler> other(provider.CreateHandler(5, nullptr, u"u", u"p"));
  size = 4;
  unsigned char buffer[4];
  EXPECT_EQ(other->GetCredentials(nullptr, nullptr, buffer, size), 2u);
}

}  // namespace
