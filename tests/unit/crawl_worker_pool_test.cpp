/*
 * Runs the worker pool with real worker processes and checks which tasks ran, what was counted and
 * what was lost. The start and task functions are template arguments that run in the workers, so
 * they can't fill the test's variables: they leave notes, read back by process or sorted, and send
 * counts through report. Tasks that throw stay out of lost_; a task whose process dies, or that no
 * worker is left to run, goes in with a reason.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

#include "crawl/worker_pool.h"
#include "platform/system.h"
#include "worker_log.h"

namespace quavelin {
namespace {

using testing::note;
using testing::note_start;
using testing::note_task;
using testing::nothing;
using testing::PoolTest;

TEST_F(PoolTest, OneWorkerRunsTheTasksInSubmissionOrder) {
  const pool_result result = run_worker_pool<note_start, note_task>(5, 1, lost());
  const auto logs = by_process();
  ASSERT_EQ(logs.size(), 1U);
  EXPECT_NE(logs.begin()->first, platform::process_id()) << "ran in the caller";
  const std::vector<std::string> expected{"start", "0", "1", "2", "3", "4"};
  EXPECT_EQ(logs.begin()->second, expected);
  EXPECT_EQ(result.completed, 5U);
  EXPECT_TRUE(lost_.empty());
}

void note_task_slowly(std::size_t task, const report_counts&) {
  note(std::to_string(task));
  // Pauses of 0, 5 and 10 ms in turn (task 4 waits 4 % 3 * 5 = 5) make the workers come back for
  // tasks at uneven moments.
  std::this_thread::sleep_for(std::chrono::milliseconds(task % 3 * 5));
}

TEST_F(PoolTest, EachWorkerStartsOnceAndTakesTasksInOrder) {
  constexpr std::size_t tasks = 24;
  run_worker_pool<note_start, note_task_slowly>(tasks, 3, lost());
  const auto logs = by_process();
  EXPECT_LE(logs.size(), 3U);
  std::vector<bool> done(tasks);
  for (const auto& [pid, seen] : logs) {
    ASSERT_EQ(seen.front(), "start") << pid;
    // Below task 0, so that the first task passes the comparison. The loop skips index 0 because
    // it holds "start"; a second "start" would make std::stoi throw and fail the test.
    int last = -1;
    for (std::size_t i = 1; i < seen.size(); ++i) {
      const int task = std::stoi(seen[i]);
      EXPECT_GT(task, last) << "worker " << pid << " took a task out of order";
      last = task;
      EXPECT_FALSE(done[task]) << "task " << task << " ran twice";
      done[task] = true;
    }
  }
  for (std::size_t task = 0; task < tasks; ++task) EXPECT_TRUE(done[task]) << task;
}

void report_often(std::size_t task, const report_counts& report) {
  for (int i = 0; i < 50; ++i) report({.artists = 1, .songs = task, .lost = 2});
}

TEST_F(PoolTest, EveryReportReachesTheMainProcess) {
  // Many small reports from several workers at once, more than a channel
  // buffers while the main process is still dealing out tasks.
  const pool_result result = run_worker_pool<nothing, report_often>(200, 3, lost());
  EXPECT_EQ(result.completed, 200U);
  // Each of the 200 tasks reports 50 times. Songs come to 50 times the sum 0 + 1 + ... + 199 =
  // 19900, so 995000, while artists come to 10000 and lost to 20000; a dropped or doubled report
  // changes the totals.
  EXPECT_EQ(result.counts,
            (store_counts{.artists = 200 * 50, .songs = 50 * 199 * 200 / 2, .lost = 200 * 50 * 2}));
  EXPECT_TRUE(lost_.empty());
}

void fail_tasks_1_and_2(std::size_t task, const report_counts& report) {
  report({.artists = 1, .songs = 0, .lost = 0});
  if (task == 1) throw std::runtime_error("page failed");
  // A thrown value that is no std::exception must not end the worker either.
  if (task == 2) throw 42;
  note(std::to_string(task));
}

TEST_F(PoolTest, AFailingTaskEndsAloneAndItsWorkerGoesOn) {
  // With one worker, task 3 can run only if that worker outlived the failures in 1 and 2.
  const pool_result result = run_worker_pool<nothing, fail_tasks_1_and_2>(4, 1, lost());
  const std::vector<std::string> expected{"0", "3"};
  EXPECT_EQ(all_sorted(), expected);
  EXPECT_EQ(result.completed, 2U);
  // A failed task speaks for itself and keeps what it reported.
  EXPECT_EQ(result.counts.artists, 4U);
  EXPECT_TRUE(lost_.empty());
}

void exit_in_tasks_3_and_6(std::size_t task, const report_counts& report) {
  report({.artists = 0, .songs = 1, .lost = 0});
  // std::_Exit ends the process on the spot, without unwinding, so nothing after it runs and the
  // pool has to notice the death itself. The status turns up in the reason given for the task.
  if (task == 3) std::_Exit(3);
  if (task == 6) std::_Exit(6);
  note(std::to_string(task));
}

TEST_F(PoolTest, AWorkerThatDiesLosesOnlyItsCurrentTask) {
  // Two of the three workers die; the last one takes the rest.
  const pool_result result = run_worker_pool<nothing, exit_in_tasks_3_and_6>(10, 3, lost());
  const std::vector<std::string> expected{"0", "1", "2", "4", "5", "7", "8", "9"};
  EXPECT_EQ(all_sorted(), expected);
  EXPECT_EQ(result.completed, 8U);
  EXPECT_EQ(result.counts.songs, 10U)
      << "what a dead worker reported before it died must still count";
  const std::map<std::size_t, std::string> dead{{3, "工作进程意外退出（状态3）"},
                                                {6, "工作进程意外退出（状态6）"}};
  EXPECT_EQ(lost_, dead);
}

// Only the first worker to start dies, before it has asked for a task. (Making
// a directory is one step, whoever else tries at the same moment.)
void first_to_start_dies() {
  // The call returns true just for the process that made the directory. The name is relative, so
  // with a "first" already in the working directory no worker would die.
  if (std::filesystem::create_directory("first")) std::_Exit(1);
}

TEST_F(PoolTest, AWorkerThatDiesBeforeAskingHoldsNoTask) {
  const pool_result result = run_worker_pool<first_to_start_dies, note_task>(6, 2, lost());
  const std::vector<std::string> expected{"0", "1", "2", "3", "4", "5"};
  EXPECT_EQ(all_sorted(), expected);
  EXPECT_EQ(result.completed, 6U);
  EXPECT_TRUE(lost_.empty());
}

void die_in_every_task(std::size_t task, const report_counts&) {
  // Noted before the exit, so the notes show which tasks began.
  note(std::to_string(task));
  std::_Exit(9);
}

TEST_F(PoolTest, ReturnsWhenEveryWorkerDies) {
  const pool_result result = run_worker_pool<nothing, die_in_every_task>(50, 2, lost());
  // Each of the two workers dies in its first task, so 0 and 1 ran and the other 48 are lost
  // without running, which has a reason of its own.
  const std::vector<std::string> expected{"0", "1"};
  EXPECT_EQ(all_sorted(), expected);
  EXPECT_EQ(result.completed, 0U);
  ASSERT_EQ(lost_.size(), 50U) << "every task is lost, run or not";
  EXPECT_EQ(lost_[0], "工作进程意外退出（状态9）");
  EXPECT_EQ(lost_[49], "工作进程均已终止，任务未能运行");
}

}  // namespace
}  // namespace quavelin
