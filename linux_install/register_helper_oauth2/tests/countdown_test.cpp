// The code line of the registration dialogs.
#include <gtest/gtest.h>

#include "linux_install/register_helper_oauth2/oauth2_helper.h"

namespace {

// The rows lie on both sides of the limit: 900 seconds with 1 elapsed leave 899, shown as
// 00:14:59, while 900 and 5000 elapsed both give zero.
TEST(FormatExpiryCountdown, TimeLeftNeverBelowZeroAndHoursUnwrapped) {
  struct Case {
    uint32_t expires_in;
    time_t elapsed;
    const char* line;
  } cases[] = {
      {900, 0, "WDJB-MJHT (expires in 00:15:00)"},
      {900, 1, "WDJB-MJHT (expires in 00:14:59)"},
      {3661, 0, "WDJB-MJHT (expires in 01:01:01)"},
      {90000, 0, "WDJB-MJHT (expires in 25:00:00)"},
      {900, 900, "WDJB-MJHT (expires in 00:00:00)"},
      {900, 5000, "WDJB-MJHT (expires in 00:00:00)"},
      {0, 0, "WDJB-MJHT (expires in 00:00:00)"},
  };
  // A fixed start with `now` passed in keeps the real clock out of the result.
  const time_t start = 1700000000;
  for (const Case& c : cases)
    EXPECT_EQ(FormatExpiryCountdown("WDJB-MJHT", start, c.expires_in, start + c.elapsed), c.line)
        << c.expires_in << " " << c.elapsed;
}

// The first two addresses differ only in the final slash and must give the same URL.
TEST(RegistrationServiceUrl, BcUnderTheAddress) {
  EXPECT_EQ(RegistrationServiceUrl("https://cloud.example"), "https://cloud.example/bc");
  EXPECT_EQ(RegistrationServiceUrl("https://cloud.example/"), "https://cloud.example/bc");
  EXPECT_EQ(RegistrationServiceUrl(""), "");
}

}  // namespace
