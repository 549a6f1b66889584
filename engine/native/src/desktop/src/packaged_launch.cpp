// The packaged launch: the map catalogue and the community configuration
// found beside the executable, and the explicit packaged arena.
#include "qorv_native/packaged_launch.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qorv_native/asset_preview_artifacts.h"
#include "qorv_native/community_client_config.h"
#include "launch_refusal.h"

namespace qorv_native {

namespace {

// One byte more than the limit holds the NUL, so a path of exactly kPackagedPathBytes bytes still
// fits.
constexpr std::size_t kPathCapacity = kPackagedPathBytes + 1;
// Inclusive upper bound for a catalogue named by the environment: 262144 bytes pass, 262145 are
// refused.
constexpr std::uint64_t kMaxCatalogueBytes = 262144;
constexpr const char* kEntrySuffix = ".runtime-arena.json";

// The arena snapshot that the getter reads. `configured` is set last, after both paths have been
// kept, so a reader never takes a half-filled record for a launch.
struct ArenaLaunchRecord {
  char cataloguePath[kPathCapacity] = {};
  char currentArena[kPathCapacity] = {};
  // 1 for a strict launch, 0 otherwise.
  std::uint32_t flags = 0;
  bool configured = false;
};

// `baseUrl` is a copy owned by the record, while `source` only ever points at string literals and
// needs no freeing.
struct CommunityLaunchRecord {
  char baseUrl[community::kConfigUrlBytes] = {};
  const char* source = nullptr;
  std::uint32_t schemaVersion = 0;
  bool configured = false;
};

// Both records have static storage, so pointers handed out by the getters stay valid for the
// process, though a reset or a later configuration changes what they point at. No lock guards
// them.
ArenaLaunchRecord g_arena;
CommunityLaunchRecord g_community;
// The full path of the first catalogue entry, emptied before each reading.
char g_defaultArena[kPathCapacity] = {};

// `a`, `b` and `c` end to end into `out` when the result has at most
// kPackagedPathBytes bytes; `out` is none of them.
bool join(char* out, const char* a, const char* b, const char* c = "") {
  const std::size_t na = std::strlen(a);
  const std::size_t nb = std::strlen(b);
  const std::size_t nc = std::strlen(c);
  // Tested before the first copy, so a refused join leaves `out` as it was. For example
  // "/opt/game" and "/Maps" need 9 + 5 = 14 bytes, plus the NUL.
  if (na + nb + nc > kPackagedPathBytes) return false;
  std::memcpy(out, a, na);
  std::memcpy(out + na, b, nb);
  // The extra byte is the NUL of `c`, which ends the result even when `c` is empty.
  std::memcpy(out + na + nb, c, nc + 1);
  return true;
}

// Copies `text` when it fits `capacity` with its NUL.
bool keep(char* out, std::size_t capacity, const char* text) {
  const std::size_t n = std::strlen(text);
  // Equality is refused too: a capacity of 4 holds three characters and the NUL.
  if (n >= capacity) return false;
  std::memcpy(out, text, n + 1);
  return true;
}

// True for a directory or a device as well. The caller uses it to tell "nothing packaged" from
// "packaged but broken" before it asks for regular files.
bool exists(const char* path) {
  struct stat info {};
  return ::stat(path, &info) == 0;
}

bool regular_file(const char* path, std::uint64_t* size = nullptr) {
  struct stat info {};
  // stat follows links, so a link to a regular file passes, while a directory fails. `size` is
  // written only on success.
  if (::stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (size != nullptr) *size = static_cast<std::uint64_t>(info.st_size);
  return true;
}

// The canonical path of `path` (links followed, the file must exist), when
// it has 1 to kPackagedPathBytes bytes.
bool canonical(const char* path, char* out) {
  // realpath may write up to PATH_MAX bytes, so it gets its own buffer. `out` is touched only once
  // the length is accepted, which lets a caller fall back to another value after a failure.
  char resolved[PATH_MAX];
  if (path == nullptr || ::realpath(path, resolved) == nullptr) return false;
  const std::size_t n = std::strlen(resolved);
  if (n == 0 || n > kPackagedPathBytes) return false;
  std::memcpy(out, resolved, n + 1);
  return true;
}

// A catalogue line naming an arena file directly in Maps/.
bool valid_entry(const char* line) {
  // With no separator, colon or ".." in the name, joining it to the Maps directory cannot lead
  // elsewhere. The ".." test is broad: "a..b" is refused too.
  if (std::strchr(line, '/') != nullptr || std::strchr(line, '\\') != nullptr || std::strchr(line, ':') != nullptr ||
      std::strstr(line, "..") != nullptr) {
    return false;
  }
  for (const char* at = line; *at != '\0'; ++at) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and fail the
    // test below. With it, UTF-8 names pass, while spaces and control bytes do not.
    const auto byte = static_cast<unsigned char>(*at);
    if (byte < 0x21 || byte == 0x7F) return false;
  }
  return hasExtensionIgnoringCase(line, kEntrySuffix);
}

// Reads Maps/catalogue.txt: the count of valid entries, the first one's
// full path in g_defaultArena; -1 for an invalid line or a read error.
long read_catalogue_list(std::FILE* list, const char* maps) {
  g_defaultArena[0] = '\0';
  long count = 0;
  char line[1024];
  while (std::fgets(line, sizeof line, list) != nullptr) {
    // Cuts at the first CR or LF, so CRLF files and a last line without a newline read alike.
    line[std::strcspn(line, "\r\n")] = '\0';
    if (line[0] == '\0' || line[0] == '#') continue;
    char path[kPathCapacity];
    // One bad entry rejects the whole list. The name is checked before it is joined, and the file
    // must already exist.
    if (!valid_entry(line) || !join(path, maps, "/", line) || !regular_file(path)) return -1;
    if (count == 0) std::memcpy(g_defaultArena, path, std::strlen(path) + 1);
    ++count;
  }
  // fgets returns null both at the end and on an error; this keeps a reading cut short from
  // passing as a shorter list.
  if (std::ferror(list) != 0) return -1;
  return count;
}

}  // namespace

// Follows Linux's link to the running program and cuts the file name: "/opt/game/qorv" gives
// "/opt/game". There is no trailing slash, so callers join names that start with one. A program
// directly in "/" is refused.
bool executableDirectory(char* out, std::size_t capacity) {
  char path[kPathCapacity];
  if (out == nullptr || capacity == 0 || !canonical("/proc/self/exe", path)) return false;
  char* last = std::strrchr(path, '/');
  if (last == nullptr || last == path) return false;
  *last = '\0';
  return keep(out, capacity, path);
}

// Clears the snapshots only; environment variables set by an earlier configuration stay set.
void resetPackagedLaunch() {
  g_arena = ArenaLaunchRecord{};
  g_community = CommunityLaunchRecord{};
}

// Returns 0 both for a configured package and for no package at all; `out->packaged` and the
// snapshot tell more. -1 means the launch must stop. Once it succeeds,
// configureExplicitArenaLaunch steps aside.
int configurePackagedMapCatalogue(const char* explicitMap, PackagedCatalogueOutcome* out) {
  PackagedCatalogueOutcome outcome;
  if (out != nullptr) *out = outcome;
  const bool environment_catalogue = std::getenv("QORV_PACKAGED_MAP_CATALOGUE") != nullptr;

  // 1. The files beside the executable.
  char directory[kPathCapacity];
  if (!executableDirectory(directory, sizeof directory)) {
    if (out != nullptr) out->packaged = environment_catalogue;
    return 0;
  }
  char catalogue[kPathCapacity];
  char list[kPathCapacity];
  char maps[kPathCapacity];
  if (!join(catalogue, directory, "/MapCatalogue.json") || !join(list, directory, "/Maps/catalogue.txt") ||
      !join(maps, directory, "/Maps")) {
    return -1;
  }
  const bool has_catalogue = exists(catalogue);
  const bool has_list = exists(list);
  // Neither file means an ordinary unpackaged run, not an error; only one of the two is treated as
  // a broken package below.
  if (!has_catalogue && !has_list) {
    if (out != nullptr) out->packaged = environment_catalogue;
    return 0;
  }
  // 2. Both, and both regular files.
  if (!has_catalogue || !has_list || !regular_file(catalogue) || !regular_file(list)) {
    return fail("Packaged map catalogue is incomplete beside the game executable\n");
  }
  // 3-5. The list of arenas.
  std::FILE* file = std::fopen(list, "r");
  if (file == nullptr) {
    std::fprintf(stderr, "Cannot open packaged map catalogue: %s\n", list);
    return -1;
  }
  const long count = read_catalogue_list(file, maps);
  std::fclose(file);
  // 0 is a list holding nothing but blank lines and # comments.
  if (count <= 0) {
    std::fprintf(stderr, "Packaged map catalogue is invalid, incomplete, or empty: %s\n", list);
    return -1;
  }
  // 6. The catalogue for the rest of the process.
  if (::setenv("QORV_PACKAGED_MAP_CATALOGUE", catalogue, 0) != 0) {
    return fail("Cannot activate the packaged map catalogue environment\n");
  }
  // 7. The arena the launch starts on.
  const char* chosen = nullptr;
  char current[kPathCapacity] = {};
  std::uint32_t flags = 0;
  if (explicitMap != nullptr) {
    chosen = explicitMap;
    // The launch document carries absolute paths only: a --map that
    // resolves is kept canonical.
    if (!canonical(explicitMap, current) && !keep(current, sizeof current, explicitMap)) {
      return fail("Cannot retain the packaged map catalogue launch snapshot\n");
    }
  } else if (std::getenv("QORV_RUNTIME_ARENA") != nullptr) {
    // A label for the banner only. `current` stays empty, so the getter reports a null current
    // arena.
    chosen = "player-selected";
  } else {
    // Here the last argument is 1, so an earlier value is replaced; `flags` records the same
    // strictness in the snapshot.
    if (::setenv("QORV_PACKAGED_CURRENT_STRICT", "1", 1) != 0) {
      return fail("Cannot activate the packaged map catalogue environment\n");
    }
    chosen = g_defaultArena;
    std::memcpy(current, g_defaultArena, std::strlen(g_defaultArena) + 1);
    flags = 1;
    // Borrowed from static storage, and overwritten by the next reading of the list.
    if (out != nullptr) out->defaultArena = g_defaultArena;
  }
  // 8. The snapshot and the banner.
  if (!keep(g_arena.cataloguePath, sizeof g_arena.cataloguePath, catalogue) ||
      !keep(g_arena.currentArena, sizeof g_arena.currentArena, current)) {
    // The first path may have been kept before the second failed, so the record is emptied whole.
    g_arena = ArenaLaunchRecord{};
    return fail("Cannot retain the packaged map catalogue launch snapshot\n");
  }
  g_arena.flags = flags;
  g_arena.configured = true;
  std::printf("[package] root=%s map-catalogue=%s default-arena=%s arena-count=%ld\n", directory, catalogue, chosen,
              count);
  std::fflush(stdout);
  if (out != nullptr) out->packaged = true;
  return 0;
}

// `packaged` makes the configuration mandatory: without it, an unknown directory or a missing file
// is a quiet 0.
int configurePackagedCommunityLaunch(bool packaged) {
  // 1. An explicit base URL wins, valid or not.
  if (const char* url = std::getenv("QORV_COMMUNITY_URL"); url != nullptr) {
    if (communityClientConfigValidExplicitBaseUrl(url) == 1 &&
        keep(g_community.baseUrl, sizeof g_community.baseUrl, url)) {
      g_community.source = "explicit-current-launch";
      g_community.schemaVersion = 1;
      g_community.configured = true;
      std::printf("[community-config] source=explicit-current-launch schemaVersion=%u\n", 1u);
      std::fflush(stdout);
    } else {
      std::fputs("[community-config] source=explicit-current-launch result=invalid-origin\n", stderr);
    }
    // A refused URL does not stop the launch, nor does it fall back to the packaged file.
    return 0;
  }
  // 2-3. The packaged file beside the executable.
  char directory[kPathCapacity];
  if (!executableDirectory(directory, sizeof directory)) {
    return packaged ? fail("Cannot resolve the packaged Community config directory\n") : 0;
  }
  char path[kPathCapacity];
  if (!join(path, directory, "/CommunityClientConfig.json")) {
    return fail("Packaged Community config path exceeds the runtime bound\n");
  }
  // 4. Its reading.
  community::CommunityClientConfig config{};
  const int result = communityClientConfigLoadFile(path, &config);
  // Only absence is excused. A file that is present but rejected fails the launch even when
  // `packaged` is false.
  if (result == community::kConfigNotFound && !packaged) return 0;
  if (result != community::kConfigOk) {
    std::fprintf(stderr, "Packaged Community client config rejected path=%s reason=%s\n", path,
                 communityClientConfigResultName(result));
    return -1;
  }
  // 5. The snapshot.
  const std::size_t length = std::strlen(config.base_url);
  if (length == 0 || length > 1024 || !keep(g_community.baseUrl, sizeof g_community.baseUrl, config.base_url)) {
    return fail("Cannot retain the packaged Community launch snapshot\n");
  }
  g_community.source = "packaged-production";
  g_community.schemaVersion = config.schema_version;
  g_community.configured = true;
  std::printf("[community-config] source=packaged-production schemaVersion=%u path=%s\n", config.schema_version, path);
  std::fflush(stdout);
  return 0;
}

// Returns 1 when it stores a snapshot, 0 when it does not apply, and -1 on failure.
int configureExplicitArenaLaunch(const char* mapPath) {
  // 1. Only for a catalogue the environment names.
  const char* variable = std::getenv("QORV_PACKAGED_MAP_CATALOGUE");
  if (g_arena.configured || variable == nullptr || variable[0] == '\0') return 0;
  // 2. A bounded regular file.
  char catalogue[kPathCapacity];
  std::uint64_t size = 0;
  // The order matters: `size` is meaningful only after regular_file succeeds.
  if (!canonical(variable, catalogue) || !regular_file(catalogue, &size) || size == 0 || size > kMaxCatalogueBytes) {
    std::fprintf(stderr, "Packaged map catalogue must resolve to a bounded regular file: %s\n", variable);
    return -1;
  }
  // 3. The current arena.
  const char* arena = mapPath != nullptr && mapPath[0] != '\0' ? mapPath : nullptr;
  // The argument comes before the environment, and an empty string counts as absent in both.
  if (arena == nullptr) {
    const char* runtime = std::getenv("QORV_RUNTIME_ARENA");
    if (runtime != nullptr && runtime[0] != '\0') arena = runtime;
  }
  char current[kPathCapacity] = {};
  // Stricter than the packaged launch: an arena that is named but does not resolve is an error.
  // With none named, `current` stays empty.
  if (arena != nullptr && !canonical(arena, current)) {
    std::fprintf(stderr, "Current runtime Arena does not resolve to a regular path: %s\n", arena);
    return -1;
  }
  // 4. Strict needs a current arena.
  const char* strict_text = std::getenv("QORV_PACKAGED_CURRENT_STRICT");
  // Only the exact text "1" counts; "true" or "01" leaves the launch non-strict.
  const bool strict = strict_text != nullptr && std::strcmp(strict_text, "1") == 0;
  if (strict && arena == nullptr) return fail("Strict packaged Arena launch requires a current Arena path\n");
  // 5. The snapshot.
  if (!keep(g_arena.cataloguePath, sizeof g_arena.cataloguePath, catalogue) ||
      !keep(g_arena.currentArena, sizeof g_arena.currentArena, current)) {
    g_arena = ArenaLaunchRecord{};
    return fail("Cannot retain the explicit packaged Arena launch snapshot\n");
  }
  g_arena.flags = strict ? 1 : 0;
  g_arena.configured = true;
  return 1;
}

int runtimeOptionsGetPackagedArenaLaunch(PackagedArenaLaunch* out) {
  if (out == nullptr || !g_arena.configured) return 0;
  // The caller borrows these pointers and must not free them; resetPackagedLaunch empties the text
  // behind them.
  out->cataloguePath = g_arena.cataloguePath;
  // An empty path means no arena was fixed, and callers see that as null.
  out->currentArena = g_arena.currentArena[0] != '\0' ? g_arena.currentArena : nullptr;
  out->flags = g_arena.flags;
  return 1;
}

bool runtimeOptionsGetPackagedCommunityLaunch(PackagedCommunityLaunch* out) {
  // On false, `out` is left untouched, so the caller must test the result before reading it.
  if (out == nullptr || !g_community.configured) return false;
  out->baseUrl = g_community.baseUrl;
  out->source = g_community.source;
  out->schemaVersion = g_community.schemaVersion;
  return true;
}

}  // namespace qorv_native
