// The map admission of the relay's frame: the arena kept in step with the
// map the followed server offers. A preinstalled map is prepared from the
// packaged arenas; a downloaded one, once the client network has acquired,
// proved and committed its package, from that package's arena. Both are
// prepared on the arena library's requested-arena worker.
#include <algorithm>
#include <memory>
#include <new>

#include "qorv_game_product/game_application.h"
#include "../application_steps.h"
#include "qorv_arena_data/arena.h"
#include "qorv_protocol/map_offer.h"
#include "qorv_protocol/map_status.h"

namespace qorv_game_product {
namespace {

using arena_library::GameArenaLibrary;
using arena_library::GameArenaLibraryError;
using arena_library::GameArenaLibraryErrorKind;
using arena_library::SceneKind;
using qorv_protocol::MapStatusReason;

// Map status codes of the map control: the phases before the map is
// confirmed (a preinstalled map awaited, a package being acquired, a package
// proved and committed), and failed or declined.
constexpr std::uint8_t kAwaitingPreinstalled = 1;
constexpr std::uint8_t kAcquiring = 2;
constexpr std::uint8_t kPackageReady = 3;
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
  if (!status || offered == nullptr) {
    if (library != nullptr) library->clear_offer();
    return {};
  }
  // The client may drop its offer while it is being answered.
  const qorv_protocol::MapOffer offer = *offered;
  const bool preinstalled = offer.fields().transfer_policy == qorv_protocol::MapTransferPolicy::Preinstalled;

  // The presented arena is the offered map: confirm it once it is active.
  if (arena.owner.current && client.offered_map_matches_arena(*arena.owner.current, *status)) {
    if (library != nullptr) library->clear_offer();
    if (parts.arena_presentation->activated != nullptr) {
      const bool awaiting = status->code == kAwaitingPreinstalled || status->code == kAcquiring ||
                            status->code == kPackageReady;
      const bool confirmed = client.confirm_active_map(host, offer);
      if (confirmed && awaiting &&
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
  const bool recorded = library != nullptr && library->pending_offer() == offer;
  if (!recorded) {
    arena_library::DownloadedArena downloaded;
    if (preinstalled) {
      if (library == nullptr || !installed(*library, offer)) {
        report_failed(client, MapStatusReason::MissingPreinstalled);
        return {};
      }
    } else {
      // A downloaded map is played once the map control holds its proved,
      // committed package; until then the acquisition runs on its own.
      const qorv_arena_data::PreparedArena* proved = client.ready_downloaded_map();
      if (proved == nullptr) {
        if (library != nullptr) library->clear_offer();
        return {};
      }
      // Without a library there is no worker to make it an arena.
      if (library == nullptr) {
        report_failed(client, MapStatusReason::ValidationFailed);
        return {};
      }
      try {
        downloaded = std::make_shared<const qorv_arena_data::PreparedArena>(*proved);
      } catch (const std::bad_alloc&) {
        report_failed(client, MapStatusReason::ValidationFailed);
        return {};
      }
    }
    // Whatever runs is cancelled by the new offer; the preparation starts
    // once it has wound down, on a later frame's poll.
    const bool busy = preparing_anything(*library);
    if (downloaded) {
      library->store_downloaded(offer, std::move(downloaded));
    } else {
      library->store_offer(offer);
    }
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
  const auto& fields = ready.offer.fields();
  const std::string line = std::string("[arena] activated ") + (preinstalled ? "preinstalled" : "downloaded") +
                           " id=" + std::string(fields.arena_id.as_str()) +
                           " artifact=" + std::string(fields.artifact_digest.as_str());
  if (!write_line(host, qorv_host_api::kLogInfo, "arena", line)) return fail(kAdmissionFailed);
  return {};
}

}  // namespace qorv_game_product
