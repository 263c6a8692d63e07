#include "crawl/worker_pool.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace quavelin {
namespace {

struct file_descriptor {
  int fd = -1;
  file_descriptor() = default;
  explicit file_descriptor(int descriptor) : fd(descriptor) {}
  file_descriptor(file_descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  file_descriptor& operator=(file_descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd = std::exchange(other.fd, -1);
    }
    return *this;
  }
  ~file_descriptor() { reset(); }
  void reset() noexcept {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// The system's words for an error. (No virtual call: with the descriptors all
// taken, a sanitizer build could not check one.)
std::string error_text(int error) {
  char buffer[256];
  return ::strerror_r(error, buffer, sizeof buffer);
}

// A connected pair of message sockets: every send arrives as one whole record,
// and a closed end reads as the end of the stream.
std::optional<std::pair<file_descriptor, file_descriptor>> message_channel(int& error) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) < 0) {
    error = errno;
    return std::nullopt;
  }
  return std::pair{file_descriptor(ends[0]), file_descriptor(ends[1])};
}

// Task numbers travel down the shared queue as whole records: with several
// workers reading one queue, a record is always taken entire by exactly one.
using task_number = std::uint64_t;

// What a worker tells the main process, on a channel of its own.
struct worker_message {
  enum kind_type : std::uint32_t { taken, counted, finished, failed };
  kind_type kind;
  std::uint32_t padding = 0;
  task_number task;
  store_counts counts;
};

void send_message(int channel, const worker_message& message) {
  ssize_t n;
  do {
    n = ::send(channel, &message, sizeof message, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  // A main process that is gone cannot be told; the kernel ends this worker.
}

[[noreturn]] void worker_main(
    pid_t parent, int queue, int channel, const std::function<void()>& on_start,
    const std::function<void(std::size_t, const report_counts&)>& run_task) {
  // The kernel ends this worker when the main process dies; the check after
  // it covers a parent that died before the request was in place.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(0);
  try {
    on_start();
  } catch (...) {
  }
  for (;;) {
    task_number task;
    const ssize_t n = ::recv(queue, &task, sizeof task, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof task)) break;  // closed and drained
    send_message(channel, {.kind = worker_message::taken, .task = task, .counts = {}});
    const report_counts report = [channel, task](const store_counts& counts) {
      send_message(channel, {.kind = worker_message::counted, .task = task, .counts = counts});
    };
    worker_message::kind_type outcome = worker_message::finished;
    try {
      run_task(static_cast<std::size_t>(task), report);
    } catch (...) {
      outcome = worker_message::failed;  // the next task goes on
    }
    send_message(channel, {.kind = outcome, .task = task, .counts = {}});
  }
  // Never back into the caller's code, and no exit handlers or stdio flushes
  // that belong to the main process.
  ::_exit(0);
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

std::string death_reason(int status) {
  if (WIFSIGNALED(status)) {
    return "工作进程被信号" + std::to_string(WTERMSIG(status)) + "终止";
  }
  return "工作进程意外退出（状态" + std::to_string(WEXITSTATUS(status)) + "）";
}

struct worker {
  pid_t pid;
  file_descriptor channel;          // the main process's end
  std::optional<std::size_t> task;  // taken and not yet ended
};

// The main process's side of a running pool.
class pool_main {
 public:
  pool_main(std::size_t task_count,
            const std::function<void(std::size_t, const std::string&)>& on_lost)
      : ended_(task_count, false), on_lost_(on_lost) {}

  void lose_every_open_task(const std::string& reason) {
    for (std::size_t task = 0; task < ended_.size(); ++task) end_lost(task, reason);
  }

  // Deals the tasks out and listens to the workers until the last has exited.
  void run(file_descriptor submit, std::vector<worker>& workers) {
    task_number next = 0;
    for (;;) {
      if (next == ended_.size()) submit.reset();  // closed to new tasks
      std::vector<pollfd> watched;
      for (const worker& w : workers) {
        watched.push_back({.fd = w.channel.fd, .events = POLLIN, .revents = 0});
      }
      if (watched.empty()) break;
      if (submit.fd >= 0) watched.push_back({.fd = submit.fd, .events = POLLOUT, .revents = 0});
      if (::poll(watched.data(), watched.size(), -1) < 0) {
        if (errno == EINTR) continue;
        stop_listening(workers, "无法读取工作进程的消息：" + error_text(errno));
        break;
      }
      if (submit.fd >= 0 && watched.back().revents != 0) {
        const ssize_t n = ::send(submit.fd, &next, sizeof next, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(sizeof next)) {
          ++next;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
          submit.reset();  // no worker is left to read the queue
        }
      }
      for (std::size_t i = workers.size(); i-- > 0;) {
        if (watched[i].revents != 0 && !listen(workers[i])) workers.erase(workers.begin() + i);
      }
    }
  }

  pool_result result() const { return result_; }

 private:
  // Takes one message; false when the worker has exited and is reaped.
  bool listen(worker& w) {
    worker_message message;
    const ssize_t n = ::recv(w.channel.fd, &message, sizeof message, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n == static_cast<ssize_t>(sizeof message) && message.task < ended_.size()) {
      const auto task = static_cast<std::size_t>(message.task);
      switch (message.kind) {
        case worker_message::taken:
          w.task = task;
          break;
        case worker_message::counted:
          result_.counts += message.counts;
          break;
        case worker_message::finished:
          ++result_.completed;
          ended_[task] = true;
          w.task.reset();
          break;
        case worker_message::failed:
          ended_[task] = true;
          w.task.reset();
          break;
      }
      return true;
    }
    if (n > 0) return true;  // not a message of ours: ignored
    w.channel.reset();
    const int status = wait_for(w.pid);
    if (w.task) end_lost(*w.task, death_reason(status));
    return false;
  }

  // Without a way to listen, the workers are only waited for; the tasks they
  // hold cannot be known to have ended.
  void stop_listening(std::vector<worker>& workers, const std::string& reason) {
    for (worker& w : workers) {
      w.channel.reset();
      wait_for(w.pid);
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
  const std::function<void(std::size_t, const std::string&)>& on_lost_;
  pool_result result_;
};

}  // namespace

unsigned online_processors() {
  const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  return count > 1 ? static_cast<unsigned>(count) : 1U;
}

pool_result run_worker_pool(std::size_t task_count, unsigned worker_count,
                            const std::function<void()>& on_start,
                            const std::function<void(std::size_t, const report_counts&)>& run_task,
                            const std::function<void(std::size_t, const std::string&)>& on_lost) {
  // Text still buffered here would otherwise be copied into every worker
  // (std::cout shares the C streams' buffers).
  std::fflush(nullptr);

  pool_main pool(task_count, on_lost);
  int error = 0;
  auto queue = message_channel(error);
  if (!queue) {
    pool.lose_every_open_task("无法创建任务队列：" + error_text(error));
    return pool.result();
  }
  auto& [submit, take] = *queue;

  const pid_t parent = ::getpid();
  std::vector<worker> workers;
  for (unsigned i = 0; i < std::max(worker_count, 1U); ++i) {
    auto channel = message_channel(error);
    if (!channel) break;  // go on with the workers already running
    const pid_t pid = ::fork();
    if (pid == 0) {
      submit.reset();
      for (worker& w : workers) w.channel.reset();
      channel->first.reset();
      worker_main(parent, take.fd, channel->second.fd, on_start, run_task);
    }
    if (pid < 0) {
      error = errno;
      break;
    }
    workers.push_back({.pid = pid, .channel = std::move(channel->first), .task = std::nullopt});
  }
  take.reset();
  if (workers.empty()) {
    pool.lose_every_open_task("无法创建工作进程：" + error_text(error));
    return pool.result();
  }

  pool.run(std::move(submit), workers);
  pool.lose_every_open_task("工作进程均已终止，任务未能运行");
  return pool.result();
}

}  // namespace quavelin
