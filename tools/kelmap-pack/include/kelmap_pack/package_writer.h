#pragma once
// Builds map packages: the manifest as canonical JSON, the entries in
// canonical order, the stored-ZIP container around them.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_arena_data/kelmap/manifest.h"

namespace kelmap_pack {

// What a package is made of, entry by entry.
struct PackageEntries {
  std::string manifest;       // manifest.json
  std::string runtime_arena;  // runtime-arena.json
  std::optional<std::vector<std::uint8_t>> preview;  // preview.png, when present
};

// The canonical JSON text of a manifest record (members in key order, the
// preview descriptor only when present, module packs in the order held).
std::string manifest_json(const qorv_arena_data::kelmap::KelMapManifest& manifest);

// The content descriptor of `bytes` stored under `path`.
qorv_arena_data::kelmap::KelMapContentDescriptor describe(std::string_view path,
                                                          std::span<const std::uint8_t> bytes);

// The stored-ZIP package of `entries`, named and ordered canonically. Writes
// whatever it is given; the result is admitted only when the entries agree.
std::vector<std::uint8_t> write_package(const PackageEntries& entries);

// Title, author and optional preview of a package built from an arena.
struct PackOptions {
  std::string title;
  std::string author;
  std::optional<std::vector<std::uint8_t>> preview;  // PNG bytes
};

// Builds the package of a runtime arena document: admits the arena, stores
// its canonical text, derives the manifest from it (map id, versions, hashes,
// sorted module packs) and proves the result with the package admission
// before returning it. The error is the refusal's English text.
std::expected<std::vector<std::uint8_t>, std::string> pack_arena(std::string_view arena_document,
                                                                 const PackOptions& options);

// A package checked into the repository and the arena it is built from
// (paths relative to the repository root).
struct PackagedMap {
  std::string_view arena;
  std::string_view package;
  std::string_view title;
  std::string_view author;
};

// Every checked-in package; `kelmap-pack --all ROOT` rebuilds them.
std::span<const PackagedMap> packaged_maps();

}  // namespace kelmap_pack
