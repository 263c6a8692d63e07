// The worker pool where workers are forks: ended by signals, cut short by
// the open-file limit, and killed with the main process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "crawl/worker_pool.h"
#include "worker_log.h"

namespace quavelin {
namespace {

using testing::note;
using testing::nothing;
using testing::PoolTest;

void die_in_tasks_3_and_6(std::size_t task, const report_counts& report) {
  // The song is reported before the worker dies, so it counts even for the two tasks that are
  // lost.
  report({.artists = 0, .songs = 1, .lost = 0});
  if (task == 3) ::raise(SIGKILL);
  if (task == 6) ::raise(SIGABRT);
  note(std::to_string(task));
}

TEST_F(PoolTest, AKilledWorkerIsToldByItsSignal) {
  const pool_result result = run_worker_pool<nothing, die_in_tasks_3_and_6>(10, 3, lost());
  // Ten tasks less the two that died leave 8 completed, while the 10 songs include those reported
  // by tasks 3 and 6.
  EXPECT_EQ(result.completed, 8U);
  EXPECT_EQ(result.counts.songs, 10U);
  const std::map<std::size_t, std::string> dead{{3, "工作进程被信号9终止"},
                                                {6, "工作进程被信号6终止"}};
  EXPECT_EQ(lost_, dead);
}

// The open-file limit under which exactly `count` descriptors are free.
rlim_t limit_leaving_free(int count) {
  // The limit is one more than the highest descriptor allowed. With 0, 1, 2 and 4 open and a count
  // of 2, the free ones are 3 and 5, so the result is 6.
  int fd = 0;
  for (int free_seen = 0;; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF && ++free_seen == count) break;
  }
  return static_cast<rlim_t>(fd + 1);
}

struct start_failure_case {
  const char* what;
  int free_descriptors;  // what the pool may open
  const char* reason;
};

void PrintTo(const start_failure_case& c, std::ostream* os) { *os << c.what; }

// Should a worker start after all, it ends without finishing its task, and the reason would differ
// from the expected one.
void exit_at_once(std::size_t, const report_counts&) { ::_exit(3); }

// PoolTest is already a test fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class PoolStartTest : public PoolTest, public ::testing::WithParamInterface<start_failure_case> {};

TEST_P(PoolStartTest, APoolThatCannotStartLosesEveryTaskWithTheReason) {
  // The lowered limit must not touch the test program, so the pool runs in a child. Its exit
  // status tells what went wrong: 2 for the setup, 4 for writing the log, 5 for a task that
  // completed.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Opened before the limit is worked out, so that the log counts as taken and does not use up a
    // descriptor meant for the pool.
    const int log = ::open("lost", O_WRONLY | O_CREAT | O_APPEND, 0600);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit_leaving_free(GetParam().free_descriptors);
    if (log < 0 || ::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(2);
    const pool_result result = run_worker_pool<nothing, exit_at_once>(
        3, 2, [log](std::size_t task, const std::string& reason) {
          const std::string line = std::to_string(task) + " " + reason + "\n";
          if (::write(log, line.data(), line.size()) < 0) ::_exit(4);
        });
    ::_exit(result.completed == 0 ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::ifstream in("lost");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::string reason = std::string(GetParam().reason) + "打开的文件过多";
  EXPECT_EQ(lines, (std::vector<std::string>{"0 " + reason, "1 " + reason, "2 " + reason}));
}

// With one free descriptor the queue already fails; with two the pool gets past the queue and
// fails at its first worker.
INSTANTIATE_TEST_SUITE_P(OpenFileLimit, PoolStartTest,
                         ::testing::Values(start_failure_case{"NoQueue", 1, "无法创建任务队列："},
                                           start_failure_case{"NoWorker", 2, "无法创建工作进程："}),
                         [](const auto& info) { return std::string(info.param.what); });

bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  // An orphan that died may wait as a zombie for a reaper that never comes.
  const std::size_t after_name = line.rfind(')');
  // The line reads like "42 (name) Z ...", with the state two characters after the closing
  // parenthesis. The name may itself contain parentheses, hence the search from the end.
  return after_name != std::string::npos && line.substr(after_name + 2, 1) == "Z";
}

void run_forever(std::size_t task, const report_counts&) {
  // The note lets the test find this worker's process id; after it the worker sleeps until a
  // signal comes.
  note(std::to_string(task));
  ::pause();
}

TEST_F(PoolTest, WorkersDieWithTheMainProcess) {
  // The process to be killed is a child of the test, and its workers are in turn its own children.
  const pid_t main_process = ::fork();
  ASSERT_GE(main_process, 0);
  if (main_process == 0) {
    run_worker_pool<nothing, run_forever>(2, 2, lost());
    ::_exit(0);
  }
  std::vector<pid_t> workers;
  // Waits up to about 5 seconds until two processes have written a note. The list is rebuilt in
  // each round so that no worker is counted twice.
  for (int i = 0; i < 500 && workers.size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    workers.clear();
    for (const auto& [pid, lines] : by_process()) {
      if (!lines.empty()) workers.push_back(static_cast<pid_t>(pid));
    }
  }
  ASSERT_EQ(workers.size(), 2U);
  ::kill(main_process, SIGKILL);
  ::waitpid(main_process, nullptr, 0);
  for (const pid_t worker : workers) {
    bool gone = false;
    // Each worker gets about 3 seconds to disappear. One that stays is killed below so that it
    // does not linger after the test.
    for (int i = 0; i < 300 && !gone; ++i) {
      gone = process_gone(worker);
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "worker " << worker << " outlived the main process";
    if (!gone) ::kill(worker, SIGKILL);
  }
}

}  // namespace
}  // namespace quavelin
