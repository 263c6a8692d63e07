/*
 * Hands song results to lines_in_order in several end orders and checks which lines each call to
 * ended gives back. A song's lines are held until the songs with lower indexes have ended.
 */
#include "download/lines_in_order.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace quavelin {
namespace {

using lines = std::vector<std::string>;

TEST(lines_in_order, a_song_waits_for_every_song_before_it_then_all_that_waited_follow) {
  lines_in_order order(5);
  // Song 0 frees itself and 1 but stops at 2; the empty result of 2 then frees both lines of 3.
  EXPECT_EQ(order.ended(1, {"b"}), lines{});
  EXPECT_EQ(order.ended(3, {"d1", "d2"}), lines{});
  EXPECT_EQ(order.ended(0, {"a"}), (lines{"a", "b"}));
  EXPECT_EQ(order.ended(2, {}), (lines{"d1", "d2"}));  // a song may have no line
  EXPECT_EQ(order.ended(4, {"e"}), lines{"e"});
}

TEST(lines_in_order, songs_that_end_in_list_order_are_due_at_once) {
  lines_in_order order(3);
  EXPECT_EQ(order.ended(0, {"a", "a note"}), (lines{"a", "a note"}));
  EXPECT_EQ(order.ended(1, {"b"}), lines{"b"});
  EXPECT_EQ(order.ended(2, {"c"}), lines{"c"});
}

TEST(lines_in_order, a_song_that_ends_twice_or_is_no_song_of_the_batch_is_a_fault) {
  lines_in_order order(2);
  order.ended(1, {"b"});
  // Song 1 counts as ended although its line still waits for song 0.
  EXPECT_THROW(order.ended(1, {"b"}), std::logic_error);
  EXPECT_THROW(order.ended(2, {"c"}), std::logic_error);
  order.ended(0, {"a"});
  EXPECT_THROW(order.ended(0, {"a"}), std::logic_error);
}

}  // namespace
}  // namespace quavelin
