#pragma once
// The lobby state document: one CBOR map of at most 8,192 bytes, with no
// message array or kind around it, sent in "lobby-state-chunk" pieces
// (lobby_snapshot_chunk.h). Keys in the order written, maps and arrays
// indefinite:
//   "phase" text, "countdownMillis" unsigned, "arenaId" text,
//   "arenaGameplaySha256" text (only with a digest), "slots" array of slot
//   maps, "intermissionState" text (only when not "waiting"),
//   "arenaSideAssignment" "swapped" (only when swapped);
// a slot map: "playerId", "team", "displayName", "controller", "ready"
// (F4/F5), "sf" (always 1).
#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "qorv_protocol/document_chunk.h"
#include "qorv_protocol/lobby_state.h"
#include "qorv_protocol/protocol_codec_error.h"

namespace qorv_protocol {

// An encoded lobby state of 1..=8,192 bytes.
using EncodedLobbyState = EncodedDocument<LobbyStateDocumentTag>;

// A roster in slot order, as the decoder assembles it.
struct LobbyRoster {
  std::array<LobbySlot, LobbyState::kMaxSlots> slots{};
  std::size_t count = 0;
  std::span<const LobbySlot> in_use() const { return {slots.data(), count}; }
};

// The slots a decoder read, each in the place of its player id (a later slot
// with the same id takes the place), and how many it read.
struct DecodedSlots {
  std::array<std::optional<LobbySlot>, LobbyState::kMaxSlots> places{};
  std::size_t read = 0;

  // Places 0..read-1 in order; InvalidField "slots" when one of them is
  // empty. So a roster whose player ids are not exactly 0..read-1 (a gap or
  // a repeat) is refused, and one listed out of order comes back sorted.
  CodecResult<LobbyRoster> dense() const;
};

struct LobbyStateCodec {
  // Capacity when the document would pass 8,192 bytes (a lobby state never
  // does: 24 slots with 32-byte names and a 128-byte arena id take about
  // 2.5 KB).
  static CodecResult<EncodedLobbyState> encode(const LobbyState& state);

  // Reads a reassembled document. Over 8,192 bytes Capacity, empty
  // UnexpectedEnd, not a map Malformed. Keys are texts of at most 32 bytes,
  // unknown keys skipped, a repeated known key InvalidField naming it:
  // "phase" a text of at most 16 bytes naming a phase; "countdownMillis" an
  // unsigned integer below 2^32; "arenaId" a ProtocolText of at most 128
  // bytes; "arenaGameplaySha256" 64 lower-case hex characters;
  // "intermissionState" a text of at most 16 bytes naming a state;
  // "arenaSideAssignment" "normal" or "swapped"; "slots" an array of at most
  // 24 slot maps (a 25th is Capacity). A slot: "sf" unsigned equal to 1,
  // "team", "playerId" unsigned 0..=23, "controller", "displayName" (at most
  // 32 bytes, a LobbyDisplayName) each else InvalidField "slots.<key>",
  // "ready" exactly F4/F5 (anything else Malformed); a repeated key
  // "slots.<key>"; absent keys MissingField in the order "slots.sf",
  // "slots.playerId", "slots.team", "slots.displayName", "slots.controller",
  // "slots.ready". After the map: trailing bytes Malformed; missing "slots";
  // DecodedSlots::dense; missing "phase", "countdownMillis", "arenaId"; then
  // LobbyState::try_new, whose refusal is InvalidField "lobby state" (a
  // countdown of 2^31 or more included). Absent optional keys take their
  // defaults.
  static CodecResult<LobbyState> decode(std::span<const std::uint8_t> bytes);
};

}  // namespace qorv_protocol
