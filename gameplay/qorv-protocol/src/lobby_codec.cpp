/*
 * Turns a lobby state into a bounded CBOR document and back. Encoding writes one map with its keys
 * in a fixed order and the slots as a nested array of maps. Decoding picks a reader by key,
 * gathers the values in optionals, and looks for missing fields once the map has been read. Slots
 * are filed by player id, then packed into a roster without gaps. LobbyState::try_new has the last
 * word on rules that span several fields, such as team halves and the roster size.
 */
#include "qorv_protocol/lobby_codec.h"

#include <limits>
#include <string_view>

#include "field_reading.h"
#include "qorv_protocol/decoder.h"
#include "qorv_protocol/encoder.h"
#include "qorv_protocol/message_frame.h"
#include "qorv_protocol/pair_writers.h"

namespace qorv_protocol {

namespace {

using Error = ProtocolCodecError;
using DocumentEncoder = Encoder<kDocumentCapacity>;

constexpr std::string_view kPhase = "phase";
constexpr std::string_view kCountdown = "countdownMillis";
constexpr std::string_view kArenaId = "arenaId";
constexpr std::string_view kDigest = "arenaGameplaySha256";
constexpr std::string_view kSlots = "slots";
constexpr std::string_view kIntermission = "intermissionState";
constexpr std::string_view kSide = "arenaSideAssignment";
constexpr std::string_view kLobbyState = "lobby state";

// Slot keys with the names their errors carry.
constexpr std::string_view kPlayerId = "playerId";
constexpr std::string_view kTeam = "team";
constexpr std::string_view kDisplayName = "displayName";
constexpr std::string_view kController = "controller";
constexpr std::string_view kReady = "ready";
constexpr std::string_view kShipFrame = "sf";
constexpr std::string_view kPlayerIdField = "slots.playerId";
constexpr std::string_view kTeamField = "slots.team";
constexpr std::string_view kDisplayNameField = "slots.displayName";
constexpr std::string_view kControllerField = "slots.controller";
constexpr std::string_view kReadyField = "slots.ready";
constexpr std::string_view kShipFrameField = "slots.sf";

// Longest key of the document and of a slot map; longest enum text.
constexpr std::size_t kKeyBytes = 32;
// The longest phase or intermission name is "map-preparing" with 13 bytes, so 16 leaves a little
// room. A longer name added to those tables needs this bound raised as well.
constexpr std::size_t kEnumTextBytes = 16;
// The bound of texts whose only rule is their exact value: long ones are
// invalid values, not oversized items.
constexpr std::size_t kAnyText = kDocumentCapacity;

// Writes one slot as a map of six pairs. The first failed write ends the function and passes its
// error up, so the map may be left open in the encoder; encode then returns the error instead of a
// document.
CodecResult<void> write_slot(DocumentEncoder& out, const LobbySlot& slot) {
  if (auto r = out.begin_indefinite(cbor::kMap); !r) return r;
  if (auto r = pair_unsigned(out, kPlayerId, slot.player_id); !r) return r;
  if (auto r = pair_text(out, kTeam, lobby_team_name(slot.team)); !r) return r;
  if (auto r = pair_text(out, kDisplayName, slot.display_name.as_str()); !r) return r;
  if (auto r = pair_text(out, kController, wire_name(slot.controller)); !r) return r;
  if (auto r = pair_bool(out, kReady, slot.ready); !r) return r;
  if (auto r = pair_unsigned(out, kShipFrame, static_cast<std::uint64_t>(slot.ship_frame)); !r) return r;
  return out.end_indefinite();
}

// Writes the document map. Its indefinite length means no pair count is needed up front, so the
// digest, intermission and side keys can be left out without counting them first.
CodecResult<void> write_state(DocumentEncoder& out, const LobbyState& state) {
  if (auto r = out.begin_indefinite(cbor::kMap); !r) return r;
  if (auto r = pair_text(out, kPhase, wire_name(state.phase())); !r) return r;
  // The countdown of a state built by try_new is never negative, so the cast to unsigned keeps its
  // value.
  if (auto r = pair_unsigned(out, kCountdown, static_cast<std::uint32_t>(state.countdown_millis())); !r) return r;
  if (auto r = pair_text(out, kArenaId, state.arena_id().as_str()); !r) return r;
  if (const auto& digest = state.arena_gameplay_digest()) {
    if (auto r = pair_text(out, kDigest, digest->as_str()); !r) return r;
  }
  // The key is written by hand because its value is an array built over several calls, which the
  // pair writers used for single values do not cover.
  if (auto r = out.text(kSlots); !r) return r;
  if (auto r = out.begin_indefinite(cbor::kArray); !r) return r;
  for (const LobbySlot& slot : state.slots()) {
    if (auto r = write_slot(out, slot); !r) return r;
  }
  if (auto r = out.end_indefinite(); !r) return r;
  // Waiting is left implied, and decode fills it in when the key is absent. The default here and
  // the one in decode must stay the same, or a state would change on its way through the wire. The
  // side below works the same way with Normal.
  if (state.intermission() != IntermissionState::Waiting) {
    if (auto r = pair_text(out, kIntermission, wire_name(state.intermission())); !r) return r;
  }
  if (state.side() == SideAssignment::Swapped) {
    if (auto r = pair_text(out, kSide, wire_name(state.side())); !r) return r;
  }
  return out.end_indefinite();
}

// Reads one slot map. Values may be met in whatever order the map gives them, since each goes to
// its own optional; the checks after the loop then require all six.
CodecResult<LobbySlot> read_slot(Decoder& decoder) {
  std::optional<std::uint64_t> ship_frame, player_id;
  std::optional<ReplicatedTeam> team;
  std::optional<LobbyDisplayName> display_name;
  std::optional<LobbyController> controller;
  std::optional<bool> ready;
  auto on_key = [&](std::string_view key, Decoder& d) -> CodecResult<bool> {
    if (key == kShipFrame) {
      // The return type is spelled out because the lambda returns both an error wrapper and a
      // plain number, from which no common type could be deduced.
      return read_once(ship_frame, kShipFrameField, [&d]() -> CodecResult<std::uint64_t> {
        const auto value = d.unsigned_integer();
        if (!value) return std::unexpected(value.error());
        // One frame id is accepted and any other number is an invalid field. That is why the slot
        // built at the end can name the constant instead of converting the number back.
        if (*value != static_cast<std::uint64_t>(qorv_simulation::ShipFrameId::RorarizivoV2)) {
          return std::unexpected(Error::invalid_field(kShipFrameField));
        }
        return *value;
      });
    }
    if (key == kTeam) {
      return read_once(team, kTeamField, [&d] { return read_text_value(d, kKeyBytes, kTeamField, lobby_team_from); });
    }
    if (key == kReady) return read_once(ready, kReadyField, [&d] { return d.boolean(); });
    if (key == kPlayerId) {
      return read_once(player_id, kPlayerIdField,
                       [&d] { return read_unsigned_at_most(d, LobbyState::kMaxSlots - 1, kPlayerIdField); });
    }
    if (key == kController) {
      return read_once(controller, kControllerField,
                       [&d] { return read_text_value(d, kKeyBytes, kControllerField, lobby_controller_from); });
    }
    if (key == kDisplayName) {
      return read_once(display_name, kDisplayNameField, [&d] {
        return read_text_value(d, LobbyDisplayName::kMaxBytes, kDisplayNameField, LobbyDisplayName::try_new);
      });
    }
    // False reports a key that this map does not know; read_map decides what follows from that.
    return false;
  };
  if (auto r = read_map(decoder, kKeyBytes, on_key); !r) return std::unexpected(r.error());
  // The order of these checks settles which field is named when several are missing.
  if (!ship_frame) return std::unexpected(Error::missing_field(kShipFrameField));
  if (!player_id) return std::unexpected(Error::missing_field(kPlayerIdField));
  if (!team) return std::unexpected(Error::missing_field(kTeamField));
  if (!display_name) return std::unexpected(Error::missing_field(kDisplayNameField));
  if (!controller) return std::unexpected(Error::missing_field(kControllerField));
  if (!ready) return std::unexpected(Error::missing_field(kReadyField));
  // The values are matched by position, so their order must follow that of LobbySlot.
  return LobbySlot{qorv_simulation::ShipFrameId::RorarizivoV2, *controller,  *ready, *team,
                   static_cast<std::uint8_t>(*player_id),      *display_name};
}

// Reads slots until the array ends, storing each at the index of its player id and counting them
// in read. The array may therefore list players out of order.
CodecResult<DecodedSlots> read_slots(Decoder& decoder) {
  DecodedSlots slots;
  auto head = decoder.container(cbor::kArray);
  if (!head) return std::unexpected(head.error());
  for (;;) {
    const auto more = decoder.next_element(*head);
    if (!more) return std::unexpected(more.error());
    if (!*more) return slots;
    // Tested after the decoder reports another element and before that element is read, so exactly
    // kMaxSlots slots pass and one more is a capacity error.
    if (slots.read == LobbyState::kMaxSlots) return std::unexpected(Error::capacity());
    const auto slot = read_slot(decoder);
    if (!slot) return std::unexpected(slot.error());
    // A repeated id overwrites the earlier slot while read still grows, which leaves a gap for
    // dense to find.
    slots.places[slot->player_id] = *slot;
    ++slots.read;
  }
}

}  // namespace

// Packs the slots into a roster, requiring the ids to be exactly 0 to read - 1. With ids 0 and 2,
// read is 2 and place 1 is empty, so the list is refused. Ids 0 and 0 fail in the same way, which
// is how duplicates are caught without a separate check.
CodecResult<LobbyRoster> DecodedSlots::dense() const {
  LobbyRoster roster;
  for (std::size_t i = 0; i < read; ++i) {
    if (!places[i]) return std::unexpected(Error::invalid_field(kSlots));
    roster.slots[i] = *places[i];
  }
  roster.count = read;
  return roster;
}

CodecResult<EncodedLobbyState> LobbyStateCodec::encode(const LobbyState& state) {
  DocumentEncoder out;
  if (auto r = write_state(out, state); !r) return std::unexpected(r.error());
  return EncodedLobbyState(out);
}

// Checks run from the outside in: document size, map contents, trailing bytes, missing fields,
// then the rules of LobbyState. The first failure decides the error.
CodecResult<LobbyState> LobbyStateCodec::decode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kDocumentCapacity) return std::unexpected(Error::capacity());
  if (bytes.empty()) return std::unexpected(Error::unexpected_end());
  Decoder decoder(bytes);
  std::optional<LobbyPhase> phase;
  std::optional<std::uint64_t> countdown;
  std::optional<ProtocolText<128>> arena_id;
  std::optional<Sha256Digest> digest;
  std::optional<DecodedSlots> slots;
  std::optional<IntermissionState> intermission;
  std::optional<SideAssignment> side;
  auto on_key = [&](std::string_view key, Decoder& d) -> CodecResult<bool> {
    if (key == kPhase) {
      return read_once(phase, kPhase, [&d] { return read_text_value(d, kEnumTextBytes, kPhase, lobby_phase_from); });
    }
    if (key == kCountdown) {
      return read_once(countdown, kCountdown, [&d] {
        // The cap makes the later cast to 32 bits lossless. A value such as 3000000000 still
        // passes here, turns into -1294967296 below and is refused there as an invalid lobby
        // state.
        return read_unsigned_at_most(d, std::numeric_limits<std::uint32_t>::max(), kCountdown);
      });
    }
    if (key == kArenaId) {
      return read_once(arena_id, kArenaId, [&d] {
        return read_text_value(d, ProtocolText<128>::kMaxBytes, kArenaId, ProtocolText<128>::try_new);
      });
    }
    if (key == kDigest) {
      return read_once(digest, kDigest, [&d] { return read_text_value(d, kAnyText, kDigest, Sha256Digest::try_new); });
    }
    if (key == kIntermission) {
      return read_once(intermission, kIntermission,
                       [&d] { return read_text_value(d, kEnumTextBytes, kIntermission, intermission_state_from); });
    }
    if (key == kSide) {
      return read_once(side, kSide, [&d] { return read_text_value(d, kAnyText, kSide, side_assignment_from); });
    }
    if (key == kSlots) return read_once(slots, kSlots, [&d] { return read_slots(d); });
    return false;
  };
  if (auto r = read_map(decoder, kKeyBytes, on_key); !r) return std::unexpected(r.error());
  // The document must end with its map; bytes after it make it malformed.
  if (!decoder.at_end()) return std::unexpected(Error::malformed());
  if (!slots) return std::unexpected(Error::missing_field(kSlots));
  // Gaps in the slot ids are reported before a missing phase, countdown or arena id.
  const auto roster = slots->dense();
  if (!roster) return std::unexpected(roster.error());
  if (!phase) return std::unexpected(Error::missing_field(kPhase));
  if (!countdown) return std::unexpected(Error::missing_field(kCountdown));
  if (!arena_id) return std::unexpected(Error::missing_field(kArenaId));
  // Read as 32 bits: 2^31 and above become negative and are refused below.
  const auto countdown_millis = static_cast<std::int32_t>(static_cast<std::uint32_t>(*countdown));
  // An absent digest is passed on as an empty optional, while an absent intermission or side takes
  // the value that write_state leaves out.
  const auto state = LobbyState::try_new(roster->in_use(), countdown_millis, *arena_id,
                                         intermission.value_or(IntermissionState::Waiting), *phase, digest,
                                         side.value_or(SideAssignment::Normal));
  // The specific LobbyStateError is dropped here: an odd roster, a wrong team or a negative
  // countdown each end up as the same invalid field.
  if (!state) return std::unexpected(Error::invalid_field(kLobbyState));
  return *state;
}

}  // namespace qorv_protocol
