#pragma once
// The canonical form of a community server configuration: section writers
// build a small JSON value tree, write_canonical renders it without any white
// space, object members sorted by the bytes of their keys. The configuration
// fingerprint is the SHA-256 of these bytes; the community service computes
// the same, so the bytes are an external format.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_community_contract/server_config/types.h"

namespace qorv_community_contract::server_config {

struct CanonicalMember;

// One value of the tree. Texts and keys are borrowed: the document (or the
// static key text) must outlive the tree.
struct CanonicalValue {
  enum class Kind : std::uint8_t { Object, Array, String, Number, Bool, Null };

  Kind kind = Kind::Object;
  bool boolean = false;
  std::uint64_t number = 0;
  std::string_view text;                 // String
  std::vector<CanonicalMember> members;  // Object, in any order
  std::vector<CanonicalValue> items;     // Array, in order

  static CanonicalValue object();
  static CanonicalValue array();
  static CanonicalValue string(std::string_view text);
  static CanonicalValue unsigned_number(std::uint64_t value);
  static CanonicalValue boolean_value(bool value);
  static CanonicalValue null_value();

  // Adds a member to an object.
  void add(std::string_view key, CanonicalValue value);
};

struct CanonicalMember {
  std::string_view key;
  CanonicalValue value;
};

// Defined once CanonicalMember is complete: each makes (and may destroy) the
// value's member list.
inline CanonicalValue CanonicalValue::object() { return {}; }
inline CanonicalValue CanonicalValue::array() {
  CanonicalValue v;
  v.kind = Kind::Array;
  return v;
}
inline CanonicalValue CanonicalValue::string(std::string_view text) {
  CanonicalValue v;
  v.kind = Kind::String;
  v.text = text;
  return v;
}
inline CanonicalValue CanonicalValue::unsigned_number(std::uint64_t value) {
  CanonicalValue v;
  v.kind = Kind::Number;
  v.number = value;
  return v;
}
inline CanonicalValue CanonicalValue::boolean_value(bool value) {
  CanonicalValue v;
  v.kind = Kind::Bool;
  v.boolean = value;
  return v;
}
inline CanonicalValue CanonicalValue::null_value() {
  CanonicalValue v;
  v.kind = Kind::Null;
  return v;
}

// The tree could not be built (memory ran out).
struct CanonicalTreeError {
  bool operator==(const CanonicalTreeError&) const = default;
};

using CanonicalTreeResult = std::expected<void, CanonicalTreeError>;

// Section writers: each adds its section to `object` as one member under the
// document's key, every key of the section written back under its own name.
// The validation report embeds the same sections in a larger document.
CanonicalTreeResult serialize_roster_fields(const CommunityRoster& roster, CanonicalValue& object);
CanonicalTreeResult serialize_network_fields(const CommunityNetwork& network, CanonicalValue& object);
// "udpExposure" into the network object.
CanonicalTreeResult serialize_udp_exposure_field(CommunityUdpExposure exposure, CanonicalValue& network);
CanonicalTreeResult serialize_results_fields(const CommunityResults& results, CanonicalValue& object);
CanonicalTreeResult serialize_storage_fields(const CommunityStorage& storage, CanonicalValue& object);
// "maps" in the given order (the decoder has sorted them by id).
CanonicalTreeResult serialize_gameplay_fields(const CommunityGameplay& gameplay, CanonicalValue& object);
CanonicalTreeResult serialize_maps_field(const std::vector<CommunityMap>& maps, CanonicalValue& gameplay);
CanonicalTreeResult serialize_lifecycle_fields(const CommunityLifecycle& lifecycle, CanonicalValue& object);
// "secretReferences" holds only the locators that are present.
CanonicalTreeResult serialize_safety_fields(const CommunitySafety& safety, CanonicalValue& object);
CanonicalTreeResult serialize_secret_references_field(const CommunitySecretReferences& references,
                                                      CanonicalValue& safety);

// The whole document's tree: the section writers plus the top-level texts,
// "schemaVersion" and "identity".
std::expected<CanonicalValue, CanonicalTreeError> canonical_tree(const CommunityServerConfigDocument& document);

// Appends the canonical bytes of `value` to `output` (null as "null"): no white space, members
// sorted by key bytes (a prefix first), numbers in plain decimal, strings with
// only '"', '\', and characters below U+0020 escaped (\b \t \n \f \r, else
// \u00XX), everything else as its raw UTF-8 bytes. Only memory can make it
// fail (std::bad_alloc).
void write_canonical(const CanonicalValue& value, std::string& output);

}  // namespace qorv_community_contract::server_config
