// The tracking state: the notification stack, relay-request feedback, the
// elimination feed, hangar-core status, the launch bay and the end of the
// live view, driven through TrackingUi::update over the real default arena
// and real strategic states; and the conversions, projection, grid cells,
// minimap image and arrow, relay status, control hints and telemetry name.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "match_ui/match_ui_fixture.h"
#include "qorv_game_product/match_ui/surface.h"
#include "qorv_game_product/match_ui/tracking_ui.h"
#include "qorv_player_input/bindings.h"
#include "qorv_presentation/camera.h"
#include "qorv_protocol/strategic_records.h"
#include "qorv_simulation/match_command.h"

namespace tracking_state_test {
namespace {

using namespace match_ui_test;
namespace tr = qorv_game_product::match_ui::tracking;
namespace support = qorv_game_product::match_ui::tracking::support;
using Rejection = qorv_simulation::MatchCommandRejectionKind;
using mu::TrackingInput;
using mu::TrackingUi;

// Both ids differ from the positions the players take in Frame's lists (0 and 1), so code that
// mixes up a slot id with a list index would find the wrong entry or none.
constexpr std::uint8_t kLocal = 3;
constexpr std::uint8_t kEnemy = 14;

// Flattens the stack oldest first, so one comparison checks the wording, the order and the number
// of notifications together.
std::vector<std::string> texts(const TrackingUi& ui) {
  std::vector<std::string> out;
  for (const auto& n : ui.notifications) out.push_back(n.text);
  return out;
}

// Builds an undamaged, active entry and leaves the rest at their defaults. The launch tests rely
// on that: they set materializing or materialization_queued themselves, on top of this.
tr::ShipEntry ship(std::uint8_t slot) {
  tr::ShipEntry entry;
  entry.presence = tr::kShipPresent;
  entry.slot = slot;
  entry.hull = 100.0f;
  entry.active = 1;
  return entry;
}

// A live frame of the default arena: the local player on CROWN (team 1,
// the team-a hangar's team) in a playing lobby with a countdown, its ship
// active, one enemy. Each test edits what it needs, then steps.
struct Frame {
  // Frame owns everything that input points at. A TrackingInput filled by step() is therefore good
  // only while its Frame lives, and the strategic state only until the next step() replaces it.
  mu::LobbyView lobby;
  tr::ShipList ships;
  StateRecords records;
  std::optional<qorv_protocol::StrategicState> strategic;
  qorv_arena_data::PreparedArena arena = default_arena();
  TrackingInput input;

  Frame() {
    lobby.phase = mu::kPhasePlaying;
    lobby.countdown_ms = 90000;
    lobby.arena_id = "rift-crucible";
    lobby.slots.push_back({kLocal, mu::kCrown, true, true, "Local"});
    lobby.slots.push_back({kEnemy, mu::kRoots, false, true, "Foe"});
    ships.entries[0] = ship(kLocal);
    ships.entries[1] = ship(kEnemy);
    ships.count = 2;
    input.local_known = true;
    input.local_slot = kLocal;
    // Short enough that a few steps use up almost none of a notification's five seconds, so tests
    // can compare the stack after several frames without losing entries to age.
    input.delta = 1.0f / 60.0f;
  }
  tr::ShipEntry& local() { return ships.entries[0]; }
  // One update with the frame's records.
  void step(TrackingUi& ui) {
    // The state is rebuilt on each step, so edits to records made between steps take effect. The
    // pointers are set again too, which overwrites a lobby, ships, strategic or arena pointer a
    // test put into input; tests that need a different or null one call ui.update directly.
    strategic = records.build();
    input.lobby = &lobby;
    input.ships = &ships;
    input.strategic = &*strategic;
    input.arena = &arena;
    ui.update(input);
  }
};

// ---- notifications ----

TEST(TrackingNotifications, StackKeepsTheNewestEightAndCutsTextsAt256Characters) {
  TrackingUi ui;
  // Nine pushes onto a stack of eight push out N1, which leaves N2 at the front and N9 at the
  // back.
  for (int i = 1; i <= 9; ++i) ui.push_notification("N" + std::to_string(i));
  ASSERT_EQ(ui.notifications.size(), 8u);
  EXPECT_EQ(ui.notifications.front().text, "N2");
  EXPECT_EQ(ui.notifications.back().text, "N9");
  EXPECT_FLOAT_EQ(ui.notifications.back().remaining, 5.0f);

  // Characters, not bytes: 300 two-byte characters keep 256 of them.
  std::string accented;
  // The text is 600 bytes long. Keeping 256 characters of two bytes each leaves 512 bytes, whereas
  // a cut at 256 bytes would keep just 128 characters.
  for (int i = 0; i < 300; ++i) accented += "\u00e9";
  ui.push_notification(accented);
  EXPECT_EQ(ui.notifications.back().text, accented.substr(0, 512));
  ui.push_notification(std::string(300, 'a'));
  EXPECT_EQ(ui.notifications.back().text, std::string(256, 'a'));
  // Text exactly at the limit is kept whole, so the cut starts with the 257th character.
  ui.push_notification(std::string(256, 'b'));
  EXPECT_EQ(ui.notifications.back().text.size(), 256u);
  // Text that is not UTF-8 becomes empty.
  ui.push_notification("bad \xff byte");
  EXPECT_EQ(ui.notifications.back().text, "");
}

TEST(TrackingNotifications, ListedForFiveSecondsOfFrameTimeAndNotAgedByBadDeltas) {
  TrackingUi ui;
  ui.push_notification("HELLO");
  // An otherwise default input is enough here, because ageing depends on delta and not on a lobby,
  // ships or strategic state.
  TrackingInput input;
  // A negative step must not lengthen an entry's life, and a NaN would spoil the remaining time
  // for good, since every later subtraction would also give NaN.
  for (float bad : {-1.0f, -0.0f, std::numeric_limits<float>::quiet_NaN()}) {
    input.delta = bad;
    ui.update(input);
  }
  ASSERT_EQ(ui.notifications.size(), 1u);
  EXPECT_FLOAT_EQ(ui.notifications[0].remaining, 5.0f);
  input.delta = 0.5f;
  // One half is exact in binary, so ten steps bring 5.0 down to exactly 0 with no rounding error.
  // An entry with nothing left is still listed; the next millisecond takes it below zero and
  // removes it.
  for (int i = 0; i < 10; ++i) ui.update(input);  // exactly 5.0 s
  ASSERT_EQ(texts(ui), std::vector<std::string>{"HELLO"});
  input.delta = 0.001f;
  ui.update(input);
  EXPECT_TRUE(ui.notifications.empty());
}

// ---- relay-request feedback ----

TEST(TrackingRelayFeedback, OneNotificationPerRequestIdentityWithTheOutcomesText) {
  struct Row {
    tr::RelayRequestOutcome outcome;
    const char* text;  // null: no notification
  };
  // Pending and Accepted stay silent. Rejections with their own wording come next, and the last
  // two rows show reasons without one sharing the text of NoBuildableRelay.
  const std::vector<Row> rows{
      {{tr::RelayOutcome::Pending, {}}, nullptr},
      {{tr::RelayOutcome::Accepted, {}}, nullptr},
      {{tr::RelayOutcome::NoBuildableRelay, {}}, "NO BUILDABLE RELAY IN RANGE"},
      {{tr::RelayOutcome::Rejected, Rejection::OutOfRange}, "RELAY OUT OF RANGE // MOVE CLOSER"},
      {{tr::RelayOutcome::Rejected, Rejection::OutOfConstructionReach},
       "RELAY OFFLINE // CAPTURE A CONNECTED NODE FIRST"},
      {{tr::RelayOutcome::Rejected, Rejection::DeploymentBayBlocked},
       "RELAY BAY OCCUPIED // CLEAR THE NODE AND RETRY"},
      {{tr::RelayOutcome::Rejected, Rejection::InsufficientEnergy}, "RELAY DEPLOYMENT // INSUFFICIENT ENERGY"},
      {{tr::RelayOutcome::Rejected, Rejection::TargetOccupied}, "NO BUILDABLE RELAY IN RANGE"},
      {{tr::RelayOutcome::Rejected, Rejection::OutOfOrder}, "NO BUILDABLE RELAY IN RANGE"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    TrackingUi ui;
    TrackingInput input;
    input.relay_outcome = rows[i].outcome;
    // The identity is what marks a request as new. Each row gets its own number and a fresh
    // TrackingUi, so nothing remembered from an earlier row can suppress its text.
    input.relay_request_identity = 40 + i;
    ui.update(input);
    // The outcome stays in the input for as many frames as the caller leaves it there. The second
    // update would add a second copy if announcements were made per frame and not per identity.
    ui.update(input);  // the same request again
    if (rows[i].text == nullptr) {
      EXPECT_TRUE(ui.notifications.empty());
    } else {
      EXPECT_EQ(texts(ui), std::vector<std::string>{rows[i].text});
    }
  }
}

TEST(TrackingRelayFeedback, AFrameWithoutOutcomeForgetsTheIdentityAndAMissingIdentityAnnouncesNothing) {
  TrackingUi ui;
  TrackingInput input;
  input.relay_outcome = tr::RelayRequestOutcome{tr::RelayOutcome::NoBuildableRelay, {}};
  // An outcome without an identity is not announced, and it does not use up the announcement
  // either: the same outcome with identity 7 is announced on the next update.
  ui.update(input);  // no identity
  EXPECT_TRUE(ui.notifications.empty());
  input.relay_request_identity = 7;
  ui.update(input);
  // Identity 7 stays in the input while the outcome is gone. That one frame makes the UI forget 7,
  // so the same request is announced again and the count reaches two.
  input.relay_outcome.reset();
  ui.update(input);
  input.relay_outcome = tr::RelayRequestOutcome{tr::RelayOutcome::NoBuildableRelay, {}};
  ui.update(input);
  EXPECT_EQ(ui.notifications.size(), 2u);
  // deactivate forgets it too.
  ui.deactivate();
  ui.update(input);
  EXPECT_EQ(ui.notifications.size(), 1u);
}

// ---- elimination feed ----

tr::EliminationNotice notice(std::uint8_t victim, std::optional<std::uint8_t> by, std::string name,
                             std::string line) {
  return {victim, by, std::move(name), std::move(line)};
}

TEST(TrackingEliminations, FeedLinesAreTakenUpToAnEmptySlotAndTheLocalVictimNamesItsEliminator) {
  Frame frame;
  tr::EliminationRing ring;
  ring.push(notice(kEnemy, kLocal, "Local", "LOCAL DESTROYED FOE"));
  ring.push(notice(kLocal, kEnemy, "Foe", "FOE DESTROYED LOCAL"));
  ring.push(notice(kEnemy, kEnemy, "Foe", "FOE SELF-DESTRUCTED"));
  // The third event is removed from the middle of the ring's bookkeeping, which still counts
  // three. The walk stops at the gap, so two lines reach the stack.
  ring.events[2].reset();  // an empty slot ends the walk
  frame.input.eliminations = &ring;
  frame.input.delta = 2.0f;
  // A local ship that is active with hull left clears the message, as the end of this test shows,
  // so the ship has to be down for the message to remain.
  frame.local().active = 0;  // the local ship is down
  frame.local().hull = 0.0f;
  TrackingUi ui;
  frame.step(ui);
  EXPECT_EQ(texts(ui), (std::vector<std::string>{"LOCAL DESTROYED FOE", "FOE DESTROYED LOCAL"}));
  // The message holds the eliminator's name from the event, not the feed line, which goes to the
  // notifications.
  EXPECT_EQ(ui.elimination_message, "Foe");
  // Reading empties the ring completely, even though the walk ended early at the empty slot.
  // Without that, the next frame would announce the same lines again.
  EXPECT_EQ(ring.unread, 0u);
  EXPECT_EQ(ring.head, 0u);

  // The message ages by frame time (from the frame that set it) up to
  // 60 s, until the ship is back.
  EXPECT_FLOAT_EQ(ui.elimination_seconds, 2.0f);
  frame.step(ui);
  EXPECT_FLOAT_EQ(ui.elimination_seconds, 4.0f);
  // 4 s plus 100 s would be 104 s, so the result shows the cap and not the sum.
  frame.input.delta = 100.0f;
  frame.step(ui);
  EXPECT_FLOAT_EQ(ui.elimination_seconds, 60.0f);
  frame.local().active = 1;
  // Half a point of hull is enough: the ship counts as back when it is active with some hull left,
  // not when it is fully repaired.
  frame.local().hull = 0.5f;
  frame.step(ui);
  EXPECT_FALSE(ui.elimination_message);
}

TEST(TrackingEliminations, NoMessageForAnotherVictimASelfEliminationOrANamelessEliminator) {
  // Each event fails for one reason: the victim is someone else, the victim eliminated itself, or
  // there is no name to show. The feed line is still pushed in all three cases, hence the one
  // notification.
  for (const auto& event : {notice(kEnemy, 5, "Someone", "x"), notice(kLocal, kLocal, "Local", "x"),
                            notice(kLocal, std::nullopt, "", "x")}) {
    Frame frame;
    frame.local().active = 0;
    tr::EliminationRing ring;
    ring.push(event);
    frame.input.eliminations = &ring;
    TrackingUi ui;
    frame.step(ui);
    EXPECT_FALSE(ui.elimination_message);
    EXPECT_EQ(ui.notifications.size(), 1u);
  }
  // Without an eliminator slot the name still counts (an environment kill
  // carrying a name); invalid UTF-8 lines are pushed empty.
  Frame frame;
  frame.local().active = 0;
  tr::EliminationRing ring;
  // A lone 0xC3 announces a two-byte character whose second byte is missing, so the line is
  // invalid. It still takes a place in the stack as an empty entry and does not stop the name from
  // being shown.
  ring.push(notice(kLocal, std::nullopt, "Turret", "\xc3"));
  frame.input.eliminations = &ring;
  TrackingUi ui;
  frame.step(ui);
  EXPECT_EQ(ui.elimination_message, "Turret");
  EXPECT_EQ(texts(ui), std::vector<std::string>{""});
}

TEST(TrackingEliminations, AFullRingDropsItsOldestEvent) {
  tr::EliminationRing ring;
  // The loop runs one past the capacity of 32, pushing E0 to E32, so E0 is overwritten. Of the
  // events E1 to E32 that are read, a stack of eight keeps E25 to E32.
  for (std::size_t i = 0; i <= tr::EliminationRing::kCapacity; ++i) {
    ring.push(notice(kEnemy, std::nullopt, "", "E" + std::to_string(i)));
  }
  Frame frame;
  frame.input.eliminations = &ring;
  TrackingUi ui;
  frame.step(ui);
  // The stack shows the newest eight of the 32 taken.
  EXPECT_EQ(ui.notifications.front().text, "E25");
  EXPECT_EQ(ui.notifications.back().text, "E32");
}

// ---- hangar cores ----

TEST(TrackingHangarCores, ACoreDroppingToZeroOrComingBackIsAnnouncedForItsOwner) {
  Frame frame;
  TrackingUi ui;
  // The first frame has nothing to compare with, so it records which cores are up and announces
  // nothing, even for a core that is already down.
  frame.records.hangars[0].health = 0;  // already down on the first frame
  frame.step(ui);
  EXPECT_TRUE(ui.notifications.empty());
  // One point of health already counts as up. Both cores change in the same frame, and the texts
  // come in hangar order: the player's own at index 0, then the enemy's at index 1.
  frame.records.hangars[0].health = 1;
  frame.records.hangars[1].health = 0;
  frame.step(ui);
  EXPECT_EQ(texts(ui), (std::vector<std::string>{"POWER CORE RECLAIMED \u2022 RESPAWNS ONLINE",
                                                 "ENEMY POWER CORE DESTROYED \u2022 RESPAWNS LOCKED"}));
  // A change between two non-zero values says nothing.
  frame.records.hangars[0].health = 2500;
  frame.step(ui);
  EXPECT_EQ(ui.notifications.size(), 2u);

  // The other team's view of the same event.
  Frame roots;
  // The player changes sides while the hangars stay put, so hangar 0 now belongs to the enemy and
  // its loss gets the enemy wording.
  roots.lobby.slots[0].team = mu::kRoots;
  TrackingUi other;
  // This first step records both cores as up. Without it, the zero below would be the first value
  // seen and would pass silently.
  roots.step(other);
  roots.records.hangars[0].health = 0;
  roots.step(other);
  EXPECT_EQ(texts(other), std::vector<std::string>{"ENEMY POWER CORE DESTROYED \u2022 RESPAWNS LOCKED"});
}

TEST(TrackingHangarCores, AFrameWithoutStrategicStateMakesTheNextOneOnlyRemember) {
  Frame frame;
  TrackingUi ui;
  frame.step(ui);
  frame.input.strategic = nullptr;
  // update is called directly because step() would fill the strategic pointer in again.
  ui.update(frame.input);
  EXPECT_FALSE(ui.core_states_known);
  // The core falls while the UI holds no remembered states. The next frame takes zero as its
  // starting point and does not report a loss it never saw happen.
  frame.records.hangars[1].health = 0;
  frame.step(ui);
  EXPECT_TRUE(ui.notifications.empty());
  EXPECT_TRUE(ui.core_states_known);
}

// ---- launch bay ----

TEST(TrackingLaunchBay, MaterialisationCountsDownInTenths) {
  struct Row {
    std::uint16_t ticks;
    std::optional<std::uint16_t> tenths;  // none: no status
  };
  // 300 ticks make up the 5.0 s shown, so six ticks are one tenth. At 6 ticks, 294 remain and give
  // 49. At 299, the single tick left is rounded up to 1, so a running countdown does not show
  // zero. At 300 the status disappears although materializing is still set.
  for (const Row& row : {Row{0, 50}, Row{6, 49}, Row{299, 1}, Row{300, std::nullopt}}) {
    SCOPED_TRACE(row.ticks);
    Frame frame;
    frame.local().materializing = 1;
    frame.local().materialization_ticks = row.ticks;
    TrackingUi ui;
    frame.step(ui);
    if (row.tenths) {
      EXPECT_EQ(ui.launch_status(), "SHIP MATERIALIZATION IN PROGRESS");
      EXPECT_TRUE(ui.launch_countdown_visible());
      EXPECT_EQ(ui.launch_countdown_tenths(), *row.tenths);
    } else {
      EXPECT_FALSE(ui.launch_status());
      EXPECT_FALSE(ui.launch_countdown_visible());
    }
  }
}

TEST(TrackingLaunchBay, QueuedThenReleasedAnnouncesBothAndNothingAfterDeactivate) {
  Frame frame;
  TrackingUi ui;
  // Leaving the unknown state is silent whichever way it goes. This step is needed so that the
  // queueing below counts as a change from a known state and is announced.
  frame.step(ui);  // unknown -> not queued, silently
  EXPECT_TRUE(ui.notifications.empty());
  frame.local().materialization_queued = 1;
  frame.local().active = 0;
  frame.step(ui);
  EXPECT_EQ(ui.launch_status(), "WAITING FOR CLEAR LAUNCH BAY");
  EXPECT_FALSE(ui.launch_countdown_visible());
  frame.step(ui);  // still queued: no repeat
  frame.local().materialization_queued = 0;
  // The ready text needs the ship to be active when the queue flag clears; the next test clears
  // the flag with the ship inactive and expects silence.
  frame.local().active = 1;
  frame.step(ui);
  EXPECT_EQ(texts(ui),
            (std::vector<std::string>{"LAUNCH QUEUE \u2022 WAITING FOR CLEAR BAY", "LAUNCH BAY READY"}));
  EXPECT_FALSE(ui.launch_status());

  ui.deactivate();
  EXPECT_EQ(ui.launch_state, TrackingUi::kLaunchUnknown);
  // The ship is queued on the first frame after deactivate. The status line appears at once, but
  // the queue notification does not, because the state before it was unknown.
  frame.local().materialization_queued = 1;
  frame.step(ui);
  EXPECT_TRUE(ui.notifications.empty());
  EXPECT_EQ(ui.launch_status(), "WAITING FOR CLEAR LAUNCH BAY");
}

TEST(TrackingLaunchBay, ReleasedWhileInactiveReturnsSilentlyAndTheStatusNeedsALivePlayingRound) {
  Frame frame;
  TrackingUi ui;
  // The first frame goes straight from unknown to queued, so no queue text is pushed and the empty
  // stack below speaks for the release alone.
  frame.local().materialization_queued = 1;
  frame.step(ui);
  frame.local().materialization_queued = 0;
  frame.local().active = 0;
  frame.step(ui);
  EXPECT_TRUE(ui.notifications.empty());
  EXPECT_EQ(ui.launch_state, TrackingUi::kLaunchNotQueued);

  // Starts from a frame that would show the waiting status, breaks one condition, and returns true
  // if the status is hidden. The state must also read not queued, so a UI that merely stayed
  // unknown would fail.
  const auto hidden_by = [&](auto&& change) {
    Frame f;
    f.local().materialization_queued = 1;
    change(f);
    TrackingUi t;
    f.step(t);
    return !t.launch_status() && t.launch_state == TrackingUi::kLaunchNotQueued;
  };
  EXPECT_TRUE(hidden_by([](Frame& f) { f.lobby.phase = mu::kPhaseDeploying; }));
  EXPECT_TRUE(hidden_by([](Frame& f) { f.lobby.countdown_ms = 0; }));
  // The list now holds just the enemy's ship, so the queue flag set on the local entry is gone and
  // no ship matches the local slot.
  EXPECT_TRUE(hidden_by([](Frame& f) { f.ships.count = 1, f.ships.entries[0] = ship(kEnemy); }));
  EXPECT_TRUE(hidden_by([](Frame& f) { f.input.local_known = false; }));
  // A finished match ("p") hides it as well.
  Frame finished;
  finished.local().materialization_queued = 1;
  auto parts = qorv_game_product_testing::strategic_parts(5);
  parts.finished = true;
  const auto state = *qorv_protocol::StrategicState::try_new(parts);
  finished.input.lobby = &finished.lobby;
  finished.input.ships = &finished.ships;
  finished.input.strategic = &state;
  TrackingUi t;
  // step() would replace the finished state with one built from records, so this case fills in the
  // pointers itself and calls update.
  t.update(finished.input);
  EXPECT_FALSE(t.launch_status());
}

TEST(TrackingLaunchBay, TheClientsCachedShipsStandInForAFrameWithout) {
  Frame frame;
  frame.local().materialization_queued = 1;
  TrackingUi ui;
  frame.input.lobby = &frame.lobby;
  // input.ships is left unset, which is what makes update turn to the cached list.
  frame.input.cached_ships = &frame.ships;
  ui.update(frame.input);
  EXPECT_EQ(ui.launch_status(), "WAITING FOR CLEAR LAUNCH BAY");
  ASSERT_TRUE(ui.ships);
  EXPECT_EQ(ui.ships->count, 2);
  // The frame's own list wins over the cache.
  tr::ShipList empty;
  frame.input.ships = &empty;
  ui.update(frame.input);
  EXPECT_FALSE(ui.launch_status());
}

// ---- the end of the live view ----

TEST(TrackingDeactivate, EmptiesEverythingButTheScratchTelemetrySwitchAndCameraMode) {
  Frame frame;
  frame.input.camera_mode = 4;
  frame.input.canvas_width = 1280;
  frame.input.canvas_height = 720;
  frame.local().materializing = 1;
  TrackingUi ui;
  ui.teammate_telemetry = true;
  // The frame is stepped before the fields below are filled by hand, because an update rewrites
  // some of them itself; without a camera surface it clears labelled_slots, for example.
  frame.step(ui);
  ui.push_notification("X");
  ui.elimination_message = "Foe";
  ui.labelled_slots = {1, 2};
  ui.teammate_summary = "3|1:A";
  ui.teammate_telemetry_line = "[teammate-labels] x";
  ui.objective_selection = 4;
  ui.objective_scan_seconds = 0.1f;
  ui.teammate_refresh_seconds = 0.05f;
  // The scratch is made for this arena's data, and the next line records that same arena by
  // address. The two belong together, so deactivate must keep both and reset must drop the
  // scratch.
  ui.collision_scratch = *qorv_arena_data::collision_query::ArenaCollisionQueryScratch::try_for(frame.arena.data);
  ui.collision_arena = &frame.arena.data;
  ui.deactivate();

  EXPECT_FALSE(ui.ships);
  EXPECT_TRUE(ui.notifications.empty());
  EXPECT_TRUE(ui.instructions.empty());
  EXPECT_FALSE(ui.elimination_message);
  EXPECT_FALSE(ui.launch_status());
  EXPECT_FALSE(ui.launch_countdown_visible());
  EXPECT_EQ(ui.launch_state, TrackingUi::kLaunchUnknown);
  EXPECT_FALSE(ui.core_states_known);
  EXPECT_TRUE(ui.labelled_slots.empty());
  EXPECT_TRUE(ui.teammate_summary.empty());
  EXPECT_FALSE(ui.take_teammate_telemetry_line());
  EXPECT_FALSE(ui.objective_selection);
  EXPECT_EQ(ui.objective_scan_seconds, 0.0f);
  EXPECT_EQ(ui.teammate_refresh_seconds, 0.0f);
  // The canvas width returns to its 2048 default and not to zero, so the 1280 set above must be
  // gone.
  EXPECT_EQ(ui.canvas_width, 2048u);
  EXPECT_TRUE(ui.teammate_telemetry);
  EXPECT_EQ(ui.camera_mode, 4);
  EXPECT_TRUE(ui.collision_scratch);
  EXPECT_EQ(ui.collision_arena, &frame.arena.data);
  // reset keeps only the telemetry switch.
  ui.reset();
  EXPECT_FALSE(ui.collision_scratch);
  EXPECT_EQ(ui.camera_mode, 0);
  EXPECT_TRUE(ui.teammate_telemetry);
}

TEST(TrackingUpdate, CopiesTheFrameAndSkipsTheWorldPassesWithoutACameraSurface) {
  Frame frame;
  frame.input.camera_mode = 2;
  frame.input.canvas_width = 1600;
  frame.input.canvas_height = 900;
  TrackingUi ui;
  // These leftovers stand for the results of an earlier frame. With no camera surface the passes
  // that would refresh them do not run, so update must clear them or old labels, contacts and
  // markers would stay on screen.
  ui.labelled_slots = {kEnemy};
  ui.teammate_refresh_seconds = 0.07f;
  ui.radar_contacts[5] = {1, 2, tr::kFriendlyContact};
  ui.target_marker = tr::TargetMarker{};
  frame.step(ui);
  EXPECT_EQ(ui.camera_mode, 2);
  EXPECT_EQ(ui.canvas_width, 1600u);
  EXPECT_EQ(ui.canvas_height, 900u);
  EXPECT_TRUE(ui.labelled_slots.empty());
  EXPECT_EQ(ui.teammate_refresh_seconds, 0.0f);
  EXPECT_EQ(ui.radar_contacts[5].kind, tr::kNoContact);
  EXPECT_FALSE(ui.target_marker);
  EXPECT_EQ(ui.instructions, "X PLASMA // TRACKING // V TACTICAL // R ROCKET // C FLARE");
}

// ---- support ----

TEST(TrackingSupport, RoundingAndTruncationKeepTheSignedRangeBeforeConverting) {
  struct Row {
    double x;
    std::optional<std::int32_t> rounded;
    std::optional<std::int32_t> truncated;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Halves round away from zero (-2.5 gives -3), while truncation drops the fraction (-2). The
  // range is checked on the unconverted value: 2147483647.3 would become a valid number after
  // either operation but is refused. The minimum is written as a subtraction because 2147483648
  // does not fit a 32-bit int literal.
  for (const Row& row : {Row{-2.5, -3, -2}, Row{2.5, 3, 2}, Row{-0.4, 0, 0}, Row{1.49, 1, 1},
                         Row{2147483647.0, 2147483647, 2147483647}, Row{2147483647.3, std::nullopt, std::nullopt},
                         Row{-2147483648.0, -2147483647 - 1, -2147483647 - 1},
                         Row{-2147483648.5, std::nullopt, std::nullopt}, Row{nan, std::nullopt, std::nullopt},
                         Row{inf, std::nullopt, std::nullopt}, Row{-inf, std::nullopt, std::nullopt}}) {
    SCOPED_TRACE(row.x);
    EXPECT_EQ(support::rounded_i32(row.x), row.rounded);
    EXPECT_EQ(support::truncated_i32(row.x), row.truncated);
  }
}

TEST(TrackingSupport, CanvasPixelsCountTheEdgesAsInside) {
  using P = std::array<std::int32_t, 2>;
  // The right edge gives 2048, one more than the last pixel index of 2047, so callers must not use
  // the result to index pixels directly.
  EXPECT_EQ(support::canvas_pixels(2048, 1152, 2048.0, 0.0), (P{2048, 0}));
  EXPECT_EQ(support::canvas_pixels(2048, 1152, 0.0, 1152.0), (P{0, 1152}));
  EXPECT_EQ(support::canvas_pixels(2048, 1152, 10.5, 20.49), (P{11, 20}));
  EXPECT_FALSE(support::canvas_pixels(2048, 1152, 2048.01, 0.0));
  // -0.01 would round to 0, but the bounds are tested before rounding, so it is refused.
  EXPECT_FALSE(support::canvas_pixels(2048, 1152, 5.0, -0.01));
  EXPECT_FALSE(support::canvas_pixels(2048, 1152, std::numeric_limits<double>::quiet_NaN(), 5.0));
  EXPECT_FALSE(support::canvas_pixels(0, 0, 0.5, 0.0));
}

// A surface whose view is the identity and whose projection puts the view
// z into w (w = z, so points at z <= 0 are behind): a point (x, y, 1) lands
// on the normalised device point (x, y).
qorv_host_api::PresentationSurfaceSnapshot flat_surface(std::uint32_t width, std::uint32_t height) {
  qorv_host_api::PresentationSurfaceSnapshot surface;
  surface.view = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // The matrices are stored column by column, so the 1 at index 11 sits in the z column and the w
  // row. The fourth row has no other entry, which makes w equal to z.
  surface.projection = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  surface.pixel_width = width;
  surface.pixel_height = height;
  return surface;
}

TEST(TrackingSupport, ProjectFitsTheSurfaceIntoTheCanvas) {
  using P = std::array<double, 2>;
  const auto same = flat_surface(2048, 1152);
  EXPECT_EQ(support::project(same, 2048, 1152, {0.0f, 0.0f, 1.0f}), (P{1024.0, 576.0}));
  // The y of -1 lands on canvas row 0, so a smaller y is higher up here. Both coordinates lie
  // exactly on an edge, which still counts as inside.
  EXPECT_EQ(support::project(same, 2048, 1152, {1.0f, -1.0f, 1.0f}), (P{2048.0, 0.0}));
  // One pixel past the right edge, and behind the camera.
  EXPECT_FALSE(support::project(same, 2048, 1152, {1.0f + 2.0f / 2048.0f, 0.0f, 1.0f}));
  EXPECT_FALSE(support::project(same, 2048, 1152, {0.0f, 0.0f, -1.0f}));
  // The nearest accepted w lies between these two values. A bare test for w above zero would let
  // 0.0001 through and divide by a tiny number.
  EXPECT_FALSE(support::project(same, 2048, 1152, {0.0f, 0.0f, 0.0001f}));
  EXPECT_TRUE(support::project(same, 2048, 1152, {0.0f, 0.0f, 0.0002f}));
  EXPECT_FALSE(support::project(same, 0, 1152, {0.0f, 0.0f, 1.0f}));
  EXPECT_FALSE(support::project(flat_surface(0, 1152), 2048, 1152, {0.0f, 0.0f, 1.0f}));

  // 1920 x 1080: scale 0.9375, no offset.
  const auto hd = flat_surface(1920, 1080);
  // The device x of 0.5 is three quarters of the way across 1920 pixels, which is 1440. Dividing
  // by the scale of 0.9375 gives 1536 on the canvas.
  EXPECT_EQ(support::project(hd, 2048, 1152, {0.5f, 0.0f, 1.0f}), (P{1440.0 / 0.9375, 576.0}));
  EXPECT_EQ(support::project(hd, 2048, 1152, {-1.0f, -1.0f, 1.0f}), (P{0.0, 0.0}));
  // 1920 x 1200: the same scale, 60 pixels of offset above and below.
  const auto tall = flat_surface(1920, 1200);
  EXPECT_EQ(support::project(tall, 2048, 1152, {0.0f, 0.0f, 1.0f}), (P{1024.0, 576.0}));
  // At y = -0.9 the surface row is 0.05 * 1200 = 60, and taking off the 60 pixel offset gives
  // canvas row 0. At -0.91 the row is 54, which falls into the border above the canvas and is
  // refused. The tolerance is there because 0.9 is not exact in a float.
  EXPECT_NEAR(support::project(tall, 2048, 1152, {0.0f, -0.9f, 1.0f})->at(1), 0.0, 1e-4);
  EXPECT_FALSE(support::project(tall, 2048, 1152, {0.0f, -0.91f, 1.0f}));
}

TEST(TrackingSupport, ProjectThroughALiveCameraSurfacePutsThePointAheadAtTheCentre) {
  qorv_presentation::Camera camera;
  // The camera sits at z = 50 and looks along +z at its own height. A point at z = 300 on that
  // line must hit the canvas centre, and a point at z = 0 lies behind it.
  camera.eye = {100.0f, 10.0f, 50.0f};
  camera.target = {100.0f, 10.0f, 150.0f};
  camera.vertical_fov_degrees = 60.0f;
  camera.near = 0.1f;
  camera.far = 4000.0f;
  const auto surface = qorv_game_product::match_ui::surface::current_camera_surface(1920, 1080, camera);
  ASSERT_TRUE(surface);
  const auto ahead = support::project(*surface, 2048, 1152, {100.0f, 10.0f, 300.0f});
  ASSERT_TRUE(ahead);
  EXPECT_NEAR((*ahead)[0], 1024.0, 1e-3);
  EXPECT_NEAR((*ahead)[1], 576.0, 1e-3);
  // Above the camera is up the canvas; behind it is nowhere.
  const auto above = support::project(*surface, 2048, 1152, {100.0f, 30.0f, 300.0f});
  ASSERT_TRUE(above);
  EXPECT_LT((*above)[1], 576.0);
  EXPECT_FALSE(support::project(*surface, 2048, 1152, {100.0f, 10.0f, 0.0f}));
}

TEST(TrackingSupport, BoundedGridIndexFloorsAndClamps) {
  struct Row {
    std::uint32_t count;
    float coordinate;
    float cell;
    std::uint32_t index;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // 1000 / 100 is 10 and is clamped to the last cell, 5. The quotient for 1e30 is finite but far
  // too large for an index, and it gives 0 and not the last cell, as do infinity and NaN. A cell
  // size that is zero, negative or NaN also gives 0, whatever the coordinate.
  for (const Row& row : {Row{6, -0.5f, 100.0f, 0}, Row{6, 1000.0f, 100.0f, 5}, Row{6, 250.0f, 100.0f, 2},
                         Row{6, 200.0f, 100.0f, 2}, Row{6, 199.99f, 100.0f, 1}, Row{6, 5.0f, 0.0f, 0},
                         Row{6, 350.0f, -100.0f, 0}, Row{6, 350.0f, nan, 0}, Row{6, nan, 100.0f, 0},
                         Row{6, inf, 100.0f, 0}, Row{6, 1e30f, 100.0f, 0}, Row{1, 999.0f, 100.0f, 0}}) {
    SCOPED_TRACE(row.coordinate);
    EXPECT_EQ(support::bounded_grid_index(row.count, row.coordinate, row.cell), row.index);
  }
}

TEST(TrackingSupport, MinimapAssetAnswersTheShippedMapsPerSide) {
  // The flag picks the side: false gives the team-b image and true the team-a image.
  const auto b = support::minimap_asset("iron-meridian", false);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->as_str(), "ui/minimaps/iron-meridian-team-b.png");
  EXPECT_EQ(support::minimap_asset("rift-crucible", true)->as_str(), "ui/minimaps/rift-crucible-team-a.png");
  for (const char* map : {"helix-foundry", "obsidian-reach", "aurora-bastion", "shattered-crown", "cinder-trenches"}) {
    EXPECT_TRUE(support::minimap_asset(map, true)) << map;
  }
  EXPECT_FALSE(support::minimap_asset("unknown-map", true));
  EXPECT_FALSE(support::minimap_asset("", false));
  // Map names must match in full. A known name with something added gets no image, and no path is
  // built from it.
  EXPECT_FALSE(support::minimap_asset("rift-crucible-2", false));
}

TEST(TrackingSupport, MarkerSegmentsTurnTheArrowClockwiseAndCloseIt) {
  const auto up = support::minimap_marker_segments(0.0f);
  // Sixteen floats are four line segments of two points each: tip to left corner, to the notch, to
  // the right corner and back to the tip. Every corner therefore appears twice.
  const std::array<float, 16> expected{0.5f,  0.07f, 0.18f, 0.79f, 0.18f, 0.79f, 0.5f,  0.62f,
                                       0.5f,  0.62f, 0.82f, 0.79f, 0.82f, 0.79f, 0.5f,  0.07f};
  for (std::size_t i = 0; i < 16; ++i) EXPECT_NEAR(up[i], expected[i], 1e-6f) << i;
  // A heading that is not a number is treated as zero, so the arrow still points up and no NaN
  // reaches the drawing.
  EXPECT_EQ(support::minimap_marker_segments(std::numeric_limits<float>::quiet_NaN()), up);
  // A quarter turn points the tip right (positive headings turn clockwise
  // on a screen whose y grows downward).
  const auto right = support::minimap_marker_segments(1.5707964f);
  // Points turn around the centre (0.5, 0.5). The tip's offset (0, -0.43) becomes (0.43, 0), which
  // puts it at (0.93, 0.5).
  EXPECT_NEAR(right[0], 0.93f, 1e-6f);
  EXPECT_NEAR(right[1], 0.5f, 1e-6f);
  EXPECT_NEAR(right[2], 0.21f, 1e-6f);  // left point (-0.32, 0.29) -> (-0.29, -0.32)
  EXPECT_NEAR(right[3], 0.18f, 1e-6f);
}

TEST(TrackingSupport, RelayStatusLines) {
  using S = qorv_protocol::StrategicSocketState;
  const auto socket = [](bool powered, bool shielded, std::int32_t shield) {
    S s;
    s.powered = powered;
    s.shield_active = shielded;
    s.shield = shield;
    return s;
  };
  // Lack of power is checked ahead of the shield: the socket has an active shield with 6000 points
  // and still reads as isolated.
  EXPECT_EQ(support::relay_status(socket(false, true, 6000)), "ISOLATED // HULL EXPOSED");
  EXPECT_EQ(support::relay_status(socket(true, false, 6000)), "FRONTIER RELAY \u2014 HULL EXPOSED");
  EXPECT_EQ(support::relay_status(socket(true, true, 6000)), "GRID SHIELDED // SUPPORT R0");
  auto supporting = socket(true, true, 6000);
  supporting.downstream = 4;
  // The number after R is not the plain downstream value: 4 is shown as R5, while the untouched
  // default above is shown as R0.
  EXPECT_EQ(support::relay_status(supporting), "GRID SHIELDED // SUPPORT R5");
  EXPECT_EQ(support::relay_status(socket(true, true, 0)), "SHIELD RECHARGING");
  auto broken = socket(true, true, 0);
  broken.shield_break_countdown = 30;
  EXPECT_EQ(support::relay_status(broken), "SHIELD DOWN // HULL EXPOSED");
  // The countdown is still 30, but the shield holds points again. Reading as down takes both an
  // empty shield and a running countdown.
  broken.shield = 10;
  EXPECT_EQ(support::relay_status(broken), "SHIELD RECHARGING");
}

TEST(TrackingSupport, ControlHintsPerCameraMode) {
  mu::LobbyView lobby;
  lobby.slots.push_back({kLocal, mu::kCrown, true, false, "Local"});
  TrackingInput input;
  input.lobby = &lobby;
  input.local_known = true;
  input.local_slot = kLocal;
  struct Row {
    std::uint8_t mode;
    bool beam;
    bool target;
    const char* line;
  };
  // A target adds the Q hint in mode 0 alone; modes 1 and 4 have one as well and show nothing for
  // it. Modes 5 and 6 replace the weapon hints with the subject keys, and the unknown mode 9 falls
  // back to the line of mode 0.
  const std::vector<Row> rows{
      {0, false, false, "X PLASMA // R ROCKET // C FLARE // E WARHEAD // Z ZOOM // V CLOSE // F TAG"},
      {0, true, true, "X BEAM // R ROCKET // C FLARE // Q TARGET // E WARHEAD // Z ZOOM // V CLOSE // F TAG"},
      {1, false, true, "X PLASMA // CLOSE CHASE // V TACTICAL // R ROCKET // Z ZOOM // C FLARE"},
      {2, true, false, "X BEAM // TRACKING // V TACTICAL // R ROCKET // C FLARE"},
      {3, false, false, "X PLASMA // TACTICAL VIEW // V CHASE // R ROCKET // C FLARE"},
      {4, false, true, "X PLASMA // COCKPIT // V CHASE // R ROCKET // C FLARE"},
      {5, false, false, "WATCH // [/] SUBJECT"},
      {6, false, false, "REPLAY // [/] SUBJECT"},
      {9, false, false, "X PLASMA // R ROCKET // C FLARE // E WARHEAD // Z ZOOM // V CLOSE // F TAG"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(int(row.mode));
    input.camera_mode = row.mode;
    input.beam_selected = row.beam;
    EXPECT_EQ(support::instructions(input, row.target), row.line);
  }
  // The tactical view offers the cockpit when the client has one for the
  // listed local player.
  input.camera_mode = 3;
  input.beam_selected = false;
  input.cockpit_view = true;
  EXPECT_EQ(support::instructions(input, false), "X PLASMA // TACTICAL VIEW // V COCKPIT // R ROCKET // C FLARE");
  // With this id no listed slot belongs to the local player, so the hint returns to CHASE although
  // cockpit_view is still set.
  lobby.slots[0].player_id = kEnemy;
  EXPECT_EQ(support::instructions(input, false), "X PLASMA // TACTICAL VIEW // V CHASE // R ROCKET // C FLARE");
  lobby.slots[0].player_id = kLocal;
  // An automatic pilot in the local slot.
  lobby.slots[0].human = false;
  // This line replaces the whole hint, including the tactical view and cockpit parts that the same
  // input gave before.
  EXPECT_EQ(support::instructions(input, false), "AUTO PILOT HOLDING YOUR SLOT // R TAKE CONTROL");

  // A controller's style and the player's own bindings.
  lobby.slots[0].human = true;
  input.camera_mode = 4;
  input.device_style = 1;  // Xbox
  EXPECT_EQ(support::instructions(input, false),
            "D-PAD LEFT PLASMA // COCKPIT // RIGHT STICK CHASE // RIGHT BUMPER ROCKET // B FLARE");
  auto bindings = qorv_player_input::InputBindingProfile::defaults();
  // A single key of the default profile is changed, so only the flare hint may differ from the
  // keyboard line in the table; the other keys must read the same with or without a profile.
  bindings.keyboard[qorv_player_input::index(qorv_player_input::QorvAction::DecoyFlare)].primary = 71;  // G
  input.bindings = &bindings;
  // The changed key belongs to the keyboard bindings, so the style has to return from the
  // controller for it to show.
  input.device_style = mu::ActionPrompt::kKeyboardStyle;
  EXPECT_EQ(support::instructions(input, false), "X PLASMA // COCKPIT // V CHASE // R ROCKET // G FLARE");
}

TEST(TrackingSupport, TelemetryNameReplacesEveryOtherCharacterKeepingTheLength) {
  namespace helpers = qorv_game_product::match_ui::tracking::helpers;
  EXPECT_EQ(helpers::teammate_telemetry_name("Ace Pilot!"), "Ace_Pilot_");
  EXPECT_EQ(helpers::teammate_telemetry_name("red-9_z"), "red-9_z");
  // Replacement goes by character, not by byte. The accented letter, the space and the star take
  // 2, 1 and 3 bytes, yet each becomes one underscore, so five characters stay five.
  EXPECT_EQ(helpers::teammate_telemetry_name("Zo\u00eb \u2605"), "Zo___");
  EXPECT_EQ(helpers::teammate_telemetry_name(""), "");
}

}  // namespace
}  // namespace tracking_state_test
