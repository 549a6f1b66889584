#pragma once
// Outcomes of decoding a changed configuration fixture, for tables of rows.
#include <functional>
#include <optional>
#include <string>

#include "qorv_community_contract/server_config/codec.h"
#include "test_json.h"

namespace community_test {

namespace server_config = qorv_community_contract::server_config;

// What decoding a document must give: success, or an error with its kind,
// path and display text.
struct ConfigOutcome {
  std::optional<server_config::CommunityServerConfigError> error;
  std::string text;  // the display text of `error`

  static ConfigOutcome decodes() { return {}; }
  static ConfigOutcome malformed() {
    return {server_config::CommunityServerConfigError::of(server_config::CommunityServerConfigErrorKind::Malformed),
            "Community configuration is malformed"};
  }
  static ConfigOutcome unsupported() {
    return {server_config::CommunityServerConfigError::of(
                server_config::CommunityServerConfigErrorKind::UnsupportedVersion),
            "Community configuration version is unsupported"};
  }
  static ConfigOutcome field(std::string_view path) {
    return {server_config::CommunityServerConfigError::field(path),
            "Community configuration field " + std::string(path) + " is invalid"};
  }
  static ConfigOutcome relation(std::string_view path) {
    return {server_config::CommunityServerConfigError::relation(path),
            "Community configuration relation " + std::string(path) + " is invalid"};
  }
};

// One change of the full configuration fixture and what decoding gives.
struct ConfigRow {
  std::string name;
  std::function<void(Json&)> change;
  ConfigOutcome expected;
};

// Decodes the fixture changed by each row (written without white space) and
// checks the outcome: kind, path and display text.
void check_config_rows(const std::vector<ConfigRow>& rows);

}  // namespace community_test
