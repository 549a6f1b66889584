// Arbitrary locators through the resource resolution and the artifact
// locator. The first byte picks the resource kind (or the artifact form); the
// rest is the locator. Kinds 4, 8 with a locator, 11, 18, 20 and kind 12's
// Maps-directory form resolve only below their root, with no empty, "." or
// ".." segment after it; kind 3 and kind 12's exact-path form give exactly the
// path they are built from; an artifact locator stays below the artifacts root.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "qorv_native/artifact_locator.h"
#include "qorv_native/content_bindings.h"

namespace {

constexpr std::string_view kConfig = "/srv/community/server.json";
constexpr std::string_view kMapRoot = "/srv/community/maps";
constexpr std::string_view kAuthored = "/opt/vortanis/assets/authoring/arenas/authored/01-iron-meridian.arena.json";
constexpr std::string_view kAssetRoot = "/opt/vortanis/assets";
constexpr std::string_view kRuntimeArena = "/opt/vortanis/assets/maps/rift-crucible.runtime-arena.json";
constexpr std::string_view kCatalogue = "/opt/vortanis/MapCatalogue.json";
constexpr std::string_view kArtifacts = "/home/pilot/ForgeCache";

void set(char* field, std::string_view text) { std::memcpy(field, text.data(), text.size()); }

// `path` lies below `root` and the rest of it is a plain relative path.
bool below(std::string_view path, std::string_view root) {
  if (!path.starts_with(root) || path.size() <= root.size() + 1 || path[root.size()] != '/') return false;
  std::string_view rest = path.substr(root.size() + 1);
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const std::unique_ptr<qorv_native::ContentBindings> bindings = [] {
    auto b = std::make_unique<qorv_native::ContentBindings>();
    std::memset(b.get(), 0, sizeof *b);
    set(b->community_config_path, kConfig);
    set(b->community_map_root, kMapRoot);
    set(b->forge_authored_arena_path, kAuthored);
    set(b->asset_root, kAssetRoot);
    set(b->runtime_arena_path, kRuntimeArena);
    set(b->packaged_catalogue_path, kCatalogue);
    return b;
  }();
  static constexpr std::uint32_t kKinds[] = {3, 4, 8, 11, 12, 18, 20};
  const std::string_view locator(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t pick = data[0] % 8;
  if (pick == 7) {
    const auto path = qorv_native::artifact_locator_path(kArtifacts, locator);
    if (path && !below(*path, kArtifacts)) std::abort();
    return 0;
  }
  const std::uint32_t kind = kKinds[pick];
  if (locator.empty() || locator.size() > 0xFFFFFFFFu) return 0;
  char out[4096];
  const std::uint32_t status = resolveResourcePath(bindings.get(), kind, locator.data(),
                                                   static_cast<std::uint32_t>(locator.size()), out);
  if (status != 0) return 0;
  const std::string_view path(out);
  switch (kind) {
    case 3: {
      const std::string expected = locator.front() == '/' ? std::string(locator) : "/srv/community/" + std::string(locator);
      if (path != expected) std::abort();
      break;
    }
    case 4:
      if (!below(path, kMapRoot) || path.substr(kMapRoot.size() + 1).find('/') != std::string_view::npos) std::abort();
      break;
    case 8:
      if (!below(path, "/opt/vortanis/assets/authoring/arenas/authored")) std::abort();
      break;
    case 11:
    case 18:
    case 20:
      if (!below(path, kAssetRoot)) std::abort();
      break;
    case 12:
      if (path == kRuntimeArena) {
        if (locator != kRuntimeArena) std::abort();
      } else if (!below(path, "/opt/vortanis/Maps") || path.substr(19).find('/') != std::string_view::npos) {
        std::abort();
      }
      break;
  }
  return 0;
}
