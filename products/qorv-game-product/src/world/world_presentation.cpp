// The world presentation's record: creation, reset and retirement, the
// stored normal view and the accessors the interface layer and the
// verification scenarios read.
#include "qorv_game_product/world/world_presentation.h"

#include <algorithm>
#include <string>
#include <variant>

#include "qorv_game_product/world/arena_camera_sweep.h"
#include "qorv_game_product/world/cosmetic_physics.h"
#include "qorv_game_product/world/observer_replay.h"
#include "qorv_game_product/world/strategic_fx.h"
#include "qorv_game_product/relay/rendered_presentation_relay.h"
#include "qorv_host_api/host_log.h"
#include "veva_varu/int_math.h"
#include "veva_varu/panic.h"
#include "veva_varu/bounded_vec.h"
#include "veva_varu/unicode.h"
#include "veva_varu/utf8.h"

namespace qorv_game_product {

namespace world {

namespace {

// The longest preference value read back.
constexpr std::size_t kPreferenceBytes = 2047;

// Lower-case letters, digits, '-', '.' and '_' are accepted, so "a.b-1" passes while "A" or "a/b"
// fails. An empty key gives the loop nothing to reject, which is why emptiness is tested at the
// end. Loading and storing both ask here, so a key refused for one is refused for the other.
bool preference_key_valid(std::string_view key) {
  for (const char c : key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return !key.empty();
}

}  // namespace

// Matching is exact. "chase", empty text, "Tactical" with a capital or any unknown value gives
// Player, so a damaged preference falls back to the default view instead of failing the load.
CameraView normal_view_from_preference(std::string_view value) {
  return value == "tactical" ? CameraView::Tactical : CameraView::Player;
}

// Counterpart of normal_view_from_preference. "chase" reads back as Player through that function's
// fallback, not by a match of its own. A view without a text yields nullopt, which makes
// store_camera_preference skip the write.
std::optional<std::string_view> normal_view_preference_text(CameraView view) {
  switch (view) {
    case CameraView::Player: return "chase";
    case CameraView::Tactical: return "tactical";
    default: return std::nullopt;
  }
}

}  // namespace world

// Reserves each list at its bound before play starts, so filling it up to that bound needs no
// growth in the middle of a frame. The bound of the transient effects is the highest id of the
// last pool: a last pool starting at id 5 with 3 places ends at 5 + 3 - 1 = 7.
WorldPresentation::WorldPresentation() {
  relay_projectiles.reserve(RenderedPresentationRelay::kProjectileSlots);
  retained_roster.reserve(kMaxRoster);
  authority_tower_fragments.reserve(world::kAuthorityTowerFragments);
  authority_deployable_debris.reserve(world::kAuthorityDeployableDebris);
  authority_detached_components.reserve(world::kAuthorityDetachedComponents);
  authority_wreck_hulls.reserve(world::kAuthorityWreckHulls);
  match_status.arena_name.reserve(world::kArenaLabelBytes);
  // The combat effects' lists at their bounds: the four identity pools, a
  // wreck per player slot, the concurrent collapses and one comparison's
  // explosions.
  transient_effects.reserve(world::kTransientPoolFirst.back() + world::kTransientPoolCapacity.back() - 1);
  cooling_wreckage.reserve(world::kPlayerSlots);
  tower_collapses.reserve(world::kMaxTowerCollapses);
  strategic_explosions_.reserve(world::strategic_fx::kMaxExplosions);
}

WorldPresentation::~WorldPresentation() = default;

// The early return makes repeated calls harmless, as the host's physics world is destroyed only
// when this record still held its own object. That object goes first, so it does not outlive the
// host's world.
void WorldPresentation::retire_cosmetic_world(qorv_host_api::ProductHost& host) {
  if (!cosmetic_physics) return;
  cosmetic_physics.reset();
  host.destroy_physics_world();
}

void WorldPresentation::disable_remote_cosmetic_physics(qorv_host_api::ProductHost& host,
                                                        world::CosmeticStage failed_at) {
  retire_cosmetic_world(host);
  // The ready list is kept as the fallback list, not thrown away. The clear() after the move
  // states the emptiness outright, since a moved-from object need not be empty.
  cosmetic_fallback = std::move(cosmetic_ready);
  cosmetic_ready.clear();
  const std::string line =
      "[cosmetic-physics] phase=fallback owner=remote-rendered failedAt=" + std::string(world::stage_text(failed_at));
  (void)qorv_host_api::log(host, qorv_host_api::kLogNotice, "cosmetic-physics", line);
}

// Ends the cosmetic world and both cosmetic lists, then logs the launch totals. It leaves the
// effects and counters themselves untouched; reset() is what clears those, so the totals must be
// logged before it runs.
void WorldPresentation::retire(qorv_host_api::ProductHost& host) {
  retire_cosmetic_world(host);
  cosmetic_ready.clear();
  cosmetic_fallback.clear();
  const auto& counters = projectile_launch_counters;
  // The line reports active=0, so effects of kind 6 that are still live are counted as retired: 10
  // retired and 2 live print retired=12. The sum saturates instead of wrapping, and the stored
  // counter is not changed.
  const std::uint64_t retired = veva_varu::saturating_add(counters.retired, live_effects_of_kind(6));
  const std::string line = "[world-presentation] phase=scene-retiring event=projectile-launch spawned=" +
                           std::to_string(counters.spawned) + " active=0 retired=" + std::to_string(retired) +
                           " evictedAtCapacity=" + std::to_string(counters.evicted_at_capacity) +
                           " duplicatePresented=0";
  (void)qorv_host_api::log(host, qorv_host_api::kLogInfo, "world-presentation", line);
}

// Returns the record to its blank state without touching cosmetic_physics, whose release needs the
// host and goes through retire_cosmetic_world.
void WorldPresentation::reset() {
  world_frame.reset();
  relay_projectiles.clear();
  retained_roster.clear();
  // Just these two fields of the match status are reset. Phase and roster entries keep their old
  // values, so a reader must test present or roster_count first, as match_live and roster_team do.
  match_status.present = false;
  match_status.roster_count = 0;
  has_owner = false;
  owner_slot = 0;
  local_controls.reset();
  authority_present = false;
  authority_ticks = 0;
  motion_diagnostic = {};
  deployment_log = {};
  transient_effects.clear();
  full_match_admission = {};
  world::strategic_fx::clear(strategic_effects);
  strategic_explosions_.clear();
  tower_collapses.clear();
  beam_pulses = {};
  ordnance_check.reset();
  replay_sample.reset();
  clear_debris_lists();
  cosmetic_ready.clear();
  cosmetic_fallback.clear();
  cooling_wreckage.clear();
  cockpit_blocked = false;
  // The preference must be saved before the whole camera state is replaced, and it then also
  // becomes the current view. A view that was chosen but not stored is lost: Tactical on show with
  // Player preferred comes back as Player.
  const world::CameraView preference = camera.normal_view_preference;
  camera = world::CameraState{};
  camera.normal_view_preference = preference;
  camera.normal_view = preference;
  replay_ring.clear();
  replay_clock = {};
  listener_motion = {};
  arena_label.reset();
  arena_once = {};
  projectile_launch_counters = {};
  deployment_countdown.reset();
  view_input = 0;
}

// Lists and validity marks have to fall together. publish_ship reads both the detached components
// and the wreck hulls under ship_debris_valid, so a mark left set over emptied lists would present
// "no debris" as valid data.
void WorldPresentation::clear_debris_lists() {
  authority_tower_fragments.clear();
  authority_deployable_debris.clear();
  authority_detached_components.clear();
  authority_wreck_hulls.clear();
  tower_fragments_valid = false;
  deployable_debris_valid = false;
  ship_debris_valid = 0;
}

std::uint64_t WorldPresentation::live_effects_of_kind(std::uint32_t kind) const {
  std::uint64_t count = 0;
  for (const auto& effect : transient_effects) count += effect.kind == kind ? 1 : 0;
  return count;
}

// Player stays the result when the key is refused, the read fails, nothing is found or the bytes
// are not valid UTF-8. No failure is reported to the caller.
void WorldPresentation::load_camera_preference(qorv_host_api::ProductHost& host) {
  world::CameraView view = world::CameraView::Player;
  if (world::preference_key_valid(world::kNormalViewPreferenceKey)) {
    auto buffer = veva_varu::BoundedVec<std::uint8_t>::with_capacity(world::kPreferenceBytes);
    const auto read = host.read_preference(world::kNormalViewPreferenceKey, buffer);
    if (read && *read == qorv_host_api::PreferenceRead::Found) {
      const std::string_view text(reinterpret_cast<const char*>(buffer.data()), buffer.size());
      if (veva_varu::utf8::is_valid(text)) view = world::normal_view_from_preference(text);
    }
  }
  camera.normal_view_preference = view;
  // An override of 255 means that none is set. With any other value the loaded view is recorded as
  // the preference, but the view on show stays as the override left it.
  if (camera.normal_view_override == 255) camera.normal_view = view;
}

// The preference in memory changes first and stays changed even if the view has no text or the
// host's write fails, since the write's result is dropped. A later reset() therefore returns to
// this view in either case.
void WorldPresentation::store_camera_preference(qorv_host_api::ProductHost& host) {
  camera.normal_view_preference = camera.normal_view;
  const auto text = world::normal_view_preference_text(camera.normal_view);
  if (!text || !world::preference_key_valid(world::kNormalViewPreferenceKey)) return;
  if (!veva_varu::utf8::none_of(*text, veva_varu::unicode::is_control)) return;
  (void)host.write_preference(world::kNormalViewPreferenceKey, *text);
}

void WorldPresentation::restore_acceptance_camera_after_presentation() {
  camera.camera_rig.reset();
  camera.rig_sweep.reset();
  camera.rig_camera.reset();
}

// False has two meanings. Without a replay, or when the seek yields nothing, the observed subject
// and the sample are unchanged; when the seek itself reports false, both have already been
// updated.
bool WorldPresentation::seek_acceptance_ordnance_replay(std::uint8_t player) {
  if (!camera.replay) return false;
  const std::optional<bool> shown = world::seek_ordnance_replay(*camera.replay, player);
  if (!shown) return false;
  camera.observed_subject = {true, player};
  take_replay_sample();
  return *shown;
}

bool WorldPresentation::match_live() const {
  // present is tested first because reset() leaves the last phase in place, which could still read
  // as Live.
  return match_status.present && match_status.phase == static_cast<std::uint8_t>(world::MatchPhase::Live);
}

// Yields a copy of the owner's ship while the match is live, the owner is on the roster with a
// nonzero presence, and neither the elimination camera nor cockpit_blocked rules the cockpit out.
// The caller may keep the copy after world_frame changes.
std::optional<WorldPresentation::ShipFrame> WorldPresentation::cockpit_subject() const {
  if (!has_owner || !match_live() || camera.elimination_camera.armed() || cockpit_blocked) return std::nullopt;
  // The count is checked before it is used to index the roster. A count above the bound stops the
  // program here, where roster_team clamps it instead.
  if (match_status.roster_count > world::kMatchRoster) veva_varu::panic("match roster above 24 entries");
  bool listed = false;
  for (std::size_t i = 0; i < match_status.roster_count; ++i) {
    const auto& entry = match_status.roster[i];
    if (entry.player_slot == owner_slot && entry.presence != 0) listed = true;
  }
  if (!listed || !world_frame) return std::nullopt;
  const ShipFrame* ship = world_frame->find(owner_slot);
  if (ship == nullptr) return std::nullopt;
  return *ship;
}

std::optional<WorldPresentation::ShipFrame> WorldPresentation::cockpit_frame() const {
  if (!camera.cockpit_view.active) return std::nullopt;
  const auto subject = cockpit_subject();
  // The cockpit view is bound to a slot. If the owner's slot no longer matches it, no frame is
  // given, so the view cannot show another ship's instruments.
  if (!subject || subject->player_slot != camera.cockpit_view.slot) return std::nullopt;
  return subject;
}

std::optional<world::CombatFeelSnapshot> WorldPresentation::combat_feel_snapshot() const {
  const world::CombatFeelObservation& o = camera.combat_feel_observation;
  // recording is an optional flag: unset means no snapshot, while a set value of false still gives
  // one and merely keeps bit 4 of the flags clear.
  if (!o.recording || !has_owner || !world_frame) return std::nullopt;
  const ShipFrame* ship = world_frame->find(owner_slot);
  if (ship == nullptr) return std::nullopt;
  world::CombatFeelSnapshot s;
  s.observation = o;
  s.shield_flashes = live_effects_of_kind(static_cast<std::uint32_t>(world::TransientKind::ShieldFlash));
  s.hull_impact_effects = live_effects_of_kind(static_cast<std::uint32_t>(world::TransientKind::HullImpact));
  // While the debris lists are not valid the count keeps its initial value, so stale bodies are
  // not counted.
  if (ship_debris_valid) {
    for (const auto& body : authority_detached_components) s.detached_components += body.player_slot == owner_slot;
  }
  s.shield = ship->shield;
  s.hull = ship->hull;
  // Radians to degrees: a pitch of 0.5 becomes about 28.65.
  s.cannon_pitch_degrees = ship->cannon_pitch * 57.29578f;
  if (ship->materialization_frames != 0) s.materialization_clock = ship->materialization_clock;
  // Bit 0 is ship present, bit 1 kick active, bit 2 elimination camera armed, bit 3 a cooling
  // wreck of the owner, bit 4 recording with the ship present. Bits 2 and 4 exclude each other. A
  // present ship with an active kick while recording gives 1 + 2 + 16 = 19.
  std::uint8_t flags = static_cast<std::uint8_t>((o.kick_active ? 1 : 0) << 1);
  flags |= ship->present != 0 ? 1 : 0;
  for (const auto& wreck : cooling_wreckage) {
    if (wreck.ship.player_slot == owner_slot) flags |= 1 << 3;
  }
  if (camera.elimination_camera.armed()) {
    flags |= 1 << 2;
  } else if (*o.recording && ship->present != 0) {
    flags |= 1 << 4;
  }
  s.flags = flags;
  return s;
}

// Starts from a fresh observation and drops the expected vitality, so that an expectation set
// earlier does not carry into the new recording. expect_presented_vitality must therefore be
// called after this, not before.
void WorldPresentation::begin_combat_feel_evidence() {
  camera.combat_feel_observation = world::CombatFeelObservation{};
  camera.combat_feel_observation.recording = true;
  camera.impact_kick.expected_vitality.reset();
}

void WorldPresentation::expect_presented_vitality(float shield, float armour) {
  camera.impact_kick.expected_vitality = std::array{shield, armour};
}

// The active count is taken from the live effects, the other totals from the counters. Unlike the
// line logged by retire(), retired does not include effects that are still live.
world::WeaponLaunchOriginTelemetry WorldPresentation::weapon_launch_origin_telemetry(std::uint8_t player) const {
  world::WeaponLaunchOriginTelemetry t;
  t.spawned = projectile_launch_counters.spawned;
  t.active = live_effects_of_kind(static_cast<std::uint32_t>(world::TransientKind::LaunchFlash));
  t.retired = projectile_launch_counters.retired;
  t.evicted_at_capacity = projectile_launch_counters.evicted_at_capacity;
  for (const auto& effect : transient_effects) {
    if (effect.kind != static_cast<std::uint32_t>(world::TransientKind::ShieldFlash)) continue;
    const auto* anchor = std::get_if<world::ShieldAnchor>(&effect.anchor);
    // The low byte of the key must be 0 and the next byte must be the player; higher bits are
    // ignored. For player 5 the key 0x0500 counts and 0x0501 does not.
    if (anchor != nullptr && (anchor->shield_key & 0xFFu) == 0 && ((anchor->shield_key >> 8) & 0xFFu) == player) {
      ++t.shield_effects_for_player;
    }
  }
  return t;
}

// An effect's pool follows from its id alone. Each pool covers a half-open range, so one starting
// at 1 with 4 places takes ids 1 to 4. An id outside the ranges is counted nowhere, so the counts
// may add up to less than the list's size.
std::array<std::uint64_t, world::kTransientPools> world::live_per_pool(std::span<const TransientEffect> effects) {
  std::array<std::uint64_t, kTransientPools> live{};
  for (const auto& effect : effects) {
    for (std::size_t pool = 0; pool < kTransientPools; ++pool) {
      const std::uint64_t first = kTransientPoolFirst[pool];
      if (effect.id >= first && effect.id < first + kTransientPoolCapacity[pool]) {
        ++live[pool];
        break;
      }
    }
  }
  return live;
}

// Refreshes the pools' figures while an observation is active. pool_kind names the pool that
// refused an effect; a value at or above kTransientPools records no refusal but still updates the
// live counts and peaks.
void WorldPresentation::observe_full_match_admission(std::uint8_t pool_kind) {
  world::FullMatchAdmissionObservation& o = full_match_admission;
  if (o.active == 0) return;
  const auto live_now = world::live_per_pool(transient_effects);
  for (std::size_t pool = 0; pool < world::kTransientPools; ++pool) {
    const std::uint64_t live = live_now[pool];
    auto& observed = o.pools[pool];
    observed.live = live;
    observed.peak_live = std::max(observed.peak_live, live);
    observed.capacity = world::kTransientPoolCapacity[pool];
    if (pool == pool_kind) observed.refused = veva_varu::saturating_add(observed.refused, std::uint64_t{1});
  }
  // The overall peak comes from the list's size, not from the sum of the pool peaks, which may
  // have been reached at different moments.
  o.peak_live_effects = std::max<std::uint64_t>(o.peak_live_effects, transient_effects.size());
}

}  // namespace qorv_game_product
