// The strategic layer's sounds: structure and relay-shield cues, the
// relay-construction and deployable-fabrication loops and the power-node
// hum.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>

#include "qorv_arena_data/arena.h"
#include "qorv_client/presentation/world_interpolation.h"
#include "qorv_game_presentation/socket_frame.h"
#include "qorv_game_product/power_field.h"
#include "qorv_game_product/relay/relay_audio.h"
#include "qorv_protocol/lobby_state.h"
#include "qorv_protocol/strategic_state.h"
#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"

namespace qorv_game_product::relay {

namespace qa = qorv_presentation::audio;
namespace sf = qorv_game_presentation::socket_frame;

namespace {

using veva_varu::numeric::i128_to_f32;

constexpr std::uint16_t kComplete = 1000;  // permille

// Strategic cues on the shared hold slots.
constexpr double kShieldHitHold = 0.8;
constexpr float kShieldHitPitch = 0.64f;
constexpr double kShieldRestoredHold = 1.5;
constexpr float kShieldRestoredPitch = 1.58f;
constexpr double kDestructionHold = 5.860875;  // the length of "sounds/explosion-heavy.wav"

// The hum of a live node: full inside 36 units, easing out to nothing at
// 240.
constexpr float kLiveNodeRadius = 240.0f;
// The square of kLiveNodeRadius, 240 * 240; the two must change together.
constexpr float kLiveNodeRadiusSquared = 57'600.0f;
constexpr float kLiveNodeFullDistance = 36.0f;
// The radius less the full distance, 240 - 36, so the easing reaches its end exactly at the
// radius.
constexpr float kLiveNodeEase = 204.0f;
constexpr float kLiveNodeLevel = 0.75f;
// The hum of a hostile field carries much farther.
constexpr float kHostileFieldRadius = 984.0f;
constexpr std::uint32_t kFullStrength = 65'536;  // and above: the field at its full 1000 permille
// Equals 0.16 + 0.62, the level hostile_field_hum computes for a strength of 1000, so the two
// branches meet there.
constexpr float kFullStrengthLevel = 0.78f;
// The hum is heard in full within 24 units and rolls off gently.
constexpr float kHumFloorDistance = 24.0f;
constexpr float kHumRolloff = 0.85f;

const qa::AudioAssetLocator& hum_asset() {
  // Resolved on the first call and kept for the life of the program, so the returned reference
  // stays valid.
  static const qa::AudioAssetLocator asset = compiled_asset("sounds/power-node-hum.wav");
  return asset;
}

const qa::AudioAssetLocator& thrust_asset() {
  // Shared by the construction and fabrication loops, which set_strategic_loops tells apart by
  // source id, pitch and range.
  static const qa::AudioAssetLocator asset = compiled_asset("sounds/lateral-thrust.wav");
  return asset;
}

// The arena's socket for strategic lane `lane`, unless it is missing or a
// hangar root (a hangar carries no relay or core of its own).
const qorv_arena_data::ArenaSocket* structure_socket(const qorv_arena_data::PreparedArena& arena, std::size_t lane) {
  const auto& sockets = arena.data.sockets;
  // The lanes come from the replicated state and the sockets from the arena, so a lane index may
  // lie past the sockets.
  if (lane >= sockets.size()) return nullptr;
  const auto& socket = sockets[lane];
  // The pointer refers into the arena's own socket list and is valid only as long as that list.
  return socket.kind == qorv_arena_data::ArenaSocketKind::HangarRoot ? nullptr : &socket;
}

// Where a socket's structure stands.
game_audio::Vec3 socket_base(const qorv_arena_data::PreparedArenaData& arena,
                             const qorv_arena_data::ArenaSocket& socket) {
  return {i128_to_f32(socket.world_x), sf::socket_base_height(arena, socket, false), i128_to_f32(socket.world_z)};
}

// The first structure still going up, on a socket that can carry one.
ProgressLoop construction_loop(const qorv_arena_data::PreparedArena& arena,
                               std::span<const qorv_protocol::StrategicSocketState> lanes) {
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    const auto& lane = lanes[i];
    // A lane with no structure has nothing going up, even when its permille is below complete.
    if (lane.construction_permille >= kComplete || lane.structure == 0) continue;
    const auto* socket = structure_socket(arena, i);
    if (socket == nullptr) continue;
    ProgressLoop loop;
    loop.active = true;
    // Counted from 1, because the sequence becomes the source's generation and set_strategic_loops
    // raises 0 to 1. Lanes 0 and 1 would otherwise share generation 1, and a move between them
    // would not show as a new sound.
    loop.sequence = i + 1;
    loop.position = socket_base(arena.data, *socket);
    loop.progress = sf::thousandths(lane.construction_permille);
    return loop;
  }
  return {};
}

// The first deployable still being fabricated that has not been shot down.
ProgressLoop fabrication_loop(const qorv_protocol::StrategicState& state) {
  for (const auto& deployable : state.deployables()) {
    // A deployable with a required amount of 0 and nothing fabricated counts as finished here,
    // which keeps the division below from being 0 / 0.
    if (deployable.fabrication >= deployable.fabrication_required || deployable.lifecycle != 0 ||
        deployable.health == 0) {
      continue;
    }
    ProgressLoop loop;
    loop.active = true;
    // The id serves as the generation, so when another deployable becomes the first in progress,
    // the loop is submitted as a new sound.
    loop.sequence = deployable.id;
    loop.position = {sf::thousandths(deployable.position[0]), sf::thousandths(deployable.position[1]),
                     sf::thousandths(deployable.position[2])};
    loop.progress = i128_to_f32(deployable.fabrication) / i128_to_f32(deployable.fabrication_required);
    loop.efficiency = sf::thousandths(deployable.efficiency);
    return loop;
  }
  return {};
}

// A strategic update's positional event: 0 shield hit, 1 shield collapse,
// 2 shield restored, 3 a structure or hangar destroyed.
enum class EventKind : std::uint8_t { ShieldHit = 0, ShieldCollapse = 1, ShieldRestored = 2, Destroyed = 3 };

// The live node nearest the ship's planar position within the node radius
// (the lower lane on a tie), with its planar distance.
struct LiveNode {
  std::size_t lane = 0;
  float distance = 0.0f;
};

std::optional<LiveNode> nearest_live_node(const qorv_arena_data::PreparedArena& arena,
                                          std::span<const qorv_protocol::StrategicSocketState> lanes, float x,
                                          float z) {
  std::optional<LiveNode> nearest;
  // Starting from the squared radius makes one comparison serve as both range check and nearest
  // check; a node at exactly 240 units is out.
  float nearest_squared = kLiveNodeRadiusSquared;
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    const auto& lane = lanes[i];
    // A node hums only when it is fully built, owned, undestroyed and powered; failing any one of
    // these leaves it out.
    if (lane.construction_permille != kComplete || lane.structure == 0 ||
        lane.owner == qorv_protocol::ReplicatedTeam::None || lane.health == 0 || !lane.powered) {
      continue;
    }
    const auto* socket = structure_socket(arena, i);
    if (socket == nullptr) continue;
    const float dx = x - i128_to_f32(socket->world_x);
    const float dz = z - i128_to_f32(socket->world_z);
    const float squared = dx * dx + dz * dz;
    // The strict comparison keeps the lower lane on a tie, and its negated form also rejects a NaN
    // distance.
    if (!(squared < nearest_squared)) continue;
    nearest_squared = squared;
    nearest = LiveNode{i, 0.0f};
  }
  // The root is taken once, for the winner, since the search itself needs only squares.
  if (nearest) nearest->distance = std::sqrt(nearest_squared);
  return nearest;
}

// The own player's lobby slot, when the player flies it.
const qorv_protocol::LobbySlot* controlled_slot(const qorv_protocol::LobbyState& lobby, std::uint8_t player) {
  for (const auto& slot : lobby.slots()) {
    if (slot.player_id != player) continue;
    // The first slot with this id decides. If its controller is not a human, the result is null
    // and sample_power_node fades the hum.
    return slot.controller == qorv_protocol::LobbyController::Human ? &slot : nullptr;
  }
  return nullptr;
}

}  // namespace

// Level and pitch rise with strength, and two slow sines driven by the time make the pitch waver
// by less than 0.04 either way. A strength of 500 gives s = 0.5, a level of 0.16 + 0.31 = 0.47 and
// a pitch around 0.42 + 0.04 = 0.46.
HumTarget hostile_field_hum(std::uint32_t strength, double time) {
  const bool full = strength >= kFullStrength;
  const float s = full ? 1.0f : veva_varu::numeric::u32_to_f32(strength) / 1000.0f;
  float t = veva_varu::numeric::f64_to_f32(time) * (2.0f * std::numbers::pi_v<float>);
  // An infinite or NaN time would turn the sines, and with them the pitch, into NaN.
  if (!std::isfinite(t)) t = 0.0f;
  HumTarget target;
  target.level = full ? kFullStrengthLevel : 0.16f + 0.62f * s;
  target.pitch = 0.42f + 0.08f * s + 0.026f * std::sin(0.58f * t) + 0.011f * std::sin(1.16f * t + 0.7f);
  return target;
}

void RelayAudio::sample_strategic(const RelayAudioInput& in) {
  if (in.strategic == nullptr || in.arena == nullptr) {
    // Only the flags are cleared. Sequence and position stay, so set_strategic_loops submits the
    // stopped loops with the generation they had.
    construction_.active = false;
    fabrication_.active = false;
    strategic_ = StrategicCache{};
    return;
  }
  const qorv_protocol::StrategicState& state = *in.strategic;
  const qorv_arena_data::PreparedArena& arena = *in.arena;
  const auto lanes = power_field::socket_lanes(state);

  // Both loops depend on the current state alone, so they are refreshed before the tick checks
  // below can return.
  construction_ = construction_loop(arena, lanes);
  fabrication_ = fabrication_loop(state);

  // A new arena, or a tick older than the cache (a new epoch), starts the
  // comparison afresh: nothing plays until the next update.
  const auto digest = state.arena_digest().to_bytes();
  if (!strategic_.valid || strategic_.arena_digest != digest || state.tick() < strategic_.tick) {
    strategic_.valid = true;
    strategic_.arena_digest = digest;
    strategic_.tick = state.tick();
    // Stores this state as the baseline that the next newer tick is compared with.
    strategic_.capture.capture(digest, state);
    return;
  }
  // The same tick can be sampled on several frames; returning here keeps its events from being
  // raised again.
  if (state.tick() == strategic_.tick) return;

  const auto previous = strategic_.capture.entries();
  struct Event {
    EventKind kind;
    game_audio::Vec3 position;
  };
  // At most one event per comparison. They are handled in array order, so a socket's explosion
  // reaches the shared destruction slot before a relay collapse or a hangar's explosion from the
  // same update.
  std::array<std::optional<Event>, 3> events{};
  if (auto at = strategic_audio::first_socket_explosion(arena, previous, lanes, lanes.size())) {
    events[0] = Event{EventKind::Destroyed, *at};
  }
  if (auto cue = strategic_audio::select_relay_cue(arena, previous, lanes, lanes.size())) {
    // The cue's number is taken over unchanged, so the EventKind values have to stay in step with
    // the cue kinds.
    events[1] = Event{static_cast<EventKind>(cue->kind), cue->position};
  }
  const auto& hangars = state.hangars();
  if (auto at = strategic_audio::first_hangar_explosion(arena, strategic_.capture.hangars[0],
                                                        strategic_.capture.hangars[1], hangars[0], hangars[1])) {
    events[2] = Event{EventKind::Destroyed, *at};
  }
  // Must follow all three comparisons: the hangar check reads the old values straight from the
  // capture, and storing the new state earlier would leave no difference to find.
  strategic_.capture.capture(digest, state);
  strategic_.tick = state.tick();

  for (const auto& event : events) {
    if (!event) continue;
    switch (event->kind) {
      case EventKind::ShieldHit:
        // Shield hits and restorations are held without checking whether their slot is still
        // sounding, unlike the destruction case below.
        hold(game_audio::kShieldHitSlot, game_audio::kPlasmaBoltAsset, kShieldHitHold, event->position, 1.0f,
             kShieldHitPitch);
        break;
      case EventKind::ShieldRestored:
        hold(game_audio::kShieldRestoredSlot, game_audio::kSonicBoomAsset, kShieldRestoredHold, event->position, 1.0f,
             kShieldRestoredPitch);
        break;
      case EventKind::ShieldCollapse:
      case EventKind::Destroyed: {
        // One heavy explosion at a time: a second destruction while the
        // first still rings is not restarted.
        if (audio_.semantic_slots()[game_audio::kStrategicDestructionSlot].live_at(clock_)) {
          // A suppressed explosion is dropped, not queued; only the counters record it.
          strategic_suppressed_ = veva_varu::saturating_add(strategic_suppressed_, std::uint64_t{1});
          auto& evidence = audio_.power_grid_evidence();
          if (evidence.enabled) {
            evidence.semantic_attempts = veva_varu::saturating_add(evidence.semantic_attempts, std::uint64_t{1});
            evidence.semantic_suppressions =
                veva_varu::saturating_add(evidence.semantic_suppressions, std::uint64_t{1});
          }
          break;
        }
        hold(game_audio::kStrategicDestructionSlot, game_audio::kExplosionHeavyAsset, kDestructionHold,
             event->position, 1.0f, 1.0f);
        break;
      }
    }
  }
}

// Picks the hum's target for the frame: a live node nearby first, then a hostile field, else a
// fade. Each path calls update_power_node exactly once with the frame's delta, and a new path
// should do the same so that the hum keeps moving with time.
void RelayAudio::sample_power_node(const RelayAudioInput& in) {
  const float dt = in.delta;
  const auto fade = [&] {
    // A node index past the arena's sockets fades the hum out.
    static const qorv_arena_data::PreparedArenaData kNoSockets{};
    // Without an arena there is still data to pass: an empty socket list, whose size of 0 is again
    // an index past its end.
    const auto& data = in.arena != nullptr ? in.arena->data : kNoSockets;
    audio_.update_power_node(data, data.sockets.size(), 0.0f, 0.0f, 1.0f, dt);
  };
  // Outside a match in play, or without the data to place the player's ship, the hum fades through
  // the same update.
  if (in.strategic == nullptr || in.arena == nullptr || in.lobby == nullptr || !in.assigned_player ||
      in.presented == nullptr || in.lobby->phase() != qorv_protocol::LobbyPhase::Playing) {
    return fade();
  }
  const auto* slot = controlled_slot(*in.lobby, *in.assigned_player);
  const auto* ship = in.presented->find(*in.assigned_player);
  // A slot without a human at the controls, or a ship that is not present, also leaves no
  // listening position for the hum.
  if (slot == nullptr || ship == nullptr || ship->present == 0) return fade();

  const qorv_arena_data::PreparedArena& arena = *in.arena;
  const qorv_protocol::StrategicState& state = *in.strategic;
  const float x = ship->position[0];
  const float z = ship->position[2];
  // A live node in range wins over any hostile field, even a stronger one, because the field is
  // looked up only after this returns.
  if (auto node = nearest_live_node(arena, power_field::socket_lanes(state), x, z)) {
    // The clamp holds k at 0 within 36 units, and the next line eases smoothly from there. At
    // distance 138, k = 102 / 204 = 0.5, the eased part is (3 - 1) * 0.25 = 0.5, and the level is
    // 0.5 * 0.75 = 0.375.
    const float k = std::clamp((node->distance - kLiveNodeFullDistance) / kLiveNodeEase, 0.0f, 1.0f);
    const float level = (1.0f - (3.0f - 2.0f * k) * k * k) * kLiveNodeLevel;
    audio_.update_power_node(arena.data, node->lane, kLiveNodeRadius, level, 1.0f, dt);
    return;
  }
  // The field lookup works on integer coordinates, and the saturating conversion keeps a position
  // beyond the integer range at its limit.
  const auto field = power_field::hostile_power_field(
      arena.data.sockets, state, static_cast<std::uint8_t>(slot->team),
      veva_varu::numeric::f32_to_i32_saturating(x), veva_varu::numeric::f32_to_i32_saturating(z));
  if (field) {
    // The pitch wavers with the input's time, so the target is worked out anew on each call.
    const HumTarget target = hostile_field_hum(field->strength, in.time);
    audio_.update_power_node(arena.data, field->socket, kHostileFieldRadius, target.level, target.pitch, dt);
    return;
  }
  fade();
}

// Submits the three loops on every call, the idle ones with a state flag of 0, from what the
// sampling methods last stored. It changes nothing in the object, so sampling has to come first
// for the frame to be current. The first error ends it, leaving later loops unset.
std::expected<void, qa::AudioFrameError> RelayAudio::set_strategic_loops(qa::AudioFrame& frame) const {
  const auto loop = [&](std::uint64_t id, const qa::AudioAssetLocator& asset, bool playing, std::uint64_t sequence,
                        const game_audio::Vec3& position, float gain, float pitch,
                        const qa::AudioAttenuation& range) {
    qa::AudioSource source;
    source.id = id;
    source.asset = asset;
    source.position = position;
    source.attenuation = range;
    // A sequence of 0 is raised to 1, so no loop is submitted with generation 0.
    source.generation = std::max<std::uint64_t>(sequence, 1);
    source.gain = gain;
    source.pitch = pitch;
    source.state_flag = playing ? 1 : 0;
    source.looping = 1;
    source.relative = 0;
    return frame.set_source(source);
  };

  const game_audio::PowerNodeLoop& hum = audio_.power_node();
  // The lower bounds keep the gain from going negative, the pitch above zero, and the maximum
  // distance no smaller than the reference distance of 24.
  if (auto set = loop(kPowerNodeHum, hum_asset(), hum.active, hum.node_id, hum.position,
                      std::max(hum.level, 0.0f) * effects_, std::max(hum.pitch, 0.01f),
                      {kHumFloorDistance, std::max(hum.maximum_distance, kHumFloorDistance), kHumRolloff});
      !set) {
    return set;
  }

  const ProgressLoop& building = construction_;
  // The pitch climbs with progress while the gain stays put: from 0.72 at the start through 0.86
  // at half to 1.0 when complete.
  if (auto set = loop(kRelayConstruction, thrust_asset(), building.active, building.sequence, building.position,
                      0.22f * effects_, 0.72f + 0.28f * building.progress, {45.0f, 600.0f, 1.0f});
      !set) {
    return set;
  }

  const ProgressLoop& fabricating = fabrication_;
  // An efficiency above 1 is capped at 0.22, the value the formula reaches at exactly 1; an
  // efficiency of 0.5 gives 0.08 + 0.07 = 0.15.
  const float efficiency_gain = fabricating.efficiency > 1.0f ? 0.22f : 0.08f + 0.14f * fabricating.efficiency;
  // Capped in the same way at 0.9, which is 0.56 + 0.34; half-finished work sounds at 0.73.
  const float progress_pitch = fabricating.progress > 1.0f ? 0.9f : 0.56f + 0.34f * fabricating.progress;
  return loop(kDeployableFabrication, thrust_asset(), fabricating.active, fabricating.sequence, fabricating.position,
              effects_ * efficiency_gain, progress_pitch, {54.0f, 720.0f, 0.92f});
}

}  // namespace qorv_game_product::relay
