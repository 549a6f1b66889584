#pragma once
// CommunityServerConfigError: the one error of decoding a community server
// configuration.
#include <cstdint>
#include <string>
#include <string_view>

namespace qorv_community_contract::server_config {

enum class CommunityServerConfigErrorKind : std::uint8_t {
  Malformed,           // not a document of this shape (every reading failure)
  UnsupportedVersion,  // read cleanly, but "schemaVersion" is not 1
  InvalidField,        // one value breaks its own rule; carries its path
  InvalidRelation,     // a value conflicts with another; carries the rule's path
  Allocation,          // memory ran out
  Canonicalization,    // the canonical form could not be built
};

struct CommunityServerConfigError {
  CommunityServerConfigErrorKind kind = CommunityServerConfigErrorKind::Malformed;
  // InvalidField and InvalidRelation: a dotted JSON path of static storage
  // ("network.udpPort"; array entries are not indexed). Empty otherwise.
  std::string_view path;

  static CommunityServerConfigError of(CommunityServerConfigErrorKind kind) { return {kind, {}}; }
  static CommunityServerConfigError field(std::string_view path) {
    return {CommunityServerConfigErrorKind::InvalidField, path};
  }
  static CommunityServerConfigError relation(std::string_view path) {
    return {CommunityServerConfigErrorKind::InvalidRelation, path};
  }
  bool operator==(const CommunityServerConfigError&) const = default;
};

// The display text: "Community configuration is malformed", "Community
// configuration version is unsupported", "Community configuration field
// {path} is invalid", "Community configuration relation {path} is invalid",
// "Community configuration allocation failed", "Community configuration
// canonicalization failed".
std::string message(const CommunityServerConfigError& error);

}  // namespace qorv_community_contract::server_config
