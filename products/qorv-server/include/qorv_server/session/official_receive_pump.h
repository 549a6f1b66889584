#pragma once
// The official lane's only reader of its UDP transport. Once per application
// update, before the match advances, a pump advances the sessions' timers,
// drains datagrams within its budgets (64 admitted datagrams and 65,536
// admitted bytes that must still hold 1,400 before each poll; 1,024
// datagrams refused by the source limiter or passed over by the host; 2 ms
// of monotonic time for all of them), admits every sender through the source
// limiter, opens sealed session packets against their session and hands the
// messages to the application ingress, routes every other datagram as a
// handshake, and afterwards expires silent sessions, retires ended reconnect
// leases, feeds the gameplay ingress and delivers pending elimination
// frames. Refused and passed-over datagrams cost one poll and one bucket
// update each and have their own, larger budget, so a flood of them is
// drained from the socket (where it would crowd the players' datagrams out)
// without taking the budget of the datagrams the lane works on.
//
// Refused datagrams are only counted, never answered. One receive buffer,
// the event list and the delivery list are fixed and reused; nothing is
// allocated per datagram but the record of an authenticated handshake route.
// Main thread only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "qorv_host_api/datagram_values.h"
#include "qorv_host_api/network_values.h"
#include "qorv_protocol/server_config.h"
#include "qorv_server/elimination_journal.h"
#include "qorv_server/session/application_ingress.h"
#include "qorv_server/session/official_response.h"
#include "qorv_server/session/official_router.h"
#include "qorv_server/session/official_sessions.h"
#include "qorv_server/session/party_reservations.h"
#include "qorv_server/source_admission.h"
#include "veva_varu/inline_text.h"

namespace qorv_host_api {
class ProductHost;
}
namespace qorv_server::community_security {
struct OfficialCommunityServerSecurity;
}

namespace qorv_server::session {

inline constexpr std::size_t kOfficialReceiveCounters = 47;
inline constexpr std::size_t kOfficialReceiveDatagramLimit = 64;
inline constexpr std::size_t kOfficialReceiveDrainLimit = 1'024;
inline constexpr std::size_t kOfficialReceiveByteBudget = 65'536;
inline constexpr std::size_t kOfficialReceiveBufferBytes = 1'400;
inline constexpr std::uint64_t kOfficialReceiveTimeBudgetNanoseconds = 2'000'000;
inline constexpr std::size_t kOfficialReceiveEvents = 64;

// The lifetime counters by number (1..47).
enum class OfficialReceiveCounter : std::uint8_t {
  GlobalLimit = 1,
  SourceLimit = 2,
  NewSourceLimit = 3,
  TableFull = 4,
  HandshakeAnswers = 5,
  HandshakesDropped = 6,
  AnswersSent = 7,
  AnswersNotSent = 8,
  MessagesAccepted = 9,
  MessagesRefused = 10,
  RefusedRateLimited = 11,
  RefusedNotAdmitted = 12,
  RefusedStaleSequence = 13,
  RefusedNoSession = 14,
  RefusedAcknowledgement = 15,
  RefreshesSent = 16,
  RefreshesNotSent = 17,
  SealedRejected = 18,
  SealedBytesRejected = 19,
  LeasePackets = 20,
  SessionsExpired = 21,
  LeasesRetired = 22,
  Pumps = 23,
  Datagrams = 24,
  Bytes = 25,
  AdmittedDatagrams = 26,
  AdmittedBytes = 27,
  RefusedDatagrams = 28,
  RefusedBytes = 29,
  StopsDatagramLimit = 30,
  StopsByteBudget = 31,
  StopsTimeBudget = 32,
  StopsHostError = 33,
  LongestPump = 34,
  MostBytes = 35,
  MostDatagrams = 36,
  FramesProduced = 37,
  FramesSent = 38,
  EventsSent = 39,
  NoStream = 40,
  JournalGaps = 41,
  FramesCodecError = 42,
  FramesSealError = 43,
  FramesSessionChanged = 44,
  FramesNotSent = 45,
  SkippedDatagrams = 46,  // passed over by the host (empty, too long, no sender)
  StopsDrainLimit = 47,
};

// The name of counter `number` (1..47), e.g. "global-limit"; empty outside.
std::string_view official_receive_counter_name(std::size_t number);

// All u64 and saturating; 35 keeps to u32 and 36 to u16.
struct OfficialReceiveCounters {
  std::array<std::uint64_t, kOfficialReceiveCounters> values{};

  std::uint64_t operator[](OfficialReceiveCounter counter) const {
    return values[static_cast<std::size_t>(counter) - 1];
  }
  // By number, 1..47.
  std::uint64_t number(std::size_t number) const { return values[number - 1]; }
  void add(OfficialReceiveCounter counter, std::uint64_t amount = 1);
  void raise_to(OfficialReceiveCounter counter, std::uint64_t value);
};

// DatagramLimit and ByteBudget stop at the admitted datagrams' budgets,
// DrainLimit at the refused and passed-over ones'.
enum class OfficialReceiveStopKind : std::uint8_t { HostError, Drained, DatagramLimit, ByteBudget, TimeBudget, DrainLimit };

struct OfficialReceiveStop {
  OfficialReceiveStopKind kind = OfficialReceiveStopKind::Drained;
  std::optional<qorv_host_api::HostNetworkError> error;  // HostError only
};

// A sealed packet that authenticated against a session held under a
// reconnect lease: the lease's pair, its owner (the player slot) and state
// word (OfficialPeerState), the message kind (1..5) and the client id.
struct OfficialLeasePacketEvent {
  std::uint32_t generation = 0;
  std::uint8_t slot = 0;
  std::uint8_t owner = 0;
  std::uint8_t state = 0;
  std::uint8_t kind = 0;
  veva_varu::InlineText<64> client_id;
};

using OfficialReceiveEvent =
    std::variant<official_router::RoutedHandshake, IngressOutcome, OfficialLeasePacketEvent>;

enum class OfficialEliminationDeliveryOutcome : std::uint8_t {
  Delivered = 0,
  NoStream = 1,
  JournalGap = 2,
  SessionChanged = 3,
  NotEncodable = 4,
  NotSealable = 5,
  SendFailed = 6,
};

struct OfficialEliminationDelivery {
  OfficialEliminationDeliveryOutcome outcome = OfficialEliminationDeliveryOutcome::NoStream;
  std::uint32_t generation = 0;
  std::uint8_t slot = 0;
  std::uint8_t player_slot = 0;
  // Delivered: the frame's epoch, its first and last event sequence and
  // how many events it carried (1..4).
  std::uint64_t epoch = 0;
  std::uint64_t first_sequence = 0;
  std::uint64_t last_sequence = 0;
  std::uint8_t events = 0;
  // JournalGap: the journal's error, tag then code.
  std::uint16_t gap_detail = 0;
  // SendFailed: the host's error.
  std::optional<qorv_host_api::HostNetworkError> error;
};

struct OfficialReceiveReport {
  std::array<OfficialEliminationDelivery, kOfficialSessionSlots> deliveries{};
  std::uint8_t delivery_count = 0;
  OfficialReceiveStop stop;
  std::uint64_t elapsed_nanoseconds = 0;
  std::uint32_t bytes = 0;
  std::uint32_t admitted_bytes = 0;
  std::uint32_t refused_bytes = 0;
  std::uint16_t datagrams = 0;  // admitted and refused (the host delivered them)
  std::uint16_t admitted_datagrams = 0;
  std::uint16_t refused_datagrams = 0;
  std::uint16_t skipped_datagrams = 0;  // passed over by the host
  std::array<OfficialReceiveEvent, kOfficialReceiveEvents> event_slots{};
  std::uint8_t event_count = 0;
  std::uint64_t leases_retired = 0;
  OfficialSessionExpiries expiries;

  std::span<const OfficialEliminationDelivery> delivered() const { return {deliveries.data(), delivery_count}; }
  // The events in the order they arose.
  std::span<const OfficialReceiveEvent> events() const { return {event_slots.data(), event_count}; }
};

struct OfficialReceivePumpError {
  enum class Kind : std::uint8_t {
    SourceTable = 0,         // "official receive pump source table could not be allocated"
    ClockRegressed = 1,      // "host monotonic clock regressed"
    UnixTimeOverflowed = 2,  // "server Unix time overflowed"
    LivenessExpiry = 3,      // "official session liveness expiry failed"
    StaleLease = 4,          // "official peer handle is stale"
  };
  Kind kind = Kind::SourceTable;
  // StaleLease: the lease's pair.
  std::uint32_t generation = 0;
  std::uint8_t slot = 0;
  bool operator==(const OfficialReceivePumpError&) const = default;
};

std::string message(const OfficialReceivePumpError& error);

class OfficialReceivePump {
 public:
  // The pump with an empty source table of `policy.tracked_sources`
  // entries, both ingress records, an empty journal, the responder's
  // numbers at 1 and every counter at 0. Fails only when the source table
  // cannot be allocated.
  static std::expected<std::unique_ptr<OfficialReceivePump>, OfficialReceivePumpError> try_with_source_policy(
      source_admission::SourceAdmissionPolicy policy, PartySlotInventory inventory,
      qorv_protocol::ServerConfigFields configuration_template);

  OfficialReceivePump(const OfficialReceivePump&) = delete;
  OfficialReceivePump& operator=(const OfficialReceivePump&) = delete;
  ~OfficialReceivePump();

  // One update's receive work; `delta` is the update's frame time. The
  // report stays valid until the next call. Fails, after the receive loop,
  // on a regressed clock, an overflowed Unix time, a failed liveness expiry
  // or a stale lease; what was done before stays done.
  std::expected<std::reference_wrapper<const OfficialReceiveReport>, OfficialReceivePumpError> pump(
      qorv_host_api::ProductHost& host, community_security::OfficialCommunityServerSecurity& admission,
      SessionSeconds delta);

  const OfficialReceiveCounters& counters() const { return counters_; }
  const source_admission::SourceAdmissionLimiter& limiter() const { return limiter_; }
  const official_response::OfficialHandshakeResponder& responder() const { return responder_; }
  OfficialEliminationJournal& journal() { return journal_; }
  const OfficialEliminationJournal& journal() const { return journal_; }
  OfficialApplicationIngress& ingress() { return ingress_; }
  const OfficialApplicationIngress& ingress() const { return ingress_; }
  OfficialGameplayIngress& gameplay() { return gameplay_; }
  const OfficialGameplayIngress& gameplay() const { return gameplay_; }
  const PartySlotInventory& inventory() const { return inventory_; }
  const qorv_protocol::ServerConfigFields& configuration_template() const { return configuration_template_; }
  // What the responder answers new sessions with from now on (a rotation's
  // new map).
  void set_configuration_template(const qorv_protocol::ServerConfigFields& fields) { configuration_template_ = fields; }
  // Sends a configuration refresh sealed outside the pump (an arena
  // transition's) to its peer's endpoint and counts it in the refresh
  // counters, sent or not; whether the host took it.
  bool send_configuration_refresh(qorv_host_api::ProductHost& host, const SealedConfigurationRefresh& refresh);

 private:
  struct Pass;
  OfficialReceivePump(source_admission::SourceAdmissionPolicy policy, PartySlotInventory inventory,
                      qorv_protocol::ServerConfigFields configuration_template);

  source_admission::SourceAdmissionLimiter limiter_;
  OfficialApplicationIngress ingress_;
  OfficialGameplayIngress gameplay_;
  official_response::OfficialHandshakeResponder responder_;
  OfficialReceiveCounters counters_{};
  OfficialEliminationJournal journal_;
  PartySlotInventory inventory_;
  qorv_protocol::ServerConfigFields configuration_template_;
  OfficialReceiveReport report_{};
  qorv_host_api::ReceivedDatagram received_{};
};

}  // namespace qorv_server::session
