/*
 * Loads the two optional start-up items, an arena and a ship, from the host's content source. Both
 * loaders take the same path: read into a bounded buffer, stop early if the item is absent, view
 * the bytes as text, then prepare them. Failures come back as an error kind with a readable
 * reason, and absence comes back as success holding an empty optional. The ship loader adds one
 * more check, on the ship's id.
 */
#include "qorv_server/initial_content.h"

#include "qorv_host_api/product_host.h"
#include "veva_varu/bounded_vec.h"
#include "vevo_daza_dove/prepare.h"

namespace qorv_server {

namespace {

// The debug form of a host content error, as start-up reasons print it.
std::string debug_string(const qorv_host_api::HostContentError& error) {
  using K = qorv_host_api::HostContentError::Kind;
  switch (error.kind) {
    case K::Capacity:
      // A capacity of 4 with 9 required prints as "Capacity { capacity: 4, required: 9 }".
      return "Capacity { capacity: " + std::to_string(error.capacity) +
             ", required: " + std::to_string(error.required) + " }";
    case K::HostRejected:
      return "HostRejected(" + std::to_string(error.status) + ")";
    case K::InvalidHostResponse:
      return "InvalidHostResponse";
  }
  return "InvalidHostResponse";
}

// The view borrows the buffer's memory without copying it, so the buffer must outlive each use of
// the text.
std::string_view as_text(const veva_varu::BoundedVec<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

namespace initial_arena {

std::expected<std::optional<qorv_arena_data::PreparedArena>, InitialArenaError> prepare_initial_arena(
    qorv_host_api::ContentSource& host) {
  auto buffer = veva_varu::BoundedVec<std::uint8_t>::with_capacity(kMaxArenaBytes);
  const auto read = host.read_content(kContentItem, buffer);
  if (!read) {
    return std::unexpected(InitialArenaError{InitialArenaErrorKind::Content,
                                             "local initial arena host read failed: " + debug_string(read.error())});
  }
  if (*read == qorv_host_api::ContentRead::Absent) return std::nullopt;
  auto arena = qorv_arena_data::arena::prepare(as_text(buffer));
  if (!arena) {
    return std::unexpected(InitialArenaError{InitialArenaErrorKind::Arena,
                                             "local initial arena is invalid: " + std::string(arena.error().message)});
  }
  return std::move(*arena);
}

}  // namespace initial_arena

namespace initial_ship_catalogue {

std::expected<std::optional<vevo_daza_dove::PreparedShip>, InitialShipCatalogueError> prepare_initial_ship_catalogue(
    qorv_host_api::ContentSource& host) {
  using Error = InitialShipCatalogueError;
  auto buffer = veva_varu::BoundedVec<std::uint8_t>::with_capacity(kMaxManifestBytes);
  const auto read = host.read_content(kContentItem, buffer);
  if (!read) {
    return std::unexpected(Error{InitialShipCatalogueErrorKind::Content, InitialShipErrorKind::HostRead, 1,
                                 "initial ship host read failed: " + debug_string(read.error())});
  }
  // Absence is tested before preparing, since there would be no manifest text to parse.
  if (*read == qorv_host_api::ContentRead::Absent) return std::nullopt;
  auto ship = vevo_daza_dove::prepare(as_text(buffer));
  if (!ship) {
    return std::unexpected(
        Error{InitialShipCatalogueErrorKind::Content, InitialShipErrorKind::Admission, 1,
              "initial ship admission failed: " + std::string(vevo_daza_dove::display(ship.error()))});
  }
  // A ship that was prepared successfully is still refused when its id differs from the roster's,
  // so a returned ship always carries kRosterShipId.
  if (ship->manifest().ship_id != kRosterShipId) {
    return std::unexpected(Error{InitialShipCatalogueErrorKind::Catalogue, InitialShipErrorKind::HostRead, 1,
                                 "initial ship catalogue does not hold the roster ship"});
  }
  return std::move(*ship);
}

}  // namespace initial_ship_catalogue

}  // namespace qorv_server
