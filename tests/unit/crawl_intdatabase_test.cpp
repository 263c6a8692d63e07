/*
 * Pins the order of the crawl's artist categories and the exact wording of its closing and failure
 * lines. The functions are called directly with made-up counts, so nothing is crawled or stored.
 */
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

TEST(Intdatabase, ClosingLineSaysWhatWasStoredAndWhatWasLost) {
  struct closing_case {
    store_counts counts;
    std::size_t failed_categories;
    const char* line;
  };
  // Zero counts alone still read as complete. Either one failed category or one lost record
  // switches to the incomplete wording, which then names both numbers, even the one that is 0.
  const closing_case cases[] = {
      {{.artists = 1500, .songs = 75000, .lost = 0},
       0,
       "数据库初始化完成：共存储1500位歌手，75000首歌曲"},
      {{.artists = 0, .songs = 0, .lost = 0}, 0, "数据库初始化完成：共存储0位歌手，0首歌曲"},
      {{.artists = 3, .songs = 7, .lost = 0},
       1,
       "数据库初始化未完成：共存储3位歌手，7首歌曲，1个歌手分类抓取失败，0条记录存储失败！"},
      {{.artists = 0, .songs = 0, .lost = 12},
       0,
       "数据库初始化未完成：共存储0位歌手，0首歌曲，0个歌手分类抓取失败，12条记录存储失败！"},
  };
  for (const closing_case& c : cases) {
    EXPECT_EQ(closing_line(c.counts, c.failed_categories), c.line);
  }
  EXPECT_EQ(category_failure_line(1001, "HTTP 500"), "歌手分类1001抓取失败：HTTP 500");
}

}  // namespace
}  // namespace quavelin
