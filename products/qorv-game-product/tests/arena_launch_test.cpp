// The arena launch document and the catalogue worker on its real thread.
// Also run under ThreadSanitizer (label concurrency).
#include "qorv_game_product/arena/arena_launch.h"

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>

#include "support/arena_hosts.h"
#include "support/catalogue_documents.h"

namespace arena_launch_test {
namespace {

namespace al = qorv_game_product::arena_launch;
using Kind = al::GameArenaLaunchError::Kind;
using qorv_game_product_testing::ArenaHost;
using qorv_game_product_testing::reader_of;

constexpr const char* kCatalogue = "/games/MapCatalogue.json";
constexpr const char* kCanyon = "/games/Maps/canyon.runtime-arena.json";

// The result has two layers. The outer one is empty when reading failed, the inner one is empty
// when the host holds no document, so callers must test both before they dereference twice.
std::expected<std::optional<al::GameArenaLaunch>, al::GameArenaLaunchError> read(std::optional<std::string> launch) {
  ArenaHost host;
  host.launch = std::move(launch);
  return al::read_launch(host);
}

TEST(ArenaLaunchDocument, NoDocumentIsNoLaunch) {
  const auto none = read(std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(ArenaLaunchDocument, LineRules) {
  struct Row {
    std::string text;
    std::optional<al::GameArenaLaunch> launch;  // none: Invalid
  };
  const std::string catalogue = kCatalogue;
  // The second line is the flag, the third the catalogue path, and the fourth an optional
  // requested path. A newline after the catalogue opens an empty fourth line, which flag 0 accepts
  // as no request and flag 1 refuses. A newline after the requested path opens a fifth line and is
  // refused under flag 1. A relative requested path fails even with flag 0, so only its listing
  // goes unchecked there. 4294967296 is 2^32, one more than 32 bits can hold, and the byte 0xFF
  // cannot occur in UTF-8.
  const Row rows[] = {
      {"QRN1\n0\n" + catalogue, al::GameArenaLaunch{catalogue, std::nullopt, 0}},
      {"QRN1\n0\n" + catalogue + "\n", al::GameArenaLaunch{catalogue, std::nullopt, 0}},
      {"QRN1\n1\n" + catalogue + "\n" + kCanyon, al::GameArenaLaunch{catalogue, kCanyon, 1}},
      {"QRN1\n+1\n" + catalogue + "\n" + kCanyon, al::GameArenaLaunch{catalogue, kCanyon, 1}},
      // Flag 0 keeps a requested path without checking it against anything.
      {"QRN1\n0\n" + catalogue + "\n" + kCanyon, al::GameArenaLaunch{catalogue, kCanyon, 0}},
      {"QRN1\n0\nD:/x/MapCatalogue.json", al::GameArenaLaunch{"D:/x/MapCatalogue.json", std::nullopt, 0}},
      {"QRN1\n2\n" + catalogue, std::nullopt},
      {"QRN1\n1\n" + catalogue + "\n", std::nullopt},
      {"QRN1\n1\n" + catalogue, std::nullopt},
      {"QRN1\r\n0\n" + catalogue, std::nullopt},
      {"QRN1\n1\n" + catalogue + "\n" + kCanyon + "\n", std::nullopt},
      {"QRN1\n0", std::nullopt},
      {"QRN2\n0\n" + catalogue, std::nullopt},
      {"QRN1\n-0\n" + catalogue, std::nullopt},
      {"QRN1\n\n" + catalogue, std::nullopt},
      {"QRN1\n4294967296\n" + catalogue, std::nullopt},
      {"QRN1\n0\nx/MapCatalogue.json", std::nullopt},
      {"QRN1\n0\nD:x", std::nullopt},
      {"QRN1\n0\n/x\\MapCatalogue.json", std::nullopt},
      {"QRN1\n0\n" + catalogue + "\nMaps/canyon.runtime-arena.json", std::nullopt},
      {"QRN1\n0\n/games/\xFF/MapCatalogue.json", std::nullopt},
  };
  for (const Row& row : rows) {
    const auto launch = read(row.text);
    if (row.launch) {
      ASSERT_TRUE(launch) << row.text;
      // This guards the second dereference below: a document that parses must give a launch, not
      // the empty success of a host without one.
      ASSERT_TRUE(*launch) << row.text;
      EXPECT_EQ(**launch, *row.launch) << row.text;
    } else {
      ASSERT_FALSE(launch) << row.text;
      // The whole error is compared, so an Invalid one must also equal what `of` builds in the
      // details that other kinds carry.
      EXPECT_EQ(launch.error(), al::GameArenaLaunchError::of(Kind::Invalid)) << row.text;
    }
  }
}

TEST(ArenaLaunchDocument, ReadFailuresAreUnreadable) {
  // The prefix is eight bytes long, so the document is eight bytes over the limit. Its lines are
  // otherwise well formed, a flag of 0 and an absolute path, which leaves the size as the reason
  // for refusal. That counts as Unreadable, not Invalid.
  const std::string large = "QRN1\n0\n/" + std::string(al::kMaxLaunchBytes, 'a');
  const auto too_large = read(large);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().kind, Kind::Unreadable);
  EXPECT_EQ(al::startup_code(too_large.error()), 70u);
  ArenaHost host;
  // A host that rejects the read ends in the same kind as a document that is too large, so a
  // caller cannot tell the two apart by kind.
  host.launch_error = qorv_host_api::HostContentError{qorv_host_api::HostContentError::Kind::HostRejected, 0, 0, 3};
  EXPECT_EQ(al::read_launch(host).error().kind, Kind::Unreadable);
}

TEST(ArenaLaunchError, DebugFormsAndStartupCodes) {
  using al::GameArenaLaunchError;
  using qorv_game_product::arena_catalogue::GameArenaCatalogueError;
  // The kind decides which detail is printed. The host detail is left empty here and does not show
  // in the debug form.
  const GameArenaLaunchError catalogue{Kind::Catalogue, GameArenaCatalogueError::Json, {}};
  const GameArenaLaunchError host{
      Kind::Host, {}, qorv_host_api::HostResourceError{qorv_host_api::HostResourceError::Kind::Capacity, 262144, 262145}};
  EXPECT_EQ(al::debug_string(catalogue), "Catalogue(Json)");
  EXPECT_EQ(al::debug_string(host), "Host(Capacity { capacity: 262144, required: 262145 })");
  EXPECT_EQ(al::debug_string(GameArenaLaunchError::of(Kind::Unreadable)), "Unreadable");
  EXPECT_EQ(al::debug_string(GameArenaLaunchError::of(Kind::Invalid)), "Invalid");
  // Each of the four kinds has its own code, from 70 to 73, so the code alone tells which stage
  // refused the launch. The nested detail does not change it: a host capacity error gives 71
  // whatever its numbers are.
  EXPECT_EQ(al::startup_code(catalogue), 73u);
  EXPECT_EQ(al::startup_code(GameArenaLaunchError::of(Kind::Unreadable)), 70u);
  EXPECT_EQ(al::startup_code(GameArenaLaunchError::of(Kind::Invalid)), 72u);
  EXPECT_EQ(al::startup_code(host), 71u);
}

// A host granting the catalogue `text` as resource kind 13.
struct CatalogueHost {
  ArenaHost host;
  // The test keeps its own share of the reader, so it can hold the read, make it fail or count the
  // shares after the host has passed the grant on.
  std::shared_ptr<qorv_game_product_testing::BytesReader> reader;
  // With no text the grant still exists but has nothing to read. That is a different case from a
  // host without the grant, which GrantFailuresStartNoThread covers.
  explicit CatalogueHost(std::optional<std::string> text) : reader(reader_of(std::move(text))) {
    host.grant(13, reader);
  }
};

// The order matters to the tests: canyon comes second, so it is expected at index 1 of the loaded
// entries.
std::string two_arenas() { return qorv_game_product_testing::default_first({"ridge-01", "canyon"}).text(); }

// Starts the worker and joins it once it has finished (never waiting in
// the join).
std::expected<al::LoadedArenaLaunch, al::GameArenaLaunchError> run(CatalogueHost& h, al::GameArenaLaunch launch) {
  // Starting can fail before there is a worker to wait for. That error is handed back as the
  // result, so a caller of this helper cannot tell it from one found by the worker.
  auto pending = al::preparation::Pending::start(h.host, std::move(launch));
  if (!pending) return std::unexpected(pending.error());
  while (!pending->finished()) std::this_thread::yield();
  return pending->join();
}

TEST(CatalogueWorker, LoadsTheCatalogueAndFindsTheRequestedArena) {
  CatalogueHost h(two_arenas());
  const auto loaded = run(h, {kCatalogue, kCanyon, 1});
  ASSERT_TRUE(loaded) << al::debug_string(loaded.error());
  EXPECT_EQ(loaded->catalogue_path, kCatalogue);
  EXPECT_EQ(loaded->requested_path, kCanyon);
  EXPECT_EQ(loaded->requested, 1u);
  ASSERT_EQ(loaded->catalogue.entries.size(), 2u);
  EXPECT_EQ(loaded->catalogue.entries[1].path, kCanyon);
  // Equality with a list of one element proves that the host was asked for a single grant, of kind
  // 13, between the start and the join.
  EXPECT_EQ(h.host.asked, (std::vector<std::pair<std::uint32_t, std::string>>{{13, ""}}));
}

TEST(CatalogueWorker, Refusals) {
  struct Row {
    const char* name;
    std::optional<std::string> catalogue;
    al::GameArenaLaunch launch;
    std::string error;
    std::uint32_t code;
    std::string message;  // what a start-up refusal says of it
  };
  // These launches are built by hand, so the line rules of read_launch do not run and the refusals
  // come from the worker's own checks. 262145 is 256 * 1024 + 1, one byte over the capacity, and
  // that row ends as a Host error although blanks are not a catalogue either. The root directory
  // row has a good catalogue, so its path alone is at fault.
  const Row rows[] = {
      {"requested arena not listed", two_arenas(), {kCatalogue, "/games/Maps/delta.runtime-arena.json", 1},
       "Invalid", 72, "the arena launch is invalid: the requested arena is not listed in the catalogue"},
      {"catalogue absent", std::nullopt, {kCatalogue, std::nullopt, 0}, "Invalid", 72,
       "the arena launch is invalid: the catalogue is absent"},
      {"catalogue over 256 KiB", std::string(262145, ' '), {kCatalogue, std::nullopt, 0},
       "Host(Capacity { capacity: 262144, required: 262145 })", 71,
       "the packaged arena catalogue could not be read: Capacity { capacity: 262144, required: 262145 }"},
      {"catalogue not JSON", std::string("{"), {kCatalogue, std::nullopt, 0}, "Catalogue(Json)", 73,
       "the packaged arena catalogue is refused: it is not a catalogue document"},
      {"catalogue in the root directory", two_arenas(), {"/MapCatalogue.json", std::nullopt, 0},
       "Catalogue(InvalidPath)", 73,
       "the packaged arena catalogue is refused: its path is not absolute or has no directory"},
  };
  for (const Row& row : rows) {
    // Each row gets a new host and reader, so no grant or read count carries over from the row
    // before.
    CatalogueHost h(row.catalogue);
    const auto loaded = run(h, row.launch);
    ASSERT_FALSE(loaded) << row.name;
    EXPECT_EQ(al::debug_string(loaded.error()), row.error) << row.name;
    EXPECT_EQ(al::startup_code(loaded.error()), row.code) << row.name;
    // The message tells more than the kind and the code. The first two rows both give Invalid and
    // 72, and just their messages say whether the arena was unlisted or the catalogue absent.
    EXPECT_EQ(al::message(loaded.error()), row.message) << row.name;
  }
  // Flag 0 keeps an unlisted path without failing.
  CatalogueHost unlisted(two_arenas());
  // This is the launch of the first refused row with its flag changed from 1 to 0, so the flag
  // alone decides whether an unlisted path is an error.
  EXPECT_TRUE(run(unlisted, {kCatalogue, "/games/Maps/delta.runtime-arena.json", 0}));
}

TEST(CatalogueWorker, GrantFailuresStartNoThread) {
  ArenaHost refused;
  // The refusal comes back from the start itself, so no pending object exists and there is nothing
  // to join or cancel.
  refused.grant_errors[13] = {qorv_host_api::HostResourceError::Kind::HostRejected, 0, 0, 9};
  const auto host_error = al::preparation::Pending::start(refused, {kCatalogue, std::nullopt, 0});
  ASSERT_FALSE(host_error);
  EXPECT_EQ(al::debug_string(host_error.error()), "Host(HostRejected { status: 9 })");
  ArenaHost none;
  const auto no_grant = al::preparation::Pending::start(none, {kCatalogue, std::nullopt, 0});
  ASSERT_FALSE(no_grant);
  // A missing grant is an Invalid launch, while a grant the host rejected is a Host error that
  // carries the status.
  EXPECT_EQ(no_grant.error().kind, Kind::Invalid);
  EXPECT_EQ(al::message(no_grant.error()), "the arena launch is invalid: the host gave no catalogue read grant");
}

TEST(CatalogueWorker, NoCheckBlocksWhileTheReadIsHeld) {
  CatalogueHost h(two_arenas());
  // The gate must be in place before the start, because the worker may begin to read as soon as it
  // runs.
  h.reader->gate = std::make_shared<std::latch>(1);
  auto pending = al::preparation::Pending::start(h.host, {kCatalogue, std::nullopt, 0});
  ASSERT_TRUE(pending);
  // With the gate closed the read cannot end, so each check has to answer false. A check that
  // waited for the worker would hang here, since the gate is opened by this same thread further
  // down.
  for (int frame = 0; frame < 1000; ++frame) ASSERT_FALSE(pending->finished());
  h.reader->gate->count_down();
  while (!pending->finished()) std::this_thread::yield();
  EXPECT_TRUE(pending->join());
}

TEST(CatalogueWorker, QuittingWhileTheCatalogueIsReadEndsItInvalid) {
  CatalogueHost h(two_arenas());
  h.reader->gate = std::make_shared<std::latch>(1);
  auto pending = al::preparation::Pending::start(h.host, {kCatalogue, std::nullopt, 0});
  ASSERT_TRUE(pending);
  while (h.reader->reads.load() == 0) std::this_thread::yield();
  // The read has begun by now and the gate stays closed, so the flag is what must end it.
  // Cancelling earlier would test a worker that had not reached the read.
  pending->cancel();
  while (!pending->finished()) std::this_thread::yield();
  // A cancelled launch has no kind of its own here and is reported as Invalid.
  EXPECT_EQ(pending->join().error().kind, Kind::Invalid);
}

TEST(CatalogueWorker, AFaultInTheWorkerIsInvalid) {
  CatalogueHost h(two_arenas());
  // The fault arises on the worker's thread, where an exception that escaped would end the
  // process. It has to come back through the join as an error value instead.
  h.reader->throws = "disk on fire";
  const auto loaded = run(h, {kCatalogue, std::nullopt, 0});
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind, Kind::Invalid);
}

TEST(CatalogueWorker, DroppingThePendingWorkerCancelsAndJoinsIt) {
  CatalogueHost h(two_arenas());
  h.reader->gate = std::make_shared<std::latch>(1);
  {
    // Leaving this scope destroys the pending worker while its read is still held. The destructor
    // has to raise the flag before it joins, since a join alone would wait on the closed gate for
    // good.
    auto pending = al::preparation::Pending::start(h.host, {kCatalogue, std::nullopt, 0});
    ASSERT_TRUE(pending);
  }
  // The worker ended through its cancel flag: the gate never opened.
  EXPECT_FALSE(h.reader->gate->try_wait());
  // The two shares left are the fixture's own reader and the one in the host's grant.
  EXPECT_EQ(h.reader.use_count(), 2) << "the worker's share of the grant went with it";
}

}  // namespace

}  // namespace arena_launch_test
