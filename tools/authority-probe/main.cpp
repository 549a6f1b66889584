// authority-probe: the client's in-process authority run on Skelvarn's
// native host services, as offline-match starts them (the arena document as
// resource kind 12, the shipped ship manifest as content kind 3, the log
// lines as Skelvarn writes them), the local player's submission and one
// update per frame, with every packet the authority queues for its local
// player printed as one line.
//   authority-probe run ARENA.json [--players-per-team N] [--player-name NAME]
//     [--server-name NAME] [--frames F] [--frame-seconds S]
//     [--first-frame-seconds S] [--keep-queue] [--quiet] [--document FILE]
//     [--ready] [--team T@F]... [--inputs LIST] [--presentation]
//     [--scenario NAME [--shots N] [--profile contact|no-contact] [--flare-threat]]
//     [--lan-host ADDRESS PORT --seconds T [--serve PACKAGE]]
//   authority-probe beam-pilot ID
// Exit 0 after the summary, 1 after an error line, 2 for a usage error or an
// unreadable file. With --scenario, 0 only when the scenario reached its
// final state, 1 when the frames ran out first; a scenario without a final
// state (weapon-launch-origin, sustained-beam-visual, rocket-visual) runs to
// the last frame and exits 0. beam-pilot creates the rendered client's
// network beam pilot for the start id ID: its "armed" line and exit 0, or an
// error line and exit 1. See docs/authority-probe.md.
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "control_tokens.h"
#include "event_line.h"
#include "probe_options.h"
#include "qorv_entry_abi/application_descriptor.h"
#include "qorv_entry_abi/entry_point.h"
#include "qorv_host_api/capabilities.h"
#include "qorv_host_api/product_application.h"
#include "qorv_host_api/product_host.h"
#include "qorv_native/application_host.h"
#include "qorv_native/content_bindings.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_server/headless_client/rendered_network_beam_pilot.h"
#include "qorv_server/rendered_authority/acceptance/combat_feel.h"
#include "qorv_server/lobby_lifecycle.h"
#include "qorv_server/power_grid_match_hash.h"
#include "qorv_server/rendered_authority/authority_acceptance.h"
#include "qorv_server/rendered_authority/content_server.h"
#include "qorv_server/rendered_authority/rendered_server_authority.h"
#include "qorv_tool/native_application.h"
#include "qorv_tool/tool_io.h"
#include "veva_varu/numeric.h"
#include "veva_varu/sha256.h"

namespace {

namespace ra = qorv_server::rendered_authority;

constexpr std::string_view kTool = "authority-probe";
constexpr std::string_view kSynopsis =
    "authority-probe run ARENA.json [--players-per-team N] [--player-name NAME] [--server-name NAME] [--frames F] "
    "[--frame-seconds S] [--first-frame-seconds S] [--keep-queue] [--quiet] [--document FILE] "
    "[--ready] [--team T@F]... [--inputs LIST] [--presentation] "
    "[--scenario NAME [--shots N] [--profile contact|no-contact] [--flare-threat]] "
    "[--lan-host ADDRESS PORT --seconds T [--serve PACKAGE]] | authority-probe beam-pilot ID";
// The largest package a LAN peer downloads.
constexpr std::size_t kMaxPackageBytes = 16777216;

authority_probe::Options g_options;
// beam-pilot's start id: the run only creates the pilot.
std::optional<std::string> g_beam_pilot;
// The controls held in every frame: --inputs, or none.
qorv_protocol::ControlState g_controls{};
std::string g_arena_path;  // absolute: the resource locator and the binding are the same text

// The package --serve names: its bytes, their SHA-256 and where it is served
// from. The host serves a package only from a file named after the offered
// map's artifact digest; any other name is served from a copy made under that
// name in a folder of its own, removed when the run ends.
struct ServedPackage {
  std::filesystem::path path;
  std::vector<std::uint8_t> bytes;
  std::string digest_hex;
  std::filesystem::path stage;  // the copy's folder, or empty
};
std::optional<ServedPackage> g_package;

void print(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// What the run loop asks the application to do in its next update.
enum class Step : std::uint8_t { Prepare, Frame, Finish };

// The probe as a product application: the native host hands it its
// ProductHost in each call, and the run loop chooses the step.
class ProbeApplication final : public qorv_host_api::ProductApplication {
 public:
  static inline Step step = Step::Prepare;
  static inline float frame_seconds = 0.0f;
  static inline int status = 0;     // 0 running or done, 1 after an error line, 2 document not written
  static inline bool ended = false;  // no further frame: refused, or finished

  std::expected<void, std::uint32_t> initialize(qorv_host_api::ProductHost&) override { return {}; }

  std::expected<void, std::uint32_t> update(qorv_host_api::ProductHost& host, double, float) override {
    switch (step) {
      case Step::Prepare: prepare(host); break;
      case Step::Frame: frame(host); break;
      case Step::Finish: finish(host); break;
    }
    return {};
  }

  void shutdown(qorv_host_api::ProductHost& host) override {
    content_server_.stop(host);
    if (authority_ && !authority_->stopped()) authority_->shutdown(host);
    authority_.reset();
  }

 private:
  void refused(std::string_view phase, const ra::RenderedServerAuthorityError& error) {
    refused(phase, ra::variant_name(error.kind), ra::message(error));
  }
  void refused(std::string_view phase, std::string_view variant, std::string_view text) {
    print("error phase=" + std::string(phase) + " variant=" + std::string(variant) + " text=" + std::string(text));
    status = 1;
    ended = true;
  }

  // The package as the content server's source; the copy it is served
  // from when its name is not the offered map's.
  std::optional<ra::ContentServerSource> served_source() {
    const std::string identity(authority_->lane().configuration.map_offer.fields().artifact_digest.as_str());
    std::filesystem::path path = g_package->path;
    if (path.filename() != identity + ".kelmap") {
      std::string folder = (std::filesystem::temp_directory_path() / "authority-probe-XXXXXX").string();
      if (::mkdtemp(folder.data()) == nullptr) {
        qorv_tool::fail(kTool, "cannot make a folder to serve the package from", 1);
        return std::nullopt;
      }
      g_package->stage = folder;
      path = g_package->stage / (identity + ".kelmap");
      if (auto written = qorv_tool::write_file(path, std::span<const std::uint8_t>(g_package->bytes)); !written) {
        qorv_tool::report(kTool, written.error());
        return std::nullopt;
      }
    }
    return ra::ContentServerSource{.package_path = path.string(),
                                   .digest_hex = g_package->digest_hex,
                                   .identifier = 0,
                                   .package_bytes = static_cast<std::uint32_t>(g_package->bytes.size())};
  }

  void drain() {
    auto& events = authority_->events();
    while (!events.empty()) {
      const auto& event = events.at(0);
      if (!g_options.quiet) print(authority_probe::event_line(event.kind, event.bytes()));
      events.pop_front();
      ++drained_;
    }
  }

  void prepare(qorv_host_api::ProductHost& host) {
    if (g_beam_pilot) {
      beam_pilot(host);
      return;
    }
    ra::RenderedServerSetup server_setup;
    server_setup.player_name = g_options.player_name;
    server_setup.server_name = g_options.server_name;
    server_setup.arena_locator = g_arena_path;
    server_setup.players_per_team = g_options.players_per_team;
    if (g_options.lan_host) {
      server_setup.lan_host = true;
      server_setup.bind_address = g_options.lan_host->address;
      server_setup.udp_port = g_options.lan_host->port;
    }
    if (g_package) {
      // Until the server runs, the package is offered without a port.
      ra::ContentServerSource unserved;
      unserved.digest_hex = g_package->digest_hex;
      unserved.package_bytes = static_cast<std::uint32_t>(g_package->bytes.size());
      server_setup.map_transfer = ra::content_terms(unserved, 0);
    }
    auto prepared = ra::RenderedServerAuthority::prepare(host, server_setup);
    if (!prepared) {
      refused("prepare", prepared.error());
      prepare_failed_ = true;
      return;
    }
    authority_ = std::move(*prepared);
    if (g_options.lan_host) {
      print("lan-host bound=" + g_options.lan_host->address + ":" + std::to_string(g_options.lan_host->port));
    }
    if (g_package) {
      const auto source = served_source();
      if (!source) {
        status = 2;
        ended = true;
        return;
      }
      if (auto replaced = content_server_.replace(host, authority_.get(), source); !replaced) {
        refused("content-server", ra::variant_name(replaced.error()), ra::message(replaced.error()));
        return;
      }
      print(content_server_.running() ? "content-server port=" + std::to_string(content_server_.port())
                                      : std::string("content-server refused"));
    }
    if (g_options.scenario && !enable_scenario(host)) return;
    if (!g_options.keep_queue) drain();
  }

  // The rendered client's network beam pilot: its "armed" line comes
  // through the host's log.
  void beam_pilot(qorv_host_api::ProductHost& host) {
    namespace pilot = qorv_server::headless_client;
    const auto& id = *g_beam_pilot;
    const auto created = pilot::RenderedNetworkBeamPilot::try_new(
        host, std::span(reinterpret_cast<const std::uint8_t*>(id.data()), id.size()));
    if (!created) {
      const bool invalid = created.error().kind == pilot::RenderedNetworkBeamPilotErrorKind::InvalidStartId;
      refused("beam-pilot", invalid ? "InvalidStartId" : "Pilot", pilot::message(created.error()));
    }
    prepare_failed_ = true;  // nothing to finish
    ended = true;
  }

  // Switches the --scenario on through its hook. A refusal ends the run
  // after its error line, without a summary.
  bool enable_scenario(qorv_host_api::ProductHost& host) {
    namespace hooks = ra::authority_acceptance;
    using authority_probe::Scenario;
    auto& authority = *authority_;
    std::expected<void, ra::RenderedServerAuthorityError> enabled;
    switch (*g_options.scenario) {
      case Scenario::PowerGridLiveCombat: enabled = hooks::enable_power_grid_live_combat_acceptance(authority, host); break;
      case Scenario::CombatFeel: enabled = hooks::enable_combat_feel_acceptance(authority, host); break;
      case Scenario::WallImpactStraight: enabled = hooks::enable_wall_impact_acceptance(authority, 0); break;
      case Scenario::WallImpactSlope: enabled = hooks::enable_wall_impact_acceptance(authority, 1); break;
      case Scenario::HoverGlide: enabled = hooks::enable_hover_glide_acceptance(authority); break;
      case Scenario::TerrainMetalSeam: enabled = hooks::enable_terrain_metal_seam_acceptance(authority); break;
      case Scenario::BotParity: enabled = hooks::enable_bot_parity_acceptance(authority, host); break;
      case Scenario::WeaponLaunchOrigin: enabled = hooks::enable_weapon_launch_origin_acceptance(authority); break;
      case Scenario::SustainedBeamVisual:
        enabled = hooks::enable_sustained_beam_visual_acceptance(authority, g_options.no_contact ? 1 : 0);
        break;
      case Scenario::RocketVisual: enabled = hooks::enable_rocket_visual_acceptance(authority); break;
      case Scenario::ShipSurfaceAttitude: enabled = hooks::enable_ship_surface_attitude_acceptance(authority); break;
    }
    if (!enabled) {
      refused("scenario", enabled.error());
      prepare_failed_ = true;
      return false;
    }
    return true;
  }

  // Whether the scenario reached its final state.
  bool scenario_final() const {
    const auto& states = authority_->scenarios();
    if (states.bot_parity) return states.bot_parity->phase() == qorv_server::bot_parity_acceptance::Phase::Done;
    if (states.combat_feel) return states.combat_feel->finished();
    if (states.wall_impact) return states.wall_impact->finished();
    if (states.hover_glide) return states.hover_glide->finished();
    if (states.terrain_metal_seam) return states.terrain_metal_seam->finished();
    if (states.power_grid_live_combat) return states.power_grid_live_combat->finished();
    if (states.ship_surface_attitude) return states.ship_surface_attitude->finished();
    return false;
  }

  // The local command as the client's scenario drivers shape it while the
  // match is in play: forward (and boost until its release mark) through a
  // wall-impact run, forward for the first 300 ticks of a hover glide,
  // forward while the seam run asks to drive, and once the launch-origin
  // scenario armed, primary fire for one frame every 30 frames, --shots
  // times.
  qorv_protocol::ControlState scenario_controls() {
    qorv_protocol::ControlState controls = g_controls;
    if (authority_->lane().lobby_lifecycle.phase != qorv_server::lobby_lifecycle::phase::kRunning) return controls;
    if (const auto& origin = authority_->scenarios().weapon_launch_origin; origin && origin->armed()) {
      if (armed_frames_ % authority_probe::kShotSpacingFrames == 0 && taps_ < g_options.shots) {
        controls.weapon.primary_fire = true;
        ++taps_;
      }
      ++armed_frames_;
    }
    const auto forward = [&] { controls.flight.forward = qorv_simulation::ControlAxis::Positive; };
    if (const auto wall = authority_->wall_impact_record(); wall && wall->run_active) {
      forward();
      if (!wall->boost_release_reached) controls.flight.boost = true;
    }
    if (const auto glide = authority_->hover_glide_record(); glide && glide->active && glide->ticks_since_armed < 300) {
      forward();
    }
    if (const auto seam = authority_->terrain_metal_seam_record(); seam && seam->drive) forward();
    // The surface-attitude run drives in its approach, exit, descent and
    // ascent phases and stands still while settling and recovering.
    if (const auto surface = authority_->ship_surface_attitude_record()) {
      switch (surface->phase) {
        case 1: case 3: case 5: case 7: case 9: forward(); break;
        default: break;
      }
    }
    return controls;
  }

  // The local player's submission of this frame: the held controls (shaped
  // by the scenario), ready with --ready, and the team asked for in this
  // frame (the last one given).
  bool submit(qorv_host_api::ProductHost& host) {
    ra::LocalSubmission submission;
    submission.control = g_options.scenario ? scenario_controls() : g_controls;
    if (g_options.ready) submission.lobby.ready = true;
    for (const auto& team : g_options.teams) {
      if (team.frame == frames_) {
        submission.lobby.team_preference = qorv_protocol::ProtocolText<32>::try_new(team.preference);
      }
    }
    if (auto submitted = authority_->submit(host, submission); !submitted) {
      refused("submit", submitted.error());
      return false;
    }
    return true;
  }

  // "presentation tick= ships= advanced= owner= x= y= z=": the world the
  // client would present this frame and its own ship's position in metres.
  bool present() {
    const auto world = authority_->world_presentation_state();
    if (!world) {
      refused("presentation", world.error());
      return false;
    }
    const auto owner = authority_->owner_presentation_state();
    if (!owner) {
      refused("presentation", owner.error());
      return false;
    }
    char position[96];
    std::snprintf(position, sizeof position, " x=%.3f y=%.3f z=%.3f", static_cast<double>(owner->position[0]),
                  static_cast<double>(owner->position[1]), static_cast<double>(owner->position[2]));
    print("presentation tick=" + std::to_string(authority_->runtime().tick()) +
          " ships=" + std::to_string(world->ship_count) + " advanced=" + std::to_string(world->ticks_advanced) +
          " owner=" + std::to_string(owner->player_slot) + position);
    return true;
  }

  void frame(qorv_host_api::ProductHost& host) {
    ++frames_;
    if (!submit(host)) return;
    if (auto updated = authority_->update(host, frame_seconds); !updated) {
      refused("update", updated.error());
      return;
    }
    if (auto pumped = content_server_.pump(host, authority_.get()); !pumped) {
      refused("content-server", ra::variant_name(pumped.error()), ra::message(pumped.error()));
      return;
    }
    const auto& runtime = authority_->runtime();
    print("frame n=" + std::to_string(frames_) + " tick=" + std::to_string(runtime.tick()) +
          " advanced=" + std::to_string(runtime.last_update_report().ticks_run));
    if (g_options.presentation && !present()) return;
    if (!g_options.keep_queue) drain();
    if (g_options.scenario) {
      // The client confirms each combat-feel hold once it has watched it for
      // half a second of frames.
      if (auto* feel = authority_->combat_feel_acceptance(); feel != nullptr) {
        const auto awaited = feel->awaited_acknowledgement();
        held_frames_ = awaited && awaited == held_step_ ? held_frames_ + 1 : 1;
        held_step_ = awaited;
        if (awaited && held_frames_ >= kHoldFrames) (void)feel->acknowledge(*awaited);
      }
      // With --flare-threat the rocket visual's threat is staged once its formation stands.
      if (const auto& rocket = authority_->scenarios().rocket_visual;
          g_options.flare_threat && rocket && rocket->staged() && !rocket->flare_threat_staged()) {
        if (auto staged = ra::authority_acceptance::stage_rocket_flare_threat(*authority_, host); !staged) {
          refused("flare-threat", staged.error());
          return;
        }
      }
      if (scenario_final()) {
        scenario_reached_ = true;
        ended = true;
      }
    }
  }

  void finish(qorv_host_api::ProductHost& host) {
    if (prepare_failed_ || !authority_) return;
    auto& events = authority_->events();
    if (g_options.keep_queue && !g_options.quiet) {
      for (std::size_t i = 0; i < events.size(); ++i) {
        print(authority_probe::event_line(events.at(i).kind, events.at(i).bytes()));
      }
    }
    const std::size_t queued = events.size();
    if (g_options.document) write_document();
    print_full_match();
    const std::uint64_t tick = authority_->runtime().tick();
    content_server_.stop(host);
    authority_->shutdown(host);
    if (g_options.scenario) {
      // A scenario without a final state (the visual ones pin their ships
      // or keep their evidence until the run ends) runs to the last frame:
      // final=0, and the run counts as done when no error came.
      const bool final_state = authority_probe::has_final_state(*g_options.scenario);
      print("scenario name=" + std::string(authority_probe::scenario_name(*g_options.scenario)) +
            " final=" + (scenario_reached_ ? "1" : "0"));
      if (final_state && !scenario_reached_ && status == 0) status = 1;
    }
    print("summary frames=" + std::to_string(frames_) + " tick=" + std::to_string(tick) +
          " events=" + std::to_string(drained_ + queued) + " queued=" + std::to_string(queued));
  }

  // In full-match mode, the authority's full-match record as it stands.
  void print_full_match() {
    const auto& record = authority_->rendered_runtime().full_match_performance;
    if (!record) return;
    std::string line = "full-match matchEpoch=" + std::to_string(record->match_epoch) + " arena=" + record->arena +
                       " tick=" + std::to_string(record->tick) + " durationTicks=" +
                       std::to_string(record->duration_ticks) + " terminal=" + (record->terminal ? "1" : "0");
    qorv_server::server_runtime::append_full_match_counters(line, *record);
    print(line);
  }

  void write_document() {
    const auto document = qorv_server::power_grid_match_hash::match_document_text(authority_->runtime());
    if (!document) {
      qorv_tool::fail(kTool, "the match document cannot be built: " +
                                 std::string(qorv_server::power_grid_match_hash::message(document.error())),
                      1);
      return;
    }
    if (auto written = qorv_tool::write_file(*g_options.document, std::string_view(*document)); !written) {
      qorv_tool::fail(kTool, "cannot write " + *g_options.document, qorv_tool::kExitUnreadable);
      if (status == 0) status = 2;
    }
  }

  std::unique_ptr<ra::RenderedServerAuthority> authority_;
  ra::RenderedContentServer content_server_;
  std::uint64_t frames_ = 0;
  std::uint64_t drained_ = 0;
  // Frames since the launch-origin scenario armed, and the taps fired.
  std::uint64_t armed_frames_ = 0;
  std::uint32_t taps_ = 0;
  bool prepare_failed_ = false;
  bool scenario_reached_ = false;
  // The combat-feel hold being watched and for how many frames.
  static constexpr std::uint32_t kHoldFrames = 30;
  std::optional<std::uint8_t> held_step_;
  std::uint32_t held_frames_ = 0;
};

bool step(qorv_native::ApplicationHostContext& host, Step what, float seconds, double now) {
  ProbeApplication::step = what;
  ProbeApplication::frame_seconds = seconds;
  return qorv_tool::update_native_application(host, kTool, now, seconds);
}

// The frames of a run: --frames of the chosen lengths, or a LAN host's 60 a
// second on the monotonic clock for its seconds.
bool drive(qorv_native::ApplicationHostContext& host) {
  double now = 1.0;
  if (!step(host, Step::Prepare, 0.0f, now)) return false;
  if (ProbeApplication::ended) return true;
  if (g_options.lan_host) {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    const auto period = std::chrono::nanoseconds(1'000'000'000 / authority_probe::kLanFramesPerSecond);
    const auto stop = start + std::chrono::duration_cast<clock::duration>(
                                  std::chrono::duration<double>(g_options.lan_host->seconds));
    auto last = start;
    auto next = start + period;
    while (!ProbeApplication::ended && next <= stop) {
      std::this_thread::sleep_until(next);
      const auto current = clock::now();
      const float seconds = std::chrono::duration<float>(current - last).count();
      last = current;
      next += period;
      now += seconds;
      if (!step(host, Step::Frame, seconds, now)) return false;
    }
  } else {
    for (std::uint64_t n = 0; n < g_options.frames && !ProbeApplication::ended; ++n) {
      const float seconds =
          n == 0 && g_options.first_frame_seconds ? *g_options.first_frame_seconds : g_options.frame_seconds;
      now += seconds;
      if (!step(host, Step::Frame, seconds, now)) return false;
    }
  }
  return step(host, Step::Finish, 0.0f, now);
}

std::int32_t run_probe(const void* descriptor, const void* entry, std::int32_t, const char* const*) noexcept {
  qorv_native::ContentBindingsLaunchConfig config;
  config.runtime_arena_path = g_arena_path.empty() ? nullptr : g_arena_path.c_str();  // none for beam-pilot
  config.ship_manifest_path = qorv_tool::ship_manifest_path();
  return qorv_tool::run_native_application(kTool, descriptor, entry, config, [](auto& host) {
    return drive(host) ? ProbeApplication::status : 1;
  });
}

// The probe application on Skelvarn's services under `descriptor`.
int run_application(const qorv_entry_abi::ApplicationDescriptor& descriptor) {
  const std::vector<std::string> program{std::string(kTool)};
  qorv_entry_abi::EntryConstructor constructor;
  return qorv_entry_abi::run_product_entry<ProbeApplication>(program, descriptor, constructor, nullptr, nullptr,
                                                             &run_probe);
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&]() -> int {
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    if (!arguments.empty() && arguments[0] == "beam-pilot") {
      if (arguments.size() != 2) {
        qorv_tool::fail(kTool, "beam-pilot needs one start id", qorv_tool::kExitUsage);
        return qorv_tool::usage(kSynopsis);
      }
      g_beam_pilot = std::string(arguments[1]);
      return run_application(qorv_entry_abi::kHeadlessDescriptor);
    }
    const auto parsed = authority_probe::parse_options(arguments);
    if (!parsed.options) {
      qorv_tool::fail(kTool, parsed.problem, qorv_tool::kExitUsage);
      return qorv_tool::usage(kSynopsis);
    }
    g_options = *parsed.options;
    std::error_code error;
    const auto absolute = std::filesystem::absolute(g_options.arena, error).lexically_normal();
    if (error || !std::filesystem::is_regular_file(absolute, error)) {
      return qorv_tool::fail(kTool, g_options.arena + ": cannot be read", qorv_tool::kExitUnreadable);
    }
    if (std::FILE* file = std::fopen(absolute.c_str(), "rb")) {
      std::fclose(file);
    } else {
      return qorv_tool::fail(kTool, g_options.arena + ": cannot be read", qorv_tool::kExitUnreadable);
    }
    g_arena_path = absolute.string();
    if (g_options.inputs) {
      const auto controls = lan_probe::controls_of(*g_options.inputs);
      if (!controls) {
        return qorv_tool::fail(kTool, "unknown control in --inputs " + *g_options.inputs, qorv_tool::kExitUsage);
      }
      g_controls = *controls;
    }
    for (const auto& team : g_options.teams) {
      if (!qorv_protocol::ProtocolText<32>::try_new(team.preference)) {
        return qorv_tool::fail(kTool, "--team " + team.preference + ": not a preference the lobby reads",
                               qorv_tool::kExitUsage);
      }
    }
    // Skelvarn's services, and the content server when a package is served.
    qorv_entry_abi::ApplicationDescriptor descriptor = qorv_entry_abi::kHeadlessDescriptor;
    if (g_options.serve) {
      auto bytes = qorv_tool::read_bounded(*g_options.serve, kMaxPackageBytes);
      if (!bytes) return qorv_tool::report(kTool, bytes.error());
      const std::string digest = veva_varu::sha256::to_hex(veva_varu::sha256::digest(*bytes));
      g_package = ServedPackage{*g_options.serve, std::move(*bytes), digest, {}};
      descriptor.capabilities |= qorv_host_api::capability::kContentServer;
    }
    const int status = run_application(descriptor);
    if (g_package && !g_package->stage.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(g_package->stage, ignored);
    }
    return status;
  });
}
