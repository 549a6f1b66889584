#pragma once
// What the official lane makes of an opened, decoded client message. The
// application ingress decides whether the message counts (its session is
// current, has budget in its message bucket, is newer than the last accepted
// message and, for most kinds, has its map admitted), queues accepted input
// frames per session slot, holds the latest lobby command per session slot
// and follows each slot's elimination stream. The gameplay ingress then
// takes one frame and the pending lobby command of every slot per pump into
// the record of the session's player slot, which the official runtime reads
// to drive the players.
//
// Everything is held inline in fixed arrays: admitting, taking and consuming
// allocate nothing. Main thread only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "qorv_protocol/client_control_packet.h"
#include "qorv_protocol/client_packet_kind.h"
#include "qorv_protocol/control_state.h"
#include "qorv_protocol/input_message.h"
#include "qorv_protocol/map_status.h"

namespace qorv_server::session {

class OfficialServerSessions;
struct OfficialSessionExpiry;

inline constexpr std::size_t kIngressSlots = 24;
inline constexpr std::size_t kInputRingFrames = 8;
inline constexpr std::size_t kPreferredTeamBytes = 32;

// Lobby "ready" as held by a lobby record: absent means "leave it as it was".
namespace lobby_ready {
inline constexpr std::uint8_t kNotReady = 0;
inline constexpr std::uint8_t kReady = 1;
inline constexpr std::uint8_t kNoChange = 2;
}  // namespace lobby_ready

// A decoded message as the ingress sees it: the session it was opened under
// (generation, session slot and the player slot of its peer entry), the
// message's sequence (the input packet sequence for inputs, the control
// sequence otherwise) and its body.
struct IngressMessage {
  using Body = std::variant<qorv_protocol::InputCommand, qorv_protocol::ClientControlPacket::MapStatus,
                            qorv_protocol::ClientControlPacket::Heartbeat,
                            qorv_protocol::ClientControlPacket::LobbyCommand,
                            qorv_protocol::ClientControlPacket::EliminationAcknowledgement>;

  std::uint32_t generation = 0;
  std::uint8_t session_slot = 0;
  std::uint8_t player_slot = 0;
  std::uint32_t sequence = 0;
  Body body;

  qorv_protocol::ClientPacketKind kind() const;
};

// Why a message did not count. Refusals are counted by the pump and never
// answered.
enum class IngressRefusal : std::uint8_t {
  RateLimited,
  NotAdmitted,
  StaleSequence,
  NoSuchSession,
  // Elimination acknowledgements only, checked before anything else.
  NoStream,
  EpochMismatch,
  AcknowledgementBackwards,
  AcknowledgementBeyondDelivered,
};

std::string_view message(IngressRefusal refusal);

// The result of an accepted message, by kind.
struct InputAccepted {
  std::uint8_t new_frames = 0;
  bool operator==(const InputAccepted&) const = default;
};
struct MapStatusAccepted {
  std::uint8_t map_admission_state = 0;  // 1 admitted, 2 refused
  std::uint8_t refusal_reason = 0;       // a MapStatusReason value; 0 when admitted
  std::uint64_t unadmitted_seconds = 0;  // the time it had waited; zero when admitted
  std::uint32_t unadmitted_nanoseconds = 0;
  bool operator==(const MapStatusAccepted&) const = default;
};

struct IngressOutcome {
  using Result = std::variant<InputAccepted, MapStatusAccepted, qorv_protocol::ClientControlPacket::Heartbeat,
                              qorv_protocol::ClientControlPacket::LobbyCommand,
                              qorv_protocol::ClientControlPacket::EliminationAcknowledgement>;
  qorv_protocol::ClientPacketKind kind = qorv_protocol::ClientPacketKind::Heartbeat;
  std::uint32_t generation = 0;
  std::uint8_t session_slot = 0;
  Result result;
};

// Which session a slot's ingress state belongs to.
struct IngressOwner {
  bool valid = false;
  std::uint32_t generation = 0;
  std::uint8_t session_slot = 0;
  std::uint8_t player_slot = 0;
  bool operator==(const IngressOwner&) const = default;
};

struct QueuedInputFrame {
  std::uint64_t frame = 0;
  bool valid = false;
  qorv_protocol::ControlState controls;
};

struct SlotInputState {
  IngressOwner owner;
  std::array<QueuedInputFrame, kInputRingFrames> ring{};
  std::uint8_t head = 0;   // 0..7
  std::uint8_t count = 0;  // 0..8
  std::uint64_t last_queued_frame = 0;  // 0: none yet
};

// A bounded team preference carried inline.
struct PreferredTeam {
  bool present = false;
  std::array<char, kPreferredTeamBytes> bytes{};
  std::uint8_t length = 0;
  std::string_view text() const { return {bytes.data(), length}; }
};

namespace lobby_record_state {
inline constexpr std::uint8_t kNoShipFrameRequest = 0;
inline constexpr std::uint8_t kShipFrameRequest = 1;
inline constexpr std::uint8_t kNoRecord = 2;
}  // namespace lobby_record_state

struct LobbyCommandRecord {
  std::uint32_t generation = 0;
  std::uint8_t session_slot = 0;
  std::uint8_t player_slot = 0;
  std::uint8_t ready = lobby_ready::kNoChange;
  PreferredTeam preferred_team;
  std::uint8_t state = lobby_record_state::kNoRecord;
};

enum class EliminationCursorRefusal : std::uint8_t {
  NoStream,
  EpochMismatch,
  Backwards,
  BeyondDelivered,
};

// Where one session stands in the elimination journal: the pump delivers
// events after `last_delivered` and the client acknowledges them.
struct EliminationStreamCursor {
  std::uint64_t epoch = 0;  // 0: no stream
  std::uint64_t last_delivered = 0;
  std::uint32_t generation = 0;
  std::uint8_t session_slot = 0;
  std::uint8_t player_slot = 0;
  std::uint64_t last_acknowledged = 0;

  // The stream of (generation, session slot, player slot) in journal
  // `epoch`, nothing delivered or acknowledged yet.
  void open(std::uint32_t generation, std::uint8_t session_slot, std::uint8_t player_slot, std::uint64_t epoch);
  void clear() { *this = {}; }
  // Where the stream stands: the later of where it started (or was last
  // delivered to) and what the client acknowledged; deliveries and a
  // re-keyed session's configuration continue after it.
  std::uint64_t position() const { return last_delivered > last_acknowledged ? last_delivered : last_acknowledged; }
  bool belongs_to(std::uint32_t generation, std::uint8_t session_slot, std::uint8_t player_slot) const;
  // Whether an acknowledgement of (`acknowledged_epoch`, `sequence`) from
  // that session may advance the cursor, the journal standing at
  // `journal_epoch` with `last_journal_sequence` as its newest entry.
  std::expected<void, EliminationCursorRefusal> check_acknowledgement(
      std::uint32_t generation, std::uint8_t session_slot, std::uint8_t player_slot, std::uint64_t acknowledged_epoch,
      std::uint64_t sequence, std::uint64_t journal_epoch, std::uint64_t last_journal_sequence) const;
};

// The oldest queued frame of one slot, taken for the gameplay ingress.
struct TakenInput {
  IngressOwner owner;
  std::uint64_t frame = 0;
  qorv_protocol::ControlState controls;
};

struct TakenInputs {
  std::array<TakenInput, kIngressSlots> inputs{};
  std::uint8_t count = 0;
  std::span<const TakenInput> view() const { return {inputs.data(), count}; }
};

// Shared counters; all saturate.
struct ApplicationIngressCounters {
  std::uint16_t queued_input_frames = 0;
  std::uint64_t duplicate_frames = 0;
  std::uint64_t overflowed_frames = 0;
  std::uint64_t lobby_commands_accepted = 0;
  std::uint16_t lobby_records_outstanding = 0;
  // The most lobby records outstanding at once, and the accepted commands
  // merged into a record still waiting (telemetry's lobby queue).
  std::uint16_t lobby_records_maximum = 0;
  std::uint64_t lobby_commands_coalesced = 0;
  std::uint8_t slots_with_input = 0;
  std::uint8_t slots_with_input_maximum = 0;
};

class OfficialGameplayIngress;

class OfficialApplicationIngress {
 public:
  OfficialApplicationIngress();

  // Judges `message` against its session in `sessions` and, once it has
  // paid one message from the session's bucket, against the session's map
  // admission and last accepted sequence; an accepted message is recorded
  // by kind. `journal_epoch` and `last_journal_sequence` are the elimination
  // journal's, for acknowledgements.
  std::expected<IngressOutcome, IngressRefusal> admit_packet(OfficialServerSessions& sessions,
                                                             const IngressMessage& message,
                                                             std::uint64_t journal_epoch,
                                                             std::uint64_t last_journal_sequence);

  // The oldest queued frame of every slot holding one, in slot order; each
  // leaves its ring.
  TakenInputs take_next_inputs();

  // Forgets the ring and lobby record of (generation, slot) when they
  // belong to that session.
  void suspend_peer_id(std::uint32_t generation, std::uint8_t slot);

  // Recounts the slots with queued input and raises the maximum.
  void refresh_input_peer_telemetry();

  // A freshly admitted session takes its slot's record: unless the record
  // already belongs to (generation, slot, player slot), its queued frames
  // and lobby record are dropped (the totals reduced by them) and it is
  // marked as that session's.
  void adopt_admitted_session(std::uint32_t generation, std::uint8_t slot, std::uint8_t player_slot);

  // A re-keyed session (refreshed or reconnected) numbers its input frames
  // from the start again: the slot's ring, last queued frame and lobby
  // record are reset for (generation, slot, player slot), and the gameplay
  // record of the player slot starts a new stream (its session counter
  // advances) with no frame applied yet.
  void begin_input_epoch(OfficialGameplayIngress& gameplay, std::uint32_t generation, std::uint8_t slot,
                         std::uint8_t player_slot);

  // A new arena: every slot's queued frames and lobby record are dropped
  // and its last queued frame forgotten; owners and elimination cursors
  // stay.
  void reset_for_arena();

  const SlotInputState& input_state(std::size_t slot) const { return inputs_[slot]; }
  const LobbyCommandRecord& lobby_record(std::size_t slot) const { return lobby_records_[slot]; }
  EliminationStreamCursor& elimination_cursor(std::size_t slot) { return cursors_[slot]; }
  const EliminationStreamCursor& elimination_cursor(std::size_t slot) const { return cursors_[slot]; }
  const ApplicationIngressCounters& counters() const { return counters_; }

  // Takes every outstanding lobby record, in slot order; each slot is left
  // without one. For the gameplay ingress.
  template <typename Visit>
  void take_lobby_records(Visit&& visit) {
    for (auto& record : lobby_records_) {
      if (record.state == lobby_record_state::kNoRecord) continue;
      const LobbyCommandRecord taken = record;
      drop_lobby_record(record);
      visit(taken);
    }
  }

 private:
  void reset_input_for(std::size_t slot, const IngressOwner& owner);
  void drop_lobby_record(LobbyCommandRecord& record);
  void queue_frames(std::size_t slot, std::span<const qorv_protocol::InputFrame> frames, std::uint8_t& new_frames);
  void record_lobby_command(std::size_t slot, const IngressOwner& owner,
                            const qorv_protocol::ClientControlPacket::LobbyCommand& command);

  std::array<SlotInputState, kIngressSlots> inputs_{};
  std::array<LobbyCommandRecord, kIngressSlots> lobby_records_{};
  std::array<EliminationStreamCursor, kIngressSlots> cursors_{};
  ApplicationIngressCounters counters_{};
};

// The input and lobby state of one player slot, as the official runtime
// reads it.
struct GameplaySeat {
  std::uint64_t last_applied_frame = 0;  // 0: none
  // Advanced by one (0 skipped) whenever a new session, or a new input
  // stream of the same session, takes the seat; 0 while no human ever had
  // it.
  std::uint64_t session_counter = 0;
  bool valid = false;
  std::uint32_t generation = 0;
  std::uint8_t session_slot = 0;
  qorv_protocol::ControlState controls;
  PreferredTeam preferred_team;
  bool ready = false;
  bool preferred_team_changed = false;
  bool ship_frame_requested = false;
  // The lane accepted a ship choice for this seat (kept across a team
  // switch's seat move).
  bool ship_choice_accepted = false;
  bool active = false;

  bool belongs_to(std::uint32_t generation, std::uint8_t session_slot) const {
    return valid && this->generation == generation && this->session_slot == session_slot;
  }
};

struct GameplayIngressCounters {
  std::uint64_t applied_inputs = 0;
  std::uint64_t stale_inputs = 0;
  std::uint64_t session_changes = 0;
  std::uint64_t lobby_commands_applied = 0;
  std::uint64_t deactivations = 0;
};

class OfficialGameplayIngress {
 public:
  // One frame per slot from `ingress`, then the pending lobby records, then
  // the expiries of the pump's liveness check: the seats of expired
  // sessions are switched off.
  void consume(OfficialApplicationIngress& ingress, std::span<const OfficialSessionExpiry> expiries);

  const GameplaySeat& seat(std::size_t player_slot) const { return seats_[player_slot]; }
  std::span<const GameplaySeat, kIngressSlots> seats() const { return seats_; }
  const GameplayIngressCounters& counters() const { return counters_; }

  // The seat of `player_slot` starts a new stream of (generation, session
  // slot): counter advanced, nothing applied yet; lobby values stay when the
  // seat already belonged to that session.
  void begin_stream(std::uint8_t player_slot, std::uint32_t generation, std::uint8_t session_slot);

  // --- What the official runtime does to the seats ---
  // The seat's pending team request, taken (the changed flag cleared);
  // none when it has none.
  std::optional<PreferredTeam> take_team_request(std::uint8_t player_slot);
  // The seat's pending ship choice, taken.
  bool take_ship_request(std::uint8_t player_slot);
  // Marks the seat's ship choice accepted; whether it was not already.
  bool accept_ship_choice(std::uint8_t player_slot);
  // A team switch: the seat of `from` moves to `to`, which starts a new
  // input stream (counter advanced, never 0; no frame applied; neutral
  // controls; no pending request) and keeps the owner, the ready flag and
  // the ship-choice flags; `from` is cleared.
  void move_seat(std::uint8_t from, std::uint8_t to);
  // A new arena: every seat's inputs, pending requests, ready flag and ship
  // choices are cleared; owner and stream counter stay.
  void reset_for_arena();

 private:
  GameplaySeat& take_for(std::uint8_t player_slot, std::uint32_t generation, std::uint8_t session_slot);

  std::array<GameplaySeat, kIngressSlots> seats_{};
  GameplayIngressCounters counters_{};
};

}  // namespace qorv_server::session
