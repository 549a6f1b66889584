// QuickPlayControl::confirm_pending_control: when a pending control
// generation is confirmed, what the confirmation changes and what it logs.
#include "qorv_game_product/community/quick_play_control.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../support/fake_product_host.h"

namespace {

namespace gp = qorv_game_product;
using qorv_game_product_testing::FakeProductHost;
using qorv_game_product_testing::Journal;

// A quick play waiting for generation 5 of player 3, acknowledgement 41.
gp::QuickPlayControl waiting() {
  // The four fields set here meet each condition that confirm_pending_control checks, so a call
  // with generation 5, acknowledged true and player 3 confirms. Tests start from this state and
  // alter only what they are about.
  gp::QuickPlayControl c;
  c.pending = 5;
  c.acknowledgement = 41;
  c.expected_player = 3;
  c.stage = gp::quick_play_stage::kDeploying;
  return c;
}

// Each refusing row differs from one of the two confirming rows in a single input, so a failure
// points at one condition. Acknowledgement 0 counts as no value, and a confirmed generation blocks
// only its own repeat: 4 lets 5 through, 5 does not.
TEST(QuickPlayControl, ConfirmsOnlyTheAcknowledgedPendingGenerationOfTheExpectedPlayer) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> pending;
    std::uint64_t acknowledgement;
    std::optional<std::uint64_t> confirmed;
    std::uint64_t generation;
    bool acknowledged;
    std::uint8_t player;
    bool confirms;
  };
  const Case cases[] = {
      {"first confirmation", 5, 41, std::nullopt, 5, true, 3, true},
      {"a new generation after one", 5, 41, 4, 5, true, 3, true},
      {"no acknowledgement value", 5, 0, std::nullopt, 5, true, 3, false},
      {"nothing pending", std::nullopt, 41, std::nullopt, 5, true, 3, false},
      {"another generation", 5, 41, std::nullopt, 6, true, 3, false},
      {"not acknowledged", 5, 41, std::nullopt, 5, false, 3, false},
      {"another player", 5, 41, std::nullopt, 5, true, 2, false},
      {"already confirmed", 5, 41, 5, 5, true, 3, false},
      {"not acknowledged after one", 5, 41, 4, 5, false, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Journal journal;
    FakeProductHost host{journal};
    gp::QuickPlayControl control = waiting();
    control.pending = c.pending;
    control.acknowledgement = c.acknowledgement;
    control.confirmed = c.confirmed;
    // Rows start with different values, so a refusal is compared with the row's own state before
    // the call.
    const gp::QuickPlayControl before = control;
    // False is expected for confirming and refusing rows alike: the result does not tell whether
    // control was confirmed, so the checks below read the fields and the log.
    EXPECT_FALSE(control.confirm_pending_control(host, c.generation, c.acknowledged, c.player));
    if (c.confirms) {
      EXPECT_EQ(control.confirmed, c.generation);
      EXPECT_EQ(control.stage, gp::quick_play_stage::kControl);
      EXPECT_EQ(control.acknowledgement, 0u);
      // The message shows ack=41 although the field is 0 after the call, so the value has to be
      // taken for the line before it is cleared.
      EXPECT_EQ(host.lines_of("quick-play"),
                std::vector<std::string>{"[quick-play] authoritative control confirmed generation=5 player=3 ack=41"});
      EXPECT_EQ(host.logs.back().level, 1u);
    } else {
      EXPECT_EQ(control.confirmed, before.confirmed);
      EXPECT_EQ(control.stage, before.stage);
      EXPECT_EQ(control.acknowledgement, before.acknowledgement);
      EXPECT_TRUE(host.logs.empty());
    }
  }
}

// Once confirmed, the same generation is not confirmed again (its
// acknowledgement value is spent); the next pending generation with a new
// value is.
TEST(QuickPlayControl, ASecondConfirmationNeedsANewGenerationAndValue) {
  Journal journal;
  FakeProductHost host{journal};
  gp::QuickPlayControl control = waiting();
  EXPECT_FALSE(control.confirm_pending_control(host, 5, true, 3));
  // The repeat also returns false, so the log count of 1 is what shows that it did nothing.
  EXPECT_FALSE(control.confirm_pending_control(host, 5, true, 3));
  EXPECT_EQ(host.logs.size(), 1u);
  // Confirmed is still 5 and the stage is already kControl; neither holds back generation 9 once
  // it has its own nonzero acknowledgement.
  control.pending = 9;
  control.acknowledgement = 77;
  EXPECT_FALSE(control.confirm_pending_control(host, 9, true, 3));
  EXPECT_EQ(control.confirmed, 9u);
  EXPECT_EQ(host.logs.back().message, "[quick-play] authoritative control confirmed generation=9 player=3 ack=77");
}

// True means that the host did not take the log line, not that control was refused. The state
// change is kept, and since the acknowledgement is back to 0, calling again would not write the
// line.
TEST(QuickPlayControl, AnUnwrittenLineIsReportedButTheConfirmationStands) {
  Journal journal;
  FakeProductHost host{journal};
  host.rejected_log_category = "quick-play";
  gp::QuickPlayControl control = waiting();
  EXPECT_TRUE(control.confirm_pending_control(host, 5, true, 3));
  EXPECT_EQ(control.confirmed, 5u);
  EXPECT_EQ(control.stage, gp::quick_play_stage::kControl);
  EXPECT_EQ(control.acknowledgement, 0u);
}

TEST(QuickPlayControl, StageNames) {
  EXPECT_EQ(gp::quick_play_stage_name(gp::quick_play_stage::kSecureConnection), "secure-connection");
  EXPECT_EQ(gp::quick_play_stage_name(gp::quick_play_stage::kDeploying), "deploying");
  EXPECT_EQ(gp::quick_play_stage_name(gp::quick_play_stage::kControl), "control");
  EXPECT_EQ(gp::quick_play_stage_name(gp::quick_play_stage::kFailed), "failed");
}

}  // namespace
