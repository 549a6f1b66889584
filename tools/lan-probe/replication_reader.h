#pragma once
// What lan-probe's join makes of the replication packets its session
// receives: each packet is decoded with its kind's codec and must carry the
// session's token; world frames sent in chunks are joined again, lobby and
// strategic pieces are put together and their documents decoded; the
// server's packet numbers are followed for gaps. It prints the first world
// frame's ships, the lobby roster whenever it changes and each newly seen
// elimination, and counts the packets of each kind for the closing line.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qorv_protocol/client_control_packet.h"
#include "qorv_protocol/document_chunk.h"
#include "qorv_protocol/hex_text.h"
#include "qorv_protocol/lobby_state.h"
#include "qorv_protocol/replicated_ship.h"
#include "qorv_protocol/world_frame.h"

namespace lan_probe {

// Packets of each kind read since map admission.
struct ReplicationTally {
  std::uint64_t world = 0;  // world publications: a whole frame, or every chunk of one
  std::uint64_t world_chunks = 0;
  std::uint64_t projectile_frames = 0;
  std::uint64_t projectile_events = 0;
  std::uint64_t strategic_chunks = 0;
  std::uint64_t lobby_chunks = 0;
  std::uint64_t elimination_events = 0;
  // Packet numbers that were not the next after the one before, leaving out
  // the one number a chunked world frame skips (the number its refused whole
  // frame took).
  std::uint64_t sequence_gaps = 0;
};

// The pieces of one published document (a lobby or strategic state) as they
// arrive; a piece of another publication starts over.
class DocumentAssembly {
 public:
  // The whole document once the last missing piece arrives; nothing before,
  // and nothing for a piece already held.
  template <typename Tag>
  std::optional<std::vector<std::uint8_t>> add(const qorv_protocol::DocumentChunk<Tag>& chunk) {
    return add(chunk.epoch(), chunk.timeline(), chunk.index(), chunk.count(), chunk.payload());
  }

 private:
  std::optional<std::vector<std::uint8_t>> add(std::int64_t epoch, std::int64_t timeline, std::uint8_t index,
                                               std::uint8_t count, std::span<const std::uint8_t> payload);

  std::int64_t epoch_ = -1;
  std::int64_t timeline_ = -1;
  std::uint8_t count_ = 0;
  std::uint32_t held_ = 0;  // one bit per piece
  bool done_ = false;
  std::array<std::array<std::uint8_t, qorv_protocol::kChunkPayloadBytes>, qorv_protocol::kMaxDocumentChunks> pieces_{};
  std::array<std::uint16_t, qorv_protocol::kMaxDocumentChunks> lengths_{};
};

class ReplicationReader {
 public:
  using Print = std::function<void(const std::string&)>;

  explicit ReplicationReader(Print print) : print_(std::move(print)) {}

  // Counting begins (at map admission, for the session holding `token` and
  // seated at `seat`). Called again after a reconnection, it keeps the
  // counts and follows the packet numbers afresh.
  void start(const qorv_protocol::SessionToken& token, std::optional<std::uint8_t> seat);
  bool started() const { return started_; }

  // A server configuration's packet number: it shares the counter.
  void observe_configuration(std::uint32_t sequence);

  // Reads one datagram. False when it is no replication packet (another
  // decoder may know it). A replication packet that does not decode, or that
  // carries another token, prints "refused kind=<kind> reason=<text>" and is
  // not counted. `acknowledge` is filled with what an "elimination-ack" for
  // an elimination packet would carry.
  bool read(std::span<const std::uint8_t> packet, double seconds,
            std::optional<qorv_protocol::ClientControlPacket::EliminationAcknowledgement>& acknowledge);

  const ReplicationTally& tally() const { return tally_; }
  // "world-ticks first=<t> last=<t> span=<s>" when a world frame came, then
  // "received world=<n> ... seconds=<s>".
  std::vector<std::string> summary(double seconds) const;

 private:
  void follow(std::uint32_t sequence, bool starts_chunked_world);
  void world_frame(std::int64_t tick, std::span<const qorv_protocol::ReplicatedShip> ships, double seconds);
  void refused(std::string_view kind, const std::string& reason);
  void lobby(std::span<const std::uint8_t> document);

  Print print_;
  bool started_ = false;
  qorv_protocol::SessionToken token_ = qorv_protocol::SessionToken::from_bytes(std::array<std::uint8_t, 16>{});
  std::optional<std::uint8_t> seat_;
  std::optional<std::uint32_t> last_sequence_;
  ReplicationTally tally_;

  // The chunked world frame being joined.
  struct WorldAssembly {
    std::int64_t epoch = -1;
    std::int64_t tick = -1;
    std::uint8_t count = 0;
    std::uint32_t held = 0;
    bool done = false;
    std::vector<qorv_protocol::ReplicatedShip> ships;
  } world_;
  bool world_printed_ = false;
  bool checkpoint_printed_ = false;
  std::optional<std::int64_t> first_tick_;
  std::int64_t last_tick_ = 0;
  double first_world_seconds_ = 0.0;
  double last_world_seconds_ = 0.0;

  DocumentAssembly lobby_pieces_;
  DocumentAssembly strategic_pieces_;
  std::optional<std::vector<qorv_protocol::LobbySlot>> printed_roster_;

  // Newest elimination printed, by epoch.
  std::uint64_t elimination_epoch_ = 0;
  std::uint64_t elimination_printed_ = 0;
};

}  // namespace lan_probe
