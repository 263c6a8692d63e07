#pragma once
// Test helpers that stand in for the user's console and working directory:
// standard output into a file, a file of prepared bytes as standard input, a
// fresh directory. Each system redirects its own standard handles (posix/ and
// windows/ beside this).
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>

namespace quavelin::testing {

// Everything written to standard output while it lives, also by the worker
// processes started meanwhile.
class captured_output {
 public:
  captured_output();
  ~captured_output();
  captured_output(const captured_output&) = delete;
  captured_output& operator=(const captured_output&) = delete;

  // Stops capturing and returns what was written.
  std::string text();

  struct state;

 private:
  std::unique_ptr<state> state_;
};

// Standard input reads the given bytes, then end of input.
class fed_input {
 public:
  explicit fed_input(std::string_view bytes);
  ~fed_input();
  fed_input(const fed_input&) = delete;
  fed_input& operator=(const fed_input&) = delete;

  struct state;

 private:
  std::unique_ptr<state> state_;
};

// A fresh empty working directory for the length of a test. Worker processes
// started meanwhile work in it too.
class scratch_directory {
 public:
  scratch_directory() : previous_(std::filesystem::current_path()) {
    std::random_device seed;
    do {
      path_ = std::filesystem::temp_directory_path() / ("quavelin-dir-" + std::to_string(seed()));
    } while (!std::filesystem::create_directory(path_));
    std::filesystem::current_path(path_);
  }
  ~scratch_directory() {
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  scratch_directory(const scratch_directory&) = delete;
  scratch_directory& operator=(const scratch_directory&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

}  // namespace quavelin::testing
