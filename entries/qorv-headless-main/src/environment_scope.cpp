#include "qorv_headless/environment_scope.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

extern char** environ;

namespace qorv_headless {
namespace {

constexpr std::string_view kPrefix = "QORV_";
// The worker's drain marker: the isolation leaves it, so a configured server
// can still be drained.
constexpr std::string_view kKeptEntry = "QORV_GAME_SERVER_DRAIN_REQUEST_PATH=";

bool prefixed(const char* entry) { return std::strncmp(entry, kPrefix.data(), kPrefix.size()) == 0; }
bool kept(const char* entry) { return std::strncmp(entry, kKeptEntry.data(), kKeptEntry.size()) == 0; }

enum class Removal { Every, ExceptKept };

// Overwrites the copy with zeros before it is freed; the volatile writes are
// not removed as dead stores.
void wipe(char* copy) {
  volatile char* p = copy;
  while (*p != '\0') *p++ = '\0';
  std::free(copy);
}

// The first "QORV_" variable ("NAME=value") of the environment to remove, or
// null.
const char* first_prefixed(Removal removal) {
  if (environ == nullptr) return nullptr;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!prefixed(*entry) || std::strchr(*entry, '=') == nullptr) continue;
    if (removal == Removal::ExceptKept && kept(*entry)) continue;
    return *entry;
  }
  return nullptr;
}

// Removes the "QORV_" variables, one at a time, scanning again from the first
// entry after each removal (a removal reorders the array).
IsolationResult remove_prefixed(Removal removal) {
  while (const char* entry = first_prefixed(removal)) {
    const std::size_t name_length = static_cast<std::size_t>(std::strchr(entry, '=') - entry);
    char* name = strndup(entry, name_length);
    if (name == nullptr) return IsolationResult::CopyFailed;
    const bool removed = ::unsetenv(name) == 0 && first_prefixed(removal) != entry;
    std::free(name);
    if (!removed) return IsolationResult::RemoveFailed;
  }
  return IsolationResult::Ok;
}

}  // namespace

void headlessEnvironmentScopeDiscard(HeadlessSavedEnvironment& saved) {
  for (std::size_t i = 0; i < saved.count; ++i) {
    wipe(saved.entries[i]);
    saved.entries[i] = nullptr;
  }
  saved.count = 0;
  saved.bytes = 0;
}

bool headlessEnvironmentScopeSave(HeadlessSavedEnvironment& saved) {
  headlessEnvironmentScopeDiscard(saved);
  if (environ == nullptr) return true;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!prefixed(*entry) || std::strchr(*entry, '=') == nullptr) continue;
    const std::size_t length = std::strlen(*entry) + 1;
    if (saved.count == kMaxSavedEntries || length > kMaxSavedBytes || saved.bytes + length > kMaxSavedBytes) {
      headlessEnvironmentScopeDiscard(saved);
      return false;
    }
    char* copy = static_cast<char*>(std::malloc(length));
    if (copy == nullptr) {
      headlessEnvironmentScopeDiscard(saved);
      return false;
    }
    std::memcpy(copy, *entry, length);
    saved.entries[saved.count++] = copy;
    saved.bytes += length;
  }
  return true;
}

IsolationResult headlessEnvironmentIsolate() { return remove_prefixed(Removal::ExceptKept); }

int headlessEnvironmentScopeRestore(HeadlessSavedEnvironment& saved) {
  bool ok = remove_prefixed(Removal::Every) == IsolationResult::Ok;
  for (std::size_t i = 0; i < saved.count; ++i) {
    char* entry = saved.entries[i];
    char* equals = std::strchr(entry, '=');
    // The name is cut at the "=" for setenv and joined again before the wipe.
    *equals = '\0';
    if (::setenv(entry, equals + 1, 1) != 0) ok = false;
    *equals = '=';
  }
  headlessEnvironmentScopeDiscard(saved);
  return ok ? 1 : 0;
}

}  // namespace qorv_headless
