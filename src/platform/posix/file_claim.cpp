#include "platform/file_claim.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quavelin::platform {
namespace {

constexpr off_t claimed_byte = off_t{1} << 62;

// A lock of the open file itself, not of the process: SQLite closing its own
// descriptors of the file in this process leaves it alone. The descriptor
// holding it, or -1.
int claimed(const std::string& name, bool wait) {
  const int handle = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
  if (handle < 0) return -1;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = claimed_byte;
  lock.l_len = 1;
  int rc;
  do {
    rc = ::fcntl(handle, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return handle;
  ::close(handle);
  return -1;
}

}  // namespace

file_claim::file_claim(file_claim&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

file_claim& file_claim::operator=(file_claim&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

file_claim::~file_claim() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::optional<file_claim> file_claim::wait_for(const std::string& name) {
  const int handle = claimed(name, true);
  if (handle < 0) return std::nullopt;
  return file_claim(handle);
}

std::optional<file_claim> file_claim::try_now(const std::string& name) {
  const int handle = claimed(name, false);
  if (handle < 0) return std::nullopt;
  return file_claim(handle);
}

}  // namespace quavelin::platform
