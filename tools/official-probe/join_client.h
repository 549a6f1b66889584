#pragma once
// The script of official-probe join, apart from its socket and clock: one
// handshake attempt with its hello schedule, the established session's
// heartbeats, map status, readiness and elimination acknowledgements, the
// one deliberate fault, and the lines it prints. The caller feeds it the
// server's datagrams and the time, and sends what it asks through a link.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client_handshake.h"
#include "join.h"
#include "qorv_protocol/client_control_packet.h"
#include "qorv_protocol/hex_text.h"
#include "qorv_protocol/ship_catalogue_identity.h"
#include "qorv_session/official_packet.h"

namespace qorv_host_api {
class ProductHost;
}

namespace official_probe {

class ProbeSession;

// An arena the client holds (a --map runtime arena document): its id and the
// two digests a map offer names it by.
struct HeldArena {
  std::string arena_id;
  qorv_protocol::Sha256Digest gameplay_digest;  // the arena's source gameplay SHA-256
  qorv_protocol::Sha256Digest artifact_digest;  // SHA-256 of the document's canonical text
};

// The arena of a runtime arena document file (at most 64 MiB), admitted as
// the server admits its maps; the path and the problem otherwise.
std::expected<HeldArena, std::string> read_held_arena(const std::string& path);

// What one run does, checked and decoded from JoinOptions.
struct JoinScript {
  std::string ticket;
  PacketKey packet_key{};
  std::optional<qorv_protocol::ShipCatalogueIdentity> ship_catalogue;
  std::vector<HeldArena> arenas;
  bool ready = false;
  bool inputs = false;  // an input frame every 50 ms while admitted with a seat
  std::optional<double> silent_after;  // seconds from the start
  JoinFault fault = JoinFault::None;
};

// Where the client's datagrams go: its own socket, or (for the other-port
// fault) a second one. False when the datagram could not be sent.
class JoinLink {
 public:
  virtual bool send(std::span<const std::uint8_t> datagram) = 0;
  virtual bool send_from_other_port(std::span<const std::uint8_t> datagram) = 0;

 protected:
  ~JoinLink() = default;
};

enum class JoinState : std::uint8_t {
  Bootstrapping = 0,  // hellos go out on their schedule
  Established = 1,    // a session; sealed traffic
  Ended = 2,          // an authenticated reset (or BUILD_MISMATCH) ended the attempt
  Failed = 3,         // four hellos went unanswered for 15 seconds
};

// "bootstrapping", "established", "ended", "failed".
std::string_view state_name(JoinState state);

// The kinds a replication line names: "world", "world-chunk", "projectile",
// "events", "strategic", "lobby", "elimination" (in the wire order).
inline constexpr std::size_t kReplicationKinds = 7;
std::string_view replication_kind_name(std::size_t kind);

// What the summary line counts.
struct JoinTally {
  std::uint64_t hellos = 0;       // hellos sent
  std::uint64_t challenges = 0;   // challenges whose proof verified
  std::uint64_t configs = 0;      // configuration updates taken (the bootstrap's not counted)
  std::uint64_t stale_configs = 0;  // configurations that opened and were refused
  std::array<std::uint64_t, kReplicationKinds> replication{};  // decoded replication packets by kind
  std::uint64_t refused = 0;      // decoded replication packets the session's receiver refused
  std::uint64_t resets = 0;       // verified resets (and BUILD_MISMATCH endings)
  std::uint64_t sealed_sent = 0;  // sealed datagrams sent (fault datagrams included)
  std::uint64_t ignored = 0;      // datagrams that did not open, decode or verify, or came from elsewhere
  std::uint64_t acknowledgements = 0;  // elimination acknowledgements sent
  bool fault_sent = false;
};

class JoinClient {
 public:
  using Printer = std::function<void(const std::string&)>;

  // Begins the attempt (nothing is sent before the first update). The text
  // of the problem when the ticket is unusable or the host fails.
  static std::expected<std::unique_ptr<JoinClient>, std::string> start(qorv_host_api::ProductHost& host,
                                                                       JoinScript script, JoinLink& link,
                                                                       Printer print);
  ~JoinClient();
  JoinClient(const JoinClient&) = delete;
  JoinClient& operator=(const JoinClient&) = delete;

  // One datagram from the server, `now` seconds after the start.
  void receive(std::span<const std::uint8_t> datagram, double now);
  // A datagram from anyone else: only counted.
  void ignore() { tally_.ignored += 1; }
  // Sends what is due at `now`.
  void update(double now);
  // The last line: "summary state=... hellos=... ".
  std::string summary() const;

  JoinState state() const { return state_; }
  const JoinTally& tally() const { return tally_; }

  // Wipes the handshake, the session keys and the kept hello.
  void retire();

 private:
  JoinClient(qorv_host_api::ProductHost& host, JoinScript script, JoinLink& link, Printer print,
             std::unique_ptr<ClientHandshake> handshake);

  void receive_handshake_answer(std::span<const std::uint8_t> datagram, double now);
  void receive_sealed(std::span<const std::uint8_t> datagram, double now);
  void establish(OpenedBootstrap bootstrap, double now);
  void end(std::string_view reason, std::string_view hint, double now);
  void send_hello(double now, bool answers_challenge);
  void send_established(double now);
  void send_sealed(const qorv_protocol::ClientControlPacket::Body& body);
  void send_input(double now);
  void send_fault();
  void drop_handshake();
  void print(std::string line, double now);

  qorv_host_api::ProductHost& host_;
  JoinScript script_;
  JoinLink& link_;
  Printer print_;
  JoinState state_ = JoinState::Bootstrapping;
  std::unique_ptr<ClientHandshake> handshake_;
  std::unique_ptr<ProbeSession> session_;
  JoinTally tally_;

  // Hello schedule: counted hellos and when the next may go.
  std::uint32_t attempts_ = 0;
  double next_hello_at_ = 0.0;
  // The last hello sent, kept for the repeat-hello fault (it holds the ticket).
  std::optional<HelloDatagram> last_hello_;

  // Established session script.
  double next_heartbeat_at_ = 0.0;
  bool map_status_sent_ = false;
  bool ready_sent_ = false;
  bool acknowledgement_due_ = false;
  double next_input_at_ = 0.0;
  std::uint64_t input_frame_ = 0;  // the number of the last input frame sent
  std::optional<qorv_session::SealedOfficialPacket> last_sealed_;
};

}  // namespace official_probe
