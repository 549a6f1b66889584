// The bindings record, its function table, the content reads, the renderer's
// asset-preview resolution and the document filter.
#include "qorv_native/content_bindings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_native/file_reads.h"
#include "qorv_native/packaged_launch_descriptor.h"
#include "veva_varu/path_text.h"

namespace {

namespace cb = qorv_native::content_bindings;
namespace b = qorv_entry_abi::bytes;
using qorv_native::ContentBindings;

// A launch string: 1 to 4,095 bytes, no byte below 32 and no 127.
bool acceptable_string(const char* text) {
  const std::size_t length = strnlen(text, cb::kPathBytes);
  // A length equal to the bound means that no NUL was found within it, so the string would not fit
  // its field.
  if (length == 0 || length == cb::kPathBytes) return false;
  for (std::size_t i = 0; i < length; ++i) {
    // Without the unsigned cast, UTF-8 bytes from 128 up would be negative where char is signed
    // and would fail the test below.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 32 || c == 127) return false;
  }
  return true;
}

// The first line of the file (at most 255 bytes with its line feed).
std::uint32_t read_first_line(const char* path, void* buffer, std::uint64_t capacity, std::uint64_t* out_size) {
  // An empty path means the launch did not configure this content, which is reported like a file
  // that cannot be opened.
  if (path[0] == '\0') return cb::kAbsent;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return cb::kAbsent;
  char line[cb::kFirstLineBytes + 1] = {};
  std::size_t length = 0;
  bool failed = false;
  // Stops after a line feed, at the end of the file or at the byte limit, so a longer first line
  // is cut there without an error.
  while (length < cb::kFirstLineBytes) {
    const int c = std::fgetc(file);
    if (c == EOF) {
      // fgetc returns EOF both at the end and on an error. Only an error fails the read; an empty
      // file gives a length of 0 and kOk.
      failed = std::ferror(file) != 0;
      break;
    }
    line[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  std::fclose(file);
  if (failed) return cb::kInputOutput;
  *out_size = length;
  // A null buffer asks for the size only. The size is already stored, so a caller who gets
  // kTooSmall also knows how much to allocate.
  if (buffer == nullptr) return cb::kOk;
  if (capacity < length) return cb::kTooSmall;
  std::memcpy(buffer, line, length);
  return cb::kOk;
}

// Keeps the rule that an empty path is absent, then passes the caller's buffer and size pointer to
// the shared file reader.
std::uint32_t read_whole(const char* path, void* buffer, std::uint64_t capacity, std::uint64_t* out_size) {
  if (path[0] == '\0') return cb::kAbsent;
  return qorvApplicationReadFileV1(path, buffer, capacity, out_size);
}

// The descriptor is not a file: it is built from the launch fields on each call. Building it in a
// local buffer first lets the size query and the kTooSmall answer follow the same steps as
// read_first_line.
std::uint32_t read_descriptor(const ContentBindings& c, void* buffer, std::uint64_t capacity,
                              std::uint64_t* out_size) {
  if (c.packaged_catalogue_path[0] == '\0') return cb::kAbsent;
  char text[cb::kDescriptorBytes];
  std::size_t length = 0;
  const std::uint32_t status = qorv_native::write_packaged_launch_descriptor(
      c.packaged_launch_flags, c.packaged_catalogue_path, c.packaged_current_arena, text, sizeof text, length);
  if (status != cb::kOk) return status;
  *out_size = length;
  if (buffer == nullptr) return cb::kOk;
  if (capacity < length) return cb::kTooSmall;
  std::memcpy(buffer, text, length);
  return cb::kOk;
}

// Copies `text` with its NUL when it fits `capacity`.
bool copy_text(std::string_view text, char* out, std::uint64_t capacity) {
  // The text must be shorter than the capacity to leave room for the NUL; on false nothing is
  // written.
  if (out == nullptr || text.size() >= capacity) return false;
  std::copy_n(text.data(), text.size(), out);
  out[text.size()] = '\0';
  return true;
}

}  // namespace

// Zeroes the record, sets up the storage paths and then copies the launch strings. A null config
// is valid and leaves every launch string empty, which the reads report as absent.
extern "C" bool qorvContentBindingsInitialize(ContentBindings* bindings,
                                              const qorv_native::ContentBindingsLaunchConfig* config) noexcept {
  if (bindings == nullptr) return false;
  std::memset(bindings, 0, sizeof *bindings);
  if (!qorvServicePathsInitialize(bindings->storage)) return false;
  if (config == nullptr) return true;
  const struct {
    const char* source;
    char* field;
  } strings[] = {
      {config->runtime_arena_path, bindings->runtime_arena_path},
      {config->ship_manifest_path, bindings->ship_manifest_path},
      {config->scripted_pilot_start_path, bindings->scripted_pilot_start_path},
      {config->packaged_catalogue_path, bindings->packaged_catalogue_path},
      {config->packaged_current_arena, bindings->packaged_current_arena},
      {config->tooling_watch_path, bindings->tooling_watch_path},
      {config->tooling_selection_path, bindings->tooling_selection_path},
      {config->asset_preview_path, bindings->asset_preview_path},
      {config->asset_preview_manifest_path, bindings->asset_preview_manifest_path},
      {config->community_config_path, bindings->community_config_path},
      {config->community_map_catalogue_path, bindings->community_map_catalogue_path},
      {config->community_map_root, bindings->community_map_root},
      {config->forge_blueprint_path, bindings->forge_blueprint_path},
      {config->forge_structure_path, bindings->forge_structure_path},
      {config->forge_authored_arena_path, bindings->forge_authored_arena_path},
      {config->forge_module_pack_path, bindings->forge_module_pack_path},
      {config->forge_catalogue_path, bindings->forge_catalogue_path},
      {config->asset_root, bindings->asset_root},
  };
  // All strings are checked before the first is copied, so one bad string leaves all the launch
  // fields empty. A null source is skipped and its field stays empty.
  for (const auto& s : strings) {
    if (s.source != nullptr && !acceptable_string(s.source)) return false;
  }
  for (const auto& s : strings) {
    // The check above bounds the length below kPathBytes, so the copy with its NUL stays within
    // that size.
    if (s.source != nullptr) std::memcpy(s.field, s.source, std::strlen(s.source) + 1);
  }
  bindings->packaged_launch_flags = config->packaged_launch_flags;
  return true;
}

// The table stores `bindings` itself and not a copy, so the record must stay at its address as
// long as the table is used. A null `bindings` still gives a filled table, whose content read and
// asset resolver refuse the null context.
extern "C" void* qorvContentBindingsTable(void* out_table, ContentBindings* bindings) noexcept {
  if (out_table == nullptr) return nullptr;
  std::memset(out_table, 0, cb::kSize);
  b::store_u32(out_table, 0, cb::kVersion);
  b::store_u32(out_table, 4, cb::kSize);
  // The content and resource groups have the same layout and context, and differ only in the
  // function stored below.
  for (const std::size_t group : {cb::kContentGroup, cb::kResourceGroup}) {
    b::store_u32(out_table, group, cb::kGroupVersion);
    b::store_u32(out_table, group + 4, cb::kGroupSize);
    b::store_pointer(out_table, group + cb::kGroupContext, bindings);
  }
  b::store_function(out_table, cb::kContentGroup + cb::kGroupFunction, &qorvContentReadV1);
  b::store_function(out_table, cb::kResourceGroup + cb::kGroupFunction, &qorvContentReadResourceV1);
  b::store_pointer(out_table, cb::kAssetResolverContext, bindings);
  b::store_function(out_table, cb::kAssetResolver, &qorvContentResolveAssetV1);
  // The guard avoids reading a member through a null record.
  b::store_pointer(out_table, cb::kStorage, bindings != nullptr ? bindings->storage : nullptr);
  b::store_pointer(out_table, cb::kDocumentFilterContext, bindings);
  b::store_function(out_table, cb::kDocumentFilter, &qorvDocumentFilter);
  b::store_function(out_table, cb::kResourceGrant, &grantResource);
  return out_table;
}

// Clears *out_size before it picks the source, so an absent kind reports size 0. A null buffer is
// accepted only with capacity 0, the form of a size query.
extern "C" std::uint32_t qorvContentReadV1(void* bindings, std::uint32_t kind, void* buffer, std::uint64_t capacity,
                                           std::uint64_t* out_size) noexcept {
  if (bindings == nullptr || out_size == nullptr || (buffer == nullptr && capacity != 0)) return cb::kRefused;
  *out_size = 0;
  const auto& c = *static_cast<const ContentBindings*>(bindings);
  switch (kind) {
    case qorv_native::content_kind::kRuntimeArena: return read_whole(c.runtime_arena_path, buffer, capacity, out_size);
    case qorv_native::content_kind::kShipManifest: return read_whole(c.ship_manifest_path, buffer, capacity, out_size);
    case qorv_native::content_kind::kScriptedPilotStart:
      return read_first_line(c.scripted_pilot_start_path, buffer, capacity, out_size);
    case qorv_native::content_kind::kPackagedLaunch: return read_descriptor(c, buffer, capacity, out_size);
    default: return cb::kAbsent;
  }
}

// Returns 1 with a path, -1 for a preview locator or argument it refuses, and 0 for a locator
// outside "preview/", which leaves out_path untouched.
extern "C" int qorvContentResolveAssetV1(void* bindings, const char* locator, char* out_path,
                                         std::uint64_t capacity) noexcept {
  if (bindings == nullptr || locator == nullptr || out_path == nullptr || capacity == 0) return -1;
  // The bounded length keeps the scan from running on when no NUL comes within kPathBytes.
  const std::string_view text(locator, strnlen(locator, cb::kPathBytes));
  constexpr std::string_view kPreview = "preview/";
  if (!text.starts_with(kPreview)) return 0;
  out_path[0] = '\0';
  const auto& c = *static_cast<const ContentBindings*>(bindings);
  // Without a configured preview asset the product files are refused too, even if a manifest path
  // is set.
  if (c.asset_preview_path[0] == '\0') return -1;
  if (text == "preview/asset.glb") return copy_text(c.asset_preview_path, out_path, capacity) ? 1 : -1;
  constexpr std::string_view kProduct = "preview/product/";
  if (!text.starts_with(kProduct)) return -1;
  const std::string_view relative = text.substr(kProduct.size());
  // The relative part is checked before it is joined, since it comes from the locator and is
  // appended to the manifest's directory as it stands.
  if (!veva_varu::path_text::in_alphabet(relative) || !veva_varu::path_text::has_sound_segments(relative)) return -1;
  const std::string_view manifest = c.asset_preview_manifest_path;
  // Both separators count. The manifest "/p/m.json" gives the directory "/p"; a bare "m.json" has
  // no directory and is refused.
  const std::size_t cut = manifest.find_last_of("/\\");
  if (cut == std::string_view::npos) return -1;
  const std::string_view directory = manifest.substr(0, cut);
  // For "/p" and "a.png" the length is 2 + 1 + 5 = 8, so the capacity must be at least 9 to hold
  // the NUL.
  const std::size_t length = directory.size() + 1 + relative.size();
  if (length >= capacity) {
    out_path[0] = '\0';
    return -1;
  }
  std::memcpy(out_path, directory.data(), directory.size());
  out_path[directory.size()] = '/';
  std::memcpy(out_path + directory.size() + 1, relative.data(), relative.size());
  out_path[length] = '\0';
  return 1;
}

// Gives the label and file suffix for a document kind. The context is ignored, so it works without
// bindings.
extern "C" int qorvDocumentFilter(void*, std::uint32_t kind, char* label, std::uint64_t label_capacity, char* suffix,
                                  std::uint64_t suffix_capacity) noexcept {
  static constexpr struct {
    std::string_view label;
    std::string_view suffix;
  } kKinds[] = {
      {"Vortanis Arena", "arena.json"},
      {"Vortanis Ship", "ship.json"},
      {"Vortanis Structure", "structure.json"},
      {"Vortanis Celestial", "celestial.json"},
  };
  // Kinds start at 1 and the table at 0: kind 2 reads kKinds[1], whose suffix is "ship.json".
  if (kind < 1 || kind > 4 || label == nullptr || suffix == nullptr) return 0;
  const auto& k = kKinds[kind - 1];
  // Both capacities are checked before either copy, so a refusal never leaves one buffer filled.
  // "ship.json" has 9 characters and needs a capacity of 10.
  if (k.label.size() >= label_capacity || k.suffix.size() >= suffix_capacity) return 0;
  copy_text(k.label, label, label_capacity);
  copy_text(k.suffix, suffix, suffix_capacity);
  return 1;
}
