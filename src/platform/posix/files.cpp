/*
 * Wraps Linux file calls, turning most failures into exceptions by way of throw_last_error, which
 * reads errno and so must directly follow the failed call. A new_file owns one descriptor, with -1
 * meaning none: create opens it, the writes use it, and flush_and_close or the destructor gives it
 * up.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

namespace quavelin::platform {

// A quota used up is a full disk to the user.
void throw_last_error() {
  throw std::system_error(errno == EDQUOT ? ENOSPC : errno, std::generic_category());
}

std::optional<new_file> new_file::create(const std::string& name) {
  // O_EXCL makes the check and the creation one step: of two processes asking for the same name,
  // just one gets the file.
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) return new_file(fd);
  if (errno == EEXIST) return std::nullopt;
  throw_last_error();
}

new_file::new_file(new_file&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

new_file& new_file::operator=(new_file&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    // The source is left with -1, so that its destructor does not close the descriptor taken over
    // here.
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

new_file::~new_file() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

void new_file::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_last_error();
    }
    // A write may take fewer bytes than asked: if 4 of 10 go out, the loop goes on with the other
    // 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void new_file::write_at(std::uint64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n =
        ::pwrite(static_cast<int>(handle_), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
}

void new_file::flush_and_close() {
  // On a failure here handle_ is still set, and the destructor closes the file.
  if (::fdatasync(static_cast<int>(handle_)) != 0) throw_last_error();
  // Given up before the close: Linux frees the number even when close reports an error, and a
  // second close could hit a file opened since under the same number.
  const int fd = static_cast<int>(std::exchange(handle_, -1));
  if (::close(fd) != 0) throw_last_error();
}

void rename_file(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) throw_last_error();
}

bool file_exists(const std::string& name) {
  struct stat status {};
  return ::stat(name.c_str(), &status) == 0;
}

std::optional<int> c_error_number(long system_number) { return static_cast<int>(system_number); }

removal remove_file(const char* name) noexcept {
  if (::unlink(name) == 0) return removal::removed;
  return errno == ENOENT ? removal::absent : removal::failed;
}

}  // namespace quavelin::platform
