// The official application and gameplay ingress.
#include "qorv_server/session/application_ingress.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "qorv_server/session/official_sessions.h"
#include "veva_varu/int_math.h"
#include "veva_varu/panic.h"

namespace qorv_server::session {

namespace {

using qorv_protocol::ClientControlPacket;
using qorv_protocol::ClientPacketKind;

// Saturates, so a counter that reaches its type's maximum stays there instead of wrapping to zero.
template <typename T>
void bump(T& counter) {
  counter = veva_varu::saturating_add(counter, T{1});
}

// Stops at zero, so an extra decrement cannot wrap a gauge to a huge value.
template <typename T>
void drop(T& counter) {
  counter = veva_varu::saturating_sub(counter, T{1});
}

// Sets present even for empty text, which keeps "asked with an empty name" distinct from "did not
// ask". No terminator is added here, so readers must go by length.
PreferredTeam preferred_team_of(const qorv_protocol::ProtocolText<32>& text) {
  PreferredTeam team;
  const std::string_view bytes = text.as_str();
  team.present = true;
  std::memcpy(team.bytes.data(), bytes.data(), bytes.size());
  team.length = static_cast<std::uint8_t>(bytes.size());
  return team;
}

// Judges a map status against the session's offer and records the verdict.
MapStatusAccepted apply_map_status(EstablishedOfficialPeerSession& session, const ClientControlPacket::MapStatus& status) {
  using qorv_protocol::MapStatusKind;
  using qorv_protocol::MapStatusReason;
  const auto& offer = session.server.configuration_template().map_offer;
  // Both digests must equal those of the offer; without an offer, no status can name it and every
  // report ends in refusal.
  const bool names_offer = offer.has_value() && offer->fields().gameplay_digest == status.gameplay_digest &&
                           offer->fields().artifact_digest == status.artifact_digest;
  const bool verified = status.status == MapStatusKind::Verified && status.reason == MapStatusReason::None;
  // The report is stored before it is judged, so the session keeps the peer's own words even when
  // the verdict differs.
  session.last_map_status = OfficialMapStatusReport{.kind = status.status, .reason = status.reason};
  if (!verified || !names_offer) {
    // A status for some other map is always HashMismatch, whatever reason the peer gave. For the
    // offered map the peer's reason is kept, except that a failure reported with reason None
    // becomes ValidationFailed.
    MapStatusReason reason = MapStatusReason::HashMismatch;
    if (names_offer) reason = status.reason == MapStatusReason::None ? MapStatusReason::ValidationFailed : status.reason;
    session.map_admission = kMapRefused;
    session.map_admission_reason = static_cast<std::uint8_t>(reason);
    // A refusal leaves the unadmitted time running and reports it, so sending failed statuses
    // repeatedly does not restart that clock. Only admission sets it back to zero.
    return {.map_admission_state = kMapRefused,
            .refusal_reason = session.map_admission_reason,
            .unadmitted_seconds = session.unadmitted_time.seconds,
            .unadmitted_nanoseconds = session.unadmitted_time.nanoseconds};
  }
  session.map_admission = kMapAdmitted;
  session.map_admission_reason = 0;
  session.unadmitted_time = {};
  return {.map_admission_state = kMapAdmitted};
}

}  // namespace

// The numbers follow the order of alternatives in the body variant, so reordering that variant
// requires changing this switch as well.
qorv_protocol::ClientPacketKind IngressMessage::kind() const {
  switch (body.index()) {
    case 0: return ClientPacketKind::Input;
    case 1: return ClientPacketKind::MapStatus;
    case 2: return ClientPacketKind::Heartbeat;
    case 3: return ClientPacketKind::LobbyCommand;
    default: return ClientPacketKind::EliminationAcknowledgement;
  }
}

std::string_view message(IngressRefusal refusal) {
  switch (refusal) {
    case IngressRefusal::RateLimited: return "official message is rate-limited";
    case IngressRefusal::NotAdmitted: return "official session map is not admitted";
    case IngressRefusal::StaleSequence: return "official message sequence is stale";
    case IngressRefusal::NoSuchSession: return "official session does not exist";
    case IngressRefusal::NoStream: return "elimination acknowledgement has no stream";
    case IngressRefusal::EpochMismatch: return "elimination acknowledgement epoch does not match";
    case IngressRefusal::AcknowledgementBackwards: return "elimination acknowledgement goes backwards";
    case IngressRefusal::AcknowledgementBeyondDelivered: return "elimination acknowledgement is beyond the journal";
  }
  return "official message was refused";
}

// --- Elimination stream cursor ---

void EliminationStreamCursor::open(std::uint32_t generation_, std::uint8_t session_slot_, std::uint8_t player_slot_,
                                   std::uint64_t epoch_) {
  *this = {.epoch = epoch_,
           .last_delivered = 0,
           .generation = generation_,
           .session_slot = session_slot_,
           .player_slot = player_slot_,
           .last_acknowledged = 0};
}

// Epoch 0 marks a cursor with no open stream, which therefore belongs to nobody, even when the
// other fields happen to match.
bool EliminationStreamCursor::belongs_to(std::uint32_t generation_, std::uint8_t session_slot_,
                                         std::uint8_t player_slot_) const {
  return epoch != 0 && generation == generation_ && session_slot == session_slot_ && player_slot == player_slot_;
}

// Changes nothing, so the caller can run it before charging the peer and store the new position
// later. Ownership is tested first, then the epoch, then the range. With 5 last acknowledged and a
// journal ending at 9, sequences 5 to 9 pass, 4 is Backwards and 10 is BeyondDelivered; repeating
// 5 is allowed.
std::expected<void, EliminationCursorRefusal> EliminationStreamCursor::check_acknowledgement(
    std::uint32_t generation_, std::uint8_t session_slot_, std::uint8_t player_slot_, std::uint64_t acknowledged_epoch,
    std::uint64_t sequence, std::uint64_t journal_epoch, std::uint64_t last_journal_sequence) const {
  if (!belongs_to(generation_, session_slot_, player_slot_)) return std::unexpected(EliminationCursorRefusal::NoStream);
  // The acknowledged epoch must match both the current journal and this stream, so an
  // acknowledgement made for an earlier journal cannot move the cursor.
  if (acknowledged_epoch != journal_epoch || acknowledged_epoch != epoch) {
    return std::unexpected(EliminationCursorRefusal::EpochMismatch);
  }
  if (sequence < last_acknowledged) return std::unexpected(EliminationCursorRefusal::Backwards);
  if (sequence > last_journal_sequence) return std::unexpected(EliminationCursorRefusal::BeyondDelivered);
  return {};
}

// --- Application ingress ---

OfficialApplicationIngress::OfficialApplicationIngress() = default;

// Empties the slot's ring and hands it to the given owner. Forgetting the last queued frame
// matters as much as clearing the ring, because a new stream may restart at lower ticks.
void OfficialApplicationIngress::reset_input_for(std::size_t slot, const IngressOwner& owner) {
  SlotInputState& state = inputs_[slot];
  // Queued frames are taken off the shared gauge before the ring is wiped; afterwards nothing
  // would show how many this slot had contributed.
  for (std::uint8_t i = 0; i < state.count; ++i) {
    if (state.ring[(state.head + i) % kInputRingFrames].valid) drop(counters_.queued_input_frames);
  }
  state = {};
  state.owner = owner;
}

// Dropping an empty record does nothing, so callers need not check first and the outstanding gauge
// falls once per real record.
void OfficialApplicationIngress::drop_lobby_record(LobbyCommandRecord& record) {
  if (record.state == lobby_record_state::kNoRecord) return;
  record = {};
  drop(counters_.lobby_records_outstanding);
}

void OfficialApplicationIngress::queue_frames(std::size_t slot, std::span<const qorv_protocol::InputFrame> frames,
                                              std::uint8_t& new_frames) {
  SlotInputState& state = inputs_[slot];
  for (const auto& frame : frames) {
    // Zero means that nothing has been queued yet. Otherwise ticks must rise strictly: after frame
    // 7, a packet with 6, 7, 8 and 9 counts two duplicates and queues 8 and 9, so packets may
    // repeat earlier frames.
    if (state.last_queued_frame != 0 && frame.tick <= state.last_queued_frame) {
      bump(counters_.duplicate_frames);
      continue;
    }
    state.last_queued_frame = frame.tick;
    // A full ring gives up its oldest frame to make room for the newest. The queued gauge is not
    // touched here, since one frame leaves as another enters; only the other branch raises it.
    if (state.count == kInputRingFrames) {
      state.ring[state.head] = {};
      state.head = static_cast<std::uint8_t>((state.head + 1) % kInputRingFrames);
      state.count -= 1;
      bump(counters_.overflowed_frames);
    } else {
      bump(counters_.queued_input_frames);
    }
    // The write position is derived from head and count, so count must already be lowered on
    // overflow. Otherwise the index is still right modulo the ring size only by accident of head
    // having moved.
    state.ring[(state.head + state.count) % kInputRingFrames] = {
        .frame = frame.tick, .valid = true, .controls = frame.controls};
    state.count += 1;
    new_frames += 1;
  }
}

// Keeps one pending record per slot and merges later commands into it until gameplay takes it. A
// command with only ready followed by one with only a team leaves a single record holding both,
// and the second counts as coalesced.
void OfficialApplicationIngress::record_lobby_command(std::size_t slot, const IngressOwner& owner,
                                                      const ClientControlPacket::LobbyCommand& command) {
  LobbyCommandRecord& record = lobby_records_[slot];
  const bool existing = record.state != lobby_record_state::kNoRecord;
  if (!existing) {
    record = {};
    bump(counters_.lobby_records_outstanding);
    counters_.lobby_records_maximum = std::max(counters_.lobby_records_maximum, counters_.lobby_records_outstanding);
  } else {
    bump(counters_.lobby_commands_coalesced);
  }
  record.generation = owner.generation;
  record.session_slot = owner.session_slot;
  record.player_slot = owner.player_slot;
  if (command.ready) record.ready = *command.ready ? lobby_ready::kReady : lobby_ready::kNotReady;
  if (command.preferred_team) record.preferred_team = preferred_team_of(*command.preferred_team);
  // A ship frame request is sticky: a later command without one leaves it standing. A fresh record
  // without a request still needs a state of its own, because kNoRecord would make it look empty.
  if (command.preferred_ship_frame) {
    record.state = lobby_record_state::kShipFrameRequest;
  } else if (!existing) {
    record.state = lobby_record_state::kNoShipFrameRequest;
  }
  bump(counters_.lobby_commands_accepted);
}

// Runs the checks in a fixed order and changes ingress state only after all of them pass. Refusals
// in steps 1 and 2 cost the peer nothing, while those in steps 4 and 5 come after the message has
// been charged. The accepted sequence moves only in step 6, so a refused message does not use up
// its number.
std::expected<IngressOutcome, IngressRefusal> OfficialApplicationIngress::admit_packet(
    OfficialServerSessions& sessions, const IngressMessage& message, std::uint64_t journal_epoch,
    std::uint64_t last_journal_sequence) {
  const std::size_t slot = message.session_slot;
  const IngressOwner owner{.valid = true,
                           .generation = message.generation,
                           .session_slot = message.session_slot,
                           .player_slot = message.player_slot};

  // 1. An acknowledgement must find its stream before it costs anything.
  const auto* acknowledgement = std::get_if<ClientControlPacket::EliminationAcknowledgement>(&message.body);
  if (acknowledgement != nullptr) {
    // The bound is tested here as well as in step 2 because cursors_ is indexed right away.
    if (slot >= kIngressSlots) return std::unexpected(IngressRefusal::NoStream);
    const auto checked = cursors_[slot].check_acknowledgement(message.generation, message.session_slot,
                                                               message.player_slot, acknowledgement->epoch,
                                                               acknowledgement->sequence, journal_epoch,
                                                               last_journal_sequence);
    if (!checked) {
      switch (checked.error()) {
        case EliminationCursorRefusal::NoStream: return std::unexpected(IngressRefusal::NoStream);
        case EliminationCursorRefusal::EpochMismatch: return std::unexpected(IngressRefusal::EpochMismatch);
        case EliminationCursorRefusal::Backwards: return std::unexpected(IngressRefusal::AcknowledgementBackwards);
        case EliminationCursorRefusal::BeyondDelivered:
          return std::unexpected(IngressRefusal::AcknowledgementBeyondDelivered);
      }
    }
  }

  // 2. A current, established session.
  if (slot >= kIngressSlots) return std::unexpected(IngressRefusal::NoSuchSession);
  EstablishedOfficialPeerSession* session = sessions.established(message.generation, message.session_slot);
  if (session == nullptr) return std::unexpected(IngressRefusal::NoSuchSession);

  // 3. One whole message from the bucket; from here on it has paid.
  if (!session->try_charge_message()) return std::unexpected(IngressRefusal::RateLimited);

  // 4. Everything but map status and heartbeat needs the map admitted.
  const ClientPacketKind kind = message.kind();
  const bool needs_map = kind == ClientPacketKind::Input || kind == ClientPacketKind::LobbyCommand ||
                         kind == ClientPacketKind::EliminationAcknowledgement;
  // Map status must stay exempt, since it is the message that brings admission about; heartbeats
  // are exempt too, so a waiting peer can still break its silence.
  if (needs_map && session->map_admission != kMapAdmitted) return std::unexpected(IngressRefusal::NotAdmitted);

  // 5. Newer than the last accepted message of any kind.
  const std::uint32_t last = session->last_accepted_sequence;
  // The signed difference keeps the order correct across wraparound. With last at 4294967295,
  // sequence 1 differs by 2 and is accepted, while a repeat differs by 0 and is stale. A last of 0
  // means nothing has been accepted yet, so the first message may carry any number.
  if (last != 0 && static_cast<std::int32_t>(message.sequence - last) < 1) {
    return std::unexpected(IngressRefusal::StaleSequence);
  }

  // 6. Accepted.
  session->last_accepted_sequence = message.sequence;
  // Any accepted kind ends the silence, but a refused message does not.
  session->silence = {};
  // The result starts as a heartbeat, which is why the Heartbeat case below has nothing to do.
  IngressOutcome outcome{.kind = kind,
                         .generation = message.generation,
                         .session_slot = message.session_slot,
                         .result = qorv_protocol::ClientControlPacket::Heartbeat{}};
  switch (kind) {
    case ClientPacketKind::MapStatus: {
      outcome.result = apply_map_status(*session, std::get<ClientControlPacket::MapStatus>(message.body));
      break;
    }
    case ClientPacketKind::Heartbeat: break;
    case ClientPacketKind::LobbyCommand: {
      // A different owner means that the slot has changed hands, so the earlier peer's frames,
      // lobby record and stream position are removed before this command is recorded.
      if (inputs_[slot].owner != owner) {
        reset_input_for(slot, owner);
        drop_lobby_record(lobby_records_[slot]);
        cursors_[slot].clear();
      }
      const auto& command = std::get<ClientControlPacket::LobbyCommand>(message.body);
      record_lobby_command(slot, owner, command);
      outcome.result = command;
      break;
    }
    case ClientPacketKind::EliminationAcknowledgement: {
      EliminationStreamCursor& cursor = cursors_[slot];
      // Step 1 checked the same three values against the same cursor, and nothing since then
      // reassigns it here. A mismatch would be a broken invariant rather than bad input, hence the
      // panic.
      if (!cursor.belongs_to(message.generation, message.session_slot, message.player_slot)) {
        veva_varu::panic("validated elimination acknowledgement retains its peer position");
      }
      cursor.last_acknowledged = acknowledgement->sequence;
      outcome.result = *acknowledgement;
      break;
    }
    case ClientPacketKind::Input:
    default: {
      // The same handover as for lobby commands, needed before queueing so that the new peer's
      // ticks are not compared with the old peer's last frame.
      if (inputs_[slot].owner != owner) {
        reset_input_for(slot, owner);
        drop_lobby_record(lobby_records_[slot]);
        cursors_[slot].clear();
      }
      // May stay 0 for an accepted packet, when every frame in it was already queued.
      std::uint8_t new_frames = 0;
      queue_frames(slot, std::get<qorv_protocol::InputCommand>(message.body).frames(), new_frames);
      refresh_input_peer_telemetry();
      outcome.result = InputAccepted{new_frames};
      break;
    }
  }
  return outcome;
}

// Takes at most one frame per slot, the oldest, so a slot with three queued frames needs three
// calls to drain. That keeps a peer who sends a burst from advancing faster than the others.
TakenInputs OfficialApplicationIngress::take_next_inputs() {
  TakenInputs taken;
  for (auto& state : inputs_) {
    if (state.count == 0) continue;
    // This reference still points at the old cell after head moves on, which lets the frame be
    // copied out first and the cell cleared at the end.
    QueuedInputFrame& frame = state.ring[state.head];
    state.head = static_cast<std::uint8_t>((state.head + 1) % kInputRingFrames);
    state.count -= 1;
    if (frame.valid && state.owner.valid) {
      taken.inputs[taken.count++] = {.owner = state.owner, .frame = frame.frame, .controls = frame.controls};
      drop(counters_.queued_input_frames);
    }
    frame = {};
  }
  refresh_input_peer_telemetry();
  return taken;
}

void OfficialApplicationIngress::suspend_peer_id(std::uint32_t generation, std::uint8_t slot) {
  if (slot >= kIngressSlots) return;
  SlotInputState& state = inputs_[slot];
  // The generation must match too, so a late suspension for an earlier session leaves the slot's
  // current owner alone. The lobby record carries its own identity and is checked separately.
  if (state.owner.valid && state.owner.generation == generation && state.owner.session_slot == slot) {
    reset_input_for(slot, {});
  }
  LobbyCommandRecord& record = lobby_records_[slot];
  if (record.state != lobby_record_state::kNoRecord && record.generation == generation && record.session_slot == slot) {
    drop_lobby_record(record);
  }
  refresh_input_peer_telemetry();
}

// Recounts all slots instead of tracking changes, so it must be called after ring counts change.
// The maximum only rises.
void OfficialApplicationIngress::refresh_input_peer_telemetry() {
  std::uint8_t with_input = 0;
  for (const auto& state : inputs_) {
    if (state.count != 0) ++with_input;
  }
  counters_.slots_with_input = with_input;
  counters_.slots_with_input_maximum = std::max(counters_.slots_with_input_maximum, with_input);
}

void OfficialApplicationIngress::adopt_admitted_session(std::uint32_t generation, std::uint8_t slot,
                                                        std::uint8_t player_slot) {
  if (slot >= kIngressSlots) return;
  const IngressOwner owner{.valid = true, .generation = generation, .session_slot = slot, .player_slot = player_slot};
  // Adopting the same owner again is harmless: its queued frames and pending lobby record survive.
  // Use begin_input_epoch when they must go.
  if (inputs_[slot].owner == owner) return;
  reset_input_for(slot, owner);
  drop_lobby_record(lobby_records_[slot]);
  refresh_input_peer_telemetry();
}

// Restarts the input stream even for an unchanged owner, and does so on both sides. If only the
// ingress forgot its last frame, gameplay would still reject the restarted low ticks as stale.
void OfficialApplicationIngress::begin_input_epoch(OfficialGameplayIngress& gameplay, std::uint32_t generation,
                                                   std::uint8_t slot, std::uint8_t player_slot) {
  // Both slots are tested up front so that neither side is reset without the other.
  if (slot >= kIngressSlots || player_slot >= kIngressSlots) return;
  reset_input_for(slot, {.valid = true, .generation = generation, .session_slot = slot, .player_slot = player_slot});
  drop_lobby_record(lobby_records_[slot]);
  refresh_input_peer_telemetry();
  gameplay.begin_stream(player_slot, generation, slot);
}

// Each slot keeps its owner, so a connected peer's next packet is not treated as a handover.
void OfficialApplicationIngress::reset_for_arena() {
  for (std::size_t slot = 0; slot < kIngressSlots; ++slot) {
    reset_input_for(slot, inputs_[slot].owner);
    drop_lobby_record(lobby_records_[slot]);
  }
  refresh_input_peer_telemetry();
}

// --- Gameplay ingress ---

GameplaySeat& OfficialGameplayIngress::take_for(std::uint8_t player_slot, std::uint32_t generation,
                                                std::uint8_t session_slot) {
  // Returns the seat unchanged when this session already holds it, and otherwise wipes it for the
  // newcomer. The caller must have checked player_slot, as there is no bound test here.
  GameplaySeat& seat = seats_[player_slot];
  if (seat.belongs_to(generation, session_slot)) return seat;
  if (seat.valid) bump(counters_.session_changes);
  // The counter is saved across the wipe and advanced past its old value, skipping zero, so the
  // new holder's stream differs from the previous one's.
  const std::uint64_t counter = veva_varu::next_sequence_nonzero(seat.session_counter);
  seat = {};
  seat.session_counter = counter;
  seat.valid = true;
  seat.generation = generation;
  seat.session_slot = session_slot;
  return seat;
}

void OfficialGameplayIngress::begin_stream(std::uint8_t player_slot, std::uint32_t generation,
                                           std::uint8_t session_slot) {
  if (player_slot >= kIngressSlots) return;
  GameplaySeat& seat = seats_[player_slot];
  // For the same session only the counter and the last applied frame restart; controls, readiness
  // and team choice stay. Any other session goes through take_for, which clears everything.
  if (seat.belongs_to(generation, session_slot)) {
    seat.session_counter = veva_varu::next_sequence_nonzero(seat.session_counter);
    seat.last_applied_frame = 0;
    return;
  }
  take_for(player_slot, generation, session_slot);
}

// Applies frames first, then lobby records, then expiries. Expiries must come last: an input or
// command from the same round marks its seat active, and the expiry then has the final word.
void OfficialGameplayIngress::consume(OfficialApplicationIngress& ingress, std::span<const OfficialSessionExpiry> expiries) {
  const TakenInputs taken = ingress.take_next_inputs();
  for (const TakenInput& input : taken.view()) {
    if (input.owner.player_slot >= kIngressSlots) continue;
    GameplaySeat& current = seats_[input.owner.player_slot];
    // Frames are compared only within one session. After frame 12, another 12 is stale and 13 is
    // applied, but a new session may begin at frame 1.
    if (current.belongs_to(input.owner.generation, input.owner.session_slot) && current.last_applied_frame != 0 &&
        current.last_applied_frame >= input.frame) {
      bump(counters_.stale_inputs);
      continue;
    }
    GameplaySeat& seat = take_for(input.owner.player_slot, input.owner.generation, input.owner.session_slot);
    seat.last_applied_frame = input.frame;
    seat.controls = input.controls;
    seat.active = true;
    bump(counters_.applied_inputs);
  }

  ingress.take_lobby_records([this](const LobbyCommandRecord& record) {
    if (record.player_slot >= kIngressSlots) return;
    GameplaySeat& seat = take_for(record.player_slot, record.generation, record.session_slot);
    seat.active = true;
    // Readiness changes only if the command mentioned it, so a team or ship request does not reset
    // it.
    if (record.ready != lobby_ready::kNoChange) seat.ready = record.ready == lobby_ready::kReady;
    if (record.preferred_team.present) {
      seat.preferred_team = record.preferred_team;
      // The flag marks a request not yet handled, and is raised even when the same team is asked
      // for again.
      seat.preferred_team_changed = true;
    }
    if (record.state == lobby_record_state::kShipFrameRequest) seat.ship_frame_requested = true;
    bump(counters_.lobby_commands_applied);
  });

  for (const OfficialSessionExpiry& expiry : expiries.first(std::min(expiries.size(), kIngressSlots))) {
    if (expiry.player_slot >= kIngressSlots) continue;
    GameplaySeat& seat = seats_[expiry.player_slot];
    // A seat already held by another session ignores the expiry, so a late notice for generation 4
    // cannot deactivate the peer of generation 5.
    if (seat.valid && !seat.belongs_to(expiry.generation, expiry.slot)) continue;
    if (!seat.valid) take_for(expiry.player_slot, expiry.generation, expiry.slot);
    // Only a change from active to inactive is counted. The seat stays valid and keeps its team
    // and readiness.
    if (seat.active) bump(counters_.deactivations);
    seat.active = false;
    seat.last_applied_frame = 0;
    seat.controls = {};
  }
}

// --- Seat operations of the official runtime ---

std::optional<PreferredTeam> OfficialGameplayIngress::take_team_request(std::uint8_t player_slot) {
  // Hands out each pending request once; the preference itself stays in the seat after the flag is
  // cleared.
  if (player_slot >= kIngressSlots) return std::nullopt;
  GameplaySeat& seat = seats_[player_slot];
  if (!seat.preferred_team_changed) return std::nullopt;
  seat.preferred_team_changed = false;
  return seat.preferred_team;
}

bool OfficialGameplayIngress::take_ship_request(std::uint8_t player_slot) {
  if (player_slot >= kIngressSlots) return false;
  // Reads and clears the flag in one step, so several requests made before this call yield a
  // single true.
  return std::exchange(seats_[player_slot].ship_frame_requested, false);
}

bool OfficialGameplayIngress::accept_ship_choice(std::uint8_t player_slot) {
  if (player_slot >= kIngressSlots) return false;
  // Returns true only for the first choice; later calls get false until the seat is wiped or reset
  // for an arena.
  return !std::exchange(seats_[player_slot].ship_choice_accepted, true);
}

void OfficialGameplayIngress::move_seat(std::uint8_t from, std::uint8_t to) {
  if (from >= kIngressSlots || to >= kIngressSlots || from == to) return;
  // The source is copied before either seat is overwritten. Whatever the target held is lost apart
  // from its counter, even when the source seat is empty.
  const GameplaySeat moved = seats_[from];
  GameplaySeat& target = seats_[to];
  // The counter advances from the target seat's own, so a stream of this
  // seat never repeats one an earlier holder of the same ship used.
  const std::uint64_t counter = veva_varu::next_sequence_nonzero(target.session_counter);
  target = {};
  target.session_counter = counter;
  target.valid = moved.valid;
  target.generation = moved.generation;
  target.session_slot = moved.session_slot;
  target.preferred_team = moved.preferred_team;
  target.ready = moved.ready;
  target.ship_frame_requested = moved.ship_frame_requested;
  target.ship_choice_accepted = moved.ship_choice_accepted;
  // The last applied frame and the controls are not carried over, so the moved seat starts with
  // default values for both.
  target.active = moved.active;
  // The old seat keeps only its counter, for the same reason.
  const std::uint64_t left = seats_[from].session_counter;
  seats_[from] = {};
  seats_[from].session_counter = left;
}

// Clears match choices and input but leaves each seat's session identity, counter and active flag,
// so seated peers carry on into the next arena.
void OfficialGameplayIngress::reset_for_arena() {
  for (GameplaySeat& seat : seats_) {
    seat.last_applied_frame = 0;
    seat.controls = {};
    seat.preferred_team = {};
    seat.preferred_team_changed = false;
    seat.ready = false;
    seat.ship_frame_requested = false;
    seat.ship_choice_accepted = false;
  }
}

}  // namespace qorv_server::session
