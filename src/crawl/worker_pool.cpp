#include "crawl/worker_pool.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "console/failure_words.h"
#include "platform/files.h"

namespace quavelin {
namespace {

// One record, the same size both ways. A worker asks for work by saying it is
// ready or that its task has ended; the main process answers each ask with the
// next task in submission order, or with no more. Each worker holds at most
// one task, and the main process knows which: the one it dealt last.
struct pool_record {
  enum kind_type : std::uint32_t { ready, counted, finished, failed, take, no_more };
  kind_type kind;
  std::uint32_t padding = 0;
  std::uint64_t task = 0;
  store_counts counts{};
};

std::span<const std::byte> bytes_of(const pool_record& record) {
  return std::as_bytes(std::span(&record, 1));
}

std::span<std::byte> bytes_of(pool_record& record) {
  return std::as_writable_bytes(std::span(&record, 1));
}

// The words for what went wrong with a worker.
std::string words_of(const platform::worker_trouble& trouble) {
  using kind = platform::worker_trouble::kind;
  const auto system_error = [&trouble] {
    if (const auto number = platform::c_error_number(trouble.error)) {
      return failure_words(errno_failure(*number));
    }
    return failure_words({.source = code_source::windows, .code = trouble.error});
  };
  const auto code = static_cast<long long>(trouble.number);
  failure_reason reason;
  switch (trouble.what) {
    case kind::cannot_make_channel:
      return failure_words(
          {.kind = failure_kind::cannot_make_task_channel, .detail = system_error()});
    case kind::cannot_start:
      return failure_words({.kind = failure_kind::cannot_start_worker, .detail = system_error()});
    case kind::cannot_listen:
      return failure_words({.kind = failure_kind::cannot_hear_workers, .detail = system_error()});
    case kind::start_timed_out:
      reason = {.kind = failure_kind::worker_start_timed_out};
      break;
    case kind::channel_taken:
      reason = {.kind = failure_kind::task_channel_taken};
      break;
    case kind::killed_by_signal:
      reason = {.kind = failure_kind::worker_killed_by_signal, .code = code};
      break;
    case kind::exited:
      reason = {.kind = failure_kind::worker_exited, .code = code};
      break;
    case kind::crashed:
      reason = {.kind = failure_kind::worker_crashed, .code = code};
      break;
  }
  const bool before_its_channel = trouble.at_start || trouble.what == kind::start_timed_out ||
                                  trouble.what == kind::channel_taken;
  if (!before_its_channel) return failure_words(reason);
  return failure_words(
      {.kind = failure_kind::cannot_start_worker, .detail = failure_words(reason)});
}

struct pool_worker {
  platform::worker_process process;
  std::optional<std::size_t> task;  // dealt and not yet ended
};

// The main process's side of a running pool.
class pool_main {
 public:
  pool_main(std::size_t task_count, const pool_lost& on_lost)
      : ended_(task_count, false), on_lost_(on_lost) {}

  void lose_every_open_task(const std::string& reason) {
    for (std::size_t task = 0; task < ended_.size(); ++task) end_lost(task, reason);
  }

  // Answers the workers until the last has exited.
  void run(std::vector<pool_worker>& workers) {
    while (!workers.empty()) {
      std::vector<platform::worker_process*> processes;
      for (pool_worker& w : workers) processes.push_back(&w.process);
      std::vector<std::size_t> ready;
      try {
        ready = platform::wait_for_any(processes);
      } catch (const platform::worker_failure& failure) {
        stop_listening(workers, words_of(failure.trouble));
        return;
      }
      for (auto i = ready.rbegin(); i != ready.rend(); ++i) {
        if (!listen(workers[*i])) workers.erase(workers.begin() + static_cast<std::ptrdiff_t>(*i));
      }
    }
  }

  pool_result result() const { return result_; }

 private:
  // Takes one record; false when the worker has exited and is reaped.
  bool listen(pool_worker& w) {
    pool_record record;
    if (!w.process.receive(bytes_of(record))) {
      const platform::worker_trouble how = w.process.wait_for_end();
      if (w.task) end_lost(*w.task, words_of(how));
      return false;
    }
    switch (record.kind) {
      case pool_record::counted:
        result_.counts += record.counts;
        return true;
      case pool_record::finished:
        if (w.task) ++result_.completed;
        [[fallthrough]];
      case pool_record::failed:
        if (w.task) ended_[*w.task] = true;
        [[fallthrough]];
      case pool_record::ready:
        deal(w);
        return true;
      default:
        return true;  // not a record a worker sends: ignored
    }
  }

  // A worker that is gone before it hears the answer leaves its task to the
  // next that asks.
  void deal(pool_worker& w) {
    w.task.reset();
    const bool any_left = next_ < ended_.size();
    const pool_record answer{.kind = any_left ? pool_record::take : pool_record::no_more,
                             .task = next_};
    if (w.process.send(bytes_of(answer)) && any_left) w.task = next_++;
  }

  // Without a way to listen, the workers are only waited for; the tasks they
  // hold cannot be known to have ended.
  void stop_listening(std::vector<pool_worker>& workers, const std::string& reason) {
    for (pool_worker& w : workers) {
      w.process.wait_for_end();
      if (w.task) end_lost(*w.task, reason);
    }
    workers.clear();
  }

  void end_lost(std::size_t task, const std::string& reason) {
    if (ended_[task]) return;
    ended_[task] = true;
    on_lost_(task, reason);
  }

  std::vector<bool> ended_;
  std::size_t next_ = 0;  // the next task to deal
  const pool_lost& on_lost_;
  pool_result result_;
};

}  // namespace

namespace pool_detail {

void serve_tasks(platform::record_channel& to_main, pool_start start, pool_task run) {
  try {
    start();
  } catch (...) {
  }
  // A main process that is gone cannot be told; the worker just ends.
  pool_record ask{.kind = pool_record::ready};
  for (pool_record order; to_main.send(bytes_of(ask)) && to_main.receive(bytes_of(order)) &&
                          order.kind == pool_record::take;) {
    const report_counts report = [&to_main](const store_counts& counts) {
      to_main.send(bytes_of(pool_record{.kind = pool_record::counted, .counts = counts}));
    };
    ask.kind = pool_record::finished;
    try {
      run(static_cast<std::size_t>(order.task), report);
    } catch (...) {
      ask.kind = pool_record::failed;  // the next task goes on
    }
  }
}

pool_result run(std::size_t task_count, unsigned worker_count, platform::worker_function entry,
                const pool_lost& on_lost) {
  pool_main pool(task_count, on_lost);
  std::vector<pool_worker> workers;
  std::string failure;
  for (unsigned i = 0; i < std::max(worker_count, 1U); ++i) {
    try {
      workers.push_back({platform::start_worker(entry, sizeof(pool_record)), std::nullopt});
    } catch (const platform::worker_failure& cannot) {
      failure = words_of(cannot.trouble);
      break;  // go on with the workers already running
    }
  }
  if (workers.empty()) {
    pool.lose_every_open_task(failure);
    return pool.result();
  }
  pool.run(workers);
  pool.lose_every_open_task(failure_words({.kind = failure_kind::no_worker_left}));
  return pool.result();
}

}  // namespace pool_detail
}  // namespace quavelin
