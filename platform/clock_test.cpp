#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/platform.h"
#include "platform/testing/scoped_environment.h"

namespace {


// The instants are counted by hand: 2026-01-01 is 20454 days after
// 1970-01-01 (56 years, 14 of them leap years: 56 * 365 + 14).
TEST(OutputStamp, TakesSourceDateEpochAsUtc) {
  ScopedEnvironment epoch("SOURCE_DATE_EPOCH", nullptr);
  const struct {
    const char* value;
    OutputStamp expected;
  } cases[] = {
      {"0", {1970, 1, 1, 0, 0}},
      {"1767225600", {2026, 1, 1, 0, 0}},
      {"1767225599", {2025, 12, 31, 23, 59}},
      {"1767312000", {2026, 1, 2, 0, 0}},
      {"1767229259", {2026, 1, 1, 1, 0}},  // 3659 s: 1 hour, 0 minutes, 59 seconds
  };
  for (const auto& c : cases) {
    epoch.set(c.value);
    const OutputStamp stamp = output_stamp_now();
    EXPECT_EQ(stamp.year, c.expected.year) << c.value;
    EXPECT_EQ(stamp.month, c.expected.month) << c.value;
    EXPECT_EQ(stamp.day, c.expected.day) << c.value;
    EXPECT_EQ(stamp.hour, c.expected.hour) << c.value;
    EXPECT_EQ(stamp.minute, c.expected.minute) << c.value;
  }
}

// A value that is not a whole number of seconds is no stamp: the clock's
// own time is taken, which is no day of 1970.
TEST(OutputStamp, AnythingElseIsTheClock) {
  ScopedEnvironment epoch("SOURCE_DATE_EPOCH", nullptr);
  for (const char* value : {"", "abc", "12x", "-5", " 10"}) {
    epoch.set(value);
    const OutputStamp stamp = output_stamp_now();
    EXPECT_GE(stamp.year, 2020) << "'" << value << "'";
  }
  epoch.set(nullptr);
  const OutputStamp stamp = output_stamp_now();
  EXPECT_GE(stamp.year, 2020);
  EXPECT_TRUE(stamp.hour >= 0 && stamp.hour <= 23 && stamp.minute >= 0 && stamp.minute <= 59);
}

}  // namespace
