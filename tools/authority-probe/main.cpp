// authority-probe: the client's in-process authority run on Skelvarn's
// native host services, as offline-match starts them (the arena document as
// resource kind 12, the shipped ship manifest as content kind 3, the log
// lines as Skelvarn writes them), one update per frame, with every packet
// the authority queues for its local player printed as one line.
//   authority-probe run ARENA.json [--players-per-team N] [--player-name NAME]
//     [--server-name NAME] [--frames F] [--frame-seconds S]
//     [--first-frame-seconds S] [--keep-queue] [--quiet] [--document FILE]
//     [--lan-host ADDRESS PORT --seconds T]
// Exit 0 after the summary, 1 after an error line, 2 for a usage error or an
// unreadable file. See docs/authority-probe.md.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "event_line.h"
#include "probe_options.h"
#include "qorv_entry_abi/application_descriptor.h"
#include "qorv_entry_abi/entry_point.h"
#include "qorv_headless/headless_host.h"
#include "qorv_host_api/product_application.h"
#include "qorv_host_api/product_host.h"
#include "qorv_native/application_host.h"
#include "qorv_native/content_bindings.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_server/power_grid_match_hash.h"
#include "qorv_server/rendered_authority/rendered_server_authority.h"
#include "qorv_tool/tool_io.h"
#include "veva_varu/numeric.h"

namespace {

namespace ra = qorv_server::rendered_authority;

constexpr std::string_view kTool = "authority-probe";
constexpr std::string_view kSynopsis =
    "authority-probe run ARENA.json [--players-per-team N] [--player-name NAME] [--server-name NAME] [--frames F] "
    "[--frame-seconds S] [--first-frame-seconds S] [--keep-queue] [--quiet] [--document FILE] "
    "[--lan-host ADDRESS PORT --seconds T]";

authority_probe::Options g_options;
std::string g_arena_path;  // absolute: the resource locator and the binding are the same text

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
    if (authority_ && !authority_->stopped()) authority_->shutdown(host);
    authority_.reset();
  }

 private:
  void refused(std::string_view phase, const ra::RenderedServerAuthorityError& error) {
    print("error phase=" + std::string(phase) + " variant=" + std::string(ra::variant_name(error.kind)) +
          " text=" + ra::message(error));
    status = 1;
    ended = true;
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
    ra::RenderedServerSpec spec;
    spec.player_name = g_options.player_name;
    spec.server_name = g_options.server_name;
    spec.arena_locator = g_arena_path;
    spec.players_per_team = g_options.players_per_team;
    if (g_options.lan_host) {
      spec.lan_host = true;
      spec.bind_address = g_options.lan_host->address;
      spec.udp_port = g_options.lan_host->port;
    }
    auto prepared = ra::RenderedServerAuthority::prepare(host, spec);
    if (!prepared) {
      refused("prepare", prepared.error());
      prepare_failed_ = true;
      return;
    }
    authority_ = std::move(*prepared);
    if (g_options.lan_host) {
      print("lan-host bound=" + g_options.lan_host->address + ":" + std::to_string(g_options.lan_host->port));
    }
    if (!g_options.keep_queue) drain();
  }

  void frame(qorv_host_api::ProductHost& host) {
    ++frames_;
    if (auto updated = authority_->update(host, frame_seconds); !updated) {
      refused("update", updated.error());
      return;
    }
    const auto& runtime = authority_->runtime();
    print("frame n=" + std::to_string(frames_) + " tick=" + std::to_string(runtime.tick()) +
          " advanced=" + std::to_string(runtime.last_update_report().ticks_run));
    if (!g_options.keep_queue) drain();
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
    const std::uint64_t tick = authority_->runtime().tick();
    authority_->shutdown(host);
    print("summary frames=" + std::to_string(frames_) + " tick=" + std::to_string(tick) +
          " events=" + std::to_string(drained_ + queued) + " queued=" + std::to_string(queued));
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
  std::uint64_t frames_ = 0;
  std::uint64_t drained_ = 0;
  bool prepare_failed_ = false;
};

bool step(qorv_native::ApplicationHostContext& host, Step what, float seconds, double now) {
  ProbeApplication::step = what;
  ProbeApplication::frame_seconds = seconds;
  if (!qorvApplicationHostUpdate(&host, now, seconds)) {
    std::fprintf(stderr, "[application-error] phase=update application=authority-probe status=%u\n",
                 static_cast<unsigned>(host.last_status));
    return false;
  }
  return true;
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
  auto* host = new (std::nothrow) qorv_native::ApplicationHostContext();
  auto* bindings = new (std::nothrow) qorv_native::ContentBindings();
  if (host == nullptr || bindings == nullptr) return 2;
  int status = 1;
  qorvApplicationHostReset(host);
  if (qorvApplicationHostReserveRuntime(host)) {
    // The ship manifest Skelvarn runs, from the working directory or the one
    // above it.
    std::error_code missing;
    const char* ship = std::filesystem::exists(qorv_headless::kShipRuntimePath, missing)
                           ? qorv_headless::kShipRuntimePath
                           : qorv_headless::kShipRuntimeParentPath;
    qorv_native::ContentBindingsLaunchConfig config;
    config.runtime_arena_path = g_arena_path.c_str();
    config.ship_manifest_path = ship;
    std::memset(static_cast<void*>(bindings), 0, sizeof *bindings);
    alignas(8) std::uint8_t table[qorv_native::content_bindings::kSize];
    if (qorvContentBindingsInitialize(bindings, &config) && qorvContentBindingsTable(table, bindings) != nullptr &&
        qorvApplicationHostStart(host, descriptor, entry, table, nullptr, 0)) {
      status = drive(*host) ? ProbeApplication::status : 1;
    } else {
      std::fprintf(stderr, "[application-error] phase=start application=authority-probe status=%d\n",
                   static_cast<int>(host->last_status));
    }
    if (!qorvApplicationHostStop(host)) status = 1;
    qorvApplicationHostReleaseRuntime(host);
  }
  delete bindings;
  delete host;
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&]() -> int {
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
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
    const std::vector<std::string> program{std::string(kTool)};
    qorv_entry_abi::EntryConstructor constructor;
    return qorv_entry_abi::run_product_entry<ProbeApplication>(program, qorv_entry_abi::kHeadlessDescriptor,
                                                               constructor, nullptr, nullptr, &run_probe);
  });
}
