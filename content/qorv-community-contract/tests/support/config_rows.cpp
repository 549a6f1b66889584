/*
 * Runs a table of rows against the configuration decoder, each on its own copy of the parsed
 * fixture, so one row's change never reaches the next.
 */
#include "config_rows.h"

#include <gtest/gtest.h>

namespace community_test {

void check_config_rows(const std::vector<ConfigRow>& rows) {
  const Json full = fixture(kConfigFixture);
  for (const ConfigRow& row : rows) {
    SCOPED_TRACE(row.name);
    Json document = full;
    row.change(document);
    const std::string bytes = render(document);
    const auto decoded = server_config::CommunityServerConfigCodec::decode(bytes);
    if (!row.expected.error) {
      EXPECT_TRUE(decoded.has_value()) << server_config::message(decoded.error());
      continue;
    }
    // Ends the whole table on failure, since error() below needs a refused document.
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), *row.expected.error) << server_config::message(decoded.error());
    EXPECT_EQ(server_config::message(decoded.error()), row.expected.text);
  }
}

}  // namespace community_test
