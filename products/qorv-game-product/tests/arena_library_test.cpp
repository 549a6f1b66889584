// The arena library's preparations on their real threads, over real runtime
// arena documents: start-up, frontend and server-requested arenas, their
// polls (none of which blocks), the clearing of the way for a server's
// offer, and the teardown. Also run under ThreadSanitizer (label
// concurrency).
#include "qorv_game_product/arena/arena_library.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>

#include "qorv_arena_data/arena.h"
#include "qorv_client_network/session/map_package.h"
#include "qorv_testing/files.h"
#include "support/arena_hosts.h"
#include "support/packaged_arenas.h"
#include "support/residency_manifests.h"

namespace arena_library_test {
namespace {

namespace lib = qorv_game_product::arena_library;
namespace ac = qorv_game_product::arena_catalogue;
using Kind = lib::GameArenaLibraryErrorKind;
using lib::SceneKind;
using qorv_game_product_testing::ArenaHost;
using qorv_game_product_testing::BytesReader;
using qorv_game_product_testing::reader_of;
namespace rm = qorv_game_product_testing::residency_manifests;

using Packaged = qorv_game_product_testing::PackagedArena;

struct Library {
  Packaged rift = qorv_game_product_testing::packaged_default_arena();
  Packaged quiet = qorv_game_product_testing::packaged_quiet_arena();
  ArenaHost host;
  // The library is declared last, so it is built after the packages it takes its grants from. It
  // is also destroyed first, which joins its workers while the host and the packages still exist.
  lib::GameArenaLibrary library{{rift.granted(), quiet.granted()}, std::nullopt};

  // The host gets a reader of its own for the initial package, apart from the one in the library's
  // grant, although both read the same text.
  Library() { host.grant(12, reader_of(rift.text)); }

  // Polls a scene until it is ready or failed.
  std::expected<std::optional<lib::PreparedScene>, lib::GameArenaLibraryError> scene(SceneKind kind) {
    for (;;) {
      auto polled = library.poll_scene(kind);
      // This returns on an error or on a ready scene. The remaining case, a success with nothing
      // in it, means that the worker is still running or that there is none, so a caller must have
      // started one first.
      if (!polled || *polled) return polled;
      std::this_thread::yield();
    }
  }
  // Polls the server-requested arena until it is ready or failed.
  std::expected<std::optional<lib::ReadyArena>, lib::GameArenaLibraryError> requested() {
    for (;;) {
      auto polled = library.poll();
      // Unlike the scene poll, this poll can also start the work: a stored offer is enough, and
      // tests need not call start_requested.
      if (!polled || *polled) return polled;
      std::this_thread::yield();
    }
  }
};

TEST(ArenaLibraryInitial, PreparesTheHostsInitialPackage) {
  Library l;
  EXPECT_EQ(l.library.request_initial(l.host, l.rift.entry.artifact_sha256, l.rift.entry.source_gameplay_sha256),
            lib::InitialRequest::Started);
  EXPECT_EQ(l.host.asked.back(), (std::pair<std::uint32_t, std::string>{12, ""}));
  EXPECT_TRUE(l.library.busy());
  // The frontend poll leaves the initial preparation alone.
  EXPECT_FALSE(*l.library.poll_scene(SceneKind::Frontend));
  EXPECT_TRUE(l.library.preparing(SceneKind::Initial));
  const auto scene = l.scene(SceneKind::Initial);
  ASSERT_TRUE(scene) << lib::debug_string(scene.error());
  // The initial package does not come from a catalogue entry, so it has no target. A frontend
  // scene has one.
  EXPECT_FALSE((*scene)->target);
  EXPECT_EQ((*scene)->candidate->prepared.arena_id, "rift-crucible");
  // Collecting the scene empties the slot. Until then the library counts as busy, even if the
  // worker has already finished.
  EXPECT_TRUE(l.library.idle());
}

TEST(ArenaLibraryInitial, RequestOutcomes) {
  Library l;
  ArenaHost none;
  EXPECT_EQ(l.library.request_initial(none, std::nullopt, std::nullopt), lib::InitialRequest::NoPackage);
  ArenaHost refused;
  // A host without the package and a host that refuses it give different answers. Neither takes
  // the slot, as the same library can still start the third request.
  refused.grant_errors[12] = {qorv_host_api::HostResourceError::Kind::HostRejected, 0, 0, 4};
  EXPECT_EQ(l.library.request_initial(refused, std::nullopt, std::nullopt), lib::InitialRequest::Refused);
  EXPECT_EQ(l.library.request_initial(l.host, std::nullopt, std::nullopt), lib::InitialRequest::Started);
  EXPECT_EQ(l.library.request_initial(l.host, std::nullopt, std::nullopt), lib::InitialRequest::Refused)
      << "the library is not idle";
  // The frontend's request is turned away as NotNow, not as an error, so it can be made again
  // later.
  EXPECT_EQ(l.library.request_frontend(l.quiet.entry), lib::FrontendRequest::NotNow);
  // The requests turned away in between have not disturbed the running preparation.
  EXPECT_TRUE(l.scene(SceneKind::Initial));
}

TEST(ArenaLibraryInitial, ExpectedDigests) {
  struct Row {
    const char* name;
    std::optional<lib::Sha256> artifact;
    std::optional<lib::Sha256> gameplay;
    std::string error;
  };
  // This library is just the source of the quiet arena's digests, which are real ones but wrong
  // for the rift package.
  Library digests;
  // The two checks fail at different levels. A wrong artifact digest is the library's own error,
  // while a wrong gameplay digest comes from the arena's preparation and is wrapped in Arena.
  const Row rows[] = {
      {"another artifact", digests.quiet.entry.artifact_sha256, std::nullopt, "IdentityMismatch"},
      {"another gameplay digest", std::nullopt, digests.quiet.entry.source_gameplay_sha256,
       "Arena(IdentityMismatch)"},
  };
  for (const Row& row : rows) {
    Library l;
    ASSERT_EQ(l.library.request_initial(l.host, row.artifact, row.gameplay), lib::InitialRequest::Started);
    const auto scene = l.scene(SceneKind::Initial);
    ASSERT_FALSE(scene) << row.name;
    EXPECT_EQ(lib::debug_string(scene.error()), row.error) << row.name;
    // Collecting the error empties the slot, just as collecting a scene does.
    EXPECT_FALSE(l.library.preparing(SceneKind::Initial));
  }
}

TEST(ArenaLibraryFrontend, PreparesTheChosenEntry) {
  Library l;
  ASSERT_EQ(l.library.request_frontend(l.quiet.entry), lib::FrontendRequest::Started);
  // The initial poll leaves the frontend preparation alone.
  EXPECT_FALSE(*l.library.poll_scene(SceneKind::Initial));
  const auto scene = l.scene(SceneKind::Frontend);
  ASSERT_TRUE(scene) << lib::debug_string(scene.error());
  // The target must be present before the next lines look into it. It says which entry the scene
  // was prepared for.
  ASSERT_TRUE((*scene)->target);
  EXPECT_EQ((*scene)->target->path, "/games/Maps/quiet.runtime-arena.json");
  EXPECT_EQ((*scene)->target->arena_id, "fixtures/quiet");
  EXPECT_EQ((*scene)->candidate->prepared.artifact_sha256, l.quiet.entry.artifact_sha256);
}

TEST(ArenaLibraryFrontend, Refusals) {
  Library l;
  ac::GameArenaCatalogueEntry unknown = l.quiet.entry;
  // Flipping one bit of the digest is enough to match no grant, although the path and the other
  // fields are still those of a granted arena. The request itself fails and no worker is started.
  unknown.artifact_sha256[0] ^= 1;
  EXPECT_EQ(l.library.request_frontend(unknown).error().kind, Kind::MissingPreinstalled);
  EXPECT_TRUE(l.library.idle());

  // A grant whose package is not the arena its entry names.
  Library swapped;
  ac::GameArenaCatalogueEntry wrong = swapped.rift.entry;
  wrong.artifact_sha256 = swapped.quiet.entry.artifact_sha256;
  // The grant pairs the rift reader with the quiet arena's digest, and the entry asks for that
  // digest. The lookup therefore succeeds, and the mismatch can be found only once the bytes have
  // been read.
  lib::GameArenaLibrary library{{{swapped.rift.reader, swapped.quiet.entry.artifact_sha256}}, std::nullopt};
  ASSERT_EQ(library.request_frontend(wrong), lib::FrontendRequest::Started);
  std::expected<std::optional<lib::PreparedScene>, lib::GameArenaLibraryError> scene;
  while ((scene = library.poll_scene(SceneKind::Frontend)) && !*scene) std::this_thread::yield();
  ASSERT_FALSE(scene);
  // The request had answered Started, so this error was found by the worker and arrives through
  // the poll.
  EXPECT_EQ(lib::debug_string(scene.error()), "IdentityMismatch");
}

TEST(ArenaLibraryPolls, NoPollBlocksWhileTheReadIsHeld) {
  Library l;
  // The gate is set before the request, because the worker may read at once.
  l.quiet.reader->gate = std::make_shared<std::latch>(1);
  ASSERT_EQ(l.library.request_frontend(l.quiet.entry), lib::FrontendRequest::Started);
  // Each frame makes every kind of poll a running client would make. If one of them waited for the
  // worker, the test would hang, since this thread opens the gate after the loop.
  for (int frame = 0; frame < 1000; ++frame) {
    const auto polled = l.library.poll_scene(SceneKind::Frontend);
    ASSERT_TRUE(polled);
    ASSERT_FALSE(*polled);
    ASSERT_FALSE(l.library.poll_retirement(std::nullopt));
    ASSERT_FALSE(l.library.poll_rebase(std::nullopt));
    ASSERT_FALSE(*l.library.poll());
  }
  l.quiet.reader->gate->count_down();
  EXPECT_TRUE(l.scene(SceneKind::Frontend));
}

TEST(ArenaLibraryPolls, AWorkerFaultIsReportedOnceAndEmptiesTheSlot) {
  Library l;
  l.quiet.reader->throws = "bad sector";
  ASSERT_EQ(l.library.request_frontend(l.quiet.entry), lib::FrontendRequest::Started);
  const auto scene = l.scene(SceneKind::Frontend);
  ASSERT_FALSE(scene);
  // A throw on the worker's thread becomes an error of its own kind, apart from a refused package.
  EXPECT_EQ(scene.error().kind, Kind::Worker);
  EXPECT_FALSE(l.library.preparing(SceneKind::Frontend));
  // The second poll is an empty success: the error was handed over once and is not kept.
  EXPECT_FALSE(*l.library.poll_scene(SceneKind::Frontend));
  EXPECT_TRUE(l.library.idle());
}

TEST(ArenaLibraryPackage, ReadBounds) {
  const std::atomic<bool> go{false};
  struct Row {
    const char* name;
    std::optional<std::string> bytes;
    std::string outcome;  // "ok" or the error's debug form
  };
  // 32 MiB is 33554432 bytes, and that exact size is still accepted. The text is not a valid
  // arena, which does not matter, because this function reads the bytes and does not parse them.
  // An empty package counts as Unavailable, the same as an absent one.
  const Row rows[] = {
      {"exactly 32 MiB", std::string(lib::kMaxPackageBytes, 'x'), "ok"},
      {"one byte more", std::string(lib::kMaxPackageBytes + 1, 'x'),
       "Resource(Capacity { capacity: 33554432, required: 33554433 })"},
      {"empty", std::string(), "Unavailable"},
      {"absent", std::nullopt, "Unavailable"},
  };
  for (const Row& row : rows) {
    auto reader = reader_of(row.bytes);
    const auto read = lib::read_requested(*reader, go);
    EXPECT_EQ(read ? std::string("ok") : lib::debug_string(read.error()), row.outcome) << row.name;
    if (read) {
      // The size check shows that the largest package arrives whole and is not cut short.
      EXPECT_EQ(read->size(), lib::kMaxPackageBytes) << row.name;
    }
  }
  const std::atomic<bool> stop{true};
  auto reader = reader_of(std::string("{}"));
  EXPECT_EQ(lib::read_requested(*reader, stop).error().kind, Kind::Cancelled);
  // The flag is tested before the first read, so a job cancelled early costs the host nothing.
  EXPECT_EQ(reader->reads.load(), 0) << "a cancelled job reads nothing";
}

TEST(ArenaLibraryOffer, PreparesTheOfferedInstalledArena) {
  Library l;
  const auto offer = l.rift.offer();
  l.library.store_offer(offer);
  // Storing an offer makes the library busy before any worker exists. The first poll is what
  // starts the preparation.
  EXPECT_FALSE(l.library.idle());
  const auto ready = l.requested();
  ASSERT_TRUE(ready) << lib::debug_string(ready.error());
  EXPECT_EQ((*ready)->offer, offer);
  EXPECT_EQ((*ready)->candidate->prepared.arena_id, "rift-crucible");
  // Delivering the arena also clears the offer, or the next poll would prepare it again.
  EXPECT_FALSE(l.library.pending_offer());
  EXPECT_TRUE(l.library.idle());
}

TEST(ArenaLibraryOffer, AFailingPreparationIsReportedOnceNotRestarted) {
  Library l;
  // The quiet arena's module packs are none this client supports.
  const auto offer = l.quiet.offer();
  l.library.store_offer(offer);
  const auto failed = l.requested();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, Kind::IdentityMismatch);
  // A failure clears the offer just as a success does. If it stayed, each later poll would start
  // the same failing work again.
  EXPECT_FALSE(l.library.pending_offer());
  for (int frame = 0; frame < 10; ++frame) EXPECT_FALSE(*l.library.poll());
  // One read after ten more polls proves that nothing was restarted.
  EXPECT_EQ(l.quiet.reader->reads.load(), 1);
}

TEST(ArenaLibraryOffer, AnOfferOfNoGrantedArenaStartsNothing) {
  Library l;
  lib::GameArenaLibrary library{{l.quiet.granted()}, std::nullopt};
  // No offer is stored yet, and the answer is the same as for an offer that no grant matches.
  EXPECT_EQ(library.start_requested().error().kind, Kind::MissingPreinstalled);
  library.store_offer(l.rift.offer());
  // A direct start that fails leaves the offer in place. The poll below still has it to report,
  // whereas a poll without an offer would be an empty success.
  EXPECT_EQ(library.start_requested().error().kind, Kind::MissingPreinstalled);
  EXPECT_EQ(library.poll().error().kind, Kind::MissingPreinstalled);
  EXPECT_FALSE(library.preparing_requested());
}

TEST(ArenaLibraryOffer, AnOfferDuringTheInitialPreparationCancelsItOnce) {
  Library l;
  // The initial package gets a reader apart from the one in the rift grant. Holding this one
  // therefore does not hold the preparation of the offer, which reads the same arena.
  auto initial = reader_of(l.rift.text);
  initial->gate = std::make_shared<std::latch>(1);
  ArenaHost host;
  host.grant(12, initial);
  ASSERT_EQ(l.library.request_initial(host, std::nullopt, std::nullopt), lib::InitialRequest::Started);
  while (initial->reads.load() == 0) std::this_thread::yield();
  // The initial read has begun and its gate is not opened, so the library can make way for the
  // offer only through the cancel flag.
  l.library.store_offer(l.rift.offer());
  // poll raises the initial worker's flag and waits for it without blocking.
  const auto ready = l.requested();
  ASSERT_TRUE(ready) << lib::debug_string(ready.error());
  EXPECT_FALSE(initial->gate->try_wait()) << "the initial read ended through its cancel flag";
  // The cancelled preparation was joined by the polls for the offer. Its outcome is kept for its
  // own poll, so start-up still learns what happened to it.
  const auto cancelled = l.library.poll_scene(SceneKind::Initial);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, Kind::Cancelled);
  EXPECT_FALSE(*l.library.poll_scene(SceneKind::Initial)) << "reported once";
  // Being thrown away is recorded for the kind of scene that was running, not for the other one.
  EXPECT_FALSE(l.library.abandoned(SceneKind::Frontend));
}

TEST(ArenaLibraryOffer, ASecondOfferDropsTheFirstAsStaleAndStartsInTheSameCall) {
  Library l;
  l.rift.reader->gate = std::make_shared<std::latch>(1);
  l.library.store_offer(l.rift.offer());
  // The first poll starts the first offer's worker, which then stops at the closed gate.
  EXPECT_FALSE(*l.library.poll());
  ASSERT_TRUE(l.library.preparing_requested());
  while (l.rift.reader->reads.load() == 0) std::this_thread::yield();
  // The relay stores the second offer, which raises the first worker's flag.
  const auto second = l.quiet.offer();
  l.library.store_offer(second);
  // The new offer takes the place of the old one at once, while the worker of the old one is still
  // running.
  EXPECT_EQ(l.library.pending_offer(), second);
  // The call that joins the stale worker starts the second offer at once.
  while (l.quiet.reader->reads.load() == 0) {
    const auto polled = l.library.poll();
    ASSERT_TRUE(polled);
    ASSERT_FALSE(*polled) << "the stale result is never delivered";
    // After each poll some preparation must be running: the stale one until it is joined, and the
    // second from that same call on. A gap would mean that the start had been left to a later
    // poll.
    if (!l.library.preparing_requested()) FAIL() << "a poll left no preparation running";
    std::this_thread::yield();
  }
  const auto answer = l.requested();
  ASSERT_FALSE(answer);
  // The quiet arena's module packs are not supported, so an IdentityMismatch shows that this
  // answer belongs to the second offer. The first would have succeeded.
  EXPECT_EQ(answer.error().kind, Kind::IdentityMismatch) << "the second offer's own answer";
  EXPECT_EQ(l.rift.reader->reads.load(), 1);
}

TEST(ArenaLibraryOffer, StoringTheSameOfferAgainChangesNothing) {
  Library l;
  l.rift.reader->gate = std::make_shared<std::latch>(1);
  const auto offer = l.rift.offer();
  l.library.store_offer(offer);
  EXPECT_FALSE(*l.library.poll());
  // Offers are compared by value, so an equal one must not raise the running worker's flag.
  l.library.store_offer(offer);
  l.rift.reader->gate->count_down();
  const auto ready = l.requested();
  ASSERT_TRUE(ready) << lib::debug_string(ready.error());
  // A restart would have read the package a second time.
  EXPECT_EQ(l.rift.reader->reads.load(), 1);
}

TEST(ArenaLibraryAbandoned, AnInitialPreparationThrownAwayIsReportedToStartUp) {
  Library l;
  auto initial = reader_of(l.rift.text);
  // The gate is never opened in this test, so the initial worker can end only through its flag.
  initial->gate = std::make_shared<std::latch>(1);
  ArenaHost host;
  host.grant(12, initial);
  ASSERT_EQ(l.library.request_initial(host, std::nullopt, std::nullopt), lib::InitialRequest::Started);
  // An offer comes and goes before the relay polls: the initial worker's
  // flag stays raised with no offer pending.
  l.library.store_offer(l.rift.offer());
  l.library.clear_offer();
  while (l.library.preparing(SceneKind::Initial)) {
    // The retirement poll is the only one called in this loop, so it must also join a finished
    // worker whose flag was raised. It does not wait for one, hence the loop.
    EXPECT_FALSE(l.library.poll_retirement(std::nullopt));
    std::this_thread::yield();
  }
  // The worker is gone but its outcome has not been collected, and start-up can see that from
  // this.
  EXPECT_TRUE(l.library.abandoned(SceneKind::Initial));
  EXPECT_FALSE(l.library.abandoned(SceneKind::Frontend));
  // The frontend hears nothing; start-up hears Cancelled once.
  EXPECT_FALSE(*l.library.poll_scene(SceneKind::Frontend));
  EXPECT_EQ(l.library.poll_scene(SceneKind::Initial).error().kind, Kind::Cancelled);
  EXPECT_FALSE(*l.library.poll_scene(SceneKind::Initial));
  // The library is idle again after the offer was cleared, the worker joined and its outcome
  // collected.
  EXPECT_TRUE(l.library.idle());
}

TEST(ArenaLibraryTeardown, DroppingCancelsAndJoinsWhatRuns) {
  Library l;
  auto held = reader_of(l.quiet.text);
  held->gate = std::make_shared<std::latch>(1);
  {
    // The library takes the only other share of the reader, through this grant. The scope ends
    // while the read is held, so the destructor must cancel before it joins.
    lib::GameArenaLibrary library{{{held, l.quiet.entry.artifact_sha256}}, std::nullopt};
    ASSERT_EQ(library.request_frontend(l.quiet.entry), lib::FrontendRequest::Started);
    while (held->reads.load() == 0) std::this_thread::yield();
  }
  EXPECT_FALSE(held->gate->try_wait()) << "the read ended through its cancel flag";
  // The library, its grant and its worker have all let go of the reader, which leaves the test's
  // own share.
  EXPECT_EQ(held.use_count(), 1) << "the grants went with the library";

  // A retirement running at the drop is cancelled and joined too.
  const auto manifest = rm::manifest({rm::model(1, "a"), rm::group(2, {1})});
  {
    lib::GameArenaLibrary library{{}, std::nullopt};
    EXPECT_FALSE(library.poll_retirement(lib::RetirementRequest{
        manifest, std::make_shared<const std::vector<qorv_residency::ResourceId>>(), nullptr, nullptr}));
    // This holds even if the worker has already finished, because the slot stays taken until a
    // poll collects it.
    EXPECT_TRUE(library.retiring());
  }
  EXPECT_EQ(manifest.use_count(), 1) << "the worker's share of the manifest went with it";
}

// Teardown joins and drops the retirement before it raises any
// preparation's flag: when the held preparation sees its flag, no share of
// the retirement's manifest is left but the test's own.
TEST(ArenaLibraryTeardown, TheRetirementIsJoinedBeforeAPreparationIsCancelled) {
  Library l;
  const auto manifest = rm::manifest({rm::model(1, "a"), rm::group(2, {1})});
  // The value -1 means that the callback has not run, so the last check also fails if the
  // preparation ended without seeing its flag. It is atomic because the worker writes it and the
  // test reads it.
  std::atomic<long> shares_at_cancel{-1};
  l.rift.reader->gate = std::make_shared<std::latch>(1);
  // This runs on the preparation's thread when its held read sees the flag, so it records how many
  // shares of the manifest exist at that moment. It must be set before the worker starts.
  l.rift.reader->on_cancel = [&] { shares_at_cancel.store(manifest.use_count()); };
  {
    lib::GameArenaLibrary library{{l.rift.granted()}, std::nullopt};
    EXPECT_FALSE(library.poll_retirement(lib::RetirementRequest{
        manifest, std::make_shared<const std::vector<qorv_residency::ResourceId>>(), nullptr, nullptr}));
    ASSERT_TRUE(library.retiring());
    // The offer raises the retirement's flag; nothing polls it away, so the
    // offer's preparation runs beside the retirement still held.
    library.store_offer(l.rift.offer());
    // The preparation is started directly and not by a poll, because a poll might collect the
    // retirement and leave nothing for the teardown to join first.
    ASSERT_TRUE(library.start_requested());
    while (l.rift.reader->reads.load() == 0) std::this_thread::yield();
    ASSERT_TRUE(library.retiring());
    // The library must still hold a share here. Without this check, a count of one at the cancel
    // could come from a retirement that was dropped earlier.
    ASSERT_GT(manifest.use_count(), 1);
  }
  // One share is the test's own, so the retirement and its worker had released theirs before the
  // flag was raised.
  EXPECT_EQ(shares_at_cancel.load(), 1) << "the preparation was cancelled while the retirement was still held";
  EXPECT_FALSE(l.rift.reader->gate->try_wait()) << "the read ended through its cancel flag";
}

TEST(ArenaLibraryError, DebugForms) {
  // The nested error is printed inside the library's own kind, and this one gains an Admission
  // layer. An identity mismatch from the same stage is printed without that layer, as
  // ExpectedDigests shows.
  EXPECT_EQ(lib::debug_string(lib::GameArenaLibraryError{Kind::Arena, qorv_game_product::arena_owner::GameArenaError::ValidationFailed, {}}),
            "Arena(Admission(ValidationFailed))");
  EXPECT_EQ(lib::debug_string(lib::GameArenaLibraryError::of(Kind::MissingPreinstalled)), "MissingPreinstalled");
  EXPECT_EQ(lib::debug_string(lib::GameArenaLibraryError::of(Kind::TransferPolicy)), "TransferPolicy");
}

}  // namespace

}  // namespace arena_library_test
