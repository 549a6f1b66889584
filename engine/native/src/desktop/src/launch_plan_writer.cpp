// The launch plan record, composed from the option state and the
// environment. Each rule below either holds or refuses the whole record.
#include "qorv_native/launch_plan_writer.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "qorv_native/packaged_launch.h"
#include "qorv_native/runtime_options.h"
#include "veva_varu/numeric.h"
#include "veva_varu/utf8.h"

namespace qorv_native {
namespace {

constexpr std::string_view kDirectScreen = "direct-screen-v1";
constexpr std::string_view kDirectConnect = "direct-connect-v1";
// Used when a direct scenario comes with no endpoint, or with an empty one.
constexpr std::string_view kDefaultDirectEndpoint = "127.0.0.1:47070";

// Keeps unset apart from empty, a difference several rules below depend on. The view points into
// the environment and holds only while that variable is unchanged.
std::optional<std::string_view> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

// The fallback serves only an unset variable; one set to nothing stays empty and may then fail its
// check.
std::string_view variable_or(const char* name, std::string_view fallback) {
  const auto value = variable(name);
  return value ? *value : fallback;
}

bool flag(const char* name) { return launcher::environmentFlagEnabled(name); }

// No byte below 0x20 and none 0x7F.
bool free_of_control_bytes(std::string_view text) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return false;
  }
  return true;
}

// The limits are inclusive and count bytes, not characters. Refusing control bytes also keeps
// newlines out, which separate the record's fields.
bool clean_text(std::string_view text, std::size_t minimum, std::size_t maximum) {
  return text.size() >= minimum && text.size() <= maximum && free_of_control_bytes(text);
}

// A decimal integer parsed whole: an optional '+', then digits only.
std::optional<unsigned long long> whole_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Twenty digits is the length of the largest 64-bit value, 18446744073709551615; larger numbers
  // of that length are caught through errno.
  if (text.empty() || text.size() > 20) return std::nullopt;
  // A minus sign has to be stopped here, because strtoull accepts "-1" and wraps it to a huge
  // value.
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const std::string copy(text);
  // strtoull sets errno only on failure, so an older value must be cleared first.
  errno = 0;
  const unsigned long long value = std::strtoull(copy.c_str(), nullptr, 10);
  if (errno != 0) return std::nullopt;
  return value;
}

// A decimal real parsed whole without a range error (the caller checks
// finiteness and range).
std::optional<double> whole_real(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Keeps out the leading spaces, hexadecimal forms, "inf" and "nan" that strtod would take.
  for (const char c : text) {
    if (std::strchr("+-0123456789.eE", c) == nullptr) return std::nullopt;
  }
  const std::string copy(text);
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  // The end pointer refuses text such as "1-2", of which strtod reads only the first part; ERANGE
  // refuses overflow such as 1e999.
  if (errno == ERANGE || end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

// Nine significant digits are enough to bring back a 32-bit float exactly. Trailing zeros are
// dropped, so 2.0 becomes "2".
std::string real_text(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

// The 24 fields, in line order after the tag.
struct Fields {
  std::string tooling[9];
  std::uint32_t networkMode = 0;
  std::string host;
  std::string port;
  std::string playerName;
  std::string communityUrl;
  std::uint32_t communitySchema = 0;
  std::string arenaPath;
  std::uint32_t playersPerTeam = 0;
  std::string serverName;
  std::string frontendScenario;
  std::string teammateLabel;
  std::string lobby;
  std::string directEndpoint;
  std::string communitySource;
};

void tooling_fields(Fields& f) {
  ToolingLaunch t;
  const bool present = runtimeOptionsGetToolingLaunch(&t) == 1;
  // Starts again from defaults, so that nothing the failed call may have left in t reaches the
  // record.
  if (!present) t = ToolingLaunch{};
  // Protocol and cannon pitch are passed on only for an asset preview; in other modes they are
  // written as 0.
  const bool asset = present && t.mode == tooling_mode::kAssetPreview;
  f.tooling[0] = std::to_string(t.mode);
  f.tooling[1] = std::to_string(t.camera);
  f.tooling[2] = std::to_string(t.flags);
  f.tooling[3] = present && t.previewSession != nullptr ? t.previewSession : "";
  f.tooling[4] = std::to_string(t.assetView);
  f.tooling[5] = std::to_string(t.assetTeam);
  f.tooling[6] = std::to_string(t.assetControl);
  f.tooling[7] = std::to_string(asset ? t.assetProtocol : 0);
  f.tooling[8] = real_text(asset ? static_cast<double>(t.assetCannonPitch) : 0.0);
}

// Unset means offline, but a variable set to an empty or unknown word refuses the record. Mode 2
// also needs both of its flags.
std::optional<std::uint32_t> network_mode() {
  const auto mode = variable("QORV_NETWORK_MODE");
  if (!mode || *mode == "offline") return 0;
  if (*mode == "client") return 1;
  if (*mode == "official-client-candidate") {
    if (!flag("TESSIVAR_CANDIDATE") || !flag("QORV_OFFICIAL_JOIN_ACCEPTANCE")) return std::nullopt;
    return 2;
  }
  if (*mode == "discovery") return 3;
  return std::nullopt;
}

// The title-cinematic and archive scenarios carry their parameters.
bool scenario_parameters(Fields& f) {
  // A copy, because the field it came from is overwritten below.
  const std::string scenario = f.frontendScenario;
  if (scenario == "title-cinematic-showcase-v1" || scenario == "title-cinematic-reduced-v1") {
    if (!flag("QORV_FRONTEND_SHOWCASE_ACCEPTANCE")) return false;
    double scale = 1.0;
    if (const auto text = variable("QORV_TITLE_CINEMATIC_TIME_SCALE")) {
      const auto parsed = whole_real(*text);
      if (!parsed) return false;
      scale = *parsed;
    }
    const bool reduced = scenario == "title-cinematic-reduced-v1";
    // The scale must lie within 1 to 4, and the reduced form allows exactly 1.
    if (!std::isfinite(scale) || scale < 1.0 || scale > 4.0 || (reduced && scale != 1.0)) return false;
    // Both forms share one name and differ in the last part: a scale of 2.5 gives
    // "title-cinematic-showcase-v1|2.5|0", the reduced form "title-cinematic-showcase-v1|1|1".
    f.frontendScenario = "title-cinematic-showcase-v1|" + real_text(scale) + "|" + (reduced ? "1" : "0");
  } else if (scenario == "systems-archive-subject-v1") {
    if (!flag("QORV_FRONTEND_SHOWCASE_ACCEPTANCE")) return false;
    const char* subject = std::getenv("QORV_SYSTEMS_ARCHIVE_SUBJECT");
    const char* focus = std::getenv("QORV_SYSTEMS_ARCHIVE_FOCUS");
    const char* state = std::getenv("QORV_SYSTEMS_ARCHIVE_STATE");
    const auto clean = variable("QORV_SYSTEMS_ARCHIVE_CLEAN_CAPTURE");
    // The subject is required, while focus and state may be unset or empty. The clean-capture
    // variable must be unset or exactly "1", so "0" refuses. These ids cannot contain "|", which
    // keeps the joined parts separable.
    if (!isSafeStableId(subject, false) || !isSafeStableId(focus != nullptr ? focus : "", true) ||
        !isSafeStableId(state != nullptr ? state : "", true) || (clean && *clean != "1")) {
      return false;
    }
    // Subject "hull-a" alone gives "systems-archive-subject-v1|hull-a|||0"; empty parts keep their
    // separators.
    f.frontendScenario = std::string(scenario) + "|" + subject + "|" + (focus != nullptr ? focus : "") + "|" +
                         (state != nullptr ? state : "") + "|" + (clean ? "1" : "0");
  } else {
    return true;
  }
  return f.frontendScenario.size() < 256;
}

// The scenario variables of the built-in smokes, in their order.
bool smoke_scenarios(Fields& f, bool localArena) {
  // One row: the variable, the exact value it must have and the scenario it selects. A null
  // scenario means that QORV_WALL_IMPACT_CASE chooses.
  struct Smoke {
    const char* variable;
    const char* required;
    const char* scenario;
  };
  static constexpr Smoke kSmokes[] = {
      {"QORV_UNDERPASS_CAMERA_SCENARIO", "view-suite-v2", "underpass-camera-view-suite-v2"},
      {"QORV_COMBAT_FEEL_SMOKE", "1", "combat-feel-v1"},
      {"QORV_WALL_IMPACT_SMOKE", "1", nullptr},
      {"QORV_TERRAIN_METAL_SEAM_SMOKE", "1", "terrain-metal-seam-v1"},
      {"QORV_HOVER_GLIDE_SMOKE", "1", "hover-glide-v1"},
      {"QORV_SHIP_SURFACE_ATTITUDE_SMOKE", "1", "ship-surface-attitude-ramp-traversal-v1"},
  };
  bool first = true;
  for (const Smoke& smoke : kSmokes) {
    const auto value = variable(smoke.variable);
    // Only the first row works without a local arena, so a row placed ahead of it would take over
    // that exemption.
    const bool needsArena = !first;
    first = false;
    if (!value) continue;
    // The scenario must still be empty, so a smoke cannot be combined with QORV_FRONTEND_SCENARIO
    // or with an earlier row.
    if (!f.frontendScenario.empty() || !flag("TESSIVAR_CANDIDATE") || (needsArena && !localArena)) return false;
    // Any other value refuses the record; "0" does not switch a smoke off.
    if (*value != smoke.required) return false;
    if (smoke.scenario != nullptr) {
      f.frontendScenario = smoke.scenario;
      continue;
    }
    // A wall smoke needs one of these two cases; there is no default.
    const auto wallCase = variable("QORV_WALL_IMPACT_CASE");
    if (wallCase && *wallCase == "straight-boost") {
      f.frontendScenario = "wall-impact-straight-boost-v1";
    } else if (wallCase && *wallCase == "rift-south-wall-slope") {
      f.frontendScenario = "wall-impact-rift-south-wall-slope-v1";
    } else {
      return false;
    }
  }
  return true;
}

// Checks the lobby scenario and appends the activation delay to it. It reads networkMode and
// frontendScenario, so compose calls it after both are settled.
bool lobby_fields(Fields& f) {
  static constexpr std::string_view kLobbies[] = {"ready-team-v1",  "ready-stay-v1",          "blackout-reconnect-ready-v1",
                                                  "afk-reclaim-v1", "pf-v2-legacy-rejection", "pf-v2-fleet"};
  f.lobby = variable_or("QORV_LOBBY_SCENARIO", "");
  if (!f.lobby.empty()) {
    if (!flag("TESSIVAR_CANDIDATE")) return false;
    // Offline and discovery launches have a lobby scenario only together with direct connect.
    if ((f.networkMode == 0 || f.networkMode == 3) && f.frontendScenario != kDirectConnect) return false;
    bool known = false;
    for (const std::string_view lobby : kLobbies) known = known || f.lobby == lobby;
    if (!known) return false;
  }
  const auto delayText = variable("QORV_OFFICIAL_JOIN_ACTIVATION_DELAY_SECONDS");
  if (!delayText) return true;
  const auto delay = whole_real(*delayText);
  if (!delay || !std::isfinite(*delay) || *delay < 0.0 || *delay > 20.0) return false;
  if (*delay > 0.0) {
    // A positive delay is tied to mode 2, its acceptance flag and one of the two ready lobbies; a
    // delay of 0 passes without them.
    if (f.networkMode != 2 || !flag("QORV_OFFICIAL_JOIN_ACCEPTANCE") ||
        (f.lobby != "ready-team-v1" && f.lobby != "ready-stay-v1")) {
      return false;
    }
    // 2.5 seconds becomes 2500, and the lobby field "ready-team-v1|2500".
    const std::size_t milliseconds = veva_varu::numeric::f64_to_usize_saturating(std::round(*delay * 1000.0));
    // A delay under half a millisecond is none: the record's delays start at
    // 1 ms, and "|0" would make the client refuse the plan.
    if (milliseconds != 0) f.lobby += "|" + std::to_string(milliseconds);
    if (f.lobby.size() >= 96) return false;
  }
  return true;
}

// Gathers and checks every field, then joins them. The network mode comes first because most later
// rules depend on it, and the first broken rule ends the work with no record.
std::optional<std::string> compose() {
  Fields f;
  tooling_fields(f);
  const auto mode = network_mode();
  if (!mode) return std::nullopt;
  f.networkMode = *mode;
  const bool remote = f.networkMode == 1 || f.networkMode == 2;

  // Frontend scenario and direct endpoint.
  f.frontendScenario = variable_or("QORV_FRONTEND_SCENARIO", "");
  // Taken from the name as given, before scenario_parameters may rewrite the field.
  const bool direct = f.frontendScenario == kDirectScreen || f.frontendScenario == kDirectConnect;
  const bool directConnect = f.frontendScenario == kDirectConnect;
  if (!f.frontendScenario.empty()) {
    if (!flag("TESSIVAR_CANDIDATE") || !clean_text(f.frontendScenario, 1, 64)) return std::nullopt;
    // Both direct scenarios require the offline mode.
    if (direct && f.networkMode != 0) return std::nullopt;
  }
  const auto endpoint = variable("QORV_DIRECT_ENDPOINT");
  if (direct) {
    f.directEndpoint = endpoint && !endpoint->empty() ? *endpoint : kDefaultDirectEndpoint;
    if (!clean_text(f.directEndpoint, 0, 260)) return std::nullopt;
  } else if (endpoint) {
    // An endpoint without a direct scenario is refused, even when the variable is empty.
    return std::nullopt;
  }

  // Endpoint and player.
  const auto arena = variable("QORV_RUNTIME_ARENA");
  // An arena named in another network mode is ignored, not refused.
  const bool localArena = f.networkMode == 0 && arena && !arena->empty();
  const auto playerVariable = variable("QORV_PLAYER_NAME");
  // Direct connect may go without a player name, so it gets no default.
  const std::string_view defaultName = directConnect ? "" : "Pilot";
  if (remote) {
    const auto host = variable("QORV_NETWORK_HOST");
    const auto port = variable("QORV_NETWORK_PORT");
    if (!host || !port) return std::nullopt;
    f.host = *host;
    f.port = *port;
    f.playerName = playerVariable ? *playerVariable : defaultName;
  } else {
    // Gives local launches a port that passes through the same checks below, where their value
    // must be 0.
    f.port = "0";
    // Without a local match or direct connect the name stays empty and QORV_PLAYER_NAME is not
    // used.
    if (localArena || directConnect) f.playerName = playerVariable ? *playerVariable : defaultName;
  }
  if (!clean_text(f.port, 1, 5)) return std::nullopt;
  const auto port = whole_unsigned(f.port);
  if (!port || (remote ? (*port < 1 || *port > 65535) : *port != 0)) return std::nullopt;
  // Writes the number back in plain form: "00080" becomes "80" and "+443" becomes "443".
  f.port = std::to_string(*port);
  if (remote && (!clean_text(f.host, 1, 63) || !clean_text(f.playerName, 1, 128))) return std::nullopt;

  // A local match staged by the launch.
  if (localArena) {
    f.arenaPath = *arena;
    // Done before the check, so the record's arena path has forward slashes only.
    for (char& c : f.arenaPath) {
      if (c == '\\') c = '/';
    }
    if (!clean_text(f.arenaPath, 1, 1023)) return std::nullopt;
    const std::string_view players = variable_or("QORV_PLAYERS_PER_TEAM", "6");
    // At most two bytes reach the parser; after it 1 to 12 is accepted, and an empty variable
    // fails instead of giving 6.
    const auto count = clean_text(players, 1, 2) ? whole_unsigned(players) : std::nullopt;
    if (!count || *count < 1 || *count > 12) return std::nullopt;
    f.playersPerTeam = static_cast<std::uint32_t>(*count);
    f.serverName = variable_or("QORV_SERVER_NAME", "Local War");
    if (!clean_text(f.serverName, 1, 128)) return std::nullopt;
    // A local match needs a name unless direct connect is in use as well.
    if (!clean_text(f.playerName, directConnect ? 0 : 1, 128)) return std::nullopt;
  } else if (directConnect && !clean_text(f.playerName, 0, 128)) {
    return std::nullopt;
  }

  // Community launch.
  PackagedCommunityLaunch community;
  // Null strings become empty fields; without a community launch the URL and source stay empty and
  // the schema 0.
  if (runtimeOptionsGetPackagedCommunityLaunch(&community)) {
    f.communityUrl = community.baseUrl != nullptr ? community.baseUrl : "";
    f.communitySchema = community.schemaVersion;
    f.communitySource = community.source != nullptr ? community.source : "";
  }

  // The given scenario gets its parameters first; smoke_scenarios then fills the field only if it
  // is still empty.
  if (!scenario_parameters(f) || !smoke_scenarios(f, localArena)) return std::nullopt;

  if (const auto teammate = variable("QORV_TEAMMATE_LABEL_ACCEPTANCE")) {
    // Unlike the flags, any value but "1" refuses the record here, as does any mode but 2.
    if (*teammate != "1" || f.networkMode != 2) return std::nullopt;
    f.teammateLabel = "teammate-label-acceptance-v1";
  }
  if (!lobby_fields(f)) return std::nullopt;

  std::string record = "QRN6";
  // Nine tooling lines follow the tag, then the fourteen below. An empty field still adds its
  // newline, so a field's position never shifts.
  for (const std::string& line : f.tooling) record += "\n" + line;
  // The order is the record's format: a reader tells fields apart by line alone, so moving one
  // changes its meaning.
  const std::string lines[] = {std::to_string(f.networkMode), f.host, f.port, f.playerName, f.communityUrl,
                               std::to_string(f.communitySchema), f.arenaPath, std::to_string(f.playersPerTeam),
                               f.serverName, f.frontendScenario, f.teammateLabel, f.lobby, f.directEndpoint,
                               f.communitySource};
  // The newline goes before each field, so the record does not end with an extra one.
  for (const std::string& line : lines) record += "\n" + line;
  // Every field is UTF-8, so the whole record is; a field that is not (a
  // preview session or a name of stray bytes) refuses the record, which the
  // client would refuse as well.
  if (record.empty() || record.size() > kMaxLaunchPlanBytes || !veva_varu::utf8::is_valid(record)) {
    return std::nullopt;
  }
  return record;
}

}  // namespace

// Accepts up to 64 lower-case letters, digits and hyphens, with no hyphen at either end. Null is
// refused even when allowEmpty is set, which is why callers turn an optional null into "".
bool isSafeStableId(const char* text, bool allowEmpty) {
  if (text == nullptr) return false;
  const std::size_t length = std::strlen(text);
  if (length == 0) return allowEmpty;
  if (length > 64 || text[0] == '-' || text[length - 1] == '-') return false;
  for (std::size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// Can be called twice: a null buffer returns 1 with the length needed, then a buffer of that size
// receives the record. If the buffer is too small it returns 0 but still reports the length. Each
// call composes afresh, so the environment must not change in between.
int runtimeOptionsWriteGameLaunchPlan(char* buffer, std::int32_t capacity, std::uint32_t* outLength) {
  if (outLength == nullptr) return 0;
  *outLength = 0;
  if (capacity < 0 || (buffer == nullptr && capacity != 0)) return 0;
  const auto record = compose();
  if (!record) return 0;
  *outLength = static_cast<std::uint32_t>(record->size());
  if (buffer == nullptr) return 1;
  if (record->size() > static_cast<std::size_t>(capacity)) return 0;
  // No terminator is added; the reader has to use outLength.
  std::memcpy(buffer, record->data(), record->size());
  return 1;
}

}  // namespace qorv_native
