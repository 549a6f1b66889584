/*
 * Reads, checks and indexes the configured arenas, then hands them out in rotation.
 * admit_community_maps wraps admit, which for each map settles a locator, reads the bytes,
 * prepares the arena and has verify_map compare it with the configuration and, if given, the
 * package catalogue. The result keeps maps and arenas index for index; rotation holds such indices
 * and cursor marks the current place in it. check_maps_host_matches must run while every arena
 * slot is still filled. A map change then goes through next_rotation_map, take_arena and
 * commit_rotation, and only the last moves the cursor.
 */
#include "qorv_server/community_maps.h"

#include <algorithm>
#include <new>
#include <utility>

#include "qorv_host_api/product_host.h"
#include "qorv_protocol/module_pack_set.h"
#include "qorv_server/match_runtime.h"
#include "veva_varu/bounded_vec.h"
#include "veva_varu/hex.h"
#include "veva_varu/panic.h"

namespace qorv_server::community_maps {

namespace server_config = qorv_community_contract::server_config;
namespace package_catalogue = qorv_community_contract::package_catalogue;
using Error = CommunityServerMapAdmissionError;
using Kind = CommunityServerMapAdmissionErrorKind;

// Only InvalidArena and Mismatch carry a detail into the text; for the other kinds the wording is
// fixed, and a failed host read does not show the host's error.
std::string message(const CommunityServerMapAdmissionError& error) {
  switch (error.kind) {
    case Kind::HostReadFailed: return "Community arena host read failed";
    case Kind::Unavailable: return "Community arena is unavailable";
    case Kind::InvalidLocator: return "logical resource locator is invalid";
    case Kind::InvalidArena: return "Community arena is invalid: " + std::string(error.detail);
    case Kind::Mismatch: return "Community arena mismatch: " + std::string(error.detail);
    case Kind::AllocationFailed: return "Community arena allocation failed";
  }
  return "Community arena admission failed";
}

std::uint32_t startup_code(const CommunityServerMapAdmissionError& error) {
  // The code is the base plus the numeric value of the kind, so reordering the enumerators or
  // inserting one in the middle changes the codes that are reported.
  return kStartupCodeBase + static_cast<std::uint32_t>(error.kind);
}

std::expected<veva_varu::sha256::Digest, CommunityServerMapAdmissionError> decode_sha256(std::string_view text) {
  veva_varu::sha256::Digest digest{};
  // Each digest byte takes two hex digits, so a SHA-256 text must be exactly 64 characters long.
  // The length is tested before decoding, and both failures report "sha256", not the name of the
  // configured field.
  if (text.size() != 2 * digest.size() || !veva_varu::hex::decode_lower_into(text, digest)) {
    return std::unexpected(Error::mismatch("sha256"));
  }
  return digest;
}

std::expected<std::string, CommunityServerMapAdmissionError> configured_locator(std::string_view root,
                                                                                 std::string_view file) {
  // A slash is added only when the root does not end in one: "maps" and "maps/" with "a.json" both
  // give "maps/a.json", 11 bytes long. An empty root also gets the slash, giving "/a.json".
  const bool separator = !root.ends_with('/');
  const std::size_t length = root.size() + (separator ? 1 : 0) + file.size();
  // An unsigned sum that wraps around comes out smaller than one of its parts, so this catches
  // overflow before the length is trusted for the limit and the reservation.
  if (length < root.size()) return std::unexpected(Error::of(Kind::AllocationFailed));
  if (length > kMaxLocatorBytes) return std::unexpected(Error::of(Kind::InvalidLocator));
  try {
    std::string locator;
    locator.reserve(length);
    locator.append(root);
    if (separator) locator.push_back('/');
    locator.append(file);
    return locator;
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error::of(Kind::AllocationFailed));
  }
}

// Builds the offer for a map that clients must already have: it has no package digest, and package
// size and content port are zero. Each text has to fit the protocol's bounded text type, and a
// failure names the field that did not.
std::expected<qorv_protocol::MapOffer, CommunityServerMapAdmissionError> preinstalled_map_offer(
    const qorv_arena_data::PreparedArena& arena, const veva_varu::sha256::Digest& artifact_sha256) {
  using Text = qorv_protocol::ProtocolText<128>;
  const auto& artifact = arena.data.artifact;
  // Both versions are optional in the artifact but required in an offer. Testing them here is what
  // allows the dereferences further down.
  if (!artifact.generator_version) return std::unexpected(Error::mismatch("generatorVersion"));
  if (!artifact.ruleset_version) return std::unexpected(Error::mismatch("rulesetVersion"));
  const auto arena_id = Text::try_new(arena.arena_id);
  if (!arena_id) return std::unexpected(Error::mismatch("arenaId"));
  const auto compiler = Text::try_new(artifact.compiler_version);
  if (!compiler) return std::unexpected(Error::mismatch("compilerVersion"));
  const auto ruleset = Text::try_new(*artifact.ruleset_version);
  if (!ruleset) return std::unexpected(Error::mismatch("rulesetVersion"));
  const auto generator = Text::try_new(*artifact.generator_version);
  if (!generator) return std::unexpected(Error::mismatch("generatorVersion"));
  const auto packs = qorv_protocol::module_pack_set_sha256(artifact.module_packs);
  if (!packs) return std::unexpected(Error::of(Kind::AllocationFailed));

  using qorv_protocol::Sha256Digest;
  const qorv_protocol::MapOfferFields fields{
      .arena_id = *arena_id,
      .gameplay_digest = Sha256Digest::from_bytes(arena.source_gameplay_sha256),
      .artifact_digest = Sha256Digest::from_bytes(artifact_sha256),
      .compatibility =
          {
              .module_pack_set_digest = Sha256Digest::from_bytes(*packs),
              .package_version = 1,
              .arena_schema_version = arena.schema_version,
              .compiler_version = *compiler,
              .ruleset_version = *ruleset,
              .generator_version = *generator,
          },
      .transfer_policy = qorv_protocol::MapTransferPolicy::Preinstalled,
      .package_digest = std::nullopt,
      .package_bytes = 0,
      .content_port = 0,
  };
  // The fields have passed one by one, but the offer type may still refuse them as a whole; that
  // is reported as "mapOffer".
  auto offer = qorv_protocol::MapOffer::try_new(fields);
  if (!offer) return std::unexpected(Error::mismatch("mapOffer"));
  return std::move(*offer);
}

// Ties together what the configuration declares, what the bytes hash to and what the prepared
// arena says of itself. member is null when no catalogue is in use, and the package comparisons
// are then skipped. The first difference ends the check and names its field.
std::expected<VerifiedCommunityServerMap, CommunityServerMapAdmissionError> verify_map(
    const server_config::CommunityMap& map, std::string_view ruleset_version,
    const package_catalogue::CommunityPackageMap* member, std::string_view bytes,
    const qorv_arena_data::PreparedArena& arena) {
  const auto mismatch = [](std::string_view field) { return std::unexpected(Error::mismatch(field)); };
  const auto artifact = veva_varu::sha256::digest(bytes);
  // The file must already be in canonical form. A file that parses to the same arena but differs
  // by a single byte, such as an extra space, is refused.
  if (arena.canonical_json != bytes) return mismatch("canonicalBytes");
  if (arena.arena_id != map.arena_id) return mismatch("arenaId");
  const auto gameplay = decode_sha256(map.gameplay_sha256);
  if (!gameplay) return std::unexpected(gameplay.error());
  // The two digests cover different things: this one is compared with the gameplay digest recorded
  // in the arena, while the artifact digest below is compared with the hash of the bytes just
  // read.
  if (*gameplay != arena.source_gameplay_sha256) return mismatch("gameplaySha256");
  const auto declared_artifact = decode_sha256(map.artifact_sha256);
  if (!declared_artifact) return std::unexpected(declared_artifact.error());
  if (*declared_artifact != artifact) return mismatch("artifactSha256");
  const auto& versions = arena.data.artifact;
  // The arena's version is optional, and an empty optional never equals a text, so an arena
  // without a ruleset version fails here too.
  if (versions.ruleset_version != ruleset_version) return mismatch("rulesetVersion");
  if (member != nullptr) {
    if (arena.schema_version != member->schema_version) return mismatch("schemaVersion");
    if (versions.compiler_version != member->compiler_version) return mismatch("compilerVersion");
    if (versions.generator_version != member->generator_version) return mismatch("generatorVersion");
    // The arena already matches the configured ruleset version at this point, so this makes arena,
    // configuration and package agree on one.
    if (ruleset_version != member->ruleset_version) return mismatch("packageRulesetVersion");
  }
  auto offer = preinstalled_map_offer(arena, artifact);
  if (!offer) return std::unexpected(offer.error());
  try {
    return VerifiedCommunityServerMap{
        .id = map.id,
        .file = map.file,
        .arena_id = map.arena_id,
        .gameplay_sha256 = *gameplay,
        .artifact_sha256 = artifact,
        .schema_version = arena.schema_version,
        .offer = std::move(*offer),
    };
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error::of(Kind::AllocationFailed));
  }
}

namespace {

// The catalogue member named `file`, byte for byte.
const package_catalogue::CommunityPackageMap* find_member(
    const package_catalogue::DecodedCommunityPackageCatalogue& catalogue, std::string_view file) {
  for (const auto& member : catalogue.document.maps) {
    if (member.filename == file) return &member;
  }
  return nullptr;
}

// Reads the resource whole into `buffer`.
std::expected<void, Error> read_map(qorv_host_api::LogicalResourceSource& source, std::string_view locator_text,
                                    std::uint32_t kind, veva_varu::BoundedVec<std::uint8_t>& buffer) {
  const auto locator = qorv_host_api::HostResourceLocator::try_new(locator_text);
  if (!locator) return std::unexpected(Error::of(Kind::InvalidLocator));
  // The same buffer serves one map after another, so the bytes of the previous map have to go
  // first.
  buffer.clear();
  const auto read = source.read_resource(qorv_host_api::HostResourceRequest{*locator, kind}, buffer);
  if (!read) return std::unexpected(Error{Kind::HostReadFailed, read.error(), {}});
  // A resource that does not exist is kept apart from a read that failed, so the operator sees
  // "unavailable" instead of a host error.
  if (*read == qorv_host_api::ResourceRead::Absent) return std::unexpected(Error::of(Kind::Unavailable));
  return {};
}

std::expected<VerifiedCommunityServerMaps, Error> admit(
    qorv_host_api::LogicalResourceSource& source, const server_config::CommunityGameplay& gameplay,
    const package_catalogue::DecodedCommunityPackageCatalogue* catalogue) {
  VerifiedCommunityServerMaps verified;
  verified.maps.reserve(gameplay.maps.size());
  verified.arenas.reserve(gameplay.maps.size());
  // One buffer with the capacity for the largest accepted map is allocated up front and reused for
  // each read.
  auto buffer = veva_varu::BoundedVec<std::uint8_t>::with_capacity(kMaxMapBytes);
  std::optional<std::size_t> initial;

  for (const auto& map : gameplay.maps) {
    const package_catalogue::CommunityPackageMap* member = nullptr;
    std::string locator;
    // With a catalogue, the file name must be a member and serves as the locator unchanged, so
    // content_root plays no part. Without one, the locator is content_root joined with the file
    // name.
    if (catalogue != nullptr) {
      member = find_member(*catalogue, map.file);
      if (member == nullptr) return std::unexpected(Error::mismatch("packageMember"));
      locator = map.file;
    } else {
      auto joined = configured_locator(gameplay.content_root, map.file);
      if (!joined) return std::unexpected(joined.error());
      locator = std::move(*joined);
    }
    const auto kind = catalogue != nullptr ? kPackageMemberResource : kConfiguredMapResource;
    if (const auto read = read_map(source, locator, kind, buffer); !read) return std::unexpected(read.error());

    // This view points into the shared buffer, which the next read clears, so it must not be kept
    // beyond this pass of the loop.
    const std::string_view bytes(reinterpret_cast<const char*>(buffer.data()), buffer.size());
    auto arena = qorv_arena_data::arena::prepare(bytes);
    if (!arena) {
      // Running out of memory says nothing about the file, so it is not reported as an invalid
      // arena.
      if (arena.error().kind == qorv_arena_data::ArenaErrorKind::AllocationFailed) {
        return std::unexpected(Error::of(Kind::AllocationFailed));
      }
      return std::unexpected(Error{Kind::InvalidArena, {}, std::string(arena.error().message)});
    }
    auto map_verified = verify_map(map, gameplay.ruleset_version, member, bytes, *arena);
    if (!map_verified) return std::unexpected(map_verified.error());
    // The size before the push is the index this map is about to get: the third map records 2.
    if (map.id == gameplay.initial_map_id) initial = verified.maps.size();
    // Maps and arenas are pushed together, because later code uses one index for both.
    verified.maps.push_back(std::move(*map_verified));
    verified.arenas.emplace_back(std::move(*arena));
  }
  buffer = {};

  if (!initial) return std::unexpected(Error::mismatch("initialMapId"));
  verified.initial = *initial;
  if (gameplay.rotation.empty()) return std::unexpected(Error::mismatch("initialMapId"));
  verified.rotation.reserve(gameplay.rotation.size());
  // Turns the rotation's ids into indices of maps. With maps a, b, c and the rotation c, a, the
  // result is 2, 0. An id that names no map is refused.
  for (const auto& id : gameplay.rotation) {
    const auto found = std::find_if(verified.maps.begin(), verified.maps.end(),
                                    [&](const VerifiedCommunityServerMap& map) { return map.id == id; });
    if (found == verified.maps.end()) return std::unexpected(Error::mismatch("rotation"));
    verified.rotation.push_back(static_cast<std::size_t>(found - verified.maps.begin()));
  }
  // The cursor is a position in the rotation, not a map index. With the rotation 2, 0 and initial
  // map 0, the cursor becomes 1. An initial map outside the rotation is refused, since no cursor
  // could point at it.
  const auto position = std::find(verified.rotation.begin(), verified.rotation.end(), verified.initial);
  if (position == verified.rotation.end()) return std::unexpected(Error::mismatch("initialMapId"));
  verified.cursor = static_cast<std::size_t>(position - verified.rotation.begin());
  return verified;
}

}  // namespace

// The containers and strings in admit may throw when memory runs out; this turns that into an
// ordinary admission error. Other exceptions pass through.
std::expected<VerifiedCommunityServerMaps, CommunityServerMapAdmissionError> admit_community_maps(
    qorv_host_api::LogicalResourceSource& source, const server_config::CommunityGameplay& gameplay,
    const package_catalogue::DecodedCommunityPackageCatalogue* catalogue) {
  try {
    return admit(source, gameplay, catalogue);
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error::of(Kind::AllocationFailed));
  }
}

// An empty arena slot or lists of different length mean broken bookkeeping and panic, whereas a
// map that cannot host ship_count ships is an ordinary error carrying the map's id. Calling this
// after take_arena would hit the panic.
std::expected<void, CommunityServerMapAdmissionError> check_maps_host_matches(const VerifiedCommunityServerMaps& maps,
                                                                              const MatchRuntime& runtime,
                                                                              std::uint8_t ship_count) {
  if (maps.arenas.size() != maps.maps.size()) veva_varu::panic("admitted maps hold one arena slot each");
  for (std::size_t index = 0; index < maps.maps.size(); ++index) {
    if (!maps.arenas[index]) veva_varu::panic("an admitted map holds its arena until the runtime takes it");
    if (auto hosts = runtime.check_hosts_match(*maps.arenas[index], ship_count); !hosts) {
      return std::unexpected(
          Error{Kind::InvalidArena, {}, maps.maps[index].id + " cannot host a match: " + hosts.error()});
    }
  }
  return {};
}

std::optional<std::size_t> next_rotation_map(const VerifiedCommunityServerMaps& maps) {
  if (maps.rotation.empty() || maps.cursor >= maps.rotation.size()) {
    veva_varu::panic("map rotation cursor out of range");
  }
  // The modulo wraps the last entry back to the first: with the rotation 2, 0 and cursor 1, next
  // is 2. If the next entry is the current map, as in a rotation of one, the result is empty
  // because no other arena has to be loaded.
  const std::size_t next = maps.rotation[(maps.cursor + 1) % maps.rotation.size()];
  if (next == maps.rotation[maps.cursor]) return std::nullopt;
  return next;
}

std::optional<qorv_arena_data::PreparedArena> take_arena(VerifiedCommunityServerMaps& maps, std::size_t index) {
  if (index >= maps.arenas.size()) veva_varu::panic("map index out of range");
  std::optional<qorv_arena_data::PreparedArena> taken = std::move(maps.arenas[index]);
  // Moving from an optional leaves it engaged with a moved-from arena. The reset makes the slot
  // read as empty, so a second take returns nothing instead of a hollow arena.
  maps.arenas[index].reset();
  return taken;
}

// Completes a map change. The caller passes the arena of the map the cursor still points at, so
// that map can be played again when the rotation returns to it.
void commit_rotation(VerifiedCommunityServerMaps& maps, qorv_arena_data::PreparedArena retired) {
  if (maps.rotation.empty() || maps.cursor >= maps.rotation.size() ||
      maps.rotation[maps.cursor] >= maps.arenas.size()) {
    veva_varu::panic("map rotation cursor or entry out of range");
  }
  // The arena must be stored before the cursor moves. With the rotation 2, 0 and cursor 0 it goes
  // into slot 2 and the cursor becomes 1; in the reverse order it would land in slot 0.
  maps.arenas[maps.rotation[maps.cursor]] = std::move(retired);
  maps.cursor = (maps.cursor + 1) % maps.rotation.size();
}

}  // namespace qorv_server::community_maps
