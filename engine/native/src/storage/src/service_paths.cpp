// The product's storage record: the defaults under the home directory, the
// product's own directory names and prefixes, and the environment overrides.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "qorv_native/application_storage.h"

namespace {

namespace st = qorv_native::storage;

char* field(void* record, std::size_t offset) { return static_cast<char*>(record) + offset; }

// A switch that is on when set, non-empty and none of "0", "false", "FALSE".
bool switch_on(const char* name) {
  // A missing variable is tested before the string_view is built, because a view cannot be made
  // from a null pointer.
  const char* value = std::getenv(name);
  if (value == nullptr) return false;
  const std::string_view v(value);
  return !v.empty() && v != "0" && v != "false" && v != "FALSE";
}

// Replaces the root in `offset` by the directory `sibling` beside it (same
// parent). An empty root stays empty; a root without '/' fails.
bool move_to_sibling(void* record, std::size_t offset, const char* sibling) {
  char* root = field(record, offset);
  if (root[0] == '\0') return true;
  // The cut is made in a copy, so a root without '/' fails with the record still as it was. With
  // the sibling "ForgeCache", a root of "/a/b" is cut to "/a" and becomes "/a/ForgeCache".
  char parent[st::kPathBytes];
  if (!qorvApplicationPathCopy(parent, sizeof parent, root)) return false;
  char* slash = std::strrchr(parent, '/');
  if (slash == nullptr) return false;
  slash[slash == parent ? 1 : 0] = '\0';  // the parent of "/x" is "/"
  char joined[st::kPathBytes];
  if (!qorvApplicationPathJoin(joined, sizeof joined, parent, sibling)) return false;
  // Clearing the whole field first removes the tail of a longer old path and supplies the
  // terminator, because the memcpy copies no NUL. The join has already kept the length below
  // kPathBytes.
  std::memset(root, 0, st::kPathBytes);
  std::memcpy(root, joined, std::strlen(joined));
  return true;
}

}  // namespace

extern "C" bool qorvApplicationPathJoin(char* buffer, std::size_t capacity, const char* base, const char* name) noexcept {
  if (buffer == nullptr || capacity == 0) return false;
  // Emptied before the remaining checks, so each later failure leaves an empty string in the
  // buffer and not old text.
  buffer[0] = '\0';
  if (base == nullptr || name == nullptr) return false;
  const std::size_t base_length = std::strlen(base);
  // An empty base gives an empty path and still counts as success, so a caller that needs a path
  // must look at the buffer too.
  if (base_length == 0) return true;
  const bool separator = base[base_length - 1] != '/';
  const std::size_t name_length = std::strlen(name);
  const std::size_t total = base_length + (separator ? 1 : 0) + name_length;
  // One byte must stay free for the NUL: "/a" and "b" make 2 + 1 + 1 = 4 bytes and need a capacity
  // of 5.
  if (total >= capacity) return false;
  std::memcpy(buffer, base, base_length);
  if (separator) buffer[base_length] = '/';
  std::memcpy(buffer + base_length + (separator ? 1 : 0), name, name_length);
  buffer[total] = '\0';
  return true;
}

extern "C" bool qorvServicePathsInitialize(void* record) noexcept {
  if (record == nullptr || !qorvApplicationStorageDefaultsV1(record, "Vortanis")) return false;
  // The defaults must be in the record before this step, which derives each new root from the one
  // already there. A false return from here on can leave the record partly changed.
  if (!move_to_sibling(record, st::kArtifactsRoot, "ForgeCache") ||
      !move_to_sibling(record, st::kRecoveryRoot, "ForgeRecovery") ||
      !move_to_sibling(record, st::kContentRoot, "MapLibrary")) {
    return false;
  }
  std::memset(field(record, st::kScreenshotPrefix), 0, st::kPrefixBytes);
  std::memcpy(field(record, st::kScreenshotPrefix), "QORV", 4);
  std::memset(field(record, st::kRecordingPrefix), 0, st::kPrefixBytes);
  std::memcpy(field(record, st::kRecordingPrefix), "Vortanis", 8);

  const char* mode = std::getenv("QORV_RUNTIME_MODE");
  const std::string_view m = mode != nullptr ? mode : "";
  // These runs lose both settings paths. The clearing comes before the overrides are read, so a
  // path named by QORV_SETTINGS_PATH or QORV_PLAYER_SETTINGS_PATH still takes effect.
  if (switch_on("TESSIVAR_CANDIDATE") || switch_on("QORV_HEADLESS") || m == "forge" || m == "editor" ||
      m == "playtest") {
    std::memset(field(record, st::kSettingsPath), 0, st::kPathBytes);
    std::memset(field(record, st::kPlayerSettingsPath), 0, st::kPathBytes);
  }

  const struct {
    const char* variable;
    std::size_t offset;
  } overrides[] = {
      {"QORV_SETTINGS_PATH", st::kSettingsPath},         {"QORV_PLAYER_SETTINGS_PATH", st::kPlayerSettingsPath},
      {"QORV_FORGE_STAGING_ROOT", st::kArtifactsRoot},   {"QORV_FORGE_RECOVERY_ROOT", st::kRecoveryRoot},
      {"QORV_MAP_LIBRARY", st::kContentRoot},            {"QORV_RECORDING_ROOT", st::kRecordingsRoot},
  };
  for (const auto& o : overrides) {
    const char* value = std::getenv(o.variable);
    if (value == nullptr || *value == '\0') continue;
    char normalised[st::kPathBytes];
    // The value goes through a local buffer first, so one that cannot be copied fails the call
    // before its field is cleared.
    if (!qorvApplicationPathCopy(normalised, sizeof normalised, value)) return false;
    std::memset(field(record, o.offset), 0, st::kPathBytes);
    std::memcpy(field(record, o.offset), normalised, std::strlen(normalised));
  }
  // Validation comes last because it has to see the paths as the overrides left them.
  return qorvApplicationStorageValidateV1(record);
}
