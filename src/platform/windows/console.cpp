#include "platform/console.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "platform/input_lines.h"
#include "platform/signals.h"
#include "platform/windows/child_process.h"
#include "platform/windows/wide_text.h"

namespace quavelin::platform {
namespace {

HANDLE input_handle() { return ::GetStdHandle(STD_INPUT_HANDLE); }
HANDLE output_handle() { return ::GetStdHandle(STD_OUTPUT_HANDLE); }

// A console, not a pipe, a file or the null device.
bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return ::GetConsoleMode(handle, &mode) != 0;
}

// The console takes text as UTF-16, whatever its code page; one call writes
// at most this much, a size every console version accepts.
constexpr std::size_t console_write_limit = 8192;

// Every caller hands over whole characters (whole lines, and status lines cut
// between characters), so each call is converted on its own: nothing is held
// back for the next call, and bytes that are not UTF-8 show as U+FFFD.
void write_console(HANDLE console, std::string_view bytes) {
  const std::wstring wide = to_wide(bytes);
  std::wstring_view rest = wide;
  while (!rest.empty()) {
    std::size_t size = std::min(rest.size(), console_write_limit);
    if (size < rest.size() && IS_HIGH_SURROGATE(rest[size - 1])) --size;
    DWORD written = 0;
    if (!::WriteConsoleW(console, rest.data(), static_cast<DWORD>(size), &written, nullptr) ||
        written == 0) {
      return;  // The console is gone; there is no one left to tell.
    }
    rest.remove_prefix(written);
  }
}

// Output is never buffered in the process: crawl workers write to the same
// console, and a line must leave in one write so that theirs never tear it.
void write_file(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), MAXDWORD));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), size, &written, nullptr)) return;  // gone
    if (written == 0) {
      // A pipe handed over in non-blocking mode takes nothing while full:
      // that means wait, never "closed".
      ::Sleep(1);
      continue;
    }
    bytes.remove_prefix(written);
  }
}

void write_all(std::string_view bytes) {
  const HANDLE out = output_handle();
  if (is_console(out)) {
    write_console(out, bytes);
  } else {
    write_file(out, bytes);
  }
}

// Standard input is read as it comes from a pipe or a file; a console is read
// in UTF-16 and kept as UTF-8, like those bytes.
bool input_from_console = false;  // as of the last read
wchar_t held_surrogate = 0;       // the first half of a character whose second is still to come

bool read_from_console(HANDLE in, std::string& pending) {
  wchar_t block[8192];
  block[0] = held_surrogate;
  const DWORD held = held_surrogate != 0 ? 1 : 0;
  DWORD got = 0;
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    if (!::ReadConsoleW(in, block + held, static_cast<DWORD>(std::size(block)) - held, &got,
                        nullptr)) {
      return false;
    }
    if (got > 0) break;
    // Ctrl-C cuts a read short while the control handler runs; the
    // handler decides whether the program goes on.
    if (::GetLastError() != ERROR_OPERATION_ABORTED) return false;
  }
  std::wstring_view text(block, held + got);
  held_surrogate = 0;
  if (IS_HIGH_SURROGATE(text.back())) {
    held_surrogate = text.back();
    text.remove_suffix(1);
  }
  pending.append(to_utf8(text));
  return true;
}

bool read_from_file(HANDLE in, std::string& pending) {
  char block[65536];
  DWORD got = 0;
  while (!::ReadFile(in, block, sizeof block, &got, nullptr)) {
    // A pipe handed over in non-blocking mode has nothing yet: wait.
    if (::GetLastError() != ERROR_NO_DATA) return false;  // closed, or an error that ends it
    ::Sleep(10);
  }
  pending.append(block, got);
  return got > 0;
}

// Reads more; false when the input is closed.
bool read_more(std::string& pending) {
  const HANDLE in = input_handle();
  input_from_console = is_console(in);
  return input_from_console ? read_from_console(in, pending) : read_from_file(in, pending);
}

// A line typed on the console ends in "\r\n", and one that begins with Ctrl-Z
// ends the input, as it does for the system's own programs.
bool console_line(std::string& line) {
  if (!input_from_console) return true;
  if (line.starts_with('\x1a')) return false;
  if (line.ends_with('\r')) line.pop_back();
  return true;
}

input_lines& input() {
  static input_lines in(read_more, console_line);
  return in;
}

// The console input mode to put back if a control event ends the program
// while it is changed: the one from before the first change.
DWORD console_before = 0;
int console_changes = 0;

void restore_console() { ::SetConsoleMode(input_handle(), console_before); }

// The output mode the console had before the status line needed escape
// sequences, given back when the program ends, so that the command
// interpreter and the programs after this one find the console as it was.
class output_mode_restorer {
 public:
  output_mode_restorer(HANDLE console, DWORD mode) : console_(console), mode_(mode) {}
  ~output_mode_restorer() { ::SetConsoleMode(console_, mode_); }
  output_mode_restorer(const output_mode_restorer&) = delete;
  output_mode_restorer& operator=(const output_mode_restorer&) = delete;

 private:
  HANDLE console_;
  DWORD mode_;
};

}  // namespace

// Input mode flags of the console cleared for the length of a scope; the mode
// is put back however the scope ends, a control event that ends the program
// included (the command interpreter would otherwise be left without echo).
// When it is put back, what was typed meanwhile is thrown away. Off a console
// it changes nothing.
class terminal_settings {
 public:
  explicit terminal_settings(DWORD cleared) {
    if (!::GetConsoleMode(input_handle(), &before_)) return;
    {
      const ending_signals_blocked blocked;
      guard_.emplace(restore_console);
      if (console_changes++ == 0) console_before = before_;
    }
    active_ = ::SetConsoleMode(input_handle(), before_ & ~cleared) != 0;
  }
  ~terminal_settings() {
    if (!guard_) return;
    if (active_) {
      ::SetConsoleMode(input_handle(), before_);
      ::FlushConsoleInputBuffer(input_handle());
      input().discard();
    }
    const ending_signals_blocked blocked;
    guard_.reset();
    --console_changes;
  }
  terminal_settings(const terminal_settings&) = delete;
  terminal_settings& operator=(const terminal_settings&) = delete;

  bool active() const { return active_; }

 private:
  DWORD before_ = 0;
  std::optional<ending_signal_guard> guard_;
  bool active_ = false;
};

namespace {

// The command interpreter's own pause, which shows its notice in the user's
// language and takes one key from the console. It gets this program's
// standard handles and nothing else. False when it could not be run.
bool run_command_interpreter_pause() {
  wchar_t directory[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(directory, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  const std::wstring program = std::wstring(directory, length) + L"\\cmd.exe";

  const std::optional<child_process> pause =
      start_child_process(program, L"cmd.exe /d /c pause",
                          {input_handle(), output_handle(), ::GetStdHandle(STD_ERROR_HANDLE)}, 0);
  if (!pause) return false;
  ::WaitForSingleObject(pause->process.get(), INFINITE);
  return true;
}

// Whether the console's cursor stands at the start of a line.
bool cursor_at_line_start(HANDLE console) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  return ::GetConsoleScreenBufferInfo(console, &info) && info.dwCursorPosition.X == 0;
}

}  // namespace

void write_output(std::string_view bytes) { write_all(bytes); }

std::optional<std::string> read_input_line() { return input().next(); }

bool wait_for_key() {
  if (is_console(input_handle())) {
    // Keys typed before the notice showed do not answer it: the pause waits
    // for one pressed after.
    ::FlushConsoleInputBuffer(input_handle());
    input().discard();
    if (run_command_interpreter_pause()) {
      // Some versions of the command interpreter end the line after the key,
      // others leave it to the caller.
      const HANDLE out = output_handle();
      if (!is_console(out) || !cursor_at_line_start(out)) write_all("\n");
      return true;
    }
  }
  write_all("请按任意键继续. . .");
  if (!input().next()) return false;
  write_all("\n");
  return true;
}

bool output_is_terminal() {
  // Without escape sequences there is no status line; a console that cannot
  // take them is treated as no terminal.
  const HANDLE out = output_handle();
  DWORD mode = 0;
  if (!::GetConsoleMode(out, &mode)) return false;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  if (!::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return false;
  static const output_mode_restorer restorer(out, mode);
  return true;
}

std::size_t terminal_columns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(output_handle(), &info)) return 80;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<std::size_t>(columns) : 80;
}

quiet_input::quiet_input() {
  settings_ = std::make_unique<terminal_settings>(ENABLE_ECHO_INPUT);
  if (!settings_->active()) settings_.reset();
}

// Restored and flushed: what was typed meanwhile goes with the settings.
quiet_input::~quiet_input() = default;

}  // namespace quavelin::platform
