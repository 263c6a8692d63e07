#pragma once
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "catalogue/catalogue.h"

namespace quavelin {

// One artist with the songs read from its page, stored as one transaction.
struct artist_batch {
  artist_record artist;
  std::vector<song_record> songs;
};

// Stores artist batches in a thread of its own, in the order handed over, so
// that the crawl can fetch the next page meanwhile. Only one batch is ever in
// hand: handing over the next waits until the previous one is stored, so a
// worker that dies loses at most the artist being stored. When no thread can
// be started, each batch is stored at once, as it is handed over.
class storing_thread {
 public:
  using store_function = std::function<void(const artist_batch&)>;

  explicit storing_thread(store_function store);
  ~storing_thread();  // stores the batch in hand, then ends the thread
  storing_thread(const storing_thread&) = delete;
  storing_thread& operator=(const storing_thread&) = delete;

  // Waits until the batch before is stored, then hands this one over. Throws
  // what storing an earlier batch threw.
  void store(artist_batch batch);

  // Waits until every batch handed over is stored. Throws what storing one of
  // them threw.
  void finish();

 private:
  void run();
  void store_here(const artist_batch& batch) noexcept;
  void rethrow_failure();

  store_function store_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<artist_batch> in_hand_;
  bool closing_ = false;
  std::exception_ptr failure_;
  std::thread thread_;  // last: it starts once the rest is in place
};

}  // namespace quavelin
