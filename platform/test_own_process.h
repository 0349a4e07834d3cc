// A test scenario run in a child process of its own: for what a process
// fixes once, such as the ODBC folders (unixODBC reads ODBCSYSINI and ODBCINI
// once per process), so that a scenario that writes data sources into a
// folder of its own runs this way.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace narvos::testing {

// Runs `scenario` in a child process; its gtest failures, and an exception
// that leaves it, fail the test.
template <typename F>
inline void InOwnProcess(F scenario) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        try {
          scenario();
        } catch (const std::exception& e) {
          ADD_FAILURE() << "exception: " << e.what();
        }
        // The child's failures reach the parent through standard error.
        const ::testing::TestResult* result =
            ::testing::UnitTest::GetInstance()->current_test_info()->result();
        for (int i = 0; i < result->total_part_count(); ++i) {
          const ::testing::TestPartResult& part = result->GetTestPartResult(i);
          if (part.failed()) {
            std::fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?",
                         part.line_number(), part.message());
          }
        }
        std::fflush(nullptr);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace narvos::testing
