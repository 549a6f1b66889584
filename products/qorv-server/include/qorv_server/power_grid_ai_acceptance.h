#pragma once
// The power-grid AI soak in the dedicated server: the scenario read from the
// environment, and the headless publisher that runs the runtime's fixed ticks
// behind an emulated lobby (180 lobby ticks, a 480-tick countdown, then
// play) and turns the soak observer's evidence into log lines under
// "power-grid-ai": one armed line, a checkpoint line per checkpoint followed
// by a sample line, and the completion line at the end (docs/soak.md).
// At most one row is written per update, so a checkpoint's line appears one
// update after its tick and its sample or completion line one update later.
// The client's in-process authority runs the same soak in rendered mode: its
// rows are kept (at most 24) for the client to write at its shutdown, and the
// completion waits for the client's audio and presentation ledgers delivered
// after the final checkpoint, passes three gates (audio, presentation,
// network) and then asks the host to end the application.
// Main thread only.
#include <array>
#include <deque>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qorv_host_api/host_log.h"
#include "qorv_runtime/power_grid_ai_acceptance.h"
#include "qorv_runtime/runtime_update.h"
#include "qorv_server/acceptance_scenarios.h"
#include "qorv_server/match_runtime.h"
#include "qorv_server/power_grid_ai_gates.h"

namespace qorv_host_api {
class ProductHost;
}
namespace qorv_runtime {
class QorvRuntime;
}

namespace qorv_server::power_grid_ai_acceptance {

inline constexpr std::string_view kCategory = "power-grid-ai";
inline constexpr std::string_view kScenario = "power-grid-ai-v2";
inline constexpr std::string_view kSchema = "power-grid-ai-authoritative-v17";

// The value of environment variable `name`; nothing when it is unset or not
// valid UTF-8.
std::optional<std::string> read_environment(const acceptance_scenarios::EnvironmentLookup& environment,
                                            const char* name);

// Nothing when the soak is not requested ("QORV_COMBAT_STRESS" unset, not
// UTF-8 or not exactly "power-grid-ai-v2"); else the scenario, or the first
// variable that breaks its rule. The launch mode is the caller's to check.
std::expected<std::optional<acceptance_scenarios::PowerGridAiScenario>, acceptance_scenarios::PowerGridAiScenarioError>
parse_scenario(const acceptance_scenarios::EnvironmentLookup& environment);

struct PowerGridAiPublisherError {
  // In this order.
  enum class Kind : std::uint8_t {
    RuntimeUpdate,         // runtime: the runtime's own error
    ArenaMissing,          // "power-grid AI arena identity is missing"
    LifecycleUnavailable,  // "power-grid AI headless lifecycle is unavailable"
    RowsExceeded,          // "power-grid AI publication rows exceeded bounded capacity"
    TerminationRefused,    // "power-grid AI rendered host cannot request orderly termination"
    Acceptance,            // acceptance
    Mapping,               // mapping: the replication value error's text
    AudioGate,
    PresentationGate,
    NetworkGate,
    HostLog,  // host_log
  };
  Kind kind = Kind::RowsExceeded;
  RuntimeError runtime{};
  PowerGridAiAudioGateFailure audio_gate{};
  PowerGridAiPresentationGateFailure presentation_gate{};
  PowerGridAiNetworkGateFailure network_gate{};
  qorv_runtime::PowerGridAiAcceptanceError acceptance{};
  std::string mapping;
  qorv_host_api::HostLogWriteError host_log{qorv_host_api::HostLogWriteError::Kind::InvalidMessage};

  static PowerGridAiPublisherError of(Kind kind) {
    PowerGridAiPublisherError e;
    e.kind = kind;
    return e;
  }
};

// The error's text: the wrapped error's own text, or the fixed sentence;
// host log failures read "host logging is unavailable", "host log category
// is invalid", "host log message is invalid" or "host rejected the log
// record with status <status>".
std::string message(const PowerGridAiPublisherError& error);
// The update's application code: a runtime error keeps the runtime's code,
// the lifecycle and mapping kinds are 88, every other kind 87.
std::uint32_t update_code(const PowerGridAiPublisherError& error);

namespace format {

// "[power-grid-ai] armed scenario=power-grid-ai-v2 seed=... arena=... ticks=...
// teamA=12 teamB=12 bots=24 controllerMode=production organic=1 interventions=0".
std::string armed(const qorv_runtime::PowerGridAiEvidence& armed, std::string_view arena_id);
std::string checkpoint(const qorv_runtime::PowerGridAiCheckpoint& checkpoint);
std::string sample(const qorv_runtime::PowerGridAiCheckpoint& checkpoint);
// The completion line. Each ledger part opens with its availability (1 when
// the ledger is given) and prints 0 throughout without one: a headless run
// passes none.
std::string complete(const qorv_runtime::PowerGridAiCheckpoint& checkpoint,
                     const PowerGridAiAudioLedger* audio = nullptr,
                     const PowerGridAiPresentationLedger* presentation = nullptr,
                     const PowerGridAiNetworkLedger* network = nullptr);
// 64 lower-case hexadecimal digits.
std::string hex(const qorv_runtime::PowerGridAiDigest& digest);

}  // namespace format

// The emulated lobby of a headless soak.
struct HeadlessLifecycle {
  static constexpr std::uint32_t kReadyTicks = 180;
  static constexpr std::uint32_t kWaitingTicks = 3600;
  static constexpr std::uint32_t kCountdownTicks = 480;
  static constexpr std::uint32_t kPhysicalCountdown = 424;  // the countdown's ships fly below this

  std::uint32_t waiting = 0;
  std::uint32_t ready = 0;
  std::uint32_t countdown = 0;
  std::uint8_t state = 0;  // 0 lobby, 1 countdown, 2 playing

  // One tick: the lobby phase code of this tick (0 lobby, 1 countdown in
  // flight, 2 playing) as the tick mode it gives the runtime.
  qorv_runtime::TickMode step();
};

// One pending row: a line, or the completion that waits for its turn with the
// final checkpoint.
struct PowerGridAiPublicationRow {
  std::string text;
  std::unique_ptr<qorv_runtime::PowerGridAiCheckpoint> completion;  // set: the completion marker
};

class PowerGridAiPublisher {
 public:
  static constexpr std::size_t kPendingCapacity = 2;
  // The rows a rendered soak publishes: 11 checkpoints with their samples,
  // the final checkpoint and the completion of the longest soak.
  static constexpr std::size_t kPublishedCapacity = 24;

  // The dedicated server's publisher: an empty lobby, no pending row.
  static PowerGridAiPublisher headless(std::uint64_t seed, std::uint32_t ticks);
  // The client authority's publisher: no emulated lobby (the lane runs the
  // real one), no pending or published row, no ledger.
  static PowerGridAiPublisher rendered(std::uint64_t seed, std::uint32_t ticks);

  // One strategic snapshot the client's authority sends: its deployable
  // count, encoded state length and chunk count.
  void observe_strategic_network(std::uint8_t deployables, std::size_t state_bytes, std::uint8_t chunks);
  // One packet of `bytes` queued for the local player, leaving `depth`
  // packets queued: the datagram and event high waters.
  void observe_local_queue(std::size_t bytes, std::size_t depth);
  const PowerGridAiNetworkLedger& network_ledger() const { return network_; }

  // The client's latest frame evidence; an absent ledger clears the one held.
  void deliver_ledgers(const std::optional<PowerGridAiAudioLedger>& audio,
                       const std::optional<PowerGridAiPresentationLedger>& presentation);
  const std::optional<PowerGridAiAudioLedger>& audio_ledger() const { return audio_; }
  const std::optional<PowerGridAiPresentationLedger>& presentation_ledger() const { return presentation_; }

  // Rendered mode: the rows published so far, oldest first, at most 24.
  std::deque<std::string>& published_rows() { return published_; }
  const std::deque<std::string>& published_rows() const { return published_; }
  // Rendered mode: the completion line was published and the exit asked for.
  bool completed() const { return completed_; }

  // The runtime's fixed ticks of one update (at most two) with the emulated
  // lobby's tick modes in place of the host's lobby.
  std::expected<void, PowerGridAiPublisherError> update_headless_runtime(qorv_host_api::ProductHost& host,
                                                                         MatchRuntime& runtime, float delta);
  // Publishes the oldest pending row (headless: writes it; rendered: keeps
  // it, the completion behind its gates), then turns the evidence the
  // runtime queued into rows (the armed line is written at once).
  std::expected<void, PowerGridAiPublisherError> publish_runtime(qorv_host_api::ProductHost& host,
                                                                 MatchRuntime& runtime);
  // The same over the client authority's own runtime.
  std::expected<void, PowerGridAiPublisherError> publish_runtime(qorv_host_api::ProductHost& host,
                                                                 qorv_runtime::QorvRuntime& runtime);

  // What the publication reads of a runtime: the soak observer's queue and
  // the active arena's id.
  class EvidenceSource {
   public:
    virtual ~EvidenceSource() = default;
    virtual bool installed() const = 0;
    virtual std::optional<qorv_runtime::PowerGridAiEvidence> take() = 0;
    virtual std::optional<std::string> arena_id() const = 0;
  };

  std::uint64_t seed() const { return seed_; }
  std::uint32_t ticks() const { return ticks_; }
  bool headless() const { return headless_; }
  const std::optional<HeadlessLifecycle>& lifecycle() const { return lifecycle_; }
  std::size_t pending_rows() const { return pending_count_; }

 private:
  PowerGridAiPublisher(std::uint64_t seed, std::uint32_t ticks, bool headless)
      : seed_(seed), ticks_(ticks), headless_(headless) {}
  std::expected<void, PowerGridAiPublisherError> push_row(PowerGridAiPublicationRow row);
  void pop_row();
  std::expected<void, PowerGridAiPublisherError> publish_headless_row(qorv_host_api::ProductHost& host);
  std::expected<void, PowerGridAiPublisherError> publish_rendered_row(qorv_host_api::ProductHost& host);
  std::expected<void, PowerGridAiPublisherError> publish(qorv_host_api::ProductHost& host, EvidenceSource& runtime);
  std::expected<void, PowerGridAiPublisherError> convert_evidence(qorv_host_api::ProductHost& host,
                                                                  EvidenceSource& runtime);

  std::optional<PowerGridAiAudioLedger> audio_;
  std::optional<PowerGridAiPresentationLedger> presentation_;
  std::array<PowerGridAiPublicationRow, kPendingCapacity> pending_{};
  std::size_t pending_head_ = 0;
  std::size_t pending_count_ = 0;
  std::deque<std::string> published_;
  std::optional<HeadlessLifecycle> lifecycle_;
  std::uint64_t seed_ = 0;
  std::uint32_t ticks_ = 0;
  PowerGridAiNetworkLedger network_;
  bool headless_ = true;
  bool completed_ = false;
};

// Writes `message` at level 1 under "power-grid-ai" after checking it as a
// host log message.
std::expected<void, qorv_host_api::HostLogWriteError> write_line(qorv_host_api::ProductHost& host,
                                                                 std::string_view message);

}  // namespace qorv_server::power_grid_ai_acceptance
