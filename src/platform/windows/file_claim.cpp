/*
 * Claims an existing file for one holder at a time by locking a single byte through a handle of
 * its own. Both ways of claiming go through the same helper and differ only in whether they wait;
 * the object returned owns the handle, and closing it ends the claim.
 */
#include "platform/file_claim.h"

#include <windows.h>

#include <utility>

#include "platform/windows/wide_text.h"

namespace quavelin::platform {
namespace {

// Windows enforces byte locks against reads and writes through other handles, so the byte lies far
// past any real data; a lock may lie beyond the file's end.
constexpr std::uint64_t claimed_byte = std::uint64_t{1} << 62;
constexpr std::intptr_t no_handle = -1;  // INVALID_HANDLE_VALUE

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Opened so that every other opening, SQLite's, and removal go on as before;
// the lock is the handle's, and goes with it.
std::intptr_t claimed(const std::string& name, bool wait) {
  const HANDLE file = ::CreateFileW(to_wide(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return no_handle;
  OVERLAPPED at{};
  // The offset goes in as two halves: for 1 << 62 the low one is 0, the high one 0x40000000.
  at.Offset = static_cast<DWORD>(claimed_byte);
  at.OffsetHigh = static_cast<DWORD>(claimed_byte >> 32);
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (::LockFileEx(file, flags, 0, 1, 0, &at)) return reinterpret_cast<std::intptr_t>(file);
  ::CloseHandle(file);
  return no_handle;
}

}  // namespace

file_claim::file_claim(file_claim&& other) noexcept
    : handle_(std::exchange(other.handle_, no_handle)) {}

file_claim& file_claim::operator=(file_claim&& other) noexcept {
  if (this != &other) {
    if (handle_ != no_handle) ::CloseHandle(handle_of(handle_));
    handle_ = std::exchange(other.handle_, no_handle);
  }
  return *this;
}

file_claim::~file_claim() {
  if (handle_ != no_handle) ::CloseHandle(handle_of(handle_));
}

// Claims conflict even within one process: a thread that already holds this file's claim would
// wait here forever.
std::optional<file_claim> file_claim::wait_for(const std::string& name) {
  const std::intptr_t handle = claimed(name, true);
  if (handle == no_handle) return std::nullopt;
  return file_claim(handle);
}

// Nothing comes back both when another holds the claim and when the file cannot be opened, a
// missing one included.
std::optional<file_claim> file_claim::try_now(const std::string& name) {
  const std::intptr_t handle = claimed(name, false);
  if (handle == no_handle) return std::nullopt;
  return file_claim(handle);
}

}  // namespace quavelin::platform
