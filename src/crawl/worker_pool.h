#pragma once
#include <cstddef>
#include <functional>

namespace quavelin {

// One worker per online processor, at least one.
unsigned online_processors();

// Runs the tasks numbered 0 to task_count - 1 in worker_count forked processes
// of this program. Each worker runs on_start once, then takes the waiting
// tasks in submission order, one at a time, and runs run_task on each; a task
// that throws simply ends. Workers leave with _exit and never return here.
// Returns once every worker has exited: a worker that dies loses only the task
// it was running, and no worker outlives this process.
void run_worker_pool(std::size_t task_count, unsigned worker_count,
                     const std::function<void()>& on_start,
                     const std::function<void(std::size_t)>& run_task);

}  // namespace quavelin
