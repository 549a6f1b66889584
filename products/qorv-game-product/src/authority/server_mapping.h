#pragma once
// What crosses between the client's view of its in-process authority and
// the server's: the error, the frame's submission and the presented world.
#include "qorv_game_product/authority/rendered_server_authority.h"
#include "qorv_server/rendered_authority/authority_error.h"
#include "qorv_server/rendered_authority/local_submission.h"
#include "qorv_server/rendered_authority/presentation_state.h"

namespace qorv_game_product::authority {

// The server's error as the client reports it: its text and its variant's
// name.
RenderedServerAuthorityError client_error(const qorv_server::rendered_authority::RenderedServerAuthorityError& error);

// The server's submission for the client's command. A team preference
// longer than the lane reads (32 bytes) is not sent; an acknowledgement is
// the relay's (tick, value) as the server's (epoch, tick).
qorv_server::rendered_authority::LocalSubmission server_submission(const AuthoritySubmission& submission);

// The client's world from the server's presentation state: the filled
// entries of each table in order, rotations turned from w-first to w-last.
// Ships keep their slot, position and rotation; wreck and hero debris
// bodies their owner's slot, and their owner's remaining lifetime in ticks
// (the owner identity); hero debris their component; deployable and tower
// debris the remaining ticks of their destruction record; tower debris their
// socket and destruction piece.
void client_world(const qorv_server::rendered_authority::WorldPresentationState& server,
                  world::WorldPresentationState& client);

}  // namespace qorv_game_product::authority
