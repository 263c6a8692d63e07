#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quavelin::platform {

// The console as the program meets it: standard input and output, a terminal
// or a pipe. Text is UTF-8 on both sides.

// Writes every byte to standard output, at once: nothing is buffered in the
// process, and a line written in one call never tears when several
// processes write at the same time. Waits while the console cannot take more
// yet; gives up silently once it is gone (nobody is left to tell).
void write_output(std::string_view bytes);

// The next line of standard input without its line end, or the last bytes
// before the input ended; nothing once nothing at all is left.
std::optional<std::string> read_input_line();

// Shows the press-any-key notice and waits for one key on a terminal, or
// takes the rest of the current input line otherwise, then ends the notice's
// line. False when the input ended instead; the line is then left open.
bool wait_for_key();

// Whether standard output is a terminal that takes escape sequences (a
// Windows console that cannot take them counts as none).
bool output_is_terminal();

// The width of the terminal on standard output, asked anew on every call;
// 80 when it does not say.
std::size_t terminal_columns();

class terminal_settings;

// While it lives, keys typed on a terminal are not echoed, so that they
// cannot move the cursor away from a status line; when it ends, what was typed
// meanwhile is discarded, so that it cannot answer a question asked later.
// Echo comes back however it ends, an ending signal included. Off a terminal
// it changes nothing.
class quiet_input {
 public:
  quiet_input();
  ~quiet_input();
  quiet_input(const quiet_input&) = delete;
  quiet_input& operator=(const quiet_input&) = delete;

 private:
  std::unique_ptr<terminal_settings> settings_;
};

}  // namespace quavelin::platform
