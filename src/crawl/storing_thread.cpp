/*
 * Runs the store function on a second thread, with a single slot between it and the caller. store
 * fills the slot once it is empty, and run empties it after storing. An exception is kept until
 * the next store or finish throws it, so finish has to be called to learn how the last batch went.
 */
#include "crawl/storing_thread.h"

#include <system_error>
#include <utility>

namespace quavelin {

storing_thread::storing_thread(store_function store) : store_(std::move(store)) {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to be had: the batches are stored as they come.
  }
}

storing_thread::~storing_thread() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void storing_thread::store_here(const artist_batch& batch) noexcept {
  try {
    store_(batch);
  } catch (...) {
    failure_ = std::current_exception();
  }
}

void storing_thread::rethrow_failure() {
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void storing_thread::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return in_hand_ || closing_; });
    // The slot is tested before closing_, so a batch handed over before destruction is still
    // stored.
    if (!in_hand_) return;
    // The slot stays filled while unlocked, which keeps store from replacing the batch being read.
    lock.unlock();
    std::exception_ptr failure;
    try {
      store_(*in_hand_);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    if (failure) failure_ = failure;
    in_hand_.reset();
    changed_.notify_all();
  }
}

void storing_thread::store(artist_batch batch) {
  if (!thread_.joinable()) {
    rethrow_failure();
    store_here(batch);
    rethrow_failure();
    return;
  }
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !in_hand_; });
  rethrow_failure();
  in_hand_ = std::move(batch);
  lock.unlock();
  changed_.notify_all();
}

void storing_thread::finish() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !in_hand_; });
  rethrow_failure();
}

}  // namespace quavelin
