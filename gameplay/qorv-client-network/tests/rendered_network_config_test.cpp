/*
 * Checks how client network configurations are built, which input is refused, and how the secrets
 * inside them are treated. Tables of rows go through the official and authority factories, which
 * return either a configuration or an error, and accepted ones are read back through their
 * accessors. The later tests drop, replace or move an official configuration while a scan watches
 * freed memory for the join ticket or the packet key.
 */
#include "qorv_client_network/rendered_network_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorv_testing/freed_memory_scan.h"

namespace rendered_network_config_test {
namespace {

using qorv_client_network::AuthorityRequest;
using qorv_client_network::OfficialConfigError;
using qorv_client_network::PacketKey;
using qorv_client_network::RenderedNetworkConfig;

const qorv_host_api::NetworkAddress kAddress = *qorv_host_api::NetworkAddress::try_new("arena.example");

// The bytes step by 7 and wrap at 256, so key_of(1) starts 1, 8, 15. Neighbours differ, which lets
// a check on one index tell the real key from a constant fill.
PacketKey key_of(std::uint8_t seed) {
  PacketKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + i * 7);
  return key;
}

// Only the ticket and the key vary here, so a refusal in the ticket table comes from the ticket
// itself.
std::expected<RenderedNetworkConfig, OfficialConfigError> official(std::string_view ticket,
                                                                   const PacketKey& key = key_of(1)) {
  return RenderedNetworkConfig::official(kAddress, 47070, std::nullopt, ticket, key, true, {});
}

TEST(RenderedNetworkConfig, OfficialTicketRules) {
  struct Row {
    std::string ticket;
    std::optional<OfficialConfigError> error;
  };
  // 768 bytes is the longest ticket accepted here and 769 is refused. An empty ticket counts as a
  // length error, while a space, a tab or a non-ASCII byte is a character error.
  const std::vector<Row> rows = {
      {std::string(768, 't'), std::nullopt},
      {"a.b", std::nullopt},
      {std::string(769, 't'), OfficialConfigError::TicketLength},
      {"", OfficialConfigError::TicketLength},
      {"ab cd", OfficialConfigError::TicketCharacters},
      {"ab\tcd", OfficialConfigError::TicketCharacters},
      {"ab\xc3\xa9", OfficialConfigError::TicketCharacters},
  };
  for (const auto& row : rows) {
    const auto config = official(row.ticket);
    if (row.error) {
      ASSERT_FALSE(config) << row.ticket.size();
      EXPECT_EQ(config.error(), *row.error) << row.ticket;
    } else {
      ASSERT_TRUE(config) << row.ticket;
      EXPECT_EQ(config->mode(), 3);
      EXPECT_EQ(config->join_ticket(), row.ticket);
      ASSERT_TRUE(config->packet_key());
      EXPECT_EQ((*config->packet_key())[1], key_of(1)[1]);
      EXPECT_TRUE(config->no_lobby());
    }
  }
}

TEST(RenderedNetworkConfig, AuthorityRules) {
  const auto base = [] {
    AuthorityRequest r;
    r.players_per_team = 4;
    r.server_name = "Local Arena";
    r.arena_path = "/maps/ridge/runtime-arena.json";
    return r;
  };
  const std::string name_129(129, 'n');
  struct Row {
    const char* what;
    AuthorityRequest request;
    bool accepted;
  };
  std::vector<Row> rows;
  rows.push_back({"plain", base(), true});
  {
    auto r = base();
    r.players_per_team = 0;
    rows.push_back({"0 per team", r, false});
    r.players_per_team = 13;
    rows.push_back({"13 per team", r, false});
    r.players_per_team = 12;
    rows.push_back({"12 per team", r, true});
  }
  {
    auto r = base();
    r.server_name = name_129;
    rows.push_back({"129-byte name", r, false});
    // The literal is split because a hex escape takes in all hex digits that follow, so "\x85b"
    // would be read as one escape.
    r.server_name = "a\xc2\x85" "b";
    rows.push_back({"U+0085 in name", r, false});
    r.server_name = "";
    rows.push_back({"empty name", r, false});
    // Starting again from base() gives the next row one fault only; the empty name would otherwise
    // cause the refusal by itself.
    r = base();
    r.arena_path = "";
    rows.push_back({"empty path", r, false});
    r = base();
    r.port = 4;
    rows.push_back({"port outside hosting", r, false});
  }
  {
    auto r = base();
    r.mode = 5;
    r.endpoint_kind = 1;
    r.identifier = 9;
    r.port = 47071;
    rows.push_back({"hosting with port", r, true});
    r.identifier = 16'777'217;
    rows.push_back({"identifier too large", r, false});
    // The identifier goes back to 9 so that port 0 is the only thing left to refuse. Adding
    // second_text below then makes the same request acceptable.
    r.identifier = 9;
    r.port = 0;
    rows.push_back({"hosting port 0 without second text", r, false});
    r.second_text = "peer";
    rows.push_back({"hosting port 0 with second text", r, true});
  }
  for (const auto& row : rows) {
    const auto config = RenderedNetworkConfig::authority(row.request);
    EXPECT_EQ(config.has_value(), row.accepted) << row.what;
    if (config) {
      EXPECT_EQ(config->mode(), row.request.mode);
      EXPECT_TRUE(config->authority_complete());
    }
  }
}

// The join ticket and the packet key are wiped when the configuration is
// dropped, and when a configuration is replaced by another.
TEST(RenderedNetworkConfig, SecretsAreWipedOnDropAndReplacement) {
  const std::string ticket = "ticket-payload.5f7c1e0a9b3d";
  const PacketKey key = key_of(0x41);
  {
    // The inner block destroys the configuration before the counters are read. Zero hits would
    // prove nothing if no memory had been freed, hence the check on freed().
    qorv_testing::FreedMemoryScan ticket_scan(std::span(reinterpret_cast<const std::uint8_t*>(ticket.data()), ticket.size()));
    { auto config = official(ticket, key); ASSERT_TRUE(config); }
    EXPECT_GT(ticket_scan.freed(), 0u);
    EXPECT_EQ(ticket_scan.hits(), 0u);
  }
  {
    qorv_testing::FreedMemoryScan key_scan(key);
    { auto config = official(ticket, key); ASSERT_TRUE(config); }
    EXPECT_EQ(key_scan.hits(), 0u);
  }
  // These pattern vectors live until the loop ends, after each scan is gone, so freeing them
  // cannot count as a hit.
  for (const auto& pattern : {std::vector<std::uint8_t>(ticket.begin(), ticket.end()),
                              std::vector<std::uint8_t>(key.begin(), key.end())}) {
    qorv_testing::FreedMemoryScan scan(pattern);
    auto config = official(ticket, key);
    ASSERT_TRUE(config);
    *config = RenderedNetworkConfig::offline();
    EXPECT_FALSE(config->join_ticket());
    EXPECT_FALSE(config->packet_key());
    EXPECT_GT(scan.freed(), 0u);
    EXPECT_EQ(scan.hits(), 0u);
  }
}

// A ticket as short as "abc" usually sits inside the string object, where a move may simply copy
// the characters. The source must therefore be seen to give its ticket up.
TEST(RenderedNetworkConfig, MovedConfigurationKeepsItsSecrets) {
  auto config = official("abc");
  ASSERT_TRUE(config);
  RenderedNetworkConfig moved = std::move(*config);
  EXPECT_EQ(moved.join_ticket(), "abc");
  EXPECT_FALSE(config->join_ticket());
}

}  // namespace

}  // namespace rendered_network_config_test
