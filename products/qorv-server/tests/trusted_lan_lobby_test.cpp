// Who a trusted-LAN lobby slot shows and the names eliminations are
// journalled under, for each kind of seat holder.
#include "qorv_server/trusted_lan/lobby.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorv_server/lobby_lifecycle.h"
#include "qorv_server/trusted_lan/trusted_lan.h"

namespace trusted_lan_lobby_test {
namespace {

namespace lan = qorv_server::trusted_lan;
namespace proto = qorv_protocol;
namespace phase = qorv_server::lobby_lifecycle::phase;
using proto::LobbyController;

lan::TrustedLanSession seated(std::uint8_t seat, std::string_view name, bool admitted, bool ready) {
  lan::TrustedLanSession session;
  session.seat = seat;
  session.map_admission = admitted ? lan::map_admission::kAdmitted : lan::map_admission::kPending;
  session.display_name = *proto::LobbyDisplayName::try_new(name);
  session.ready = ready;
  return session;
}

class TrustedLanSeats : public ::testing::Test {
 protected:
  void SetUp() override {
    sessions.push_back(seated(1, "Vera", true, true));
    sessions.push_back(seated(2, "Ilko", true, false));
    sessions.push_back(seated(3, "Dagny", false, true));  // still verifying its map
    local.emplace();
    local->seat = 0;
    local->display_name = *proto::LobbyDisplayName::try_new("Host Pilot");
    local->ready = false;
    lan::TrustedLanReconnectLease lease;
    lease.session = seated(5, "Gone", true, true);
    leases.push_back(lease);
  }

  std::vector<lan::TrustedLanSession> sessions;
  std::optional<lan::TrustedLanLocalPeer> local;
  std::vector<lan::TrustedLanReconnectLease> leases;
};

TEST_F(TrustedLanSeats, LobbySlotsShowHumansSeatsInVerificationAndShippingBots) {
  struct Case {
    std::uint8_t id;
    std::uint8_t team_code;
    std::uint8_t phase;
    std::string name;
    LobbyController controller;
    bool ready;
  };
  const std::vector<Case> cases{
      // In the lobby a human owns the slot whether ready or not.
      {0, 1, phase::kLobby, "Host Pilot", LobbyController::Human, false},
      {2, 1, phase::kLobby, "Ilko", LobbyController::Human, false},
      // Once the round is under way only a ready human flies it.
      {0, 1, phase::kRunning, "Host Pilot", LobbyController::Bot, false},
      {1, 1, phase::kCountdown, "Vera", LobbyController::Human, true},
      {2, 1, phase::kIntermission, "Ilko", LobbyController::Bot, false},
      // A seat whose map is not verified yet shows its number, never ready.
      {3, 1, phase::kLobby, "Bot 4", LobbyController::Bot, false},
      // A reconnect lease keeps the seat, but the lobby shows its bot.
      {5, 1, phase::kLobby, "Sparrow", LobbyController::Bot, false},
      {11, 2, phase::kLobby, "Kestrel", LobbyController::Bot, false},
      {16, 2, phase::kLobby, "Kestrel", LobbyController::Bot, false},
      {20, 2, phase::kLobby, "Sparrowhawk", LobbyController::Bot, false},
      {21, 2, phase::kLobby, "Rorarizivo", LobbyController::Bot, false},
      {23, 2, phase::kRunning, "Falcon", LobbyController::Bot, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "player " << int{c.id} << " phase " << int{c.phase});
    const auto slot = lan::lobby::lobby_slot(c.id, c.team_code, sessions, local, c.phase);
    ASSERT_TRUE(slot) << slot.error().text;
    EXPECT_EQ(slot->player_id, c.id);
    EXPECT_EQ(slot->team, c.team_code == 1 ? proto::ReplicatedTeam::A : proto::ReplicatedTeam::B);
    EXPECT_EQ(slot->display_name.as_str(), c.name);
    EXPECT_EQ(slot->controller, c.controller);
    EXPECT_EQ(slot->ready, c.ready);
  }
}

TEST_F(TrustedLanSeats, LobbySlotWithoutADisplayNameIsRefused) {
  sessions[0].display_name = {};
  const auto slot = lan::lobby::lobby_slot(1, 1, sessions, local, phase::kLobby);
  ASSERT_FALSE(slot);
  EXPECT_EQ(slot.error().kind, lan::lobby::TrustedLanLobbyPublisherErrorKind::Name);
  EXPECT_EQ(slot.error().text, "trusted LAN lobby name is invalid");
}

TEST_F(TrustedLanSeats, EliminationNamesFollowTheSeatHolder) {
  const std::vector<std::pair<std::uint8_t, std::string>> cases{
      {0, "Host Pilot"}, {1, "Vera"},    {2, "Ilko"},    {3, "Bot 4"},
      // Unlike the lobby, a lease's seat is named by its number.
      {5, "Bot 6"},      {11, "Kestrel"}, {16, "Kestrel"}, {22, "Raptor"},
  };
  for (const auto& [id, expected] : cases) {
    const auto name = lan::elimination::trusted_elimination_name(id, sessions, leases, local);
    ASSERT_TRUE(name) << int{id};
    EXPECT_EQ(name->as_str(), expected) << int{id};
  }
  sessions[0].display_name = {};
  const auto refused = lan::elimination::trusted_elimination_name(1, sessions, leases, local);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, lan::TrustedLanServerErrorKind::EliminationName);
  EXPECT_EQ(refused.error().text, "trusted LAN elimination display name is invalid");
}

TEST(TrustedLanShippingBots, EveryNameIsAValidDisplayName) {
  for (std::uint8_t id = 0; id < 24; ++id) {
    EXPECT_TRUE(proto::LobbyDisplayName::try_new(lan::shipping_bot_name(id))) << int{id};
  }
}

}  // namespace

}  // namespace trusted_lan_lobby_test
