#pragma once
// What lan-probe's join makes of the replication packets its session
// receives. Each packet goes through the client's own replication receiver
// (the session token and packet-number checks, the codecs, the world-chunk
// and document assemblers, the elimination receiver), as a game client's
// would; the reader follows the server's packet numbers for gaps, prints the
// first world frame's ships, the lobby roster whenever it changes and each
// newly seen elimination, and counts the packets of each kind for the
// closing line.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qorv_protocol/client_control_packet.h"
#include "qorv_protocol/lobby_state.h"
#include "qorv_protocol/replicated_ship.h"
#include "qorv_protocol/server_config.h"
#include "qorv_session/inbound_sequence_window.h"

namespace qorv_client_network::replication {
class OfficialSnapshotReceiver;
}

namespace lan_probe {

// Packets of each kind accepted since map admission.
struct ReplicationTally {
  std::uint64_t world = 0;  // world publications: a whole frame, or every chunk of one
  std::uint64_t world_chunks = 0;
  std::uint64_t projectile_frames = 0;
  std::uint64_t projectile_events = 0;
  std::uint64_t strategic_chunks = 0;
  std::uint64_t lobby_chunks = 0;
  std::uint64_t elimination_events = 0;
  // Packet numbers that were not the next after the highest before (a
  // repeated or older number included), leaving out the one number a chunked
  // world frame skips (the number its refused whole frame took).
  std::uint64_t sequence_gaps = 0;
};

class ReplicationReader {
 public:
  using Print = std::function<void(const std::string&)>;

  explicit ReplicationReader(Print print);
  ~ReplicationReader();
  ReplicationReader(const ReplicationReader&) = delete;
  ReplicationReader& operator=(const ReplicationReader&) = delete;

  // Counting begins with the configuration that admits the session to its
  // map with a seat. Called again after a reconnection, it keeps the counts
  // and receives afresh.
  void start(const qorv_protocol::ServerConfig& configuration);
  bool started() const { return configuration_.has_value(); }

  // A later configuration of the session: it is what the receiver checks
  // against, and its packet number shares the replication counter.
  void observe_configuration(const qorv_protocol::ServerConfig& configuration);

  // Reads one datagram. False when it is no replication packet (another
  // decoder may know it). A packet the receiver refuses (it does not decode,
  // carries another token, repeats a number) prints
  // "refused kind=<kind> reason=<text>" and is not counted. `acknowledge` is
  // filled with the "elimination-ack" an accepted elimination packet calls
  // for.
  bool read(std::span<const std::uint8_t> packet, double seconds,
            std::optional<qorv_protocol::ClientControlPacket::EliminationAcknowledgement>& acknowledge);

  const ReplicationTally& tally() const { return tally_; }
  // "world-ticks first=<t> last=<t> span=<s>" when a world frame came, then
  // "received world=<n> ... seconds=<s>".
  std::vector<std::string> summary(double seconds) const;

 private:
  // Follows an accepted packet number against the highest one before it.
  void follow(std::uint32_t highest_before, bool starts_chunked_world);
  void world_frame(double seconds);
  void lobby();
  void eliminations(std::uint8_t fresh, double seconds);

  Print print_;
  std::unique_ptr<qorv_client_network::replication::OfficialSnapshotReceiver> receiver_;
  qorv_session::InboundSequenceWindow window_;
  std::optional<qorv_protocol::ServerConfig> configuration_;
  ReplicationTally tally_;

  bool world_printed_ = false;
  bool checkpoint_printed_ = false;
  std::optional<std::int64_t> first_tick_;
  std::int64_t last_tick_ = 0;
  double first_world_seconds_ = 0.0;
  double last_world_seconds_ = 0.0;
  std::optional<std::vector<qorv_protocol::LobbySlot>> printed_roster_;
};

}  // namespace lan_probe
