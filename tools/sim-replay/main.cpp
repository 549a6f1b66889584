// sim-replay: the authoritative runtime over an arena with the default ship
// and its physical world on the real host physics world, every ship flown by
// a control script.
//   sim-replay [--plan] [--events] [--hero-debris] ARENA SCRIPT...
// ARENA is a runtime arena document; SCRIPT a control script (JSON, see
// docs/sim-replay.md): players per team, the number of fixed ticks,
// per-slot control spans (flight, the primary weapon's trigger, mode and
// cannon pitch, the guided control with its target and warhead, the
// countermeasure), operators' deployable requests and spans of suspended
// ticks. Each tick every slot's controls reach the runtime as one remote
// input frame, and one update runs the tick (halted by the lobby hook on a
// suspended tick); the bots stay suspended. Each script runs in turn on a
// fresh runtime, in this process. --plan prints one line per body the
// world's start created ("id group mask kinematic shapes active"); --events
// prints the match's events after the run as `power-grid play` does, then
// the plasma launches and impacts, guided launches and detonations, flare
// launches, beam pulses and eliminations the timelines hold, and the record
// of each deployable request. --hero-debris starts the world with its debris
// pools (the runtime's materialisation flag), so destroyed ships, towers and
// deployables throw their debris. The last line of each run is
// "digest <SHA-256>" over every ship slot's fields, the event ring, the
// plasma, guided and decoy flare worlds, the elimination record and the
// debris pools. A refused arena or script, or a failed tick, is one line
// "sim-replay: <text>" on standard error (exit 1); a wrong command line or an
// unreadable file exits 2.
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_arena_data/kelmap/prepare_kelmap.h"
#include "qorv_json/json.h"
#include "qorv_protocol/control_state.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime/shipping_collision_contract.h"
#include "qorv_runtime_testing/halvex_host.h"
#include "qorv_tool/tool_io.h"
#include "combat_lines.h"
#include "replay_digest.h"
#include "script_limit.h"
#include "scenario_play.h"
#include "vevo_daza_dove/prepare.h"

namespace {

constexpr std::string_view kTool = "sim-replay";
constexpr std::string_view kSynopsis = "sim-replay [--plan] [--events] [--hero-debris] ARENA SCRIPT...";
// The largest arena document and control script it reads.
constexpr std::size_t kMaxArenaBytes = qorv_arena_data::kelmap::kMaxRuntimeArenaBytes;
constexpr std::size_t kMaxScriptBytes = sim_replay::kMaxScriptBytes;
constexpr std::uint64_t kMaxTicks = 1'000'000;

using qorv_host_api::HostPhysicsError;
using qorv_simulation::ControlAxis;

// One control span: the controls slot `slot` holds on fixed ticks
// from <= t < until.
struct ControlSpan {
  std::size_t slot = 0;
  std::uint64_t from = 0;
  std::uint64_t until = 0;
  qorv_simulation::ShipFlightControl flight;
  qorv_simulation::ShipWeaponControl weapons;
  std::optional<std::uint8_t> guided_target;  // the slot the guided rockets aim at
};

// Fixed ticks from <= t < until run suspended (tick mode 0): the ships are
// parked, and the match and the operators' controls stand still.
struct SuspendedSpan {
  std::uint64_t from = 0;
  std::uint64_t until = 0;
};

// An operator's deployable request, carried by the slot's frame of fixed
// tick `tick`.
struct DeployableRequest {
  std::size_t slot = 0;
  std::uint64_t tick = 0;
  qorv_simulation::DeployableControlAction action;
};

struct Script {
  std::uint8_t players_per_team = 1;
  std::uint64_t ticks = 0;
  std::vector<ControlSpan> spans;
  std::vector<SuspendedSpan> suspensions;
  std::vector<DeployableRequest> deployables;
};

struct ScriptError {
  std::string text;
};

template <typename T>
std::optional<T> number(const qorv_json::Value& value) {
  if (!value.is_number()) return std::nullopt;
  const std::string_view text = value.text();
  T out{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

template <typename T>
T required(const qorv_json::Value& object, std::string_view key, std::string_view where) {
  const auto value = object.find(key);
  if (!value) throw ScriptError{std::string(where) + " has no \"" + std::string(key) + "\""};
  const auto n = number<T>(*value);
  if (!n) throw ScriptError{std::string(where) + " \"" + std::string(key) + "\" is not a whole number in range"};
  return *n;
}

ControlAxis axis(const qorv_json::Value& span, std::string_view key) {
  const auto value = span.find(key);
  if (!value) return ControlAxis::Neutral;
  const auto n = number<int>(*value);
  if (!n || *n < -1 || *n > 1) throw ScriptError{"control \"" + std::string(key) + "\" must be -1, 0 or 1"};
  return static_cast<ControlAxis>(*n);
}

bool flag(const qorv_json::Value& span, std::string_view key) {
  const auto value = span.find(key);
  if (!value) return false;
  if (!value->is_bool()) throw ScriptError{"control \"" + std::string(key) + "\" must be true or false"};
  return value->boolean();
}

Script read_script(std::string_view text) {
  const auto document = qorv_json::parse(text);
  if (!document) throw ScriptError{"script is not JSON: " + std::string(qorv_json::message(document.error().kind))};
  const qorv_json::Value root = document->root();
  if (!root.is_object()) throw ScriptError{"script must be an object"};
  Script script;
  const auto players = required<unsigned>(root, "playersPerTeam", "script");
  if (players < 1 || players > 12) throw ScriptError{"script \"playersPerTeam\" must be 1 to 12"};
  script.players_per_team = static_cast<std::uint8_t>(players);
  script.ticks = required<std::uint64_t>(root, "ticks", "script");
  if (script.ticks > kMaxTicks) throw ScriptError{"script \"ticks\" must be at most 1000000"};
  if (const auto controls = root.find("controls")) {
    if (!controls->is_array()) throw ScriptError{"script \"controls\" must be an array"};
    for (const auto& span : controls->items()) {
      if (!span.is_object()) throw ScriptError{"a control span must be an object"};
      ControlSpan c;
      c.slot = required<std::size_t>(span, "slot", "control span");
      if (c.slot >= 2u * script.players_per_team) throw ScriptError{"control span \"slot\" has no ship"};
      c.from = required<std::uint64_t>(span, "from", "control span");
      c.until = required<std::uint64_t>(span, "until", "control span");
      c.flight.forward = axis(span, "forward");
      c.flight.strafe = axis(span, "strafe");
      c.flight.yaw = axis(span, "yaw");
      c.flight.boost = flag(span, "boost");
      c.flight.vertical_thrust = flag(span, "lift");
      c.weapons.primary_fire = flag(span, "fire");
      if (const auto weapon = span.find("weapon")) {
        const auto n = number<int>(*weapon);
        if (!n || *n < 0 || *n > 1) throw ScriptError{"control \"weapon\" must be 0 (plasma) or 1 (beam)"};
        c.weapons.primary_weapon = static_cast<qorv_simulation::PrimaryWeaponMode>(*n);
      }
      c.weapons.guided_ordnance = flag(span, "guided");
      c.weapons.countermeasure = flag(span, "countermeasure");
      if (const auto warhead = span.find("warhead")) {
        const auto n = number<int>(*warhead);
        if (!n || *n < 0 || *n > 1) throw ScriptError{"control \"warhead\" must be 0 (kinetic) or 1 (emp)"};
        c.weapons.rocket_warhead = static_cast<qorv_simulation::GuidedPayload>(*n);
      }
      if (const auto target = span.find("target")) {
        const auto n = number<unsigned>(*target);
        if (!n || *n >= 2u * script.players_per_team) throw ScriptError{"control \"target\" has no ship"};
        c.guided_target = static_cast<std::uint8_t>(*n);
      }
      if (const auto pitch = span.find("pitch")) {
        const auto n = number<int>(*pitch);
        if (!n || *n < -1000 || *n > 1000) throw ScriptError{"control \"pitch\" must be -1000 to 1000"};
        c.weapons.cannon_pitch.value = static_cast<std::int16_t>(*n);
      }
      script.spans.push_back(c);
    }
  }
  if (const auto deployables = root.find("deployables")) {
    if (!deployables->is_array()) throw ScriptError{"script \"deployables\" must be an array"};
    for (const auto& entry : deployables->items()) {
      if (!entry.is_object()) throw ScriptError{"a deployable request must be an object"};
      DeployableRequest r;
      r.slot = required<std::size_t>(entry, "slot", "deployable request");
      if (r.slot >= 2u * script.players_per_team) throw ScriptError{"deployable request \"slot\" has no ship"};
      r.tick = required<std::uint64_t>(entry, "tick", "deployable request");
      const auto action = entry.find("action");
      const std::string_view kind = action && action->is_string() ? action->text() : std::string_view{};
      using Kind = qorv_simulation::DeployableControlAction::Kind;
      if (kind == "cancel") {
        r.action.kind = Kind::Cancel;
      } else if (kind == "place" || kind == "relocate") {
        r.action.kind = kind == "place" ? Kind::Place : Kind::Relocate;
        const auto position = entry.find("position");
        if (!position || !position->is_array() || position->items().size() != 3) {
          throw ScriptError{"deployable request \"position\" must be three whole millimetres"};
        }
        std::size_t i = 0;
        for (const auto& c : position->items()) {
          const auto n = number<std::int32_t>(c);
          if (!n) throw ScriptError{"deployable request \"position\" must be three whole millimetres"};
          r.action.position_mm[i++] = *n;
        }
        if (const auto yaw = entry.find("yaw")) {
          const auto n = number<std::int32_t>(*yaw);
          if (!n) throw ScriptError{"deployable request \"yaw\" is not a whole number in range"};
          r.action.yaw_millidegrees = *n;
        }
        r.action.socket = required<std::uint16_t>(entry, "socket", "deployable request");
        const auto configuration = required<unsigned>(entry, "configuration", "deployable request");
        if (configuration > 3) throw ScriptError{"deployable request \"configuration\" must be 0 to 3"};
        r.action.configuration = static_cast<std::uint8_t>(configuration);
      } else {
        throw ScriptError{"deployable request \"action\" must be \"place\", \"relocate\" or \"cancel\""};
      }
      script.deployables.push_back(r);
    }
  }
  if (const auto suspensions = root.find("suspensions")) {
    if (!suspensions->is_array()) throw ScriptError{"script \"suspensions\" must be an array"};
    for (const auto& span : suspensions->items()) {
      if (!span.is_object()) throw ScriptError{"a suspended span must be an object"};
      script.suspensions.push_back({required<std::uint64_t>(span, "from", "suspended span"),
                                    required<std::uint64_t>(span, "until", "suspended span")});
    }
  }
  return script;
}

// Keeps standard output closed to everything but the tool's own lines while
// it lives: the host world announces its creation and destruction there.
class QuietStandardOutput {
 public:
  QuietStandardOutput() {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    if (saved_ >= 0 && null >= 0) ::dup2(null, STDOUT_FILENO);
    if (null >= 0) ::close(null);
  }
  ~QuietStandardOutput() {
    std::fflush(stdout);
    if (saved_ >= 0) {
      ::dup2(saved_, STDOUT_FILENO);
      ::close(saved_);
    }
  }
  QuietStandardOutput(const QuietStandardOutput&) = delete;
  QuietStandardOutput& operator=(const QuietStandardOutput&) = delete;

 private:
  int saved_ = -1;
};

// Passes every call on to the real world and keeps what the plan prints.
class PlanRecorder final : public qorv_host_api::PhysicsWorld {
 public:
  explicit PlanRecorder(qorv_host_api::PhysicsWorld& inner) : inner_(inner) {}

  struct Body {
    std::uint32_t group = 0;
    std::uint32_t mask = 0;
    bool kinematic = false;
    std::size_t shapes = 0;
    bool active = true;
  };
  const std::map<std::uint32_t, Body>& bodies() const { return bodies_; }

  using Result = std::expected<void, HostPhysicsError>;
  Result create_physics_world(qorv_host_api::PhysicsVector3 gravity) override {
    return inner_.create_physics_world(gravity);
  }
  void destroy_physics_world() override {
    bodies_.clear();
    inner_.destroy_physics_world();
  }
  Result create_physics_body(const qorv_host_api::PhysicsBodySpec& r) override {
    auto result = inner_.create_physics_body(r);
    if (result) bodies_[r.id] = {r.collision_group, r.collision_mask, r.kinematic, r.shapes.size(), true};
    return result;
  }
  Result prepare_physics_body_variant(const qorv_host_api::PhysicsBodyVariantSpec& r) override {
    return inner_.prepare_physics_body_variant(r);
  }
  Result select_physics_body_variant(qorv_host_api::PhysicsBodyId id, std::uint8_t variant) override {
    return inner_.select_physics_body_variant(id, variant);
  }
  Result create_physics_heightfield(const qorv_host_api::PhysicsHeightfieldSpec& r) override {
    auto result = inner_.create_physics_heightfield(r);
    if (result) bodies_[r.id] = {r.collision_group, r.collision_mask, false, 0, true};
    return result;
  }
  Result destroy_physics_body(qorv_host_api::PhysicsBodyId id) override {
    auto result = inner_.destroy_physics_body(id);
    if (result) bodies_.erase(id);
    return result;
  }
  Result set_physics_body_transform(qorv_host_api::PhysicsBodyId id, const qorv_host_api::PhysicsTransform& t) override {
    return inner_.set_physics_body_transform(id, t);
  }
  Result set_physics_body_angular_velocity(qorv_host_api::PhysicsBodyId id, qorv_host_api::PhysicsVector3 v) override {
    return inner_.set_physics_body_angular_velocity(id, v);
  }
  Result set_physics_body_active(qorv_host_api::PhysicsBodyId id, bool active) override {
    auto result = inner_.set_physics_body_active(id, active);
    if (result && bodies_.contains(id)) bodies_[id].active = active;
    return result;
  }
  Result step_physics_world(float time_step, qorv_host_api::PhysicsEventSink& sink) override {
    return inner_.step_physics_world(time_step, sink);
  }

 private:
  qorv_host_api::PhysicsWorld& inner_;
  std::map<std::uint32_t, Body> bodies_;
};

// What the command line asks of every run.
struct Options {
  bool plan = false;
  bool events = false;
  bool hero_debris = false;
};

// Every update runs exactly one fixed tick: the float just below 1/60 s,
// which the tick tolerance covers, so nothing accumulates.
constexpr float kOneTickDelta = 0.016666666f;

// The run's output, or the failure line's text.
std::expected<std::string, std::string> replay(const qorv_arena_data::PreparedArena& arena,
                                               const vevo_daza_dove::PreparedShip& ship, const Script& script,
                                               const Options& options) {
  const QuietStandardOutput quiet;
  qorv_runtime::testing::HalvexHost halvex;
  PlanRecorder host(halvex.physics());
  qorv_runtime::AuthoritySetup setup;
  setup.players_per_team = script.players_per_team;
  setup.materialization_flag = options.hero_debris ? 1 : 0;
  auto created = qorv_runtime::QorvRuntime::create_authority(arena, ship, setup);
  if (!created) return std::unexpected("start failed: " + qorv_runtime::message(created.error()));
  qorv_runtime::QorvRuntime& runtime = **created;
  if (auto r = runtime.start_physical_ship_world(host); !r) {
    return std::unexpected("start failed: " + std::string(qorv_runtime::message(r.error())));
  }
  // The script flies every ship.
  runtime.set_bots_suspended(true);
  std::string out;
  if (options.plan) {
    for (const auto& [id, b] : host.bodies()) {
      out += std::to_string(id) + " " + std::to_string(b.group) + " " + std::to_string(b.mask) + " " +
             (b.kinematic ? "1" : "0") + " " + std::to_string(b.shapes) + " " + (b.active ? "1" : "0") + "\n";
    }
  }
  const std::size_t ships = 2u * script.players_per_team;
  bool suspended = false;
  auto hook = [&suspended] { return suspended ? qorv_runtime::TickMode::Halted : qorv_runtime::TickMode::Active; };
  std::uint32_t revision = 0;
  std::string control_lines;  // each carried deployable request's record
  for (std::uint64_t t = 0; t < script.ticks; ++t) {
    // Each slot's frame of this tick: neutral but for the spans that hold
    // it (a later span wins) and the deployable request queued on it.
    std::array<qorv_protocol::ControlState, qorv_runtime::kRosterSlots> frames{};
    std::array<std::optional<qorv_simulation::DeployableControlAction>, qorv_runtime::kRosterSlots> requests{};
    for (const ControlSpan& span : script.spans) {
      if (span.from > t || t >= span.until) continue;
      frames[span.slot].flight = span.flight;
      frames[span.slot].weapon = span.weapons;
      frames[span.slot].target_player = span.guided_target;
    }
    for (const DeployableRequest& request : script.deployables) {
      if (request.tick != t) continue;
      requests[request.slot] = request.action;
      frames[request.slot].deployable_request = qorv_protocol::DeployableRequest{request.action, ++revision};
    }
    for (std::size_t s = 0; s < ships; ++s) {
      // Slot s's pilot is remote owner s + 1; its frames count the ticks.
      const qorv_runtime::RemoteControlFrame frame{s + 1, t + 1, frames[s], static_cast<std::uint8_t>(s)};
      if (auto r = runtime.apply_player_control(frame); !r) {
        return std::unexpected("tick " + std::to_string(t) + " failed: " + std::string(qorv_runtime::message(r.error())));
      }
    }
    suspended = false;
    for (const SuspendedSpan& span : script.suspensions) suspended = suspended || (span.from <= t && t < span.until);
    if (auto r = runtime.update_internal(host, kOneTickDelta, qorv_runtime::LobbyHook(hook)); !r) {
      return std::unexpected("tick " + std::to_string(t) + " failed: " + qorv_runtime::message(r.error()));
    }
    if (runtime.tick() != t + 1) return std::unexpected("tick " + std::to_string(t) + " failed: no tick ran");
    for (std::size_t s = 0; s < ships; ++s) {
      const auto& record = runtime.deployable_control()->request_record(s);
      if (requests[s] && record) control_lines += sim_replay::deployable_control_line(t, s, *requests[s], *record);
    }
  }
  const auto& match = *runtime.match();
  if (options.events) {
    const auto runs = match.events();
    for (const auto& run : {runs.first, runs.second}) {
      for (const auto& event : run) out += power_grid_tool::event_json(event, match.fleet()) + "\n";
    }
    out += sim_replay::combat_event_lines(runtime);
    out += control_lines;
  }
  out += "digest " +
         sim_replay::replay_digest(*runtime.physical_world(), match, runtime.plasma_world(), runtime.combat_world(),
                                   runtime.guided_world(), runtime.decoy_flare_world()) +
         "\n";
  return out;
}

int run(const Options& options, const char* arena_path, const std::vector<const char*>& script_paths) {
  const auto arena_text = qorv_tool::read_bounded_text(arena_path, kMaxArenaBytes);
  if (!arena_text) return qorv_tool::report(kTool, arena_text.error());
  std::vector<std::string> script_texts;
  for (const char* script_path : script_paths) {
    auto script_text = qorv_tool::read_bounded_text(script_path, kMaxScriptBytes);
    if (!script_text) return qorv_tool::report(kTool, script_text.error());
    script_texts.push_back(std::move(*script_text));
  }
  auto arena = qorv_arena_data::arena::prepare(*arena_text);
  if (!arena) {
    return qorv_tool::fail(kTool, "arena refused: " + std::string(arena.error().message), qorv_tool::kExitRefused);
  }
  std::vector<Script> scripts;
  try {
    for (const auto& script_text : script_texts) scripts.push_back(read_script(script_text));
  } catch (const ScriptError& e) {
    return qorv_tool::fail(kTool, e.text, qorv_tool::kExitRefused);
  }
  auto ship = vevo_daza_dove::prepare(qorv_runtime::shipping_collision_contract::embedded_ship_manifest());
  if (!ship) return qorv_tool::fail(kTool, "the default ship was refused", qorv_tool::kExitRefused);

  // Nothing is printed unless every run succeeds.
  std::string output;
  for (const Script& script : scripts) {
    const auto out = replay(*arena, *ship, script, options);
    if (!out) return qorv_tool::fail(kTool, out.error(), qorv_tool::kExitRefused);
    output += *out;
  }
  std::fputs(output.c_str(), stdout);
  return qorv_tool::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&]() -> int {
    Options options;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
      const std::string_view arg = argv[i];
      if (arg == "--plan") {
        options.plan = true;
      } else if (arg == "--events") {
        options.events = true;
      } else if (arg == "--hero-debris") {
        options.hero_debris = true;
      } else if (arg.starts_with("--")) {
        return qorv_tool::usage(kSynopsis);
      } else {
        files.push_back(argv[i]);
      }
    }
    if (files.size() < 2) return qorv_tool::usage(kSynopsis);
    return run(options, files[0], {files.begin() + 1, files.end()});
  });
}
