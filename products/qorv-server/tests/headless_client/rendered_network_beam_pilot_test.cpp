// The rendered client's network beam pilot: the start id it takes, and the
// one "armed" line of the scripted pilot it wraps.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_server/headless_client/rendered_network_beam_pilot.h"
#include "spy_host.h"

namespace qorv_server::headless_client {
namespace {

// A valid id of 32 digits. Several of the bad ids below are cut, lengthened or altered forms of
// it, so that one rule is broken at a time.
constexpr std::string_view kStartId = "0123456789abcdef0123456789abcdef";

// Borrows the text without copying it, so the text must outlive the span. The length comes from
// the view and not from a terminator, which lets the id with an embedded zero byte arrive whole.
std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(RenderedNetworkBeamPilot, AnIdThatIsNotThirtyTwoLowerCaseHexDigitsCreatesNoPilot) {
  const std::string upper = "0123456789ABCDEF0123456789abcdef";
  // The id with the zero byte is 16 + 1 + 15 = 32 characters long, so it has to be refused for its
  // content and not for its length.
  const std::string cases[] = {
      std::string(kStartId.substr(0, 31)),     // 31 characters
      std::string(kStartId) + "0",             // 33
      upper,                                   // upper-case hex
      "0123456789abcdeg0123456789abcdef",      // not hex
      std::string(kStartId.substr(0, 16)) + std::string(1, '\0') + std::string(kStartId.substr(17)),
      "",
  };
  for (const auto& id : cases) {
    SCOPED_TRACE(id);
    server_test::SpyHost host;
    const auto pilot = RenderedNetworkBeamPilot::try_new(host, bytes(id));
    ASSERT_FALSE(pilot);
    EXPECT_EQ(pilot.error().kind, RenderedNetworkBeamPilotErrorKind::InvalidStartId);
    EXPECT_EQ(message(pilot.error()), "rendered network beam pilot start id is invalid");
    // A created pilot logs its armed line, so an empty log shows that the id is checked before
    // that line is written.
    EXPECT_TRUE(host.lines.empty());
  }
}

TEST(RenderedNetworkBeamPilot, AValidIdArmsOneGatedBeamContactPilotWithSeed24) {
  server_test::SpyHost host;
  auto pilot = RenderedNetworkBeamPilot::try_new(host, bytes(kStartId));
  ASSERT_TRUE(pilot) << message(pilot.error());
  ASSERT_EQ(host.lines.size(), 1u);
  const auto& line = host.lines[0];
  EXPECT_EQ(line.category, "network");
  EXPECT_EQ(line.level, 1u);
  EXPECT_TRUE(line.message.starts_with("[headless-scripted-pilot-v1] phase=armed ")) << line.message;
  // The blanks on both sides belong to the match: without the last one, seed=24 would also be
  // found in seed=240.
  for (const std::string& field : std::vector<std::string>{" weapon_policy=network-beam-contact ", " start_gate=1 ", " started=0 ",
                                  " start_id=" + std::string(kStartId) + " ", " seed=24 "}) {
    EXPECT_NE(line.message.find(field), std::string::npos) << field << " in " << line.message;
  }
  // Gated: it waits for the start signal.
  EXPECT_FALSE(pilot->pilot().started());
}

}  // namespace
}  // namespace qorv_server::headless_client
