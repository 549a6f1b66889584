// headless-match: the authoritative runtime without a window, on the native
// host (its physics world over Halvex, its content bindings for the ship
// manifest).
//   headless-match seed TEXT
//   headless-match loop [--prediction] TOKEN...
//   headless-match [--arena FILE] [--players-per-team N] [--seed N]
//                  [--max-ticks T]
//                  [--remote SLOT:forward|SLOT:heading=DEG[+boost][+lift]]...
//                  [--ships] [--liveness] [--temperaments]
// See docs/headless-match.md.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture_digest.h"
#include "qorv_arena_data/arena.h"
#include "qorv_arena_data/kelmap/prepare_kelmap.h"
#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_host_api/capabilities.h"
#include "qorv_native/application_host.h"
#include "qorv_native/content_bindings.h"
#include "qorv_runtime/bot_attack_line.h"
#include "qorv_runtime/combat_world.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime/runtime_inputs.h"
#include "qorv_runtime/weapon_worlds/decoy_flare_world.h"
#include "qorv_runtime/weapon_worlds/guided_weapon_world.h"
#include "qorv_runtime/weapon_worlds/plasma_weapon_world.h"
#include "qorv_tool/tool_io.h"

namespace {

// Handed to run_guarded and to the read report, so messages carry the tool's name.
constexpr std::string_view kTool = "headless-match";
constexpr std::string_view kSynopsis =
    "headless-match seed TEXT | loop [--prediction] TOKEN... | [--arena FILE] [--players-per-team N] [--seed N] "
    "[--max-ticks T] [--remote SLOT:forward|SLOT:heading=DEG[+boost][+lift]]... [--ships] [--liveness] "
    "[--temperaments]";
constexpr std::string_view kDefaultArena = "assets/maps/rift-crucible.runtime-arena.json";
constexpr const char* kShipManifest = "assets/models/ship/re-d2-erozivadev/ship.runtime.json";
// The time given to each update of a match. The runtime decides how many ticks come of it, which
// may be none.
constexpr float kUpdateSeconds = 1.0f / 60.0f;

// Everything the tool prints, written out once the native host is quiet.
struct Output {
  // Collected while standard output points at the null device; whoever fills it must print it
  // after QuietStandardOutput has ended.
  std::string lines;
  void line(const std::string& text) { lines += text + "\n"; }
};

// Keeps standard output closed to everything but the tool's own lines while
// it lives: the native physics world announces its creation and destruction.
class QuietStandardOutput {
 public:
  QuietStandardOutput() {
    // Text already buffered belongs to the real output, so it is written out before the descriptor
    // changes.
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    // Redirects when both descriptors are good. Without a saved copy the destructor could not
    // bring the output back, so the output is then left as it was.
    if (saved_ >= 0 && null >= 0) ::dup2(null, STDOUT_FILENO);
    // Descriptor 1 now refers to the null device by itself, so this extra one can go.
    if (null >= 0) ::close(null);
  }
  ~QuietStandardOutput() {
    // Whatever was buffered during the quiet time must drain into the null device first; flushed
    // after the restore, it would appear among the tool's own lines.
    std::fflush(stdout);
    if (saved_ >= 0) {
      ::dup2(saved_, STDOUT_FILENO);
      ::close(saved_);
    }
  }
  // A copy would hold the same saved_ descriptor, and the second destructor would restore and
  // close it again.
  QuietStandardOutput(const QuietStandardOutput&) = delete;
  QuietStandardOutput& operator=(const QuietStandardOutput&) = delete;

 private:
  int saved_ = -1;
};

// The native host of a headless run: physics, and the content bindings
// with the shipped ship manifest as content kind 3.
class NativeHost {
 public:
  // Builds from the bottom up: the bindings take the manifest path, the reset context takes the
  // bindings' table, the services table is made from the context, and the host is read from that
  // table. Each step uses the one before it, so the order matters.
  NativeHost() : bindings_(std::make_unique<qorv_native::ContentBindings>()) {
    qorv_native::ContentBindingsLaunchConfig config;
    config.ship_manifest_path = kShipManifest;
    if (!qorvContentBindingsInitialize(bindings_.get(), &config)) throw std::runtime_error("content bindings refused");
    qorvApplicationHostReset(&context_);
    qorvContentBindingsTable(context_.content_bindings.data(), bindings_.get());
    // Physics is the one capability this host is built with.
    qorv_native::build_host_services_table(context_, qorv_host_api::capability::kPhysics, table_);
    auto host = qorv_entry_abi::RawProductHost::read(table_.data());
    if (!host) throw std::runtime_error("the host-services table could not be read");
    host_.emplace(std::move(*host));
  }
  // host_ is engaged here, because a constructor that throws does not lead to this destructor. The
  // physics world goes first, while the members it was reached through still exist.
  ~NativeHost() { host_->destroy_physics_world(); }
  NativeHost(const NativeHost&) = delete;
  NativeHost& operator=(const NativeHost&) = delete;

  qorv_host_api::ProductHost& host() { return *host_; }

 private:
  // The order of declaration matters: members are destroyed in reverse, so host_ goes before the
  // table, the context and the bindings it was built on.
  std::unique_ptr<qorv_native::ContentBindings> bindings_;
  qorv_native::ApplicationHostContext context_{};
  qorv_entry_abi::HostServicesTableV1 table_;
  std::optional<qorv_entry_abi::RawProductHost> host_;
};

template <typename T>
std::optional<T> whole_number(std::string_view text) {
  // The whole text has to be the number: "12x", " 12" and an empty text are refused, and so is a
  // value too large for T. For an unsigned T, "-1" is refused as well.
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::string shortest(double value) {
  char text[64];
  // Without a precision, to_chars writes the shortest text that reads back as the same value. 64
  // characters are more than that can need, so the error code is not looked at.
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// A float needs its own overload: 0.1f prints as 0.1 here, but widened to double it would print as
// 0.10000000149011612.
std::string shortest(float value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// The arena at `path` (a runtime arena document), or the refusal's text.
std::expected<qorv_arena_data::PreparedArena, std::string> read_arena(std::string_view path, int& status) {
  const auto bytes = qorv_tool::read_bounded_text(std::string(path), qorv_arena_data::kelmap::kMaxRuntimeArenaBytes);
  if (!bytes) {
    // The read failure is reported here, and the empty text tells the callers not to add an error
    // line of their own. A document that reads but does not prepare comes back with its message
    // instead; both ways set status.
    status = qorv_tool::report(kTool, bytes.error());
    return std::unexpected(std::string());
  }
  auto arena = qorv_arena_data::arena::prepare(*bytes);
  if (!arena) {
    status = qorv_tool::kExitRefused;
    return std::unexpected(std::string(arena.error().message));
  }
  return std::move(*arena);
}

// The roster ship from the host's ship manifest, or the refusal's text.
std::expected<std::optional<vevo_daza_dove::PreparedShip>, std::string> initial_ship(NativeHost& native) {
  // Goes through the host's content bindings, so the NativeHost must be fully built before this is
  // called.
  auto ship = qorv_runtime::prepare_initial_ship_catalogue(native.host());
  if (!ship) return std::unexpected(qorv_runtime::message(ship.error()));
  return std::move(*ship);
}

int run_seed(std::span<const std::string_view> args) {
  if (args.size() != 1) return qorv_tool::usage(kSynopsis);
  // Needs neither a host nor a runtime; the cast gives the seed the type that %llu expects.
  std::printf("seed=%llu\n", static_cast<unsigned long long>(qorv_runtime::arena_battle_seed(args[0])));
  return qorv_tool::kExitOk;
}

// All tokens are read before anything is built, so one bad token gives the usage text and no
// partial run. "0.5 suspend 0.25" makes three updates, one for each token.
int run_loop(std::span<const std::string_view> args) {
  bool prediction = false;
  if (!args.empty() && args[0] == "--prediction") {
    prediction = true;
    args = args.subspan(1);
  }
  struct Token {
    bool suspend = false;
    float delta = 0.0f;
  };
  std::vector<Token> tokens;
  for (const std::string_view arg : args) {
    if (arg == "suspend") {
      // A suspend token has no time of its own and passes a delta of zero.
      tokens.push_back({true, 0.0f});
      continue;
    }
    float delta = 0.0f;
    const auto [end, error] = std::from_chars(arg.data(), arg.data() + arg.size(), delta);
    if (error != std::errc() || end != arg.data() + arg.size()) return qorv_tool::usage(kSynopsis);
    tokens.push_back({false, delta});
  }
  if (tokens.empty()) return qorv_tool::usage(kSynopsis);

  Output out;
  int status = qorv_tool::kExitOk;
  {
    // Declared first in the block, so it is destroyed last: the host and the runtime come and go
    // while the output is quiet, and the collected lines are printed after the block.
    const QuietStandardOutput quiet;
    std::unique_ptr<qorv_runtime::QorvRuntime> runtime;
    if (prediction) {
      runtime = qorv_runtime::QorvRuntime::create_prediction();
      if (auto r = runtime->initialize(); !r) {
        out.line("error: " + qorv_runtime::message(r.error()));
        status = qorv_tool::kExitRefused;
      }
    } else {
      // This host serves the reading of the ship manifest and is gone before the first update. The
      // runtime here is not given a physical ship world, unlike the one in run_match.
      NativeHost native;
      auto arena = read_arena(kDefaultArena, status);
      if (!arena) {
        if (!arena.error().empty()) out.line("error: " + arena.error());
      } else if (auto ship = initial_ship(native); !ship) {
        out.line("error: " + ship.error());
        status = qorv_tool::kExitRefused;
      } else {
        auto created = qorv_runtime::QorvRuntime::create_authority(std::move(*arena), std::move(*ship), {});
        if (!created) {
          out.line("error: " + qorv_runtime::message(created.error()));
          status = qorv_tool::kExitRefused;
        } else {
          runtime = std::move(*created);
        }
      }
    }
    // Both tests are needed: a prediction runtime whose initialize failed is still held, and the
    // status alone keeps it from being updated.
    if (runtime && status == qorv_tool::kExitOk) {
      for (const Token& token : tokens) {
        const auto updated = runtime->update_with_suspension(token.delta, token.suspend);
        if (!updated) {
          out.line("error: " + qorv_runtime::message(updated.error()));
          // A refused update prints its error and the next token is still tried; the exit status
          // stays as it is, so errors and tick lines can alternate.
          continue;
        }
        const auto& report = runtime->last_update_report();
        out.line("ticks=" + std::to_string(report.ticks_run) + " accumulator=" + shortest(report.accumulator) +
                 " tick=" + std::to_string(report.tick));
      }
    }
  }
  std::fputs(out.lines.c_str(), stdout);
  return status;
}

// A remote pilot that flies a heading: it turns the ship to the world yaw
// `heading` (degrees, 0 along +z, 90 along +x) once the ship may fly, then
// holds forward on it, keeping the heading with the yaw axis, and presses
// the boost again on every other tick (a boost starts whenever one can) and
// holds the lift, as asked.
struct HeadingPilot {
  std::uint8_t slot = 0;
  float heading = 0.0f;
  bool boost = false;
  bool lift = false;
  bool aligned = false;     // the turn is done; the run has begun
  bool boost_held = false;  // the boost button in the last frame sent
};

struct MatchOptions {
  // A view of argv or of the default literal; both outlive the options.
  std::string_view arena = kDefaultArena;
  std::uint8_t players_per_team = 12;
  std::optional<std::uint64_t> seed;
  // When absent, the match runs until its outcome is complete.
  std::optional<std::uint64_t> max_ticks;
  std::vector<std::uint8_t> remote_forward;
  std::vector<HeadingPilot> heading_pilots;
  bool ships = false;
  bool liveness = false;
  bool temperaments = false;
};

// "heading=DEG[+boost][+lift]", each flag at most once.
std::optional<HeadingPilot> heading_pilot(std::string_view text) {
  constexpr std::string_view kHeading = "heading=";
  if (!text.starts_with(kHeading)) return std::nullopt;
  text.remove_prefix(kHeading.size());
  // Without a '+', plus is npos and the whole rest is the number. "heading=90+boost" splits into
  // "90" and "+boost".
  const std::size_t plus = text.find('+');
  const std::string_view degrees = text.substr(0, plus);
  HeadingPilot pilot;
  const auto [end, error] = std::from_chars(degrees.data(), degrees.data() + degrees.size(), pilot.heading);
  // from_chars also reads "inf" and "nan", so finiteness is checked separately; a heading like
  // that would make turn_to meaningless.
  if (degrees.empty() || error != std::errc() || end != degrees.data() + degrees.size() ||
      !std::isfinite(pilot.heading)) {
    return std::nullopt;
  }
  std::string_view flags = plus == std::string_view::npos ? std::string_view() : text.substr(plus);
  // Each round starts at a '+': "+boost+lift" yields "boost" and leaves "+lift", then yields
  // "lift" and leaves nothing. A trailing '+' gives an empty flag, which is refused, and so is a
  // flag already set.
  while (!flags.empty()) {
    flags.remove_prefix(1);  // the '+'
    const std::string_view flag = flags.substr(0, flags.find('+'));
    flags.remove_prefix(flag.size());
    if (flag == "boost" && !pilot.boost) {
      pilot.boost = true;
    } else if (flag == "lift" && !pilot.lift) {
      pilot.lift = true;
    } else {
      return std::nullopt;
    }
  }
  return pilot;
}

// The signed turn from `yaw` to `heading`, in (-180, 180] degrees.
float turn_to(float heading, float yaw) {
  // fmod keeps the sign of the difference and stays within 360 either way, so one correction is
  // enough. Heading 10 from yaw 350 gives -340, then 20; heading 350 from yaw 10 gives 340, then
  // -20. Exactly -180 becomes 180.
  float turn = std::fmod(heading - yaw, 360.0f);
  if (turn > 180.0f) turn -= 360.0f;
  if (turn <= -180.0f) turn += 360.0f;
  return turn;
}

// The controls of one heading pilot for the next tick. A positive yaw axis
// turns the yaw down; the yaw rate coasts down by 0.96 a tick, so a turn
// coasts about 0.4 s of its rate further once the axis is let go.
qorv_protocol::ControlState heading_controls(HeadingPilot& pilot, const qorv_runtime::QorvRuntime& runtime) {
  // Starts neutral, and neutral is what goes out while there is no physical world, no ship in the
  // slot, or a ship that is inactive or still materializing.
  qorv_protocol::ControlState controls;
  const auto* world = runtime.physical_world();
  if (world == nullptr || !world->ships[pilot.slot]) return controls;
  const auto& ship = *world->ships[pilot.slot];
  using qorv_runtime::physical_ship_world::kMaterializationHoldTicks;
  if (!ship.active || ship.materialization_elapsed_ticks < kMaterializationHoldTicks) return controls;
  const float turn = turn_to(pilot.heading, ship.flight.yaw_degrees);
  const float rate = ship.flight.yaw_velocity_degrees_per_second;
  // Falling by 0.96 a tick, the rate adds 0.96 + 0.96² + ... = 24 ticks' worth of turn, which is
  // 0.4 s at 60 ticks a second.
  const float coast = rate * 0.4f;
  // Steers by the turn that would remain after coasting. With 30 degrees to go at a rate of 50,
  // coasting covers 20 and 10 remain, so the axis keeps pushing. At a rate of 80 it would
  // overshoot by 2, so the axis brakes. Within half a degree either way the axis is let go.
  if (turn - coast > 0.5f) controls.flight.yaw = qorv_simulation::ControlAxis::Negative;
  if (turn - coast < -0.5f) controls.flight.yaw = qorv_simulation::ControlAxis::Positive;
  // Uses the plain turn, not the coasted one. Once set it stays set, so a later drift beyond 3
  // degrees is steered out while forward stays held.
  if (!pilot.aligned) pilot.aligned = std::fabs(turn) < 3.0f;
  if (!pilot.aligned) return controls;
  controls.flight.forward = qorv_simulation::ControlAxis::Positive;
  controls.flight.vertical_thrust = pilot.lift;
  // Flips at each aligned call when boost is asked for: pressed, released, pressed. Without it the
  // value stays false.
  pilot.boost_held = pilot.boost && !pilot.boost_held;
  controls.flight.boost = pilot.boost_held;
  return controls;
}

// Repeating an option replaces its earlier value, except --remote, which adds a pilot each time.
std::optional<MatchOptions> match_options(std::span<const std::string_view> args) {
  MatchOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--ships") {
      options.ships = true;
      continue;
    }
    if (arg == "--liveness") {
      options.liveness = true;
      continue;
    }
    if (arg == "--temperaments") {
      options.temperaments = true;
      continue;
    }
    // The three plain flags are dealt with above, so whatever arrives here must have a value after
    // it. An unknown name is refused either way, at this line or in the last else.
    if (i + 1 >= args.size()) return std::nullopt;
    const std::string_view value = args[++i];
    if (arg == "--arena") {
      options.arena = value;
    } else if (arg == "--players-per-team") {
      const auto n = whole_number<unsigned>(value);
      // Read wide and checked before narrowing: 256 is refused here, where a cast would turn it
      // into 0. Zero itself passes and goes on to the runtime.
      if (!n || *n > 255) return std::nullopt;
      options.players_per_team = static_cast<std::uint8_t>(*n);
    } else if (arg == "--seed") {
      options.seed = whole_number<std::uint64_t>(value);
      if (!options.seed) return std::nullopt;
    } else if (arg == "--max-ticks") {
      options.max_ticks = whole_number<std::uint64_t>(value);
      if (!options.max_ticks) return std::nullopt;
    } else if (arg == "--remote") {
      // "3:heading=90+boost" gives slot 3 and the pilot text "heading=90+boost".
      const std::size_t colon = value.find(':');
      if (colon == std::string_view::npos) return std::nullopt;
      const auto slot = whole_number<unsigned>(value.substr(0, colon));
      // Slots 0 to 23 cover two teams of the default twelve; the bound does not follow
      // --players-per-team.
      if (!slot || *slot > 23) return std::nullopt;
      const std::string_view pilot = value.substr(colon + 1);
      if (pilot == "forward") {
        options.remote_forward.push_back(static_cast<std::uint8_t>(*slot));
        continue;
      }
      auto heading = heading_pilot(pilot);
      if (!heading) return std::nullopt;
      heading->slot = static_cast<std::uint8_t>(*slot);
      options.heading_pilots.push_back(*heading);
    } else {
      return std::nullopt;
    }
  }
  return options;
}

std::string_view team_letter(qorv_simulation::Team team) {
  switch (team) {
    case qorv_simulation::Team::A:
      return "A";
    case qorv_simulation::Team::B:
      return "B";
    default:
      return "none";
  }
}

// "temperament slot=<s> role=<role> hold=<n> a=<n> b=<n> c=<n> d=<n>".
std::string temperament_line(const qorv_runtime::BotPilot& pilot) {
  const qorv_runtime::BotTemperament& t = pilot.temperament;
  return "temperament slot=" + std::to_string(pilot.pilot_slot) + " role=" +
         std::string(qorv_simulation_ai::name(pilot.role)) + " hold=" + std::to_string(t.doctrine_hold_ticks) +
         " a=" + std::to_string(t.temperament_a) + " b=" + std::to_string(t.temperament_b) +
         " c=" + std::to_string(t.temperament_c) + " d=" + std::to_string(t.temperament_d);
}

// The liveness line of each bot whose report sequence grew since its last
// line; a sequence that went back (a reset pilot) is taken silently.
class LivenessLog {
 public:
  void log(const qorv_runtime::QorvRuntime& runtime, Output& out) {
    const auto* bots = runtime.bot_world();
    const auto* controls = runtime.player_control();
    const auto arena = runtime.active_arena();
    // Returns with the marks untouched, so nothing counts as reported while part of the runtime is
    // absent.
    if (bots == nullptr || controls == nullptr || !arena) return;
    const std::uint64_t tick = runtime.match() != nullptr ? runtime.match()->tick() : 0;
    // The team size may be set as high as 255, which would mean 510 slots; the limit keeps the
    // index inside marks_.
    const std::size_t slots = std::min<std::size_t>(2 * std::size_t{controls->players_per_team()}, marks_.size());
    for (std::size_t s = 0; s < slots; ++s) {
      const auto& control = controls->slot(s);
      if (!control) continue;
      const auto pilot = bots->pilot_snapshot(static_cast<std::uint8_t>(s));
      if (!pilot) {
        // With no pilot in the slot the mark starts over, so the next pilot's first report above
        // zero is logged.
        marks_[s] = 0;
        continue;
      }
      const auto liveness = qorv_runtime::BotLivenessSnapshot::from(*pilot);
      // Equal means nothing new; lower means a reset pilot. With a mark of 7 and a sequence of 2
      // the mark drops to 2 in silence, and 3 is printed again. Keeping the 7 would hide the
      // reports up to it.
      if (liveness.report_sequence <= marks_[s]) {
        marks_[s] = liveness.report_sequence;
        continue;
      }
      marks_[s] = liveness.report_sequence;
      const auto team = control->team_bit == 0 ? qorv_simulation::Team::A : qorv_simulation::Team::B;
      out.line(qorv_runtime::liveness_line(liveness, static_cast<std::uint8_t>(s), team, tick, arena->arena_id));
      // Where there is an attack line, it directly follows the liveness line of the same bot.
      if (const auto attack = qorv_runtime::bot_attack_line(runtime, *pilot, static_cast<std::uint8_t>(s), tick)) {
        out.line(*attack);
      }
    }
  }

 private:
  // The last report sequence taken from each slot; zero at the start, so a first sequence of 1 is
  // printed.
  std::array<std::uint64_t, qorv_runtime::kRosterSlots> marks_{};
};

// What the run counts as it goes: constructions and destroyed structures
// (in all and by the team credited with each) from the match's events, the
// ship cannons' plasma launches from the plasma world's launch events, and
// the bots' projectile dodges from their dodge counters, read each tick.
struct RunCounts {
  std::uint64_t constructions = 0;
  std::uint64_t structures_destroyed = 0;
  // An event credited to neither team adds to the total alone, so these two may sum to less than
  // structures_destroyed.
  std::array<std::uint64_t, 2> structures_destroyed_by{};  // team A, team B
  std::uint64_t plasma = 0;
  // The sequence of the first launch not yet looked at; starting at 1, it lets count_launches pick
  // up where it stopped.
  std::uint64_t next_plasma_launch = 1;
  std::uint64_t evasions = 0;
  std::array<std::uint64_t, qorv_runtime::kRosterSlots> dodges_seen{};

  void count_event(const qorv_simulation::MatchEvent& event) {
    if (event.kind == qorv_simulation::MatchEventKind::ConstructionStarted) ++constructions;
    if (event.kind == qorv_simulation::MatchEventKind::SocketDestroyed) {
      ++structures_destroyed;
      if (event.team == qorv_simulation::Team::A) ++structures_destroyed_by[0];
      if (event.team == qorv_simulation::Team::B) ++structures_destroyed_by[1];
    }
  }
  // A pilot's dodge counter only grows while its ship lives; a counter that
  // went back (a pilot reset with its ship) adds its new value.
  void count_evasions(const qorv_runtime::QorvRuntime& runtime) {
    const auto* bots = runtime.bot_world();
    if (bots == nullptr) return;
    for (std::size_t s = 0; s < dodges_seen.size(); ++s) {
      const auto& pilot = bots->pilot(s);
      // An empty slot keeps its last seen value, which is compared again when a pilot is back.
      if (!pilot) continue;
      const std::uint64_t now = pilot->tactical.evasion.dodge_counter;
      // From 5 to 8 adds 3; from 5 back to 2 adds 2, the dodges since the reset. Reading at short
      // intervals matters: a counter that was reset and climbed past its old value between two
      // reads would look like plain growth.
      evasions += now >= dodges_seen[s] ? now - dodges_seen[s] : now;
      dodges_seen[s] = now;
    }
  }
  void count_launches(const qorv_runtime::QorvRuntime& runtime) {
    const auto* plasma_world = runtime.plasma_world();
    if (plasma_world == nullptr) return;
    // The end is exclusive, as next_launch_sequence has not been used yet. A launch that cannot be
    // fetched or came from another source is passed over, and the cursor still moves, so no launch
    // is counted twice.
    for (; next_plasma_launch < plasma_world->next_launch_sequence(); ++next_plasma_launch) {
      const auto launch = plasma_world->launch(next_plasma_launch);
      if (launch && launch->source == qorv_runtime::PlasmaProjectileSource::ShipCannon) ++plasma;
    }
  }
};

// "stats constructions=<n> energy_trips=<n> moving_bots=<n> unattributed_events=<n> plasma=<n> rockets=<n>
// flares=<n> eliminations=<n> structures_destroyed=<n> structures_destroyed_a=<n> structures_destroyed_b=<n>
// evasions=<n>".
std::string stats_line(const qorv_runtime::QorvRuntime& runtime, const RunCounts& counts) {
  // These totals are read from the worlds once at the end, unlike those in counts, which are
  // gathered during the run. A world that is absent leaves its figures at zero.
  std::uint64_t trips = 0;
  std::uint64_t moving = 0;
  std::uint64_t unattributed = 0;
  if (const auto* bots = runtime.bot_world()) {
    for (std::size_t s = 0; s < qorv_runtime::kRosterSlots; ++s) {
      const auto& pilot = bots->pilot(s);
      if (!pilot) continue;
      trips += pilot->organic.energy_recovery_starts;
      // Counts bots that moved for at least one tick, not the ticks they moved.
      if (pilot->organic.moving_ticks > 0) ++moving;
    }
    unattributed = bots->unattributed_events();
  }
  const std::uint64_t rockets = runtime.guided_world() != nullptr ? runtime.guided_world()->acceptance_counts().launches : 0;
  const std::uint64_t flares =
      runtime.decoy_flare_world() != nullptr ? runtime.decoy_flare_world()->acceptance_counts().launches : 0;
  std::uint64_t eliminations = 0;
  if (const auto* combat = runtime.combat_world()) {
    for (std::size_t s = 0; s < qorv_runtime::kRosterSlots; ++s) {
      if (const auto record = combat->player(s)) eliminations += record->eliminations;
    }
  }
  return "stats constructions=" + std::to_string(counts.constructions) + " energy_trips=" + std::to_string(trips) +
         " moving_bots=" + std::to_string(moving) + " unattributed_events=" + std::to_string(unattributed) +
         " plasma=" + std::to_string(counts.plasma) + " rockets=" + std::to_string(rockets) +
         " flares=" + std::to_string(flares) + " eliminations=" + std::to_string(eliminations) +
         " structures_destroyed=" + std::to_string(counts.structures_destroyed) +
         " structures_destroyed_a=" + std::to_string(counts.structures_destroyed_by[0]) +
         " structures_destroyed_b=" + std::to_string(counts.structures_destroyed_by[1]) +
         " evasions=" + std::to_string(counts.evasions);
}

int run_match(std::span<const std::string_view> args) {
  const auto options = match_options(args);
  if (!options) return qorv_tool::usage(kSynopsis);

  Output out;
  int status = qorv_tool::kExitOk;
  {
    // Declared before the host and the runtime, so it outlives both and their farewell messages
    // are kept quiet too.
    const QuietStandardOutput quiet;
    // Declared before runtime, so the runtime is destroyed while the host and its physics world
    // still exist.
    NativeHost native;
    // Records the error line and the status but stops nothing; each caller has to leave its loop
    // or drop the runtime itself.
    const auto refuse = [&](const std::string& text) {
      out.line("error: " + text);
      status = qorv_tool::kExitRefused;
    };
    auto arena = read_arena(options->arena, status);
    std::unique_ptr<qorv_runtime::QorvRuntime> runtime;
    auto ship = initial_ship(native);
    // The ship has been read by now in either case, but an arena error takes precedence and is the
    // one shown.
    if (!arena) {
      if (!arena.error().empty()) refuse(arena.error());
    } else if (!ship) {
      refuse(ship.error());
    } else {
      qorv_runtime::AuthoritySetup setup;
      setup.players_per_team = options->players_per_team;
      setup.battle_seed_override = options->seed;
      auto created = qorv_runtime::QorvRuntime::create_authority(std::move(*arena), std::move(*ship), setup);
      if (!created) {
        refuse(qorv_runtime::message(created.error()));
      } else if (auto started = (*created)->start_physical_ship_world(native.host()); !started) {
        refuse(std::string(qorv_runtime::message(started.error())));
      } else {
        runtime = std::move(*created);
      }
    }
    if (runtime) {
      // Each remote pilot takes its slot over with a frame at input tick 1:
      // forward held, or neutral for a heading pilot until its ship may fly.
      std::vector<std::pair<std::uint8_t, qorv_protocol::ControlState>> takeovers;
      // This is the one frame a forward pilot sends; the loop below sends frames for heading
      // pilots alone.
      for (const std::uint8_t slot : options->remote_forward) {
        qorv_protocol::ControlState forward;
        forward.flight.forward = qorv_simulation::ControlAxis::Positive;
        takeovers.emplace_back(slot, forward);
      }
      for (const HeadingPilot& pilot : options->heading_pilots) {
        takeovers.emplace_back(pilot.slot, qorv_protocol::ControlState{});
      }
      for (const auto& [slot, controls] : takeovers) {
        // The first member is the slot plus one, so slot 5 sends 6; the heading frames in the loop
        // must use the same number.
        const qorv_runtime::RemoteControlFrame frame{1u + slot, 1, controls, slot};
        if (auto r = runtime->apply_player_control(frame); !r) {
          refuse(std::string(qorv_runtime::message(r.error())));
          // Dropping the runtime skips the temperaments, the match and the closing lines, while
          // the error and the status stay.
          runtime.reset();
          break;
        }
      }
    }
    if (runtime && options->temperaments) {
      // Shows the pilots as they stand after the takeovers and before the first update.
      for (std::size_t slot = 0; slot < qorv_runtime::kRosterSlots; ++slot) {
        const auto& pilot = runtime->bot_world()->pilot(slot);
        if (pilot) out.line(temperament_line(*pilot));
      }
    }
    if (runtime) {
      headless_match::CaptureDigest digest;
      qorv_runtime::DirectServerLobbyHook direct;
      LivenessLog liveness;
      RunCounts counts;
      // Events recorded before the loop are part of this starting count, so they enter neither the
      // digest nor the counts.
      std::uint64_t events = runtime->match()->event_count();
      // A copy that can be changed, since heading_controls updates the aligned and boost flags
      // while options is const.
      std::vector<HeadingPilot> pilots = options->heading_pilots;
      std::uint64_t input_tick = 1;
      // The limit is held against the runtime's tick, not the match's; the last line prints both.
      // With --max-ticks 0 the loop does not run and the closing lines still appear, with
      // end=running.
      while (!runtime->match()->outcome().complete && (!options->max_ticks || runtime->tick() < *options->max_ticks)) {
        // The heading pilots' frames of this update (input tick 1 took the slots over).
        if (!pilots.empty()) ++input_tick;
        for (HeadingPilot& pilot : pilots) {
          const auto frame = qorv_runtime::RemoteControlFrame{1u + pilot.slot, input_tick,
                                                              heading_controls(pilot, *runtime), pilot.slot};
          // A refusal does not end this inner loop, so the other pilots still send their frames;
          // the check after it stops the match before the update.
          if (auto r = runtime->apply_player_control(frame); !r) refuse(std::string(qorv_runtime::message(r.error())));
        }
        if (status != qorv_tool::kExitOk) break;
        const auto updated = runtime->update_internal(native.host(), kUpdateSeconds, qorv_runtime::LobbyHook(direct));
        if (!updated) {
          refuse(qorv_runtime::message(updated.error()));
          break;
        }
        // An update may run no tick. Going on would put an unchanged state into the digest a
        // second time, so there is nothing to capture.
        if (runtime->last_update_report().ticks_run == 0) continue;
        const auto snapshot = runtime->capture_replication_snapshot();
        if (!snapshot) {
          refuse(qorv_runtime::message(snapshot.error()));
          break;
        }
        // The capture goes in before the tick's events; swapping the two would change the digest.
        digest.add_capture(*snapshot);
        // The events this tick added: the newest of the ring, oldest first.
        const auto& match = *runtime->match();
        const auto runs = match.events();
        // event_count is a running total, while runs holds what the ring still keeps. From 40 to
        // 43 with 32 kept, added is 3 and the indices are 29 to 31. The limit keeps the start
        // index from going below zero.
        const std::uint64_t added = std::min<std::uint64_t>(match.event_count() - events, runs.size());
        events = match.event_count();
        for (std::size_t i = runs.size() - added; i < runs.size(); ++i) {
          // The ring comes in two pieces, read as one row: with 20 in the first piece, index 29 is
          // element 9 of the second.
          const auto& event = i < runs.first.size() ? runs.first[i] : runs.second[i - runs.first.size()];
          counts.count_event(event);
          digest.add_event(event);
        }
        counts.count_launches(*runtime);
        counts.count_evasions(*runtime);
        if (options->liveness) liveness.log(*runtime, out);
      }
      // A run refused on the way prints its error and the lines gathered so far, but no stats and
      // no digest of half a match.
      if (status == qorv_tool::kExitOk) {
        if (options->ships) {
          const auto& world = *runtime->physical_world();
          for (std::size_t k = 0; k < world.ships.size(); ++k) {
            if (!world.ships[k]) continue;
            const auto& p = world.ships[k]->transform.position;
            out.line("ship slot=" + std::to_string(k) + " x=" + shortest(p.x) + " y=" + shortest(p.y) +
                     " z=" + shortest(p.z) +
                     " wall_impacts=" + std::to_string(world.wall_telemetry[k].static_wall_impact_count));
          }
        }
        out.line(stats_line(*runtime, counts));
        const auto& outcome = runtime->match()->outcome();
        // "running" means the tick limit stopped the match; a finished match that did not end by
        // capture is called a timeout.
        const std::string_view end = !outcome.complete ? "running"
                                     : outcome.end_reason == qorv_simulation::MatchEndReason::HangarCaptured
                                         ? "capture"
                                         : "timeout";
        // finish() closes the hash, so it is called once, after the last event. An unfinished
        // match has the winner "none".
        out.line("winner=" + std::string(outcome.complete ? team_letter(outcome.winner) : "none") +
                 " end=" + std::string(end) + " runtime_tick=" + std::to_string(runtime->tick()) +
                 " match_tick=" + std::to_string(runtime->match()->tick()) + " digest=" + digest.finish());
      }
    }
  }
  // Printed after the block, once standard output is restored. Error lines gathered in out go to
  // standard output as well.
  std::fputs(out.lines.c_str(), stdout);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&]() -> int {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    // "seed" and "loop" count as commands in first place alone. Anything else, an empty command
    // line included, is read as match options, so no arguments means a default match.
    if (!args.empty() && args[0] == "seed") return run_seed(std::span(args).subspan(1));
    if (!args.empty() && args[0] == "loop") return run_loop(std::span(args).subspan(1));
    return run_match(args);
  });
}
