#include "crawl/worker_pool.h"

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <system_error>
#include <vector>

namespace quavelin {
namespace {

struct file_descriptor {
  int fd = -1;
  explicit file_descriptor(int descriptor) : fd(descriptor) {}
  file_descriptor(const file_descriptor&) = delete;
  file_descriptor& operator=(const file_descriptor&) = delete;
  ~file_descriptor() { reset(); }
  void reset() noexcept {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Task numbers travel as whole records: with one queue read by several
// workers, a record is always taken entire by exactly one of them.
using task_number = std::uint64_t;

[[noreturn]] void worker_main(pid_t parent, int queue, const std::function<void()>& on_start,
                              const std::function<void(std::size_t)>& run_task) {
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
    try {
      run_task(static_cast<std::size_t>(task));
    } catch (...) {
      // A failed task ends without a trace; the next one goes on.
    }
  }
  // Never back into the caller's code, and no exit handlers or stdio flushes
  // that belong to the main process.
  ::_exit(0);
}

void wait_for(pid_t pid) {
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

unsigned online_processors() {
  const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  return count > 1 ? static_cast<unsigned>(count) : 1U;
}

void run_worker_pool(std::size_t task_count, unsigned worker_count,
                     const std::function<void()>& on_start,
                     const std::function<void(std::size_t)>& run_task) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) < 0) {
    throw std::system_error(errno, std::generic_category(), "task queue");
  }
  file_descriptor submit(ends[0]);
  file_descriptor take(ends[1]);

  // Text still buffered here would otherwise be copied into every worker.
  std::cout.flush();
  std::fflush(nullptr);

  const pid_t parent = ::getpid();
  std::vector<pid_t> workers;
  for (unsigned i = 0; i < std::max(worker_count, 1U); ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      submit.reset();
      worker_main(parent, take.fd, on_start, run_task);
    }
    if (pid < 0) break;  // go on with the workers already running
    workers.push_back(pid);
  }
  take.reset();

  // When every worker has died the queue has no reader left: the send fails
  // at once instead of blocking, and the remaining tasks are dropped.
  for (task_number task = 0; task < task_count; ++task) {
    ssize_t n;
    do {
      n = ::send(submit.fd, &task, sizeof task, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) break;
  }
  submit.reset();  // closed to new tasks: workers leave once it is drained

  for (const pid_t pid : workers) wait_for(pid);
}

}  // namespace quavelin
