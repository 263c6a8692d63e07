// Placeholder until the console is built for Windows.
#include "platform/console.h"

#include <windows.h>

namespace quavelin::platform {

class terminal_settings {};

void write_output(std::string_view bytes) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()),
              &written, nullptr);
}

std::optional<std::string> read_input_line() {
  std::string line;
  char c;
  DWORD got = 0;
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) && got == 1) {
    if (c == '\n') return line;
    line += c;
  }
  if (line.empty()) return std::nullopt;
  return line;
}

bool wait_for_key() { return read_input_line().has_value(); }
bool output_is_terminal() { return false; }
std::size_t terminal_columns() { return 80; }
quiet_input::quiet_input() = default;
quiet_input::~quiet_input() = default;

}  // namespace quavelin::platform
