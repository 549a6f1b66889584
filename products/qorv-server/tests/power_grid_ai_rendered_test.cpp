// The soak publisher in the client's authority: rows kept instead of
// written, the completion behind the client's ledgers and the three gates,
// the exit request, and the headless completion line that passes no ledger.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "qorv_server/power_grid_ai_acceptance.h"
#include "recording_runtime.h"
#include "spy_host.h"

namespace power_grid_ai_rendered_test {
namespace {

using namespace qorv_server::power_grid_ai_acceptance;
using qorv_runtime::PowerGridAiCheckpoint;
using qorv_runtime::PowerGridAiEvidence;

// The checkpoint, the presentation ledger and the network observation all use this count. The
// gates compare them with one another, so they must change together.
constexpr std::uint8_t kDeployables = 7;

// Makes the match's side of the comparison: 40 plasma launches for the audio gate to hold against
// the plasma cues, and a high water of 7 deployables for the presentation and network gates.
std::unique_ptr<PowerGridAiCheckpoint> checkpoint_at(std::uint32_t tick, bool final) {
  auto c = std::make_unique<PowerGridAiCheckpoint>();
  c->tick = tick;
  c->final = final;
  c->updated_bots = 24;
  c->plasma_launches = 40;
  c->deployable.capacity = 36;
  c->deployable.active_high_water = kDeployables;
  c->state_hash.fill(0xCD);
  return c;
}

// What a healthy client reports of a match that reached seven deployables.
PowerGridAiAudioLedger audio_ledger() {
  // The numbers are chosen to satisfy the audio gate together with checkpoint_at(). Cue attempts
  // equal admissions, the 40 plasma attempts cover the 40 launches, and 9 semantic admissions plus
  // 3 suppressions make the 12 attempts. Plasma admissions may lag behind their attempts, 38 of 40
  // here, and still pass.
  PowerGridAiAudioLedger a;
  a.observed_frames = 900;
  a.frame_capacity = 512;
  a.pending_capacity = 64;
  a.one_shot_capacity = 64;
  a.semantic_voice_capacity = 27;
  a.frame_sources_high_water = 90;
  a.one_shot_high_water = 20;
  a.semantic_high_water = 5;
  a.cue_attempts = a.cue_admissions = 300;
  a.plasma_cue_attempts = 40;
  a.plasma_cue_admissions = 38;
  a.explosion_cue_attempts = a.explosion_cue_admissions = 6;
  a.semantic_attempts = 12;
  a.semantic_admissions = 9;
  a.semantic_suppressions = 3;
  return a;
}

PowerGridAiPresentationLedger presentation_ledger() {
  // A deployable counts for 11 meshes: 36 x 11 gives the capacity of 396 and 7 x 11 the high water
  // of 77. The visible count, 44, may be lower but not zero.
  PowerGridAiPresentationLedger p;
  p.observed_frames = 900;
  p.mesh_capacity = 8192;
  p.mesh_high_water = 4000;
  p.ui_paint_capacity = 2048;
  p.ui_paint_high_water = 600;
  p.deployable_mesh_capacity = 396;
  p.deployable_mesh_high_water = 77;
  p.visible_deployable_mesh_high_water = 44;
  p.deployable_capacity = 36;
  p.deployable_high_water = kDeployables;
  return p;
}

// Drives a rendered publisher without running ticks: a checkpoint is queued as evidence, one
// publish() converts it into two pending rows, and later calls move them one by one into
// published_rows(). The completion row also needs both client ledgers, delivered after the final
// checkpoint was converted, and then has to pass the audio, presentation and network gates before
// the host is asked to exit.
struct RenderedSoak {
  RenderedSoak() {
    server_test::reset_runtime_script();
    runtime = std::make_unique<server_test::RecordingRuntime>(server_test::runtime_script(), std::nullopt);
    EXPECT_TRUE(runtime->initialize());
    EXPECT_TRUE(runtime->install_power_grid_ai_acceptance(24024, 1200));
    // Lets the host accept the exit request; without it the completion is refused, as a later test
    // shows.
    host.exit_service = true;
    // What the authority's own publication leaves in the network ledger.
    publisher.observe_strategic_network(kDeployables, 3000, 4);
    // The largest datagram in bytes and the deepest event queue. Unlike the client's ledgers,
    // these network values survive the final checkpoint, which is why observing them once, up
    // front, is enough.
    publisher.observe_local_queue(1100, 30);
  }
  // Takes ownership of the checkpoint and hands it to the script, from which the next publish()
  // picks it up.
  void queue(std::unique_ptr<PowerGridAiCheckpoint> checkpoint) {
    server_test::runtime_script().queued_evidence.push_back(PowerGridAiEvidence::of(std::move(checkpoint)));
  }
  std::expected<void, PowerGridAiPublisherError> publish() { return publisher.publish_runtime(host, *runtime); }
  // Both ledgers go in one call because the completion does not accept them from two separate
  // deliveries.
  void deliver() { publisher.deliver_ledgers(audio_ledger(), presentation_ledger()); }
  // The frames of one checkpoint: its evidence converted, then its two rows
  // published, the client's ledgers delivered every frame.
  void run_checkpoint(std::uint32_t tick, bool final) {
    queue(checkpoint_at(tick, final));
    // Three frames are needed: one converts the checkpoint, one publishes its line, one publishes
    // the sample or completion. Delivering before each publish() means a final checkpoint finds
    // fresh ledgers in the third frame.
    for (int frame = 0; frame < 3; ++frame) {
      deliver();
      ASSERT_TRUE(publish()) << "tick " << tick << " frame " << frame;
    }
  }
  // The final checkpoint converted and its line published: the completion
  // is next, waiting for the ledgers.
  void reach_completion(std::unique_ptr<PowerGridAiCheckpoint> final) {
    // No ledgers are delivered here, so the completion is still pending when the helper returns
    // and a test can choose what to deliver.
    queue(std::move(final));
    ASSERT_TRUE(publish());
    ASSERT_TRUE(publish());
  }
  // A reference to the publisher's own deque, so it shows rows added later.
  const std::deque<std::string>& rows() const { return publisher.published_rows(); }

  server_test::SpyHost host;
  std::unique_ptr<server_test::RecordingRuntime> runtime;
  PowerGridAiPublisher publisher = PowerGridAiPublisher::rendered(24024, 1200);
};

TEST(RenderedPowerGridAiPublisher, RowsAreKeptAndTheCompletionWaitsForLedgersDeliveredAfterTheFinalCheckpoint) {
  RenderedSoak soak;
  soak.run_checkpoint(600, false);
  ASSERT_EQ(soak.rows().size(), 2u);
  EXPECT_TRUE(soak.rows()[0].starts_with("[power-grid-ai] checkpoint schema=power-grid-ai-authoritative-v17 tick=600 "));
  EXPECT_TRUE(soak.rows()[1].starts_with("[power-grid-ai] sample tick=600 stateHash=cdcd"));
  EXPECT_TRUE(soak.host.lines.empty()) << "a rendered soak writes its rows at the authority's shutdown";

  // Ledgers delivered before the final checkpoint do not count.
  ASSERT_TRUE(soak.publisher.audio_ledger());
  // Converting the final checkpoint discards the ledgers held so far. The completion must describe
  // the whole match, and a ledger from before its end could not.
  soak.reach_completion(checkpoint_at(1200, true));
  ASSERT_EQ(soak.rows().size(), 3u);
  EXPECT_EQ(soak.publisher.pending_rows(), 1u) << "the completion waits";
  EXPECT_FALSE(soak.publisher.audio_ledger());
  // Three attempts that must all wait: with no ledger, with audio alone, and with presentation
  // alone. The last two together would make a full set, but a delivery replaces both ledgers, so a
  // missing one clears what came before.
  ASSERT_TRUE(soak.publish());
  soak.publisher.deliver_ledgers(audio_ledger(), std::nullopt);
  ASSERT_TRUE(soak.publish());
  soak.publisher.deliver_ledgers(std::nullopt, presentation_ledger());
  ASSERT_TRUE(soak.publish());
  EXPECT_EQ(soak.rows().size(), 3u);
  EXPECT_EQ(soak.host.exit_requests, 0);

  // Both ledgers in a single delivery release the completion in the very next publish().
  soak.deliver();
  ASSERT_TRUE(soak.publish());
  ASSERT_EQ(soak.rows().size(), 4u);
  const std::string& complete = soak.rows()[3];
  EXPECT_TRUE(complete.starts_with("[power-grid-ai] complete tick=1200 stateHash=cdcd")) << complete;
  // The network part comes from the fixture's constructor: one observed snapshot with 7
  // deployables, 3000 state bytes and 4 chunks. It is not a dense snapshot, since 7 is below the
  // full 36, so the dense count and dense bytes stay 0.
  for (const char* part :
       {" audioAvailable=1 audioObservedFrames=900 audioFrameCapacity=512 audioFrameSourcesHighWater=90 ",
        " audioSemanticAttempts=12 audioSemanticAdmissions=9 audioSemanticSuppressions=3 audioOneShotHighWater=20 "
        "audioSemanticHighWater=5 presentationAvailable=1 presentationObservedFrames=900 ",
        " presentationDeployableCapacity=36 presentationDeployableHighWater=7 presentationDeployableMeshCapacity=396 "
        "presentationDeployableMeshHighWater=77 presentationVisibleDeployableMeshHighWater=44 "
        "networkBudgetAvailable=1 networkObservedSnapshots=1 networkDenseSnapshots=0 "
        "networkStrategicStateCapacityBytes=8192 networkStrategicStateBytesHighWater=3000 "
        "networkDenseStrategicStateBytesHighWater=0 networkStrategicChunkCapacity=11 networkStrategicChunkHighWater=4 "
        "networkStrategicDeployableCapacity=36 networkStrategicDeployableHighWater=7 networkDatagramCapacityBytes=1200 "
        "networkDatagramBytesHighWater=1100 networkEventCapacity=256 networkEventHighWater=30"}) {
    EXPECT_NE(complete.find(part), std::string::npos) << part;
  }
  EXPECT_TRUE(complete.ends_with("networkEventHighWater=30"));
  // The exit is requested with the completion row and not before; the waiting frames above left
  // the count at 0.
  EXPECT_EQ(soak.host.exit_requests, 1);
  EXPECT_TRUE(soak.publisher.completed());
}

TEST(RenderedPowerGridAiPublisher, TheLongestSoakPublishesExactlyTwentyFourRowsAndNothingWhileTheExitIsPending) {
  RenderedSoak soak;
  // Ticks 600 to 6600 make 11 checkpoints with two rows each, 22 in all. The final checkpoint at
  // 7200 adds its line and the completion, which gives exactly 24.
  for (std::uint32_t tick = 600; tick < 7200; tick += 600) soak.run_checkpoint(tick, false);
  soak.run_checkpoint(7200, true);
  ASSERT_EQ(soak.rows().size(), 24u);
  EXPECT_TRUE(soak.rows().back().starts_with("[power-grid-ai] complete tick=7200 "));
  // The host ends the application at its next opportunity: the updates
  // before that publish nothing and fail nothing.
  for (int frame = 0; frame < 3; ++frame) {
    // Ledgers keep arriving after the completion, as they would from a client that is still
    // drawing frames. They must neither publish a second completion nor ask for the exit again.
    soak.deliver();
    const auto published = soak.publish();
    ASSERT_TRUE(published) << message(published.error());
  }
  EXPECT_EQ(soak.rows().size(), 24u);
  EXPECT_EQ(soak.host.exit_requests, 1);
}

TEST(RenderedPowerGridAiPublisher, TheRowLimitRefusesOnlyAnAppend) {
  RenderedSoak soak;
  // Fills the store to its limit of 24 directly, without running a soak.
  soak.publisher.published_rows().assign(24, "row");
  ASSERT_TRUE(soak.publish()) << "nothing to append";
  soak.queue(checkpoint_at(600, false));
  // This call only converts the checkpoint into pending rows. Nothing is appended yet, so the full
  // store does not matter until the next call.
  ASSERT_TRUE(soak.publish());
  const auto refused = soak.publish();
  ASSERT_FALSE(refused);
  EXPECT_EQ(message(refused.error()), "power-grid AI publication rows exceeded bounded capacity");
  // The refused row is not stored and no older row is pushed out to make room for it.
  EXPECT_EQ(soak.rows().size(), 24u);
}

TEST(RenderedPowerGridAiPublisher, AHostWithoutTheExitServiceRefusesTheCompletionAndKeepsTheRows) {
  RenderedSoak soak;
  // Turned off after the constructor turned it on, so the soak is healthy except for the missing
  // service.
  soak.host.exit_service = false;
  soak.reach_completion(checkpoint_at(1200, true));
  soak.deliver();
  const auto refused = soak.publish();
  ASSERT_FALSE(refused);
  EXPECT_EQ(message(refused.error()), "power-grid AI rendered host cannot request orderly termination");
  // The spy counts the attempt even though it was refused.
  EXPECT_EQ(soak.host.exit_requests, 1);
  // The refused exit keeps the completion out of the rows, so the record holds the checkpoint line
  // alone and the soak does not count as completed.
  ASSERT_EQ(soak.rows().size(), 1u);
  EXPECT_TRUE(soak.rows()[0].starts_with("[power-grid-ai] checkpoint "));
  EXPECT_FALSE(soak.publisher.completed());
}

// The final checkpoint's gates through the publisher: the first failing
// gate ends the call and drops the completion.
TEST(RenderedPowerGridAiPublisher, AFailedGateEndsTheSoakInGateOrder) {
  struct Case {
    const char* name;
    // Receives both ledgers before they are delivered, and the publisher itself because network
    // values are not delivered but observed through it.
    std::function<void(PowerGridAiAudioLedger&, PowerGridAiPresentationLedger&, PowerGridAiPublisher&)> change;
    const char* error;
  };
  // The first two cases each break two neighbouring gates at once and expect the error of the
  // earlier one. Together they fix the order audio, presentation, network; the other two break the
  // network gate alone.
  const Case cases[] = {
      {"audio before presentation",
       [](auto& a, auto& p, auto&) {
         a.voice_steals = 2;
         // Enough to fail the presentation gate on its own, had the audio gate not failed first.
         p.observed_frames = 0;
       },
       "power-grid AI audio gate failed: VoiceSteal(2)"},
      {"presentation before network",
       [](auto&, auto& p, auto& publisher) {
         p.deployable_high_water = 6;
         // 1300 bytes is above the datagram capacity of 1200, but the parity failure, 6 published
         // against 7 in the match, is reported before it.
         publisher.observe_local_queue(1300, 0);
       },
       "power-grid AI presentation gate failed: DeployableParity { published: 6, authoritative: 7 }"},
      {"a datagram above its capacity",
       [](auto&, auto&, auto& publisher) { publisher.observe_local_queue(1201, 0); }, "power-grid AI network gate failed: HighWater"},
      {"a network deployable count apart from the match's",
       [](auto&, auto&, auto& publisher) { publisher.observe_strategic_network(8, 100, 1); },
       "power-grid AI network gate failed: DeployableParity { published: 8, authoritative: 7 }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderedSoak soak;
    // The soak is brought to the waiting completion first, so the change and the delivery below
    // decide the outcome of a single publish().
    soak.reach_completion(checkpoint_at(1200, true));
    PowerGridAiAudioLedger audio = audio_ledger();
    PowerGridAiPresentationLedger presentation = presentation_ledger();
    // The change has to be made before the ledgers are delivered. Network observations made at
    // this late point still count, since the gate reads the ledger when the completion is due.
    c.change(audio, presentation, soak.publisher);
    soak.publisher.deliver_ledgers(audio, presentation);
    const auto failed = soak.publish();
    ASSERT_FALSE(failed);
    EXPECT_EQ(message(failed.error()), c.error);
    EXPECT_EQ(update_code(failed.error()), 87u);
    // A failed completion is not retried: better ledgers in a later frame could not turn this soak
    // into a pass.
    EXPECT_EQ(soak.publisher.pending_rows(), 0u) << "the final checkpoint is dropped";
    // The final checkpoint's own line went out before the gates ran and is kept.
    EXPECT_EQ(soak.rows().size(), 1u);
    EXPECT_EQ(soak.host.exit_requests, 0);
  }
}

// Dense evidence must exist exactly when the match reached all 36
// deployables; every high water stays within its capacity.
TEST(PowerGridAiGates, TheNetworkGateWantsDenseEvidenceExactlyForAFullField) {
  // A ledger that passes for a full field: 3 of 40 snapshots are dense, the dense bytes of 5800
  // lie within the overall 6000, and the capacities are left at the struct's defaults. The cases
  // below change it a little at a time.
  PowerGridAiNetworkLedger full;
  full.observed_snapshots = 40;
  full.dense_snapshots = 3;
  full.strategic_state_bytes_high_water = 6000;
  full.dense_strategic_state_bytes_high_water = 5800;
  full.strategic_chunk_high_water = 9;
  full.strategic_deployable_high_water = 36;
  full.datagram_bytes_high_water = 1100;
  full.event_high_water = 30;
  struct Case {
    const char* name;
    std::function<void(PowerGridAiNetworkLedger&)> change;
    // The match's deployable high water, which the ledger's own must equal and which decides
    // whether dense evidence is required (36) or forbidden (below 36).
    std::uint8_t expected;
    const char* failure;  // null: passes
  };
  // Capacities must match exactly, so an event capacity of 255 is drift even though the 30 queued
  // events would fit. High waters must be above zero where something was surely sent, and may
  // reach their capacity but not pass it.
  const Case cases[] = {
      {"healthy", [](auto&) {}, 36, nullptr},
      {"no snapshot", [](auto& n) { n.observed_snapshots = 0; }, 36, "MissingObservedSnapshot"},
      {"event capacity", [](auto& n) { n.event_capacity = 255; }, 36, "CapacityDrift"},
      {"fewer deployables sent", [](auto& n) { n.strategic_deployable_high_water = 35; }, 36,
       "DeployableParity { published: 35, authoritative: 36 }"},
      {"no dense snapshot", [](auto& n) { n.dense_snapshots = 0; }, 36, "HighWater"},
      {"no dense bytes", [](auto& n) { n.dense_strategic_state_bytes_high_water = 0; }, 36, "HighWater"},
      {"dense evidence below the field",
       [](auto& n) {
         // Parity holds at 20 and the dense count is 0, but the 5800 dense bytes remain. Any dense
         // trace below a full field is enough to fail.
         n.strategic_deployable_high_water = 20;
         n.dense_snapshots = 0;
       },
       20, "HighWater"},
      {"below the field", [](auto& n) {
         // The same field of 20 with both dense values cleared, which passes.
         n.strategic_deployable_high_water = 20;
         n.dense_snapshots = 0;
         n.dense_strategic_state_bytes_high_water = 0;
       },
       20, nullptr},
      {"state bytes below the dense ones", [](auto& n) { n.strategic_state_bytes_high_water = 5000; }, 36,
       "HighWater"},
      {"state bytes past the capacity",
       [](auto& n) {
         // One byte above the state capacity of 8192.
         n.strategic_state_bytes_high_water = 8193;
       },
       36, "HighWater"},
      {"no chunk", [](auto& n) { n.strategic_chunk_high_water = 0; }, 36, "HighWater"},
      {"no datagram", [](auto& n) { n.datagram_bytes_high_water = 0; }, 36, "HighWater"},
      {"an event queue past its capacity", [](auto& n) { n.event_high_water = 257; }, 36, "HighWater"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so no change carries over into the next.
    PowerGridAiNetworkLedger ledger = full;
    c.change(ledger);
    const auto failure = validate_rendered_network(ledger, c.expected);
    if (c.failure == nullptr) {
      EXPECT_FALSE(failure) << text(*failure);
    } else {
      ASSERT_TRUE(failure);
      EXPECT_EQ(text(*failure), c.failure);
    }
  }
}

TEST(RenderedPowerGridAiPublisher, AFullFieldWithoutDenseEvidenceFailsTheNetworkGate) {
  RenderedSoak soak;
  auto final = checkpoint_at(1200, true);
  // Raises the match to a full field, which makes dense evidence compulsory.
  final->deployable.active_high_water = 36;
  soak.reach_completion(std::move(final));
  // A snapshot of all 36 deployables whose state length was never taken.
  soak.publisher.observe_strategic_network(36, 0, 9);
  // The snapshot counts as dense because it carries all 36 deployables, but its length of 0 leaves
  // the dense byte high water at 0. The gate wants both.
  EXPECT_EQ(soak.publisher.network_ledger().dense_snapshots, 1u);
  PowerGridAiPresentationLedger presentation = presentation_ledger();
  // The presentation ledger has to follow the larger field, 36 x 11 = 396 meshes. Otherwise the
  // presentation gate, which runs earlier, would fail and hide the network failure.
  presentation.deployable_high_water = 36;
  presentation.deployable_mesh_high_water = 396;
  soak.publisher.deliver_ledgers(audio_ledger(), presentation);
  const auto failed = soak.publish();
  ASSERT_FALSE(failed);
  EXPECT_EQ(message(failed.error()), "power-grid AI network gate failed: HighWater");
}

TEST(PowerGridAiGates, TheAudioGateChecksTheFrameSourcesAgainstTheFrameAndThenTheMixer) {
  // The audio gate needs the checkpoint for its 40 plasma launches.
  const PowerGridAiCheckpoint final = *checkpoint_at(1200, true);
  struct Case {
    const char* name;
    std::function<void(PowerGridAiAudioLedger&)> change;
    const char* failure;  // null: passes
  };
  // Frame sources have two limits: the frame capacity of 512 and the mixer's 255. A high water of
  // 600 is reported against the first, while 256 fits the frame and is reported against the
  // second.
  const Case cases[] = {
      {"healthy", [](auto&) {}, nullptr},
      {"no frame", [](auto& a) { a.observed_frames = 0; }, "MissingObservedFrame"},
      {"frame capacity", [](auto& a) { a.frame_capacity = 100; }, "Capacity { pool: Frame, actual: 100, expected: 512 }"},
      {"semantic capacity", [](auto& a) { a.semantic_voice_capacity = 26; },
       "Capacity { pool: Semantic, actual: 26, expected: 27 }"},
      {"frame sources past the frame", [](auto& a) { a.frame_sources_high_water = 600; },
       "HighWater { pool: Frame, high_water: 600, capacity: 512 }"},
      {"frame sources past the mixer", [](auto& a) { a.frame_sources_high_water = 256; },
       "HighWater { pool: Frame, high_water: 256, capacity: 255 }"},
      {"the mixer's check comes after the voices'",
       [](auto& a) {
         // Both values are past a limit, and the one-shot pool is named. The mixer's check
         // therefore runs after those of the voice pools, and moving it forward would change this
         // text.
         a.frame_sources_high_water = 256;
         a.one_shot_high_water = 65;
       },
       "HighWater { pool: OneShot, high_water: 65, capacity: 64 }"},
      {"frame sources at the mixer's limit", [](auto& a) { a.frame_sources_high_water = 255; }, nullptr},
      {"evictions", [](auto& a) { a.pending_evictions = 3; }, "PendingEviction(3)"},
      {"cues", [](auto& a) { a.cue_admissions = 299; }, "CueAccounting { attempts: 300, admissions: 299 }"},
      {"sonic", [](auto& a) { a.sonic_cue_admissions = 1; },
       "CategoryAccounting { category: Sonic, attempts: 0, admissions: 1 }"},
      {"semantic", [](auto& a) { a.semantic_suppressions = 4; },
       "SemanticAccounting { attempts: 12, admissions: 9, suppressions: 4 }"},
      {"semantic sum saturates",
       [](auto& a) {
         // With wrapping arithmetic UINT64_MAX + 5 would be 4 and would not match the attempts.
         // The sum stops at UINT64_MAX instead, which equals them, so the ledger passes.
         a.semantic_attempts = UINT64_MAX;
         a.semantic_admissions = UINT64_MAX;
         a.semantic_suppressions = 5;
       },
       nullptr},
      {"plasma cues short of the launches", [](auto& a) { a.plasma_cue_attempts = a.plasma_cue_admissions = 39; },
       "MissingPlasmaCue { launches: 40, attempts: 39 }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PowerGridAiAudioLedger audio = audio_ledger();
    c.change(audio);
    // The result is empty on a pass and otherwise holds one failure, the first found.
    const auto failure = validate_rendered_audio(audio, final);
    if (c.failure == nullptr) {
      EXPECT_FALSE(failure) << text(*failure);
    } else {
      ASSERT_TRUE(failure);
      EXPECT_EQ(text(*failure), c.failure);
    }
  }
}

// The published meshes must be exactly 11 per deployable, neither 76 nor 78 for seven of them. The
// visible ones may be anything from 1 to 77, because some deployables may be out of view but not
// all of them for the whole match.
TEST(PowerGridAiGates, SevenDeployablesNeedSeventySevenMeshesWithOneToAllOfThemVisible) {
  const PowerGridAiCheckpoint final = *checkpoint_at(1200, true);
  struct Case {
    std::uint16_t meshes;
    std::uint16_t visible;
    bool passes;
  };
  // Both ends of the visible range are tried together with their neighbours outside it: 0 and 1,
  // 77 and 78.
  for (const Case c : {Case{77, 1, true}, Case{77, 77, true}, Case{77, 0, false}, Case{77, 78, false},
                       Case{76, 40, false}, Case{78, 40, false}}) {
    SCOPED_TRACE(std::to_string(c.meshes) + " meshes, " + std::to_string(c.visible) + " visible");
    PowerGridAiPresentationLedger presentation = presentation_ledger();
    presentation.deployable_mesh_high_water = c.meshes;
    presentation.visible_deployable_mesh_high_water = c.visible;
    const auto failure = validate_rendered_presentation(presentation, final);
    if (c.passes) {
      EXPECT_FALSE(failure) << text(*failure);
    } else {
      ASSERT_TRUE(failure);
      // One failure text covers wrong meshes and wrong visibility; the numbers in it tell which of
      // the two it was.
      EXPECT_EQ(text(*failure), "DeployablePublication { published: " + std::to_string(c.meshes) +
                                    ", visible: " + std::to_string(c.visible) + ", expected: 77 }");
    }
  }
  PowerGridAiPresentationLedger drifted = presentation_ledger();
  // Two capacities drift at once. The mesh capacity is the one reported, and once it is restored
  // the deployable capacity shows up.
  drifted.deployable_mesh_capacity = 395;
  drifted.deployable_capacity = 35;
  EXPECT_EQ(text(*validate_rendered_presentation(drifted, final)),
            "Capacity { pool: DeployableMesh, actual: 395, expected: 396 }");
  drifted.deployable_mesh_capacity = 396;
  // The text shows 7 against 7 because parity prints the high waters, which agree. The cause is
  // the capacity of 35 instead of 36, which the message does not mention.
  EXPECT_EQ(text(*validate_rendered_presentation(drifted, final)),
            "DeployableParity { published: 7, authoritative: 7 }")
      << "a drifted deployable capacity is a parity failure";
}

TEST(PowerGridAiFormat, TheHeadlessCompletionPrintsEveryLedgerPartAsZeros) {
  PowerGridAiCheckpoint c = *checkpoint_at(1200, true);
  // This is the last field before the ledger parts, so a value other than 0 marks where the zeros
  // must begin.
  c.deployable.fire_sequence_high_water = 321;
  const std::string line = format::complete(c);
  // Leaving the ledgers out must give the same line as passing three null ones.
  EXPECT_EQ(line, format::complete(c, nullptr, nullptr, nullptr));
  std::string zeros;
  // The keys stand in print order: audio, presentation, network. Capacities print as 0 too, since
  // without a ledger there is nothing to read them from.
  for (const char* key :
       {"audioAvailable", "audioObservedFrames", "audioFrameCapacity", "audioFrameSourcesHighWater",
        "audioPendingCapacity", "audioOneShotCapacity", "audioSemanticVoiceCapacity", "audioCueAttempts",
        "audioCueAdmissions", "audioPendingEvictions", "audioVoiceSteals", "audioPlasmaCueAttempts",
        "audioPlasmaCueAdmissions", "audioExplosionCueAttempts", "audioExplosionCueAdmissions",
        "audioSonicCueAttempts", "audioSonicCueAdmissions", "audioSemanticAttempts", "audioSemanticAdmissions",
        "audioSemanticSuppressions", "audioOneShotHighWater", "audioSemanticHighWater", "presentationAvailable",
        "presentationObservedFrames", "presentationMeshCapacity", "presentationMeshHighWater",
        "presentationUiPaintCapacity", "presentationUiPaintHighWater", "presentationDeployableCapacity",
        "presentationDeployableHighWater", "presentationDeployableMeshCapacity",
        "presentationDeployableMeshHighWater", "presentationVisibleDeployableMeshHighWater",
        "networkBudgetAvailable", "networkObservedSnapshots", "networkDenseSnapshots",
        "networkStrategicStateCapacityBytes", "networkStrategicStateBytesHighWater",
        "networkDenseStrategicStateBytesHighWater", "networkStrategicChunkCapacity",
        "networkStrategicChunkHighWater", "networkStrategicDeployableCapacity",
        "networkStrategicDeployableHighWater", "networkDatagramCapacityBytes", "networkDatagramBytesHighWater",
        "networkEventCapacity", "networkEventHighWater"}) {
    zeros += std::string(" ") + key + "=0";
  }
  // Comparing the whole tail pins the order and the absence of further fields. A field added to,
  // removed from or moved within the ledger parts has to be changed in the list above as well.
  EXPECT_TRUE(line.ends_with(" deployableFireSequenceHighWater=321" + zeros)) << line;
}

}  // namespace
}  // namespace power_grid_ai_rendered_test
