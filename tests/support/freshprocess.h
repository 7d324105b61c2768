// Runs a block in a fresh copy of the test process, where the library's
// process-wide state is as loaded (no ZEPKM_Init yet, no mutex numbers
// handed out). Failures recorded in the block are printed and fail the test.
//
//     TEST(Init, Something) {
//         ZEPKM_IN_FRESH_PROCESS({
//             EXPECT_EQ(ZEPKM_Init(), 0);
//         });
//     }
#ifndef ZEPKM_FRESHPROCESS_H
#define ZEPKM_FRESHPROCESS_H

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

// Runs the block as a gtest death test, so its outcome reaches the parent as a child's exit
// status. The "threadsafe" style re-executes the test binary rather than merely forking, which
// gives the block unused library state; test code ahead of the macro runs again in the child. An
// EXPECT failing there is not counted by the parent, so a fake reporter gathers failures from all
// threads, and its inner scope ends before they are read. Two failures print two lines and exit 1,
// failing EXPECT_EXIT; none exits 0. Commas in the block must sit inside parentheses, or they
// split the macro argument.
#define ZEPKM_IN_FRESH_PROCESS(block)                                                              \
    do {                                                                                           \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                                           \
        EXPECT_EXIT(                                                                               \
            {                                                                                      \
                ::testing::TestPartResultArray zepkmFailures_;                                     \
                {                                                                                  \
                    ::testing::ScopedFakeTestPartResultReporter zepkmReporter_(                    \
                        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS,        \
                        &zepkmFailures_);                                                          \
                    block;                                                                         \
                }                                                                                  \
                for (int zepkmI_ = 0; zepkmI_ < zepkmFailures_.size(); ++zepkmI_) {                \
                    const auto& zepkmF_ = zepkmFailures_.GetTestPartResult(zepkmI_);               \
                    std::fprintf(stderr, "%s:%d: %s\n", zepkmF_.file_name() ? zepkmF_.file_name() : "?", \
                                 zepkmF_.line_number(), zepkmF_.message());                         \
                }                                                                                  \
                std::exit(zepkmFailures_.size() ? 1 : 0);                                          \
            },                                                                                     \
            ::testing::ExitedWithCode(0), "");                                                     \
    } while (0)

#endif
