// Sizes as yum and dnf print them.
#include <gtest/gtest.h>

#include "linux_install/yum_resolve/package_yum.h"

namespace {

TEST(ParseYumSize, NumberThenTheUnitAfterIt) {
  struct Case {
    const char* value;
    uint64_t bytes;
  } cases[] = {
      {"36 k", 36864},          // dnf and yum 3 print a blank before the unit
      {"1 k", 1024},
      {"5.6 k", 5734},          // truncated
      {"36 K", 36864},
      {"1.5 M", 1572864},
      {"1.5M", 1572864},
      {"16 m", 16777216},
      {"2.0 G", 2147483648},
      {"512", 512},
      {"0.0  ", 0},
      {"", 0},
      {"k", 0},
      {"12 bytes", 12},         // a unit it does not know counts bytes
      {"3 kM", 3072},           // only the first letter after the number
      {"1e60 M", UINT64_MAX},   // more bytes than a size holds
      {"18446744073709551616", UINT64_MAX},
      {"inf", UINT64_MAX},
      {"nan", 0},
      {"-5 k", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseYumSize(c.value), c.bytes) << '"' << c.value << '"';
}

}  // namespace
