// The world presentation's frame update: the relay's world copied into the
// record, the replay capture, the combat effects, the camera with its impact
// event, the stored normal view, the log lines and the listener's motion.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "qorv_arena_data/arena.h"
#include "qorv_game_product/client/client_application.h"
#include "qorv_game_product/relay/rendered_presentation_relay.h"
#include "qorv_game_product/world/cosmetic_physics.h"
#include "qorv_game_product/world/elimination_view.h"
#include "qorv_game_product/world/observer_replay.h"
#include "qorv_game_product/world/world_presentation.h"
#include "qorv_host_api/host_log.h"
#include "veva_varu/int_math.h"
#include "veva_varu/panic.h"
#include "veva_varu/utf8.h"

namespace qorv_game_product {

namespace {

using world::ReplayFlyby;
using world::ReplayObservationFrame;
using world::ReplaySubject;

// Camera motion is measured once this many seconds have gathered, which averages at most 20
// measurements a second however fast the frames come.
constexpr float kListenerPeriod = 0.05f;
constexpr float kListenerMaxStep2 = 6400.0f;  // 80 units
constexpr float kListenerMaxSpeed = 600.0f;
// This and the limits below are squares, so that length2 can be compared with them without a
// square root: 124 * 124 = 15376.
constexpr float kProjectileFlybyRange2 = 15376.0f;  // 124 units
constexpr float kProjectileFlybySpeed2 = 14400.0f;  // 120 units per second
constexpr float kShipFlybyRange2 = 44944.0f;        // 212 units
constexpr float kShipFlybySpeed2 = 7225.0f;         // 85 units per second
constexpr float kEliminationDelay = 2.8f;
constexpr float kEliminationCap = 60.0f;
// In milliseconds, like the countdown_ms it caps, while the elimination times above are in
// seconds.
constexpr float kDeploymentCountdownCap = 8000.0f;

float length2(const Vec3& v) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; }

Vec3 difference(const std::array<float, 3>& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

// A non-negative finite frame time; anything else counts as none.
float elapsed(float delta) { return std::isfinite(delta) && delta > 0.0f ? delta : 0.0f; }

// Splits the packed status word into the replay subject's fields. Only the separate value is
// capped at 1000; the ten-bit fields are copied as they are and can reach 1023.
void unpack_status(ReplaySubject& s, const relay::AuthorityShipRecord& record) {
  const std::uint64_t word = record.status;
  // Moves the wanted field down to bit 0 and masks off the rest; a width of 10 gives the mask
  // 1023. The narrowing to 16 bits loses nothing as long as the width stays at 16 or less.
  const auto bits = [word](unsigned shift, unsigned width) {
    return static_cast<std::uint16_t>((word >> shift) & ((std::uint64_t{1} << width) - 1));
  };
  // The two-bit mode holds both a flag and a number. Zero means no flag, and 1 to 3 become
  // status_mode 0 to 2, so a raw 2 gives flag 1 and mode 1. With no flag the mode is also 0, so
  // readers must look at the flag first.
  const std::uint16_t mode = bits(40, 2);
  s.status_flag = mode != 0 ? 1 : 0;
  s.status_mode = mode != 0 ? static_cast<std::uint8_t>(mode - 1) : 0;
  s.status_value = std::min<std::uint16_t>(record.value, 1000);
  s.status_floor = bits(30, 10);
  s.permille_a = bits(0, 10);
  s.permille_b = bits(10, 10);
  s.permille_c = bits(20, 10);
  s.status_count = bits(42, 6);
  s.status_level = static_cast<std::uint8_t>(bits(48, 2));
}

// The flyby with the smallest squared distance over squared speed among the
// candidates within range; ties go to the lower identifier.
struct FlybyChoice {
  ReplayFlyby best;
  // Means something only while best.present is 1; the first accepted candidate overwrites it
  // without a comparison.
  float score = 0.0f;

  // The score is the square of the time needed to cover the distance at the candidate's speed. A
  // body 100 units away at 200 units per second scores 10000 / 40000 = 0.25 and beats one 50 units
  // away at 85, which scores 2500 / 7225, about 0.35. The speed is the body's own; the camera's
  // motion is not subtracted.
  void offer(std::int32_t id, const Vec3& position, const Vec3& velocity, const Vec3& camera, float range2,
             float speed2_min) {
    const float d2 = length2(difference(position, camera));
    const float v2 = length2(velocity);
    // The speed test is written as a negated comparison so that a NaN speed is refused too; `v2 <
    // speed2_min` would let it through. A candidate exactly at the camera is also dropped, since
    // its score of zero would beat all others.
    if (!std::isfinite(d2) || d2 == 0.0f || d2 > range2 || !(v2 >= speed2_min)) return;
    const float candidate = d2 / std::max(v2, 1.0f);
    if (best.present == 1 && (candidate > score || (candidate == score && id > best.id))) return;
    best = {1, id, position, velocity};
    score = candidate;
  }
};

// Replaces `list` by the first `count` of `bodies`; more than the list holds
// cannot come from the in-process authority.
template <std::size_t N>
void copy_debris(std::vector<world::AuthorityDebrisBody>& list, const std::array<world::AuthorityDebrisBody, N>& bodies,
                 std::size_t count) {
  // The check has to come before the assignment, which would otherwise read past the end of the
  // fixed array.
  if (count > N) veva_varu::panic("in-process debris list above its capacity");
  list.assign(bodies.begin(), bodies.begin() + static_cast<std::ptrdiff_t>(count));
}

}  // namespace

// The steps run in a fixed order because later ones read what earlier ones stored: the replay
// capture needs the projectiles and owner of steps 5 and 6, and the camera needs the countdown and
// the debris lists. An error return leaves the finished steps in place and skips the rest of the
// frame.
std::expected<void, std::uint32_t> WorldPresentation::update(const WorldPresentationInput& input) {
  qorv_host_api::ProductHost& host = *input.host;
  RenderedPresentationRelay& relay = *input.relay;
  const world::WorldPresentationState* same_process = input.same_process;
  const float delta = input.frame_delta;

  // 1. Scalars of the input; the owner's pending launches follow the
  // in-process authority's pose of its ship.
  local_controls = input.controls;
  view_input = input.view_input;
  const auto owner = relay.assigned_local_player();
  if (same_process != nullptr) {
    // Checked once here, before any indexing; step 4 loops over the same count and relies on it.
    if (same_process->ship_count > world::kAuthorityShips) veva_varu::panic("in-process world above 24 ships");
    if (owner) {
      for (std::size_t i = 0; i < same_process->ship_count; ++i) {
        const world::AuthorityShip& ship = same_process->ships[i];
        if (ship.player_slot != *owner) continue;
        relay.rebase_local_launches_between_poses(ship.player_slot, ship.position, ship.orientation);
        break;
      }
    }
  }

  // 2. The arena label; a new arena clears the once-flags.
  if (const auto name = relay.arena_name()) {
    if (name->size() > world::kArenaLabelBytes) veva_varu::panic("arena name above 128 bytes");
    // A name that is not valid UTF-8 is kept as an empty label. The comparison below uses that
    // label and not the raw name, so a bad name that stays the same does not clear the once-flags
    // each frame. When the relay has no name, the former label stays.
    const std::string_view label = veva_varu::utf8::is_valid(*name) ? *name : std::string_view{};
    if (!arena_label || *arena_label != label) {
      arena_label = std::string(label);
      arena_once = {};
    }
  }

  // 3. The presented world.
  if (const WorldFrame* presented = relay.presented_world_frame()) {
    // A copy, so step 4 can write the in-process poses into it without touching the relay's frame.
    world_frame = *presented;
  } else {
    world_frame.reset();
  }

  // 4. The debris bodies: the in-process authority's, or none in network
  // play (the cosmetic world fills them there).
  if (same_process != nullptr) {
    authority_present = true;
    authority_ticks = same_process->tick_count;
    copy_debris(authority_tower_fragments, same_process->tower_fragments, same_process->tower_fragment_count);
    copy_debris(authority_deployable_debris, same_process->deployable_debris, same_process->deployable_debris_count);
    copy_debris(authority_detached_components, same_process->detached_components,
                same_process->detached_component_count);
    copy_debris(authority_wreck_hulls, same_process->wreck_hulls, same_process->wreck_hull_count);
    tower_fragments_valid = deployable_debris_valid = true;
    // Unlike the two flags above, this one follows a build-time choice; it is passed on with the
    // wreck lists when step 13 looks for the elimination focus.
    ship_debris_valid = world::kDebrisFromAuthority;
    if (world_frame) {
      for (std::size_t i = 0; i < same_process->ship_count; ++i) {
        const world::AuthorityShip& ship = same_process->ships[i];
        const ShipFrame* shown = world_frame->find(ship.player_slot);
        if (shown == nullptr) continue;
        // Only position and rotation come from the authority; everything else stays as the relay
        // presented it. A ship missing from the presented frame is skipped, not added.
        ShipFrame authoritative = *shown;
        authoritative.position = ship.position;
        authoritative.rotation = ship.orientation;
        (void)world_frame->replace_ship_from_same_process_authority(authoritative);
      }
    }
  } else {
    authority_present = false;
    authority_ticks = 0;
    clear_debris_lists();
  }

  // 5. The relay's projectiles, in slot order.
  relay_projectiles.clear();
  world::RelayProjectile projectile;
  for (std::size_t slot = 0; slot < RenderedPresentationRelay::kProjectileSlots; ++slot) {
    // One scratch projectile serves all slots, so it may be used only when the read reports
    // success.
    if (relay.read_projectile_slot(slot, projectile)) relay_projectiles.push_back(projectile);
  }

  // 6. The match status and its roster; the owner.
  relay.read_match_status(match_status);
  if (match_status.present) {
    if (match_status.roster_count > world::kMatchRoster) veva_varu::panic("match roster above 24 entries");
    // Cleared only when a status is present, so the last known roster survives frames without one.
    retained_roster.clear();
    for (std::size_t i = 0; i < match_status.roster_count; ++i) {
      retained_roster.emplace_back(match_status.roster[i].player_slot, match_status.roster[i].team);
    }
  }
  // The owner's slot is stored in one byte, so a larger number counts as no owner instead of being
  // cut down to another player's slot. Without an owner owner_slot is 0, which is also a possible
  // slot, so has_owner must be checked before it is used.
  has_owner = owner.has_value() && *owner <= 0xFF;
  owner_slot = has_owner ? static_cast<std::uint8_t>(*owner) : 0;

  const std::optional<relay::AuthorityFrame> authority = relay.latest_authority_frame();
  // Null without an owner, without an authority frame or when the frame lacks the owner. Steps 7
  // and 13 both use it, so the local authority frame must stay alive and unchanged until then.
  const relay::AuthorityShipRecord* owner_record = has_owner && authority ? authority->find(owner_slot) : nullptr;

  // 7. The cockpit waits while the owner's first ship materializes.
  cockpit_blocked = false;
  if (has_owner && world_frame && owner_record != nullptr) {
    const ShipFrame* ship = world_frame->find(owner_slot);
    // The presented ship must still be materializing while the authority's record has an
    // acknowledgement but zero flags and a zero counter. Zero flags are what step 13 reports as
    // not alive, and a nonzero counter ends the wait for later ships.
    cockpit_blocked = ship != nullptr && ship->materialization_frames != 0 &&
                      owner_record->owner_acknowledgement.has_value() && owner_record->flags == 0 &&
                      owner_record->counter == 0;
  }

  // 8. The cosmetic debris world, in network play only.
  keep_cosmetic_world(input);

  // 9. Replay capture, before the combat effects.
  const std::uint64_t tick_before = replay_clock.tick;
  const std::uint32_t periods = replay_clock.advance(delta);
  if (periods != 0 && world_frame && assemble_replay_frame(relay, authority, input.local_marker)) {
    for (std::uint32_t i = 0; i < periods; ++i) {
      scratch_frame_.tick = veva_varu::saturating_add(tick_before, std::uint64_t{i} + 1);
      (void)replay_ring.push(scratch_frame_);
    }
  }

  // 10. Combat effects.
  if (!advance_combat_effects(input)) return std::unexpected(world::kUpdateCombatEffectsFailed);

  // 11. The elimination camera.
  step_elimination_camera(delta);

  // 12. The deployment countdown only counts down.
  if (match_status.present && match_status.phase == static_cast<std::uint8_t>(world::MatchPhase::Deployment)) {
    // The local countdown runs down by frame time and takes the status only when that is lower.
    // With 5000 stored and a frame of 0.016 s it falls to 4984; a status of 5200 leaves it there,
    // while one of 4900 pulls it down to 4900. The first deployment frame takes the capped status
    // as it is.
    const float status = std::min(static_cast<float>(match_status.countdown_ms), kDeploymentCountdownCap);
    float countdown = status;
    if (deployment_countdown) {
      countdown = std::min(status, std::max(*deployment_countdown - elapsed(delta) * 1000.0f, 0.0f));
    }
    deployment_countdown = countdown;
  } else {
    // Forgotten outside deployment; otherwise the minimum would hold the next deployment at the
    // old, lower value.
    deployment_countdown.reset();
  }

  // 13. The camera.
  world::CameraFrameInput camera_input;
  camera_input.deployment_countdown = deployment_countdown;
  // An empty value means no link state was given and does not count as down. Only a link reported
  // dead withholds the installed ship and the cockpit permission from the camera.
  const bool link_down = input.network_link_live.has_value() && !*input.network_link_live;
  if (!link_down && input.installed_ship != nullptr) {
    camera_input.owner_ship = input.installed_ship;
    camera_input.cockpit_allowed = true;
  }
  if (authority && owner_record != nullptr) {
    camera_input.sample_tick = authority->tick;
    camera_input.collision_flag = owner_record->collision_flag;
    camera_input.impact_velocity = owner_record->impact_velocity;
    // The record holds whole numbers: shield and armour in tenths, position in hundredths. A
    // shield of 755 becomes 75.5 and a coordinate of 12345 becomes 123.45.
    camera_input.shield = static_cast<float>(owner_record->shield) / 10.0f;
    camera_input.armour = static_cast<float>(owner_record->armour) / 10.0f;
    camera_input.position = {static_cast<float>(owner_record->position[0]) / 100.0f,
                             static_cast<float>(owner_record->position[1]) / 100.0f,
                             static_cast<float>(owner_record->position[2]) / 100.0f};
    camera_input.sample_alive = owner_record->flags != 0;
    camera_input.sample_slot = owner_slot;
  }
  camera_input.controls = input.camera_controls;
  camera_input.arena = input.arena;
  camera_input.aspect = 16.0f / 9.0f;
  if (const auto surface = host.read_presentation_surface()) {
    // A surface of zero height would divide by zero, so it counts as one pixel high. Without a
    // surface the 16:9 set above stays.
    const std::uint32_t height = surface->pixel_height == 0 ? 1 : surface->pixel_height;
    camera_input.aspect = static_cast<float>(surface->pixel_width) / static_cast<float>(height);
  }
  camera_input.frame_delta = delta;
  camera_input.has_target = input.has_target;
  camera_input.target_slot = input.target_slot;
  camera_input.cockpit_view_angle = input.cockpit_view_angle;
  camera_input.cockpit_kick_strength = input.cockpit_kick_strength;
  camera_input.view_cycle_blocked = input.view_cycle_blocked;
  camera_input.force_tactical = input.force_tactical;
  // 255 marks the absence of an override. The live player view below also needs a live match, a
  // view numbered below Observer and no armed elimination camera.
  const std::uint8_t requested = camera.normal_view_override != 255 ? camera.normal_view_override
                                                                     : static_cast<std::uint8_t>(input.requested_view);
  camera_input.live_player_view = match_live() && requested < static_cast<std::uint8_t>(world::CameraView::Observer) &&
                                  !camera.elimination_camera.armed();
  camera_input.requested_view = input.requested_view;
  camera_input.world_frame = world_frame ? &*world_frame : nullptr;
  if (cockpit_subject()) camera_input.cockpit_subject = world_frame->find(owner_slot);
  camera_input.has_owner = has_owner;
  camera_input.owner_slot = owner_slot;
  camera_input.authority_present = authority_present;
  camera_input.authority_ticks = authority_ticks;
  camera_input.match_status_present = match_status.present;
  if (match_status.present) camera_input.match_status = &match_status;
  camera_input.match_live = match_live();
  camera_input.match_deployment =
      match_status.present && match_status.phase == static_cast<std::uint8_t>(world::MatchPhase::Deployment);
  camera_input.cockpit_blocked = cockpit_blocked;
  camera_input.replay_ring = &replay_ring;
  // Worked out only while armed, from this frame's world and debris lists, so it must stay after
  // steps 3, 4, 8 and 11.
  if (camera.elimination_camera.armed()) {
    camera_input.elimination_focus = world::elimination_focus(
        camera.elimination_camera, camera_input.world_frame,
        {ship_debris_valid != 0, authority_wreck_hulls, authority_detached_components, cooling_wreckage});
  }
  const bool view_changed = world::update_camera(camera, camera_input);
  take_replay_sample();

  // 14. The impact event the camera left, presented and heard once.
  if (camera.impact_event) {
    // Copied out before the reset, which destroys the stored event. Clearing it first means the
    // effect and the sound below are handed on once, not again next frame.
    const world::ImpactEvent event = *camera.impact_event;
    camera.impact_event.reset();
    admit_impact_effect(event, input);
    const world::ImpactAudioFact fact = world::impact_audio_fact(event, camera.impact_kick.samples);
    relay.submit_audio_fact(AudioFact{fact.values, fact.id, fact.sequence, fact.mode, fact.position, fact.vector,
                                      fact.kind});
  }

  // 15. The deployment cinematic's lines.
  world::PresentationLogInput log_input;
  // The same input serves the deployment lines, the motion diagnostic and the cannon pose line. It
  // holds pointers into members, so those must stay in place until step 19. The match status is
  // passed even when absent; its present flag tells.
  log_input.match_status = &match_status;
  log_input.world_frame = world_frame ? &*world_frame : nullptr;
  if (has_owner) log_input.owner = owner_slot;
  log_input.authority_present = authority_present;
  log_input.authority_ticks = authority_ticks;
  log_input.cockpit_blocked = cockpit_blocked;
  log_input.normal_view = camera.normal_view;
  log_input.camera = camera.camera ? &*camera.camera : nullptr;
  log_input.rig_camera = camera.rig_camera ? &*camera.rig_camera : nullptr;
  log_input.deployment = &camera.deployment_view;
  log_input.elimination_armed = camera.elimination_camera.armed();
  log_input.frame_delta = delta;
  if (arena_label) log_input.arena_label = std::string_view(*arena_label);
  if (auto written = world::write_deployment_lines(deployment_log, log_input, host); !written) {
    return std::unexpected(written.error());
  }

  // 16. The normal view chosen by the player is kept.
  if (view_changed) store_camera_preference(host);

  // 17. The motion diagnostic.
  log_input.normal_view = camera.normal_view;
  world::step_motion_diagnostic(motion_diagnostic, log_input, host);

  // 18. Listener motion.
  advance_listener(relay, delta);

  // 19. The first visible cannon pose of the arena.
  if (auto written = world::write_cannon_pose_line(arena_once[0], log_input, host); !written) {
    return std::unexpected(written.error());
  }
  return {};
}

// Fills scratch_frame_ except for its tick, which the caller sets. The caller must have checked
// world_frame, which is dereferenced here. It runs before the camera step, so flybys are judged
// from the previous frame's eye. On false the caller pushes nothing.
bool WorldPresentation::assemble_replay_frame(RenderedPresentationRelay& relay,
                                              const std::optional<relay::AuthorityFrame>& authority,
                                              std::uint8_t local_marker) {
  ReplayObservationFrame& frame = scratch_frame_;
  // The scratch frame is reused, and without a camera nothing below sets the flybys; uncleared,
  // they would repeat from an earlier capture.
  frame.projectile_flyby = {};
  frame.ship_flyby = {};
  if (!world::collect_replay_subjects(world_frame->ships(), frame)) return false;
  const std::optional<relay::StrategicPresentation> strategic = relay.strategic_presentation();

  for (std::size_t i = 0; i < frame.subject_count; ++i) {
    ReplaySubject& subject = frame.subjects[i];
    const std::uint8_t slot = subject.frame.player_slot;
    const relay::AuthorityShipRecord* record = authority ? authority->find(slot) : nullptr;
    if (record == nullptr) continue;  // flare_state 2, the rest zero
    subject.flare_state = 0;
    unpack_status(subject, *record);
    const relay::StrategicPilot* pilot = strategic ? strategic->pilot_of(slot) : nullptr;
    if (pilot != nullptr && pilot->flare_active) {
      // The pilot's flag alone is not enough: flare_state becomes 1 only when a projectile of kind
      // 3 owned by this slot is found, since position and velocity come from it. The first match
      // wins.
      for (const auto& projectile : relay_projectiles) {
        if (projectile.kind == 3 && projectile.owned && projectile.owner_slot == slot) {
          subject.flare_state = 1;
          subject.flare_id = pilot->flare_id;
          subject.flare_position = projectile.position;
          subject.flare_velocity = projectile.velocity;
          break;
        }
      }
    }
    if (has_owner && slot == owner_slot) {
      subject.local_marker = local_marker;
    } else {
      subject.local_marker = pilot != nullptr && pilot->marker ? *pilot->marker : 0;
    }
  }

  if (camera.camera) {
    const Vec3 eye = camera.camera->eye;
    FlybyChoice projectile_flyby;
    for (const auto& projectile : relay_projectiles) {
      if (projectile.kind != 0) continue;
      // With an owner, only the owner's own shots are skipped and unowned ones still count.
      // Without an owner, unowned projectiles are skipped instead.
      if (has_owner ? (projectile.owned && projectile.owner_slot == owner_slot) : !projectile.owned) continue;
      // The offset sets projectile identifiers apart from ships, which are offered under their
      // plain slot: projectile 7 becomes 1007. The sum saturates instead of overflowing, and one
      // that is still negative is skipped.
      const std::int32_t id = veva_varu::saturating_add(projectile.id, std::int32_t{1000});
      if (id < 0) continue;
      projectile_flyby.offer(id, projectile.position, projectile.velocity, eye, kProjectileFlybyRange2,
                             kProjectileFlybySpeed2);
    }
    frame.projectile_flyby = projectile_flyby.best;


    FlybyChoice ship_flyby;
    for (const ShipFrame& ship : world_frame->ships()) {
      if (ship.present == 0 || ship.queued != 0) continue;
      if (has_owner && ship.player_slot == owner_slot) continue;
      ship_flyby.offer(ship.player_slot, ship.position, ship.velocity, eye, kShipFlybyRange2, kShipFlybySpeed2);
    }
    frame.ship_flyby = ship_flyby.best;
  }

  // Cleared first for the same reuse of the scratch frame; without a strategic presentation no old
  // identifiers remain.
  frame.deployables = {};
  if (strategic) {
    for (std::size_t i = 0; i < frame.deployables.size(); ++i) frame.deployables[i] = strategic->deployables[i].id;
  }
  return true;
}

// Keeps at most one cosmetic world, matched to the arena. The ready and fallback marks remember
// the arena of the last attempt, so a failed build is not tried again every frame, only after the
// arena changes or the world has been unwanted for a frame.
void WorldPresentation::keep_cosmetic_world(const WorldPresentationInput& input) {
  qorv_host_api::ProductHost& host = *input.host;
  const qorv_arena_data::PreparedArena* arena = input.arena;
  const bool wanted = input.installed_ship != nullptr && arena != nullptr && input.same_process == nullptr &&
                      input.cosmetic_physics_allowed;
  if (!wanted) {
    retire_cosmetic_world(host);
    cosmetic_ready.clear();
    cosmetic_fallback.clear();
    return;
  }
  if (cosmetic_physics && cosmetic_ready.holds(*arena)) return;
  if (cosmetic_fallback.holds(*arena)) return;
  // The old world must go before the build, because the host has room for only one.
  retire_cosmetic_world(host);
  cosmetic_ready.clear();
  cosmetic_fallback.clear();
  // Set by the build through a reference, so that it is known even when the build fails; the
  // failure path below depends on it.
  bool created = false;
  auto built = world::RenderedCosmeticDestructionPhysics::build(host, *arena, input.installed_ship, created);
  if (built) {
    cosmetic_physics = std::move(*built);
    cosmetic_ready.mark(*arena);
    const std::string line = "[cosmetic-physics] phase=ready owner=remote-rendered arena=" + arena->arena_id +
                             " staticCompounds=" + std::to_string(cosmetic_physics->static_compounds.size()) +
                             " terrainBodies=" + std::to_string(cosmetic_physics->terrain_bodies) +
                             " gameplayBodies=0 transformStream=0";
    (void)qorv_host_api::log(host, qorv_host_api::kLogInfo, "cosmetic-physics", line);
    return;
  }
  // Only a world this build created is destroyed: a refused creation may
  // mean another owner holds the host's one world.
  if (created) host.destroy_physics_world();
  cosmetic_fallback.mark(*arena);
  const std::string line = "[cosmetic-physics] phase=fallback owner=remote-rendered arena=" + arena->arena_id +
                           " error=" + std::string(qorv_runtime::message(built.error()));
  (void)qorv_host_api::log(host, qorv_host_api::kLogNotice, "cosmetic-physics", line);
}

// Waits for the owner's return while armed, and after the delay fixes one shot of the killer. It
// reads world_frame, so it must follow step 3, and it runs before the camera so that a disarmed or
// started state counts in the same frame.
void WorldPresentation::step_elimination_camera(float delta) {
  world::EliminationCamera& e = camera.elimination_camera;
  if (!e.armed()) return;
  const ShipFrame* own = world_frame ? world_frame->find(e.own_slot) : nullptr;
  // Latched, because the presented ship may still look alive when the camera is armed. Only a ship
  // seen down and then alive ends the view; one missing from the frame counts as neither.
  if (own != nullptr && (own->present == 0 || own->hull <= 0.0f)) e.seen_down = 1;
  const bool alive = own != nullptr && own->present != 0 && own->hull > 0.0f;
  if (e.seen_down != 0 && alive) {
    e = world::EliminationCamera{};
    camera.camera_rig.reset();
    return;
  }
  e.elapsed = std::min(e.elapsed + elapsed(delta), kEliminationCap);
  // Once started the shot is not chosen again, so eye and focus stay where the killer was at that
  // moment. If the killer is not in the frame, started stays 0 and the next frame tries again.
  if (e.started != 0 || e.killer_known == 0 || !std::isfinite(e.elapsed) || e.elapsed < kEliminationDelay) return;
  const ShipFrame* killer = world_frame ? world_frame->find(e.killer_slot) : nullptr;
  if (killer == nullptr) return;
  // Offset by 32 units on each axis, about 55 units away: a killer at (100, 10, 0) gives an eye at
  // (132, 42, 32).
  e.eye = {killer->position[0] + 32.0f, killer->position[1] + 32.0f, killer->position[2] + 32.0f};
  e.focus = killer->position;
  e.marker = 1;
  e.focus_known = 1;
  e.started = 1;
}

namespace world {

// Gives a fact on nearly every frame, but measures velocity only when a period is full; in
// between, the fact carries the new position with the last velocity and an unchanged sequence.
// There is none without a camera or live match, on the first frame after that, or on a jump.
std::optional<AudioFact> advance_listener_motion(ListenerMotion& l, const std::optional<Vec3>& camera_position,
                                                 bool match_live, bool replaying, float frame_delta) {
  if (!camera_position || !match_live) {
    // Dropping the previous position makes the next valid frame a mere starting point, so movement
    // across the gap is never taken for speed.
    l.previous.reset();
    l.velocity = {};
    return std::nullopt;
  }
  l.accumulator += elapsed(frame_delta);
  const Vec3 position = *camera_position;
  if (!l.previous) {
    l.previous = position;
    return std::nullopt;
  }
  if (l.accumulator >= kListenerPeriod) {
    // With 0.07 s gathered, the interval is 0.07 and 0.02 is carried over. After a 0.3 s stall the
    // interval is held to 0.1 and the carry to 0.05, so a long stall causes at most one early
    // measurement and no run of them.
    l.interval = std::min(l.accumulator, 0.1f);
    l.accumulator = std::clamp(l.accumulator - kListenerPeriod, 0.0f, kListenerPeriod);
    const Vec3 step = difference(position, *l.previous);
    // Stored before the jump test, so that a camera cut costs one measurement and the next step
    // starts from the new place.
    l.previous = position;
    const float step2 = length2(step);
    if (!std::isfinite(step2) || step2 > kListenerMaxStep2) {
      l.velocity = {};
      return std::nullopt;
    }
    // A step of 14 units over 0.07 s gives 200 units per second. Above 600 the vector is shortened
    // below but keeps its direction: 1200 is halved.
    const float scale = 1.0f / std::max(l.interval, 0.001f);
    l.velocity = {step[0] * scale, step[1] * scale, step[2] * scale};
    const float speed = std::sqrt(length2(l.velocity));
    if (speed > kListenerMaxSpeed) {
      const float down = kListenerMaxSpeed / speed;
      l.velocity = {l.velocity[0] * down, l.velocity[1] * down, l.velocity[2] * down};
    }
    l.sample_count = veva_varu::saturating_add(l.sample_count, std::uint64_t{1});
  }
  AudioFact fact;
  fact.values = {l.interval, 0.0f, 0.0f, 0.0f};
  fact.id = 1;
  fact.sequence = l.sample_count;
  fact.mode = replaying ? 3 : 1;
  fact.position = position;
  fact.vector = l.velocity;
  fact.kind = 1;
  return fact;
}

}  // namespace world

// Must follow the camera step, whose eye, view and replay it reads. The replay's flybys are sent
// only along with a listener fact, so a starting frame or a jump silences them too.
void WorldPresentation::advance_listener(RenderedPresentationRelay& relay, float delta) {
  std::optional<Vec3> position;
  if (camera.camera) position = camera.camera->eye;
  const bool replaying = camera.normal_view == world::CameraView::Replay && camera.replay != nullptr;
  if (const auto fact = world::advance_listener_motion(listener_motion, position, match_live(), replaying, delta)) {
    relay.submit_audio_fact(*fact);
    // The replay's flybys are heard with it.
    if (replaying) {
      const world::ReplayFlybys& flybys = camera.replay->flybys;
      for (const auto& [flyby, kind] : {std::pair{&flybys.projectile, 2u}, std::pair{&flybys.ship, 3u}}) {
        if (flyby->present != 1) continue;
        AudioFact f;
        // Shifted by one so that the identifier is never zero; a negative one counts as 0 and
        // becomes 1. Widening before the addition keeps the largest value from overflowing.
        f.id = static_cast<std::uint64_t>(std::max(flyby->id, 0)) + 1;
        f.sequence = 0;
        f.mode = 1;
        f.position = flyby->position;
        f.vector = flyby->velocity;
        f.kind = kind;
        relay.submit_audio_fact(f);
      }
    }
  }
}

// Copies the sample out of the camera's replay, and clears it when there is none so that an old
// sample does not outlast its replay.
void WorldPresentation::take_replay_sample() {
  if (camera.replay && camera.replay->sample) {
    replay_sample = *camera.replay->sample;
  } else {
    replay_sample.reset();
  }
}

}  // namespace qorv_game_product
