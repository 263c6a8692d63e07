#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace quavelin {

// The console was closed while the program waited for a line or a key.
struct end_of_input : std::runtime_error {
  end_of_input() : std::runtime_error("end of input") {}
};

// The text with every control character but TAB (U+0000-U+0008,
// U+000A-U+001F, U+007F-U+009F) shown as "_", so that text from the service
// can neither move the cursor, fake a line nor send a terminal a command.
// Every other byte stays as it is, invalid UTF-8 included.
std::string printable(std::string_view text);

// Writes the text, made printable, and a line end to the console in one
// write, so that a line never tears when several processes print at once.
void print_line(std::string_view text);

// Writes the prompt with no line break after it and reads one line, returned
// without its line end; nothing else is trimmed. Throws end_of_input when the
// console is closed before anything was read.
std::string prompt_line(std::string_view prompt);

// The whole line as one decimal integer: Unicode white space around it, one
// optional sign, Unicode decimal digits. Anything else (or a value out of
// range) is no number.
std::optional<std::int64_t> parse_number(std::string_view line);

// No echo of keys typed on a terminal while it lives; what was typed is
// dropped when it ends.
using platform::quiet_input;

// "Press any key": prints the notice, then waits for one key on a terminal, or
// consumes the rest of the current input line otherwise, and ends the line.
void pause_for_key();

}  // namespace quavelin
