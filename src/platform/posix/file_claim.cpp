#include "platform/file_claim.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/files.h"

namespace quavelin::platform {
namespace {

constexpr off_t claimed_byte = off_t{1} << 62;

// The file opened for writing, or -1. Made when `make` and it is not there,
// as SQLite would make it; `made` says so.
int opened(const std::string& name, bool make, bool& made) {
  made = false;
  for (;;) {
    const int handle = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
    if (handle >= 0 || errno != ENOENT || !make) return handle;
    const int new_handle = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    made = new_handle >= 0;
    if (made || errno != EEXIST) return new_handle;
    // Another process made it in between: it is opened as it is.
  }
}

// A lock of the open file itself, not of the process: SQLite closing its own
// descriptors of the file in this process leaves it alone.
bool locked(int handle, bool wait) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = claimed_byte;
  lock.l_len = 1;
  int rc;
  do {
    rc = ::fcntl(handle, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

}  // namespace

file_claim::file_claim(file_claim&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), made_(other.made_) {}

file_claim& file_claim::operator=(file_claim&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
    made_ = other.made_;
  }
  return *this;
}

file_claim::~file_claim() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

file_claim file_claim::wait_for(const std::string& name) {
  bool made = false;
  const int handle = opened(name, true, made);
  if (handle < 0) throw_last_error();
  file_claim claim(handle, made);  // closes the file should the lock fail
  if (locked(handle, false)) return claim;
  // Another process claimed the file first: it may have written to it since.
  claim.made_ = false;
  if (!locked(handle, true)) throw_last_error();
  return claim;
}

std::optional<file_claim> file_claim::try_now(const std::string& name) {
  bool made = false;
  const int handle = opened(name, false, made);
  if (handle < 0) return std::nullopt;
  file_claim claim(handle, made);
  if (!locked(handle, false)) return std::nullopt;
  return claim;
}

void file_claim::empty_file() {
  if (::ftruncate(static_cast<int>(handle_), 0) != 0) throw_last_error();
}

}  // namespace quavelin::platform
