// The editor preview's watched arena file: the outside editor rewrites it,
// the preview reloads the arena it holds. The file is a map package (a
// stored ZIP) or a runtime arena document. A content that cannot be read
// or prepared leaves the preview on the arena it shows.
#include <algorithm>
#include <string>
#include <string_view>

#include "qorv_arena_data/kelmap/prepare_kelmap.h"
#include "qorv_client_network/session/map_package.h"
#include "qorv_game_product/game_application.h"
#include "qorv_game_product/tooling/game_tooling.h"
#include "veva_varu/hex.h"
#include "veva_varu/sha256.h"

namespace qorv_game_product {
namespace {

// The local-file-header signature every map package starts with.
constexpr std::string_view kZipSignature("PK\x03\x04", 4);

using Prepared = std::expected<std::unique_ptr<GameArenaCandidate>, std::string>;

// The refusal's own name, without the admission wrapper the start-up lines
// carry ("InvalidJson", "IdentityMismatch").
std::string refusal_name(arena_owner::GameArenaError error) {
  std::string_view name = arena_owner::error_name(error);
  constexpr std::string_view kWrapper = "Admission(";
  if (name.starts_with(kWrapper) && name.ends_with(')')) name = name.substr(kWrapper.size(), name.size() - kWrapper.size() - 1);
  return std::string(name);
}

// The candidate of the watched bytes, or why there is none: the arena's
// refusal name ("InvalidJson"), or the map package's
// ("Preparation(ArchiveNotCanonical)").
Prepared prepare_watched(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (text.starts_with(kZipSignature)) {
    auto package = qorv_arena_data::kelmap::prepare_kelmap(bytes, {});
    if (!package) {
      return std::unexpected(qorv_client_network::session::debug_string(qorv_client_network::session::ClientMapPackageError{
          qorv_client_network::session::ClientMapPackageErrorKind::Preparation, package.error()}));
    }
    auto candidate = arena_owner::prepare_candidate(std::move(package->arena));
    if (!candidate) return std::unexpected(refusal_name(candidate.error()));
    return std::move(*candidate);
  }
  auto candidate = arena_owner::prepare_candidate(text, std::nullopt);
  if (!candidate) return std::unexpected(refusal_name(candidate.error()));
  return std::move(*candidate);
}

void log_rejected(qorv_host_api::ProductHost& host, std::string_view reason) {
  tooling::log(host, "[preview] reload rejected reason=" + std::string(reason));
}

}  // namespace

std::expected<void, std::uint32_t> GameTooling::poll_watched_arena(GameApplication& app,
                                                                   qorv_host_api::ProductHost& host, float delta) {
  watch_timer += delta;
  if (watch_timer < tooling::kWatchPeriodSeconds) return {};
  watch_timer = 0.0f;

  if (watch_buffer.capacity() != tooling::kWatchedArenaBytes) {
    watch_buffer = veva_varu::BoundedVec<std::uint8_t>::with_capacity(tooling::kWatchedArenaBytes);
  }
  const auto read =
      host.read_resource(qorv_host_api::HostResourceRequest{std::nullopt, tooling::kWatchedArenaResource}, watch_buffer);
  // A file that cannot be read whole (larger than the buffer, or the host
  // refused) is reported once; whatever is read next is tried afresh.
  if (!read) {
    watched_bytes.reset();
    rejected_bytes.reset();
    if (!read_rejected) log_rejected(host, "ReadFailed");
    read_rejected = true;
    return {};
  }
  if (*read == qorv_host_api::ResourceRead::Absent) return {};
  read_rejected = false;

  // Only a changed file is prepared.
  const auto bytes_digest = veva_varu::sha256::digest(watch_buffer.as_slice());
  if (watched_bytes == bytes_digest) return {};
  watched_bytes = bytes_digest;

  auto prepared = prepare_watched(watch_buffer.as_slice());
  if (!prepared) {
    if (rejected_bytes != bytes_digest) log_rejected(host, prepared.error());
    rejected_bytes = bytes_digest;
    return {};
  }
  rejected_bytes.reset();
  // A rewrite that leaves the arena's content as it is changes nothing.
  std::unique_ptr<GameArenaCandidate>& candidate = *prepared;
  if (watched_identity == candidate->prepared.artifact_sha256) return {};
  // The arena's terrain and models are served from the residency's manifest,
  // as the library's workers bind every arena they prepare.
  if (app.arena.library && app.arena.library->preparation_context() &&
      !arena_sector_residency::bind_sector_models(*candidate, *app.arena.library->preparation_context())) {
    if (rejected_bytes != bytes_digest) log_rejected(host, refusal_name(arena_owner::GameArenaError::Allocation));
    rejected_bytes = bytes_digest;
    return {};
  }
  watched_identity = candidate->prepared.artifact_sha256;
  tooling::log(host, "[preview] reload accepted hash=" + veva_varu::hex::encode(*watched_identity));

  const GameArenaCandidate& adopted = arena_owner::adopt_pending(app.arena.owner, std::move(candidate));
  if (!app.activate_arena_for_runtime(host, adopted)) return std::unexpected(tooling::kToolingArenaError);
  const GameArenaCandidate& active = *app.arena.owner.current;
  begin_editor(active);
  ArenaPresentationConfig config;
  config.editor = true;
  if (auto r = app.configure_arena_presentation(host, &active, config); !r) return std::unexpected(r.error());
  const auto placed = place_camera(active);
  if (!placed) return std::unexpected(placed.error());
  if (*placed && !app.parts.arena_presentation->set_camera(**placed)) return std::unexpected(code::kCamera);
  tooling::report_reload_complete(host, active);
  return {};
}

}  // namespace qorv_game_product
