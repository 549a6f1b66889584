/*
 * Finds a preview model on disk, checks that it is a binary glTF container and keeps one private
 * copy of it in a temporary directory. Path resolution and the container check stand alone;
 * staging expects an already resolved path, copies that file and runs the container check on the
 * copy. The two static paths describe the single staged copy, which a new staging replaces and the
 * cleanup removes, at process exit at the latest. This state and the static copy block are shared
 * without a lock, so staging and cleanup calls must not overlap.
 */
#include "qorv_native/asset_preview_artifacts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qorv_native {
namespace {

// The staged asset: its path and its directory, empty while nothing is staged.
char g_staged_path[kArtifactPathCapacity] = {};
char g_staged_directory[kArtifactPathCapacity] = {};
// Stays true once atexit has accepted the cleanup, so repeated staging adds the hook a single
// time.
bool g_cleanup_registered = false;

bool has_control_byte(const char* text) {
  for (const char* c = text; *c != '\0'; ++c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and a UTF-8
    // path would be refused.
    const auto b = static_cast<unsigned char>(*c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The checks of one candidate: its canonical form must be a clean path of
// 1 to 1,023 bytes naming a regular file of 1 byte to `maximumBytes`.
bool accept_candidate(const char* candidate, std::uint64_t maximumBytes, char* output) {
  // realpath allocates the result, so the code from here on must reach the free below. It resolves
  // symbolic links, so the checks apply to the link's target.
  char* canonical = ::realpath(candidate, nullptr);
  if (canonical == nullptr) return false;
  const std::size_t length = std::strlen(canonical);
  bool ok = length >= 1 && length < kArtifactPathCapacity && !has_control_byte(canonical);
  struct stat status {};
  // The lower bound comes before the cast, so a negative size can never turn into a huge unsigned
  // one.
  ok = ok && ::stat(canonical, &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= 1 &&
       static_cast<std::uint64_t>(status.st_size) <= maximumBytes;
  if (ok) std::memcpy(output, canonical, length + 1);
  std::free(canonical);
  return ok;
}

// Little-endian whatever the host's byte order: 02 00 00 00 gives 2.
std::uint32_t load_u32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The file goes first because rmdir only removes an empty directory. An empty string skips its
// step.
void remove_staged(const char* path, const char* directory) {
  if (path[0] != '\0') std::remove(path);
  if (directory[0] != '\0') ::rmdir(directory);
}

}  // namespace

// Compares only the tail: "Hull.GLB" with ".glb" starts at index 4 and matches. An empty suffix
// matches any text.
bool hasExtensionIgnoringCase(const char* text, const char* suffix) {
  if (text == nullptr || suffix == nullptr) return false;
  const std::size_t textLength = std::strlen(text);
  const std::size_t suffixLength = std::strlen(suffix);
  if (textLength < suffixLength) return false;
  const char* tail = text + (textLength - suffixLength);
  for (std::size_t i = 0; i < suffixLength; ++i) {
    if (ascii_lower(tail[i]) != ascii_lower(suffix[i])) return false;
  }
  return true;
}

// Tries the path as given, then below the working directory and its parents. From /a/b/c, x.glb is
// looked for in /a/b/c, /a/b and /a, as far as the directory limit allows. `output` needs
// kArtifactPathCapacity bytes and is written only on success.
bool resolveArtifactPath(const char* path, const char* extension, std::uint64_t maximumBytes, char* output) {
  if (path == nullptr || extension == nullptr || output == nullptr) return false;
  const std::size_t length = std::strlen(path);
  if (length == 0 || length >= kArtifactPathCapacity || has_control_byte(path) ||
      !hasExtensionIgnoringCase(path, extension)) {
    return false;
  }
  if (accept_candidate(path, maximumBytes, output)) return true;
  if (path[0] == '/') return false;

  char directory[kArtifactPathCapacity];
  if (::getcwd(directory, sizeof directory) == nullptr) return false;
  for (int tried = 0; tried < kArtifactSearchDirectories; ++tried) {
    char joined[kArtifactPathCapacity];
    const int written = std::snprintf(joined, sizeof joined, "%s/%s", directory, path);
    // snprintf returns the untruncated length, so a joined path that does not fit is skipped and
    // the shorter parent still gets its turn.
    if (written >= 1 && static_cast<std::size_t>(written) < sizeof joined &&
        accept_candidate(joined, maximumBytes, output)) {
      return true;
    }
    // The parent, unless it would be the root (a root working directory is
    // tried once, above).
    char* slash = std::strrchr(directory, '/');
    if (slash == nullptr || slash == directory) break;
    *slash = '\0';
  }
  return false;
}

bool validateGlbContainer(const char* path) {
  if (path == nullptr) return false;
  struct stat status {};
  if (::stat(path, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (size < kGlbHeaderBytes || size > kMaxPreviewGlbBytes) return false;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  unsigned char header[kGlbHeaderBytes];
  const bool read = std::fread(header, 1, sizeof header, file) == sizeof header && std::ferror(file) == 0;
  std::fclose(file);
  if (!read) return false;
  // The stated length must equal the file size, so a truncated or padded file fails. That match
  // also comes before the subtraction, which therefore cannot wrap: the size is already known to
  // be at least the header's.
  return std::memcmp(header, "glTF", 4) == 0 && load_u32(header + 4) == 2 && load_u32(header + 8) == size &&
         load_u32(header + 12) <= load_u32(header + 8) - static_cast<std::uint32_t>(kGlbHeaderBytes) &&
         std::memcmp(header + 16, "JSON", 4) == 0;
}

bool stageAssetForPreview(const char* resolvedAssetPath, char* output) {
  if (resolvedAssetPath == nullptr || output == nullptr) return false;
  // The earlier copy goes first, so a failed staging leaves nothing staged.
  cleanupStagedAsset();
  const char* temporary = std::getenv("TMPDIR");
  if (temporary == nullptr || temporary[0] == '\0') temporary = "/tmp";
  char directory[kArtifactPathCapacity];
  const int templateLength = std::snprintf(directory, sizeof directory, "%s/vortanis-asset-preview-XXXXXX", temporary);
  if (templateLength < 0 || static_cast<std::size_t>(templateLength) >= sizeof directory) return false;
  // mkdtemp fills in the X characters in place, so `templateLength` still fits the final name.
  if (::mkdtemp(directory) == nullptr) return false;

  char staged[kArtifactPathCapacity] = {};
  const int stagedLength = std::snprintf(staged, sizeof staged, "%s/asset.glb", directory);
  std::FILE* source = nullptr;
  std::FILE* copy = nullptr;
  bool complete = false;
  bool closed = true;
  if (stagedLength > 0 && static_cast<std::size_t>(stagedLength) < sizeof staged) {
    source = std::fopen(resolvedAssetPath, "rb");
    if (source != nullptr) copy = std::fopen(staged, "wb");
  } else {
    staged[0] = '\0';
  }
  if (source != nullptr && copy != nullptr) {
    static char block[65536];
    while (true) {
      const std::size_t got = std::fread(block, 1, sizeof block, source);
      if (got > 0 && std::fwrite(block, 1, got, copy) != got) break;
      // A short read means end of file or an error, and only the former completes the copy. A file
      // of exactly 131,072 bytes takes two full reads and then one of 0 bytes.
      if (got < sizeof block) {
        complete = std::feof(source) != 0 && std::ferror(source) == 0;
        break;
      }
    }
  }
  if (source != nullptr) std::fclose(source);
  // Buffered bytes may be written only here, so a full disk can first show up as a failed close.
  if (copy != nullptr) closed = std::fclose(copy) == 0;
  if (copy == nullptr || !complete || !closed || !validateGlbContainer(staged)) {
    remove_staged(copy != nullptr ? staged : "", directory);
    return false;
  }

  // Without the exit hook the copy would outlive the process.
  if (!g_cleanup_registered) g_cleanup_registered = std::atexit(&cleanupStagedAsset) == 0;
  // A refused registration undoes this copy; the next staging tries to register again.
  if (!g_cleanup_registered) {
    remove_staged(staged, directory);
    return false;
  }
  // The statics are set only once the copy is complete and the hook is in place. The lengths leave
  // out the terminator, hence the added 1.
  std::memcpy(g_staged_path, staged, static_cast<std::size_t>(stagedLength) + 1);
  std::memcpy(g_staged_directory, directory, static_cast<std::size_t>(templateLength) + 1);
  std::memcpy(output, staged, static_cast<std::size_t>(stagedLength) + 1);
  return true;
}

void cleanupStagedAsset() {
  remove_staged(g_staged_path, g_staged_directory);
  // Emptying both paths makes a repeated call do nothing, as when the exit hook runs after an
  // explicit cleanup.
  g_staged_path[0] = '\0';
  g_staged_directory[0] = '\0';
}

}  // namespace qorv_native
