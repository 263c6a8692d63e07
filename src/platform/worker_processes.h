#pragma once
// Worker processes: further processes of this program, each running one plain
// function and talking to the main process over a channel of its own.
//
// A channel carries whole records of one size, fixed when the worker starts,
// in both directions and in order. There is no queue shared between workers:
// whoever deals out work does it over each worker's own channel.
//
// How the two systems provide it:
// - POSIX: the channel is a SOCK_SEQPACKET socket pair, so every record
//   arrives whole. The worker is a fork of the main process that calls the
//   function directly and leaves with _exit. Its standard input is the null
//   device (the user's typing is the menu's alone); its output is the main
//   process's. The kernel kills it when the main process dies
//   (PR_SET_PDEATHSIG); the main process watches it through a pidfd, so that
//   it sees the worker's end even if the channel's far end were still open
//   elsewhere.
// - Windows: a worker cannot inherit a closure or a copy of memory. It is a
//   fresh process started from the program's own .exe (GetModuleFileNameW,
//   CreateProcessW) with no argument and no environment of its own; it is
//   created suspended, in the program's job object (kill on job close: only
//   the main process holds the job's handle, so no worker outlives it, however
//   it ends), inheriting only its standard handles: NUL for input and the main
//   process's output. The channel is a named pipe whose name bears the
//   worker's process id, made before the worker is resumed (first instance,
//   one instance, local clients only). Every process of the program begins in
//   main() by asking this layer whether it was started as a worker: it opens
//   the pipe named after its own process id and checks that the pipe's server
//   is its parent; a process that finds no such pipe is the user's program.
//   start_worker waits until the worker has connected (or ended, or stayed
//   away a minute), checks that the client is that worker, and sends it the
//   function's offset from the image base of the .exe (the same file in both
//   processes, so the same offset even where the bases differ) with the
//   record size; the worker runs the function and exits. Pipes are byte
//   streams, so each side reads until a record is whole. Once connected, the
//   pipe breaks when the worker ends, as it alone holds the far end: the main
//   process waits on each pipe's read event, and a machine with more workers
//   than one wait of the system can watch (64) spreads them over threads. A
//   worker's end is told by its exit code; a crash's code, an exception
//   status such as 0xC0000005, in hex.
// So what a worker runs must be a plain function that reaches everything it
// needs from its record channel and from the program's own code and data,
// never from state the main process set up at run time.

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quavelin::platform {

// How many processors are online, at least one.
unsigned online_processors();

// What went wrong with a worker, for the layers above to say.
struct worker_trouble {
  enum class kind {
    cannot_make_channel,  // `error`
    cannot_start,         // `error`
    cannot_listen,        // `error`
    start_timed_out,
    channel_taken,     // another process connected to a new worker's channel
    killed_by_signal,  // `number` is the signal
    exited,            // `number` is the exit status
    crashed,           // `number` is the exception code
  };
  kind what = kind::exited;
  bool at_start = false;  // the worker ended before it took its channel
  unsigned long number = 0;
  long error = 0;  // the system's own error number
};

// Why workers could not be started or listened to. Not a std::exception: it
// is thrown when the descriptors may all be taken, and a sanitizer build
// cannot check a virtual call then.
struct worker_failure {
  worker_trouble trouble;
};

// A worker's end of its channel, handed to the function it runs.
class record_channel {
 public:
  struct state;  // the system's end of the channel
  // Frees a state. Each system's own file defines it, as only it knows the
  // state; the shared file holds the state all the same.
  struct state_end {
    void operator()(state* ended) const noexcept;
  };
  record_channel(std::unique_ptr<state> channel, std::size_t record_size);
  record_channel(record_channel&&) noexcept;
  record_channel& operator=(record_channel&&) noexcept;
  ~record_channel();

  // Sends one whole record; false once the main process is gone.
  bool send(std::span<const std::byte> record);
  // Waits for one whole record; false once the main process is gone.
  bool receive(std::span<std::byte> record);

 private:
  std::unique_ptr<state, state_end> state_;
  std::size_t record_size_;
};

using worker_function = void (*)(record_channel& to_main);

// The main process's hold on one worker: its process and its channel. A
// worker still running when this is destroyed is killed and waited for.
class worker_process {
 public:
  struct state;       // the system's hold on the process and its end of the channel
  struct state_end {  // as record_channel's
    void operator()(state* ended) const noexcept;
  };
  worker_process(std::unique_ptr<state> worker, std::size_t record_size);
  worker_process(worker_process&&) noexcept;
  worker_process& operator=(worker_process&&) noexcept;
  ~worker_process();

  // Sends one whole record; false when the worker is gone.
  bool send(std::span<const std::byte> record);
  // Waits for one whole record; false when the worker is gone and has left
  // nothing unread, so that what it sent before it died is still taken.
  bool receive(std::span<std::byte> record);
  // Closes the channel, waits until the worker has ended and says how it
  // ended, for when its work was cut short.
  worker_trouble wait_for_end();

 private:
  friend std::vector<std::size_t> wait_for_any(std::span<worker_process* const> workers);
  std::unique_ptr<state, state_end> state_;
  std::size_t record_size_;
};

// To be called first in main(), before anything else runs. In a process that
// start_worker started from this program's .exe, runs the worker's function
// and ends the process there; in any other process it returns at once (on
// POSIX always: a worker there is a fork that never comes back to main()).
void run_if_worker();

// Starts a worker that runs `run` with its end of a channel of records of
// `record_size` bytes, and leaves when it returns. Throws worker_failure when
// the channel or the process cannot be made, or (on Windows) when the worker
// ends or hangs before it has taken its channel.
worker_process start_worker(worker_function run, std::size_t record_size);

// Waits until at least one of the workers has a record waiting or is gone;
// returns the positions of those, in order. Throws worker_failure when the
// workers cannot be listened to.
std::vector<std::size_t> wait_for_any(std::span<worker_process* const> workers);

}  // namespace quavelin::platform
