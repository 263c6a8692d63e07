#pragma once
#include <cstddef>
#include <functional>
#include <string>

#include "catalogue/catalogue.h"

namespace quavelin {

// One worker per online processor, at least one.
unsigned online_processors();

// Sends a task's counts from its worker to the main process.
using report_counts = std::function<void(const store_counts&)>;

struct pool_result {
  std::size_t completed = 0;  // tasks that ran to their end without throwing
  store_counts counts;        // the sum of everything the tasks reported
};

// Runs the tasks numbered 0 to task_count - 1 in worker_count forked processes
// of this program. Each worker runs on_start once, then takes the waiting
// tasks in submission order, one at a time, and runs run_task on each with a
// way to report counts to the main process as it goes; a task that throws has
// failed and simply ends (it says why itself). Workers leave with _exit and
// never return here.
//
// In the main process, on_lost is called with a short reason for each task
// that no worker brought to an end: its worker died while running it (at the
// moment that is seen), no worker was left to take it, or the pool could not
// be started at all (then for every task). What a dead worker reported before
// it died still counts.
//
// Returns once every worker has exited; no worker outlives this process.
pool_result run_worker_pool(std::size_t task_count, unsigned worker_count,
                            const std::function<void()>& on_start,
                            const std::function<void(std::size_t, const report_counts&)>& run_task,
                            const std::function<void(std::size_t, const std::string&)>& on_lost);

}  // namespace quavelin
