/*
 * Builds inputs for publishing a world and fills a presentation with fixed content. The fixture
 * class hands out a publish input that points at a shared ship and arena, and drafts from a store
 * of its own. One function sets up a single cockpit view by running the real camera update and
 * then writing matching match state; the other fills a whole battle from loop counters, with no
 * randomness, so repeated runs get the same scene. The battle function appends to its lists
 * without clearing them, so start it from an empty presentation.
 */
#pragma once
// What the world publication's tests and benchmark share: the real prepared
// ship and default arena, a draft with room for a full frame, presented
// ships, and a busy frame of both full teams in combat.
#include <algorithm>
#include <array>
#include <cstdint>

#include "qorv_arena_data/arena.h"
#include "qorv_game_product/world/camera_update.h"
#include "qorv_game_product/world/world_meshes.h"
#include "qorv_game_product/world/world_presentation.h"
#include "qorv_presentation/presentation_store.h"
#include "world/publication_fixture.h"

namespace qorv_game_product::world::testing {

// The family prefix of a presentation identity (its top twelve bits).
inline std::uint64_t family(std::uint64_t id) { return id >> 52; }

// A present ship of `slot`, level and facing +Z.
inline InterpolatedShipFrame ship_at(std::uint8_t slot, std::array<float, 3> position,
                                     std::array<float, 3> velocity = {}) {
  InterpolatedShipFrame ship;
  // The identity quaternion with w last; the other three components are zero.
  ship.rotation = {0.0f, 0.0f, 0.0f, 1.0f};
  ship.position = position;
  ship.velocity = velocity;
  // Fields not set in this function keep the defaults of InterpolatedShipFrame, so a test changes
  // the returned copy for anything else, as busy_world does for beams and charging.
  ship.present = 1;
  ship.has_ship = 1;
  ship.player_slot = slot;
  ship.shield = 100.0f;
  ship.hull = 100.0f;
  return ship;
}

class PublicationFixture {
 public:
  static const vevo_daza_dove::PreparedShip& ship() { return publication_test::prepared_ship(); }
  static const qorv_arena_data::PreparedArena& arena() {
    // Built on the first call and kept until the program ends, so fixtures share one arena and the
    // pointer that input() stores stays valid after the fixture is gone.
    static const qorv_arena_data::PreparedArena prepared = publication_test::default_arena();
    return prepared;
  }

  // The installed ship with its default frame, on the default arena.
  PublishInput input() const {
    // The input borrows the ship and the arena by pointer and owns neither.
    PublishInput in;
    in.installed = true;
    in.installed_ship = &ship();
    in.arena = &arena();
    return in;
  }
  qorv_presentation::PresentationDraft begin() { return *store_.begin(1280, 720, 1.0f); }

 private:
  qorv_presentation::PresentationStore store_ =
      qorv_presentation::PresentationStore::new_with_particle_emitters({8192, 1, 1, 1}, 64);
};

// The cockpit view of `slot`'s ship in `world_frame` (its only ship): the
// camera update of one live frame asked for the cockpit into `camera`, and
// `presentation` made the owner of that ship in a live match.
inline void cockpit_frame(CameraState& camera, WorldPresentation& presentation,
                          const qorv_client::presentation::world_interpolation::InterpolatedWorldFrame& world_frame,
                          const vevo_daza_dove::PreparedShip& ship, std::uint8_t slot) {
  CameraFrameInput input;
  input.world_frame = &world_frame;
  // The frame must hold at least one ship, as the first is taken without a check, and `slot` must
  // be that ship's slot because it is passed on as the owner's.
  input.cockpit_subject = &world_frame.ships()[0];
  input.owner_ship = &ship;
  input.cockpit_allowed = true;
  input.has_owner = true;
  input.owner_slot = slot;
  input.match_status_present = true;
  input.match_live = true;
  input.live_player_view = true;
  input.frame_delta = 1.0f / 60.0f;
  input.sample_alive = true;
  input.sample_slot = slot;
  // The same full values that ship_at gives a ship.
  input.shield = 100.0f;
  input.armour = 100.0f;
  input.cockpit_view_angle = 85;
  input.requested_view = CameraView::Cockpit;
  (void)update_camera(camera, input);

  presentation.has_owner = true;
  presentation.owner_slot = slot;
  presentation.match_status.present = true;
  presentation.match_status.phase = static_cast<std::uint8_t>(MatchPhase::Live);
  presentation.match_status.roster_count = 1;
  presentation.match_status.roster[0] = MatchRosterEntry{1, 1, slot};
  // Stores a copy, so the presentation does not depend on the caller's frame afterwards.
  presentation.world_frame = world_frame;
  // Set by hand from `slot`; the outcome of the camera update stays in `camera`.
  presentation.camera.cockpit_view = CockpitViewState{true, slot};
}

// Both full teams fighting: every ship beaming at an enemy and charging, two
// cooling wrecks with their debris, 256 projectiles, every transient-effect
// pool full, a replay ghost with its flare, the ordnance check, and four
// towers collapsing with their fragment bodies.
inline void busy_world(WorldPresentation& w, const vevo_daza_dove::PreparedShip& ship,
                       const qorv_arena_data::PreparedArena& arena) {
  w.match_status.present = true;
  w.match_status.phase = static_cast<std::uint8_t>(MatchPhase::Live);
  w.match_status.roster_count = 24;
  w.has_owner = true;
  w.owner_slot = 0;
  PilotControls controls;
  controls.axes[0] = 1.0f;
  w.local_controls = controls;
  w.camera.cockpit_view = CockpitViewState{true, 0};

  // Starts a fresh frame, dropping the one that may have been there.
  w.world_frame.emplace();
  for (std::uint8_t s = 0; s < 24; ++s) {
    w.match_status.roster[s] = MatchRosterEntry{1, static_cast<std::uint8_t>(s < 12 ? 1 : 2), s};
    const float side = s < 12 ? -1.0f : 1.0f;
    // The teams face each other in two rows at x = -60 and x = 60, ten apart along z. Slot 17
    // stands at x = 60, z = 50 and moves at 2 * 20 - 30 = 10.
    auto frame = ship_at(s, {side * 60.0f, 4.0f, 10.0f * static_cast<float>(s % 12)},
                         {0.0f, 0.0f, static_cast<float>(s % 5) * 20.0f - 30.0f});
    frame.beam_on = 1;
    frame.beam_target_present = 1;
    // Twelve slots on is the ship with the same place in the other team: 5 aims at 17 and 17 at 5.
    // Both have the same y and z, so they are 120 apart, which is the beam range below.
    frame.beam_target_player_slot = static_cast<std::uint8_t>((s + 12) % 24);
    frame.beam_range = 120.0f;
    frame.charging = 1;
    frame.charge_level = 400;
    frame.cannon_pitch = 0.1f;
    w.world_frame->push(frame);
  }

  // One wreck from each team. Each copies its ship from the frame, so this must run after the
  // ships are pushed.
  for (const std::uint8_t slot : {5, 17}) {
    CoolingWreckage wreck;
    wreck.ship = *w.world_frame->find(slot);
    wreck.age = slot == 5 ? 1.0f : 3.0f;
    w.cooling_wreckage.push_back(wreck);
    AuthorityDebrisBody hull;
    // Hull ids are 905 and 917, while loose pieces start at 1000 and tower fragments at 2000.
    hull.body = 900u + slot;
    hull.lifetime = 100;
    hull.player_slot = slot;
    hull.position = wreck.ship.position;
    w.authority_wreck_hulls.push_back(hull);
  }
  w.ship_debris_valid = true;
  const auto& destruction = ship.manifest().destruction;
  // A ship without destruction data counts as one component, which keeps the modulo below off
  // zero.
  const std::size_t components = destruction ? destruction->components.size() : 1;
  const auto lifetime = static_cast<std::uint16_t>(destruction ? std::min(destruction->lifetime_ticks, 120) : 120);
  for (std::uint32_t i = 0; i < kAuthorityDetachedComponents; ++i) {
    AuthorityDebrisBody piece;
    piece.body = 1000u + i;
    piece.lifetime = lifetime;
    // Even pieces belong to wreck 5 and odd ones to wreck 17.
    piece.player_slot = i % 2 == 0 ? 5 : 17;
    piece.component = static_cast<std::uint8_t>(i % components);
    piece.position = {static_cast<float>(i), 2.0f, 0.0f};
    piece.velocity = {0.0f, 3.0f, 1.0f};
    w.authority_detached_components.push_back(piece);
  }

  for (std::int32_t i = 0; i < 256; ++i) {
    RelayProjectile p;
    p.id = i;
    p.kind = static_cast<std::uint8_t>(i % 4);
    // A 16 by 16 grid with a spacing of 4, relying on integer division for the row: projectile 37
    // is at x = 20, z = 8.
    p.position = {static_cast<float>(i % 16) * 4.0f, 6.0f, static_cast<float>(i / 16) * 4.0f};
    // Kind 3 stands still; the other three move along +Z.
    p.velocity = {0.0f, 0.0f, i % 4 == 3 ? 0.0f : 80.0f};
    w.relay_projectiles.push_back(p);
  }

  // The id ranges split into 48 launch flashes, 96 shield flashes, 96 hull impacts and 64 others.
  for (std::uint64_t id = 1; id <= 304; ++id) {
    TransientEffect e;
    e.id = id;
    e.position = {static_cast<float>(id % 30), 3.0f, static_cast<float>(id / 30)};
    e.color = {0.2f, 0.7f, 1.0f};
    e.duration = 0.5f;
    // Below both durations used here, 0.5 and 0.1, so no effect has run out.
    e.age = 0.05f;
    if (id <= 48) {
      e.kind = static_cast<std::uint32_t>(TransientKind::LaunchFlash);
      e.anchor = ShipAnchor{static_cast<std::uint8_t>((id - 1) % 12), {}};
    } else if (id <= 144) {
      e.kind = static_cast<std::uint32_t>(TransientKind::ShieldFlash);
      // Ids 49 to 144 go round the values 0 to 23 four times, shifted up by eight bits: id 54
      // gives 5 << 8 = 1280.
      e.anchor = ShieldAnchor{static_cast<std::uint32_t>(((id - 49) % 24) << 8)};
    } else if (id <= 240) {
      e.kind = static_cast<std::uint32_t>(TransientKind::HullImpact);
    } else {
      // Kinds 9 to 12 in turn, sixteen of each; id 241 gives 10.
      e.kind = static_cast<std::uint32_t>(9 + id % 4);
      e.color = {0.0f, 1.0f, 0.0f};
      e.intensity = 1234.0f;
      e.width = 4321.0f;
      e.duration = 0.1f;
    }
    w.transient_effects.push_back(e);
  }

  // Up to four relay towers of the arena that can collapse.
  const auto& data = arena.data;
  for (const auto& socket : data.sockets) {
    if (w.tower_collapses.size() == kMaxTowerCollapses) break;
    if (!socket.deployment_assembly_index) continue;
    const auto index = *socket.deployment_assembly_index;
    // The index comes from arena data, so it is checked before it is used.
    if (index >= data.infrastructure_products.size()) continue;
    const auto& product = data.infrastructure_products[index];
    if (!product.destruction || socket.index == 0) continue;
    TowerCollapse collapse;
    collapse.arena = arena.arena_id;
    collapse.socket = socket.index;
    collapse.socket_seed = socket.index ^ 0x50C00000u;
    collapse.age = 1.0f;
    w.tower_collapses.push_back(collapse);
    // Takes three fragments per tower until the shared limit is reached. A product with
    // destruction data must list at least three components, as they are read by position.
    for (std::size_t k = 0; k < 3 && w.authority_tower_fragments.size() < kAuthorityTowerFragments; ++k) {
      AuthorityDebrisBody body;
      // Numbered by the list's size, so ids run on from tower to tower.
      body.body = 2000u + static_cast<std::uint32_t>(w.authority_tower_fragments.size());
      body.lifetime = 100;
      body.socket = socket.index;
      body.module = product.destruction->components[k].component_index;
      body.position = {static_cast<float>(socket.world_x), 8.0f, static_cast<float>(socket.world_z)};
      w.authority_tower_fragments.push_back(body);
    }
  }
  w.tower_fragments_valid = true;

  ReplaySubject ghost;
  // Slot 3 also flies in the live frame, so the ghost shares its slot with a real ship.
  ghost.frame = ship_at(3, {0.0f, 5.0f, 0.0f}, {0.0f, 0.0f, 12.0f});
  ghost.flare_state = 1;
  ghost.flare_position = {1.0f, 5.0f, 2.0f};
  ghost.flare_velocity = {0.0f, 0.0f, 3.0f};
  w.replay_sample = ghost;
  w.ordnance_check = Vec3{0.0f, 5.0f, 40.0f};
}

}  // namespace qorv_game_product::world::testing
