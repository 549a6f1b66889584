/*
 * Turns SIGINT and SIGTERM into a cleared running flag on the one registered run state, and saves
 * the earlier signal actions so that they can be put back.
 */
#include "qorv_headless/signal_scope.h"

#include <atomic>

namespace qorv_headless {
namespace {

std::atomic<HeadlessRunState*> g_registered{nullptr};
static_assert(std::atomic<HeadlessRunState*>::is_always_lock_free, "the handler reads the registration");

}  // namespace

void headlessRunStateRegister(HeadlessRunState* state) { g_registered.store(state); }

extern "C" void handleSignal(int signal) {
  if (signal != SIGINT && signal != SIGTERM) return;
  // With null registered the signal has no effect, so register null before the state is destroyed.
  if (HeadlessRunState* state = g_registered.load()) state->running = 0;
}

bool runtimeSignalScopeInstall(HeadlessSavedSignalActions& saved) {
  struct sigaction action {};
  action.sa_handler = &handleSignal;
  // Without SA_RESTART, many blocking calls return EINTR after a signal, giving the caller a
  // chance to see the cleared flag.
  action.sa_flags = 0;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGINT, &action, &saved.interrupt) != 0) return false;
  if (::sigaction(SIGTERM, &action, &saved.terminate) != 0) {
    ::sigaction(SIGINT, &saved.interrupt, nullptr);
    return false;
  }
  saved.installed = true;
  return true;
}

void runtimeSignalScopeRestore(HeadlessSavedSignalActions& saved) {
  if (!saved.installed) return;
  ::sigaction(SIGTERM, &saved.terminate, nullptr);
  ::sigaction(SIGINT, &saved.interrupt, nullptr);
  saved.installed = false;
}

BrokenPipeIgnored::BrokenPipeIgnored() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  changed_ = ::sigaction(SIGPIPE, &ignore, &previous_) == 0;
}

BrokenPipeIgnored::~BrokenPipeIgnored() {
  if (changed_) ::sigaction(SIGPIPE, &previous_, nullptr);
}

}  // namespace qorv_headless
