/*
 * Places two human players and up to five computer-flown team-mates in a fixed formation midway
 * between the two launch zones, for an acceptance check of team-mate labels. The stage method
 * gathers the ships, works out the centre from cached zone entries and relocates each ship through
 * the runtime. It is written to be called repeatedly: each of its two log lines is written once
 * per match epoch, while the placing is repeated on each call that meets the conditions. Until two
 * humans on one team are in play, it returns success without moving anything.
 */
#include "qorv_server/teammate_label_acceptance.h"

#include <algorithm>
#include <limits>

#include "qorv_arena_data/arena.h"
#include "qorv_arena_data/collision_query/scratch.h"
#include "qorv_host_api/host_log.h"
#include "qorv_host_api/product_host.h"
#include "qorv_runtime/physical_ship_world/staging.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/qorv_runtime.h"

namespace qorv_server::teammate_label_acceptance {

namespace {

namespace cq = qorv_arena_data::collision_query;
using qorv_host_api::PhysicsOrientation;
using qorv_host_api::PhysicsVector3;

// Offsets from the formation's centre: the two humans, then the team-mates
// in slot order.
constexpr PhysicsVector3 kFirstHuman{-18.0f, 0.0f, -45.0f};
// The two humans stand 36 apart in x and 90 in z, and the square root of 36 * 36 + 90 * 90 is
// about 96.9, the distance of 97 given in the staged log line. Changing either offset means
// changing that text too.
constexpr PhysicsVector3 kSecondHuman{18.0f, 0.0f, 45.0f};
constexpr std::array<PhysicsVector3, kMaxTeammates> kTeammates{{{-54.0f, -12.0f, -4.0f},
                                                                {-28.0f, 18.0f, 5.0f},
                                                                {0.0f, -22.0f, 0.0f},
                                                                {28.0f, 18.0f, -5.0f},
                                                                {54.0f, -12.0f, 4.0f}}};
// A quarter turn about the y axis: w and y are the cosine and sine of half of 90 degrees, both
// about 0.7071. It has to agree with kTeammateYaw, as both are passed for the same ship.
constexpr PhysicsOrientation kTeammateFacing{.w = 0.7071f, .x = 0.0f, .y = 0.7071f, .z = 0.0f};
constexpr float kTeammateYaw = 90.0f;
constexpr float kSecondHumanYaw = 180.0f;
// The footprint under a zone entry whose support top is read.
constexpr float kEntryHalfExtent = 0.5f;

// Null covers all the ways a ship can be absent: no world, no slot given, a slot out of range or
// an empty slot. The pointer goes into the runtime's world, so it must not be kept after that
// world is replaced.
const qorv_runtime::physical_ship_world::PhysicalPlayerShip* ship_of(const qorv_runtime::QorvRuntime& runtime,
                                                                     std::optional<std::uint8_t> slot) {
  const auto* world = runtime.physical_world();
  if (world == nullptr || !slot || *slot >= world->ships.size() || !world->ships[*slot]) return nullptr;
  return &*world->ships[*slot];
}

bool in_play(const qorv_runtime::physical_ship_world::PhysicalPlayerShip* ship) {
  return ship != nullptr && ship->active && ship->armor > 0.0f;
}

std::string_view team_letter(const qorv_runtime::physical_ship_world::PhysicalPlayerShip* ship) {
  if (ship == nullptr) return "none";
  return ship->team_b ? "B" : "A";
}

// A slot under any authority other than Remote does not count as human, and neither does an empty
// slot or a runtime without player control.
bool human_controlled(const qorv_runtime::QorvRuntime& runtime, std::size_t slot) {
  const auto* controls = runtime.player_control();
  return controls != nullptr && controls->slot(slot) &&
         controls->slot(slot)->authority == qorv_runtime::PlayerControlAuthority::Remote;
}

std::expected<void, TeammateLabelAcceptanceError> write(qorv_host_api::ProductHost& host, const std::string& line) {
  if (!qorv_host_api::log(host, qorv_host_api::kLogInfo, kCategory, line)) {
    return std::unexpected(TeammateLabelAcceptanceError{kLogFailed, "teammate-label line could not be logged"});
  }
  return {};
}

// The first set cell of a zone's plane, laid out as the navigation planes.
std::optional<std::pair<std::uint32_t, std::uint32_t>> first_cell(const qorv_arena_data::ArenaZone& zone,
                                                                  const qorv_arena_data::ArenaNavigation& grid) {
  for (std::uint32_t row = 0; row < grid.height; ++row) {
    for (std::uint32_t column = 0; column < grid.width; ++column) {
      // Each row starts on a new 32-bit word, with the lowest bit as the leftmost column. Column
      // 37 is bit 5 of the row's second word. A plane shorter than the grid counts as unset beyond
      // its end.
      const std::size_t at = std::size_t{row} * grid.words_per_row + column / 32;
      if (at < zone.cell_words.size() && ((zone.cell_words[at] >> (column % 32)) & 1u) != 0) {
        return std::pair{row, column};
      }
    }
  }
  return std::nullopt;
}

}  // namespace

// Gives one entry point per launch zone, team-a first. Both zones are needed: a missing arena,
// zone, set cell or failed support query for either gives nullopt for the pair.
std::optional<std::array<ZoneEntry, 2>> launch_zone_entries(const qorv_runtime::QorvRuntime& runtime) {
  const auto* arena = runtime.arena();
  if (arena == nullptr) return std::nullopt;
  const auto& data = arena->data;
  auto scratch = cq::ArenaCollisionQueryScratch::try_for(data);
  if (!scratch) return std::nullopt;
  std::array<ZoneEntry, 2> entries{};
  const std::array<std::string_view, 2> slots{"team-a", "team-b"};
  for (std::size_t team = 0; team < slots.size(); ++team) {
    const auto zone = std::ranges::find_if(data.zones, [&](const auto& z) { return z.team_slot == slots[team]; });
    if (zone == data.zones.end()) return std::nullopt;
    const auto cell = first_cell(*zone, data.navigation);
    if (!cell) return std::nullopt;
    const float tile = static_cast<float>(data.tile_size);
    ZoneEntry& entry = entries[team];
    // The half moves the point from the cell's corner to its middle: column 3 with tiles of 8
    // gives 3.5 * 8 = 28. The column sets x and the row sets z.
    entry.x = (static_cast<float>(cell->second) + 0.5f) * tile;
    entry.z = (static_cast<float>(cell->first) + 0.5f) * tile;
    cq::ArenaSupportQuery query;
    query.geometry = {entry.x, entry.z, kEntryHalfExtent, kEntryHalfExtent};
    query.policy = {qorv_runtime::physical_ship_world::staging::kStagingSupportMask,
                    std::numeric_limits<float>::infinity(), true};
    const auto top = scratch->support_surface_top_within_including_terrain(data, query);
    // Two layers: a failed query ends the search, while a query that succeeds but finds no surface
    // uses height 0.
    if (!top) return std::nullopt;
    entry.height = top->value_or(0.0f);
  }
  return entries;
}

// Moves the formation's ships into place for the current match. Callers get an error for a failed
// log write, missing zones or a refused relocation, and plain success when it is disabled, has no
// match or must wait for the players.
std::expected<void, TeammateLabelAcceptanceError> TeammateLabelAcceptance::stage(
    qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime, std::uint32_t humans,
    std::optional<std::uint8_t> first, std::optional<std::uint8_t> second) {
  if (!enabled || runtime.match() == nullptr) return {};
  const std::uint64_t generation = runtime.match_epoch();
  const auto* first_ship = ship_of(runtime, first);
  const auto* second_ship = ship_of(runtime, second);
  if (probe_generation != generation) {
    if (auto written = write(host, "[teammate-labels] authority formation probe enabled=true humans=" +
                                       std::to_string(humans) + " teams=" + std::string(team_letter(first_ship)) +
                                       "," + std::string(team_letter(second_ship)));
        !written) {
      return written;
    }
    // Recorded only after the line was written, so a failed write is tried again on the next call.
    probe_generation = generation;
  }
  // Two humans in play on one team; a ship out of play cannot be moved, so
  // the formation waits for its return.
  if (humans != 2 || !in_play(first_ship) || !in_play(second_ship) || first_ship->team_b != second_ship->team_b) {
    return {};
  }
  std::array<std::uint8_t, kMaxTeammates> teammates{};
  std::size_t teammate_count = 0;
  const auto* world = runtime.physical_world();
  // Takes the lowest slots first and stops at kMaxTeammates, so further team-mates stay where they
  // are. The world pointer needs no test here, because ship_of has already found both humans in
  // it.
  for (std::size_t slot = 0; slot < world->ships.size() && teammate_count < kMaxTeammates; ++slot) {
    if (slot == *first || slot == *second || !world->ships[slot]) continue;
    const auto& ship = *world->ships[slot];
    // Other people's ships are left alone even when they fly for the same team; only ships without
    // remote control are moved.
    if (ship.team_b != first_ship->team_b || !in_play(&ship) || human_controlled(runtime, slot)) continue;
    teammates[teammate_count++] = static_cast<std::uint8_t>(slot);
  }

  // The zone lookup runs once per arena epoch. A failed lookup is cached as well, so the error
  // below repeats until the arena epoch changes.
  if (zones_arena_epoch != runtime.arena_epoch()) {
    zones = launch_zone_entries(runtime);
    zones_arena_epoch = runtime.arena_epoch();
  }
  if (!zones) {
    return std::unexpected(
        TeammateLabelAcceptanceError{kZonesMissing, "teammate-label formation needs the team-a and team-b zones"});
  }
  const ZoneEntry& a = (*zones)[0];
  const ZoneEntry& b = (*zones)[1];
  // The midpoint in x and z, at a fixed offset above the higher of the two entries. With entries
  // at x 20 and 180 and heights 4 and 10, the centre is at x 100 and at 10 plus the offset.
  const PhysicsVector3 centre{(a.x + b.x) / 2.0f, std::max(a.height, b.height) + kAltitudeOffset,
                              (a.z + b.z) / 2.0f};

  if (staged_generation != generation) {
    if (auto written = write(host, "[teammate-labels] authority formation staged players=" + std::to_string(*first) +
                                       "," + std::to_string(*second) + " distance=97 altitudeOffset=120");
        !written) {
      return written;
    }
    staged_generation = generation;
  }

  // Adds the offset to the centre and hands the pose to the runtime. Yaw and facing are separate
  // arguments that must describe the same turn. The first failure ends stage, leaving ships moved
  // earlier in their new places.
  const auto place = [&](std::uint8_t slot, const PhysicsVector3& offset, float yaw,
                         const PhysicsOrientation& facing) -> std::expected<void, TeammateLabelAcceptanceError> {
    const PhysicsVector3 at{centre.x + offset.x, centre.y + offset.y, centre.z + offset.z};
    if (auto moved = runtime.relocate_acceptance_ship_with_pose(host, slot, at, yaw, facing); !moved) {
      return std::unexpected(TeammateLabelAcceptanceError{0, qorv_runtime::message(moved.error())});
    }
    return {};
  };
  if (auto placed = place(*first, kFirstHuman, 0.0f, PhysicsOrientation{}); !placed) return placed;
  if (auto placed = place(*second, kSecondHuman, kSecondHumanYaw,
                          qorv_runtime::physical_ship_world::staging::yaw_orientation(kSecondHumanYaw));
      !placed) {
    return placed;
  }
  // Team-mates take the offsets in slot order without gaps: with two of them in slots 3 and 6,
  // slot 3 gets the first offset and slot 6 the second.
  for (std::size_t i = 0; i < teammate_count; ++i) {
    if (auto placed = place(teammates[i], kTeammates[i], kTeammateYaw, kTeammateFacing); !placed) return placed;
  }
  return {};
}

}  // namespace qorv_server::teammate_label_acceptance
