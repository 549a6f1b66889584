#pragma once
// The files of the asset-preview mode: a given path resolved to a bounded
// regular file (a relative path is also searched for upwards from the
// working directory), the GLB 2.0 container check, and the private copy of
// the previewed asset in a temporary directory that is removed at process
// exit. Every function answers only true or false; the launcher prints the
// messages. Main thread only, during option parsing.
#include <cstddef>
#include <cstdint>

namespace qorv_native {

// Output buffers of the functions below, and the longest path they produce.
inline constexpr std::size_t kArtifactPathCapacity = 1024;
// How many directories a relative path is looked for in: the working
// directory and its parents, never the root unless it is the working
// directory.
inline constexpr int kArtifactSearchDirectories = 8;
// The largest GLB the preview accepts, and the GLB header size.
inline constexpr std::uint64_t kMaxPreviewGlbBytes = 536870912;
inline constexpr std::uint64_t kGlbHeaderBytes = 20;

// True when `text` ends with `suffix`, bytes compared after ASCII
// lower-casing; an empty suffix matches every text; false for a null suffix
// or text, or a text shorter than the suffix.
bool hasExtensionIgnoringCase(const char* text, const char* suffix);

// Resolves `path` (1 to 1,023 bytes, no byte below 0x20 nor 0x7F, ending in
// `extension`) to the canonical path of a regular file of 1 byte to
// `maximumBytes`, written into `output` (1,024 bytes).
bool resolveArtifactPath(const char* path, const char* extension, std::uint64_t maximumBytes, char* output);

// True for a file of 20 bytes to 512 MiB whose header reads "glTF", version
// 2, its own size as total length, a first chunk no longer than the rest and
// of type "JSON".
bool validateGlbContainer(const char* path);

// Copies the resolved asset to "<TMPDIR or /tmp>/vortanis-asset-preview-XXXXXX/
// asset.glb" (a private directory) and checks the copy; writes its path into
// `output` (1,024 bytes). A failure leaves nothing behind. A staged asset of
// an earlier call is removed first; the last one is removed at process exit.
bool stageAssetForPreview(const char* resolvedAssetPath, char* output);

// Removes the staged file and then its directory; nothing when none is
// staged. Registered to run at process exit by the first staging.
void cleanupStagedAsset();

}  // namespace qorv_native
