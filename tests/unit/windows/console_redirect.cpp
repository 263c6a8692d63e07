/*
 * Swaps the process's standard output or input handle for a temporary file, so that a test can
 * read back what was printed or supply what is read. The constructors save the old handle before
 * they install the file, and the file closes, and so disappears, with the state object. Captured
 * output is read only after the old handle is back; fed input is written in full and rewound
 * before it is installed.
 */
#include "console_redirect.h"

#include <windows.h>

#include <stdexcept>

#include "platform/console.h"

namespace quavelin::testing {
namespace {

// A temporary file that goes when its last handle closes. Writes append, so
// that several processes writing at once never overwrite each other.
HANDLE scratch_file() {
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  if (::GetTempPathW(MAX_PATH + 1, folder) == 0 ||
      ::GetTempFileNameW(folder, L"qvl", 0, name) == 0) {
    throw std::runtime_error("no temporary file name");
  }
  // GetTempFileNameW has already created an empty file of this name to reserve it, so the open
  // must accept an existing file.
  const HANDLE file = ::CreateFileW(
      name, GENERIC_READ | FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("no temporary file");
  return file;
}

void rewind(HANDLE file) { ::SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_BEGIN); }

}  // namespace

struct captured_output::state {
  HANDLE saved;
  HANDLE file;

  state(HANDLE own, HANDLE scratch) : saved(own), file(scratch) {}
  state(const state&) = delete;
  state& operator=(const state&) = delete;
  ~state() { ::CloseHandle(file); }

  // Both text() and the destructor call this, so the saved handle is cleared to make a second call
  // do nothing.
  void restore() {
    if (saved == nullptr) return;
    ::SetStdHandle(STD_OUTPUT_HANDLE, saved);
    saved = nullptr;
  }
};

captured_output::captured_output()
    : state_(new state{::GetStdHandle(STD_OUTPUT_HANDLE), scratch_file()}) {
  ::SetStdHandle(STD_OUTPUT_HANDLE, state_->file);
}

captured_output::~captured_output() { state_->restore(); }

std::string captured_output::text() {
  state_->restore();
  std::string out;
  char block[65536];
  rewind(state_->file);
  // At the end of the file ReadFile succeeds with n at 0, so the count ends the loop, not only a
  // failure.
  for (DWORD n = 0; ::ReadFile(state_->file, block, sizeof block, &n, nullptr) && n > 0;) {
    out.append(block, n);
  }
  return out;
}

struct fed_input::state {
  HANDLE saved;
  HANDLE file;

  state(HANDLE own, HANDLE scratch) : saved(own), file(scratch) {}
  state(const state&) = delete;
  state& operator=(const state&) = delete;
  ~state() { ::CloseHandle(file); }
};

fed_input::fed_input(std::string_view bytes)
    : state_(new state{::GetStdHandle(STD_INPUT_HANDLE), scratch_file()}) {
  for (std::string_view rest = bytes; !rest.empty();) {
    DWORD n = 0;
    if (!::WriteFile(state_->file, rest.data(), static_cast<DWORD>(rest.size()), &n, nullptr) ||
        n == 0) {
      throw std::runtime_error("write failed");
    }
    rest.remove_prefix(n);
  }
  // The writes left the file position at the end, where a reader would find no input.
  rewind(state_->file);
  ::SetStdHandle(STD_INPUT_HANDLE, state_->file);
}

fed_input::~fed_input() {
  // What the test left unread must not reach the next test's reads through
  // the console's buffer.
  while (platform::read_input_line()) {
  }
  ::SetStdHandle(STD_INPUT_HANDLE, state_->saved);
}

}  // namespace quavelin::testing
