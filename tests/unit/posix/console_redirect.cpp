/*
 * Redirects the process's standard output into a temporary file and its standard input from one,
 * for as long as a captured_output or fed_input object lives. It works on descriptors 0 and 1
 * themselves, so code that reads or writes them directly is covered too.
 */
#include "console_redirect.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/console.h"

namespace quavelin::testing {
namespace {

// An anonymous temporary file, open for reading and writing.
int scratch_file() {
  // mkstemp fills in the Xs in place, so this must be a writable array. The name is removed at
  // once; the file lives until its last descriptor is closed.
  char name[] = "/tmp/quavelin-console-XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::unlink(name);
  return fd;
}

}  // namespace

struct captured_output::state {
  int saved;
  int file;

  void restore() {
    // Both text and the destructor come here, and only the first call may act.
    if (saved < 0) return;
    ::dup2(saved, 1);
    ::close(saved);
    saved = -1;
  }
};

captured_output::captured_output() : state_(new state{::dup(1), scratch_file()}) {
  ::dup2(state_->file, 1);
}

captured_output::~captured_output() {
  state_->restore();
  ::close(state_->file);
}

std::string captured_output::text() {
  // Capturing ends with the first call. The writes left the shared file offset at the end, hence
  // the rewind before reading.
  state_->restore();
  std::string out;
  char block[65536];
  ::lseek(state_->file, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(state_->file, block, sizeof block)) > 0;) out.append(block, n);
  return out;
}

struct fed_input::state {
  int saved;
};

fed_input::fed_input(std::string_view bytes) : state_(new state{::dup(0)}) {
  const int file = scratch_file();
  for (std::string_view rest = bytes; !rest.empty();) {
    // A write may take only part of the bytes, so the loop goes on with the rest.
    const ssize_t n = ::write(file, rest.data(), rest.size());
    if (n <= 0) throw std::runtime_error("write failed");
    rest.remove_prefix(n);
  }
  ::lseek(file, 0, SEEK_SET);
  ::dup2(file, 0);
  ::close(file);
}

fed_input::~fed_input() {
  // What the test left unread must not reach the next test's reads through
  // the console's buffer.
  while (platform::read_input_line()) {
  }
  ::dup2(state_->saved, 0);
  ::close(state_->saved);
}

}  // namespace quavelin::testing
