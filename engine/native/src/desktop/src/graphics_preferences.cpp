/*
 * Keeps the graphics quality and camera view in a small key=value file, whose path in g_path is
 * the state these functions share. graphicsPreferencesConfigure has to set that path first;
 * without one, loads give defaults and writes fail. Loading hands out values only when the whole
 * file is well formed. Saving a quality compares it with the loaded one, then replaces the file
 * through a flushed temporary and a rename, so a reader finds either the old contents or the new.
 * A non-empty QORV_RENDER_QUALITY blocks such saves and is consulted before the file.
 */
#include "qorv_native/graphics_preferences.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qorv_native {
namespace {

// Empty means no settings file. graphicsPreferencesConfigure is its one writer and keeps it
// terminated and within the limit that the buffers below are sized for.
char g_path[kGraphicsPreferencesPathBytes + 1] = {};

// Lines are read through a buffer of this size; a longer line is broken
// unless it is a comment.
constexpr std::size_t kLineBytes = 160;
// The settings path, ".tmp." and a process number.
constexpr std::size_t kTemporaryPathBytes = kGraphicsPreferencesPathBytes + 32;

// The index is the quality number, and 4, the limit tested throughout, is the last one. These
// words are also what the file holds, so changing one makes files that contain it invalid.
constexpr const char* kQualityNames[] = {"auto", "low", "balanced", "high", "ultra"};

// An empty variable counts as unset. The pointer belongs to the environment and is not to be
// freed.
const char* environment_quality() {
  const char* value = std::getenv("QORV_RENDER_QUALITY");
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Both tactical spellings load, but writePreferences writes the short one. On failure out is left
// alone.
bool parse_camera_view(const char* text, std::uint32_t* out) {
  if (std::strcmp(text, "chase") == 0) {
    *out = camera_view::kChase;
  } else if (std::strcmp(text, "tactical") == 0 || std::strcmp(text, "tactical-top-down") == 0) {
    *out = camera_view::kTactical;
  } else {
    return false;
  }
  return true;
}

// A single write may take only part of the bytes, so the loop goes on from where it stopped. A
// result of 0 counts as failure, which rules out spinning without progress.
bool write_all(int fd, const char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

bool flush_retrying(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// The directory part of `path` ("." for a bare name) into `out`.
void parent_of(const char* path, char (&out)[kGraphicsPreferencesPathBytes + 1]) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    std::strcpy(out, ".");
  } else if (slash == path) {
    // For a file directly under the root, such as "/x", the slash itself is the directory.
    std::strcpy(out, "/");
  } else {
    const std::size_t length = static_cast<std::size_t>(slash - path);
    std::memcpy(out, path, length);
    out[length] = '\0';
  }
}

// Makes every missing parent directory of `path`, one separator after
// another, with owner-only permissions.
bool make_parent_directories(const char* path) {
  char prefix[kGraphicsPreferencesPathBytes + 1];
  // "/a/b/c" makes "/a" and "/a/b"; the last component has no separator after it and is not
  // created. Starting at 1 passes over the root.
  for (std::size_t at = 1; path[at] != '\0'; ++at) {
    if (path[at] != '/') continue;
    std::memcpy(prefix, path, at);
    prefix[at] = '\0';
    if (::mkdir(prefix, 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

bool flush_directory(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // Kept in a variable so that the descriptor is closed even when the flush failed.
  const bool flushed = flush_retrying(fd);
  return ::close(fd) == 0 && flushed;
}

// Removes the temporary files that saves of processes which no longer exist
// left beside the settings file ("<name>.tmp.<process>"): a save that dies
// between creating its temporary file and renaming it cannot remove it
// itself. A process that may still be alive keeps its file.
void remove_orphaned_temporaries(const char* path, const char* directory) {
  const char* slash = std::strrchr(path, '/');
  const char* name = slash != nullptr ? slash + 1 : path;
  const std::size_t nameLength = std::strlen(name);
  DIR* listing = ::opendir(directory);
  // Cleanup is optional: a directory that cannot be listed does not stop the save.
  if (listing == nullptr) return;
  const int fd = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    const char* entryName = entry->d_name;
    // The first comparison proves the entry has at least nameLength bytes, which makes the offset
    // in the second one valid.
    if (std::strncmp(entryName, name, nameLength) != 0 || !starts_with(entryName + nameLength, ".tmp.")) continue;
    const char* digits = entryName + nameLength + 5;
    // A first digit of 1 to 9 excludes process 0, which kill would take as the caller's whole
    // group. At most nine digits keep the number within a 32-bit process id.
    if (*digits < '1' || *digits > '9' || std::strlen(digits) > 9) continue;
    long process = 0;
    bool numeric = true;
    for (const char* c = digits; *c != '\0'; ++c) {
      if (*c < '0' || *c > '9') {
        numeric = false;
        break;
      }
      process = process * 10 + (*c - '0');
    }
    // This process's own leftover is removed by writePreferences itself.
    if (!numeric || process == static_cast<long>(::getpid())) continue;
    // Signal 0 sends nothing and only asks whether the process exists. Any error other than ESRCH,
    // such as missing permission, leaves the file in place.
    if (::kill(static_cast<pid_t>(process), 0) != 0 && errno == ESRCH) ::unlinkat(fd, entryName, 0);
  }
  ::closedir(listing);
}

}  // namespace

const char* graphicsQualityName(std::uint32_t quality) { return quality <= 4 ? kQualityNames[quality] : nullptr; }

// Null clears the path and succeeds. A path that is too long fails and also leaves the path empty,
// not at its former value.
bool graphicsPreferencesConfigure(const char* path) {
  g_path[0] = '\0';
  if (path == nullptr) return true;
  const std::size_t length = std::strlen(path);
  if (length > kGraphicsPreferencesPathBytes) return false;
  std::memcpy(g_path, path, length + 1);
  return true;
}

const char* graphicsPreferencesPath() { return g_path; }

// Matches exact lower-case names, plus "adaptive" and "medium" as second names for two of them.
// Null text simply fails, so callers may pass an unset variable straight in.
bool parsePreference(const char* text, std::uint32_t* out) {
  if (text == nullptr || out == nullptr) return false;
  for (std::uint32_t quality = 0; quality <= 4; ++quality) {
    if (std::strcmp(text, kQualityNames[quality]) == 0) {
      *out = quality;
      return true;
    }
  }
  if (std::strcmp(text, "adaptive") == 0) {
    *out = graphics_quality::kAutomatic;
    return true;
  }
  if (std::strcmp(text, "medium") == 0) {
    *out = graphics_quality::kBalanced;
    return true;
  }
  return false;
}

// Fills out with defaults, then notes whether the file exists and is valid. A file that cannot be
// opened, for whatever reason, is reported as not existing.
void loadPreferences(GraphicsPreferences* out) {
  if (out == nullptr) return;
  *out = GraphicsPreferences{};
  if (g_path[0] == '\0') return;
  std::FILE* file = std::fopen(g_path, "rbe");
  if (file == nullptr) return;
  out->exists = true;
  bool broken = false;
  bool schemaSeen = false;
  bool qualitySeen = false;
  bool cameraSeen = false;
  std::uint32_t quality = 0;
  std::uint32_t view = 0;
  char line[kLineBytes];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    std::size_t length = std::strlen(line);
    // A last line without a newline is still whole, which the end-of-file flag shows.
    const bool whole = (length > 0 && line[length - 1] == '\n') || std::feof(file);
    if (!whole) {
      // Longer than a line can be: only a comment may run on.
      if (line[0] != '#') broken = true;
      int c = 0;
      // Drops the rest of the long line so that the next read starts on a fresh one.
      while ((c = std::fgetc(file)) != EOF && c != '\n') {
      }
      continue;
    }
    if (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
    // Taken off after the newline, so files with CRLF line ends load too.
    if (length > 0 && line[length - 1] == '\r') line[--length] = '\0';
    if (length == 0 || line[0] == '#') continue;
    // A key seen before no longer matches its branch and falls through to the last one, so a
    // repeated key breaks the file.
    if (starts_with(line, "schema=") && !schemaSeen) {
      schemaSeen = true;
      if (std::strcmp(line, "schema=1") == 0) {
        out->schema = 1;
      } else if (std::strcmp(line, "schema=2") == 0) {
        out->schema = 2;
      } else {
        broken = true;
      }
    } else if (starts_with(line, "graphics_quality=") && !qualitySeen) {
      if (parsePreference(line + std::strlen("graphics_quality="), &quality)) {
        qualitySeen = true;
      } else {
        broken = true;
      }
    } else if (starts_with(line, "camera_view=") && !cameraSeen) {
      cameraSeen = true;
      if (!parse_camera_view(line + std::strlen("camera_view="), &view)) broken = true;
    } else {
      broken = true;
    }
  }
  // The error flag has to be read before fclose ends the stream's life.
  const bool readError = std::ferror(file) != 0;
  std::fclose(file);
  // Schema 1 must lack camera_view and schema 2 must have it.
  const bool shape = (out->schema == 1 && !cameraSeen) || (out->schema == 2 && cameraSeen);
  out->valid = schemaSeen && qualitySeen && !readError && !broken && shape;
  // Quality and view are handed over only here, so a broken file leaves their defaults standing.
  if (out->valid) {
    out->quality = quality;
    out->cameraView = view;
  }
}

// An unrecognised value locks as well; only an unset or empty variable does not.
bool graphicsPreferencesEnvironmentLocked() { return environment_quality() != nullptr; }

// An unrecognised environment value is passed over in favour of the file, and an invalid file
// yields the default quality.
std::uint32_t graphicsPreferencesGetQuality() {
  std::uint32_t quality = 0;
  if (parsePreference(environment_quality(), &quality)) return quality;
  GraphicsPreferences preferences;
  loadPreferences(&preferences);
  return preferences.quality;
}

// Returns the environment's text as given, even if it names no known quality, so it can differ
// from what graphicsPreferencesGetQuality settles on.
const char* graphicsPreferencesRequestedQuality() {
  if (const char* requested = environment_quality()) return requested;
  GraphicsPreferences preferences;
  loadPreferences(&preferences);
  return kQualityNames[preferences.quality <= 4 ? preferences.quality : 0];
}

// Tested in order of precedence; the file is read only when neither the environment nor an empty
// path decides.
const char* graphicsPreferencesRequestSource() {
  if (environment_quality() != nullptr) return "environment";
  if (g_path[0] == '\0') return "isolated-adaptive";
  GraphicsPreferences preferences;
  loadPreferences(&preferences);
  if (!preferences.exists) return "adaptive-default";
  return preferences.valid ? "saved" : "invalid-fallback";
}

// Replaces the whole settings file. False can also come from the final directory flush, when the
// new file is already in place.
bool writePreferences(std::uint32_t quality, std::uint32_t cameraView) {
  if (g_path[0] == '\0' || quality > 4) return false;
  char contents[96];
  // The longest text, "balanced" with "tactical", is 56 bytes, well within the buffer. A view
  // other than kTactical is written as chase.
  const int length = std::snprintf(contents, sizeof contents, "schema=2\ngraphics_quality=%s\ncamera_view=%s\n",
                                   kQualityNames[quality], cameraView == camera_view::kTactical ? "tactical" : "chase");
  char directory[kGraphicsPreferencesPathBytes + 1];
  parent_of(g_path, directory);
  char temporary[kTemporaryPathBytes];
  // It lies beside the settings file, because rename works only within one file system.
  std::snprintf(temporary, sizeof temporary, "%s.tmp.%ld", g_path, static_cast<long>(::getpid()));
  if (!make_parent_directories(g_path)) return false;
  remove_orphaned_temporaries(g_path, directory);

  // A stale file of our own name goes first; the new one is made afresh and
  // never through a link someone placed there.
  if (::unlink(temporary) != 0 && errno != ENOENT) return false;
  const int fd = ::open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // fchmod sets the mode exactly, whatever the umask. The data is flushed before the rename, or a
  // crash could leave the new name on incomplete contents.
  bool ok = write_all(fd, contents, static_cast<std::size_t>(length)) && ::fchmod(fd, 0600) == 0 &&
            flush_retrying(fd);
  // close can report a delayed write error, so its failure also stops the rename.
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(temporary, g_path) != 0) ok = false;
  if (!ok) {
    ::unlink(temporary);
    return false;
  }
  // The rename is on disk only once the directory is.
  return flush_directory(directory);
}

std::uint32_t graphicsPreferencesSaveQuality(std::uint32_t quality) {
  if (quality > 4) return graphics_save::kFailed;
  if (graphicsPreferencesEnvironmentLocked() || g_path[0] == '\0') return graphics_save::kLocked;
  GraphicsPreferences current;
  loadPreferences(&current);
  // Only a valid file can count as unchanged; a missing or broken one is written anew even for the
  // quality already in effect.
  if (current.valid && current.quality == quality) return graphics_save::kUnchanged;
  // The file is rewritten whole, so the stored camera view has to be carried over.
  const std::uint32_t view = current.valid ? current.cameraView : camera_view::kChase;
  if (!writePreferences(quality, view)) {
    std::fprintf(stderr, "[graphics-settings] failed to persist quality=%s\n", kQualityNames[quality]);
    return graphics_save::kFailed;
  }
  std::printf("[graphics-settings] saved quality=%s applies=next-launch\n", kQualityNames[quality]);
  std::fflush(stdout);
  return graphics_save::kSaved;
}

}  // namespace qorv_native
