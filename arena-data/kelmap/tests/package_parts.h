#pragma once
// Real packages taken apart and put back together: the checked-in default
// package, its manifest record and arena text, a real PNG preview, and a
// builder that writes a package from (possibly inconsistent) parts.
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kelmap_pack/package_writer.h"
#include "qorv_arena_data/canonical_json.h"
#include "qorv_arena_data/kelmap/prepare_kelmap.h"
#include "qorv_json/json.h"
#include "qorv_json/tree.h"
#include "qorv_testing/files.h"

namespace kelmap_test {

using Bytes = std::vector<std::uint8_t>;
namespace kelmap = qorv_arena_data::kelmap;

inline Bytes default_package() {
  return qorv_testing::read_file(std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.kelmap");
}

inline Bytes preview_png() {
  return qorv_testing::read_file(std::string(QORV_SOURCE_DIR) + "/arena-data/kelmap/tests/data/preview.png");
}

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Everything a package is made of. `manifest_text`, when set, is stored in
// place of the canonical text of `manifest`.
struct PackageParts {
  kelmap::KelMapManifest manifest;
  std::optional<std::string> manifest_text;
  std::string runtime_arena;
  std::optional<Bytes> preview;

  std::string manifest_entry() const { return manifest_text ? *manifest_text : kelmap_pack::manifest_json(manifest); }
  Bytes build() const { return kelmap_pack::write_package({manifest_entry(), runtime_arena, preview}); }

  // Stores `arena` and points the descriptor and the artifact hash at it.
  PackageParts& set_arena(std::string arena) {
    runtime_arena = std::move(arena);
    manifest.runtime_arena = kelmap_pack::describe("runtime-arena.json", bytes_of(runtime_arena));
    manifest.artifact_sha256 = manifest.runtime_arena.sha256;
    return *this;
  }
  // Stores `png` as the preview, with its descriptor.
  PackageParts& set_preview(Bytes png) {
    manifest.preview = kelmap_pack::describe("preview.png", png);
    preview = std::move(png);
    return *this;
  }
};

// The parts of the checked-in default package.
inline PackageParts default_parts() {
  const auto prepared = kelmap::prepare_kelmap(default_package(), {});
  if (!prepared) throw std::runtime_error("default package is refused");
  return {prepared->manifest, std::nullopt, prepared->arena.canonical_json, std::nullopt};
}

// Applies `edit` to the parsed document and returns its canonical text.
inline std::string edited_json(std::string_view json, const std::function<void(qorv_json::Tree&)>& edit) {
  const auto parsed = qorv_json::parse(json);
  if (!parsed) throw std::runtime_error("fixture is not JSON");
  qorv_json::Tree tree = qorv_json::to_tree(parsed->root());
  edit(tree);
  std::string out;
  qorv_arena_data::write_canonical(qorv_json::to_document(tree).root(), out);
  return out;
}

// Sets (or adds, keeping key order) a member of an object value.
inline void set_member(qorv_json::Tree& object, std::string key, qorv_json::Tree value) {
  for (auto& member : object.members) {
    if (member.key == key) {
      member.value = std::move(value);
      return;
    }
  }
  auto at = object.members.begin();
  while (at != object.members.end() && at->key < key) ++at;
  object.members.insert(at, {std::move(key), std::move(value)});
}

inline qorv_json::Tree json_value(std::string_view text) {
  const auto value = qorv_json::parse(text);
  if (!value) throw std::runtime_error("value is not JSON");
  return qorv_json::to_tree(value->root());
}

}  // namespace kelmap_test
