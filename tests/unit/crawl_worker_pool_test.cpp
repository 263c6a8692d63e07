#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "crawl/worker_pool.h"

namespace quavelin {
namespace {

// A log that tasks in several processes append whole lines to. Tasks are
// plain functions, so the fixture leaves the log's name where they find it.
std::string log_path;

void note(const std::string& what) {
  const std::string line = std::to_string(::getpid()) + " " + what + "\n";
  const int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    std::abort();
  }
  ::close(fd);
}

void nothing() {}
void note_start() { note("start"); }
void note_task(std::size_t task, const report_counts&) { note(std::to_string(task)); }

class PoolTest : public testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/quavelin-pool-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
    log_ = (dir_ / "log").string();
    log_path = log_;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  struct entry {
    pid_t pid;
    std::string what;
  };
  std::vector<entry> entries() const {
    std::ifstream in(log_);
    std::vector<entry> out;
    for (entry e; in >> e.pid >> e.what;) out.push_back(e);
    return out;
  }
  std::vector<std::string> whats() const {
    std::vector<std::string> out;
    for (const entry& e : entries()) out.push_back(e.what);
    return out;
  }

  // Records the lost tasks with their reasons.
  std::function<void(std::size_t, const std::string&)> lost() {
    return [this](std::size_t task, const std::string& reason) {
      EXPECT_TRUE(lost_.emplace(task, reason).second) << "task " << task << " lost twice";
    };
  }

  std::filesystem::path dir_;
  std::string log_;
  std::map<std::size_t, std::string> lost_;
};

TEST_F(PoolTest, OneWorkerRunsTheTasksInSubmissionOrder) {
  const pool_result result = run_worker_pool<note_start, note_task>(5, 1, lost());
  const std::vector<std::string> expected{"start", "0", "1", "2", "3", "4"};
  EXPECT_EQ(whats(), expected);
  for (const entry& e : entries()) EXPECT_NE(e.pid, ::getpid()) << "ran in the caller";
  EXPECT_EQ(result.completed, 5U);
  EXPECT_TRUE(lost_.empty());
}

void note_task_slowly(std::size_t task, const report_counts&) {
  note(std::to_string(task));
  std::this_thread::sleep_for(std::chrono::milliseconds(task % 3 * 5));
}

TEST_F(PoolTest, EachWorkerStartsOnceAndTakesTasksInOrder) {
  constexpr std::size_t tasks = 24;
  run_worker_pool<note_start, note_task_slowly>(tasks, 3, lost());
  std::map<pid_t, std::vector<std::string>> by_worker;
  for (const entry& e : entries()) by_worker[e.pid].push_back(e.what);
  EXPECT_LE(by_worker.size(), 3U);
  std::vector<bool> done(tasks);
  for (const auto& [pid, seen] : by_worker) {
    ASSERT_EQ(seen.front(), "start") << pid;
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
  // Many small reports from several workers at once, more than a socket
  // buffer holds while the main process is still dealing out tasks.
  const pool_result result = run_worker_pool<nothing, report_often>(200, 3, lost());
  EXPECT_EQ(result.completed, 200U);
  EXPECT_EQ(result.counts,
            (store_counts{.artists = 200 * 50, .songs = 50 * 199 * 200 / 2, .lost = 200 * 50 * 2}));
  EXPECT_TRUE(lost_.empty());
}

void fail_tasks_1_and_2(std::size_t task, const report_counts& report) {
  report({.artists = 1, .songs = 0, .lost = 0});
  if (task == 1) throw std::runtime_error("page failed");
  if (task == 2) throw 42;
  note(std::to_string(task));
}

TEST_F(PoolTest, AFailingTaskEndsAloneAndItsWorkerGoesOn) {
  const pool_result result = run_worker_pool<nothing, fail_tasks_1_and_2>(4, 1, lost());
  const std::vector<std::string> expected{"0", "3"};
  EXPECT_EQ(whats(), expected);
  EXPECT_EQ(result.completed, 2U);
  // A failed task speaks for itself and keeps what it reported.
  EXPECT_EQ(result.counts.artists, 4U);
  EXPECT_TRUE(lost_.empty());
}

void die_in_tasks_3_and_6(std::size_t task, const report_counts& report) {
  report({.artists = 0, .songs = 1, .lost = 0});
  if (task == 3) ::raise(SIGKILL);
  if (task == 6) ::raise(SIGABRT);
  note(std::to_string(task));
}

TEST_F(PoolTest, AKilledWorkerLosesOnlyItsCurrentTask) {
  // Two of the three workers die; the last one takes the rest.
  const pool_result result = run_worker_pool<nothing, die_in_tasks_3_and_6>(10, 3, lost());
  std::vector<std::string> seen = whats();
  std::sort(seen.begin(), seen.end());
  const std::vector<std::string> expected{"0", "1", "2", "4", "5", "7", "8", "9"};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(result.completed, 8U);
  EXPECT_EQ(result.counts.songs, 10U)
      << "what a dead worker reported before it died must still count";
  const std::map<std::size_t, std::string> dead{{3, "工作进程被信号9终止"},
                                                {6, "工作进程被信号6终止"}};
  EXPECT_EQ(lost_, dead);
}

// Only the first worker to start dies, before it has asked for a task.
void first_to_start_dies() {
  if (::open((log_path + ".first").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600) >= 0) {
    ::raise(SIGKILL);
  }
}

TEST_F(PoolTest, AWorkerThatDiesBeforeAskingHoldsNoTask) {
  const pool_result result = run_worker_pool<first_to_start_dies, note_task>(6, 2, lost());
  std::vector<std::string> seen = whats();
  std::sort(seen.begin(), seen.end());
  const std::vector<std::string> expected{"0", "1", "2", "3", "4", "5"};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(result.completed, 6U);
  EXPECT_TRUE(lost_.empty());
}

void die_in_every_task(std::size_t task, const report_counts&) {
  note(std::to_string(task));
  ::raise(SIGKILL);
}

TEST_F(PoolTest, ReturnsWhenEveryWorkerDies) {
  const pool_result result = run_worker_pool<nothing, die_in_every_task>(50, 2, lost());
  std::vector<std::string> seen = whats();
  std::sort(seen.begin(), seen.end());
  const std::vector<std::string> expected{"0", "1"};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(result.completed, 0U);
  ASSERT_EQ(lost_.size(), 50U) << "every task is lost, run or not";
  EXPECT_EQ(lost_[0], "工作进程被信号9终止");
  EXPECT_EQ(lost_[49], "工作进程均已终止，任务未能运行");
}

// The open-file limit under which exactly `count` descriptors are free.
rlim_t limit_leaving_free(int count) {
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

void exit_at_once(std::size_t, const report_counts&) { ::_exit(3); }

class PoolStartTest : public PoolTest, public testing::WithParamInterface<start_failure_case> {};

TEST_P(PoolStartTest, APoolThatCannotStartLosesEveryTaskWithTheReason) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int log = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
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
  std::ifstream in(log_);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::string reason = std::string(GetParam().reason) + "Too many open files";
  EXPECT_EQ(lines, (std::vector<std::string>{"0 " + reason, "1 " + reason, "2 " + reason}));
}

INSTANTIATE_TEST_SUITE_P(OpenFileLimit, PoolStartTest,
                         testing::Values(start_failure_case{"NoQueue", 1, "无法创建任务队列："},
                                         start_failure_case{"NoWorker", 2, "无法创建工作进程："}),
                         [](const auto& info) { return std::string(info.param.what); });

bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  // An orphan that died may wait as a zombie for a reaper that never comes.
  const std::size_t after_name = line.rfind(')');
  return after_name != std::string::npos && line.substr(after_name + 2, 1) == "Z";
}

void run_forever(std::size_t, const report_counts&) {
  note("running");
  ::pause();
}

TEST_F(PoolTest, WorkersDieWithTheMainProcess) {
  const pid_t main_process = ::fork();
  ASSERT_GE(main_process, 0);
  if (main_process == 0) {
    run_worker_pool<nothing, run_forever>(2, 2, lost());
    ::_exit(0);
  }
  std::vector<pid_t> workers;
  for (int i = 0; i < 500 && workers.size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    workers.clear();
    for (const entry& e : entries()) workers.push_back(e.pid);
  }
  ASSERT_EQ(workers.size(), 2U);
  ::kill(main_process, SIGKILL);
  ::waitpid(main_process, nullptr, 0);
  for (const pid_t worker : workers) {
    bool gone = false;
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
