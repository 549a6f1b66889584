// The tooling half of the launch plan, read by the real reader from plans a
// fake host offers.
#include <gtest/gtest.h>

#include "qorv_game_product/tooling/tooling_launch.h"
#include "support/fake_product_host.h"
#include "support/launch_plan_text.h"

namespace tooling_launch_test {
namespace {

namespace gp = qorv_game_product;
namespace tl = qorv_game_product::tooling::launch;
using qorv_game_product_testing::FakeProductHost;
using qorv_game_product_testing::Journal;
using qorv_game_product_testing::launch_plan;

TEST(ToolingLaunch, VisualFixtureKinds) {
  const struct {
    std::uint32_t flags;
    std::optional<std::uint8_t> kind;
  } cases[] = {
      {0, 0},            {0x1 | 0x2 | 0x4 | 0x20 | 0x200 | 0x800, 0},  // no fixture bit
      {0x8, 1},          {0x10, 2},
      {0x40, 3},         {0x80, 4},
      {0x100 | 0x200, 5}, {0x400, 6},
      {0x1000, 7},       {0x2000 | 0x1, 8},
      {0x8 | 0x10, std::nullopt}, {0x2000 | 0x1000, std::nullopt},
      {16'383, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tl::decode_visual_fixture(c.flags), c.kind) << c.flags;
}

struct Read {
  Journal journal;
  FakeProductHost host{journal};
  std::expected<std::optional<tl::ToolingLaunch>, std::uint32_t> of(std::optional<std::string> plan) {
    host.plan = std::move(plan);
    return tl::read_tooling_launch(host);
  }
};

TEST(ToolingLaunch, AcceptedPlans) {
  Read r;
  const auto none = r.of(std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none) << "no plan, no tooling launch";

  const auto plain = r.of(launch_plan(6));
  ASSERT_TRUE(plain && *plain);
  EXPECT_EQ((*plain)->mode, gp::ToolingMode::None);

  const auto playtest = r.of(launch_plan(6, {{2, "2"}, {3, "10"}, {4, "+8194"}, {5, std::string(96, 's')},
                                             {20, std::string(255, 'x')}, {21, "teammate-label-acceptance-v1"},
                                             {22, "ready-team-v1|2500"}, {23, std::string(260, 'h')},
                                             {24, "explicit-current-launch"}}));
  ASSERT_TRUE(playtest && *playtest);
  EXPECT_EQ((*playtest)->mode, gp::ToolingMode::Playtest);
  EXPECT_EQ((*playtest)->camera, 10);
  EXPECT_EQ((*playtest)->flags, 8194u);
  EXPECT_EQ((*playtest)->fixture, 8);
  EXPECT_EQ((*playtest)->session, std::string(96, 's'));

  // Older plans end earlier; their later lines are not looked for.
  const auto old = r.of(launch_plan(3, {{2, "3"}, {20, "teammate-label-acceptance-v1"}}));
  ASSERT_TRUE(old && *old);
  EXPECT_EQ((*old)->mode, gp::ToolingMode::AssetPreview);
  // The selection bit is only refused without tooling.
  EXPECT_TRUE(r.of(launch_plan(6, {{2, "1"}, {4, "2"}})));
}

TEST(ToolingLaunch, EveryRefusalIs70) {
  const struct {
    const char* name;
    std::string plan;
  } cases[] = {
      {"mode 4", launch_plan(6, {{2, "4"}})},
      {"empty mode", launch_plan(6, {{2, ""}})},
      {"two-character mode", launch_plan(6, {{2, "02"}})},
      {"camera 11", launch_plan(6, {{3, "11"}})},
      {"camera with a leading zero", launch_plan(6, {{3, "01"}})},
      {"flags over 16383", launch_plan(6, {{4, "16384"}})},
      {"flags in hexadecimal", launch_plan(6, {{4, "0x8"}})},
      {"negative flags", launch_plan(6, {{4, "-1"}})},
      {"lone sign", launch_plan(6, {{4, "+"}})},
      {"two fixture bits", launch_plan(6, {{2, "2"}, {4, "24"}})},
      {"preview session of 97 bytes", launch_plan(6, {{5, std::string(97, 's')}})},
      {"preview session with a tab", launch_plan(6, {{5, "a\tb"}})},
      {"scenario line of 256 bytes", launch_plan(6, {{20, std::string(256, 'x')}})},
      {"scenario line with a C1 control", launch_plan(6, {{20, "a\xC2\x85"}})},
      {"teammate line", launch_plan(6, {{21, "teammate"}})},
      {"lobby line", launch_plan(6, {{22, "ready-team-v1|0"}})},
      {"endpoint of 261 bytes", launch_plan(6, {{23, std::string(261, 'h')}})},
      {"endpoint with a control byte", launch_plan(6, {{23, "host\x01"}})},
      {"community source", launch_plan(6, {{24, "elsewhere"}})},
      {"selection without tooling", launch_plan(6, {{4, "2"}})},
      {"trailing line feed", launch_plan(6) + "\n"},
      {"tag of another line count", "QRN6" + launch_plan(5).substr(4)},
      {"not UTF-8", launch_plan(6, {{19, "\xFF"}})},
      {"larger than the read", launch_plan(6, {{19, std::string(4096, 'n')}})},
  };
  Read r;
  for (const auto& c : cases) {
    const auto read = r.of(c.plan);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error(), 70u) << c.name;
  }
}

}  // namespace

}  // namespace tooling_launch_test
