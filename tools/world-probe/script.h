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

// `frame DT [view=N] [cycle] [focus] [force] [target=S] [ticks=N]
// [sample=...]`: one update of the world presentation.
struct FrameCommand {
  float delta = 0.0f;
  std::uint8_t view = 0;  // the requested normal view
  bool cycle = false;     // the view-cycle key was pressed
  bool focus = false;     // the player holds target focus
  bool force = false;     // tactical view forced
  std::optional<std::uint8_t> target;
  std::optional<std::uint32_t> ticks;  // a same-process world that ran N ticks
  std::optional<AuthoritySample> sample;
};

struct ReplayCommand {};
struct ResetCommand {};
struct RetireCommand {};

using Command = std::variant<OwnerCommand, ShipCommand, DropCommand, DisplayCommand, PreferenceCommand,
                             FactsCommand, FrameCommand, ReplayCommand, ResetCommand, RetireCommand>;

struct ScriptError {
  std::size_t line = 0;  // 1-based
  std::string reason;
};
// "line N: reason".
std::string message(const ScriptError& error);

std::expected<std::vector<Command>, ScriptError> parse_script(std::string_view text);

}  // namespace world_probe
