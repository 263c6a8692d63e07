#include "platform/worker_processes.h"

#include <windows.h>
// (after windows.h, which it needs)
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/record_transfer.h"
#include "platform/windows/child_process.h"
#include "platform/windows/handle.h"

namespace quavelin::platform {
namespace {

worker_failure failure(worker_trouble::kind what, DWORD error) {
  return {{.what = what, .error = static_cast<long>(error)}};
}

worker_failure failure_of_last_error(worker_trouble::kind what) {
  return failure(what, ::GetLastError());
}

handle manual_reset_event() { return handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr)); }

// The channel of the worker whose process id this is: a process looks for its
// own under its own id.
std::wstring pipe_name(DWORD worker) {
  return L"\\\\.\\pipe\\quavelin-worker-" + std::to_wstring(worker);
}

// What the main process tells a worker first, once its channel is connected.
// The function is named by its offset from the image base: worker and main
// process run the same .exe, so the offset is the same in both even where the
// system loads the two at different addresses.
struct start_record {
  std::uint64_t main_process;
  std::uint64_t function_offset;
  std::uint64_t record_size;
};

std::uintptr_t image_base() {
  return reinterpret_cast<std::uintptr_t>(::GetModuleHandleW(nullptr));
}

// Plain blocking transfers on a worker's end, which is opened without
// overlapped I/O. A byte pipe may hand a record over in parts.
bool read_whole(HANDLE pipe, std::span<std::byte> record) {
  for (std::size_t done = 0; done < record.size();) {
    DWORD n = 0;
    const auto wanted = static_cast<DWORD>(record.size() - done);
    if (!::ReadFile(pipe, record.data() + done, wanted, &n, nullptr)) return false;
    done += n;
  }
  return true;
}

bool write_whole(HANDLE pipe, std::span<const std::byte> record) {
  for (std::size_t done = 0; done < record.size();) {
    DWORD n = 0;
    const auto left = static_cast<DWORD>(record.size() - done);
    if (!::WriteFile(pipe, record.data() + done, left, &n, nullptr)) return false;
    done += n;
  }
  return true;
}

// 0 when the system cannot tell.
DWORD parent_process_id() {
  const handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  const DWORD self = ::GetCurrentProcessId();
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == self) return entry.th32ParentProcessID;
  }
  return 0;
}

// How a worker ended, from its exit code: a crash leaves the exception's
// status (0xC0000005 for a bad memory access).
worker_trouble how_it_ended(DWORD code) {
  return {.what = code >= 0xC0000000 ? worker_trouble::kind::crashed : worker_trouble::kind::exited,
          .number = code};
}

// The job that holds every worker of this process. Only the main process
// holds its handle, and not inheritably, so when the main process ends, by
// any means, the job closes and the system kills every worker in it. A worker
// that crashes ends at once, without waiting for an error report.
HANDLE program_job() {
  static const handle job = [] {
    handle made(::CreateJobObjectW(nullptr, nullptr));
    if (!made) throw failure_of_last_error(worker_trouble::kind::cannot_start);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (!::SetInformationJobObject(made.get(), JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits)) {
      throw failure_of_last_error(worker_trouble::kind::cannot_start);
    }
    return made;
  }();
  return job.get();
}

std::wstring own_executable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) throw failure_of_last_error(worker_trouble::kind::cannot_start);
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// How long a worker may take from its start to connecting its channel before
// it is taken for hung and killed.
constexpr DWORD connect_time_limit_ms = 60'000;

}  // namespace

struct record_channel::state {
  handle pipe;
};

// The main process's end of a worker's channel is read with overlapped I/O,
// one read at a time until a record is whole. The event is set when the read
// under way ends, so the workers can be waited for together.
struct worker_process::state {
  enum class stage { reading, whole, ended };

  handle process;
  DWORD pid;
  std::size_t record_size;
  handle pipe;
  handle operation_done;
  OVERLAPPED operation{};
  bool operation_pending = false;
  stage now = stage::reading;
  std::vector<std::byte> incoming;
  std::size_t received = 0;

  state(handle worker, DWORD worker_id, std::size_t size)
      : process(std::move(worker)), pid(worker_id), record_size(size), incoming(size) {}
  state(const state&) = delete;
  state& operator=(const state&) = delete;
  ~state() {
    abandon_operation();
    pipe.reset();
    if (!process) return;
    if (::WaitForSingleObject(process.get(), 0) != WAIT_OBJECT_0) {
      ::TerminateProcess(process.get(), 1);
    }
    ::WaitForSingleObject(process.get(), INFINITE);
  }

  // The system may still write into `operation` until a cancelled operation
  // has ended, so this waits for that.
  void abandon_operation() {
    if (!operation_pending) return;
    ::CancelIoEx(pipe.get(), &operation);
    DWORD n = 0;
    ::GetOverlappedResult(pipe.get(), &operation, &n, TRUE);
    operation_pending = false;
  }

  // Waits until the worker has connected to its channel, checks that the
  // client is the worker itself (where the system does not say who it is, it
  // answers 0, and the worker's own check of its parent stands for both),
  // tells it what to run and starts the first read. Throws when it ends or
  // stays away instead.
  void connect(std::uint64_t function_offset) {
    const auto ended = [this] {
      worker_trouble trouble = how_it_ended(exit_code());
      trouble.at_start = true;
      return worker_failure{trouble};
    };
    const auto failed = [](worker_trouble::kind what) { return worker_failure{{.what = what}}; };
    const auto cannot_start = [](DWORD error) {
      return failure(worker_trouble::kind::cannot_start, error);
    };
    operation.hEvent = operation_done.get();
    if (!::ConnectNamedPipe(pipe.get(), &operation)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_IO_PENDING) {
        operation_pending = true;
        HANDLE watched[] = {operation_done.get(), process.get()};
        const DWORD woken = ::WaitForMultipleObjects(2, watched, FALSE, connect_time_limit_ms);
        const DWORD wait_error = ::GetLastError();
        if (woken != WAIT_OBJECT_0) abandon_operation();
        if (woken == WAIT_OBJECT_0 + 1) throw ended();
        if (woken == WAIT_TIMEOUT) throw failed(worker_trouble::kind::start_timed_out);
        if (woken == WAIT_FAILED) throw cannot_start(wait_error);
        DWORD n = 0;
        operation_pending = false;
        if (!::GetOverlappedResult(pipe.get(), &operation, &n, FALSE)) {
          throw cannot_start(::GetLastError());
        }
      } else if (error != ERROR_PIPE_CONNECTED) {
        throw cannot_start(error);
      }
    }
    ULONG client = 0;
    if (::GetNamedPipeClientProcessId(pipe.get(), &client) && client != 0 && client != pid) {
      throw failed(worker_trouble::kind::channel_taken);
    }
    const start_record start{::GetCurrentProcessId(), function_offset, record_size};
    if (!write(std::as_bytes(std::span(&start, 1)))) throw ended();
    advance();
  }

  DWORD exit_code() {
    ::WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process.get(), &code);
    return code;
  }

  // Moves on as far as it can without waiting: takes what has arrived and
  // starts the next read, until a record is whole, the worker is gone, or a
  // read is under way.
  void advance() {
    while (now == stage::reading) {
      if (operation_pending) {
        DWORD n = 0;
        if (!::GetOverlappedResult(pipe.get(), &operation, &n, FALSE)) {
          if (::GetLastError() == ERROR_IO_INCOMPLETE) return;
          operation_pending = false;
          now = stage::ended;  // the pipe is broken: the worker has closed its end
          return;
        }
        operation_pending = false;
        received += n;
      }
      if (received == record_size) {
        now = stage::whole;
        return;
      }
      // Done at once or under way, `operation` holds the outcome.
      if (::ReadFile(pipe.get(), incoming.data() + received,
                     static_cast<DWORD>(record_size - received), nullptr, &operation) ||
          ::GetLastError() == ERROR_IO_PENDING) {
        operation_pending = true;
      } else {
        now = stage::ended;
      }
    }
  }

  // Writes one whole record, waiting while the pipe is full; false when the
  // worker is gone. A write has its own event, beside the read under way.
  bool write(std::span<const std::byte> record) {
    const handle written = manual_reset_event();
    if (!written) return false;
    for (std::size_t done = 0; done < record.size();) {
      OVERLAPPED op{};
      op.hEvent = written.get();
      DWORD n = 0;
      const auto left = static_cast<DWORD>(record.size() - done);
      if (!::WriteFile(pipe.get(), record.data() + done, left, nullptr, &op) &&
          ::GetLastError() != ERROR_IO_PENDING) {
        return false;
      }
      if (!::GetOverlappedResult(pipe.get(), &op, &n, TRUE)) return false;
      done += n;
    }
    return true;
  }
};

unsigned online_processors() {
  const DWORD count = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return count > 1 ? static_cast<unsigned>(count) : 1U;
}

void record_channel::state_end::operator()(state* ended) const noexcept { delete ended; }
void worker_process::state_end::operator()(state* ended) const noexcept { delete ended; }

bool internal::send_record(record_channel::state& to_main, std::span<const std::byte> record) {
  return write_whole(to_main.pipe.get(), record);
}

bool internal::receive_record(record_channel::state& to_main, std::span<std::byte> record) {
  return read_whole(to_main.pipe.get(), record);
}

bool internal::send_record(worker_process::state& worker, std::span<const std::byte> record) {
  return worker.now != worker_process::state::stage::ended && worker.write(record);
}

bool internal::receive_record(worker_process::state& worker, std::span<std::byte> record) {
  using stage = worker_process::state::stage;
  for (;;) {
    worker.advance();
    if (worker.now == stage::ended) return false;
    if (worker.now == stage::whole) break;
    ::WaitForSingleObject(worker.operation_done.get(), INFINITE);
  }
  std::copy(worker.incoming.begin(), worker.incoming.end(), record.begin());
  worker.received = 0;
  worker.now = stage::reading;
  worker.advance();  // the next read is under way before this returns
  return true;
}

worker_trouble worker_process::wait_for_end() {
  state_->abandon_operation();
  state_->pipe.reset();
  state_->now = state::stage::ended;
  const DWORD code = state_->exit_code();
  state_->process.reset();
  return how_it_ended(code);
}

void run_if_worker() {
  handle pipe(::CreateFileW(pipe_name(::GetCurrentProcessId()).c_str(),
                            GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!pipe) return;  // the usual case: the user's program
  // A pipe of that name whose server is not this process's parent is left
  // over from a worker that had the same process id before.
  const DWORD parent = parent_process_id();
  ULONG server = 0;
  if (::GetNamedPipeServerProcessId(pipe.get(), &server) && server != 0 && server != parent) {
    return;
  }
  start_record start{};
  if (!read_whole(pipe.get(), std::as_writable_bytes(std::span(&start, 1)))) {
    std::exit(0);  // the main process is gone before telling the work
  }
  if (start.main_process != parent) return;

  // A worker that crashes ends at once, with no error box waiting for a user.
  ::SetErrorMode(::GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  const auto run = reinterpret_cast<worker_function>(image_base() + start.function_offset);
  int status = 0;
  try {
    record_channel channel(
        std::make_unique<record_channel::state>(record_channel::state{std::move(pipe)}),
        static_cast<std::size_t>(start.record_size));
    run(channel);
  } catch (...) {
    status = 1;
  }
  std::exit(status);
}

worker_process start_worker(worker_function run, std::size_t record_size) {
  const HANDLE job = program_job();
  const std::wstring program = own_executable();

  // A worker reads nothing from the user: its standard input is the null
  // device, so that no stray read can take a line the menu is waiting for.
  const handle no_input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
  if (!no_input) throw failure_of_last_error(worker_trouble::kind::cannot_start);

  // It inherits its three standard handles and nothing else this process
  // holds: a sibling's channel open in another worker would hide that
  // sibling's end. Started in the job, it is never outside it; a system that
  // cannot do that gets it put there while it is still suspended.
  // No argument: the program's name alone, as the system writes a command line.
  std::optional<child_process> created = start_child_process(
      program, L"\"" + program + L"\"",
      {no_input.get(), ::GetStdHandle(STD_OUTPUT_HANDLE), ::GetStdHandle(STD_ERROR_HANDLE)},
      CREATE_SUSPENDED, job);
  if (!created) throw failure_of_last_error(worker_trouble::kind::cannot_start);
  // From here on a failure kills the suspended worker as its state goes.
  const auto function_offset = reinterpret_cast<std::uintptr_t>(run) - image_base();
  auto worker = std::make_unique<worker_process::state>(std::move(created->process), created->id,
                                                        record_size);
  if (!created->started_in_job && !::AssignProcessToJobObject(job, worker->process.get())) {
    throw failure_of_last_error(worker_trouble::kind::cannot_start);
  }

  // One instance, for local clients only; the first of its name, so that no
  // other process can have made it beforehand.
  constexpr DWORD buffer_size = 64 * 1024;
  worker->pipe = handle(::CreateNamedPipeW(
      pipe_name(created->id).c_str(),
      PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, buffer_size,
      buffer_size, 0, nullptr));
  if (!worker->pipe) throw failure_of_last_error(worker_trouble::kind::cannot_make_channel);
  worker->operation_done = manual_reset_event();
  if (!worker->operation_done)
    throw failure_of_last_error(worker_trouble::kind::cannot_make_channel);

  if (::ResumeThread(created->thread.get()) == static_cast<DWORD>(-1)) {
    throw failure_of_last_error(worker_trouble::kind::cannot_start);
  }
  worker->connect(function_offset);
  return worker_process(std::move(worker), record_size);
}

namespace {

// Waits until one of the handles is signalled.
// One wait of the system watches at most MAXIMUM_WAIT_OBJECTS handles; more
// workers than that (a machine with that many processors) are watched by
// threads that take a share each, and the first of them to wake wakes the
// rest.
void wait_for_one_of(const std::vector<HANDLE>& watched) {
  const auto failed = [] { return failure_of_last_error(worker_trouble::kind::cannot_listen); };
  if (watched.size() <= MAXIMUM_WAIT_OBJECTS) {
    if (::WaitForMultipleObjects(static_cast<DWORD>(watched.size()), watched.data(), FALSE,
                                 INFINITE) == WAIT_FAILED) {
      throw failed();
    }
    return;
  }
  const handle woken = manual_reset_event();
  if (!woken) throw failed();
  constexpr std::size_t share = MAXIMUM_WAIT_OBJECTS - 1;  // and `woken`
  std::atomic<DWORD> error{ERROR_SUCCESS};
  const auto watch = [&](std::size_t first) {
    const std::size_t last = std::min(first + share, watched.size());
    std::vector<HANDLE> mine(watched.begin() + static_cast<std::ptrdiff_t>(first),
                             watched.begin() + static_cast<std::ptrdiff_t>(last));
    mine.push_back(woken.get());
    if (::WaitForMultipleObjects(static_cast<DWORD>(mine.size()), mine.data(), FALSE, INFINITE) ==
        WAIT_FAILED) {
      error = ::GetLastError();
    }
    ::SetEvent(woken.get());
  };
  std::vector<std::thread> watchers;
  try {
    for (std::size_t first = share; first < watched.size(); first += share) {
      watchers.emplace_back(watch, first);
    }
  } catch (const std::system_error&) {
    error = ERROR_NOT_ENOUGH_MEMORY;
    ::SetEvent(woken.get());
  }
  watch(0);
  for (std::thread& watcher : watchers) watcher.join();
  if (error != ERROR_SUCCESS) {
    throw failure(worker_trouble::kind::cannot_listen, error);
  }
}

}  // namespace

std::vector<std::size_t> wait_for_any(std::span<worker_process* const> workers) {
  using stage = worker_process::state::stage;
  for (;;) {
    std::vector<std::size_t> ready;
    std::vector<HANDLE> watched;
    for (std::size_t i = 0; i < workers.size(); ++i) {
      worker_process::state& w = *workers[i]->state_;
      w.advance();
      if (w.now == stage::reading) {
        // The pipe breaks when the worker ends: it alone holds the far end.
        watched.push_back(w.operation_done.get());
      } else {
        ready.push_back(i);
      }
    }
    if (!ready.empty() || watched.empty()) return ready;
    wait_for_one_of(watched);
  }
}

}  // namespace quavelin::platform
