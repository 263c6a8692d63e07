#pragma once
// Test helpers that stand in for the user's console and working directory:
// fd 1 into a file, a file of prepared bytes as fd 0, a fresh directory.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quavelin::testing {

// An anonymous temporary file, open for reading and writing.
inline int scratch_file() {
  char name[] = "/tmp/quavelin-console-XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::unlink(name);
  return fd;
}

// Everything written to fd 1 while it lives.
class captured_output {
 public:
  captured_output() : saved_(::dup(1)), file_(scratch_file()) { ::dup2(file_, 1); }
  ~captured_output() { restore(); }
  captured_output(const captured_output&) = delete;
  captured_output& operator=(const captured_output&) = delete;

  // Stops capturing and returns what was written.
  std::string text() {
    restore();
    std::string out;
    char block[65536];
    ::lseek(file_, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(file_, block, sizeof block)) > 0;) out.append(block, n);
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, 1);
    ::close(saved_);
    saved_ = -1;
  }
  int saved_;
  int file_;
};

// fd 0 reads the given bytes, then end of input.
class fed_input {
 public:
  explicit fed_input(std::string_view bytes) : saved_(::dup(0)) {
    const int file = scratch_file();
    for (std::string_view rest = bytes; !rest.empty();) {
      const ssize_t n = ::write(file, rest.data(), rest.size());
      if (n <= 0) throw std::runtime_error("write failed");
      rest.remove_prefix(n);
    }
    ::lseek(file, 0, SEEK_SET);
    ::dup2(file, 0);
    ::close(file);
  }
  ~fed_input() {
    ::dup2(saved_, 0);
    ::close(saved_);
  }
  fed_input(const fed_input&) = delete;
  fed_input& operator=(const fed_input&) = delete;

 private:
  int saved_;
};

// A fresh empty working directory for the length of a test.
class scratch_directory {
 public:
  scratch_directory() : previous_(std::filesystem::current_path()) {
    char name[] = "/tmp/quavelin-dir-XXXXXX";
    if (::mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = name;
    std::filesystem::current_path(path_);
  }
  ~scratch_directory() {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(path_);
  }
  scratch_directory(const scratch_directory&) = delete;
  scratch_directory& operator=(const scratch_directory&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

}  // namespace quavelin::testing
