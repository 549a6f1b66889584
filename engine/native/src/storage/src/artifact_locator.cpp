/*
 * Turns a locator of the form "generated/<namespace>/<64 hex digits>/<relative path>" into a file
 * path below a root. artifact_locator_path works on the text alone, and resolve_artifact_locator
 * then checks the nodes on disk before it hands the path out.
 */
#include "qorv_native/artifact_locator.h"

#include <sys/stat.h>

#include <cstring>

#include "qorv_host_api/host_paths.h"
#include "veva_varu/hex.h"

namespace qorv_native {

namespace {

bool namespace_byte(char c) { return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }

// Looks at `path` without following a final link: 'd' directory, 'f' regular
// file, 'o' anything else or nothing.
char node_kind(const std::string& path) {
  // lstat reports a link itself, so a symbolic link gives 'o' and is refused both as a directory
  // and as a file.
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return 'o';
  if (S_ISDIR(st.st_mode)) return 'd';
  if (S_ISREG(st.st_mode)) return 'f';
  return 'o';
}

}  // namespace

// The "generated/" prefix is dropped: root "/r" and "generated/maps/<digest>/a.glb" give
// "/r/maps/<digest>/a.glb".
std::optional<std::string> artifact_locator_path(std::string_view root, std::string_view locator) {
  constexpr std::string_view kPrefix = "generated/";
  if (root.empty() || !locator.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = locator.substr(kPrefix.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash > 32) return std::nullopt;
  const std::string_view space = rest.substr(0, slash);
  for (const char c : space) {
    if (!namespace_byte(c)) return std::nullopt;
  }
  rest = rest.substr(slash + 1);
  // The size is tested first so that rest[64], the '/' after the digest, exists.
  if (rest.size() < 65 || rest[64] != '/') return std::nullopt;
  const std::string_view digest = rest.substr(0, 64);
  if (!veva_varu::hex::is_lower_hex(digest, 64)) return std::nullopt;
  const std::string_view relative = rest.substr(65);
  if (relative.size() > kArtifactRelativePathBytes || !qorv_host_api::valid_relative_path(relative)) {
    return std::nullopt;
  }
  std::string path(root);
  if (path.back() != '/') path.push_back('/');
  path.append(space).append("/").append(digest).append("/").append(relative);
  return path;
}

// Returns 1 with a NUL-terminated path, or 0. Once the buffer is known to be usable, every failure
// leaves an empty string in it.
int resolve_artifact_locator(std::string_view root, std::string_view locator, char* out_path, std::size_t capacity) {
  if (out_path == nullptr || capacity == 0) return 0;
  out_path[0] = '\0';
  const auto path = artifact_locator_path(root, locator);
  if (!path || path->size() >= capacity) return 0;
  // From the bundle directory down: every step a real directory, the last a
  // regular file. The relative path is what follows the locator's third '/'.
  const std::size_t after_space = locator.find('/', locator.find('/') + 1);
  // 66 covers the '/' before the digest, its 64 digits and the '/' after it. In
  // "generated/maps/..." the second '/' is at 14, so the relative path starts at 80.
  const std::size_t relative_length = locator.size() - (after_space + 66);
  std::size_t at = path->size() - relative_length - 1;  // the '/' after the digest
  // For "a/b.glb" the loop checks the bundle directory and then its "a"; the last name is left to
  // the file check below.
  while (true) {
    const std::string prefix = path->substr(0, at);
    if (node_kind(prefix) != 'd') return 0;
    const std::size_t next = path->find('/', at + 1);
    if (next == std::string::npos) break;
    at = next;
  }
  if (node_kind(*path) != 'f') return 0;
  std::memcpy(out_path, path->c_str(), path->size() + 1);
  return 1;
}

}  // namespace qorv_native
