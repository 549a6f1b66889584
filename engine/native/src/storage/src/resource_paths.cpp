// Resource kinds to files: the resolution of (kind, locator) to one path, and
// the resource read and grant over it.
#include <cstring>
#include <string>
#include <string_view>

#include "qorv_native/content_bindings.h"
#include "qorv_native/file_reads.h"
#include "veva_varu/path_text.h"

namespace {

namespace cb = qorv_native::content_bindings;
namespace rk = qorv_native::resource_kind;
using qorv_native::ContentBindings;

// A built path, or the status that refused it.
struct Built {
  std::uint32_t status = cb::kOk;
  std::string path;
};

Built refused() { return {cb::kRefused, {}}; }

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A relative path of letters, digits, '-', '.', '_' and '/' whose segments are
// none of empty, "." and "..": so no leading, trailing or doubled '/'.
bool plain_relative_path(std::string_view path) {
  return veva_varu::path_text::in_alphabet(path) && veva_varu::path_text::has_sound_segments(path);
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// base, a '/' unless base ends in a separator, and name.
std::string append_path(std::string_view base, std::string_view name) {
  std::string joined(base);
  if (!joined.empty() && !is_separator(joined.back())) joined.push_back('/');
  joined.append(name);
  return joined;
}

// The directory part of `path` (cut at its last '/' or '\'): "/" for a file
// in the root, "." for a bare file name.
std::string_view directory_of(std::string_view path) {
  const std::size_t cut = path.find_last_of("/\\");
  if (cut == std::string_view::npos) return ".";
  if (cut == 0) return path.substr(0, 1);
  return path.substr(0, cut);
}

std::string forward_slashes(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

// Only a leading '/' makes a path absolute here; a drive prefix such as
// "C:/x" is a relative name.
bool absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

bool plain_file_name(std::string_view name) {
  return !name.empty() && name.find_first_of("/\\") == std::string_view::npos && name != "." && name != "..";
}

// An arena named relative to the community configuration.
Built configured_arena_path(const ContentBindings& b, std::string_view locator) {
  const std::string_view config = b.community_config_path;
  if (config.empty()) return refused();
  if (absolute(locator)) return {cb::kOk, std::string(locator)};
  if (config.find_first_of("/\\") == std::string_view::npos) return {cb::kOk, "./" + std::string(locator)};
  return {cb::kOk, append_path(directory_of(config), locator)};
}

// A package file directly in the community map root.
Built packaged_arena_path(const ContentBindings& b, std::string_view locator) {
  const std::string_view root = b.community_map_root;
  if (root.empty() || locator.find('/') != std::string_view::npos || locator == "." || locator == "..") {
    return refused();
  }
  return {cb::kOk, append_path(root, locator)};
}

// An authored arena file beside the default authored arena.
Built forge_arena_path(const ContentBindings& b, std::string_view locator) {
  const std::string_view authored = b.forge_authored_arena_path;
  if (authored.empty() || !plain_file_name(locator) || locator.size() < 12 || !locator.ends_with(".arena.json")) {
    return refused();
  }
  return {cb::kOk, append_path(directory_of(authored), locator)};
}

// A file under the asset root named by a plain relative path that begins with
// `prefix` and ends in one of two suffixes.
Built asset_path(const ContentBindings& b, std::string_view locator, std::string_view prefix, std::string_view first,
                 std::string_view second) {
  const std::string_view root = b.asset_root;
  if (root.empty() || !locator.starts_with(prefix) || !plain_relative_path(locator) ||
      !(locator.ends_with(first) || locator.ends_with(second))) {
    return refused();
  }
  return {cb::kOk, append_path(root, locator)};
}

Built forge_product_path(const ContentBindings& b, std::string_view locator) {
  return asset_path(b, locator, "models/", ".glb", ".qvmt");
}

Built game_audio_path(const ContentBindings& b, std::string_view locator) {
  return asset_path(b, locator, "sounds/", ".wav", ".mp3");
}

// The game's runtime arena by its exact path, or an arena file directly in the
// "Maps" directory beside the packaged catalogue.
Built selected_game_arena_path(const ContentBindings& b, std::string_view locator) {
  if (!absolute(locator)) return refused();
  const std::string runtime = forward_slashes(b.runtime_arena_path);
  if (!runtime.empty() && locator == runtime) return {cb::kOk, std::string(locator)};
  const std::string catalogue = forward_slashes(b.packaged_catalogue_path);
  const std::size_t cut = catalogue.rfind('/');
  if (catalogue.empty() || cut == std::string::npos || cut == 0) return refused();
  const std::string maps = catalogue.substr(0, cut) + "/Maps/";
  if (!locator.starts_with(maps)) return refused();
  const std::string_view name = locator.substr(maps.size());
  constexpr std::string_view kSuffix = ".runtime-arena.json";
  if (name.size() < 20 || !ascii_alnum(name.front()) || !name.ends_with(kSuffix) ||
      name.find('/') != std::string_view::npos || !veva_varu::path_text::in_alphabet(name)) {
    return refused();
  }
  return {cb::kOk, std::string(locator)};
}

// A locator as the resolution takes it: 1 to 4,096 bytes, no byte below 32,
// no '\' and no 127.
bool copy_locator(const char* locator, std::uint32_t length, std::string_view& out) {
  if (length == 0 || length > 4096) return false;
  for (std::uint32_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(locator[i]);
    if (c < 32 || c == 127 || c == '\\') return false;
  }
  out = std::string_view(locator, length);
  return true;
}

// What a kind takes as locator.
enum class Locator { None, NoneAbsent, Required, Optional, NeverAnswered };

Locator locator_rule(std::uint32_t kind) {
  switch (kind) {
    case rk::kCommunityConfig:
    case rk::kCommunityMapCatalogue:
    case rk::kForgeBlueprint:
    case rk::kForgeStructure:
    case rk::kForgeModulePack:
    case rk::kForgeCatalogue:
    case rk::kRuntimeModelCatalogue:
    case rk::kAssetPreview: return Locator::None;
    case rk::kPackagedCatalogue:
    case rk::kToolingWatch:
    case rk::kToolingSelection:
    case rk::kAssetPreviewManifest: return Locator::NoneAbsent;
    case rk::kConfiguredArena:
    case rk::kPackagedArena:
    case rk::kForgeProduct:
    case rk::kForgeModel:
    case rk::kGameAudio: return Locator::Required;
    case rk::kForgeArena:
    case rk::kGameArena: return Locator::Optional;
    default: return Locator::NeverAnswered;
  }
}

Built field(const char* text) { return {cb::kOk, text}; }

Built without_locator(const ContentBindings& b, std::uint32_t kind) {
  switch (kind) {
    case rk::kCommunityConfig: return field(b.community_config_path);
    case rk::kCommunityMapCatalogue: return field(b.community_map_catalogue_path);
    case rk::kForgeBlueprint: return field(b.forge_blueprint_path);
    case rk::kForgeStructure: return field(b.forge_structure_path);
    case rk::kForgeArena: return field(b.forge_authored_arena_path);
    case rk::kForgeModulePack: return field(b.forge_module_pack_path);
    case rk::kForgeCatalogue: return field(b.forge_catalogue_path);
    case rk::kGameArena: return field(b.runtime_arena_path);
    case rk::kPackagedCatalogue: return field(b.packaged_catalogue_path);
    case rk::kToolingWatch: return field(b.tooling_watch_path);
    case rk::kToolingSelection: return field(b.tooling_selection_path);
    case rk::kAssetPreviewManifest: return field(b.asset_preview_manifest_path);
    case rk::kAssetPreview: return field(b.asset_preview_path);
    case rk::kRuntimeModelCatalogue:
      if (b.asset_root[0] == '\0') return refused();
      return {cb::kOk, append_path(b.asset_root, "catalogues/qorv-runtime-models-v1.json")};
    default: return refused();  // a kind whose locator is required
  }
}

Built with_locator(const ContentBindings& b, std::uint32_t kind, std::string_view locator) {
  switch (kind) {
    case rk::kConfiguredArena: return configured_arena_path(b, locator);
    case rk::kPackagedArena: return packaged_arena_path(b, locator);
    case rk::kForgeArena: return forge_arena_path(b, locator);
    case rk::kForgeProduct:
    case rk::kForgeModel: return forge_product_path(b, locator);
    case rk::kGameArena: return selected_game_arena_path(b, locator);
    case rk::kGameAudio: return game_audio_path(b, locator);
    default: return refused();
  }
}

}  // namespace

extern "C" std::uint32_t resolveResourcePath(const ContentBindings* bindings, std::uint32_t kind, const char* locator,
                                             std::uint32_t locator_length, char* out_path) noexcept {
  if (bindings == nullptr || out_path == nullptr || (locator == nullptr) != (locator_length == 0)) return cb::kRefused;
  out_path[0] = '\0';
  const Locator rule = locator_rule(kind);
  const bool given = locator != nullptr;
  if (rule == Locator::NeverAnswered || (rule == Locator::NoneAbsent && given)) return cb::kAbsent;
  if (rule == Locator::None && given) return cb::kRefused;
  Built built;
  if (given) {
    std::string_view text;
    if (!copy_locator(locator, locator_length, text)) return cb::kRefused;
    built = with_locator(*bindings, kind, text);
  } else {
    built = without_locator(*bindings, kind);
  }
  if (built.status != cb::kOk) return built.status;
  if (built.path.empty()) return cb::kAbsent;
  if (built.path.size() >= cb::kPathBytes) return cb::kTooSmall;
  std::memcpy(out_path, built.path.c_str(), built.path.size() + 1);
  return cb::kOk;
}

extern "C" std::uint32_t qorvContentReadResourceV1(void* bindings, std::uint32_t kind, const char* locator,
                                                   std::uint32_t locator_length, void* buffer, std::uint64_t capacity,
                                                   std::uint64_t* out_size) noexcept {
  if (out_size == nullptr || (buffer == nullptr && capacity != 0)) return cb::kRefused;
  *out_size = 0;
  char path[cb::kPathBytes];
  const std::uint32_t resolved =
      resolveResourcePath(static_cast<const ContentBindings*>(bindings), kind, locator, locator_length, path);
  if (resolved != cb::kOk) return resolved;
  return qorvApplicationReadFileV1(path, buffer, capacity, out_size);
}

extern "C" std::uint32_t grantResource(void* bindings, std::uint32_t kind, const char* locator,
                                       std::uint32_t locator_length, void* out_grant) noexcept {
  if (out_grant == nullptr) return cb::kRefused;
  std::memset(out_grant, 0, qorv_native::file_grant::kSize);
  char path[cb::kPathBytes];
  const std::uint32_t resolved =
      resolveResourcePath(static_cast<const ContentBindings*>(bindings), kind, locator, locator_length, path);
  if (resolved != cb::kOk) return resolved;
  return qorvCreateFileReadGrantV1(path, out_grant);
}
