#pragma once
// The network observers: in networked play against a real server the client
// watches what the network delivers of two staged encounters and prints one
// verdict an outside runner reads. The beam observer ("network-beam")
// follows the local ship's sustained beam onto an opposing ship: the beam
// comes up on that ship, is presented on it, ends, and leaves both the
// source's energy and the target's shield lower. The ramming observer
// ("network-ramming") follows a ram between the local ship and another:
// both shields drop, the impact is presented once and the ships come to
// rest apart. The server stages both encounters; the beam's pilot is the
// scripted one the launch armed. The observers count frames of a lobby that
// shows "playing" where they speak of ticks. A failure writes its
// "observer-failed" line and ends the update with code 79. Main thread only.
#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qorv_game_product/presentation_camera.h"

namespace qorv_host_api {
class LogSink;
class ProductHost;
}  // namespace qorv_host_api

namespace qorv_game_product {
class GameApplication;
struct LiveCommand;
}  // namespace qorv_game_product

namespace qorv_game_product::network_beam_observer {

inline constexpr std::string_view kCategory = "network-beam";
inline constexpr std::uint32_t kObserverFailed = 79;
// Budgets in observed frames: the whole scenario, the beam's coming up in
// phase 1 and the settling after it.
inline constexpr std::uint32_t kMaximumTicks = 1200;
inline constexpr std::uint32_t kActiveTimeoutTicks = 541;
inline constexpr std::uint32_t kSettleTimeoutTicks = 300;
inline constexpr std::uint32_t kStableTicksNeeded = 24;
inline constexpr float kMaximumBeamLength = 300.0f;
// How far below its armed value a minimum must fall to count as a drop.
inline constexpr float kDropMargin = 0.01f;

// Exactly 32 lower-case hexadecimal characters.
bool is_lower_hex_run_id(std::string_view text);

// One presented ship as both observers read it. The beam fields come from
// the replicated ship: the trigger and the weapon-active flag are the
// beam's emitting bit (only the sustained beam emits, so the weapon mode is
// 1 while it does), the contact is the player the beam touches.
struct ObservedShip {
  std::uint8_t player = 0;
  bool active = false;  // the ship is in play
  Vec3 position{};
  Vec3 velocity{};
  float shield = 0.0f;  // percent
  float energy = 0.0f;
  std::uint16_t burst = 0;  // the beam's ramp, permille
  bool trigger = false;
  bool weapon_active = false;
  std::uint8_t weapon_mode = 0;  // 1 the sustained beam
  std::optional<std::uint8_t> contact;
};

// The presented beam of the source ship.
enum class ContactState : std::uint8_t { None = 0, Contact = 1, Absent = 2 };
struct BeamPresentation {
  std::uint64_t visible_beams = 0;
  float length = 0.0f;  // world units
  ContactState contact_state = ContactState::Absent;
  std::uint8_t contact_player = 0;
};

enum class NetworkBeamObserverFailure : std::uint8_t {
  TickOverflow,
  MaximumTicks,
  MissingSubject,
  ActiveTimeout,
  InvalidActiveState,
  PresentationMissing,
  SettleTimeout,
  HostLog,
};
std::string_view failure_name(NetworkBeamObserverFailure failure);

using Outcome = std::expected<void, NetworkBeamObserverFailure>;

// The scenario's record: phase 0 waiting for subjects, 1 armed, 2 active,
// 3 settling, 4 passed.
struct NetworkBeamObserver {
  std::uint8_t phase = 0;
  std::uint32_t fixed_ticks = 0;  // frames observed while playing
  std::uint32_t phase_ticks = 0;  // frames in the current phase
  float armed_energy = 0.0f;
  float armed_shield = 0.0f;
  std::uint32_t active_ticks = 0;  // saturating
  std::uint32_t stable_ticks = 0;  // saturating
  float minimum_energy = std::numeric_limits<float>::infinity();
  float minimum_shield = std::numeric_limits<float>::infinity();
  std::optional<std::uint8_t> source;
  std::optional<std::uint8_t> target;
  bool beam_seen = false;
  bool contact_seen = false;
  std::uint32_t presented_frames = 0;  // frames of phase 2 that presented the beam

  // Phase 1: waits for the source's trigger, then checks the beam's state
  // and its presentation; enters phase 2 on the first presented contact.
  Outcome await_active(qorv_host_api::LogSink& log, const ObservedShip& source, const ObservedShip& target,
                       const BeamPresentation& beam);
  // Phase 3: passes after 24 stable frames in a row (no beam, both minima
  // dropped), within 300 frames.
  Outcome settle(qorv_host_api::LogSink& log, bool beam_visible, std::uint8_t source, std::uint8_t target,
                 ContactState contact);
  // Lowers both minima to this frame's values; a NaN is ignored.
  void lower_minima(float source_energy, float target_shield);
};

// What the observer reads of one frame.
struct BeamFrame {
  bool playing = false;  // the lobby view shows "playing"
  std::optional<std::uint8_t> local;
  std::span<const ObservedShip> ships;  // in presentation order
  BeamPresentation beam;
  std::string_view arena = "unknown";
};

// One frame of the observer: counts the frame, arms on the local ship and
// the first other active one, then steps the phase.
Outcome observe(NetworkBeamObserver& observer, qorv_host_api::LogSink& log, const BeamFrame& frame);

// The observer on the application's frame; 79 after its failure line.
std::expected<void, std::uint32_t> advance_network_beam_observer(GameApplication& app,
                                                                 qorv_host_api::ProductHost& host,
                                                                 NetworkBeamObserver& observer);
// The scripted pilot flies the local ship while the lobby plays: its flight,
// weapon and target replace the command's. 79 after "[network-beam]
// pilot-failed error=..." when the pilot fails.
std::expected<void, std::uint32_t> prepare_network_beam_pilot_command(GameApplication& app,
                                                                      qorv_host_api::ProductHost& host,
                                                                      LiveCommand& command, float delta);

}  // namespace qorv_game_product::network_beam_observer

namespace qorv_game_product::network_ramming_observer {

using network_beam_observer::ObservedShip;

inline constexpr std::string_view kCategory = "network-ramming";
inline constexpr std::uint32_t kObserverFailed = 79;
inline constexpr std::uint32_t kMaximumTicks = 1200;
inline constexpr std::uint32_t kBaselineTicks = 30;   // still frames after arming
inline constexpr std::uint32_t kDamageTimeoutTicks = 420;
inline constexpr std::uint32_t kSettleTimeoutTicks = 300;
inline constexpr std::uint32_t kStableTicksNeeded = 30;
inline constexpr float kShieldTolerance = 0.001f;
inline constexpr float kPositionTolerance = 0.01f;
inline constexpr float kRestingSpeed = 0.05f;
inline constexpr float kFullShield = 100.0f;
inline constexpr float kDamagedShield = 99.999f;

// 0 "waiting", 1 "baseline", 2 "await-damage", 3 "settle", 4 finished.
enum class Stage : std::uint8_t { Waiting = 0, Baseline = 1, AwaitDamage = 2, Settle = 3, Finished = 4 };
std::string_view stage_name(Stage stage);

struct NetworkRammingObserverFailure {
  enum class Kind : std::uint8_t {
    TickOverflow,
    MaximumTicks,
    MissingSubject,
    DamageTimeout,
    PresentationCounterReset,
    DuplicatePresentation,
    SettleTimeout,
    FinalInvariant,
    HostLog,
  };
  Kind kind = Kind::TickOverflow;
  std::string stage;                     // MaximumTicks, MissingSubject
  std::uint32_t total_ticks = 0;         // MaximumTicks
  std::optional<std::uint8_t> source;    // MissingSubject
  std::optional<std::uint8_t> target;    // MissingSubject
  std::uint64_t ships = 0;               // MissingSubject
  std::uint32_t source_samples = 0;      // DamageTimeout
  std::uint32_t target_samples = 0;      // DamageTimeout
  std::uint64_t presentation_count = 0;  // PresentationCounterReset
  std::uint64_t presentation_baseline = 0;
  std::uint64_t collision_count = 0;
  std::uint64_t collision_baseline = 0;
  std::uint64_t presentation_events = 0;  // DuplicatePresentation, FinalInvariant
  std::uint64_t collision_feedback_events = 0;
  std::uint32_t stable_ticks = 0;  // SettleTimeout
  std::uint32_t source_shield_bits = 0;  // FinalInvariant
  std::uint32_t target_shield_bits = 0;

  static NetworkRammingObserverFailure of(Kind kind) {
    NetworkRammingObserverFailure failure;
    failure.kind = kind;
    return failure;
  }
};
// The failure in debug form: "DuplicatePresentation { presentation_events:
// 2, collision_feedback_events: 1 }"; a variant without fields by its name.
std::string failure_text(const NetworkRammingObserverFailure& failure);

using Outcome = std::expected<void, NetworkRammingObserverFailure>;

// The settling judge: the event counts since arming, and whether both ships
// rest apart with damaged shields.
struct NetworkRammingObserver {
  std::uint8_t phase = 0;  // 4 passed
  std::uint32_t phase_ticks = 0;
  std::uint32_t fixed_ticks = 0;
  float previous_source_x = 0.0f;
  float previous_source_z = 0.0f;
  float previous_target_x = 0.0f;
  float previous_target_z = 0.0f;
  float previous_source_shield = 0.0f;
  float previous_target_shield = 0.0f;
  std::uint64_t presentation_baseline = 0;
  std::uint64_t collision_feedback_baseline = 0;
  std::uint32_t source_health_loss_samples = 0;
  std::uint32_t target_health_loss_samples = 0;
  std::uint32_t stable_ticks = 0;  // saturating

  // One settling frame with the presentation events and the collision
  // feedback events counted so far; writes the final and passed lines.
  Outcome settle(qorv_host_api::LogSink& log, const ObservedShip& source, const ObservedShip& target,
                 std::uint64_t presentation_count, std::uint64_t collision_feedback_count);
  // The previous sample becomes these two ships.
  void take_sample(const ObservedShip& source, const ObservedShip& target);
};

// New collision reports of the local ship: each change of its replicated
// collision sequence to a non-zero value is one.
struct CollisionFeedback {
  std::uint32_t last_sequence = 0;
  std::uint64_t events = 0;  // saturating
  void observe(std::uint32_t sequence);
};

// The scenario's record; `machine` judges the settling.
struct NetworkRammingRecord {
  bool armed = false;
  Stage stage = Stage::Waiting;
  std::uint32_t stage_ticks = 0;  // saturating
  std::uint32_t total_ticks = 0;
  std::uint8_t source = 0;  // the local player
  std::uint8_t target = 0;
  float baseline_source_shield = 0.0f;
  float baseline_target_shield = 0.0f;
  float last_source_shield = 0.0f;
  float last_target_shield = 0.0f;
  // The two ships at contact: x and z of each, and their shields.
  std::array<float, 4> contact_positions{};
  std::array<float, 2> contact_shields{};
  std::uint64_t armed_arena_tick = 0;
  CollisionFeedback collisions;
  NetworkRammingObserver machine;
};

struct RammingFrame {
  bool playing = false;  // the lobby view shows "playing"
  std::optional<std::uint8_t> local;
  std::span<const ObservedShip> ships;  // in presentation order
  std::string_view arena = "unknown";
  std::uint64_t arena_tick = 0;
  std::uint64_t presentation_events = 0;  // impacts presented on the local ship
};

// One frame of the ramming scenario: nothing outside "playing" or once
// finished; else counts the frame, arms on full shields and steps the stage.
Outcome observe(NetworkRammingRecord& record, qorv_host_api::LogSink& log, const RammingFrame& frame);

std::expected<void, std::uint32_t> advance_network_ramming_observer(GameApplication& app,
                                                                    qorv_host_api::ProductHost& host,
                                                                    NetworkRammingRecord& record);

}  // namespace qorv_game_product::network_ramming_observer
