/*
 * Records an interrupt or termination request, and who sent it, in four process-wide atomics that
 * ordinary code polls. Installing saves the previous signal actions in the caller's record, and
 * restoring needs that same record. The handler stores the signal and sender before it raises the
 * request flag, so a reader that sees the flag it raised finds the details already there. Turning
 * the sender's pid into a path is left to a later call, because snprintf is not async-signal-safe.
 */
#include "qorv_native/shutdown_signals.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace qorv_native {
namespace {

std::atomic<std::int32_t> g_requested{0};
std::atomic<std::int32_t> g_signal{0};
std::atomic<std::int32_t> g_sender_pid{0};
std::atomic<std::int32_t> g_sender_uid{0};
// An atomic that took a lock could deadlock when the handler interrupts the thread holding it.
static_assert(std::atomic<std::int32_t>::is_always_lock_free, "the handler writes the shutdown state");

}  // namespace

void shutdownStateClear() {
  g_requested = 0;
  g_signal = 0;
  g_sender_pid = 0;
  g_sender_uid = 0;
}

bool installShutdownSignalHandlers(SavedShutdownActions* saved) {
  if (saved == nullptr) return false;
  struct sigaction action {};
  action.sa_sigaction = &handleShutdownSignalWithInfo;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGINT, &action, &saved->interrupt) != 0) return false;
  // A failure here puts the old SIGINT action back, so the caller gets both handlers or neither.
  if (::sigaction(SIGTERM, &action, &saved->terminate) != 0) {
    ::sigaction(SIGINT, &saved->interrupt, nullptr);
    return false;
  }
  saved->installed = true;
  return true;
}

void restoreShutdownSignalHandlers(SavedShutdownActions* saved) {
  if (saved == nullptr || !saved->installed) return;
  ::sigaction(SIGTERM, &saved->terminate, nullptr);
  ::sigaction(SIGINT, &saved->interrupt, nullptr);
  saved->installed = false;
}

void requestShutdown() { g_requested = 1; }
bool shutdownRequested() { return g_requested.load() != 0; }
std::int32_t shutdownSignalNumber() { return g_signal.load(); }
std::int32_t shutdownSenderPid() { return g_sender_pid.load(); }
std::int32_t shutdownSenderUid() { return g_sender_uid.load(); }

void resolveShutdownSignalSenderPath(char (&buffer)[kSenderPathCapacity]) {
  std::snprintf(buffer, sizeof buffer, "unavailable");
  const std::int32_t pid = g_sender_pid.load();
  // A pid below 1 names no sender, and the buffer keeps "unavailable".
  if (pid < 1) return;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/%d/exe", pid);
  char path[kSenderPathCapacity];
  const ssize_t length = ::readlink(link, path, sizeof path - 1);
  if (length <= 0) return;
  // readlink writes no terminator, so one byte of path was held back for it.
  path[length] = '\0';
  std::memcpy(buffer, path, static_cast<std::size_t>(length) + 1);
}

}  // namespace qorv_native

extern "C" void handleShutdownSignalWithInfo(int signal, siginfo_t* information, void*) {
  if (signal != SIGINT && signal != SIGTERM) return;
  qorv_native::g_signal = signal;
  if (information != nullptr) {
    qorv_native::g_sender_pid = static_cast<std::int32_t>(information->si_pid);
    qorv_native::g_sender_uid = static_cast<std::int32_t>(information->si_uid);
  }
  qorv_native::g_requested = 1;
}
