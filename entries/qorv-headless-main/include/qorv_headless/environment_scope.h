#pragma once
// The caller's "QORV_" environment: saved before the server changes anything,
// removed in the immutable lanes (all but the drain marker's variable), and
// put back exactly at the end, so the variables the host set for the logic
// disappear again. Main thread only; nothing else may change the environment
// meanwhile.
#include <cstddef>

namespace qorv_headless {

// At most this many entries, and this many bytes in all (each entry with its
// terminator), are saved.
inline constexpr std::size_t kMaxSavedEntries = 1024;
inline constexpr std::size_t kMaxSavedBytes = 1048576;

struct HeadlessSavedEnvironment {
  char* entries[kMaxSavedEntries] = {};  // "NAME=value" copies, in environment order
  std::size_t count = 0;
  std::size_t bytes = 0;
};

// Copies every "QORV_" entry that holds "=". False (with every copy wiped and
// freed) for the 1,025th such entry, an entry or a total above the byte
// limit, or an allocation failure.
bool headlessEnvironmentScopeSave(HeadlessSavedEnvironment& saved);

// Why an isolation failed.
enum class IsolationResult { Ok, CopyFailed, RemoveFailed };

// Removes every "QORV_" variable but the drain marker's
// ("QORV_GAME_SERVER_DRAIN_REQUEST_PATH"), which the worker uses to drain a
// configured server too.
IsolationResult headlessEnvironmentIsolate();

// Removes every "QORV_" variable, sets every saved entry again and wipes and
// frees the copies; 1 when every step succeeded.
int headlessEnvironmentScopeRestore(HeadlessSavedEnvironment& saved);

// Wipes and frees the copies without touching the environment.
void headlessEnvironmentScopeDiscard(HeadlessSavedEnvironment& saved);

}  // namespace qorv_headless
