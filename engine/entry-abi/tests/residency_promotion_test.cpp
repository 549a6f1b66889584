// The per-frame advance of a residency session end to end: real preparation
// workers, the native loader over in-memory native tables, promotion under
// the per-frame limits and the device factories over pinned graphs.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "native_fakes.h"
#include "qorv_entry_abi/native_preparation.h"
#include "qorv_presentation/baked_terrain.h"
#include "qorv_presentation/compiled_model.h"
#include "qorv_entry_abi/native_residency.h"
#include "residency_fixtures.h"
#include "residency_world.h"

namespace qorv_entry_abi::residency {
namespace residency_promotion_test {
namespace {

using namespace world;

TEST(ResidencyAdvance, RawBytesBecomeResidentAndWrongDigestsFail) {
  World w;
  ResourceSpec wrong = raw(2, "declared");
  // The declared and the served text of resource 2 are both eight bytes long, so its failure comes
  // from the content and not from a length check.
  ASSERT_TRUE(w.open(manifest({raw(1, content_of(1)), wrong}), roomy(), {}, {{1, content_of(1)}, {2, "actual!!"}}));
  const auto good = w.session->request(id(1), {}).value();
  const auto bad = w.session->request(id(2), {}).value();
  // Preparation runs on worker threads, so the number of frames until both requests settle is not
  // fixed; the test drives passes until they do instead of counting them.
  ASSERT_TRUE(w.advance_until([&] { return w.settled(good) && w.settled(bad); }));
  EXPECT_EQ(w.poll(good).state, ResidencyState::Resident);
  EXPECT_EQ(w.poll(bad).state, ResidencyState::Failed);
  EXPECT_EQ(w.poll(bad).error, ResourceError::DigestMismatch);
  EXPECT_EQ(w.session->metrics()->failures, 1u);
}

// Each refused call breaks one rule and keeps the other: 4000 after 5000 with a rising frame, then
// frame 8 after 9 with a rising time. Both kinds give InvalidRequest and write one diagnostic line
// with the values that clashed.
TEST(ResidencyAdvance, TimeAndFramesMayNotGoBack) {
  World w;
  ASSERT_TRUE(w.open(manifest({raw(1, content_of(1))}), roomy(), {}, {{1, content_of(1)}}));
  ASSERT_TRUE(w.host->advance(5000, 0).has_value());
  // Both refusals fall into one capture, so the lines are searched for in the text. The second
  // world captures a single refusal and can compare the whole output.
  testing::internal::CaptureStderr();
  EXPECT_EQ(w.host->advance(4000, 1).error(), ResourceError::InvalidRequest);
  // A jump from frame 0 to frame 9 is accepted: frame numbers may skip, they just may not
  // decrease.
  ASSERT_TRUE(w.host->advance(6000, 9));
  EXPECT_EQ(w.host->advance(7000, 8).error(), ResourceError::InvalidRequest);
  const std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_NE(lines.find("[resource-residency-order] nowNanoseconds=4000 previousNanoseconds=5000 frame=1 "
                       "previousFrame=Some(0)\n"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("[resource-residency-order] nowNanoseconds=7000 previousNanoseconds=6000 frame=8 "
                       "previousFrame=Some(9)\n"),
            std::string::npos)
      << lines;

  World fresh;
  ASSERT_TRUE(fresh.open(manifest({raw(1, content_of(1))}), roomy(), {}, {{1, content_of(1)}}));
  fresh.broker().clock = 5000;  // a session operation saw a later time before any pass
  testing::internal::CaptureStderr();
  // The time check uses the broker's clock, which is already 5000, while the frame has no
  // predecessor yet. That is why the line reports a previous time but None as the previous frame.
  EXPECT_EQ(fresh.host->advance(4000, 3).error(), ResourceError::InvalidRequest);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[resource-residency-order] nowNanoseconds=4000 previousNanoseconds=5000 frame=3 previousFrame=None\n");
}

TEST(ResidencyAdvance, AHeldSessionIsBusyAndNoSessionIsFine) {
  World w;
  EXPECT_TRUE(w.host->advance(1, 1)) << "nothing opened yet";
  ASSERT_TRUE(w.open(manifest({raw(1, content_of(1))}), roomy(), {}, {{1, content_of(1)}}));
  // Borrowing the cell here stands in for a caller that is inside a session operation. The pass
  // cannot take the session meanwhile and reports Busy rather than waiting, and it works again
  // once the cell is released.
  qorv_residency::SessionCell& cell = *w.host->session()->cell();
  ASSERT_NE(cell.borrow(), nullptr);
  EXPECT_EQ(w.host->advance(2, 2).error(), ResourceError::Busy);
  cell.release();
  EXPECT_TRUE(w.host->advance(3, 3));
}

TEST(ResidencyAdvance, ModelsPromoteUnderThePerFrameLimits) {
  World w;
  w.model_device.total = 10000;
  // The chunk of 4,096 is larger than the 3,000 bytes a frame may upload, so the frame limit
  // decides the size of a step: 3,000 + 3,000 + 3,000 + 1,000 makes the four frames expected
  // below.
  w.model_device.chunk = 4096;
  ASSERT_TRUE(w.open(manifest({model(1, "glb", 8 << 20, 20000)}), roomy(16, 3000), {}, {{1, "glb"}}));
  const auto h = w.session->request(id(1), {}).value();
  // The loop stops in the first frame that shows AwaitingPromotion. Stopping later would let
  // upload steps slip by uncounted and make the frame count below wrong.
  ASSERT_TRUE(w.advance_until([&] { return w.poll(h).state == ResidencyState::AwaitingPromotion; }));
  // The frame that saw the value prepared already began the upload; each
  // later frame may upload 3,000 bytes.
  const int begins = w.model_device.begins;
  EXPECT_EQ(begins, 1);
  int frames = 0;
  // The bound of 10 frames keeps a stalled upload from looping forever; the count is then checked
  // to be exactly 4.
  while (w.poll(h).state == ResidencyState::AwaitingPromotion && frames < 10) {
    const int steps = w.model_device.steps;
    ASSERT_TRUE(w.advance());
    EXPECT_EQ(w.model_device.steps, steps + 1) << "one step per upload per frame";
    ++frames;
  }
  EXPECT_EQ(frames, 4) << "10,000 bytes at 3,000 a frame";
  EXPECT_EQ(w.poll(h).state, ResidencyState::Resident);
  const auto metrics = w.session->metrics().value();
  EXPECT_EQ(metrics.promotions, 1u);
  EXPECT_EQ(metrics.promoted_bytes, 10000u);
  EXPECT_EQ(metrics.device_bytes_in_use, 5000u) << "the device reservation shrinks to the resident bytes";
  // The staging bytes go back as soon as a model is resident. Sounds differ:
  // SoundsKeepTheirStagingBytes expects theirs to stay reserved.
  EXPECT_EQ(w.broker().nodes[0].device->allocation->staging_reservation->amount(), 0u);

  // The same frame number again: events and dispatch, but no promotion pass.
  World again;
  ASSERT_TRUE(again.open(manifest({model(1, "glb", 8 << 20, 20000)}), roomy(), {}, {{1, "glb"}}));
  const auto h2 = again.session->request(id(1), {}).value();
  ASSERT_TRUE(again.advance_until([&] { return again.poll(h2).state == ResidencyState::AwaitingPromotion; }));
  const int steps = again.model_device.steps;
  // Time moves on by a nanosecond while the frame number repeats. Such a pass is legal, but the
  // step counter must not change, so calling twice within a frame cannot spend the frame's limits
  // twice.
  ASSERT_TRUE(again.host->advance(again.now + 1, again.frame));
  ASSERT_TRUE(again.host->advance(again.now + 2, again.frame));
  EXPECT_EQ(again.model_device.steps, steps);
}

TEST(ResidencyAdvance, PassesStopAtTheirStepsAndBytes) {
  World w;
  w.model_device.total = 100;
  w.model_device.chunk = 100;
  w.model_device.resident_bytes = 100;
  std::vector<ResourceSpec> entries;
  std::map<std::uint32_t, std::string> contents;
  for (std::uint32_t r = 1; r <= 6; ++r) {
    entries.push_back(model(r, "glb" + std::to_string(r), 8 << 20, 1000));
    contents[r] = "glb" + std::to_string(r);
  }
  // Six uploads of 100 bytes come to 600, far below the 1 MiB byte limit, so the limit of two
  // steps is the one that binds in this half.
  ASSERT_TRUE(w.open(manifest(entries), roomy(2, 1 << 20), {}, contents));
  for (std::uint32_t r = 1; r <= 6; ++r) ASSERT_TRUE(w.session->request(id(r), {}));
  // Waiting until all six values are prepared gives the following passes enough work to run into
  // the limit; with one value ready, two steps a frame would prove little.
  ASSERT_TRUE(w.advance_until([&] {
    const auto& nodes = w.broker().nodes;
    return std::all_of(nodes.begin(), nodes.end(), [](const auto& n) { return n.prepared != nullptr; });
  }));
  // Two steps a frame whatever they do: begins and steps together.
  for (int frame = 0; frame < 3; ++frame) {
    // Begins and steps are added up because both draw on the same allowance. A frame may begin two
    // uploads, step two, or do one of each.
    const int used = w.model_device.begins + w.model_device.steps;
    ASSERT_TRUE(w.advance());
    EXPECT_LE(w.model_device.begins + w.model_device.steps - used, 2);
  }
  // A model needs one begin and, as the total equals the chunk, one step: twelve operations, so at
  // least six frames at two a frame. Reaching six promotions shows that the limit delays work
  // without starving any model.
  ASSERT_TRUE(w.advance_until([&] { return w.session->metrics()->promotions == 6; }));

  // Uploads of 1,000 bytes in chunks of 100 against 150 bytes a frame: once
  // all six have begun at least 850 bytes are outstanding, so the next pass
  // spends its bytes whatever the workers' timing was.
  World bytes;
  bytes.model_device.total = 1000;
  bytes.model_device.chunk = 100;
  bytes.model_device.resident_bytes = 100;
  // Sixteen steps are enough for six begins and six upload steps in one pass, so here the 150
  // bytes run out first. The 850 above comes from the last upload to begin: it has 1,000 bytes to
  // send, and the pass that begins it can spend at most 150 of them.
  ASSERT_TRUE(bytes.open(manifest(entries), roomy(16, 150), {}, contents));
  for (std::uint32_t r = 1; r <= 6; ++r) ASSERT_TRUE(bytes.session->request(id(r), {}));
  // Time moves but the frame number stays until all six are prepared: no
  // promotion pass runs meanwhile, so no upload can finish before the last
  // one begins however slow the workers are.
  ASSERT_TRUE(bytes.advance());
  // A node counts as prepared as well once it has a device part, since the pass just above may
  // already have begun its upload.
  const auto all_prepared = [&] {
    const auto& nodes = bytes.broker().nodes;
    return std::all_of(nodes.begin(), nodes.end(), [](const auto& n) { return n.prepared != nullptr || n.device; });
  };
  // The loop gives up after 20,000 rounds, at least four seconds of sleeping, so a stuck worker
  // fails the assertion below instead of hanging the test.
  for (int round = 0; round < 20000 && !all_prepared(); ++round) {
    bytes.now += 1'000'000;
    // The repeated frame number lets finished jobs be collected and new ones dispatched without a
    // promotion pass.
    ASSERT_TRUE(bytes.host->advance(bytes.now, bytes.frame));
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_TRUE(all_prepared());
  ASSERT_TRUE(bytes.advance_until([&] { return bytes.model_device.begins == 6; }));
  // The fake appends one budget and one upload size per step, so the entries from this index on
  // belong to the next pass alone.
  const std::size_t first = bytes.model_device.budgets.size();
  ASSERT_TRUE(bytes.advance());
  const auto& budgets = bytes.model_device.budgets;
  const auto& uploads = bytes.model_device.uploads;
  ASSERT_GE(budgets.size() - first, 2u);
  std::uint64_t spent = 0;
  for (std::size_t i = first; i < budgets.size(); ++i) {
    // With chunks of 100, a pass whose first upload has at least 100 bytes left is offered 150 and
    // sends 100; the next is offered 50 and sends 50, which makes 150. Handing each step the full
    // 150 would overspend the frame.
    EXPECT_EQ(budgets[i], 150 - spent) << "step " << i - first << " is allowed what the frame has left";
    spent += uploads[i];
  }
  EXPECT_EQ(spent, 150u) << "the pass stops once the frame's bytes ran out";
}

TEST(ResidencyAdvance, AStepBeyondItsAllowanceFailsTheNode) {
  World w;
  // The fake device now reports more bytes than it was allowed. The node must fail with
  // InvalidData and the overrun must be counted, because a count above the allowance would break
  // the sum kept for the frame.
  w.model_device.overreport = 1;
  ASSERT_TRUE(w.open(manifest({model(1, "glb", 8 << 20, 20000)}), roomy(16, 100), {}, {{1, "glb"}}));
  const auto h = w.session->request(id(1), {}).value();
  ASSERT_TRUE(w.advance_until([&] { return w.settled(h); }));
  EXPECT_EQ(w.poll(h).error, ResourceError::InvalidData);
  EXPECT_EQ(w.session->metrics()->promotion_overruns, 1u);
  ASSERT_TRUE(w.advance());  // the abandoned upload is taken down
  EXPECT_EQ(w.model_device.live, 0);
  // The node itself stays in the broker after the failure; its device part is emptied once the
  // upload has been taken down.
  EXPECT_FALSE(w.broker().nodes[0].device.has_value());
}

TEST(ResidencyAdvance, SoundsKeepTheirStagingBytes) {
  World w;
  ASSERT_TRUE(w.open(manifest({sound(1, std::string(4000, 'a'), 30000)}), roomy(), {}, {{1, std::string(4000, 'a')}}));
  const auto h = w.session->request(id(1), {}).value();
  ASSERT_TRUE(w.advance_until([&] { return w.settled(h); }));
  ASSERT_EQ(w.poll(h).state, ResidencyState::Resident) << debug_string(w.poll(h));
  const auto& allocation = *w.broker().nodes[0].device->allocation;
  // The staging reservation stays at its full 65,536 bytes although the sound has just 4,000 bytes
  // of content and is already resident.
  EXPECT_EQ(allocation.staging_reservation->amount(), 65536u);
  EXPECT_EQ(allocation.device_reservation->amount(), 30000u);
}

TEST(ResidencyAdvance, CancelledJobsRequeueWhenDemandReturns) {
  World w;
  native_fakes::world().needed = 1000;
  ASSERT_TRUE(w.open(manifest({model(1, "glb", 8 << 20, 20000)}), roomy(), {}, {{1, "glb"}}));
  const auto first = w.session->request(id(1), {}).value();
  ASSERT_TRUE(w.advance());  // dispatched
  // The ticket of the first dispatch is kept so that a second dispatch can be told apart from it;
  // zero would mean that no job was handed out.
  const std::uint64_t ticket = w.broker().nodes[0].job_ticket;
  ASSERT_NE(ticket, 0u);
  // The cancel and the new request follow each other without a pass between them, so the broker
  // still has the first job on record when demand returns. The second request must not inherit the
  // cancelled outcome; it settles through a new job with a higher ticket.
  ASSERT_TRUE(w.session->cancel(first));
  const auto second = w.session->request(id(1), {}).value();
  ASSERT_TRUE(w.advance_until([&] { return w.settled(second); }));
  EXPECT_EQ(w.poll(second).state, ResidencyState::Resident);
  EXPECT_GT(w.broker().nodes[0].job_ticket, ticket) << "dispatched anew";
}

// --- the loader --------------------------------------------------------------

TEST(ResidencyLoader, CapacityGrowsByDoublingUpToTheLimit) {
  struct Case {
    const char* what;
    std::uint64_t needed;
    std::uint64_t limit;
    std::optional<ResourceError> error;
    std::vector<std::uint64_t> capacities;
  };
  constexpr std::uint64_t MiB = 1 << 20;
  // The first attempt uses 1 MiB, or the limit if that is smaller. A Budget refusal doubles the
  // capacity and cuts it to the limit: 6 MiB in 5 tries 1, 2, 4 and then 5 instead of 8, and gives
  // up because the limit itself was refused.
  const std::vector<Case> cases = {
      {"3 MiB in 8", 3 * MiB, 8 * MiB, std::nullopt, {MiB, 2 * MiB, 4 * MiB}},
      {"1 MiB in 1", MiB, MiB, std::nullopt, {MiB}},
      {"2 MiB in 2", 2 * MiB, 2 * MiB, std::nullopt, {MiB, 2 * MiB}},
      {"4 MiB in 4", 4 * MiB, 4 * MiB, std::nullopt, {MiB, 2 * MiB, 4 * MiB}},
      {"6 MiB in 5", 6 * MiB, 5 * MiB, ResourceError::Budget, {MiB, 2 * MiB, 4 * MiB, 5 * MiB}},
      {"a limit below 1 MiB", 1000, 4000, std::nullopt, {4000}},
  };
  native_fakes::ModelPreparationTable table;
  const std::uint8_t glb[4] = {1, 2, 3, 4};
  for (const Case& c : cases) {
    native_fakes::reset_world();
    native_fakes::world().needed = c.needed;
    std::atomic<bool> cancel{false};
    // The callback is one attempt at the given capacity. Its Budget error asks for a larger try,
    // and the fake records each capacity so that the sequence can be compared.
    const auto result = loader::prepare_with_capacity(c.limit, cancel, [&](std::uint64_t capacity) {
      return model_decoder::prepare(table.copy(), glb, {}, capacity);
    });
    EXPECT_EQ(result ? std::nullopt : std::optional(result.error()), c.error) << c.what;
    EXPECT_EQ(native_fakes::world().capacities, c.capacities) << c.what;
    if (result) {
      // The result reports the bytes needed, not the size of the try that succeeded: 3 MiB is
      // prepared in an attempt with 4 MiB but has a capacity of 3 MiB.
      EXPECT_EQ((*result)->capacity(), c.needed) << c.what;
    }
  }
  EXPECT_EQ(native_fakes::world().live, 0) << "every preparation destroyed";

  std::atomic<bool> cancel{false};
  int calls = 0;
  // Budget at 1 MiB under a limit of 8 MiB would normally lead to another attempt. The flag raised
  // inside the callback must be looked at before that, and Cancelled replaces the Budget error.
  const auto cancelled = loader::prepare_with_capacity(8 * MiB, cancel, [&](std::uint64_t) -> std::expected<SharedModel, ResourceError> {
    ++calls;
    cancel = true;
    return std::unexpected(ResourceError::Budget);
  });
  EXPECT_EQ(cancelled.error(), ResourceError::Cancelled);
  EXPECT_EQ(calls, 1) << "no attempt after the cancellation";
}

TEST(ResidencyLoader, ModelDecoderRefusals) {
  native_fakes::reset_world();
  native_fakes::ModelPreparationTable table;
  const std::uint8_t glb[4] = {1, 2, 3, 4};
  const std::uint8_t bytes[1] = {9};
  const std::string long_name(4097, 'n');
  // The explicit length of 3 keeps the zero byte inside the string; without it the name would end
  // after the first letter and be valid.
  const std::string zero("a\0b", 3);
  using B = ModelBinding;
  EXPECT_EQ(model_decoder::prepare(table.copy(), {}, {}, 1 << 20).error(), ResourceError::InvalidRequest) << "no bytes";
  const B with_zero{zero.data(), zero.size(), bytes, 1};
  EXPECT_EQ(model_decoder::prepare(table.copy(), glb, {&with_zero, 1}, 1 << 20).error(), ResourceError::InvalidRequest);
  const B too_long{long_name.data(), long_name.size(), bytes, 1};
  EXPECT_EQ(model_decoder::prepare(table.copy(), glb, {&too_long, 1}, 1 << 20).error(), ResourceError::InvalidRequest);
  // The data pointer is valid and just the length is zero, so the refusal rests on the length.
  const B no_bytes{"a", 1, bytes, 0};
  EXPECT_EQ(model_decoder::prepare(table.copy(), glb, {&no_bytes, 1}, 1 << 20).error(), ResourceError::InvalidRequest);
  std::vector<B> many(65, B{"a", 1, bytes, 1});
  EXPECT_EQ(model_decoder::prepare(table.copy(), glb, many, 1 << 20).error(), ResourceError::InvalidRequest);
  // All refusals above come from checks made before the native create function is called.
  EXPECT_EQ(native_fakes::world().creates, 0);
  // A name of 4,096 bytes is the longest accepted, one less than the name refused above.
  const std::string longest(4096, 'n');
  const B fits{longest.data(), longest.size(), bytes, 1};
  EXPECT_TRUE(model_decoder::prepare(table.copy(), glb, {&fits, 1}, 1 << 20));

  // From here on the native side answers: status 3 becomes SourceDenied, status 1 becomes
  // InvalidData, and a need of 5,000 bytes against a capacity of 4,000 becomes Budget. None of
  // these failures may leave a live preparation behind.
  native_fakes::world().status = 3;
  EXPECT_EQ(model_decoder::prepare(table.copy(), glb, {}, 1 << 20).error(), ResourceError::SourceDenied);
  native_fakes::world().status = 1;
  EXPECT_EQ(model_decoder::prepare(table.copy(), glb, {}, 1 << 20).error(), ResourceError::InvalidData);
  native_fakes::world().status = 0;
  native_fakes::world().needed = 5000;
  EXPECT_EQ(model_decoder::prepare(table.copy(), glb, {}, 4000).error(), ResourceError::Budget);
  EXPECT_EQ(native_fakes::world().live, 0);
}

TEST(ResidencyLoader, GltfDependenciesAreBoundByTheirNames) {
  World w;
  native_fakes::world().needed = 1000;
  const ResourceManifest m = manifest({raw(1, content_of(1)), model(2, "glb", 8 << 20, 0, {1})});
  // The binding says that model 2 knows resource 1 as buffers/main.bin. The model's entry also
  // lists 1 as a dependency, so the bytes are there when the decoder asks for that name.
  ASSERT_TRUE(w.open(m, roomy(), {{"buffers/main.bin", id(2), id(1)}}, {{1, content_of(1)}, {2, "glb"}}));
  const auto h = w.session->request(id(2), {}).value();
  ASSERT_TRUE(w.advance_until([&] { return w.settled(h); }));
  EXPECT_EQ(w.poll(h).state, ResidencyState::Resident) << debug_string(w.poll(h));
  // The fake's records are shared with the preparation workers, hence the lock for reading them.
  std::lock_guard lock(native_fakes::world().mutex);
  EXPECT_EQ(native_fakes::world().binding_names, std::vector<std::string>{"buffers/main.bin"});
}

TEST(ResidencyLoader, SoundPathRefusals) {
  native_fakes::reset_world();
  native_fakes::AudioPreparationTable table;
  const auto copy = AudioPreparationTable::from(table.bytes.data());
  const std::string pcm(400, 'x');
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(pcm.data()), pcm.size());
  std::atomic<bool> cancel{false};
  ResourceSpec entry = sound(1, pcm, 0);
  entry.format = 0x010103;
  EXPECT_EQ(loader::audio::prepare(copy, entry, bytes, cancel).error(), ResourceError::InvalidRequest);
  entry.format = 0x010101;
  EXPECT_EQ(loader::audio::prepare(std::nullopt, entry, bytes, cancel).error(), ResourceError::Unavailable);
  // The two Budget cases sit one byte below what is needed: 111 misses the fixed 112, and 112 +
  // 103 misses the 104 of the record that comes on top.
  entry.limits.prepared_bytes = 111;
  EXPECT_EQ(loader::audio::prepare(copy, entry, bytes, cancel).error(), ResourceError::Budget);
  entry.limits.prepared_bytes = 112 + 103;
  EXPECT_EQ(loader::audio::prepare(copy, entry, bytes, cancel).error(), ResourceError::Budget) << "the decoder's record";
  entry.limits.prepared_bytes = 4096;
  const auto made = loader::audio::prepare(copy, entry, bytes, cancel);
  ASSERT_TRUE(made);
  // The size counts the 400 bytes of samples as well as both records, 616 bytes in all, and that
  // whole sum is held against the prepared limit.
  EXPECT_EQ(made->size, 400u + 104 + 112);
  // The entry and bytes are the ones that have just succeeded, so the flag alone causes the
  // refusal.
  cancel = true;
  EXPECT_EQ(loader::audio::prepare(copy, entry, bytes, cancel).error(), ResourceError::Cancelled);
}

// The decoder runs on a worker while the main thread may cancel the job: the
// callback it polls must read the job's own flag, live, not a copy taken
// when the decode began.
std::atomic<bool>* g_raised_while_decoding = nullptr;
const void* g_decoder_context = nullptr;
// Polls the callback twice with the flag raised in between. It returns 3 if the second poll sees
// the change and 1 if the callback is missing, set too early or stale, so a copied flag shows up
// as a different error in the test below.
std::uint32_t decode_then_cancel(const std::uint8_t*, std::uint64_t, std::uint32_t, std::uint64_t,
                                 int (*cancel)(void*), void* context, void** out) {
  *out = nullptr;
  g_decoder_context = context;
  if (cancel == nullptr || cancel(context) != 0) return 1;  // nothing was cancelled yet
  // The store comes from another thread, as a real cancellation would, and the join completes it
  // before the second poll. The outcome therefore does not depend on timing.
  std::thread([] { g_raised_while_decoding->store(true, std::memory_order_release); }).join();
  return cancel(context) != 0 ? 3 : 1;
}

TEST(ResidencyLoader, TheDecoderPollsTheJobsOwnCancellationFlag) {
  native_fakes::AudioPreparationTable table;
  bytes::store_function(table.bytes.data(), 8, &decode_then_cancel);
  const auto copy = AudioPreparationTable::from(table.bytes.data());
  const std::string pcm(400, 'x');
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(pcm.data()), pcm.size());
  ResourceSpec entry = sound(1, pcm, 0);
  entry.format = 0x010101;
  entry.limits.prepared_bytes = 4096;
  std::atomic<bool> cancel{false};
  // The decoder reaches the flag through this global, so it must be set before prepare runs. Using
  // the callback's context instead would hide a copied flag, which is what the test looks for.
  g_raised_while_decoding = &cancel;
  EXPECT_EQ(loader::audio::prepare(copy, entry, data, cancel).error(), ResourceError::Cancelled)
      << "a decoder that saw the cancellation mid-way gives Cancelled, not InvalidData";
  EXPECT_EQ(g_decoder_context, &cancel) << "the callback's context is the flag itself";
  std::atomic<bool> unset{false};
  EXPECT_EQ(audio::is_cancelled(&unset), 0);
  unset.store(true, std::memory_order_release);
  EXPECT_EQ(audio::is_cancelled(&unset), 1);
  EXPECT_EQ(audio::is_cancelled(nullptr), 0);
}

TEST(ResidencyLoader, DecodedSoundsAreChecked) {
  alignas(2) static const std::int16_t samples[6] = {};
  // Six 16-bit samples in two channels take 12 bytes, the smallest value valid for both byte
  // counts.
  const AudioPcmView good{samples, 6, 2, 22050, 12, 12};
  struct Case {
    const char* what;
    std::function<void(AudioPcmView&)> change;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"a good stereo sound", [](AudioPcmView&) {}, true},
      {"three channels", [](AudioPcmView& v) { v.channels = 3; }, false},
      {"samples not divisible by the channels", [](AudioPcmView& v) { v.sample_count = 5; v.channels = 2; }, false},
      {"no samples", [](AudioPcmView& v) { v.samples = nullptr; }, false},
      {"an odd address",
       [](AudioPcmView& v) { v.samples = reinterpret_cast<const std::int16_t*>(reinterpret_cast<const char*>(samples) + 1); },
       false},
      {"no sample rate", [](AudioPcmView& v) { v.sample_rate = 0; }, false},
      {"fewer bytes than the samples", [](AudioPcmView& v) { v.bytes_in_use = 11; }, false},
      {"a peak below the bytes in use", [](AudioPcmView& v) { v.peak_bytes = 11; v.bytes_in_use = 12; }, false},
      {"a peak beyond the capacity", [](AudioPcmView& v) { v.peak_bytes = 101; }, false},
      {"zero samples", [](AudioPcmView& v) { v.sample_count = 0; }, false},
  };
  for (const Case& c : cases) {
    // Every case changes a fresh copy of the good view, so a refusal can be traced to that one
    // change.
    AudioPcmView view = good;
    c.change(view);
    // The capacity is 100, which makes a peak of 101 one byte too many, while 11 bytes in use fall
    // one short of the 12 the samples take.
    EXPECT_EQ(NativeAudio::validate(view, 100).has_value(), c.valid) << c.what;
  }
}

TEST(ResidencyLoader, CompiledTexturesArePackedInSlotOrder) {
  static const std::uint8_t pixels[2][16] = {};
  qorv_presentation::CompiledModel model;
  // Slots 3 and 1 (the second and fourth material slots), listed out of order.
  model.textures[0] = {{pixels[0], 16}, 16, 3, 2, 2, 1, 4};
  model.textures[1] = {{pixels[1], 8}, 8, 1, 1, 2, 1, 0};
  model.texture_count = 2;
  std::array<CompiledTextureEntry, 4> entries{};
  // The entries are ordered by slot and not by position in the model: slot 1, listed second,
  // becomes entry 0 and slot 3 becomes entry 1.
  ASSERT_EQ(model_decoder::compiled_textures(model, entries), 2u);
  const std::uint8_t* first = entries[0].bytes.data();
  const std::uint8_t* second = entries[1].bytes.data();
  EXPECT_EQ(bytes::load_u32(first, 0), 1u) << "slot 1 first";
  EXPECT_EQ(bytes::load_u32(second, 0), 3u);
  EXPECT_EQ(bytes::load_u32(first, 4), 0u);
  EXPECT_EQ(bytes::load_u32(first, 36), 0u) << "profile";
  // The record points at the model's own pixels and holds no copy, so the model's texture data
  // must outlive the entries.
  EXPECT_EQ(bytes::load_pointer(first, 8), static_cast<const void*>(pixels[1]));
  EXPECT_EQ(bytes::load_u64(first, 16), 8u);
  EXPECT_EQ(bytes::load_u32(second, 36), 4u);
  EXPECT_EQ(bytes::load_u32(second, 24), 2u) << "width";
  EXPECT_EQ(bytes::load_u32(second, 28), 2u) << "height";
  EXPECT_EQ(bytes::load_u32(second, 32), 1u) << "mip count";
}

TEST(ResidencyLoader, TerrainRecordCarriesTheGrid) {
  qorv_presentation::BakedTerrainDescriptor d;
  d.columns = 2;
  d.rows = 3;
  d.cell_spacing = 1500;
  d.origin = {-4000, 7000};
  d.heights = std::make_shared<const std::vector<std::int32_t>>(6, 5);
  d.normal_x = std::make_shared<const std::vector<std::int16_t>>(6, 0);
  d.normal_y = std::make_shared<const std::vector<std::int16_t>>(6, 32767);
  d.normal_z = std::make_shared<const std::vector<std::int16_t>>(6, 0);
  // A grid of 2 by 3 points has 1 by 2 cells; two triangles per cell with three corners each give
  // 12 indices, all below the 6 vertices.
  d.indices = std::make_shared<const std::vector<std::uint32_t>>(
      std::vector<std::uint32_t>{0, 2, 1, 1, 2, 3, 2, 4, 3, 3, 4, 5});
  d.digest.fill('a');
  d.min_height = 5;  // the heights' real extremes
  d.max_height = 5;
  const auto terrain = qorv_presentation::BakedTerrainGeometry::try_new(d);
  ASSERT_TRUE(terrain.has_value());
  const TerrainPreparationInput input = model_decoder::terrain_input(*terrain);
  const std::uint8_t* at = input.bytes.data();
  EXPECT_EQ(bytes::load_u32(at, 0), 1u);
  EXPECT_EQ(bytes::load_u32(at, 12), 0u) << "no material";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(at + 16), 64), std::string(64, 'a'));
  EXPECT_EQ(at[80], 0) << "the digest text ends with a zero byte";
  // The origin is signed but stored as a plain 64-bit word, so a negative coordinate has to be
  // cast back when it is read.
  EXPECT_EQ(static_cast<std::int64_t>(bytes::load_u64(at, 88)), -4000);
  EXPECT_EQ(bytes::load_u64(at, 96), 7000u);
  EXPECT_EQ(bytes::load_u64(at, 104), 1500u);
  EXPECT_EQ(bytes::load_u32(at, 112), 2u);
  EXPECT_EQ(bytes::load_u32(at, 116), 3u);
  // The record refers to the height array owned by the terrain, so the terrain must stay alive as
  // long as the input is used.
  EXPECT_EQ(bytes::load_pointer(at, 128), static_cast<const void*>(terrain->descriptor().heights->data()));
  EXPECT_EQ(bytes::load_pointer(at, 168), nullptr) << "no vertex colours";
  EXPECT_EQ(bytes::load_u32(at, 212), 6u) << "vertices";
  EXPECT_EQ(bytes::load_u32(at, 216), 12u) << "indices";
  EXPECT_EQ(bytes::load_u32(at, 180), 0u);
  EXPECT_EQ(bytes::load_u32(at, 220), 0u);
}

// --- factories ---------------------------------------------------------------

struct Leased {
  World w;
  qorv_residency::LeaseHandle lease;

  // Brings one resource to Resident and leaves it held by a lease alone. The checks are EXPECT
  // because the fatal ASSERT macros return from the function and cannot be used in a constructor.
  explicit Leased(ResourceSpec entry, std::string content) {
    const std::uint32_t value = entry.id.get();
    EXPECT_TRUE(w.open(manifest({entry}), roomy(), {}, {{value, content}}));
    const auto h = w.session->request(id(value), {}).value();
    EXPECT_TRUE(w.advance_until([&] { return w.settled(h); }));
    EXPECT_EQ(w.poll(h).state, ResidencyState::Resident);
    // The lease is taken before the request is forgotten, so there is no moment at which nothing
    // holds the resource.
    lease = w.session->retain(h).value();
    EXPECT_TRUE(w.session->forget(h));
  }
  ResidencyKey key() const { return {lease.scope, lease.slot, lease.generation}; }
};

TEST(ResidentFactories, AModelStaysPinnedWhileTheRendererHoldsIt) {
  Leased l(model(1, "glb", 8 << 20, 20000), "glb");
  native_fakes::ResidentTable table(48);
  ASSERT_TRUE(l.w.host->holds_resident(l.key()));
  auto pinned = l.w.host->pin_adapter(l.key(), 464);
  ASSERT_TRUE(pinned);
  // The pin moves into the created resources, so from here on its lifetime follows the handle the
  // renderer holds and no longer this test.
  const auto handle = NativeRenderResourcesFactory::create(table.bytes.data(), 464, std::move(*pinned));
  ASSERT_TRUE(handle);
  EXPECT_EQ(render::live_graph_records(), 1u);
  ASSERT_TRUE(l.w.session->release(l.lease));
  l.w.session.reset();
  l.w.host.reset();  // the session is gone; the pin keeps the model's promotion
  EXPECT_EQ(l.w.model_device.destroys, 0);
  EXPECT_EQ(l.w.model_device.released, 0) << "nor is the device handed back";
  native_fakes::release_resident(*handle);
  EXPECT_EQ(l.w.model_device.destroys, 1);
  EXPECT_EQ(l.w.model_device.released, 1);
  EXPECT_EQ(render::live_graph_records(), 0u) << "the last release let the pin go";
  EXPECT_EQ(native_fakes::live_residents(), 0);
}

TEST(ResidentFactories, Refusals) {
  Leased l(model(1, "glb", 8 << 20, 20000), "glb");
  struct Case {
    const char* what;
    std::function<void(native_fakes::ResidentTable&)> change;
    std::uint64_t allocation;
    ResourceError error;
  };
  // The first three cases clear one function slot of the table, at offsets 16, 24 and 32. The last
  // asks for a record of 465 bytes from a pin that covers 464.
  const std::vector<Case> cases = {
      {"no create", [](auto& t) { bytes::store_u64(t.bytes.data(), 16, 0); }, 464, ResourceError::InvalidRequest},
      {"no retain", [](auto& t) { bytes::store_u64(t.bytes.data(), 24, 0); }, 464, ResourceError::InvalidRequest},
      {"no release", [](auto& t) { bytes::store_u64(t.bytes.data(), 32, 0); }, 464, ResourceError::InvalidRequest},
      {"a pin smaller than the record", [](auto&) {}, 465, ResourceError::Budget},
  };
  for (const Case& c : cases) {
    native_fakes::ResidentTable table(48);
    c.change(table);
    // Each case needs its own pin, because create takes it over even when it refuses, and must
    // then let it go.
    auto pinned = l.w.host->pin_adapter(l.key(), 464);
    ASSERT_TRUE(pinned) << c.what;
    EXPECT_EQ(NativeRenderResourcesFactory::create(table.bytes.data(), c.allocation, std::move(*pinned)).error(),
              c.error)
        << c.what;
    EXPECT_EQ(render::live_graph_records(), 0u) << c.what;
  }
  native_fakes::ResidentTable audio(40);
  auto pinned = l.w.host->pin_adapter(l.key(), 56);
  EXPECT_EQ(NativeAudioResourcesFactory::create(audio.bytes.data(), 56, std::move(*pinned)).error(),
            ResourceError::InvalidRequest)
      << "a model is no sound";
  // A generation one higher than the lease's names a different use of the same slot, so the key is
  // stale although the slot is occupied.
  EXPECT_EQ(l.w.host->pin_adapter({l.key().identifier, l.key().slot, l.key().generation + 1}, 464).error(),
            ResourceError::StaleHandle);
  // What remains in use is exactly the prepared model; a pin that leaked in any of the refusals
  // above would show up as extra bytes.
  EXPECT_EQ(l.w.broker().source_budget()->used(), l.w.broker().nodes[0].prepared->size)
      << "every refused pin gave its bytes back";
}

TEST(ResidentFactories, SoundsGetTheirBufferList) {
  Leased l(sound(1, std::string(4000, 'a'), 30000, 0x010102), std::string(4000, 'a'));
  native_fakes::ResidentTable table(40);
  auto pinned = l.w.host->pin_adapter(l.key(), 56);
  ASSERT_TRUE(pinned);
  const auto handle = NativeAudioResourcesFactory::create(table.bytes.data(), 56, std::move(*pinned));
  ASSERT_TRUE(handle);
  // Dropping the handle must remove the graph record even though the lease in l still holds the
  // sound.
  native_fakes::release_resident(*handle);
  EXPECT_EQ(render::live_graph_records(), 0u);
}


}  // namespace
}  // namespace residency_promotion_test
}  // namespace qorv_entry_abi::residency
