#pragma once
// The content the physical world's tests run on: the default arena and ship
// from assets/, and small arenas generated from the arena-gen descriptions
// in products/qorv-runtime/tests/data.
#include <string>
#include <string_view>

#include "qorv_arena_data/arena.h"
#include "vevo_daza_dove/prepared_ship.h"

namespace qorv_runtime::testing {

// The repository's `relative` path.
std::string source_path(std::string_view relative);

// assets/maps/rift-crucible.runtime-arena.json, prepared once.
const qorv_arena_data::PreparedArena& rift_crucible();

// assets/maps/<id>.runtime-arena.json (a shipped arena such as
// "aurora-bastion"), prepared once per id; throws when it does not prepare.
const qorv_arena_data::PreparedArena& shipped_arena(std::string_view id);

// The arena of products/qorv-runtime/tests/data/<name>.json, generated and
// prepared (throws on a description that does not make an arena):
// "walled-corridor" (a long deck between two tall walls, a cross wall at its
// end), "ledge" (a deck and a raised ledge of category 7), "arena-capacity"
// (209 static arena bodies' worth of boxes).
qorv_arena_data::PreparedArena generated_arena(std::string_view name);

// The arena an arena-gen description text makes, prepared (throws like
// generated_arena): for tests that vary a small arena case by case.
qorv_arena_data::PreparedArena arena_from_description(std::string_view description);

// The shipped ship, admitted once from the manifest compiled into the runtime.
const vevo_daza_dove::PreparedShip& default_ship();

}  // namespace qorv_runtime::testing
