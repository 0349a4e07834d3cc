/*
 * Checks both parsers on fixed texts, including the MemFree fallback and a text without MemTotal,
 * and then reads the figures of the running machine.
 */
#include "platform/memory.h"

#include <gtest/gtest.h>

namespace narvos::memory {
namespace {

TEST(Memory, ParsesMeminfoAndStatus) {
  MemoryStatus st;
  ASSERT_TRUE(ParseMeminfo("MemTotal:       16000 kB\n"
                           "MemFree:         1000 kB\n"
                           "MemAvailable:    8000 kB\n"
                           "SwapTotal:       2048 kB\n"
                           "SwapFree:        1024 kB\n",
                           &st));
  EXPECT_EQ(st.total_physical, 16000u * 1024);
  EXPECT_EQ(st.available_physical, 8000u * 1024);
  EXPECT_EQ(st.total_page_file, 2048u * 1024);
  EXPECT_EQ(st.available_page_file, 1024u * 1024);
  // The Name line is skipped because only VmSize and VmRSS are looked up, and the tabs after each
  // colon are skipped by the number parse.
  ParseProcStatus("Name:\tx\nVmSize:\t  2000 kB\nVmRSS:\t   300 kB\n", &st);
  EXPECT_EQ(st.process_virtual, 2000u * 1024);
  EXPECT_EQ(st.process_resident, 300u * 1024);
  EXPECT_EQ(st.total_virtual, kUserAddressSpace);
  // 2^47 bytes less 2000 * 1024 = 2048000 bytes.
  EXPECT_EQ(st.available_virtual, kUserAddressSpace - 2000u * 1024);
}

TEST(Memory, OlderKernelWithoutMemAvailableUsesMemFree) {
  MemoryStatus st;
  ASSERT_TRUE(ParseMeminfo("MemTotal: 100 kB\nMemFree: 40 kB\n", &st));
  EXPECT_EQ(st.available_physical, 40u * 1024);
  EXPECT_EQ(st.total_page_file, 0u);
  // With no MemTotal line the parse reports false.
  EXPECT_FALSE(ParseMeminfo("SwapFree: 1 kB\n", &st));
}

TEST(Memory, ReadsThisMachine) {
  const auto st = ReadMemoryStatus();
  ASSERT_TRUE(st.has_value());
  EXPECT_GT(st->total_physical, 0u);
  EXPECT_LE(st->available_physical, st->total_physical);
  EXPECT_GT(st->process_resident, 0u);
  // The comparison is strict because the test process itself has a nonzero VmSize.
  EXPECT_LT(st->available_virtual, st->total_virtual);
}

}  // namespace
}  // namespace narvos::memory
