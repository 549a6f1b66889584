// The map admission of the relay's frame: the arena kept in step with the
// preinstalled map the followed server offers. Offers of other transfer
// policies are the client network's own acquisition.
#include <algorithm>

#include "qorv_game_product/game_application.h"
#include "../application_steps.h"
#include "qorv_protocol/map_offer.h"
#include "qorv_protocol/map_status.h"

namespace qorv_game_product {
namespace {

using arena_library::GameArenaLibrary;
using arena_library::GameArenaLibraryError;
using arena_library::GameArenaLibraryErrorKind;
using arena_library::SceneKind;
using qorv_protocol::MapStatusReason;

// Map status codes of the map control.
constexpr std::uint8_t kAwaitingConfirmation = 1;
constexpr std::uint8_t kReportedFailed = 6;
constexpr std::uint32_t kAdmissionFailed = 75;

constexpr std::string_view kLoadingText = "Loading arena \u2014 preparing buildings and terrain";

MapStatusReason reason_of(const GameArenaLibraryError& error) {
  switch (error.kind) {
    case GameArenaLibraryErrorKind::IdentityMismatch: return MapStatusReason::HashMismatch;
    case GameArenaLibraryErrorKind::MissingPreinstalled:
    case GameArenaLibraryErrorKind::Unavailable: return MapStatusReason::MissingPreinstalled;
    default: return MapStatusReason::ValidationFailed;
  }
}

void report_failed(ClientApplication& client, MapStatusReason reason) {
  client.submit_map_report(MapAdmissionReport{static_cast<std::uint8_t>(qorv_protocol::MapStatusKind::Failed),
                                              static_cast<std::uint8_t>(reason)});
}

// Whether a packaged arena's package is the one the offer names.
bool installed(const GameArenaLibrary& library, const qorv_protocol::MapOffer& offer) {
  const auto artifact = offer.fields().artifact_digest.to_bytes();
  return std::ranges::any_of(library.granted(), [&artifact](const arena_library::GrantedArena& arena) {
    return arena.artifact_sha256 == artifact;
  });
}

// Any arena work the requested preparation would have to wait for.
bool preparing_anything(const GameArenaLibrary& library) {
  return library.preparing_requested() || library.preparing(SceneKind::Initial) ||
         library.preparing(SceneKind::Frontend) || library.rebasing() || library.retiring();
}

}  // namespace

std::expected<void, std::uint32_t> GameApplication::admit_offered_map(qorv_host_api::ProductHost& host) {
  ClientApplication& client = *parts.client;
  GameArenaLibrary* library = arena.library.get();
  const std::optional<MapStatus> status = client.map_status();
  const qorv_protocol::MapOffer* offered = client.offered_map();
  if (!status || offered == nullptr ||
      offered->fields().transfer_policy != qorv_protocol::MapTransferPolicy::Preinstalled) {
    if (library != nullptr) library->clear_offer();
    return {};
  }
  // The client may drop its offer while it is being answered.
  const qorv_protocol::MapOffer offer = *offered;

  if (arena.owner.current && client.preinstalled_map_matches_arena(*arena.owner.current, *status)) {
    if (library != nullptr) library->clear_offer();
    if (parts.arena_presentation->activated != nullptr) {
      const bool confirmed = client.confirm_active_map(host, offer);
      if (confirmed && status->code == kAwaitingConfirmation &&
          !write_line(host, qorv_host_api::kLogInfo, "arena",
                      "[arena] admission-ready geometry=complete world=withheld")) {
        return fail(kAdmissionFailed);
      }
    } else if (parts.frontend->state.status_text) {
      parts.frontend->state.status_text = std::string(kLoadingText);
      parts.frontend->state.screen = screen::kOfficial;
    }
    return {};
  }

  // The server asked for a map that is not the active one.
  if (status->code == kReportedFailed) return {};
  if (library == nullptr) {
    report_failed(client, MapStatusReason::MissingPreinstalled);
    return {};
  }
  if (library->pending_offer() != offer) {
    if (!installed(*library, offer)) {
      report_failed(client, MapStatusReason::MissingPreinstalled);
      return {};
    }
    // Whatever runs is cancelled by the new offer; the preparation starts
    // once it has wound down, on a later frame's poll.
    const bool busy = preparing_anything(*library);
    library->store_offer(offer);
    if (busy) return {};
    if (auto started = library->start_requested(); !started) {
      report_failed(client, reason_of(started.error()));
      return {};
    }
  }

  auto polled = library->poll();
  if (!polled) {
    report_failed(client, reason_of(polled.error()));
    return {};
  }
  if (!*polled) return {};
  arena_library::ReadyArena ready = std::move(**polled);
  const GameArenaCandidate& adopted = arena_owner::adopt_pending(arena.owner, std::move(ready.candidate));
  if (!activate_arena_for_runtime(host, adopted)) return fail(kAdmissionFailed);
  if (auto r = configure_arena_presentation(host, arena.owner.current.get(), ArenaPresentationConfig{}); !r) {
    return fail(r.error());
  }
  const std::string line = "[arena] activated preinstalled id=" + std::string(ready.offer.fields().arena_id.as_str()) +
                           " artifact=" + std::string(ready.offer.fields().artifact_digest.as_str());
  if (!write_line(host, qorv_host_api::kLogInfo, "arena", line)) return fail(kAdmissionFailed);
  return {};
}

}  // namespace qorv_game_product
