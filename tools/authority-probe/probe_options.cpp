/*
 * Reads the words after the program name in a single pass and yields either filled-in options or
 * one message, stopping at the first problem. Number helpers convert a value only when the whole
 * text fits, and a table of names serves lookups in both directions. Checks on one option's own
 * value happen during the pass. Rules that tie options together wait until the pass is over, so
 * the order of options on the command line does not affect them.
 */
#include "probe_options.h"

#include <array>
#include <charconv>
#include <cmath>

namespace authority_probe {
namespace {

// Converts the entire text to an integer of type T, or gives nothing. Empty text, leading spaces,
// a plus sign and values too large for T are refused. For the unsigned types used here, so is a
// minus sign.
template <typename T>
std::optional<T> whole(std::string_view text) {
  T value{};
  const char* end = text.data() + text.size();
  if (text.empty()) return std::nullopt;
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // Parsing stops at the first character that does not fit, without an error: "12x" yields 12 with
  // stop at the x. Comparing stop with end is what refuses it.
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// A finite, non-negative number of seconds.
std::optional<double> seconds(std::string_view text) {
  double value = 0.0;
  const char* end = text.data() + text.size();
  if (text.empty()) return std::nullopt;
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // from_chars also reads "inf" and "nan". NaN compares false with everything, so the sign test
  // alone would let it through.
  if (error != std::errc() || stop != end || !std::isfinite(value) || value < 0.0) return std::nullopt;
  return value;
}

// Keep the array size equal to the number of rows. A surplus element would be value-initialised to
// the first enumerator with an empty name, and scenario_of("") would then find it.
constexpr std::array<std::pair<Scenario, std::string_view>, 11> kScenarios = {{
    {Scenario::PowerGridLiveCombat, "power-grid-live-combat-v1"},
    {Scenario::CombatFeel, "combat-feel-v1"},
    {Scenario::WallImpactStraight, "wall-impact-straight-boost-v1"},
    {Scenario::WallImpactSlope, "wall-impact-rift-south-wall-slope-v1"},
    {Scenario::HoverGlide, "hover-glide-v1"},
    {Scenario::TerrainMetalSeam, "terrain-metal-seam-v1"},
    {Scenario::BotParity, "bot-parity-v1"},
    {Scenario::WeaponLaunchOrigin, "weapon-launch-origin"},
    {Scenario::SustainedBeamVisual, "sustained-beam-visual"},
    {Scenario::RocketVisual, "rocket-visual"},
    {Scenario::ShipSurfaceAttitude, "ship-surface-attitude-ramp-traversal-v1"},
}};

}  // namespace

std::optional<Scenario> scenario_of(std::string_view name) {
  for (const auto& [scenario, text] : kScenarios) {
    if (text == name) return scenario;
  }
  return std::nullopt;
}

std::string_view scenario_name(Scenario scenario) {
  for (const auto& [known, text] : kScenarios) {
    if (known == scenario) return text;
  }
  // Reached only for a value without a row in the table.
  return {};
}

// Works by exclusion, so a newly added scenario counts as having a final state unless it is listed
// here.
bool has_final_state(Scenario scenario) {
  return scenario != Scenario::WeaponLaunchOrigin && scenario != Scenario::SustainedBeamVisual &&
         scenario != Scenario::RocketVisual;
}

ParsedOptions parse_options(std::span<const std::string_view> arguments) {
  if (arguments.empty() || arguments[0] != "run") return {std::nullopt, "the command must be run"};
  if (arguments.size() < 2 || arguments[1].empty() || arguments[1].starts_with("--")) {
    return {std::nullopt, "run needs an arena file"};
  }
  Options options;
  options.arena = std::string(arguments[1]);
  bool frames_given = false;
  bool profile_given = false;
  // Kept apart from the LAN host because --seconds may come before --lan-host. The two are joined
  // after the loop.
  std::optional<double> lan_seconds;
  for (std::size_t i = 2; i < arguments.size(); ++i) {
    const std::string_view option = arguments[i];
    // Takes the next word and moves i past it, so the loop does not read it as an option. The word
    // is taken whatever it looks like: "--player-name --quiet" names the player "--quiet".
    const auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= arguments.size()) return std::nullopt;
      return arguments[++i];
    };
    if (option == "--keep-queue") {
      options.keep_queue = true;
    } else if (option == "--quiet") {
      options.quiet = true;
    } else if (option == "--players-per-team") {
      const auto text = value();
      const auto n = text ? whole<unsigned>(*text) : std::nullopt;
      // The range is tested on the wider type, before the narrowing cast: 300 is refused here
      // rather than wrapping to 44.
      if (!n || *n < 1 || *n > 12) return {std::nullopt, "--players-per-team must be 1..12"};
      options.players_per_team = static_cast<std::uint8_t>(*n);
    } else if (option == "--player-name" || option == "--server-name" || option == "--document") {
      const auto text = value();
      if (!text) return {std::nullopt, std::string(option) + " needs a value"};
      if (option == "--player-name") options.player_name = std::string(*text);
      if (option == "--server-name") options.server_name = std::string(*text);
      if (option == "--document") {
        // Unlike the two names, which may be empty, the document path must have text.
        if (text->empty()) return {std::nullopt, "--document needs a file"};
        options.document = std::string(*text);
      }
    } else if (option == "--frames") {
      const auto text = value();
      const auto n = text ? whole<std::uint64_t>(*text) : std::nullopt;
      if (!n || *n == 0) return {std::nullopt, "--frames must be a whole number of at least 1"};
      options.frames = *n;
      frames_given = true;
    } else if (option == "--frame-seconds" || option == "--first-frame-seconds") {
      const auto text = value();
      const auto s = text ? seconds(*text) : std::nullopt;
      if (!s) return {std::nullopt, std::string(option) + " must be a finite number of seconds, at least 0"};
      if (option == "--frame-seconds") {
        options.frame_seconds = static_cast<float>(*s);
      } else {
        options.first_frame_seconds = static_cast<float>(*s);
      }
    } else if (option == "--lan-host") {
      const auto address = value();
      const auto port_text = value();
      // Zero stands for every bad port: a missing word, text that is no number, 65536, which
      // overflows the type, and a literal 0. The single test below covers them all.
      const std::uint16_t port = port_text ? whole<std::uint16_t>(*port_text).value_or(0) : 0;
      if (!address || address->empty() || port == 0) {
        return {std::nullopt, "--lan-host needs an address and a port of 1..65535"};
      }
      LanHost lan;
      lan.address = std::string(*address);
      lan.port = port;
      options.lan_host = std::move(lan);
    } else if (option == "--ready") {
      options.ready = true;
    } else if (option == "--flare-threat") {
      options.flare_threat = true;
    } else if (option == "--presentation") {
      options.presentation = true;
    } else if (option == "--team") {
      const auto text = value();
      // Splits at the last '@', so the preference may itself contain one: "a@b@7" asks for "a@b"
      // in frame 7. The position is also the preference's length in bytes, hence the tests against
      // 0 and the maximum. For "team-b@5" it is 6.
      const auto at = text ? text->rfind('@') : std::string_view::npos;
      const auto frame = at != std::string_view::npos ? whole<std::uint64_t>(text->substr(at + 1)) : std::nullopt;
      if (!frame || *frame == 0 || at == 0 || at > kMaxTeamPreferenceBytes) {
        return {std::nullopt, "--team needs PREFERENCE@FRAME: 1..32 bytes and a frame of at least 1"};
      }
      // Repeated --team options add up, whereas repeating another option that takes a value
      // replaces the earlier one.
      options.teams.push_back({std::string(text->substr(0, at)), *frame});
    } else if (option == "--inputs" || option == "--serve") {
      const auto text = value();
      if (!text || text->empty()) return {std::nullopt, std::string(option) + " needs a value"};
      (option == "--inputs" ? options.inputs : options.serve) = std::string(*text);
    } else if (option == "--scenario") {
      const auto text = value();
      const auto scenario = text ? scenario_of(*text) : std::nullopt;
      if (!scenario) {
        return {std::nullopt, "--scenario must name a scenario: " + std::string(text.value_or("")) + " is none"};
      }
      options.scenario = *scenario;
      options.ready = true;
    } else if (option == "--shots") {
      const auto text = value();
      const auto n = text ? whole<std::uint32_t>(*text) : std::nullopt;
      if (!n) return {std::nullopt, "--shots must be a whole number"};
      options.shots = *n;
    } else if (option == "--profile") {
      const auto text = value();
      if (!text || (*text != "contact" && *text != "no-contact")) {
        return {std::nullopt, "--profile must be contact or no-contact"};
      }
      options.no_contact = *text == "no-contact";
      profile_given = true;
    } else if (option == "--seconds") {
      const auto text = value();
      lan_seconds = text ? seconds(*text) : std::nullopt;
      // The helper accepts 0, which suits frame lengths, but a LAN run must last longer than that.
      if (!lan_seconds || *lan_seconds <= 0.0) return {std::nullopt, "--seconds must be a number of seconds above 0"};
    } else {
      return {std::nullopt, "unknown option " + std::string(option)};
    }
  }
  // Refuses either option without the other. The unchecked read of lan_seconds further down relies
  // on this.
  if (options.lan_host.has_value() != lan_seconds.has_value()) {
    return {std::nullopt, "--lan-host and --seconds go together"};
  }
  // A flag is needed because "--profile contact" leaves no_contact at its default. An absent
  // scenario also compares unequal, so leaving out --scenario is refused too.
  if (profile_given && options.scenario != Scenario::SustainedBeamVisual) {
    return {std::nullopt, "--profile needs --scenario sustained-beam-visual"};
  }
  if (options.serve && !options.lan_host) return {std::nullopt, "--serve needs --lan-host"};
  // An explicit "--shots 0" equals the default and passes with any scenario or none.
  if (options.shots > 0 && options.scenario != Scenario::WeaponLaunchOrigin) {
    return {std::nullopt, "--shots needs --scenario weapon-launch-origin"};
  }
  if (options.flare_threat && options.scenario != Scenario::RocketVisual) {
    return {std::nullopt, "--flare-threat needs --scenario rocket-visual"};
  }
  // Replaces the default of 1 frame with 30000, but leaves an explicit "--frames 1" alone, which
  // the value by itself could not distinguish.
  if (options.scenario && !frames_given) options.frames = kScenarioFrames;
  if (options.lan_host) {
    // Tests the flag and not the count, since a scenario may just have changed the count. A
    // scenario together with a LAN host therefore gets through parsing.
    if (frames_given) return {std::nullopt, "--frames and --lan-host exclude each other"};
    options.lan_host->seconds = *lan_seconds;
  }
  return {options, {}};
}

}  // namespace authority_probe
