// hud-probe: the match interface (`MatchUi::publish`), its tracking state
// (`TrackingUi::update`) and the cockpit instruments
// (`CockpitInstruments::publish`) over the default arena and the shipped
// ship, driven by a script of session state and printed command by command
// (docs/hud-probe.md).
//
//   hud-probe [--assets DIR] SCRIPT
//
// SCRIPT is a file of lines ("-" for standard input), each a command that
// sets part of the interface's record or of the presented world, runs the
// tracking update (`track`), prints what it holds (`radar`), draws the
// interface (`publish`) or the cockpit screens (`cockpit`), or confirms the
// lobby selection (`select`). The whole script is read first: a bad line is
// one line on standard error naming it, and exit 2, before anything runs.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "presentation_lines.h"
#include "qorv_arena_data/arena.h"
#include "qorv_client/client_application.h"
#include "qorv_client/presentation/world_interpolation.h"
#include "qorv_game_product/arena_presentation/arena_presentation.h"
#include "qorv_game_product/match_ui/cockpit.h"
#include "qorv_game_product/match_ui/match_ui.h"
#include "qorv_game_product/match_ui/surface.h"
#include "qorv_presentation/camera.h"
#include "qorv_presentation/presentation_store.h"
#include "qorv_presentation/world_ui_panel.h"
#include "qorv_protocol/snapshot_value_error.h"
#include "qorv_protocol/strategic_codec.h"
#include "qorv_tool/tool_io.h"
#include "veva_varu/hex.h"
#include "vevo_daza_dove/prepare.h"

namespace {

namespace gp = qorv_game_product;
namespace mu = qorv_game_product::match_ui;
namespace qp = qorv_presentation;

constexpr std::string_view kTool = "hud-probe";
constexpr std::string_view kUsage = "hud-probe [--assets DIR] SCRIPT";
constexpr std::string_view kArena = "rift-crucible";
constexpr std::string_view kShipManifest = "models/ship/re-d2-erozivadev/ship.runtime.json";
constexpr std::size_t kArenaLimit = 64u << 20;
constexpr std::size_t kShipLimit = 16u << 20;
// The live camera's clip distances; the tracking's projection reads no depth.
constexpr float kCameraNear = 0.1f;
constexpr float kCameraFar = 4000.0f;
constexpr std::size_t kScriptLimit = 4u << 20;

// ---- the script ----

using Words = std::vector<std::string_view>;

// What the script drives besides the interface record: the presented ships
// and the camera surface the tracking update reads, the camera the cockpit's
// draft holds, and the cockpit instruments kept across `cockpit` lines.
struct World {
  mu::tracking::ShipList presented;
  std::optional<qorv_host_api::PresentationSurfaceSnapshot> surface;
  std::optional<qp::Camera> camera;
  mu::cockpit::CockpitInstruments cockpit;
};

// What one line does to the interface record or to the world, or one of
// the actions.
struct Publish {};
struct Select {};
struct Radar {};
struct Track {
  float dt = 0.0f;
  std::optional<std::uint8_t> target;
  bool minimap = false;
  bool zoom = false;
  bool objective = false;
  std::uint8_t mode = 0;
};
struct Cockpit {
  float dt = 0.0f;
};
using Change = std::function<void(gp::MatchUi&)>;
using WorldChange = std::function<void(World&)>;
using Parsed = std::expected<Change, std::string>;
struct Line {
  std::size_t number = 0;
  std::variant<Publish, Select, Radar, Track, Cockpit, Change, WorldChange> action;
};

Words words(std::string_view line) {
  Words out;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    if (at > start) out.push_back(line.substr(start, at - start));
  }
  return out;
}

// The text after the first `count` words, without its leading blanks.
std::string_view rest(std::string_view line, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
  }
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  std::size_t end = line.size();
  while (end > at && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
  return line.substr(at, end - at);
}



template <typename T>
std::expected<T, std::string> integer(std::string_view text, std::string_view what) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) {
    return std::unexpected(std::string(what) + ": expected an integer, not \"" + std::string(text) + "\"");
  }
  return value;
}

// An integer no larger than `maximum`.
template <typename T>
std::expected<T, std::string> bounded(std::string_view text, std::string_view what, T maximum) {
  auto value = integer<T>(text, what);
  if (value && *value > maximum) {
    return std::unexpected(std::string(what) + ": " + std::string(text) + " is above " + std::to_string(maximum));
  }
  return value;
}

std::expected<bool, std::string> flag(std::string_view text, std::string_view what) {
  if (text == "0") return false;
  if (text == "1") return true;
  return std::unexpected(std::string(what) + ": expected 0 or 1, not \"" + std::string(text) + "\"");
}

// Any number from_chars reads ("nan" and "inf" included): a frame time.
std::expected<float, std::string> real(std::string_view text, std::string_view what) {
  float value = 0.0f;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) {
    return std::unexpected(std::string(what) + ": expected a number, not \"" + std::string(text) + "\"");
  }
  return value;
}

// A finite number: a position, an angle, a hull.
std::expected<float, std::string> finite(std::string_view text, std::string_view what) {
  auto value = real(text, what);
  if (value && !std::isfinite(*value)) {
    return std::unexpected(std::string(what) + ": expected a finite number, not \"" + std::string(text) + "\"");
  }
  return value;
}

// "X,Y,Z" of finite numbers.
std::expected<std::array<float, 3>, std::string> triple(std::string_view text, std::string_view what) {
  std::array<float, 3> out{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t comma = i < 2 ? text.find(',', at) : text.size();
    if (comma == std::string_view::npos) {
      return std::unexpected(std::string(what) + ": expected X,Y,Z, not \"" + std::string(text) + "\"");
    }
    const auto value = finite(text.substr(at, comma - at), what);
    if (!value) return std::unexpected(value.error());
    out[i] = *value;
    at = comma + 1;
  }
  return out;
}

// The KEY=VALUE options after the first `fixed` words: each key once, and
// only the keys `known` names.
std::expected<std::vector<std::pair<std::string_view, std::string_view>>, std::string> options(
    const Words& w, std::size_t fixed, std::initializer_list<std::string_view> known) {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  for (std::size_t i = fixed; i < w.size(); ++i) {
    const std::size_t equals = w[i].find('=');
    const std::string_view key = w[i].substr(0, equals);
    if (equals == std::string_view::npos || std::find(known.begin(), known.end(), key) == known.end()) {
      return std::unexpected("unknown option \"" + std::string(w[i]) + "\"");
    }
    for (const auto& [seen, value] : out) {
      if (seen == key) return std::unexpected("option " + std::string(key) + " given twice");
    }
    out.emplace_back(key, w[i].substr(equals + 1));
  }
  return out;
}

std::expected<std::uint8_t, std::string> phase(std::string_view text) {
  if (text == "lobby") return mu::kPhaseLobby;
  if (text == "playing") return mu::kPhasePlaying;
  if (text == "gameover") return mu::kPhaseGameover;
  if (text == "deploying") return mu::kPhaseDeploying;
  return std::unexpected("PHASE: expected lobby, playing, gameover or deploying, not \"" + std::string(text) + "\"");
}

// The first failed value's reason, if any.
template <typename... T>
std::optional<std::string> first_error(const std::expected<T, std::string>&... values) {
  std::optional<std::string> error;
  const auto note = [&](const auto& value) {
    if (!error && !value) error = value.error();
  };
  (note(values), ...);
  return error;
}

Parsed arity(std::string_view command, std::string_view shape) {
  return std::unexpected(std::string(command) + " takes " + std::string(shape));
}

// The state a script builds up while it is read: whether a lobby and how
// many slots and ships it holds, so that limits are checked before running.
struct Reading {
  bool lobby = false;
  std::size_t slots = 0;
  std::size_t ships = 0;
  bool needs_ship = false;  // a track or cockpit line
};

Parsed strategic(std::string_view hex) {
  std::string digits;
  for (const char c : hex) digits.push_back(c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c);
  const auto bytes = veva_varu::hex::decode_lower(digits);
  if (!bytes) return std::unexpected("strategic: not hex");
  auto state = qorv_protocol::StrategicStateCodec::decode(*bytes);
  if (!state) {
    return std::unexpected("strategic: not a strategic state: " + std::string(qorv_protocol::message(state.error())));
  }
  return [state = std::move(*state)](gp::MatchUi& ui) {
    ui.strategic_state = state;
    ui.result_state = state;
  };
}

Parsed ship(const Words& w, Reading& reading) {
  if (w.size() != 10 && w.size() != 12) {
    return arity("ship", "ID ACTIVE SHIELD ARMOUR ENERGY KILLS DEATHS TEAMKILLS PENALTY [X Z]");
  }
  const auto id = bounded<std::uint8_t>(w[1], "ID", qorv_protocol::kMaxPlayerId);
  const auto active = flag(w[2], "ACTIVE");
  const auto shield = integer<std::uint16_t>(w[3], "SHIELD");
  const auto armour = integer<std::uint16_t>(w[4], "ARMOUR");
  const auto energy = integer<std::uint16_t>(w[5], "ENERGY");
  const auto kills = integer<std::uint32_t>(w[6], "KILLS");
  const auto deaths = integer<std::uint32_t>(w[7], "DEATHS");
  const auto team_kills = integer<std::uint32_t>(w[8], "TEAMKILLS");
  const auto penalty = integer<std::uint32_t>(w[9], "PENALTY");
  const auto x = integer<std::int32_t>(w.size() == 12 ? w[10] : "0", "X");
  const auto z = integer<std::int32_t>(w.size() == 12 ? w[11] : "0", "Z");
  if (auto error = first_error(id, active, shield, armour, energy, kills, deaths, team_kills, penalty, x, z)) {
    return std::unexpected(*error);
  }
  qorv_protocol::ReplicatedShip record;
  record.player_id = *id;
  record.v_flag = *active;
  record.shield = *shield;
  record.armour = *armour;
  record.energy = *energy;
  record.counters = {*kills, *deaths, *team_kills, *penalty};
  record.motion.position = {*x, 0, *z};
  record.motion.rotation = {qorv_protocol::kRotationQuantum, 0, 0, 0};
  const auto checked = qorv_protocol::ReplicatedShip::try_new(record);
  if (!checked) return std::unexpected("ship: " + std::string(qorv_protocol::message(checked.error())));
  if (++reading.ships > mu::WorldShips::kMaxShips) return std::unexpected("ship: more than 24 ships");
  return [ship = *checked](gp::MatchUi& ui) {
    if (!ui.world_frame) ui.world_frame.emplace();
    ui.world_frame->ships[ui.world_frame->count++] = ship;
  };
}

Parsed slot(std::string_view line, const Words& w, Reading& reading) {
  if (w.size() < 6) return arity("slot", "ID TEAM human|bot ready|unready NAME");
  if (!reading.lobby) return std::unexpected("slot before any lobby line");
  const auto id = integer<std::uint8_t>(w[1], "ID");
  const auto team = bounded<std::uint8_t>(w[2], "TEAM", 2);
  if (auto error = first_error(id, team)) return std::unexpected(*error);
  if (w[3] != "human" && w[3] != "bot") return std::unexpected("expected human or bot, not \"" + std::string(w[3]) + "\"");
  if (w[4] != "ready" && w[4] != "unready") {
    return std::unexpected("expected ready or unready, not \"" + std::string(w[4]) + "\"");
  }
  if (++reading.slots > 24) return std::unexpected("slot: more than 24 slots");
  mu::LobbySlot entry{*id, *team, w[3] == "human", w[4] == "ready", std::string(rest(line, 5))};
  return [entry = std::move(entry)](gp::MatchUi& ui) { ui.lobby_state->slots.push_back(entry); };
}

std::expected<WorldChange, std::string> presented(const Words& w) {
  constexpr std::string_view kShape = "S X Y Z QW QX QY QZ [hull=H] [active=0|1] [queued=0|1] [mat=T] [pitch=R]";
  if (w.size() < 9) return std::unexpected("presented takes " + std::string(kShape));
  const auto slot = bounded<std::uint8_t>(w[1], "S", qorv_protocol::kMaxPlayerId);
  const auto x = finite(w[2], "X");
  const auto y = finite(w[3], "Y");
  const auto z = finite(w[4], "Z");
  const auto qw = finite(w[5], "QW");
  const auto qx = finite(w[6], "QX");
  const auto qy = finite(w[7], "QY");
  const auto qz = finite(w[8], "QZ");
  if (auto error = first_error(slot, x, y, z, qw, qx, qy, qz)) return std::unexpected(*error);
  mu::tracking::ShipEntry entry;
  entry.presence = mu::tracking::kShipPresent;
  entry.slot = *slot;
  entry.x = *x;
  entry.y = *y;
  entry.z = *z;
  entry.qw = *qw;
  entry.qx = *qx;
  entry.qy = *qy;
  entry.qz = *qz;
  entry.hull = 100.0f;
  entry.active = 1;
  const auto given = options(w, 9, {"hull", "active", "queued", "mat", "pitch"});
  if (!given) return std::unexpected(given.error());
  for (const auto& [key, value] : *given) {
    if (key == "hull" || key == "pitch") {
      const auto number = finite(value, key);
      if (!number) return std::unexpected(number.error());
      (key == "hull" ? entry.hull : entry.cannon_pitch) = *number;
    } else if (key == "mat") {
      const auto ticks = integer<std::uint16_t>(value, "mat");
      if (!ticks) return std::unexpected(ticks.error());
      entry.materializing = 1;
      entry.materialization_ticks = *ticks;
    } else {
      const auto on = flag(value, key);
      if (!on) return std::unexpected(on.error());
      (key == "active" ? entry.active : entry.materialization_queued) = *on ? 1 : 0;
    }
  }
  // A slot already presented is moved; a new one joins the list (slots
  // 0..23 keep it within its 24 entries).
  return [entry](World& world) {
    auto& list = world.presented;
    for (std::size_t i = 0; i < list.count; ++i) {
      if (list.entries[i].slot == entry.slot) {
        list.entries[i] = entry;
        return;
      }
    }
    list.entries[list.count++] = entry;
  };
}

std::expected<WorldChange, std::string> camera(const Words& w) {
  if (w.size() == 2 && w[1] == "none") {
    return [](World& world) {
      world.surface.reset();
      world.camera.reset();
    };
  }
  if (w.size() != 6) return std::unexpected("camera takes EX,EY,EZ TX,TY,TZ FOV W H, or none");
  const auto eye = triple(w[1], "EYE");
  const auto target = triple(w[2], "TARGET");
  const auto fov = finite(w[3], "FOV");
  const auto width = integer<std::uint32_t>(w[4], "W");
  const auto height = integer<std::uint32_t>(w[5], "H");
  if (auto error = first_error(eye, target, fov, width, height)) return std::unexpected(*error);
  qp::Camera lens;
  lens.eye = *eye;
  lens.target = *target;
  lens.vertical_fov_degrees = *fov;
  lens.near = kCameraNear;
  lens.far = kCameraFar;
  if (!lens.is_valid()) {
    return std::unexpected("camera: not a valid camera (eye on the target, or FOV outside 1..179)");
  }
  auto surface = mu::surface::current_camera_surface(*width, *height, lens);
  if (!surface) return std::unexpected("camera: no surface of that size");
  return [lens, surface = *surface](World& world) {
    world.camera = lens;
    world.surface = surface;
  };
}

std::expected<Track, std::string> track(const Words& w) {
  if (w.size() < 2) {
    return std::unexpected("track takes DT [target=S] [minimap=0|1] [zoom=0|1] [objective=0|1] [mode=N]");
  }
  const auto dt = real(w[1], "DT");
  if (!dt) return std::unexpected(dt.error());
  Track out;
  out.dt = *dt;
  const auto given = options(w, 2, {"target", "minimap", "zoom", "objective", "mode"});
  if (!given) return std::unexpected(given.error());
  for (const auto& [key, value] : *given) {
    if (key == "target" || key == "mode") {
      const auto number = bounded<std::uint8_t>(value, key, key == "mode" ? 6 : qorv_protocol::kMaxPlayerId);
      if (!number) return std::unexpected(number.error());
      if (key == "mode") out.mode = *number;
      if (key == "target") out.target = *number;
    } else {
      const auto on = flag(value, key);
      if (!on) return std::unexpected(on.error());
      (key == "minimap" ? out.minimap : key == "zoom" ? out.zoom : out.objective) = *on;
    }
  }
  return out;
}

// One script line; none for a blank line or a comment.
std::optional<std::expected<Line, std::string>> read_line(std::string_view line, std::size_t number,
                                                          Reading& reading) {
  const Words w = words(line);
  if (w.empty() || w[0].starts_with('#')) return std::nullopt;
  const std::string_view command = w[0];
  Line out{number, Publish{}};
  Parsed change = std::unexpected(std::string());
  if (command == "publish" || command == "select" || command == "radar") {
    if (w.size() != 1) return std::unexpected(std::string(command) + " takes nothing");
    if (command == "select") out.action = Select{};
    if (command == "radar") out.action = Radar{};
    return out;
  } else if (command == "presented" || command == "camera") {
    auto made = command == "presented" ? presented(w) : camera(w);
    if (!made) return std::unexpected(made.error());
    out.action = std::move(*made);
    return out;
  } else if (command == "track") {
    auto made = track(w);
    if (!made) return std::unexpected(made.error());
    reading.needs_ship = true;
    out.action = *made;
    return out;
  } else if (command == "cockpit") {
    if (w.size() != 2) return std::unexpected("cockpit takes DT");
    const auto dt = real(w[1], "DT");
    if (!dt) return std::unexpected(dt.error());
    reading.needs_ship = true;
    out.action = Cockpit{*dt};
    return out;
  } else if (command == "telemetry") {
    if (w.size() != 2) return std::unexpected("telemetry takes 0 or 1");
    const auto value = flag(w[1], command);
    if (!value) return std::unexpected(value.error());
    change = [v = *value](gp::MatchUi& ui) { ui.tracking.teammate_telemetry = v; };
  } else if (command == "canvas") {
    if (w.size() != 3) return std::unexpected("canvas takes W H");
    const auto width = integer<std::int32_t>(w[1], "W");
    const auto height = integer<std::int32_t>(w[2], "H");
    if (auto error = first_error(width, height)) return std::unexpected(*error);
    change = [size = std::array{*width, *height}](gp::MatchUi& ui) { ui.canvas_size = size; };
  } else if (command == "link") {
    if (w.size() < 3) return std::unexpected("link takes KIND STATE [REASON]");
    const auto kind = bounded<std::uint8_t>(w[1], "KIND", 2);
    const auto state = integer<std::uint8_t>(w[2], "STATE");
    if (auto error = first_error(kind, state)) return std::unexpected(*error);
    const std::string_view reason = rest(line, 3);
    mu::NetworkHealth health{*kind, *state, reason.empty() ? std::nullopt : std::optional(std::string(reason))};
    change = [health = std::move(health)](gp::MatchUi& ui) { ui.network_health = health; };
  } else if (command == "confirmed" || command == "scoreboard" || command == "focus") {
    if (w.size() != 2) return std::unexpected(std::string(command) + " takes 0 or 1");
    const auto value = flag(w[1], command);
    if (!value) return std::unexpected(value.error());
    if (command == "confirmed") change = [v = *value](gp::MatchUi& ui) { ui.authority_confirmed = v; };
    if (command == "scoreboard") change = [v = *value](gp::MatchUi& ui) { ui.scoreboard_requested = v; };
    if (command == "focus") change = [v = *value](gp::MatchUi& ui) { ui.team_focus = v; };
  } else if (command == "viewer") {
    if (w.size() != 2) return std::unexpected("viewer takes ID");
    const auto id = integer<std::uint8_t>(w[1], "ID");
    if (!id) return std::unexpected(id.error());
    change = [id = *id](gp::MatchUi& ui) { ui.viewer_player_id = id; };
  } else if (command == "lobby") {
    if (w.size() != 5) return std::unexpected("lobby takes PHASE COUNTDOWN_MS INTERMISSION ARENA_ID");
    const auto lobby_phase = phase(w[1]);
    const auto countdown = integer<std::uint32_t>(w[2], "COUNTDOWN_MS");
    const auto intermission = bounded<std::uint8_t>(w[3], "INTERMISSION", 4);
    if (auto error = first_error(lobby_phase, countdown, intermission)) return std::unexpected(*error);
    reading.lobby = true;
    change = [p = *lobby_phase, c = *countdown, i = *intermission, arena = std::string(w[4])](gp::MatchUi& ui) {
      if (!ui.lobby_state) ui.lobby_state.emplace();
      ui.lobby_state->phase = p;
      ui.lobby_state->countdown_ms = c;
      ui.lobby_state->intermission = i;
      ui.lobby_state->arena_id = arena;
    };
  } else if (command == "slot") {
    change = slot(line, w, reading);
  } else if (command == "ship") {
    change = ship(w, reading);
  } else if (command == "strategic") {
    if (w.size() != 2) return std::unexpected("strategic takes HEX");
    change = strategic(w[1]);
  } else if (command == "view" || command == "reveal") {
    if (w.size() != 2) return std::unexpected(std::string(command) + " takes N");
    const bool view = command == "view";
    const auto value = bounded<std::uint8_t>(w[1], "N", view ? 4 : 3);
    if (!value) return std::unexpected(value.error());
    if (view) change = [v = *value](gp::MatchUi& ui) { ui.match_view = v; };
    if (!view) change = [v = *value](gp::MatchUi& ui) { ui.result_reveal_stage = v; };
  } else if (command == "interruption") {
    if (w.size() < 3) return std::unexpected("interruption takes OFFICIAL KIND [REASON]");
    const auto official = bounded<std::uint8_t>(w[1], "OFFICIAL", 2);
    const auto kind = integer<std::uint8_t>(w[2], "KIND");
    if (auto error = first_error(official, kind)) return std::unexpected(*error);
    const std::string_view reason = rest(line, 3);
    mu::Interruption interruption{reason.empty() ? std::nullopt : std::optional(std::string(reason)), *official,
                                  *kind};
    change = [interruption = std::move(interruption)](gp::MatchUi& ui) { ui.interruption = interruption; };
  } else {
    return std::unexpected("unknown command \"" + std::string(command) + "\"");
  }
  if (!change) return std::unexpected(change.error());
  out.action = std::move(*change);
  return out;
}

struct Script {
  std::vector<Line> lines;
  bool needs_ship = false;
};

std::expected<Script, int> read_script(std::string_view source) {
  std::string text;
  if (source == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    if (text.size() > kScriptLimit) {
      return std::unexpected(qorv_tool::fail(
          kTool, "standard input: the script is longer than " + std::to_string(kScriptLimit) + " bytes",
          qorv_tool::kExitRefused));
    }
  } else {
    auto read = qorv_tool::read_bounded_text(std::filesystem::path(source), kScriptLimit);
    if (!read) return std::unexpected(qorv_tool::report(kTool, read.error()));
    text = std::move(*read);
  }
  const std::string where = source == "-" ? "standard input" : std::string(source);
  std::vector<Line> lines;
  Reading reading;
  std::size_t number = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line(text.data() + at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    ++number;
    at = end + 1;
    auto read = read_line(line, number, reading);
    if (!read) continue;
    if (!*read) {
      return std::unexpected(qorv_tool::fail(
          kTool, where + ":" + std::to_string(number) + ": " + read->error() + ": " + std::string(line),
          qorv_tool::kExitUsage));
    }
    lines.push_back(std::move(**read));
  }
  return Script{std::move(lines), reading.needs_ship};
}

// ---- the output ----

std::string hex_id(std::uint64_t id) {
  char text[19];
  std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(id));
  return text;
}

std::string colour(std::uint32_t rgba) {
  char text[10];
  std::snprintf(text, sizeof text, "#%08x", rgba);
  return text;
}

std::string rect(const qp::PixelRect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
         std::to_string(r.height);
}

// The text as a JSON string: quotes, backslashes and control bytes escaped,
// everything else as it is.
std::string json(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (byte < 0x20) {
      char escape[7];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string style(const qp::UiTextStyle& s) {
  static constexpr std::array<std::string_view, 3> kAlignments{"start", "centre", "end"};
  const std::string alignment =
      s.alignment < kAlignments.size() ? std::string(kAlignments[s.alignment]) : "align" + std::to_string(s.alignment);
  // Letter spacing is 0.2 unless the line says otherwise.
  const std::string spacing = s.letter_spacing == 0.2f ? "" : " ls=" + world_probe::number(s.letter_spacing);
  return "\"" + std::string(s.family()) + " " + world_probe::number(s.font_size) + "/" +
         world_probe::number(s.line_height) + " w" + std::to_string(s.weight) +
         " lines=" + std::to_string(s.max_lines) + " " + alignment + spacing + "\"";
}

std::string command_body(const qp::UiPaintList& list, const qp::UiPaintCommand& c) {
  const auto& g = c.geometry;
  const std::string head = hex_id(g.key) + " ";
  switch (c.kind) {
    case qp::UiPaintKind::Rectangle:
      return "rect " + head + rect(g.bounds) + " r=" + world_probe::number(c.parameter_0_f32()) +
             " o=" + world_probe::number(c.parameter_1_f32()) + " " + colour(g.colour);
    case qp::UiPaintKind::Text:
    case qp::UiPaintKind::TextPrewarm: {
      const auto& content = list.texts()[static_cast<std::size_t>(c.parameter_0)];
      const bool prewarm = c.kind == qp::UiPaintKind::TextPrewarm;
      return (prewarm ? "prewarm " : "text ") + head + rect(g.bounds) + " " + style(content.style) +
             (prewarm ? "" : " " + colour(g.colour)) + " " + json(content.as_str());
    }
    case qp::UiPaintKind::Image:
    case qp::UiPaintKind::ImagePrewarm: {
      const bool prewarm = c.kind == qp::UiPaintKind::ImagePrewarm;
      const std::size_t index = static_cast<std::size_t>(prewarm ? c.parameter_0 : c.parameter_1);
      const std::string locator = json(list.images()[index].locator.as_str());
      if (prewarm) return "image-prewarm " + head + locator;
      return "image " + head + rect(g.bounds) + " r=" + world_probe::number(c.parameter_0_f32()) + " " +
             colour(g.colour) + " " + locator;
    }
    case qp::UiPaintKind::Line:
      return "line " + head + rect(g.bounds) + " t=" + world_probe::number(c.parameter_0_f32()) + " " +
             colour(g.colour);
  }
  return "unknown " + head;
}

// A command's line; a clip other than `canvas` and an opacity other than 1
// follow it.
std::string command_line(const qp::UiPaintList& list, const qp::UiPaintCommand& c, const qp::PixelRect& canvas) {
  std::string line = command_body(list, c);
  const auto& clip = c.geometry.clip;
  if (clip.x != canvas.x || clip.y != canvas.y || clip.width != canvas.width || clip.height != canvas.height) {
    line += " clip=" + rect(clip);
  }
  if (c.geometry.opacity != 1.0f) line += " opacity=" + world_probe::number(c.geometry.opacity);
  return line;
}

// ---- the run ----

std::expected<qorv_arena_data::PreparedArena, int> load_arena(const std::filesystem::path& assets) {
  const std::filesystem::path file = assets / "maps" / (std::string(kArena) + ".runtime-arena.json");
  const auto text = qorv_tool::read_bounded_text(file, kArenaLimit);
  if (!text) return std::unexpected(qorv_tool::report(kTool, text.error()));
  auto prepared = qorv_arena_data::arena::prepare(*text);
  if (!prepared) {
    return std::unexpected(qorv_tool::fail(kTool, file.string() + ": " + std::string(prepared.error().message),
                                           qorv_tool::kExitUnreadable));
  }
  return std::move(*prepared);
}

std::expected<vevo_daza_dove::PreparedShip, int> load_ship(const std::filesystem::path& assets) {
  const std::filesystem::path file = assets / kShipManifest;
  const auto text = qorv_tool::read_bounded_text(file, kShipLimit);
  if (!text) return std::unexpected(qorv_tool::report(kTool, text.error()));
  auto prepared = vevo_daza_dove::prepare(*text);
  if (!prepared) {
    return std::unexpected(qorv_tool::fail(kTool, file.string() + ": " + std::string(prepared.error().message),
                                           qorv_tool::kExitUnreadable));
  }
  return std::move(*prepared);
}

// The tracking update's input of one `track` line: the presented ships and
// the camera surface of the script, the interface record's lobby,
// strategic state and canvas, and the client's cannon rig of the shipped
// ship at the local ship's cannon pitch. The local slot is the viewer's.
void run_track(const Track& t, gp::MatchUi& ui, const World& world, const qorv_arena_data::PreparedArena& arena,
               const vevo_daza_dove::PreparedShip& ship) {
  mu::TrackingInput in;
  if (world.presented.count > 0) in.ships = &world.presented;
  in.camera_surface = world.surface;
  in.lobby = ui.lobby_state ? &*ui.lobby_state : nullptr;
  in.strategic = ui.strategic_state ? &*ui.strategic_state : nullptr;
  in.arena = &arena;
  in.canvas_width = static_cast<std::uint32_t>(std::max(ui.canvas_size[0], 0));
  in.canvas_height = static_cast<std::uint32_t>(std::max(ui.canvas_size[1], 0));
  in.delta = t.dt;
  in.camera_mode = t.mode;
  in.local_known = ui.viewer_player_id.has_value();
  in.local_slot = ui.viewer_player_id.value_or(0);
  in.target_acquired = t.target.has_value();
  in.target_slot = t.target.value_or(0);
  in.zoom = t.zoom;
  in.aim_zoom = t.zoom;
  in.minimap_wanted = t.minimap;
  in.objective_panel_shown = t.objective;
  // The shipped ship has a cockpit cell.
  in.cockpit_view = true;
  const mu::tracking::ShipEntry* local = in.local_known ? world.presented.find(in.local_slot) : nullptr;
  if (local != nullptr) {
    if (const auto rig = qorv_client::cannon_presentation_rig(ship, local->cannon_pitch)) {
      const auto& v = *rig;
      in.cannon_rig = mu::tracking::CannonRig{{v[0], v[1], v[2]}, {v[3], v[4], v[5]}, local->cannon_pitch, v[6], v[7]};
    }
  }
  ui.tracking.update(in);
}

std::string radar_lines(gp::MatchUi& ui) {
  const auto& tracking = ui.tracking;
  std::string out;
  for (std::size_t slot = 0; slot < tracking.radar_contacts.size(); ++slot) {
    const auto& contact = tracking.radar_contacts[slot];
    if (contact.kind == mu::tracking::kNoContact) continue;
    out += "radar " + std::to_string(slot) + " " + std::to_string(contact.x) + " " + std::to_string(contact.y) +
           " kind=" + std::to_string(contact.kind) + "\n";
  }
  if (const auto& map = tracking.minimap) {
    out += "minimap sector=" + map->grid_reference + " origin=" + world_probe::number(map->origin_u) + "," +
           world_probe::number(map->origin_v) + " own=" + world_probe::number(map->own_x) + "," +
           world_probe::number(map->own_y) + " heading=" + world_probe::number(map->heading) + "\n";
  } else {
    out += "minimap none\n";
  }
  for (const auto& hud : tracking.teammate_huds) {
    out += "teammate " + std::to_string(hud.slot) + " " + std::to_string(hud.x) + "," + std::to_string(hud.y) + "," +
           std::to_string(hud.width) + " " + json(hud.label) + "\n";
  }
  if (const auto line = ui.tracking.take_teammate_telemetry_line()) out += "telemetry-line " + *line + "\n";
  return out;
}

// One cockpit frame: a fresh draft with the script's camera (a default one
// without), the shipped ship at the viewer's presented pose (the origin,
// unturned, without one), its panels with their commands, then the stored
// readings and the outcome.
std::string run_cockpit(const Cockpit& c, const gp::MatchUi& ui, World& world, qp::PresentationStore& store,
                        const qorv_arena_data::PreparedArena& arena, const vevo_daza_dove::PreparedShip& ship) {
  auto draft = store.begin(static_cast<std::uint32_t>(mu::kCanvasWidth), static_cast<std::uint32_t>(mu::kCanvasHeight),
                           1.0f);
  if (!draft || !draft->set_camera(world.camera.value_or(qp::Camera{}))) return "cockpit no-draft\n";

  qorv_client::presentation::world_interpolation::InterpolatedShipFrame subject;
  subject.rotation = {0.0f, 0.0f, 0.0f, 1.0f};
  subject.player_slot = ui.viewer_player_id.value_or(0);
  subject.present = 1;
  const mu::tracking::ShipEntry* pose = ui.viewer_player_id ? world.presented.find(*ui.viewer_player_id) : nullptr;
  if (pose != nullptr) {
    subject.position = {pose->x, pose->y, pose->z};
    subject.rotation = {pose->qx, pose->qy, pose->qz, pose->qw};
    subject.hull = pose->hull;
  }
  const auto published = world.cockpit.publish(*draft, &ui, subject, ship, arena.data, c.dt);

  std::string out;
  if (const qp::WorldUiFrame* panels = draft->world_ui()) {
    for (const qp::WorldUiPanel& panel : panels->panels) {
      out += "panel " + std::to_string(panel.id) + " centre=" + world_probe::triple(panel.position) +
             " right=" + world_probe::triple(panel.right) + " up=" + world_probe::triple(panel.up) +
             " size=" + world_probe::number(panel.world_width) + "," + world_probe::number(panel.world_height) +
             " canvas=" + std::to_string(panel.canvas_width) + "x" + std::to_string(panel.canvas_height) +
             " commands=" + std::to_string(panel.command_count) + "\n";
      const qp::PixelRect canvas{0, 0, static_cast<std::int32_t>(panel.canvas_width),
                                 static_cast<std::int32_t>(panel.canvas_height)};
      const auto commands = panels->ui.commands();
      for (std::uint64_t i = 0; i < panel.command_count; ++i) {
        out += command_line(panels->ui, commands[static_cast<std::size_t>(panel.first_command + i)], canvas) + "\n";
      }
    }
  }
  if (const auto& readings = world.cockpit.readings()) {
    for (std::size_t screen = 0; screen < readings->size(); ++screen) {
      const auto& rows = (*readings)[screen].rows;
      for (std::size_t row = 0; row < rows.size(); ++row) {
        const auto& r = rows[row];
        out += "reading " + std::string(mu::cockpit::screen_role(screen)) + " " + std::to_string(row) + " " +
               json(r.text.as_str()) + " " + colour(r.tone.colour()) +
               " meter=" + (r.meter ? std::to_string(*r.meter) : std::string("none")) + "\n";
      }
    }
  }
  draft->publish();
  if (published) return out + "cockpit ok\n";
  return out + "cockpit error=" + std::to_string(published.error().code()) + "\n";
}

int run(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  std::filesystem::path assets = "assets";
  if (args.size() == 3 && args[0] == "--assets") {
    assets = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() != 1 || args[0].starts_with("--")) {
    qorv_tool::fail(kTool, "expected one script", qorv_tool::kExitUsage);
    return qorv_tool::usage(kUsage);
  }
  const auto script = read_script(args[0]);
  if (!script) return script.error();
  const auto arena = load_arena(assets);
  if (!arena) return arena.error();
  // The shipped ship, read only for a script that tracks or shows the
  // cockpit.
  std::optional<vevo_daza_dove::PreparedShip> ship;
  if (script->needs_ship) {
    auto loaded = load_ship(assets);
    if (!loaded) return loaded.error();
    ship.emplace(std::move(*loaded));
  }

  // One frame's paint list with the game's capacities, which every publish
  // of the script draws into.
  const qp::PresentationCapacity capacity{1, gp::arena_presentation::kPaintCapacity,
                                          gp::arena_presentation::kTextCapacity,
                                          gp::arena_presentation::kImageCapacity};
  auto store = qp::PresentationStore::new_with_world_ui(capacity, 1);
  auto draft = store.begin(static_cast<std::uint32_t>(mu::kCanvasWidth), static_cast<std::uint32_t>(mu::kCanvasHeight),
                           1.0f);
  if (!draft) return qorv_tool::fail(kTool, "the presentation store refused a draft", qorv_tool::kExitUnreadable);
  // The cockpit's frames, each a draft of its own.
  auto cockpit_store = qp::PresentationStore::new_with_world_ui(capacity, 1);
  const qp::PixelRect canvas{0, 0, mu::kCanvasWidth, mu::kCanvasHeight};

  gp::MatchUi ui;
  World world;
  std::string out;
  for (const Line& line : script->lines) {
    if (std::holds_alternative<Select>(line.action)) {
      ui.activate_selection();
      out += "pending ready=" + std::to_string(ui.pending_ready) + " team=" + ui.pending_team.value_or("none") + "\n";
    } else if (std::holds_alternative<Publish>(line.action)) {
      const std::size_t before = draft->ui().commands().size();
      const auto published = ui.publish(*draft, arena->data);
      const auto& commands = draft->ui().commands();
      for (std::size_t i = before; i < commands.size(); ++i) {
        out += command_line(draft->ui(), commands[i], canvas) + "\n";
      }
      out += published ? std::string("publish ok\n")
                       : "publish error=" + std::to_string(static_cast<int>(published.error())) + "\n";
    } else if (std::holds_alternative<Radar>(line.action)) {
      out += radar_lines(ui);
    } else if (const auto* t = std::get_if<Track>(&line.action)) {
      run_track(*t, ui, world, *arena, *ship);
    } else if (const auto* c = std::get_if<Cockpit>(&line.action)) {
      out += run_cockpit(*c, ui, world, cockpit_store, *arena, *ship);
    } else if (const auto* change = std::get_if<Change>(&line.action)) {
      (*change)(ui);
    } else {
      std::get<WorldChange>(line.action)(world);
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return qorv_tool::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] { return run(argc, argv); });
}
