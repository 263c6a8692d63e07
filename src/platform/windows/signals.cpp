#include "platform/signals.h"

#include <windows.h>

#include <csignal>
#include <mutex>

#include "platform/ending_signal_handling.h"

namespace quavelin::platform {
namespace {

// Read by the handlers; changed only under the lock.
LPTOP_LEVEL_EXCEPTION_FILTER filter_before_guards = nullptr;
void (*abort_handler_before_guards)(int) = SIG_DFL;

// Windows runs a console control handler on a thread of its own while the
// program goes on. Holding ending signals back therefore means making the
// handler wait: it takes this lock, which every blocked section holds. It is
// recursive because blocked sections nest (a guard is made inside one). A
// handler that has said the last words keeps the lock until the process is
// gone, so that the program changes nothing more after them: a file they
// removed is neither made again nor renamed into place.
std::recursive_mutex& handler_lock() {
  static std::recursive_mutex lock;
  return lock;
}

void say_last_words_and_hold_on() {
  handler_lock().lock();  // never given back: the process is ending
  internal::say_last_words();
}

// Ctrl-C, Ctrl-Break, the console window closing, logoff and shutdown all
// end the program. A program started with Ctrl-C ignored is never called for
// it: the system checks that before any handler.
BOOL WINAPI on_control_event(DWORD) {
  say_last_words_and_hold_on();
  // Not handled here: the handler the program had before, or in the end the
  // system's own, which ends the process.
  return FALSE;
}

// A crash that nothing else catches.
LONG WINAPI on_crash(EXCEPTION_POINTERS* exception) {
  say_last_words_and_hold_on();
  if (filter_before_guards != nullptr) return filter_before_guards(exception);
  return EXCEPTION_CONTINUE_SEARCH;
}

// abort(), std::terminate among its callers.
extern "C" void on_abort(int sig) {
  say_last_words_and_hold_on();
  std::signal(sig, abort_handler_before_guards);
  std::raise(sig);
}

}  // namespace

void internal::catch_ending_signals() {
  ::SetConsoleCtrlHandler(on_control_event, TRUE);
  filter_before_guards = ::SetUnhandledExceptionFilter(on_crash);
  abort_handler_before_guards = std::signal(SIGABRT, on_abort);
  if (abort_handler_before_guards == SIG_ERR) abort_handler_before_guards = SIG_DFL;
}

void internal::release_ending_signals() {
  ::SetConsoleCtrlHandler(on_control_event, FALSE);
  ::SetUnhandledExceptionFilter(filter_before_guards);
  std::signal(SIGABRT, abort_handler_before_guards);
}

ending_signals_blocked::ending_signals_blocked() { handler_lock().lock(); }

ending_signals_blocked::~ending_signals_blocked() { handler_lock().unlock(); }

}  // namespace quavelin::platform
