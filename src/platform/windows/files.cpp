#include "platform/files.h"

#include <windows.h>

#include <cerrno>
#include <climits>
#include <string>
#include <system_error>
#include <utility>

#include "platform/signals.h"
#include "platform/windows/system_words.h"
#include "platform/windows/wide_text.h"

namespace quavelin::platform {
namespace {

// The system's own words for the errors that have no counterpart among the
// C library's error numbers.
class windows_error_category : public std::error_category {
 public:
  const char* name() const noexcept override { return "windows"; }
  std::string message(int code) const override {
    std::string words = system_words(static_cast<DWORD>(code));
    if (words.empty()) return "Windows error " + std::to_string(static_cast<DWORD>(code));
    return words;
  }
};

const std::error_category& windows_category() {
  static const windows_error_category category;
  return category;
}

std::error_code error_of(DWORD error) {
  if (const auto number = c_error_number(static_cast<long>(error))) {
    return std::error_code(*number, std::generic_category());
  }
  return std::error_code(static_cast<int>(error), windows_category());
}

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

constexpr std::intptr_t no_handle = -1;  // INVALID_HANDLE_VALUE

}  // namespace

void throw_last_error() { throw std::system_error(error_of(::GetLastError())); }

std::optional<new_file> new_file::create(const std::string& name) {
  // Others may read the file and remove it while it is open: an ending
  // signal's last words remove it while the download still holds it.
  // Blocked, so that a file the last words have just removed is not made
  // again behind them.
  const ending_signals_blocked blocked;
  const HANDLE file =
      ::CreateFileW(to_wide(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) return new_file(reinterpret_cast<std::intptr_t>(file));
  if (::GetLastError() == ERROR_FILE_EXISTS) return std::nullopt;
  throw_last_error();
}

new_file::new_file(new_file&& other) noexcept : handle_(std::exchange(other.handle_, no_handle)) {}

new_file& new_file::operator=(new_file&& other) noexcept {
  if (this != &other) {
    if (handle_ != no_handle) ::CloseHandle(handle_of(handle_));
    handle_ = std::exchange(other.handle_, no_handle);
  }
  return *this;
}

new_file::~new_file() {
  if (handle_ != no_handle) ::CloseHandle(handle_of(handle_));
}

void new_file::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), INT_MAX));
    DWORD written = 0;
    if (!::WriteFile(handle_of(handle_), bytes.data(), size, &written, nullptr)) {
      throw_last_error();
    }
    bytes.remove_prefix(written);
  }
}

void new_file::write_at(std::uint64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), INT_MAX));
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    if (!::WriteFile(handle_of(handle_), bytes.data(), size, &written, &at)) throw_last_error();
    bytes.remove_prefix(written);
    offset += written;
  }
}

void new_file::flush_and_close() {
  if (!::FlushFileBuffers(handle_of(handle_))) throw_last_error();
  const HANDLE file = handle_of(std::exchange(handle_, no_handle));
  if (!::CloseHandle(file)) throw_last_error();
}

void rename_file(const std::string& from, const std::string& to) {
  // Blocked, so that a file the last words of an ending signal have removed
  // is not renamed into place behind them.
  const ending_signals_blocked blocked;
  if (!::MoveFileExW(to_wide(from).c_str(), to_wide(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    throw_last_error();
  }
}

bool file_exists(const std::string& name) {
  return ::GetFileAttributesW(to_wide(name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

removal remove_file(const char* name) noexcept {
  // Converted on the stack: last words may not allocate.
  wchar_t wide[MAX_PATH + 1];
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, name, -1, wide, MAX_PATH + 1);
  if (length == 0) return removal::failed;
  if (::DeleteFileW(wide)) return removal::removed;
  const DWORD error = ::GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? removal::absent
                                                                        : removal::failed;
}

// The errors a user meets most, under the error numbers Debian reports them
// with, so that a failure reads the same words on both systems.
std::optional<int> c_error_number(long system_number) {
  switch (static_cast<DWORD>(system_number)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
      return EIO;
    default:
      return std::nullopt;
  }
}

}  // namespace quavelin::platform
