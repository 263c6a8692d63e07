#include "platform/console.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "platform/input_lines.h"
#include "platform/signals.h"

namespace quavelin::platform {
namespace {

// A console handed over non-blocking (a parent left O_NONBLOCK set on a
// shared terminal or pipe) answers EAGAIN when it has nothing yet or no room
// yet: that means wait, never "closed".
void wait_until_ready(int fd, short events) {
  pollfd ready{fd, events, 0};
  while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
  }
}

bool must_wait(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// Output is never buffered in the process: crawl workers are forked from the
// main process and must not inherit text that is still waiting to be written.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (!must_wait(errno)) return;  // The console is gone; there is no one left to tell.
      wait_until_ready(fd, POLLOUT);
      continue;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads what fd 0 has, at least one byte; 0 at the end of input, below 0 on
// an error.
ssize_t read_console(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(0, buffer, size);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (!must_wait(errno)) return n;
    wait_until_ready(0, POLLIN);
  }
}

// Reads more from fd 0; false when the console is closed.
bool read_more(std::string& pending) {
  char block[65536];
  const ssize_t n = read_console(block, sizeof block);
  if (n <= 0) return false;  // end of input, or an error that ends it just the same
  pending.append(block, static_cast<std::size_t>(n));
  return true;
}

input_lines& input() {
  static input_lines in(read_more);
  return in;
}

// The terminal settings to put back if a signal ends or stops the program
// while they are changed: those from before the first change. `terminal_now`
// is what the program has set, to be set again when it is continued.
termios terminal_before;
termios terminal_now;
int terminal_changes = 0;

void restore_terminal() { ::tcsetattr(0, TCSANOW, &terminal_before); }

// Holds back a stop (Ctrl-Z) and a continue for its lifetime, so that their
// handlers never see the settings half-changed.
class stops_blocked {
 public:
  stops_blocked() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTSTP);
    sigaddset(&stops, SIGCONT);
    ::pthread_sigmask(SIG_BLOCK, &stops, &before_);
  }
  ~stops_blocked() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  stops_blocked(const stops_blocked&) = delete;
  stops_blocked& operator=(const stops_blocked&) = delete;

 private:
  sigset_t before_;
};

struct sigaction on_stop_before;
struct sigaction on_continue_before;
bool stop_caught = false;
struct sigaction on_stop;

// Ctrl-Z: a shell that does not restore the terminal itself (dash) would take
// it back without echo. The shell gets it as it was, then the program stops
// as it would have without this handler.
extern "C" void give_terminal_back_then_stop(int) {
  const int saved_errno = errno;
  // Keys typed while the input was quiet were never meant for the shell.
  ::tcsetattr(0, TCSAFLUSH, &terminal_before);
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGTSTP, &stop, nullptr);
  ::raise(SIGTSTP);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  ::pthread_sigmask(SIG_UNBLOCK, &tstp, nullptr);  // stopped here until continued
  ::pthread_sigmask(SIG_BLOCK, &tstp, nullptr);
  ::sigaction(SIGTSTP, &on_stop, nullptr);
  errno = saved_errno;
}

// Continued (fg): the settings the program had are set again, once the
// terminal is the program's again; continued in the background (bg), the
// terminal stays the shell's, and the next fg continues the program anew.
extern "C" void set_terminal_again(int) {
  const int saved_errno = errno;
  if (::tcgetpgrp(0) == ::getpgrp()) ::tcsetattr(0, TCSANOW, &terminal_now);
  errno = saved_errno;
}

// Called with stops blocked, when the first change begins and the last ends.
void catch_stops() {
  on_stop = {};
  on_stop.sa_handler = give_terminal_back_then_stop;
  sigemptyset(&on_stop.sa_mask);
  // The continue waits until the stop's handler is done; giving the terminal
  // back works from the background too.
  sigaddset(&on_stop.sa_mask, SIGCONT);
  sigaddset(&on_stop.sa_mask, SIGTTOU);
  on_stop.sa_flags = SA_RESTART;
  ::sigaction(SIGTSTP, nullptr, &on_stop_before);
  // A program started with stops ignored (no job control) keeps them ignored.
  stop_caught = on_stop_before.sa_handler != SIG_IGN;
  if (stop_caught) ::sigaction(SIGTSTP, &on_stop, nullptr);
  struct sigaction on_continue {};
  on_continue.sa_handler = set_terminal_again;
  sigemptyset(&on_continue.sa_mask);
  on_continue.sa_flags = SA_RESTART;
  ::sigaction(SIGCONT, &on_continue, &on_continue_before);
}

void release_stops() {
  if (stop_caught) ::sigaction(SIGTSTP, &on_stop_before, nullptr);
  stop_caught = false;
  ::sigaction(SIGCONT, &on_continue_before, nullptr);
}

}  // namespace

// Changed settings of the terminal on fd 0 for the length of a scope; they
// are put back however the scope ends, a signal that ends the program
// included (it would otherwise leave the user's shell without echo and line
// editing). Off a terminal it changes nothing.
class terminal_settings {
 public:
  // Clears the local modes `cleared`; with `single_keys`, a read returns as
  // soon as one key is pressed. `when_restored` is tcsetattr's "when".
  terminal_settings(tcflag_t cleared, bool single_keys, int when_restored)
      : when_restored_(when_restored) {
    if (::tcgetattr(0, &before_) != 0) return;
    termios changed = before_;
    changed.c_lflag &= ~cleared;
    if (single_keys) {
      changed.c_cc[VMIN] = 1;
      changed.c_cc[VTIME] = 0;
    }
    {
      const ending_signals_blocked blocked;
      const stops_blocked stops;
      guard_.emplace(restore_terminal);
      if (terminal_changes++ == 0) {
        terminal_before = before_;
        catch_stops();
      }
      terminal_now = changed;
    }
    active_ = ::tcsetattr(0, TCSANOW, &changed) == 0;
  }
  ~terminal_settings() {
    if (!guard_) return;
    {
      // A continue meanwhile sets what is being given back, not the change.
      const stops_blocked stops;
      terminal_now = before_;
      if (active_) ::tcsetattr(0, when_restored_, &before_);
    }
    // What the terminal threw away was not to be read here either.
    if (active_ && when_restored_ == TCSAFLUSH) input().discard();
    const ending_signals_blocked blocked;
    const stops_blocked stops;
    guard_.reset();
    if (--terminal_changes == 0) release_stops();
  }
  terminal_settings(const terminal_settings&) = delete;
  terminal_settings& operator=(const terminal_settings&) = delete;

  bool active() const { return active_; }

 private:
  termios before_{};
  int when_restored_;
  std::optional<ending_signal_guard> guard_;
  bool active_ = false;
};

namespace {

// One key press on a terminal in raw mode. A key may send several bytes (an
// escape sequence, a multi-byte character); they arrive together and are taken
// together, so that none of them spills into the next prompt.
bool read_key() {
  char key[64];
  return read_console(key, sizeof key) > 0;
}

}  // namespace

void write_output(std::string_view bytes) { write_all(1, bytes); }

std::optional<std::string> read_input_line() { return input().next(); }

bool wait_for_key() {
  constexpr std::string_view notice = "请按任意键继续. . .";
  if (::isatty(0)) {
    // Raw mode before the notice shows: a key pressed as soon as it appears
    // is then neither echoed nor held back until Enter.
    const terminal_settings raw(ICANON | ECHO, true, TCSANOW);
    write_all(1, notice);
    if (!input().take_byte() && !read_key()) return false;
  } else {
    write_all(1, notice);
    if (!input().next()) return false;
  }
  write_all(1, "\n");
  return true;
}

bool output_is_terminal() { return ::isatty(1) == 1; }

std::size_t terminal_columns() {
  winsize size{};
  if (::ioctl(1, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

quiet_input::quiet_input() {
  // The line discipline would still echo a line end with ECHONL.
  settings_ = std::make_unique<terminal_settings>(ECHO | ECHONL, false, TCSAFLUSH);
  if (!settings_->active()) settings_.reset();
}

// Restored with TCSAFLUSH: what was typed meanwhile goes with the settings.
quiet_input::~quiet_input() = default;

}  // namespace quavelin::platform
