/*
 * Runs the lane as an application inside the native host. serve() resolves the configuration path,
 * installs the signal handlers and passes run_serve to the product entry; run_serve reaches
 * drive(), the loop that times the frames. The entry is given ServeApplication only as a type, so
 * the loop and the application meet in static members: step() sets the step and frame length
 * before each host update, and stop() leaves status and ended for the loop to read. Prepare must
 * succeed before a Frame runs, and Finish follows the frames unless a host update itself failed.
 */
#include "serve.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "qorv_entry_abi/application_descriptor.h"
#include "qorv_entry_abi/entry_point.h"
#include "qorv_host_api/product_application.h"
#include "qorv_host_api/product_host.h"
#include "qorv_protocol/client_packet_kind.h"
#include "qorv_protocol/server_config.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_server/community_maps.h"
#include "qorv_server/community_security.h"
#include "qorv_server/lobby_lifecycle.h"
#include "qorv_server/lobby_publisher.h"
#include "qorv_server/official_snapshot_publisher.h"
#include "qorv_server/server_admission.h"
#include "qorv_server/server_application.h"
#include "qorv_server/server_runtime.h"
#include "qorv_server/session/official_receive_pump.h"
#include "qorv_server/session/party_reservations.h"
#include "qorv_server/source_admission.h"
#include "qorv_tool/native_application.h"
#include "qorv_tool/tool_io.h"
#include "veva_varu/numeric.h"

namespace official_probe {
namespace {

namespace qs = qorv_server;
namespace session = qorv_server::session;
using qs::community_security::CommunityServerSecurity;
using qs::community_security::OfficialCommunityServerSecurity;

constexpr std::string_view kTool = "official-probe";
// The lane's frames per second, as Skelvarn drives its lane.
constexpr int kFramesPerSecond = 60;

// Set by SIGINT and SIGTERM: the run ends after the frame in progress.
volatile std::sig_atomic_t g_stop = 0;
// Only sets the flag, since little else is allowed in a signal handler; drive() reads it between
// frames.
void stop_on_signal(int) { g_stop = 1; }

// run_serve is passed as a plain function pointer, which captures nothing, so serve() leaves the
// options and the path here before the entry starts.
ServeOptions g_options;
std::string g_configuration_path;  // absolute

void print(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  // Output to a pipe or file is buffered in blocks, so without the flush a reader would see the
  // lines late.
  std::fflush(stdout);
}

// One failure line on stderr; the run then ends with status 1.
void failed(std::string_view phase, std::string_view text) {
  std::fflush(stdout);
  std::fprintf(stderr, "official-probe: serve %.*s failed: %.*s\n", static_cast<int>(phase.size()), phase.data(),
               static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
}

std::string number_or_dash(bool present, std::uint64_t value) {
  return present ? std::to_string(value) : std::string("-");
}

// What the run loop asks the application to do in its next update.
enum class Step : std::uint8_t { Prepare, Frame, Finish };

// The lane as a product application: the native host hands it its
// ProductHost in each call, and the run loop chooses the step.
class ServeApplication final : public qorv_host_api::ProductApplication {
 public:
  static inline Step step = Step::Prepare;
  static inline float frame_seconds = 0.0f;
  static inline int status = 0;     // 0 running or done, 1 after a failure
  static inline bool ended = false;  // no further frame

  std::expected<void, std::uint32_t> initialize(qorv_host_api::ProductHost&) override { return {}; }

  // Reports success to the host whatever the step did. A failed step shows in status and ended
  // instead, which lets drive() still run Finish after a failed frame.
  std::expected<void, std::uint32_t> update(qorv_host_api::ProductHost& host, double, float) override {
    switch (step) {
      case Step::Prepare: prepare(host); break;
      case Step::Frame: frame(host); break;
      case Step::Finish: finish(host); break;
    }
    return {};
  }

  void shutdown(qorv_host_api::ProductHost& host) override { release(host); }

 private:
  // Records the failure but does not leave the caller, so each use in a step is a return; a step
  // that went on would use parts that were not built.
  void stop(std::string_view phase, std::string_view text) {
    failed(phase, text);
    status = 1;
    ended = true;
  }
  void stop(std::string_view phase, const qs::StartupFailure& failure) {
    stop(phase, "code " + std::to_string(failure.code) + (failure.reason ? ": " + *failure.reason : std::string()));
  }

  // Start-up as Skelvarn runs it for a configured server, as far as the
  // lane's security, the runtime of the initial map and its physical world.
  void prepare(qorv_host_api::ProductHost& host) {
    auto configuration = qs::read_community_configuration(host);
    if (!configuration) return stop("start", configuration.error());
    configuration_ = std::move(*configuration);
    auto maps = qs::community_maps::admit_community_maps(host, configuration_->document.gameplay, nullptr);
    if (!maps) {
      return stop("start", qs::StartupFailure{qs::community_maps::startup_code(maps.error()),
                                              std::string(qs::community_maps::message(maps.error()))});
    }
    maps_ = std::move(*maps);
    auto factory = qs::default_runtime_factory();
    const auto players_per_team = configuration_->document.roster.players_per_team;
    {
      // This runtime serves the check alone and is dropped at the end of the block; the one that
      // runs the lane is prepared further down.
      const auto created = factory->create(std::nullopt);
      // Two teams, so 4 players per team give 8 ships.
      const auto ship_count = static_cast<std::uint8_t>(2 * players_per_team);
      if (auto hosts = qs::community_maps::check_maps_host_matches(*maps_, *created, ship_count); !hosts) {
        return stop("start", qs::StartupFailure{qs::community_maps::startup_code(hosts.error()),
                                                qs::community_maps::message(hosts.error())});
      }
    }
    auto ship = qs::read_initial_ship(host);
    if (!ship) return stop("start", ship.error());
    // Read before the ship is moved into the runtime below, because the admission still needs the
    // key afterwards.
    const std::optional<qorv_protocol::ShipCatalogueIdentity> profile_key = ship->artifact_identity();
    auto runtime = qs::server_runtime::prepare_server_runtime(*factory, &*configuration_, &*maps_, std::nullopt,
                                                              std::move(*ship), std::nullopt, 0);
    if (!runtime) return stop("start", qs::StartupFailure{runtime.error().code(), runtime.error().text});
    runtime_ = std::move(*runtime);

    qs::launch::HeadlessLaunchSpec launch;
    launch.mode = qs::launch::HeadlessLaunchMode::Listen;
    auto advertised = qs::server_admission::prepare_server_admission(host, launch, &*configuration_, nullptr,
                                                                     &*maps_, nullptr, profile_key);
    if (!advertised) {
      return stop("start", qs::StartupFailure{advertised.error().code, advertised.error().reason});
    }
    // Moved into the member before the checks, so that release() also retires the security of a
    // start that is refused from here on.
    security_ = std::move(advertised->security);
    // admission() and the pump's configuration template dereference what is checked here, so a
    // security that is not official or a missing policy has to end the start.
    if (!security_ || !security_->is_official() || !advertised->policy) {
      return stop("start", "the configuration's environment is not \"invited-alpha\"");
    }
    // frame() dereferences the authority without asking again.
    if (runtime_->authority() == nullptr) return stop("start", "the official lane needs the authoritative runtime");
    if (auto materialized = qs::materialize_server_runtime(host, *runtime_); !materialized) {
      return stop("start", materialized.error());
    }
    // Set only once the physical world has been made, because release() destroys the host's
    // physics world only when this is true.
    materialized_ = true;

    auto inventory = session::PartySlotInventory::for_players_per_team(players_per_team);
    if (!inventory) {
      return stop("start", "party slots refused: " +
                               std::string(session::party_slot_inventory_error_name(inventory.error())));
    }
    auto pump = session::OfficialReceivePump::try_with_source_policy(
        qs::source_admission::kSourceAdmissionPolicy, *inventory, qs::server_admission::official_configuration_template(*advertised->policy));
    if (!pump) return stop("start", session::message(pump.error()));
    pump_ = std::move(*pump);

    const auto& network = configuration_->document.network;
    qorv_host_api::TransportConfiguration bind;
    if (!network.bind_address.empty()) bind.bind_address = network.bind_address;
    bind.bind_port = network.udp_port;
    // The port is bound after the steps that can refuse the start, and the "serving" line follows
    // only a successful bind, so a reader of stdout can wait for that line before sending.
    if (auto bound = host.initialize_transport(bind); !bound) {
      return stop("start", "cannot bind " + network.bind_address + ":" + std::to_string(network.udp_port) + ": " +
                               std::string(qorv_host_api::error_text(bound.error())));
    }
    print("serving port=" + std::to_string(network.udp_port) + " worker=" + configuration_->document.identity.instance_id +
          " fingerprint=" + qs::community_security::admission_fingerprint(*configuration_, nullptr));
  }

  // Valid from a successful prepare() until release(): the first refuses security that is not
  // official, the second empties security_.
  OfficialCommunityServerSecurity& admission() { return *security_->official(); }

  // One turn of the lane in a fixed order: receive, simulate, publish. The publishers work on the
  // sessions of the same admission() the pump was given and on the authority after the update has
  // run. A failure returns at once, and the later parts of the frame do not run.
  void frame(qorv_host_api::ProductHost& host) {
    auto& authority = *runtime_->authority();
    // Whole nanoseconds are split into seconds and a remainder below one second: 1.5 s is
    // 1,500,000,000 ns and becomes {1, 500,000,000}. Saturating keeps an out-of-range product
    // defined, which a plain cast would not.
    const std::uint64_t nanoseconds = veva_varu::numeric::f32_to_u64_saturating(frame_seconds * 1'000'000'000.0f);
    const session::SessionSeconds delta{nanoseconds / 1'000'000'000u,
                                        static_cast<std::uint32_t>(nanoseconds % 1'000'000'000u)};
    auto pumped = pump_->pump(host, admission(), delta);
    if (!pumped) return stop("update", session::message(pumped.error()));
    report_receive(pumped->get());

    if (auto stepped = runtime_->update_internal(host, frame_seconds); !stepped) {
      return stop("update", stepped.error().text);
    }

    auto lobby = lobby_publisher_.publish_due(host, admission().sessions, authority, roster_, lifecycle_, timeline_);
    if (!lobby) return stop("update", qs::lobby_publisher::message(lobby.error()));
    std::size_t lobby_peers = 0;
    for (const auto& delivery : lobby->deliveries()) lobby_peers += delivery.datagrams_sent > 0 ? 1 : 0;
    if (lobby_peers > 0) {
      print("publish lobby tick=" + std::to_string(authority.tick()) + " peers=" + std::to_string(lobby_peers));
    }

    auto world = snapshot_publisher_.publish_due(host, admission().sessions, authority, checkpoints_);
    if (!world) return stop("update", qs::official_snapshot::message(world.error()));
    const std::size_t world_peers = world_peers_reached(*world);
    if (world_peers > 0) {
      print("publish world tick=" + std::to_string(authority.tick()) + " peers=" + std::to_string(world_peers));
    }
  }

  // Peers of a publication that were sent at least one packet of it.
  static std::size_t world_peers_reached(const qs::official_snapshot::SnapshotPublicationReport& report) {
    std::size_t peers = 0;
    for (const auto& entry : report.listed()) peers += entry.packets_sent > 0 ? 1 : 0;
    return peers;
  }

  void report_receive(const session::OfficialReceiveReport& report) {
    for (const auto& event : report.events()) {
      // Overload resolution picks the event_line for the event's type, so an event type without a
      // matching overload does not compile.
      std::visit([](const auto& happened) { print(event_line(happened)); }, event);
    }
    for (const auto& expired : report.expiries.listed()) {
      print("expired slot=" + std::to_string(expired.slot) + " generation=" + std::to_string(expired.generation));
    }
    if (report.leases_retired > 0) print("retired count=" + std::to_string(report.leases_retired));
  }

  static std::string event_line(const session::official_router::RoutedHandshake& handshake) {
    const auto& response = handshake.response;
    // Generation 0 is taken as an answer without a session; its slot is then printed as a dash, so
    // it cannot be read as slot 0.
    const bool session = response.generation != 0;
    return "answer code=" + std::to_string(response.code) +
           " kind=" + number_or_dash(response.sent_kind.has_value(), response.sent_kind.value_or(0)) +
           " slot=" + number_or_dash(session, response.slot) +
           " generation=" + number_or_dash(session, response.generation);
  }
  static std::string event_line(const session::IngressOutcome& outcome) {
    return "accepted kind=" + std::string(qorv_protocol::kind_text(outcome.kind)) +
           " slot=" + std::to_string(outcome.session_slot) + " generation=" + std::to_string(outcome.generation);
  }
  static std::string event_line(const session::OfficialLeasePacketEvent& lease) {
    return "lease-packet slot=" + std::to_string(lease.slot) + " kind=" + std::to_string(lease.kind);
  }

  void finish(qorv_host_api::ProductHost& host) {
    if (!pump_) return;
    const auto& counters = pump_->counters();
    for (std::size_t number = 1; number <= session::kOfficialReceiveCounters; ++number) {
      print("counter " + std::to_string(number) + " " + std::string(session::official_receive_counter_name(number)) +
            "=" + std::to_string(counters.values[number - 1]));
    }
    release(host);
  }

  // Retires the lane's secrets and ends the runtime with its physical world;
  // a second call finds nothing to do.
  void release(qorv_host_api::ProductHost& host) {
    if (security_) security_->retire(host);
    security_.reset();
    if (runtime_) {
      // The runtime gives up its physical world first, and the host's is destroyed only if it did.
      // shutdown() and the reset come last because the runtime must still exist for that call.
      if (materialized_ && runtime_->retire_physical_ship_world()) host.destroy_physics_world();
      runtime_->shutdown();
      runtime_.reset();
    }
  }

  std::optional<qorv_community_contract::server_config::DecodedCommunityServerConfig> configuration_;
  std::optional<qs::community_maps::VerifiedCommunityServerMaps> maps_;
  std::unique_ptr<qs::MatchRuntime> runtime_;
  bool materialized_ = false;
  std::optional<CommunityServerSecurity> security_;
  std::unique_ptr<session::OfficialReceivePump> pump_;
  qs::lobby_publisher::OfficialLobbyPublisher lobby_publisher_;
  qs::official_snapshot::OfficialSnapshotPublisher snapshot_publisher_;
  // The lobby as the official match will hold it: in its lobby phase, no
  // seat reserved, ready or chosen, no owner motion checkpoint.
  qs::lobby_lifecycle::OfficialLobbyLifecycle lifecycle_;
  qs::lobby_snapshot_mapping::OfficialLobbyRoster roster_;
  qs::official_snapshot::OwnerMotionCheckpointTable checkpoints_;
  std::uint64_t timeline_ = 0;
};

// False means that the host's update failed, not that the step did. The static members must be set
// first, since the update reads them.
bool step(qorv_native::ApplicationHostContext& host, Step what, float seconds, double now) {
  ServeApplication::step = what;
  ServeApplication::frame_seconds = seconds;
  return qorv_tool::update_native_application(host, kTool, now, seconds);
}

// 60 frames a second on the monotonic clock, each as long as it really took,
// until --seconds have passed or a signal came.
bool drive(qorv_native::ApplicationHostContext& host) {
  double now = 1.0;
  if (!step(host, Step::Prepare, 0.0f, now)) return false;
  // Returns true although the start failed, because run_serve then returns status, which stop()
  // has set to 1.
  if (ServeApplication::ended) return true;
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  // Integer division gives 16,666,666 ns, slightly under a sixtieth of a second. With --seconds 1
  // the 60th frame is therefore due at 999,999,960 ns and still falls inside the limit.
  const auto period = std::chrono::nanoseconds(1'000'000'000 / kFramesPerSecond);
  const std::optional<clock::time_point> end =
      g_options.seconds ? std::optional(start + std::chrono::duration_cast<clock::duration>(
                                                    std::chrono::duration<double>(*g_options.seconds)))
                        : std::nullopt;
  auto last = start;
  auto next = start + period;
  // The limit is compared with the time the next frame is due: with --seconds 0 the first is due
  // one period after the start, so none runs. A signal that arrives during the sleep is noticed
  // only here, after that frame has run.
  while (!ServeApplication::ended && g_stop == 0 && (!end || next <= *end)) {
    std::this_thread::sleep_until(next);
    const auto current = clock::now();
    // Measured from wake-up to wake-up, so a late frame carries its real length. If a frame due at
    // 100 ms wakes at 150 ms, next becomes 150 ms rather than 116.7 ms: the following frame runs
    // at once, and the one after it is due a period later.
    const float seconds = std::chrono::duration<float>(current - last).count();
    last = current;
    // A frame that overran its period does not make the next ones run in a
    // burst to catch up.
    next = std::max(next + period, current);
    now += seconds;
    if (!step(host, Step::Frame, seconds, now)) return false;
  }
  // Reached after a failed frame too, so the counters are printed even when the run ends with
  // status 1.
  return step(host, Step::Finish, 0.0f, now);
}

std::int32_t run_serve(const void* descriptor, const void* entry, std::int32_t, const char* const*) noexcept {
  qorv_native::ContentBindingsLaunchConfig content;
  content.ship_manifest_path = qorv_tool::ship_manifest_path();
  content.community_config_path = g_configuration_path.c_str();
  return qorv_tool::run_native_application(kTool, descriptor, entry, content, [](auto& host) {
    return drive(host) ? ServeApplication::status : 1;
  });
}

}  // namespace

int serve(const ServeOptions& options) {
  g_options = options;
  std::error_code error;
  const auto absolute = std::filesystem::absolute(options.configuration, error).lexically_normal();
  // The first test catches an error from absolute() before the second call overwrites it. A
  // directory is refused as well, since it is not a regular file.
  if (error || !std::filesystem::is_regular_file(absolute, error)) {
    return qorv_tool::fail(kTool, options.configuration + ": cannot be read", qorv_tool::kExitUnreadable);
  }
  g_configuration_path = absolute.string();
  // Installed before the host starts, so a signal during start-up is remembered: once Prepare has
  // succeeded, drive() runs no frame and goes straight to Finish.
  struct sigaction action{};
  action.sa_handler = &stop_on_signal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  const std::vector<std::string> program{std::string(kTool)};
  qorv_entry_abi::EntryConstructor constructor;
  return qorv_entry_abi::run_product_entry<ServeApplication>(program, qorv_entry_abi::kHeadlessDescriptor, constructor,
                                                             nullptr, nullptr, &run_serve);
}

}  // namespace official_probe
