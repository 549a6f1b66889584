#pragma once
// A packaged arena for the library's tests: a runtime arena document of the
// repository with its catalogue entry, its read grant and the preinstalled
// offer of a server whose match runs it.
#include <memory>
#include <string>

#include "qorv_arena_data/arena.h"
#include "qorv_game_product/arena/arena_library.h"
#include "qorv_protocol/map_offer.h"
#include "qorv_protocol/module_pack_set.h"
#include "qorv_testing/files.h"
#include "arena_hosts.h"

namespace qorv_game_product_testing {

struct PackagedArena {
  std::string text;
  qorv_arena_data::PreparedArena prepared;
  qorv_game_product::arena_catalogue::GameArenaCatalogueEntry entry;
  std::shared_ptr<BytesReader> reader;

  // `source_path` from the source tree's root, `file` the entry's name.
  PackagedArena(const std::string& source_path, const std::string& file)
      : text(qorv_testing::read_text(std::string(QORV_SOURCE_DIR) + source_path)),
        prepared(*qorv_arena_data::arena::prepare(text)),
        reader(reader_of(text)) {
    entry.path = "/games/Maps/" + file;
    entry.filename = file;
    entry.arena_id = prepared.arena_id;
    entry.source_gameplay_sha256 = prepared.source_gameplay_sha256;
    entry.artifact_sha256 = prepared.artifact_sha256;
  }
  qorv_game_product::arena_library::GrantedArena granted() const { return {reader, entry.artifact_sha256}; }

  // The offer of a server whose match runs this arena, preinstalled.
  qorv_protocol::MapOffer offer() const {
    using Text = qorv_protocol::ProtocolText<128>;
    using qorv_protocol::Sha256Digest;
    const auto& artifact = prepared.data.artifact;
    return *qorv_protocol::MapOffer::try_new(qorv_protocol::MapOfferFields{
        .arena_id = *Text::try_new(prepared.arena_id),
        .gameplay_digest = Sha256Digest::from_bytes(prepared.source_gameplay_sha256),
        .artifact_digest = Sha256Digest::from_bytes(prepared.artifact_sha256),
        .compatibility = {.module_pack_set_digest = Sha256Digest::from_bytes(
                              *qorv_protocol::module_pack_set_sha256(artifact.module_packs)),
                          .package_version = 1,
                          .arena_schema_version = 1,
                          .compiler_version = *Text::try_new(artifact.compiler_version),
                          .ruleset_version = *Text::try_new(*artifact.ruleset_version),
                          .generator_version = *Text::try_new(*artifact.generator_version)},
    });
  }
};

// The default arena and the quiet fixture, whose module packs this client
// does not support (its requested preparation fails IdentityMismatch).
inline PackagedArena packaged_default_arena() {
  return {"/assets/maps/rift-crucible.runtime-arena.json", "rift-crucible.runtime-arena.json"};
}
inline PackagedArena packaged_quiet_arena() {
  return {"/products/qorv-game-product/tests/data/quiet.runtime-arena.json", "quiet.runtime-arena.json"};
}

}  // namespace qorv_game_product_testing
