#pragma once
// authority-probe's command line: what one run of the in-client authority is
// asked to do.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace authority_probe {

// The float nearest 1/60 s.
inline constexpr float kDefaultFrameSeconds = 1.0f / 60.0f;
// Frames a second of a LAN host run, on the monotonic clock.
inline constexpr std::uint32_t kLanFramesPerSecond = 60;

struct LanHost {
  std::string address;
  std::uint16_t port = 0;
  double seconds = 0.0;
};

// A team preference the local player asks for in one frame.
struct TeamRequest {
  std::string preference;  // at most 32 bytes, e.g. "team-b"
  std::uint64_t frame = 0;  // 1-based, as the frame lines count
};

// The scenarios --scenario switches on after preparation, by wire name.
enum class Scenario : std::uint8_t {
  PowerGridLiveCombat,  // "power-grid-live-combat-v1"
  CombatFeel,           // "combat-feel-v1"
  WallImpactStraight,   // "wall-impact-straight-boost-v1" (wall case 0)
  WallImpactSlope,      // "wall-impact-rift-south-wall-slope-v1" (wall case 1)
  HoverGlide,           // "hover-glide-v1"
  TerrainMetalSeam,     // "terrain-metal-seam-v1"
  BotParity,            // "bot-parity-v1"
  WeaponLaunchOrigin,   // "weapon-launch-origin"  (this and the next two have no final state: they run to --frames)
  SustainedBeamVisual,  // "sustained-beam-visual"
  RocketVisual,         // "rocket-visual"
  ShipSurfaceAttitude,  // "ship-surface-attitude-ramp-traversal-v1"
};
// The scenario of a wire name; none for any other text.
std::optional<Scenario> scenario_of(std::string_view name);
std::string_view scenario_name(Scenario scenario);
// Whether the scenario has a final state a run may reach.
bool has_final_state(Scenario scenario);
// Frames between two primary-fire taps of --shots.
inline constexpr std::uint64_t kShotSpacingFrames = 30;
// Frames of a scenario run when --frames is not given.
inline constexpr std::uint64_t kScenarioFrames = 30000;

// The longest team preference the lobby reads.
inline constexpr std::size_t kMaxTeamPreferenceBytes = 32;

struct Options {
  std::string arena;                 // ARENA.json
  std::uint8_t players_per_team = 6;
  std::string player_name = "Pilot";
  std::string server_name = "Local War";
  std::uint64_t frames = 1;
  float frame_seconds = kDefaultFrameSeconds;
  std::optional<float> first_frame_seconds;
  bool keep_queue = false;
  bool quiet = false;
  std::optional<std::string> document;  // --document FILE
  std::optional<LanHost> lan_host;
  bool ready = false;                  // every submission asks for ready
  std::vector<TeamRequest> teams;      // --team T@F, in the order given
  std::optional<std::string> inputs;   // --inputs LIST: lan-probe's control words, held every frame
  bool presentation = false;           // a presentation line after each frame line
  std::optional<std::string> serve;    // --serve PACKAGE (a LAN host only)
  std::optional<Scenario> scenario;    // --scenario NAME; implies --ready
  std::uint32_t shots = 0;             // --shots N: primary-fire taps once the launch-origin scenario armed
  bool no_contact = false;             // --profile no-contact (sustained-beam-visual only)
  bool flare_threat = false;           // --flare-threat: the rocket visual's threat, staged once its formation is
};

// The options, or the text of the first problem.
struct ParsedOptions {
  std::optional<Options> options;
  std::string problem;
};

// `arguments` after the program name: "run ARENA.json [options]".
ParsedOptions parse_options(std::span<const std::string_view> arguments);

}  // namespace authority_probe
