#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quavelin::platform {

// A file that the program has just created for itself, open for writing;
// closed, not removed, when it goes. Failures throw std::system_error with
// the system's own words.
class new_file {
 public:
  // Creates the file; nothing when a file of that name exists already.
  static std::optional<new_file> create(const std::string& name);

  new_file(new_file&& other) noexcept;
  new_file& operator=(new_file&& other) noexcept;
  ~new_file();

  void write_all(std::string_view bytes);
  // Overwrites bytes written before at `offset`; the next write_all may
  // then go anywhere, so this comes after the last.
  void write_at(std::uint64_t offset, std::string_view bytes);

  // Puts every byte on disk, then closes the file: some file systems report
  // a full disk only when the data is flushed or the file closed.
  void flush_and_close();

 private:
  explicit new_file(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

// Gives the file `from` the name `to`, replacing a file of that name.
void rename_file(const std::string& from, const std::string& to);

// Whether a file (or anything else) of that name is there.
bool file_exists(const std::string& name);

enum class removal { removed, absent, failed };

// Removes a file. Safe in the last words of an ending signal.
removal remove_file(const char* name) noexcept;

// The failure of the system call just made (errno; GetLastError on Windows),
// thrown as std::system_error: under the C library's number where the system's
// has a counterpart, so that its words are the same on both systems.
[[noreturn]] void throw_last_error();

// The C library's error number (errno) for one of the system's own error
// numbers (errno itself on Debian, GetLastError's on Windows); nothing when
// it has no counterpart there.
std::optional<int> c_error_number(long system_number);

}  // namespace quavelin::platform
