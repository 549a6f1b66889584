/*
 * Prepares what the runtime is started with: a repeatable battle seed computed from the arena id,
 * and the initial ship read from the host's content source. The ship passes through reading,
 * preparation and an identity check, and a failure at any of these becomes a typed error that the
 * message functions put into words.
 */
#include "qorv_runtime/runtime_inputs.h"

#include "qorv_host_api/product_host.h"
#include "veva_varu/bounded_vec.h"
#include "veva_varu/utf8.h"
#include "vevo_daza_dove/prepare.h"

namespace qorv_runtime {
namespace {

constexpr std::uint64_t kSeedBasis = 0x14650FB02F821624ull;
constexpr std::uint64_t kSeedPrime = 0x100000001B3ull;
constexpr std::uint64_t kZeroFallback = 0x5441524E57454C44ull;  // "TARNWELD"

}  // namespace

// Folds the id into a 64-bit hash one UTF-16 unit at a time, relying on unsigned wrap-around, so
// equal ids give equal seeds. Changing a constant or the unit size changes the seeds of existing
// arenas.
std::uint64_t arena_battle_seed(std::string_view arena_id) {
  std::uint64_t h = kSeedBasis;
  const auto mix = [&h](std::uint32_t unit) { h = (h ^ unit) * kSeedPrime; };
  for (std::size_t at = 0; at < arena_id.size();) {
    const auto decoded = veva_varu::utf8::decode(arena_id, at);
    // An arena id is admitted UTF-8; a stray byte would count as U+FFFD.
    const char32_t c = decoded ? decoded->code_point : 0xFFFD;
    // An undecodable byte moves the position by one, so the loop always ends.
    at += decoded ? decoded->length : 1;
    if (c > 0xFFFF) {
      // Splits the code point into a surrogate pair: U+1F600 gives v = 0xF600, then 0xD83D and
      // 0xDE00.
      const std::uint32_t v = static_cast<std::uint32_t>(c) - 0x10000;
      mix(0xD800 + (v >> 10));
      mix(0xDC00 + (v & 0x3FF));
    } else {
      mix(static_cast<std::uint32_t>(c));
    }
  }
  // Zero would pass unchanged through the multiplications and shifts below, so it is replaced
  // here.
  if (h == 0) return kZeroFallback;
  std::uint64_t c = h * kSeedPrime;
  c ^= c >> 33;
  c *= 0x9E3779B97F4A7C15ull;
  c ^= c >> 29;
  return c;
}

std::string debug_string(const qorv_host_api::HostContentError& error) {
  using Kind = qorv_host_api::HostContentError::Kind;
  switch (error.kind) {
    case Kind::Capacity:
      return "Capacity { capacity: " + std::to_string(error.capacity) +
             ", required: " + std::to_string(error.required) + " }";
    case Kind::HostRejected:
      return "HostRejected { status: " + std::to_string(error.status) + " }";
    case Kind::InvalidHostResponse:
      return "InvalidHostResponse";
  }
  return "InvalidHostResponse";
}

std::string message(const InitialShipError& error) {
  if (error.kind == InitialShipError::Kind::HostRead)
    return "initial ship host read failed: " + debug_string(error.host);
  return "initial ship admission failed: " + std::string(vevo_daza_dove::display(error.admission));
}

std::string message(const InitialShipCatalogueError& error) {
  if (error.kind == InitialShipCatalogueError::Kind::Content) return message(error.content);
  return "initial ship catalogue admits only the roster ship";
}

// There are three outcomes: a prepared ship, an empty optional when the host has no manifest, and
// an error. Callers must therefore check both the expected and the optional inside it.
std::expected<std::optional<vevo_daza_dove::PreparedShip>, InitialShipCatalogueError> prepare_initial_ship_catalogue(
    qorv_host_api::ContentSource& source) {
  const auto content = [](InitialShipError error) {
    return std::unexpected(
        InitialShipCatalogueError{InitialShipCatalogueError::Kind::Content, kRosterShipFrame, error});
  };
  auto buffer = veva_varu::BoundedVec<std::uint8_t>::with_capacity(kShipManifestLimit);
  const auto read = source.read_content(kShipManifestContentKind, buffer);
  if (!read) return content({InitialShipError::Kind::HostRead, read.error(), {}});
  if (*read == qorv_host_api::ContentRead::Absent) return std::optional<vevo_daza_dove::PreparedShip>{};
  auto ship = vevo_daza_dove::prepare(std::span<const std::uint8_t>(buffer.as_slice()));
  if (!ship) {
    InitialShipError error;
    error.kind = InitialShipError::Kind::Admission;
    error.admission = ship.error();
    return content(error);
  }
  // Even a manifest that prepares correctly is refused unless it carries the roster ship's id.
  if (ship->manifest().ship_id != kRosterShipId) {
    return std::unexpected(InitialShipCatalogueError{InitialShipCatalogueError::Kind::Catalogue});
  }
  return std::optional<vevo_daza_dove::PreparedShip>(std::move(*ship));
}

}  // namespace qorv_runtime
