/*
 * Gives the configuration enums their document spellings and turns a configuration error into a
 * readable sentence.
 */
#include "qorv_community_contract/server_config/error.h"
#include "qorv_community_contract/server_config/types.h"

namespace qorv_community_contract::server_config {

std::string_view text(CommunityEnvironment value) {
  // The spelling must equal the one the decoder accepts for this value. A value other than
  // InvitedAlpha falls back to "private-lan".
  return value == CommunityEnvironment::InvitedAlpha ? "invited-alpha" : "private-lan";
}

std::string_view text(CommunityJoinPolicy) { return "replace-bot"; }

std::string_view text(CommunityUdpExposure value) {
  return value == CommunityUdpExposure::Public ? "public" : "non-public";
}

std::string message(const CommunityServerConfigError& error) {
  switch (error.kind) {
    case CommunityServerConfigErrorKind::Malformed: return "Community configuration is malformed";
    case CommunityServerConfigErrorKind::UnsupportedVersion: return "Community configuration version is unsupported";
    // The path is inserted as it stands, so "udpPort" would read "Community configuration field
    // udpPort is invalid".
    case CommunityServerConfigErrorKind::InvalidField:
      return "Community configuration field " + std::string(error.path) + " is invalid";
    case CommunityServerConfigErrorKind::InvalidRelation:
      return "Community configuration relation " + std::string(error.path) + " is invalid";
    case CommunityServerConfigErrorKind::Allocation: return "Community configuration allocation failed";
    case CommunityServerConfigErrorKind::Canonicalization: return "Community configuration canonicalization failed";
  }
  // Reached only by a kind outside the cases above, so that the function still returns a text.
  return "Community configuration is malformed";
}

}  // namespace qorv_community_contract::server_config
