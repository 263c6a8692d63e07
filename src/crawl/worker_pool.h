#pragma once
#include <cstddef>
#include <functional>
#include <string>

#include "catalogue/catalogue.h"
#include "platform/worker_processes.h"

namespace quavelin {

// Sends a task's counts from its worker to the main process.
using report_counts = std::function<void(const store_counts&)>;

// What a worker runs is plain functions, never closures: a worker may be a
// fresh process of this program rather than a copy of the main process, and
// then only the program's own code is there to reach.
using pool_start = void (*)();
using pool_task = void (*)(std::size_t task, const report_counts& report);
using pool_lost = std::function<void(std::size_t task, const std::string& reason)>;

struct pool_result {
  std::size_t completed = 0;  // tasks that ran to their end without throwing
  store_counts counts;        // the sum of everything the tasks reported
};

namespace pool_detail {
void serve_tasks(platform::record_channel& to_main, pool_start start, pool_task run);

template <pool_start Start, pool_task Run>
void worker(platform::record_channel& to_main) {
  serve_tasks(to_main, Start, Run);
}

pool_result run(std::size_t task_count, unsigned worker_count, platform::worker_function worker,
                const pool_lost& on_lost);
}  // namespace pool_detail

// Runs the tasks numbered 0 to task_count - 1 in worker_count worker processes
// of this program. Each worker runs Start once, then asks for tasks one at a
// time and is dealt them in submission order; it runs Run on each with a way
// to report counts to the main process as it goes. A task that throws has
// failed and simply ends (it says why itself).
//
// In the main process, on_lost is called with a short reason for each task
// that no worker brought to an end: its worker died while running it (at the
// moment that is seen), no worker was left to take it, or the pool could not
// be started at all (then for every task). What a dead worker reported before
// it died still counts.
//
// Returns once every worker has exited; no worker outlives this process.
template <pool_start Start, pool_task Run>
pool_result run_worker_pool(std::size_t task_count, unsigned worker_count,
                            const pool_lost& on_lost) {
  return pool_detail::run(task_count, worker_count, &pool_detail::worker<Start, Run>, on_lost);
}

}  // namespace quavelin
