#include "console/console_io.h"

#include <poll.h>
#include <termios.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/ending_signals.h"
#include "console/status_line.h"

namespace quavelin {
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

// Bytes read from the console but not yet handed out as a line. Reading a
// large block at a time keeps a megabyte line cheap; what follows the line end
// waits here for the next read.
struct console_input {
  std::string pending;
  std::size_t scanned = 0;  // pending[0, scanned) holds no line end

  // Reads more from fd 0; false when the console is closed.
  bool fill() {
    char block[65536];
    const ssize_t n = read_console(block, sizeof block);
    if (n <= 0) return false;  // end of input, or an error that ends it just the same
    pending.append(block, static_cast<std::size_t>(n));
    return true;
  }

  // The next line without its line end, or the last bytes before the console
  // closed; nothing when nothing at all was left.
  std::optional<std::string> next_line() {
    for (;;) {
      const std::size_t end = pending.find('\n', scanned);
      if (end != std::string::npos) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        scanned = 0;
        return line;
      }
      scanned = pending.size();
      if (!fill()) {
        if (pending.empty()) return std::nullopt;
        std::string line = std::move(pending);
        pending.clear();
        scanned = 0;
        return line;
      }
    }
  }

  // Hands out one buffered byte typed ahead of a key press, if there is one.
  bool take_typed_ahead() {
    if (pending.empty()) return false;
    pending.erase(0, 1);
    scanned = 0;
    return true;
  }
};

console_input& input() {
  static console_input in;
  return in;
}

// The terminal settings to put back if a signal ends the program while they
// are changed: those from before the first change.
termios terminal_before;
int terminal_changes = 0;

void restore_terminal() { ::tcsetattr(0, TCSANOW, &terminal_before); }

}  // namespace

// Changed settings of the terminal on fd 0 for the length of a scope; they
// are put back however the scope ends, a signal that ends the program
// included (it would otherwise leave the user's shell without echo and line
// editing). Off a terminal it changes nothing.
class terminal_mode {
 public:
  // Clears the local modes `cleared`; with `single_keys`, a read returns as
  // soon as one key is pressed. `when_restored` is tcsetattr's "when".
  terminal_mode(tcflag_t cleared, bool single_keys, int when_restored)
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
      guard_.emplace(restore_terminal);
      if (terminal_changes++ == 0) terminal_before = before_;
    }
    active_ = ::tcsetattr(0, TCSANOW, &changed) == 0;
  }
  ~terminal_mode() {
    if (!guard_) return;
    if (active_) ::tcsetattr(0, when_restored_, &before_);
    const ending_signals_blocked blocked;
    guard_.reset();
    --terminal_changes;
  }
  terminal_mode(const terminal_mode&) = delete;
  terminal_mode& operator=(const terminal_mode&) = delete;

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

// The line's code points; nothing when it is not valid UTF-8.
std::optional<std::vector<UChar32>> code_points(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::nullopt;
  }
  const auto length = static_cast<std::int32_t>(text.size());
  std::vector<UChar32> points;
  points.reserve(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    if (c < 0) return std::nullopt;
    points.push_back(c);
  }
  return points;
}

bool is_c0_or_del(unsigned char byte) { return (byte < 0x20 && byte != '\t') || byte == 0x7f; }

}  // namespace

std::string printable(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (is_c0_or_del(byte)) {
      shown.push_back('_');
    } else if (byte == 0xc2 && i + 1 < text.size() &&
               (static_cast<unsigned char>(text[i + 1]) & 0xe0) == 0x80) {
      // U+0080-U+009F: C2 then a continuation byte 80..9F. A lone C2 or one
      // followed by anything else is no such character and stays as it is.
      shown.push_back('_');
      ++i;
    } else {
      shown.push_back(text[i]);
    }
  }
  return shown;
}

void print_line(std::string_view text) {
  // A status line on the screen gives way to the line, in the same write.
  std::string line(take_status_line());
  line.append(printable(text));
  line.push_back('\n');
  write_all(1, line);
}

std::string prompt_line(std::string_view prompt) {
  write_all(1, prompt);
  auto line = input().next_line();
  if (!line) throw end_of_input();
  return std::move(*line);
}

std::optional<std::int64_t> parse_number(std::string_view line) {
  const auto points = code_points(line);
  if (!points) return std::nullopt;
  auto first = points->begin();
  auto last = points->end();
  while (first != last && u_isUWhiteSpace(*first)) ++first;
  while (last != first && u_isUWhiteSpace(*(last - 1))) --last;
  bool negative = false;
  if (first != last && (*first == '+' || *first == '-')) {
    negative = *first == '-';
    ++first;
  }
  if (first == last) return std::nullopt;
  // The most negative value has no positive counterpart; gather the magnitude
  // unsigned so that both ends of the range fit.
  const std::uint64_t limit = std::uint64_t{std::numeric_limits<std::int64_t>::max()} + negative;
  std::uint64_t magnitude = 0;
  for (; first != last; ++first) {
    if (u_charType(*first) != U_DECIMAL_DIGIT_NUMBER) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(u_charDigitValue(*first));
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (negative) return static_cast<std::int64_t>(0 - magnitude);
  return static_cast<std::int64_t>(magnitude);
}

quiet_input::quiet_input() {
  // The line discipline would still echo a line end with ECHONL.
  mode_ = std::make_unique<terminal_mode>(ECHO | ECHONL, false, TCSAFLUSH);
  if (!mode_->active()) mode_.reset();
}

quiet_input::~quiet_input() {
  if (!mode_) return;
  mode_.reset();  // restored with TCSAFLUSH: what was typed meanwhile goes with it
  input().pending.clear();
  input().scanned = 0;
}

void pause_for_key() {
  constexpr std::string_view notice = "请按任意键继续. . .";
  bool pressed;
  if (::isatty(0)) {
    // Raw mode before the notice shows: a key pressed as soon as it appears
    // is then neither echoed nor held back until Enter.
    const terminal_mode raw(ICANON | ECHO, true, TCSANOW);
    write_all(1, notice);
    pressed = input().take_typed_ahead() || read_key();
  } else {
    write_all(1, notice);
    pressed = input().next_line().has_value();
  }
  // At the end of input the menu prints the line end as it ends the program.
  if (!pressed) throw end_of_input();
  print_line("");
}

}  // namespace quavelin
