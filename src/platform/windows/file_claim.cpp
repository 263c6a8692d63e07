#include "platform/file_claim.h"

#include <windows.h>

#include <utility>

#include "platform/files.h"
#include "platform/windows/wide_text.h"

namespace quavelin::platform {
namespace {

// Windows enforces byte locks against reads and writes through other handles, so the byte lies far
// past any real data; a lock may lie beyond the file's end.
constexpr std::uint64_t claimed_byte = std::uint64_t{1} << 62;
constexpr std::intptr_t no_handle = -1;  // INVALID_HANDLE_VALUE

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Opened so that every other opening, SQLite's, and removal go on as before;
// made when `make` and it is not there. `made` says so.
HANDLE opened(const std::string& name, bool make, bool& made) {
  const HANDLE file =
      ::CreateFileW(to_wide(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    make ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  made = make && file != INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_ALREADY_EXISTS;
  return file;
}

// The lock is the handle's, and goes with it.
bool locked(HANDLE file, bool wait) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(claimed_byte);
  at.OffsetHigh = static_cast<DWORD>(claimed_byte >> 32);
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  return ::LockFileEx(file, flags, 0, 1, 0, &at);
}

}  // namespace

file_claim::file_claim(file_claim&& other) noexcept
    : handle_(std::exchange(other.handle_, no_handle)), made_(other.made_) {}

file_claim& file_claim::operator=(file_claim&& other) noexcept {
  if (this != &other) {
    if (handle_ != no_handle) ::CloseHandle(handle_of(handle_));
    handle_ = std::exchange(other.handle_, no_handle);
    made_ = other.made_;
  }
  return *this;
}

file_claim::~file_claim() {
  if (handle_ != no_handle) ::CloseHandle(handle_of(handle_));
}

file_claim file_claim::wait_for(const std::string& name) {
  bool made = false;
  const HANDLE file = opened(name, true, made);
  if (file == INVALID_HANDLE_VALUE) throw_last_error();
  file_claim claim(reinterpret_cast<std::intptr_t>(file), made);  // closes it should the lock fail
  if (locked(file, false)) return claim;
  // Another process claimed the file first: it may have written to it since.
  claim.made_ = false;
  if (!locked(file, true)) throw_last_error();
  return claim;
}

std::optional<file_claim> file_claim::try_now(const std::string& name) {
  bool made = false;
  const HANDLE file = opened(name, false, made);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  file_claim claim(reinterpret_cast<std::intptr_t>(file), made);
  if (!locked(file, false)) return std::nullopt;
  return claim;
}

void file_claim::empty_file() {
  const HANDLE file = handle_of(handle_);
  const LARGE_INTEGER start{};
  if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(file)) {
    throw_last_error();
  }
}

}  // namespace quavelin::platform
