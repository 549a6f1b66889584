#pragma once
// The desktop host's interrupt and terminate handlers and the shutdown state
// they share with the run loop. The handler only records the signal number,
// the sender's process and user ids and the shutdown request, so it is safe
// inside a signal; the loop reads the state at the top of each frame and at
// exit. On Linux the sender's executable path is read from
// /proc/<pid>/exe.
#include <signal.h>

#include <cstddef>
#include <cstdint>

namespace qorv_native {

inline constexpr std::size_t kSenderPathCapacity = 1024;

// The actions the handlers replaced, restored at the end of the run.
struct SavedShutdownActions {
  struct sigaction interrupt {};
  struct sigaction terminate {};
  bool installed = false;
};

// Clears the shutdown state (requested, signal, sender ids).
void shutdownStateClear();
// Installs the handler for the interrupt and then the terminate signal
// (extended information, empty mask), keeping the earlier actions; when the
// second fails the first is put back. False on failure.
bool installShutdownSignalHandlers(SavedShutdownActions* saved);
// Puts both earlier actions back.
void restoreShutdownSignalHandlers(SavedShutdownActions* saved);

// The run loop's side of the state.
void requestShutdown();
bool shutdownRequested();
std::int32_t shutdownSignalNumber();  // 0, 2 or 15
std::int32_t shutdownSenderPid();
std::int32_t shutdownSenderUid();

// Writes "unavailable", then, for a recorded sender process id of at least
// 1, that process's executable path ("unavailable" again when it cannot be
// read).
void resolveShutdownSignalSenderPath(char (&buffer)[kSenderPathCapacity]);

}  // namespace qorv_native

extern "C" {
// For signals 2 and 15 only: records the number and, when the information
// carries them, the sender's process and user ids, and requests shutdown.
void handleShutdownSignalWithInfo(int signal, siginfo_t* information, void* context);
}
