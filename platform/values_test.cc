/*
 * Checks that serial day zero falls on 30 December 1899, and checks one later date.
 */
#include "platform/values.h"

#include <gtest/gtest.h>

namespace narvos {
namespace {

TEST(Values, DateZeroIsEpoch) {
  auto c = ToCivil(Date(0));
  EXPECT_EQ(c.year, 1899);
  EXPECT_EQ(c.month, 12);
  EXPECT_EQ(c.day, 30);
  // Two days reach 1900, then 100 years with 24 leap days follow: 2 + 36500 + 24 = 36526.
  EXPECT_EQ(DateSerial(2000, 1, 1).value, 36526);
}

}  // namespace
}  // namespace narvos
