#include <gtest/gtest.h>

#include "crawl/intdatabase.h"

namespace quavelin {
namespace {

TEST(Intdatabase, CategoriesInSubmissionOrder) {
  // The 4000s come last, after the 7000s.
  const std::array<int, 15> expected{1001, 1002, 1003, 2001, 2002, 2003, 6001, 6002,
                                     6003, 7001, 7002, 7003, 4001, 4002, 4003};
  EXPECT_EQ(category_numbers, expected);
}

}  // namespace
}  // namespace quavelin
