#pragma once
// OfficialLobbyPublisher: every 12 fixed ticks the official lobby goes to
// every admitted peer as sealed "lobby-state-chunk" packets. One mapping and
// one encoding serve all peers of a publication; the document is cut into
// 768-byte pieces and each piece is sealed per peer under its session's
// server-to-client key. A refused send, a failed seal, a peer whose session
// was replaced or a mapping that fails is counted and reported, never an
// error of the call: the publication goes on with the next piece and peer.
// Only an exhausted lobby timeline fails the call. Main thread only; once
// built it allocates nothing.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "qorv_host_api/network_values.h"
#include "qorv_protocol/protocol_codec_error.h"
#include "qorv_protocol/snapshot_value_error.h"
#include "qorv_server/lobby_snapshot_mapping.h"
#include "qorv_session/official_packet_error.h"

namespace qorv_host_api {
class ProductHost;
}

namespace qorv_server::lobby_publisher {

inline constexpr std::uint64_t kLobbyCadenceTicks = 12;

// The first thing that went wrong for one peer in a publication.
enum class LobbyDeliveryFailure : std::uint8_t {
  None,              // every piece went out
  ChunkUnavailable,  // a piece could not be cut from the document
  StalePeer,         // the peer's session was replaced or leased meanwhile
  Codec,             // the packet could not be encoded
  Seal,              // the envelope refused to seal
  Send,              // the host refused the datagram
};

// One peer handled in a publication. The code of the first failure sits in
// the field of its kind.
struct LobbyDelivery {
  std::uint32_t generation = 0;
  std::uint8_t slot = 0;  // the session slot
  LobbyDeliveryFailure failure = LobbyDeliveryFailure::None;
  std::optional<qorv_protocol::SnapshotValueError> chunk_error;  // ChunkUnavailable
  std::optional<qorv_protocol::ProtocolCodecError> codec_error;  // Codec
  std::optional<qorv_session::OfficialPacketError> seal_error;   // Seal
  std::optional<qorv_host_api::HostNetworkError> send_error;     // Send
  std::uint8_t chunks = 0;          // pieces handled
  std::uint8_t datagrams_sent = 0;  // pieces sent
};

// What one publish_due call did: an entry per peer handled, in session
// order; empty when nothing was due or the mapping failed.
struct LobbyDeliveryReport {
  std::array<LobbyDelivery, lobby_snapshot_mapping::kOfficialLobbySeats> entries{};
  std::uint8_t count = 0;
  bool published = false;  // a publication was due and its schedule advanced

  std::span<const LobbyDelivery> deliveries() const { return {entries.data(), count}; }
};

enum class LobbyPublisherError : std::uint8_t {
  TimelineExhausted,  // "official lobby timeline is exhausted"
};

std::string_view message(LobbyPublisherError error);

class OfficialLobbyPublisher {
 public:
  // With t the runtime's tick: without an admitted peer the publisher is
  // disarmed and the next publication is set 12 ticks on; the first call
  // with one (or a tick that went backwards) arms it with the same
  // schedule. Once armed, a call at or past the due tick advances the
  // timeline, maps and encodes the lobby, sends its pieces to every
  // admitted peer (each piece taking the session's next replication
  // sequence) and moves the due tick along the 12-tick grid past t.
  // `timeline` is owned by the caller; at the signed 64-bit maximum the
  // call fails and changes nothing more.
  std::expected<LobbyDeliveryReport, LobbyPublisherError> publish_due(
      qorv_host_api::ProductHost& host, session::OfficialServerSessions& sessions,
      const qorv_runtime::QorvRuntime& runtime, const lobby_snapshot_mapping::OfficialLobbyRoster& roster,
      const lobby_lifecycle::OfficialLobbyLifecycle& lifecycle, std::uint64_t& timeline);

  // Counters; each saturates and is never reset.
  std::uint64_t last_tick() const { return last_tick_; }
  std::uint64_t next_publish_tick() const { return next_publish_tick_; }
  std::uint64_t publications() const { return publications_; }
  std::uint64_t peer_deliveries() const { return peer_deliveries_; }
  std::uint64_t datagrams_sent() const { return datagrams_sent_; }
  // Pieces that could not be cut or encoded, and states the codec refused.
  std::uint64_t encode_failures() const { return encode_failures_; }
  std::uint64_t mapping_failures() const { return mapping_failures_; }
  std::uint64_t seal_failures() const { return seal_failures_; }
  // Pieces skipped because the peer no longer matched its session.
  std::uint64_t stale_peers() const { return stale_peers_; }
  std::uint64_t send_failures() const { return send_failures_; }
  // An admitted peer existed at the last call.
  bool armed() const { return armed_; }

 private:
  std::uint64_t last_tick_ = 0;
  std::uint64_t next_publish_tick_ = 0;
  std::uint64_t publications_ = 0;
  std::uint64_t peer_deliveries_ = 0;
  std::uint64_t datagrams_sent_ = 0;
  std::uint64_t encode_failures_ = 0;
  std::uint64_t mapping_failures_ = 0;
  std::uint64_t seal_failures_ = 0;
  std::uint64_t stale_peers_ = 0;
  std::uint64_t send_failures_ = 0;
  bool armed_ = false;
};

}  // namespace qorv_server::lobby_publisher
