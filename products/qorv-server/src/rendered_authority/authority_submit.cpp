// The local player's command of one frame: handed straight to the lane's
// local peer and to the runtime, never through a datagram. The lane applies
// the admission switch, the lobby requests and the acknowledgement, then
// the input; the authority turns the presented snapshot into the lane's
// elimination cursor and adds the guided-pair hook and the configuration a
// team switch needs.
#include <string>

#include "qorv_host_api/product_host.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_server/rendered_authority/authority_acceptance.h"
#include "qorv_server/rendered_authority/rendered_server_authority.h"

namespace qorv_server::rendered_authority {

namespace {

using Kind = RenderedServerAuthorityErrorKind;
using Error = RenderedServerAuthorityError;

// The failure line, then Trusted. A line the host refuses is dropped: the
// refusal is what the caller reports.
std::unexpected<Error> refused(qorv_host_api::ProductHost& host, const trusted_lan::TrustedLanServerError& error) {
  (void)qorv_host_api::log(host, qorv_host_api::kLogError, "rendered-authority",
                           "[rendered-authority] local command failed: " + trusted_lan::message(error));
  return std::unexpected(Error::of(Kind::Trusted));
}

// `cursor`: the elimination cursor the acknowledgement amounts to, none
// when it acknowledges no elimination frame.
trusted_lan::RenderedLocalCommand lane_command(const LocalSubmission& submission, bool release,
                                               std::optional<std::uint64_t> cursor) {
  trusted_lan::RenderedLocalCommand command;
  command.control = submission.control;
  command.team_preference = submission.lobby.team_preference;
  command.ship_choice = submission.lobby.ship_selection;
  command.ready = submission.lobby.ready;
  command.fresh_admission = submission.admission;
  command.release = release;
  if (cursor) command.elimination_acknowledgement = std::pair{submission.acknowledgement->epoch, *cursor};
  return command;
}

}  // namespace

std::expected<std::int64_t, Error> RenderedServerAuthority::submit(qorv_host_api::ProductHost& host,
                                                                  const LocalSubmission& submission) {
  if (stopped_) return std::unexpected(Error::of(Kind::Trusted));
  auto& runtime = *runtime_.runtime;
  auto& lane = *lane_;
  // The soak and the full match fly every slot by bot: the local input
  // and the lobby requests never reach the lane or the runtime.
  const bool bots_only = power_grid_ai_.has_value() || full_match_;
  // The presented snapshot becomes the lane's (epoch, elimination cursor):
  // the frames queued before it were taken.
  std::optional<std::uint64_t> cursor;
  if (const auto& ack = submission.acknowledgement) {
    cursor = elimination_acknowledgement_.acknowledge(ack->epoch, ack->tick, lane.elimination_journal.epoch(),
                                                      runtime.tick());
  }
  const auto command = lane_command(submission, bots_only, cursor);
  // The bot parity check plays every slot by bot as well, the local one
  // included: its lobby requests still count, its control input does not.
  const bool bot_seat = bots_only || scenarios_->bot_parity.has_value();

  // 1-3. Admission switch, lobby requests, acknowledgement.
  const auto lobby = lane.apply_rendered_lobby_command(host, runtime, command);
  if (!lobby) return refused(host, lobby.error());
  const bool switched = *lobby;
  // 4.
  if (!lane.local_peer) return refused(host, trusted_lan::TrustedLanServerError::configuration());

  // 5. The guided-weapon verification pair, named by the input's target.
  if (auto staged = lane.stage_rendered_guided_pair(host, runtime, submission.control,
                                                    !bot_seat && lane.guided_pair_acceptance);
      !staged) {
    return refused(host, staged.error());
  }

  // 6-8. The sequence, the slot taken from its bot, the input.
  auto control = command;
  control.release = bot_seat;
  const auto sequence = lane.apply_rendered_local_control(host, runtime, control);
  if (!sequence) return refused(host, sequence.error());

  // 9. The local player's new slot reaches its client.
  if (switched) {
    if (auto published = publish_configuration(); !published) return std::unexpected(published.error());
  }
  // 10. The rocket visual scenario follows each guided press.
  if (submission.control.weapon.guided_ordnance && scenarios_->rocket_visual) {
    if (auto logged = qorv_host_api::log(host, qorv_host_api::kLogInfo, "rocket-smoke",
                                         "[rocket-smoke] control=guided-press stage=authority-submit inputTick=" +
                                             std::to_string(*sequence));
        !logged) {
      return std::unexpected(Error::of(Kind::Log, qorv_host_api::error_text(logged.error())));
    }
  }
  return static_cast<std::int64_t>(*sequence);
}

}  // namespace qorv_server::rendered_authority
