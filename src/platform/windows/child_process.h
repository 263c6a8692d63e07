#pragma once
// A child process that inherits its standard handles and nothing else this
// process holds: a handle some other part of the program has open (a
// worker's channel, a song being written) never leaks into it.
#include <windows.h>

#include <optional>
#include <string>

#include "platform/windows/handle.h"

namespace quavelin::platform {

// Handles of this process to give a child as its standard input, output and
// error; any of them may be none (null or INVALID_HANDLE_VALUE), and the
// child then has none there either.
struct standard_handles {
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE error = nullptr;
};

struct child_process {
  handle process;
  handle thread;
  DWORD id = 0;
  // False when the system could not start it in the job it was given: the
  // caller puts it there itself (start it suspended for that).
  bool started_in_job = false;
};

// Starts `program` with `command_line` (which, as the system expects, begins
// with the program's name) and the creation flags given. Given a job, it
// starts in that job where the system can. Nothing when it could not be
// started, with the reason left in GetLastError.
std::optional<child_process> start_child_process(const std::wstring& program,
                                                 std::wstring command_line,
                                                 const standard_handles& standard, DWORD flags,
                                                 HANDLE job = nullptr);

}  // namespace quavelin::platform
