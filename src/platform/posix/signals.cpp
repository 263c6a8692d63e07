/*
 * Runs the guards' last words when a signal is about to end the program, then lets the signal take
 * its earlier course. catch_ending_signals saves each signal's action and puts one shared handler
 * in its place; the handler looks the saved action up, and release_ending_signals puts it back.
 * Both must run with these signals blocked, which ending_signals_blocked does for a scope.
 */
#include "platform/signals.h"

#include <signal.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <span>
#include <vector>

#include "platform/ending_signal_handling.h"

namespace quavelin::platform {
namespace {

static_assert(sizeof(sigset_t) <= 256);

std::span<const int> ending_signals() {
  // Built on first use, because SIGRTMIN and SIGRTMAX are known only at run time. The handler
  // itself never asks for this list, whose building allocates memory.
  static const std::vector<int> signals = [] {
    std::vector<int> all = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP,   SIGABRT,
                            SIGBUS,  SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2,   SIGPIPE,
                            SIGALRM, SIGTERM, SIGXCPU,   SIGXFSZ, SIGVTALRM, SIGPROF,
                            SIGIO,   SIGSYS,  SIGSTKFLT, SIGPWR};
    // The C library keeps the numbers below SIGRTMIN for its threads.
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) all.push_back(sig);
    return all;
  }();
  return signals;
}

// Read by the handler; changed only while every ending signal is blocked.
struct sigaction before_guards[NSIG];
bool caught[NSIG];

sigset_t ending_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : ending_signals()) sigaddset(&set, sig);
  return set;
}

extern "C" void say_last_words_then_go_on(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  // Last words come first, since the earlier action may not return.
  internal::say_last_words();
  const struct sigaction& earlier = before_guards[sig];
  // The flag tells which of the two handler forms was saved; they may share storage, so it is
  // tested before sa_handler is read.
  if ((earlier.sa_flags & SA_SIGINFO) != 0) {
    earlier.sa_sigaction(sig, info, context);
  } else if (earlier.sa_handler != SIG_DFL && earlier.sa_handler != SIG_IGN) {
    earlier.sa_handler(sig);
  } else {
    // End by the same signal, as without the guards.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(sig, &default_action, nullptr);
    ::raise(sig);  // delivered as soon as this handler returns
  }
  errno = saved_errno;
}

}  // namespace

void internal::catch_ending_signals() {
  struct sigaction action {};
  action.sa_sigaction = say_last_words_then_go_on;
  action.sa_mask = ending_signal_set();  // one handler at a time
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  for (const int sig : ending_signals()) {
    ::sigaction(sig, nullptr, &before_guards[sig]);
    // A signal ignored at the start stays ignored, such as SIGHUP under nohup, and its entry stays
    // false so that release leaves it alone.
    caught[sig] =
        before_guards[sig].sa_handler != SIG_IGN || (before_guards[sig].sa_flags & SA_SIGINFO) != 0;
    if (caught[sig]) ::sigaction(sig, &action, nullptr);
  }
}

void internal::release_ending_signals() {
  for (const int sig : ending_signals()) {
    if (caught[sig]) ::sigaction(sig, &before_guards[sig], nullptr);
    caught[sig] = false;
  }
}

// Saves the whole mask in before_ rather than noting what it blocked, so scopes nest: an inner one
// ending leaves the signals blocked for the outer one.
ending_signals_blocked::ending_signals_blocked() {
  const sigset_t ending = ending_signal_set();
  sigset_t before;
  ::sigprocmask(SIG_BLOCK, &ending, &before);
  std::memcpy(before_, &before, sizeof before);
}

// A signal that arrived meanwhile was kept pending and is delivered once the mask is back.
ending_signals_blocked::~ending_signals_blocked() {
  sigset_t before;
  std::memcpy(&before, before_, sizeof before);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace quavelin::platform
