#pragma once
// Artifact locators: "generated/<namespace>/<digest>/<relative path>" names one
// file inside a published bundle under the artifacts root. The namespace is 1
// to 32 bytes of '-', '0'-'9', 'a'-'z'; the digest 64 lower-case hexadecimal
// characters; the relative path 1 to 160 bytes without a leading or trailing
// '/', bytes 0-31, '\' or 127, and without empty, "." or ".." segments.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qorv_native {

// The longest relative path inside a bundle.
inline constexpr std::size_t kArtifactRelativePathBytes = 160;

// The path the locator names below `root` (root, '/', namespace, '/', digest,
// '/', relative path), by the text alone; nothing for an empty root or a
// locator that breaks the form.
std::optional<std::string> artifact_locator_path(std::string_view root, std::string_view locator);

// Resolves `locator` under `root` into `out_path` (NUL-terminated, within
// `capacity`): 1 when it names an existing regular file reached from the
// bundle directory through directories only (nothing on the way, the bundle
// directory included, is followed as a symbolic link), else 0.
int resolve_artifact_locator(std::string_view root, std::string_view locator, char* out_path, std::size_t capacity);

}  // namespace qorv_native
