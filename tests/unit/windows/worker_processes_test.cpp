// Worker processes where each is a fresh start of this program: crashes, the
// job that ends them with the main process, and more workers than one wait of
// the system can watch.
#include "platform/worker_processes.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

#include "crawl/worker_pool.h"
#include "worker_log.h"

namespace quavelin {
namespace {

using testing::note;
using testing::nothing;
using testing::PoolTest;

void crash_in_task_1(std::size_t task, const report_counts&) {
  // The volatile access keeps the compiler from dropping the write. The crash comes before note,
  // so task 1 leaves no log line.
  if (task == 1) *static_cast<volatile int*>(nullptr) = 1;
  note(std::to_string(task));
}

TEST_F(PoolTest, ACrashedWorkerIsToldByItsExceptionCode) {
  // With a single worker, task 0 completes, task 1 ends the process with an access violation, and
  // task 2 has no worker left to run it.
  const pool_result result = run_worker_pool<nothing, crash_in_task_1>(3, 1, lost());
  EXPECT_EQ(result.completed, 1U);
  const std::map<std::size_t, std::string> expected{{1, "工作进程因异常0xC0000005终止"},
                                                    {2, "工作进程均已终止，任务未能运行"}};
  EXPECT_EQ(lost_, expected);
}

void run_forever(std::size_t task, const report_counts&) {
  // Written before the sleep, because the log file's name is how the test learns this process's
  // id.
  note(std::to_string(task));
  ::Sleep(INFINITE);
}

// A main process of its own, started as a worker of the test.
void run_pool_forever(platform::record_channel&) {
  run_worker_pool<nothing, run_forever>(2, 2, [](std::size_t, const std::string&) {});
}

bool process_gone(unsigned long pid) {
  // The right to synchronize is all that a wait needs. An id that no longer opens counts as gone;
  // otherwise the process gets five seconds to end.
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return true;
  const bool gone = ::WaitForSingleObject(process, 5000) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return gone;
}

TEST_F(PoolTest, WorkersDieWithTheMainProcess) {
  std::vector<unsigned long> workers;
  {
    const platform::worker_process main_process = platform::start_worker(run_pool_forever, 8);
    // Polls for up to about ten seconds until both workers have logged. The main process logs
    // nothing itself, so the ids found are those of its workers.
    for (int i = 0; i < 1000 && workers.size() < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // by_process reads the whole directory anew each time, so ids kept from the last round would
      // count twice.
      workers.clear();
      for (const auto& [pid, lines] : by_process()) workers.push_back(pid);
    }
    ASSERT_EQ(workers.size(), 2U);
  }  // killed here
  for (const unsigned long worker : workers) {
    EXPECT_TRUE(process_gone(worker)) << "worker " << worker << " outlived the main process";
  }
}

// Sends back each record it is given, a moment later.
void echo_later(platform::record_channel& to_main) {
  std::byte record[8];
  // A failed receive ends the loop and with it the worker's function.
  while (to_main.receive(record)) {
    ::Sleep(300);
    if (!to_main.send(record)) return;
  }
}

TEST(WorkerProcesses, WaitForAnySeesEachOfMoreWorkersThanOneWaitCanWatch) {
  std::vector<platform::worker_process> workers;
  // The bound is inclusive: MAXIMUM_WAIT_OBJECTS is 64, so this starts 65 workers.
  for (int i = 0; i <= MAXIMUM_WAIT_OBJECTS; ++i) {
    try {
      workers.push_back(platform::start_worker(echo_later, 8));
    } catch (const platform::worker_failure& failure) {
      FAIL() << "worker " << i << ": kind " << static_cast<int>(failure.trouble.what) << ", error "
             << failure.trouble.error;
    }
  }
  // The pointers are taken once the vector is complete, since its growth would move the elements.
  std::vector<platform::worker_process*> all;
  for (platform::worker_process& w : workers) all.push_back(&w);
  // Index 64 lies beyond a single wait's reach and index 0 within it. Receiving the echo in the
  // first round leaves that worker quiet for the second, where only index 0 may be reported.
  for (const std::size_t last : {all.size() - 1, std::size_t{0}}) {
    const std::byte record[8]{std::byte{7}};
    ASSERT_TRUE(workers[last].send(record));
    EXPECT_EQ(platform::wait_for_any(all), std::vector<std::size_t>{last});
    std::byte echoed[8]{};
    ASSERT_TRUE(workers[last].receive(echoed));
    EXPECT_EQ(echoed[0], std::byte{7});
  }
}

}  // namespace
}  // namespace quavelin
