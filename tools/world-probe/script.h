#pragma once
// The world-probe script: one command per line, `#` starts a comment, blank
// lines are skipped. The whole script is read before anything runs, so a
// malformed line refuses the script without output (docs/world-probe.md).
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qorv_game_product/world/presented_effects.h"

namespace world_probe {

// Player slots a script may name: those a world frame holds.
inline constexpr std::uint8_t kMaxSlot = 23;

// `owner S`: the relay knows the local player as slot S.
struct OwnerCommand {
  std::uint8_t slot = 0;
};

// `ship S X Y Z QW QX QY QZ [options]`: places or replaces the ship of slot
// S. The orientation is normalised; rotation is stored x, y, z, w.
struct ShipCommand {
  std::uint8_t slot = 0;
  std::array<float, 3> position{};
  std::array<float, 4> rotation{0.0f, 0.0f, 0.0f, 1.0f};
  std::array<float, 3> velocity{};
  std::uint8_t team = 1;
  float hull = 100.0f;
  bool present = true;
  bool queued = false;
  float pitch = 0.0f;  // cannon pitch, radians
  std::optional<std::uint16_t> materialization;  // the clock, in frames
  std::uint8_t beam = 0;  // the beam-on byte
  std::optional<std::uint8_t> beam_target;
  float beam_range = 0.0f;
  bool beam_dimmed = false;
  std::optional<std::uint16_t> charge;  // charging with this level (permille)
};

// `drop S`: the ship of slot S leaves the world.
struct DropCommand {
  std::uint8_t slot = 0;
};

// `display W H`: the host's display metrics and presentation surface.
struct DisplayCommand {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// `preference TEXT`: stores TEXT (the rest of the line, as written) under
// the camera view key and loads the camera preference.
struct PreferenceCommand {
  std::string text;
};

// `facts on|off`: print the audio facts the presentation hands the relay.
struct FactsCommand {
  bool on = false;
};

// The owner's record in the relay's latest authority frame, in record
// units: shield and armour in tenths, impact velocity in tenths of m/s.
struct AuthoritySample {
  std::uint64_t tick = 0;
  std::uint16_t shield = 0;
  std::uint16_t armour = 0;
  std::uint8_t flag = 0;
  std::int16_t impact_x = 0;
  std::int16_t impact_z = 0;
  friend bool operator==(const AuthoritySample&, const AuthoritySample&) = default;
};

// `frame DT [view=N] [cycle] [focus] [force] [next] [prev] [target=S]
// [ticks=N] [sample=...] [fov=DEG] [kick=PCT]`: one update of the world
// presentation.
struct FrameCommand {
  float delta = 0.0f;
  std::uint8_t view = 0;  // the requested normal view
  bool cycle = false;     // the view-cycle key was pressed
  bool focus = false;     // the player holds target focus
  bool force = false;     // tactical view forced
  bool next_subject = false;      // `next`: the next-subject key was pressed
  bool previous_subject = false;  // `prev`: the previous-subject key was pressed
  std::optional<std::uint8_t> target;
  std::optional<std::uint32_t> ticks;  // a same-process world that ran N ticks
  std::optional<AuthoritySample> sample;
  // The player's cockpit camera settings: field of view in degrees and
  // impact motion in percent.
  std::uint8_t fov = 0;
  std::uint8_t kick = 0;
};

struct ReplayCommand {};
struct ResetCommand {};
struct RetireCommand {};

// Projectile slots of the relay's presented world.
inline constexpr std::uint32_t kMaxProjectileSlot = 255;

// `projectile SLOT KIND X Y Z VX VY VZ [size=F] [opacity=F] [owner=S]`: the
// relay presents this projectile in SLOT until `drop-projectile SLOT`.
struct ProjectileCommand {
  std::uint8_t slot = 0;
  qorv_game_product::world::RelayProjectile projectile;
};
struct DropProjectileCommand {
  std::uint8_t slot = 0;
};

// `launch`, `shieldhit`, `hullhit`, `detonate`: one effect record queued on
// the relay for the next update. Launches and detonations are numbered by
// their event sequence in script order from 1.
struct EffectCommand {
  qorv_game_product::world::EffectRecord record;
};

// `eliminate VICTIM [attacker=S]`: an elimination queued on the relay.
struct EliminateCommand {
  std::uint8_t victim = 0;
  std::optional<std::uint8_t> attacker;
};

// The local player's controls: lift 0 none, 1 up, 2 down; boost 0 or 1;
// forward, strafe and yaw -1, 0 or 1.
struct LocalControls {
  std::uint8_t lift = 0;
  std::uint8_t boost = 0;
  std::int8_t forward = 0;
  std::int8_t strafe = 0;
  std::int8_t yaw = 0;
  friend bool operator==(const LocalControls&, const LocalControls&) = default;
};
// `controls [lift=L] [boost=B] [forward=F] [strafe=S] [yaw=Y]` hands these
// to every later update; `controls none` hands none (the start).
struct ControlsCommand {
  std::optional<LocalControls> controls;
};

// `installed 0|1`: whether the client reports the default ship installed.
struct InstalledCommand {
  bool on = true;
};
// `world-frame on|off`: whether the relay presents its world frame.
struct WorldFrameCommand {
  bool on = true;
};
// `arena ID`: the prepared arena of the assets' maps/ID.runtime-arena.json
// becomes the active arena.
struct ArenaCommand {
  std::string id;
};
// `deploy MS`: the relay's match deploys with MS milliseconds of its
// countdown left; `live`: the match runs (as at first).
struct DeployCommand {
  std::uint32_t countdown_ms = 0;
};
struct LiveCommand {};
struct CountersCommand {};
struct PublishCommand {};

using Command = std::variant<OwnerCommand, ShipCommand, DropCommand, DisplayCommand, PreferenceCommand,
                             FactsCommand, FrameCommand, ReplayCommand, ResetCommand, RetireCommand,
                             ProjectileCommand, DropProjectileCommand, EffectCommand, EliminateCommand,
                             ControlsCommand, InstalledCommand, WorldFrameCommand, ArenaCommand, CountersCommand,
                             PublishCommand, DeployCommand, LiveCommand>;

struct ScriptError {
  std::size_t line = 0;  // 1-based
  std::string reason;
};
// "line N: reason".
std::string message(const ScriptError& error);

std::expected<std::vector<Command>, ScriptError> parse_script(std::string_view text);

}  // namespace world_probe
