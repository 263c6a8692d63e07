// The press-any-key pause and quiet input on a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "console/console_io.h"
#include "console_redirect.h"

namespace quavelin {
namespace {

using testing::captured_output;

constexpr std::string_view pause_notice = "请按任意键继续. . .";

// A pseudo-terminal as fd 0, the way a user's console is.
class PauseOnTerminal : public ::testing::Test {
 protected:
  // What is written to the master side arrives as typed keys on the slave side, which takes the
  // place of standard input.
  void SetUp() override {
    ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    saved_stdin_ = ::dup(0);
    ::dup2(slave_, 0);
  }
  void TearDown() override {
    ::dup2(saved_stdin_, 0);
    ::close(saved_stdin_);
    ::close(slave_);
    ::close(master_);
  }

  // Descriptor 0 is the same terminal as slave_, so a mode change made by the code under test,
  // even in a forked child, shows here.
  tcflag_t local_modes() const {
    termios mode{};
    ::tcgetattr(slave_, &mode);
    return mode.c_lflag;
  }
  // Waits (bounded) until the terminal has left line mode for the key.
  bool wait_for_raw_mode() const {
    // 500 rounds of 10 ms, so about 5 seconds at most.
    for (int i = 0; i < 500; ++i) {
      if ((local_modes() & ICANON) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void type(std::string_view keys) const {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  int master_ = -1;
  int slave_ = -1;
  int saved_stdin_ = -1;
};

TEST_F(PauseOnTerminal, TakesOneKeyWithoutEnterAndRestoresLineMode) {
  captured_output out;
  bool raw = false;
  // The pause blocks, so the keys must come from another thread, and only once line mode is off.
  // If that never happens, a newline is sent instead to let the pause return rather than hang. The
  // flag is read after the join, so the two threads do not race on it.
  std::thread user([&] {
    raw = wait_for_raw_mode();
    type(raw ? "\x1b[A" : "\n");  // an arrow key: several bytes at once
  });
  pause_for_key();
  user.join();
  EXPECT_TRUE(raw);
  EXPECT_EQ(local_modes() & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
  // None of the key's bytes spill into the next prompt.
  type("next\n");
  EXPECT_EQ(prompt_line(""), "next");
  EXPECT_EQ(out.text(), std::string(pause_notice) + "\n");
}

TEST_F(PauseOnTerminal, KeysTypedWhileInputIsQuietAreNeitherEchoedNorKept) {
  {
    const quiet_input quiet;
    EXPECT_EQ(local_modes() & (ECHO | ECHONL), 0u);
    // Line mode stays on while echo is off, so the typed text counts as input only with its
    // newline.
    EXPECT_NE(local_modes() & ICANON, 0u);
    type("typed\n");
    // The pseudo-terminal hands the line on to its reading side a moment later.
    pollfd typed{slave_, POLLIN, 0};
    // The line must have arrived before quiet goes out of scope; otherwise it could slip in after
    // the discard and answer the next prompt.
    ASSERT_EQ(::poll(&typed, 1, 5000), 1);
  }
  EXPECT_NE(local_modes() & ECHO, 0u);
  type("next\n");
  EXPECT_EQ(prompt_line(""), "next");
}

TEST_F(PauseOnTerminal, WaitsForTheKeyOnANonBlockingTerminal) {
  // slave_ and descriptor 0 share one open file description, so the flag applies to standard input
  // as well. A read without a waiting key then fails at once instead of blocking.
  ASSERT_EQ(::fcntl(slave_, F_SETFL, ::fcntl(slave_, F_GETFL) | O_NONBLOCK), 0);
  captured_output out;
  std::thread user([&] {
    wait_for_raw_mode();
    // Leaves the pause time without a key, in which it must neither throw nor return.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    type("k");
  });
  EXPECT_NO_THROW(pause_for_key());
  user.join();
  EXPECT_EQ(out.text(), std::string(pause_notice) + "\n");
}

TEST_F(PauseOnTerminal, InterruptRestoresTheTerminalAndStillEndsTheProgram) {
  // The signal has to end a process, so the pause runs in a child while the parent watches the
  // shared terminal.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(::open("/dev/null", O_WRONLY), 1);
    pause_for_key();
    ::_exit(0);
  }
  // A child that never left line mode is killed outright, so that waitpid cannot hang; raw is
  // asserted only after the child has been reaped.
  const bool raw = wait_for_raw_mode();
  ::kill(child, raw ? SIGINT : SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(raw);
  // The child must die of SIGINT itself. Returning from the pause would end in exit status 0 and
  // fail here.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
  EXPECT_EQ(local_modes() & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
}

TEST_F(PauseOnTerminal, ASignalTheProgramIgnoresStaysIgnored) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(::open("/dev/null", O_WRONLY), 1);
    std::signal(SIGHUP, SIG_IGN);  // as under nohup
    pause_for_key();
    ::_exit(0);
  }
  const bool raw = wait_for_raw_mode();
  ::kill(child, raw ? SIGHUP : SIGKILL);
  // Gives the signal time to act before the key ends the pause. If the pause had replaced the
  // ignored setting, the child would end by SIGHUP and not with status 0.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  type("k");
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(raw);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace quavelin
