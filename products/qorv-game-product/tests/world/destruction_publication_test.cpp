/*
 * Publishes ship debris and collapsing towers into a draft frame and checks what the frame then
 * holds: poses, opacity, heat, tints, identities, and the error code when an entry cannot be
 * drawn. One fixture carries the state for ship pieces and another the state for tower collapses.
 * A test fills the fixture's presentation and input, publishes once, then finds the results in the
 * draft by identity or place. Publishing reads the lists and the arena as they stand at that
 * moment, so edits to them must come first. One test instead runs the frame update and the whole
 * publication on a scripted match.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "publication_fixture.h"
#include "publication_stages.h"
#include "qorv_game_product/world/effect_builders.h"
#include "qorv_game_product/world/world_meshes.h"
#include "qorv_game_product/world/world_presentation.h"
#include "world/scripted_world.h"

namespace qorv_game_product::world::publication {
namespace destruction_publication_test {
namespace {

using publication_test::Draft;
using publication_test::default_arena;
using publication_test::prepared_ship;
using qorv_presentation::MeshInstance;
using qorv_presentation::ParticleEmitter;

constexpr std::uint16_t kShipLifetime = 216;  // the default ship's destruction lifetime, ticks
constexpr std::uint32_t kRelaySocket = 1;     // a relay tower of rift-crucible at (204, 0, 84)
constexpr std::uint32_t kHangarSocket = 0;    // its hangar bay has no destruction product

// The relay tower's modules, in the order of its destruction pieces.
constexpr std::uint32_t kFrame = 1;   // kind 0, detached
constexpr std::uint32_t kEnergy = 2;  // kind 1, hangs from the frame
constexpr std::uint32_t kCrown = 3;   // kind 2, detached
constexpr std::uint32_t kBeacon = 4;  // kind 3, detached

// Uses EXPECT rather than ASSERT, so one failure reports each component that is off instead of
// stopping at the first.
void expect_near(const Vec3& actual, const Vec3& expected, float tolerance, const std::string& what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " component " << i;
}

// A quarter turn about +Y, stored x, y, z, w.
constexpr std::array<float, 4> kQuarterTurnY{0.0f, 0.70710678f, 0.0f, 0.70710678f};

// Position and velocity differ on every axis, so a swapped axis or a lost sign shows in the
// published pose. The lifetime counts the ticks left, not the ticks elapsed: kShipLifetime means
// just detached and 0 means expired.
AuthorityDebrisBody piece(std::uint32_t body, std::uint8_t component, std::uint16_t lifetime,
                          std::uint8_t slot = 4) {
  AuthorityDebrisBody p;
  p.body = body;
  p.component = component;
  p.lifetime = lifetime;
  p.player_slot = slot;
  p.position = {10.0f, 3.0f, -7.0f};
  p.velocity = {1.0f, 2.0f, 3.0f};
  p.rotation = kQuarterTurnY;
  return p;
}

// A presentation with ship debris and a match where slot 4 flies for team 1.
struct Wreckage {
  WorldPresentation world;
  PublishInput input;
  Draft draft;

  Wreckage() {
    world.ship_debris_valid = true;
    world.match_status.present = true;
    world.match_status.roster_count = 1;
    world.match_status.roster[0] = {1, 1, 4};
    input.installed = true;
    input.installed_ship = &prepared_ship();
  }
  std::expected<void, std::uint32_t> publish() { return publish_ship_debris(*draft, world, input); }
  // Returns null when the draft holds no mesh of that identity, so callers assert on the pointer
  // before reading it. The pointer refers into the draft's own mesh list and is only good while
  // that list is unchanged.
  const MeshInstance* mesh(std::uint64_t id) const {
    for (const auto& m : draft.frame().meshes) {
      if (m.id == id) return &m;
    }
    return nullptr;
  }
};

TEST(ShipDebrisPublication, APieceCoolsAndFadesWithItsAgeAndSitsWhereItsComponentWas) {
  // With 60 ticks to the second, 36 ticks left of 216 is an age of 180 ticks, or 3.0 s. The second
  // piece has all 216 left, so its age is 0.
  Wreckage w;
  // 3.0 s and 0 s into the ship's destruction lifetime.
  w.world.authority_detached_components = {piece(77, 0, kShipLifetime - 180), piece(78, 2, kShipLifetime)};
  ASSERT_TRUE(w.publish());
  ASSERT_EQ(w.draft.frame().meshes.size(), 2u);

  const auto& manifest = prepared_ship().manifest();
  const auto& wing = manifest.destruction->components[0];
  const MeshInstance* old_piece = w.mesh(kShipDebrisFamily | 77);
  ASSERT_NE(old_piece, nullptr);
  EXPECT_EQ(old_piece->locator.as_str(), "models/ship/re-d2-erozivadev/ship.glb");
  EXPECT_EQ(old_piece->resources.render_component_mask, wing.component_mask);
  EXPECT_NEAR(old_piece->opacity, 0.54f, 1e-5f);
  ASSERT_TRUE(old_piece->material.surface_treatment);
  const auto& treatment = *old_piece->material.surface_treatment;
  // The heat falls with the square of the lifetime share still left. Here 36 / 216 is 1/6, its
  // square is 1/36, and the starting heat of 0.16 becomes 0.16 / 36. The fresh piece below has a
  // share of 1 and keeps the full 0.16.
  EXPECT_NEAR(treatment.weights[3], 0.16f / 36.0f, 1e-6f);
  EXPECT_EQ(treatment.strength, 77.0f);
  EXPECT_EQ(treatment.parameter, 1.0f);  // 77 mod 4
  EXPECT_EQ(treatment.mode_selector, 0.0f);
  EXPECT_EQ(treatment.weights[0], 1.0f);
  EXPECT_EQ(treatment.weights[1], 0.72f);
  EXPECT_EQ(old_piece->material.lod_class, 5u);
  EXPECT_EQ(old_piece->material.debug_colour, team_tint(1));
  EXPECT_EQ(old_piece->velocity, (Vec3{1.0f, 2.0f, 3.0f}));
  EXPECT_EQ(old_piece->visible, 1);
  // The body is the component's centre turned a quarter about +Y: the
  // mesh's origin lies that far back from it.
  const Vec3 c{static_cast<float>(wing.local_center.x), static_cast<float>(wing.local_center.y),
               static_cast<float>(wing.local_center.z)};
  // A quarter turn about +Y takes (x, y, z) to (z, y, -x), so the centre c becomes (c[2], c[1],
  // -c[0]). Subtracting that from the body position (10, 3, -7) gives the origin expected here,
  // which is why the sign of c[0] flips.
  expect_near(old_piece->position, {10.0f - c[2], 3.0f - c[1], -7.0f + c[0]}, 1e-4f, "debris origin");

  const MeshInstance* fresh = w.mesh(kShipDebrisFamily | 78);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->locator.as_str(), "models/ship/re-d2-erozivadev/attachments/plasma-cannon.glb");
  EXPECT_EQ(fresh->opacity, 1.0f);
  EXPECT_NEAR(fresh->material.surface_treatment->weights[3], 0.16f, 1e-6f);
}

TEST(ShipDebrisPublication, WithoutAMatchStatusThePieceIsUntinted) {
  Wreckage w;
  // The team tint depends on the match roster. Without a match status the piece must still be
  // published, with its colour left unset rather than the publication failing.
  w.world.match_status.present = false;
  w.world.authority_detached_components = {piece(5, 1, 100)};
  ASSERT_TRUE(w.publish());
  ASSERT_EQ(w.draft.frame().meshes.size(), 1u);
  EXPECT_FALSE(w.draft.frame().meshes[0].material.debug_colour);
}

TEST(ShipDebrisPublication, PiecesThatCannotBeDrawnEndThePublication) {
  struct Case {
    const char* what;
    AuthorityDebrisBody piece;
    bool installed;
    bool with_ship;
    std::uint32_t code;
  };
  const Case cases[] = {
      {"more lifetime left than the ship gives", piece(9, 0, kShipLifetime + 1), true, true, 838},
      {"a component the ship does not have", piece(9, 3, 100), true, true, 838},
      {"no installed ship", piece(9, 0, 100), false, false, 838},
      {"installed without its default frame", piece(9, 0, 100), true, false, 838},
  };
  // Each bad piece follows piece 8, which is drawable as long as the ship is there. A single bad
  // entry therefore has to end the whole publication; skipping it and keeping the good one would
  // fail this test.
  for (const Case& c : cases) {
    Wreckage w;
    w.input.installed = c.installed;
    w.input.installed_ship = c.with_ship ? &prepared_ship() : nullptr;
    w.world.authority_detached_components = {piece(8, 1, 50), c.piece};
    const auto result = w.publish();
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.code) << c.what;
  }
}

TEST(ShipDebrisPublication, APieceThatIsNoLongerLiveIsSkipped) {
  // The authority's list is copied as it stands: a piece whose body has just
  // expired stays in it for the frame.
  Wreckage w;
  // Each of the two dead pieces breaks just one condition: the first has a body but no lifetime,
  // the second has lifetime but body 0. Both conditions are thus tested on their own, with a live
  // piece between them to show that the walk goes on.
  AuthorityDebrisBody expired = piece(31, 0, 0);
  AuthorityDebrisBody released = piece(0, 1, 40);
  w.world.authority_detached_components = {expired, piece(32, 1, 40), released};
  ASSERT_TRUE(w.publish());
  ASSERT_EQ(w.draft.frame().meshes.size(), 1u);
  EXPECT_EQ(w.draft.frame().meshes[0].id, kShipDebrisFamily | 32);

  // Only expired pieces left: nothing to draw, so the missing ship does not
  // matter either.
  Wreckage gone;
  // Clearing the input removes the ship, which would give code 838 for a live piece. Success here
  // shows that dead pieces are dropped before the ship is looked at.
  gone.input = {};
  gone.world.authority_detached_components = {expired, released};
  EXPECT_TRUE(gone.publish());
  EXPECT_TRUE(gone.draft.frame().meshes.empty());
}

TEST(ShipDebrisPublication, AFrameWhoseAuthorityListHoldsAnExpiredPieceStillPublishes) {
  // The in-process authority's world of one frame, taken by the frame update
  // as it stands, then the whole publication.
  world_test::WorldHost host;
  world_test::ScriptedRelay relay;
  relay.world = world_test::world_of(6);
  relay.live_match(6);
  WorldPresentation presentation;
  WorldPresentationState state;
  // The count says how many entries of the array are in use, so it has to match the three entries
  // filled below. The update must carry over all three, dead ones included; only publishing
  // filters them.
  state.detached_component_count = 3;
  state.detached_components[0] = piece(51, 0, 0, 4);   // expired this tick
  state.detached_components[1] = piece(52, 1, 30, 4);
  state.detached_components[2] = piece(0, 2, 30, 4);   // its body already released
  WorldPresentationInput input;
  input.host = &host;
  input.relay = &relay;
  input.same_process = &state;
  input.frame_delta = 1.0f / 60.0f;
  ASSERT_TRUE(presentation.update(input));
  ASSERT_EQ(presentation.authority_detached_components.size(), 3u);

  qorv_arena_data::PreparedArena arena = default_arena();
  PublishInput publish_input;
  publish_input.installed = true;
  publish_input.installed_ship = &prepared_ship();
  publish_input.arena = &arena;
  Draft draft;
  ASSERT_TRUE(presentation.publish(*draft, publish_input));
  std::vector<std::uint64_t> debris;
  for (const auto& m : draft.frame().meshes) {
    // The whole publication also puts other meshes in the frame. The top twelve bits of an
    // identity name its family and the low bits hold the body number, so masking the low bits
    // picks out the debris.
    if ((m.id & 0xFFF0000000000000ull) == kShipDebrisFamily) debris.push_back(m.id);
  }
  EXPECT_EQ(debris, (std::vector<std::uint64_t>{kShipDebrisFamily | 52}));
}

TEST(ShipDebrisPublication, NothingIsDrawnWhileTheListIsNotValid) {
  Wreckage w;
  w.world.ship_debris_valid = false;
  // An empty input would end in 838 if the live piece in the list were examined. Success proves
  // that the validity flag is tested before the list and the ship.
  w.input = {};
  w.world.authority_detached_components = {piece(1, 0, 10)};
  EXPECT_TRUE(w.publish());
  EXPECT_TRUE(w.draft.frame().meshes.empty());
}

// ---- tower collapses -----------------------------------------------------

// A presentation of the default arena with collapses on its relay towers.
struct Collapse {
  // Each fixture holds its own arena by value, so a test can alter sockets, modules and pieces
  // without affecting the next case. The input only points to it.
  qorv_arena_data::PreparedArena arena = default_arena();
  WorldPresentation world;
  PublishInput input;
  Draft draft;

  Collapse() { input.arena = &arena; }

  // The returned reference points into the vector of collapses. Adding another collapse may move
  // the elements, so use the reference before the next call.
  TowerCollapse& collapse(std::uint32_t socket, float age, std::uint8_t structure = 1) {
    TowerCollapse c;
    c.arena = arena.arena_id;
    c.socket = socket;
    c.socket_seed = socket ^ 0x50C00000u;
    c.age = age;
    c.structure = structure;
    world.tower_collapses.push_back(c);
    return world.tower_collapses.back();
  }
  // The relay tower's destruction pieces, for a test product.
  std::vector<qorv_arena_data::ArenaInfrastructureDestructionComponent>& pieces() {
    // Product 0 is the one standing on the relay socket. The tests edit it here and expect the
    // change to show in a collapse on kRelaySocket, so both must keep naming the same product.
    return arena.data.infrastructure_products[0].destruction->components;
  }
  qorv_arena_data::ArenaInfrastructureDestructionComponent& piece_of(std::uint32_t module) {
    for (auto& p : pieces()) {
      if (p.component_index == module) return p;
    }
    throw std::runtime_error("no such piece");
  }
  std::expected<void, std::uint32_t> publish() { return publish_tower_collapses(*draft, world, input); }
  const MeshInstance& fragment(std::uint32_t socket, std::uint32_t module) const {
    for (const auto& m : draft.frame().meshes) {
      // Every socket has a block of 256 identities, with the module as the offset inside it.
      // Module 3 on socket 1 is kTowerFragmentId + 259. Modules must stay below 256, or they would
      // run into the next socket's block.
      if (m.id == kTowerFragmentId + 256ull * socket + module) return m;
    }
    throw std::runtime_error("no such fragment");
  }
  const ParticleEmitter& emitter(std::size_t place) const { return draft.frame().particle_emitters[place]; }
};

// The expected values come from the builder itself, so this checks that a place is left as built,
// not what the built values are. The ASSERT only leaves this helper; the calling test goes on.
void expect_idle(const ParticleEmitter& emitter, std::uint8_t place) {
  const auto idle = tower_collapse::retained_secondary_fragment_emitter(place);
  ASSERT_TRUE(idle);
  EXPECT_EQ(emitter.id, idle->id);
  EXPECT_EQ(emitter.position, idle->position);
  EXPECT_EQ(emitter.scale, idle->scale);
  EXPECT_EQ(emitter.rotation, idle->rotation);
  EXPECT_EQ(emitter.intensity, idle->intensity);
  EXPECT_EQ(emitter.opacity, idle->opacity);
  EXPECT_EQ(emitter.states, idle->states);
  EXPECT_EQ(emitter.config.count_limit, idle->config.count_limit);
}

TEST(TowerCollapsePublication, ACollapseOfAnotherArenaOnlyKeepsItsEmitterIdle) {
  Collapse c;
  c.collapse(kRelaySocket, 1.0f).arena = "another-arena";
  ASSERT_TRUE(c.publish());
  ASSERT_EQ(c.draft.frame().particle_emitters.size(), 4u);
  // All four emitter places are filled in each published frame, whether or not a collapse uses
  // them. A collapse that does not belong to the active arena leaves its place idle and adds no
  // fragments.
  for (std::uint8_t i = 0; i < 4; ++i) expect_idle(c.emitter(i), i);
  EXPECT_TRUE(c.draft.frame().meshes.empty());

  // Without an active arena no collapse is of the current one.
  Collapse none;
  none.collapse(kRelaySocket, 1.0f);
  none.input.arena = nullptr;
  ASSERT_TRUE(none.publish());
  EXPECT_EQ(none.draft.frame().particle_emitters.size(), 4u);
  EXPECT_TRUE(none.draft.frame().meshes.empty());
}

TEST(TowerCollapsePublication, TheEmitterCoversTheWholeTowerAndEveryPieceGetsAFragment) {
  Collapse c;
  c.collapse(kRelaySocket, 1.25f, 2);
  ASSERT_TRUE(c.publish());
  ASSERT_EQ(c.draft.frame().particle_emitters.size(), 4u);
  const ParticleEmitter& placed = c.emitter(0);
  EXPECT_EQ(placed.id, kTowerCollapseEmitterId);
  // The relay tower's pieces, drawn at three times their model size, span
  // x and z within 4.2 m and y from 0.9 m (the frame's foot on the collar)
  // to 27.9 m above the socket at (204, 0, 84).
  expect_near(placed.position, {204.0f, 14.4f, 84.0f}, 1e-4f, "emitter position");
  // The box runs from 0.9 m to 27.9 m in height, so its middle is (0.9 + 27.9) / 2 = 14.4 m and
  // its half extent (27.9 - 0.9) / 2 = 13.5 m. The scale holds half extents, not full sizes.
  expect_near(placed.scale, {4.2f, 13.5f, 4.2f}, 1e-4f, "emitter half extents");
  EXPECT_EQ(placed.rotation, qorv_presentation::Quaternion{});
  EXPECT_EQ(placed.intensity, 1.25f);
  EXPECT_EQ(placed.opacity, 1.0f);
  // Only the low 23 bits of the seed are kept, so the state is never negative. For socket 1 the
  // seed is 0x50C00001, which leaves 0x400001, or 4194305.
  EXPECT_EQ(placed.states[0], static_cast<std::int32_t>((kRelaySocket ^ 0x50C00000u) & 0x7FFFFFu));
  EXPECT_EQ(placed.states[1], 2);
  for (std::uint8_t i = 1; i < 4; ++i) expect_idle(c.emitter(i), i);

  ASSERT_EQ(c.draft.frame().meshes.size(), 4u);
  const auto& modules = c.arena.data.infrastructure_products[0].components;
  for (const std::uint32_t module : {kFrame, kEnergy, kCrown, kBeacon}) {
    const MeshInstance& m = c.fragment(kRelaySocket, module);
    EXPECT_EQ(m.locator.as_str(), modules[module].model) << module;
    EXPECT_EQ(m.resources.render_component_mask, ~0ull);
    EXPECT_EQ(m.material.lod_class, 3u);
    EXPECT_EQ(m.material.surface_treatment->mode_selector, 3.0f);
  }
  // The energy core glows in the red of structure 2 and runs hottest.
  const float heat = (1.0f - 1.25f / 3.6f) * (1.0f - 1.25f / 3.6f);
  const MeshInstance& energy = c.fragment(kRelaySocket, kEnergy);
  EXPECT_EQ(energy.material.debug_colour, (std::array<float, 4>{1.0f, 0.08f, 0.12f, 1.0f}));
  EXPECT_NEAR(energy.material.surface_treatment->weights[3], heat, 1e-6f);
  const MeshInstance& frame = c.fragment(kRelaySocket, kFrame);
  EXPECT_EQ(frame.material.debug_colour, (std::array<float, 4>{0.28f, 0.3f, 0.34f, 1.0f}));
  EXPECT_NEAR(frame.material.surface_treatment->weights[3], 0.42f * heat, 1e-6f);
  ASSERT_TRUE(frame.material.procedural_material);
  EXPECT_NEAR((*frame.material.procedural_material)[1], 0.42f * heat * 3.8f, 1e-6f);
}

TEST(TowerCollapsePublication, EachPieceShowsFromItsDriverDetachingUntilItsOwnKindHasFaded) {
  struct Case {
    std::uint32_t module;
    float age;
    bool visible;
    float opacity;
  };
  // Ages count from the start of the collapse. The frame breaks loose at 0.46 s and the crown at
  // 0.28 s. The energy piece fades from 0.52 s over 0.58 s, so at 0.81 s it is half gone and at
  // 1.10 s it is hidden. The frame fades from 3.0 s over 0.6 s, so it is at one half at 3.3 s.
  const Case cases[] = {
      // The energy core (kind 1) hangs from the frame (kind 0): it waits for
      // the frame to break loose, then fades by its own curve.
      {kEnergy, 0.30f, false, 1.0f},
      {kEnergy, 0.46f, true, 1.0f},
      {kEnergy, 0.81f, true, 0.5f},
      {kEnergy, 1.09f, true, 1.0f - 0.57f / 0.58f},
      {kEnergy, 1.10f, false, 0.0f},
      {kFrame, 0.45f, false, 1.0f},
      {kFrame, 0.46f, true, 1.0f},
      {kFrame, 3.3f, true, 0.5f},
      {kFrame, 3.59f, true, 1.0f - 0.59f / 0.6f},
      {kCrown, 0.27f, false, 1.0f},
      {kCrown, 0.28f, true, 1.0f},
      {kCrown, 3.65f, false, 0.0f},
      {kBeacon, 0.12f, true, 1.0f},
      {kBeacon, 1.85f, false, 0.0f},
  };
  for (const Case& k : cases) {
    Collapse c;
    c.collapse(kRelaySocket, k.age);
    ASSERT_TRUE(c.publish());
    // A hidden fragment is still in the draft with its visible byte at 0; the lookup would throw
    // if it were left out. Before detaching, a piece has opacity 1 but is not visible, so the two
    // values are checked apart.
    const MeshInstance& m = c.fragment(kRelaySocket, k.module);
    EXPECT_EQ(m.visible, k.visible ? 1 : 0) << "module " << k.module << " at " << k.age;
    EXPECT_NEAR(m.opacity, k.opacity, 1e-4f) << "module " << k.module << " at " << k.age;
  }

  // Hanging from the frame, the energy core flies with it.
  Collapse c;
  c.collapse(kRelaySocket, 0.9f);
  ASSERT_TRUE(c.publish());
  // The comparison is exact because the hanging piece takes over its parent's pose. Computing a
  // flight of its own would make the two differ.
  EXPECT_EQ(c.fragment(kRelaySocket, kEnergy).position, c.fragment(kRelaySocket, kFrame).position);
  EXPECT_EQ(c.fragment(kRelaySocket, kEnergy).rotation, c.fragment(kRelaySocket, kFrame).rotation);
  EXPECT_NE(c.fragment(kRelaySocket, kCrown).position, c.fragment(kRelaySocket, kFrame).position);
}

TEST(TowerCollapsePublication, WhileTheAuthoritySimulatesFragmentsTheyFollowTheirBodies) {
  Collapse c;
  c.piece_of(kFrame).collision_center_y_millimeters = 500;
  c.collapse(kRelaySocket, 1.0f);
  c.world.tower_fragments_valid = true;
  AuthorityDebrisBody body;
  body.body = 12;
  body.lifetime = 90;
  body.socket = kRelaySocket;
  body.module = kFrame;
  body.position = {206.0f, 2.0f, 86.0f};
  body.velocity = {0.5f, -1.0f, 0.0f};
  body.rotation = {0.0f, 0.0f, 0.70710678f, 0.70710678f};  // a quarter turn about +Z
  // This body matches the crown's module but stands on another socket, and it comes first in the
  // list. A lookup by module alone would draw the relay tower's crown with it, which the check on
  // the crown below rules out.
  AuthorityDebrisBody other_tower = body;
  other_tower.socket = 2;
  other_tower.module = kCrown;
  c.world.authority_tower_fragments = {other_tower, body};
  ASSERT_TRUE(c.publish());

  const MeshInstance& frame = c.fragment(kRelaySocket, kFrame);
  EXPECT_EQ(frame.visible, 1);
  EXPECT_EQ(frame.velocity, body.velocity);
  EXPECT_NEAR(frame.rotation.w, 0.70710678f, 1e-6f);
  EXPECT_NEAR(frame.rotation.z, 0.70710678f, 1e-6f);
  // The body holds the piece's centre, half a metre up the model drawn at
  // three times its size; turned onto -X, the module's origin lies 1.5 m
  // along +X of it.
  expect_near(frame.position, {207.5f, 2.0f, 86.0f}, 1e-5f, "frame on its body");
  EXPECT_EQ(c.fragment(kRelaySocket, kEnergy).position, frame.position);
  EXPECT_EQ(c.fragment(kRelaySocket, kEnergy).visible, 1);
  // No body: not drawn, though the ballistic clock has long passed.
  EXPECT_EQ(c.fragment(kRelaySocket, kCrown).visible, 0);
  EXPECT_EQ(c.fragment(kRelaySocket, kBeacon).visible, 0);

  // An expired body is no longer drawn.
  Collapse expired;
  expired.collapse(kRelaySocket, 1.0f);
  expired.world.tower_fragments_valid = true;
  // At 1.0 s neither the frame nor the energy piece has faded out by its own curve, which end at
  // 3.6 s and 1.10 s. Both are hidden only because the frame's body has expired, and the hanging
  // piece goes with its parent.
  body.lifetime = 0;
  expired.world.authority_tower_fragments = {body};
  ASSERT_TRUE(expired.publish());
  EXPECT_EQ(expired.fragment(kRelaySocket, kFrame).visible, 0);
  EXPECT_EQ(expired.fragment(kRelaySocket, kEnergy).visible, 0);
}

TEST(TowerCollapsePublication, ABallisticFragmentComesToRestJustBelowItsSocket) {
  // A frame piece one metre above its socket that detaches without speed.
  const float delay = 0.46f;
  // The fall follows 1 - 5.25 t², with t counted from detaching, until it meets a floor 0.8 m
  // below the socket. At 0.3 s the height is 0.5275 m and at 0.58 s about -0.766 m. At 0.586 s the
  // curve would give about -0.803 m, so the floor takes over.
  struct Case {
    float after_delay;
    float height;
  };
  const Case cases[] = {
      {0.0f, 1.0f},
      {0.3f, 1.0f - 5.25f * 0.09f},
      {0.58f, 1.0f - 5.25f * 0.58f * 0.58f},
      {0.586f, -0.8f},
      {2.0f, -0.8f},
  };
  for (const Case& k : cases) {
    Collapse c;
    auto& frame = c.piece_of(kFrame);
    // The centre offset is used as it is, 1000 mm being one metre, and is not multiplied by the
    // drawing scale of three. With both impulse limits at zero there is no sideways speed, so x
    // and z stay at the socket.
    frame.local_center_y_millimeters = 1000;
    frame.minimum_detachment_impulse_millimeters_per_second = 0;
    frame.maximum_detachment_impulse_millimeters_per_second = 0;
    c.collapse(kRelaySocket, delay + k.after_delay);
    ASSERT_TRUE(c.publish());
    const MeshInstance& m = c.fragment(kRelaySocket, kFrame);
    expect_near(m.position, {204.0f, k.height, 84.0f}, 1e-4f, "after " + std::to_string(k.after_delay));
    // Ballistic fragments publish a zero velocity even in mid fall; in these tests only a
    // simulated body passes on its own.
    EXPECT_EQ(m.velocity, (Vec3{0.0f, 0.0f, 0.0f}));
  }
  // Confirms that the 0.58 s row still lies above the floor, so that it tests the curve and not
  // the resting height.
  EXPECT_GT(1.0f - 5.25f * 0.58f * 0.58f, -0.8f);
}

TEST(TowerCollapsePublication, ASmallTowerStillGetsAnEmitterOfAtLeastOneMetre) {
  // Every piece at most 0.9 m from its centre once drawn at three times its
  // model size.
  Collapse c;
  // Drawn at three times their size, the half extents are 0.3, 0.9 and 0.18 m. Each axis is below
  // 1 and is raised to 1 on its own.
  for (auto& p : c.pieces()) {
    p.local_center_x_millimeters = p.local_center_y_millimeters = p.local_center_z_millimeters = 0;
    p.half_extent_x_millimeters = 100;
    p.half_extent_y_millimeters = 300;
    p.half_extent_z_millimeters = 60;
  }
  c.collapse(kRelaySocket, 0.5f);
  ASSERT_TRUE(c.publish());
  EXPECT_EQ(c.emitter(0).scale, (Vec3{1.0f, 1.0f, 1.0f}));
  expect_near(c.emitter(0).position, {204.0f, 0.0f, 84.0f}, 1e-5f, "small tower's emitter");
}

TEST(TowerCollapsePublication, CollapsesThatCannotBeDrawnEndThePublication) {
  struct Case {
    const char* what;
    std::uint32_t socket;
    void (*change)(Collapse&);
    std::uint32_t code;
  };
  // Code 820 covers sockets, products and modules that cannot be found, 819 a hanging piece with
  // no flying parent and a module of zero scale, and 80 a model path that is refused as a locator.
  // The energy piece named as its own parent fails because it is itself a hanging piece.
  const Case cases[] = {
      {"a socket beyond the table", 400, [](Collapse&) {}, 820},
      {"a product without destruction", kHangarSocket, [](Collapse&) {}, 820},
      {"a socket with no product",
       kRelaySocket, [](Collapse& c) { c.arena.data.sockets[kRelaySocket].deployment_assembly_index.reset(); }, 820},
      {"a piece of a module the product does not have",
       kRelaySocket, [](Collapse& c) { c.piece_of(kBeacon).component_index = 40; }, 820},
      {"a product without pieces", kRelaySocket, [](Collapse& c) { c.pieces().clear(); }, 820},
      {"a hanging piece without a parent",
       kRelaySocket, [](Collapse& c) { c.piece_of(kEnergy).parent_component_index.reset(); }, 819},
      {"a hanging piece whose parent does not fly",
       kRelaySocket, [](Collapse& c) { c.piece_of(kEnergy).parent_component_index = kEnergy; }, 819},
      {"a module whose model is not a locator",
       kRelaySocket, [](Collapse& c) { c.arena.data.infrastructure_products[0].components[kCrown].model = "/abs.glb"; },
       80},
      {"a module of no size",
       kRelaySocket, [](Collapse& c) { c.arena.data.infrastructure_products[0].components[kCrown].scale_permille = 0; },
       819},
  };
  for (const Case& k : cases) {
    Collapse c;
    // The change runs before the collapse is added and published, on an arena that belongs to this
    // case alone.
    k.change(c);
    c.collapse(k.socket, 1.0f);
    const auto result = c.publish();
    ASSERT_FALSE(result) << k.what;
    EXPECT_EQ(result.error(), k.code) << k.what;
  }
}

}  // namespace
}  // namespace destruction_publication_test
}  // namespace qorv_game_product::world::publication
