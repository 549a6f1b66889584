#pragma once
// What the player at the keyboard hands the in-client authority each frame:
// the controls, the lobby requests a LAN client would send as lobby
// commands, the switch that admits new LAN peers and the acknowledgement of
// what the client has taken. `RenderedServerAuthority::submit` applies it.
#include <cstdint>
#include <optional>

#include "qorv_protocol/control_state.h"
#include "qorv_protocol/protocol_text.h"

namespace qorv_server::rendered_authority {

// The lobby commands of one frame; each acts only in the lobby phase, the
// ready flag in any phase.
struct LocalLobbyRequest {
  // The side asked for: "a", "team-a", "friendly", "b", "team-b", "enemy"
  // (letters in any case); any other text changes nothing.
  std::optional<qorv_protocol::ProtocolText<32>> team_preference;
  bool ship_selection = false;
  std::optional<bool> ready;  // absent: unchanged
};

// The authority snapshot the client last presented: the elimination
// journal's epoch its configuration named (from 1) and the snapshot's tick.
// Every elimination frame queued before that snapshot counts as taken. An
// epoch that is not the journal's, a negative tick, a tick the runtime has
// not completed or one below the previous acknowledgement is ignored.
struct SnapshotAcknowledgement {
  std::int64_t epoch = 0;
  std::int64_t tick = 0;
};

struct LocalSubmission {
  qorv_protocol::ControlState control;  // the frame's flight and weapon controls
  LocalLobbyRequest lobby;
  // When present, whether new LAN peers are admitted (the lane starts
  // admitting; while it does not, a new LAN handshake is answered with a
  // reset).
  std::optional<bool> admission;
  std::optional<SnapshotAcknowledgement> acknowledgement;
};

}  // namespace qorv_server::rendered_authority
