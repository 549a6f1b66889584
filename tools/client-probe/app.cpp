// client-probe app: the client core (ClientApplication) on the native host's
// transport, content store, content transfer and a preference store, with
// the ship manifest as its content. The probe plays the game product's
// part: it hands every forwarded configuration to the core, confirms the
// active map (the arena of --map, or a package the core made ready) and
// sends the core's map status report whenever it is due.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "control_tokens.h"
#include "probe.h"
#include "qorv_arena_data/arena.h"
#include "qorv_client/client_application.h"
#include "qorv_client_network/session/map_package.h"
#include "qorv_game_product/client/client_application.h"
#include "qorv_game_product/relay/presentation_relay.h"
#include "qorv_entry_abi/content_group.h"
#include "qorv_entry_abi/host_services_table.h"
#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_entry_abi/small_service_functions.h"
#include "qorv_native/content_commit_worker.h"
#include "qorv_native/network_service.h"
#include "qorv_native/player_preferences.h"
#include "qorv_native/service_groups.h"
#include "qorv_protocol/module_pack_set.h"
#include "qorv_tool/tool_io.h"

namespace client_probe {

namespace {

namespace gp = qorv_game_product;
namespace session = qorv_client_network::session;
using qorv_host_api::HostGroup;

// run_app allows two bytes more when it reads the file, so a profile of 2047 bytes that ends in a
// carriage return and line feed, 2049 in all, can still be read.
constexpr std::size_t kMaxProfileBytes = 2047;

// The preference store: the player-settings file under the content root.
struct Preferences {
  std::string path;
};

// Returns 0 when found, 1 when the key is absent, 2 when the buffer is too small and 4 for
// unusable arguments. The length is reported even with status 2: a value of 5 bytes and a capacity
// of 3 gives out_length 5 and copies nothing, so the caller can come back with a larger buffer.
std::uint32_t read_preference(void* context, const char* key, std::uint32_t key_length, void* buffer,
                              std::uint64_t capacity, std::uint64_t* out_length) noexcept {
  if (out_length == nullptr || key == nullptr || key_length == 0) return 4;
  *out_length = 0;
  // The key arrives with a length and need not end in a null byte; the copy supplies the
  // terminator that the C function below relies on.
  const std::string k(key, key_length);
  const char* value = playerPreferencesGet(static_cast<Preferences*>(context)->path.c_str(), k.c_str());
  if (value == nullptr) return 1;
  const std::size_t size = std::strlen(value);
  *out_length = size;
  // A null buffer asks only for the size, so this test must come before the capacity check.
  if (buffer == nullptr) return 0;
  if (capacity < size) return 2;
  std::memcpy(buffer, value, size);
  return 0;
}

// A null key or value returns 0 without touching the store; otherwise the result of
// playerPreferencesSet is passed on as it is.
std::uint32_t write_preference(void* context, const char* key, std::uint32_t key_length, const char* value,
                               std::uint64_t value_length) noexcept {
  if (key == nullptr || value == nullptr) return 0;
  const std::string k(key, key_length);
  // Copied for its terminator, like the key. The store receives a C string, so a value with a null
  // byte inside would end there.
  const std::string v(value, value_length);
  return static_cast<std::uint32_t>(
      playerPreferencesSet(static_cast<Preferences*>(context)->path.c_str(), k.c_str(), v.c_str()));
}

// Content kind 3: the ship manifest.
std::uint32_t read_content(void* context, std::uint32_t kind, void* buffer, std::uint64_t capacity,
                           std::uint64_t* out_length) noexcept {
  namespace cg = qorv_entry_abi::content;
  // Without a place for the length nothing can be reported, so this is the one case that leaves
  // out_length unset. A kind other than 3 reports length 0.
  if (out_length == nullptr) return cg::kContentInvalid;
  *out_length = 0;
  // app_table removed the const to fit the untyped context slot; it is restored here, and the
  // manifest is only read.
  const auto& manifest = *static_cast<const std::vector<std::uint8_t>*>(context);
  if (kind != 3) return cg::kContentAbsent;
  *out_length = manifest.size();
  if (buffer == nullptr) return cg::kContentFound;
  // The length has already been stored, so a caller that gets kContentTooSmall knows how large a
  // buffer to bring.
  if (capacity < manifest.size()) return cg::kContentTooSmall;
  std::memcpy(buffer, manifest.data(), manifest.size());
  return cg::kContentFound;
}

// Fills one group from typed function pointers. The casts erase their signatures, so the compiler
// cannot notice a wrong function or a wrong order: the arguments must follow the order of the
// group's layout.
template <typename... F>
void write_group(qorv_entry_abi::HostServicesTableV1& table, HostGroup group, void* context, F... functions) {
  const qorv_entry_abi::HostFunction list[] = {reinterpret_cast<qorv_entry_abi::HostFunction>(functions)...};
  table.write_group(group, 1, qorv_host_api::host_group_layout(group).size(), context, list);
}

// The host-services table of the probe: the native transport, packet
// crypto, content transfer and content store, with its own preferences and
// content.
qorv_entry_abi::HostServicesTableV1 app_table(qorv_native::ContentCommitWorker* worker, Preferences* preferences,
                                              const std::vector<std::uint8_t>* manifest) {
  // The contexts put into this table are plain pointers to the worker, the preferences and the
  // manifest. The table owns none of them, so all three must outlive its use.
  qorv_entry_abi::HostServicesTableV1 table;
  for (const HostGroup group : {HostGroup::DatagramTransport, HostGroup::PacketCrypto, HostGroup::ContentDownload,
                                HostGroup::ContentServer, HostGroup::ContentStore, HostGroup::ContentStoreWriter}) {
    const auto& layout = qorv_host_api::host_group_layout(group);
    // Only groups whose layout asks for the commit worker receive it as their context; the other
    // native groups get null.
    const bool on_worker = layout.context == qorv_host_api::HostGroupContext::ContentCommitWorker;
    // Held in a local because the span passed below refers to its elements. The span is cut to the
    // layout's function count, so the native list must have at least that many entries.
    const auto functions = qorv_native::native_group_functions(group);
    table.write_group(group, 1, layout.size(), on_worker ? static_cast<void*>(worker) : nullptr,
                      std::span(functions).first(layout.function_count));
  }
  write_group(table, HostGroup::Preferences, preferences, &read_preference, &write_preference);
  write_group(table, HostGroup::ContentRead, const_cast<std::vector<std::uint8_t>*>(manifest), &read_content);
  return table;
}

// The offer of the arena active locally: its id, digests and versions.
std::optional<qp::MapOffer> active_offer(const qorv_arena_data::PreparedArena& arena) {
  using Text = qp::ProtocolText<128>;
  // Any text, digest or offer that cannot be built makes the whole result empty. drive then has
  // nothing to confirm when the server names a preinstalled map.
  const auto& artifact = arena.data.artifact;
  const auto packs = qp::module_pack_set_sha256(artifact.module_packs);
  const auto id = Text::try_new(arena.arena_id);
  const auto compiler = Text::try_new(artifact.compiler_version);
  // An arena without a ruleset or generator version is described by an empty text, not treated as
  // a failure.
  const auto ruleset = Text::try_new(artifact.ruleset_version.value_or(""));
  const auto generator = Text::try_new(artifact.generator_version.value_or(""));
  if (!packs || !id || !compiler || !ruleset || !generator) return std::nullopt;
  // The arena is already on disk, so the offer says Preinstalled and leaves the package digest,
  // size and content port unset or zero.
  auto offer = qp::MapOffer::try_new(qp::MapOfferFields{
      .arena_id = *id,
      .gameplay_digest = qp::Sha256Digest::from_bytes(arena.source_gameplay_sha256),
      .artifact_digest = qp::Sha256Digest::from_bytes(arena.artifact_sha256),
      .compatibility = {.module_pack_set_digest = qp::Sha256Digest::from_bytes(*packs),
                        .package_version = 1,
                        .arena_schema_version = arena.schema_version,
                        .compiler_version = *compiler,
                        .ruleset_version = *ruleset,
                        .generator_version = *generator},
      .transfer_policy = qp::MapTransferPolicy::Preinstalled,
      .package_digest = std::nullopt,
      .package_bytes = 0,
      .content_port = 0,
  });
  if (!offer) return std::nullopt;
  return *offer;
}

// `relay`: the client core seen through the game product's interface. Each
// event it hands the presentation relay is shown to the probe's own lines
// first, so that `app`'s lines still appear.
class CoreEvents final : public qorv_game_product::ClientApplication {
 public:
  // Keeps references to the core and to the probe's line printer, so both must outlive this
  // object; the address is its own copy.
  CoreEvents(qorv_client::ClientApplication& app, Relay& lines, std::string address)
      : app_(app), lines_(lines), address_(std::move(address)) {}

  std::optional<cn::RenderedNetworkEvent> take_network_event() override {
    // The event is removed from the core's queue here, so it must be returned after printing or
    // the presentation relay would lose it. Kinds other than Configuration are printed as
    // replication.
    auto event = app_.network().events().pop_front();
    if (!event) return event;
    if (event->kind == cn::RenderedNetworkEventKind::Configuration) {
      lines_.configuration(event->payload);
    } else {
      lines_.replication(event->payload);
    }
    return event;
  }
  // The relay does not know the server's address, so the stored one is added here. The answer is
  // true in every case and says nothing about what the core made of the configuration.
  bool accept_server_configuration(qorv_host_api::ProductHost& host, const qp::ServerConfig& config,
                                   double time) override {
    app_.accept_server_configuration(host, config, address_, time);
    return true;
  }

  // The probe drives the core's input, map control and commands itself;
  // the relay reaches the core only through the two calls above and the
  // link, so the rest answers as a client with no input, no map and no
  // ship of its own.
  std::expected<void, std::uint32_t> initialize(qorv_host_api::ProductHost&, const gp::PlayerProfile&) override {
    return {};
  }
  void apply_player_input_settings(const gp::PlayerSettings&, const gp::PlayerInputProfile&) override {}
  std::expected<void, std::uint32_t> update(qorv_host_api::ProductHost&, double, float) override { return {}; }
  bool configure_rendered_network(qorv_host_api::ProductHost&, const cn::RenderedNetworkConfig&) override {
    return true;
  }
  void retire_rendered_network(qorv_host_api::ProductHost&) override {}
  // Empty because drive owns the core and shuts it down itself.
  void shutdown() override {}
  bool action_pressed(gp::InputAction) override { return false; }
  bool action_held(gp::InputAction) override { return false; }
  std::optional<gp::PointerPress> pointer_press() override { return std::nullopt; }
  float action_value(gp::InputAction) override { return 0.0f; }
  std::optional<gp::PointerState> pointer_state() override { return std::nullopt; }
  const qorv_host_api::HostInputSnapshot* input_snapshot() override { return nullptr; }
  std::span<const char32_t> typed_text() override { return {}; }
  std::span<const qorv_host_api::HostController> input_controllers() const override { return {}; }
  std::optional<qorv_player_input::ControllerFamily> active_controller() const override { return std::nullopt; }
  std::vector<gp::DiscoveredLanServer> lan_servers(std::size_t) override { return {}; }
  std::uint8_t connection_state() override { return 0; }
  gp::LinkHealth link_health() override { return {}; }
  std::optional<gp::OfficialLinkFigures> official_link_figures() override { return std::nullopt; }
  std::optional<gp::MapStatus> map_status() override { return std::nullopt; }
  const qp::MapOffer* offered_map() override { return nullptr; }
  bool endpoint_suspended() override { return false; }
  bool map_resend_due() override { return false; }
  void submit_map_report(const gp::MapAdmissionReport&) override {}
  void store_outgoing_command(const gp::LiveCommand&) override {}
  bool preinstalled_map_matches_arena(const gp::GameArenaCandidate&, const gp::MapStatus&) override { return false; }
  bool downloaded_map_matches_arena(const gp::GameArenaCandidate&, const gp::MapStatus&) override { return false; }
  const qorv_arena_data::PreparedArena* ready_downloaded_map() override { return nullptr; }
  // Map confirmation is made by drive directly on the core, so a request through this interface is
  // answered with false.
  bool confirm_active_map(qorv_host_api::ProductHost&, const qp::MapOffer&) override { return false; }
  std::uint64_t take_local_input_frame() override { return 0; }
  std::optional<qp::ControlState> local_control() override { return std::nullopt; }
  PilotInput take_pilot_input() override { return {}; }
  bool sonic_boom_request() override { return false; }
  const vevo_daza_dove::PreparedShip* installed_ship() const override { return nullptr; }

 private:
  qorv_client::ClientApplication& app_;
  Relay& lines_;
  std::string address_;
};

// The relay's log lines, printed as they are.
class PrintedLog final : public qorv_host_api::LogSink {
 public:
  // Prints the message alone; the number and the text that come with it are dropped.
  std::expected<void, qorv_host_api::HostLogError> write_log(std::uint32_t, std::string_view,
                                                             qorv_host_api::HostLogMessage message) override {
    print(std::string(message.as_str()));
    return {};
  }
};

// Formats with a set number of decimals, so fixed(1.5, 3) gives "1.500". snprintf cuts a result
// longer than 47 characters and still terminates it.
std::string fixed(double value, int digits) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

// One frame of the relay: drain, sample, the interpolation line and the
// sample line. False when the relay ended the frame.
bool pump_relay(qorv_host_api::ProductHost& host, qorv_game_product::relay::PresentationRelay& relay, PrintedLog& log,
                const Timeline& timeline, double now, float delta) {
  // Draining comes before sampling, so events that arrived in this frame are part of the world
  // sampled below. A failure prints its code, and drive ends the run as refused.
  if (const auto drained = relay.drain(host, log, now); !drained) {
    print("error code=" + std::to_string(drained.error()));
    return false;
  }
  relay.sample_world(relay.configuration().has_value(), now, delta);
  if (!relay.write_interpolation_line(log)) return false;
  if (!relay.write_owner_presentation_line(log)) return false;
  // Read after sample_world, so the printed figures describe this frame. Values that do not exist
  // yet appear as "none", and the ship count is 0 until something has been sampled.
  const auto t = relay.interpolator().telemetry();
  const auto& sampled = relay.latest_sampled();
  const auto& flight = relay.prediction().flight();
  print("sample t=" + timeline.stamp() + " phase=" + std::string(qorv_game_product::relay::phase_name(t.phase)) +
        " playout=" + fixed(t.playout_tick, 3) +
        " newest=" + (t.newest_tick ? std::to_string(*t.newest_tick) : std::string("none")) +
        " smoothed=" + (t.smoothed_lag ? fixed(*t.smoothed_lag, 3) : std::string("none")) +
        " speed=" + fixed(t.playout_speed, 6) + " ships=" + std::to_string(sampled ? sampled->ship_count() : 0) +
        " predicted=" + (flight ? fixed(flight->yaw_degrees, 3) : std::string("none")));
  return true;
}

// Prints the totals of a relay run. Two pairs of counters are merged: dropped adds both entries of
// its array, and snaps adds those from a large error to those from unrecorded input.
void relay_summary(const qorv_game_product::relay::PresentationRelay& relay, const Timeline& timeline) {
  const auto& c = relay.counters();
  const auto t = relay.interpolator().telemetry();
  const auto& predicted = relay.prediction().reconciliation().reconciler.counters();
  print("summary seconds=" + fixed(timeline.now(), 3) + " configurations=" + std::to_string(c.configurations) +
        " worldFrames=" + std::to_string(c.world_frames) +
        " strategicAccepted=" + std::to_string(c.strategic_accepted) +
        " strategicRejected=" + std::to_string(c.strategic_rejected) +
        " dropped=" + std::to_string(c.dropped[0] + c.dropped[1]) + " underruns=" + std::to_string(t.underruns) +
        " resyncs=" + std::to_string(t.resynchronisations) +
        " reconciliations=" + std::to_string(predicted.reconciliations) +
        " snaps=" + std::to_string(predicted.snaps_large_error + predicted.snaps_unrecorded_input));
}

// Runs one client session until options.seconds have passed. Each frame confirms the map, fills
// the pending commands, updates the core, feeds the relay if there is one, then handles events and
// prints what changed. Filling comes before the update because the update is what acts on the
// commands.
int drive(qorv_host_api::ProductHost& host, const AppOptions& options, const qorv_arena_data::PreparedArena& arena,
          const qp::ControlState& inputs) {
  qorv_client::ClientApplication app;
  if (const auto initialized = app.initialize(host); !initialized) {
    print("error code=" + std::to_string(initialized.error()));
    return qorv_tool::kExitRefused;
  }
  print("profile origin=" + std::to_string(static_cast<int>(app.input_profile_origin())) +
        " version=" + std::to_string(app.input_profile_version()));

  const auto address = qorv_host_api::NetworkAddress::try_new(options.host);
  const auto config =
      cn::RenderedNetworkConfig::trusted_direct(*address, options.port, *cn::PlayerName::from_str("client-probe"));
  if (const auto configured = app.configure_rendered_network(host, config); !configured) {
    print("error code=" + std::to_string(configured.error()));
    return qorv_tool::kExitRefused;
  }
  // Built once, since the arena does not change during a run.
  const auto local = active_offer(arena);

  Timeline timeline;
  Tally tally;
  // This is the probe's own printer, not the presentation relay below. Both lines and events use
  // it, and events keeps references to it and to app, so the order of these declarations also
  // gives the right order of destruction.
  Relay relay(tally, false, timeline);
  SessionLines lines(relay, timeline);
  CoreEvents events(app, relay, options.host);
  PrintedLog log;
  // Present only with options.relay. It receives a pointer to events, which is therefore declared
  // before it.
  std::optional<qorv_game_product::relay::PresentationRelay> presentation;
  if (options.relay) presentation.emplace(&events);
  std::optional<std::tuple<int, int, int>> phase;
  std::optional<session::MapReport> printed_report;
  bool ready_sent = false;
  // The last input frame number given to the presentation relay; 0 stands for none.
  std::uint64_t handed_input_frame = 0;
  float delta = 0.0f;
  int status = qorv_tool::kExitOk;
  while (timeline.now() < options.seconds) {
    // Taken once, so the core and the relay see the same time within a frame.
    const double now = timeline.now();
    auto& map = app.map_control();
    // The active map: the installed arena for a preinstalled offer, a
    // package the core has proved once it is ready.
    const auto summary = map.status();
    // Confirming makes sense only while an offer is open: the server has not decided and the
    // client has no report of its own yet. Without these checks the map would be confirmed again
    // in later frames.
    if (summary.offer && summary.server_decision == session::map_decision::kNone && !map.admission.report()) {
      if (summary.state == session::MapAcquisitionState::Ready) {
        app.confirm_active_map(host, *summary.offer);
      } else if (summary.phase == session::MapPhase::AwaitingPreinstalledMap && local) {
        // Passes the offer built from the --map arena, not the server's, because that arena is
        // what the probe really has active.
        app.confirm_active_map(host, *local);
      }
    }
    auto& commands = app.network().pending_commands();
    if (app.map_resend_due()) {
      // The dereference relies on a resend being due only when a report exists.
      const auto& report = *map.admission.report();
      commands.map_status =
          net::MapStatusReport{report.kind, report.reason, report.gameplay_digest, report.artifact_digest};
    }
    // Read before this frame's events are handled, so a seat granted in this frame takes effect in
    // the next one. Being seated needs both an admitted map and an assigned player.
    const auto& latest = relay.config();
    const bool seated = latest && latest->fields().map_admission == qp::MapAdmission::Admitted &&
                        latest->fields().assigned_player_id.has_value();
    if (seated && options.ready && !ready_sent) {
      // Ready is requested once per run, in the first seated frame, whereas the inputs below are
      // set again in each seated frame to keep the controls held.
      ready_sent = true;
      commands.ready = true;
    }
    if (seated && options.inputs) commands.local_input = inputs;

    // Copied before the update, since the pending command may be gone afterwards and the line
    // below still has to show what was sent.
    const auto sent_report = commands.map_status;
    if (const auto updated = app.update(host, now, delta); !updated) {
      print("error code=" + std::to_string(updated.error()));
      status = qorv_tool::kExitRefused;
      // Leaves the loop instead of returning, so the summary and the core's shutdown still run.
      break;
    }
    if (app.map_status_sent() && sent_report) {
      const session::MapReport report{sent_report->status, sent_report->reason, sent_report->gameplay_digest,
                                      sent_report->artifact_digest};
      // A resend of the same report prints nothing; only a report that differs from the last
      // printed one gets a line.
      if (printed_report != report) {
        printed_report = report;
        print("map-status sent status=" + std::string(qp::wire_text(report.kind)) +
              " reason=" + std::string(qp::wire_text(report.reason)) + " t=" + timeline.stamp());
      }
    }
    if (presentation) {
      // The pilot's controls and the newest input frame the core started,
      // as the application hands them to its relay.
      std::uint64_t input_frame = 0;
      if (const auto* trusted = app.network().trusted(); trusted && trusted->session()) {
        const std::uint64_t newest = trusted->session()->history.last_frame_number();
        // Each frame number is handed over once. If newest reads 7, 7, 8 in three frames, the
        // relay is given 7, 0, 8. Before a trusted session exists it is given 0.
        if (newest != handed_input_frame) input_frame = handed_input_frame = newest;
      }
      std::optional<qp::ControlState> control;
      if (seated && options.inputs) control = inputs;
      // Set before pump_relay, so this frame's drain and sampling already work with the current
      // control.
      presentation->set_local_control({control, input_frame});
    }
    if (presentation && !pump_relay(host, *presentation, log, timeline, now, delta)) {
      status = qorv_tool::kExitRefused;
      break;
    }
    // Placed after pump_relay, so in a relay run the presentation relay has the first chance at
    // the core's event queue.
    lines.after_update(app.network(), [&](const qp::ServerConfig& config) {
      app.accept_server_configuration(host, config, options.host, timeline.now());
    });
    const auto after = app.map_control().status();
    const std::tuple<int, int, int> now_phase{static_cast<int>(after.phase), static_cast<int>(after.state),
                                              static_cast<int>(after.reason)};
    // phase starts empty, so the first frame prints a line; after that one appears only when the
    // phase, state or reason changes.
    if (phase != now_phase) {
      phase = now_phase;
      print("map phase=" + std::to_string(std::get<0>(now_phase)) + " state=" + std::to_string(std::get<1>(now_phase)) +
            " reason=" + std::to_string(std::get<2>(now_phase)) + " t=" + timeline.stamp());
    }
    // Gives the frame length that the next pass hands to the update; the first pass runs with 0.
    delta = timeline.next_frame();
  }
  // This summary reads the core's network state, so it comes before shutdown. The relay's summary
  // uses the relay's own counters and can follow it.
  if (!presentation) lines.summary(app.network(), tally);
  app.shutdown(host);
  if (presentation) relay_summary(*presentation, timeline);
  return status;
}

}  // namespace

// Reads and checks the arena, manifest, inputs and profile before it creates anything, so a bad
// argument leaves no content root behind.
int run_app(const AppOptions& options) {
  const auto arena_text = qorv_tool::read_bounded_text(options.map, kMaxArenaBytes);
  if (!arena_text) return qorv_tool::fail(kTool, "cannot read " + options.map, qorv_tool::kExitUnreadable);
  const auto arena = qorv_arena_data::arena::prepare(*arena_text);
  if (!arena) {
    return qorv_tool::fail(kTool, "arena is invalid: " + std::string(arena.error().message), qorv_tool::kExitRefused);
  }
  const std::string manifest_path = options.manifest.value_or(std::string(kDefaultManifest));
  const auto manifest = qorv_tool::read_bounded(manifest_path, kMaxManifestBytes);
  if (!manifest) return qorv_tool::fail(kTool, "cannot read " + manifest_path, qorv_tool::kExitUnreadable);
  // Without --inputs this is a default control state that only fills the parameter: drive looks at
  // options.inputs before it uses the controls. A failure therefore means that --inputs was given,
  // which the message below relies on.
  const auto inputs = options.inputs ? lan_probe::controls_of(*options.inputs) : std::optional(qp::ControlState{});
  if (!inputs) return qorv_tool::fail(kTool, "unknown input token in " + *options.inputs, qorv_tool::kExitUsage);
  std::optional<std::string> profile;
  if (options.profile_file) {
    auto text = qorv_tool::read_bounded_text(*options.profile_file, kMaxProfileBytes + 2);
    if (!text) return qorv_tool::fail(kTool, "cannot read " + *options.profile_file, qorv_tool::kExitUnreadable);
    // One line: its line end is not part of the profile.
    while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
    profile = std::move(*text);
  }

  std::error_code error;
  // An existing directory is not an error. The error code only keeps the call from throwing and is
  // not examined; the worker's creation below decides whether the root is usable.
  std::filesystem::create_directories(options.content_root, error);
  // A raw handle that must be destroyed by hand. From here on failures set status instead of
  // returning, so the destroy call at the end is reached.
  auto* worker = qorvApplicationContentCommitWorkerCreate(options.content_root.c_str());
  if (worker == nullptr) {
    return qorv_tool::fail(kTool, options.content_root + ": cannot be a content root", qorv_tool::kExitUsage);
  }
  // Declared outside the block below, like manifest_bytes, because the table holds pointers to
  // both.
  Preferences preferences{(std::filesystem::path(options.content_root) / "player-settings.ini").string()};
  const std::vector<std::uint8_t> manifest_bytes(manifest->begin(), manifest->end());
  int status = qorv_tool::kExitOk;
  {
    // The table and the host live in an inner block so that they are gone before the worker they
    // point to is destroyed.
    const auto table = app_table(worker, &preferences, &manifest_bytes);
    auto host = qorv_entry_abi::RawProductHost::read(table.data());
    if (!host) {
      status = qorv_tool::fail(kTool, "the host functions are not readable", qorv_tool::kExitUnreadable);
    } else if (profile && !host->write_preference(qorv_player_input::profile::kPreferenceKey, *profile)) {
      status = qorv_tool::fail(kTool, "cannot store the profile of " + *options.profile_file, qorv_tool::kExitUnreadable);
    } else {
      // Reached only after a given profile has been stored, so the core can find it in the
      // preferences when drive initializes it.
      status = drive(*host, options, *arena, *inputs);
    }
  }
  qorvApplicationContentCommitWorkerDestroy(worker);
  return status;
}

}  // namespace client_probe
