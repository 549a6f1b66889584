#pragma once
// The interrupt and terminate handlers of the server: each only clears the
// running flag of the registered run state; the drive loop notices at its
// next poll. Main thread only, apart from the handler itself.
#include <signal.h>

#include "qorv_headless/run_state.h"

namespace qorv_headless {

struct HeadlessSavedSignalActions {
  struct sigaction interrupt {};
  struct sigaction terminate {};
  bool installed = false;
};

// Ignores SIGPIPE for its lifetime, so that a closed output pipe makes a
// write fail instead of ending the server; the earlier action comes back at
// the end.
class BrokenPipeIgnored {
 public:
  BrokenPipeIgnored();
  ~BrokenPipeIgnored();
  BrokenPipeIgnored(const BrokenPipeIgnored&) = delete;
  BrokenPipeIgnored& operator=(const BrokenPipeIgnored&) = delete;

 private:
  struct sigaction previous_ {};
  bool changed_ = false;
};

// The run state the handler clears; null unregisters.
void headlessRunStateRegister(HeadlessRunState* state);

// Installs the handler for SIGINT and SIGTERM (no flags, empty mask), keeping
// the earlier actions. When the second installation fails the first is put
// back and the result is false.
bool runtimeSignalScopeInstall(HeadlessSavedSignalActions& saved);
// Puts the saved actions back; nothing when the scope is not installed.
void runtimeSignalScopeRestore(HeadlessSavedSignalActions& saved);

// The handler: on SIGINT or SIGTERM clears `running` of the registered state.
extern "C" void handleSignal(int signal);

}  // namespace qorv_headless
