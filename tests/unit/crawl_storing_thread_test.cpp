/*
 * Checks a thread that stores artist batches beside its caller, through a callback given at
 * construction. The tests follow a batch from store() through the callback to finish(), which
 * waits for the work and rethrows what the callback threw. Leaving the scope without finish() must
 * wait as well.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "crawl/storing_thread.h"

namespace quavelin {
namespace {

using namespace std::chrono_literals;

artist_batch batch_of(int number) { return {{"artist", std::to_string(number)}, {}}; }

TEST(StoringThread, StoresInOrderOneAtATimeBesideTheCaller) {
  std::vector<int> stored;
  std::atomic<int> storing_now = 0;
  std::atomic<bool> overlapped = false;
  std::atomic<bool> beside_the_caller = true;
  const auto caller = std::this_thread::get_id();
  {
    storing_thread storing([&](const artist_batch& batch) {
      // Counted up on entry and down on exit, so two callbacks running at once would bring the
      // count to 2. The sleep gives an overlap time to show.
      if (++storing_now > 1) overlapped = true;
      if (std::this_thread::get_id() == caller) beside_the_caller = false;
      std::this_thread::sleep_for(2ms);
      stored.push_back(std::stoi(batch.artist.art_id));
      --storing_now;
    });
    for (int i = 0; i < 10; ++i) {
      storing.store(batch_of(i));
      // Handing a batch over waits for the one before: only one is in hand.
      EXPECT_GE(stored.size(), static_cast<std::size_t>(i)) << i;
    }
    storing.finish();
    EXPECT_EQ(stored.size(), 10U);
  }
  EXPECT_EQ(stored, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_FALSE(overlapped);
  EXPECT_TRUE(beside_the_caller);
}

TEST(StoringThread, AFailureComesBackToTheCallerOnce) {
  std::vector<int> stored;
  storing_thread storing([&](const artist_batch& batch) {
    if (batch.artist.art_id == "1") throw std::runtime_error("disk gone");
    stored.push_back(std::stoi(batch.artist.art_id));
  });
  storing.store(batch_of(0));
  storing.store(batch_of(1));
  // Batch 1 threw before it was recorded. finish() hands that failure over and forgets it, so
  // batch 2 is stored and the next finish() is quiet.
  EXPECT_THROW(storing.finish(), std::runtime_error);
  storing.store(batch_of(2));
  EXPECT_NO_THROW(storing.finish());
  EXPECT_EQ(stored, (std::vector<int>{0, 2}));
}

TEST(StoringThread, LeavingStoresTheBatchInHand) {
  // Declared outside the block, so it still exists when the storing thread sets it during
  // destruction.
  std::atomic<bool> done = false;
  {
    storing_thread storing([&](const artist_batch&) {
      std::this_thread::sleep_for(20ms);
      done = true;
    });
    storing.store(batch_of(0));
  }
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace quavelin
