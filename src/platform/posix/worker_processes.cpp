#include "platform/worker_processes.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/record_transfer.h"

namespace quavelin::platform {
namespace {

// Every descriptor this file holds open, so that a fresh worker can close
// those it inherited: a sibling's channel left open in another worker would
// hide that sibling's end from the main process, and the main process's
// closing of a channel from the worker on it.
std::vector<int>& held_descriptors() {
  static std::vector<int> held;
  return held;
}

class descriptor {
 public:
  descriptor() = default;
  explicit descriptor(int fd) : fd_(fd) { held_descriptors().push_back(fd); }
  descriptor(descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  descriptor& operator=(descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~descriptor() { reset(); }

  int get() const { return fd_; }
  void reset() noexcept {
    if (fd_ < 0) return;
    auto& held = held_descriptors();
    held.erase(std::remove(held.begin(), held.end(), fd_), held.end());
    ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

// In a fresh worker: the descriptors of the main process's other channels and
// workers are not this worker's to hold.
void close_inherited_except(int kept) {
  auto& held = held_descriptors();
  for (const int fd : held) {
    if (fd != kept) ::close(fd);
  }
  held.assign(1, kept);
}

bool send_whole(int fd, std::span<const std::byte> record) {
  for (;;) {
    const ssize_t n = ::send(fd, record.data(), record.size(), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<std::size_t>(n) == record.size();
    if (errno != EINTR) return false;
  }
}

worker_trouble how_it_ended(int status) {
  if (WIFSIGNALED(status)) {
    return {.what = worker_trouble::kind::killed_by_signal,
            .number = static_cast<unsigned long>(WTERMSIG(status))};
  }
  return {.what = worker_trouble::kind::exited,
          .number = static_cast<unsigned long>(WEXITSTATUS(status))};
}

worker_failure failure(worker_trouble::kind what, int error) {
  return {{.what = what, .error = error}};
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

struct record_channel::state {
  descriptor fd;
};

struct worker_process::state {
  descriptor channel;
  descriptor watch;  // a pidfd: readable once the worker has ended
  pid_t pid;

  state(descriptor main_end, pid_t worker) : channel(std::move(main_end)), pid(worker) {}
  state(const state&) = delete;
  state& operator=(const state&) = delete;
  ~state() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    wait_for(pid);
  }
};

namespace {

[[noreturn]] void be_worker(pid_t parent, descriptor to_main, const descriptor& no_input,
                            std::size_t record_size, worker_function run) {
  // The kernel ends this worker when the main process dies; the check after
  // it covers a parent that died before the request was in place.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(0);
  if (::dup2(no_input.get(), 0) < 0) ::_exit(1);
  close_inherited_except(to_main.get());
  int status = 0;
  try {
    record_channel channel(
        std::make_unique<record_channel::state>(record_channel::state{std::move(to_main)}),
        record_size);
    run(channel);
  } catch (...) {
    status = 1;  // never back into the caller's code, which this is a copy of
  }
  // No exit handlers or stdio flushes that belong to the main process.
  ::_exit(status);
}

}  // namespace

unsigned online_processors() {
  const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  return count > 1 ? static_cast<unsigned>(count) : 1U;
}

void record_channel::state_end::operator()(state* ended) const noexcept { delete ended; }
void worker_process::state_end::operator()(state* ended) const noexcept { delete ended; }

bool internal::send_record(record_channel::state& to_main, std::span<const std::byte> record) {
  return send_whole(to_main.fd.get(), record);
}

bool internal::receive_record(record_channel::state& to_main, std::span<std::byte> record) {
  for (;;) {
    const ssize_t n = ::recv(to_main.fd.get(), record.data(), record.size(), 0);
    if (static_cast<std::size_t>(n) == record.size()) return true;
    if (n == 0 || (n < 0 && errno != EINTR)) return false;
  }
}

bool internal::send_record(worker_process::state& worker, std::span<const std::byte> record) {
  return send_whole(worker.channel.get(), record);
}

bool internal::receive_record(worker_process::state& worker, std::span<std::byte> record) {
  for (;;) {
    const ssize_t n = ::recv(worker.channel.get(), record.data(), record.size(), MSG_DONTWAIT);
    if (static_cast<std::size_t>(n) == record.size()) return true;
    if (n == 0) return false;
    if (n > 0 || errno == EINTR) continue;  // a part of a record is not one of ours
    if (errno != EAGAIN) return false;
    pollfd watched[] = {{.fd = worker.channel.get(), .events = POLLIN, .revents = 0},
                        {.fd = worker.watch.get(), .events = POLLIN, .revents = 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (watched[0].revents == 0 && watched[1].revents != 0) return false;
  }
}

worker_trouble worker_process::wait_for_end() {
  state_->channel.reset();
  const int status = wait_for(std::exchange(state_->pid, -1));
  state_->watch.reset();
  return how_it_ended(status);
}

void run_if_worker() {}

worker_process start_worker(worker_function run, std::size_t record_size) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) < 0) {
    throw failure(worker_trouble::kind::cannot_make_channel, errno);
  }
  descriptor main_end(ends[0]);
  descriptor worker_end(ends[1]);
  // A worker reads nothing from the user: its standard input is the null
  // device, so that no stray read can take a line the menu is waiting for.
  // Made here, as on Windows, where the parent hands a worker its standard
  // handles; a failure is then the start's failure, told to the user.
  const int null_device = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_device < 0) throw failure(worker_trouble::kind::cannot_start, errno);
  const descriptor no_input(null_device);

  // Text still buffered here would otherwise be copied into the worker
  // (std::cout shares the C streams' buffers).
  std::fflush(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw failure(worker_trouble::kind::cannot_start, errno);
  if (pid == 0) be_worker(parent, std::move(worker_end), no_input, record_size, run);

  auto worker = std::make_unique<worker_process::state>(std::move(main_end), pid);
  // The system call itself: Debian 12's <sys/pidfd.h> declares its wrapper
  // without C linkage.
  const auto watch = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));
  if (watch < 0) throw failure(worker_trouble::kind::cannot_start, errno);
  worker->watch = descriptor(watch);
  return worker_process(std::move(worker), record_size);
}

std::vector<std::size_t> wait_for_any(std::span<worker_process* const> workers) {
  std::vector<pollfd> watched;
  for (const worker_process* worker : workers) {
    watched.push_back({.fd = worker->state_->channel.get(), .events = POLLIN, .revents = 0});
    watched.push_back({.fd = worker->state_->watch.get(), .events = POLLIN, .revents = 0});
  }
  while (::poll(watched.data(), watched.size(), -1) < 0) {
    if (errno != EINTR) throw failure(worker_trouble::kind::cannot_listen, errno);
  }
  std::vector<std::size_t> ready;
  for (std::size_t i = 0; i < workers.size(); ++i) {
    if (watched[2 * i].revents != 0 || watched[2 * i + 1].revents != 0) ready.push_back(i);
  }
  return ready;
}

}  // namespace quavelin::platform
