// A toy application on the real host with the content server, content store
// and content download (capabilities 0x10, 0x40000, 0x80000): it serves a
// 5 MiB package on port 0 and downloads it from 127.0.0.1 into the store,
// stops near 2 MiB and resumes from the staged length, commits on the host's
// worker and reads the package back; then the refusals: a resume at the end,
// a wrong digest, and a server whose package has another digest. A second
// application reads its launch data and the bindings' content by kind.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qorv_entry_abi/application_descriptor.h"
#include "qorv_entry_abi/entry_table.h"
#include "qorv_entry_abi/product_entry.h"
#include "qorv_native/application_host.h"
#include "qorv_native/content_bindings.h"
#include "qorv_native/map_host.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"
#include "veva_varu/hex.h"
#include "veva_varu/sha256.h"

namespace content_transfer_end_to_end_test {
namespace {

namespace fs = std::filesystem;
using qorv_host_api::ContentCommit;
using qorv_host_api::ContentCommitPoll;
using qorv_host_api::ContentDownloadBuffer;
using qorv_host_api::ContentDownloadProgress;
using qorv_host_api::ContentPackageRef;
using qorv_host_api::ContentStoreLocation;
using qorv_host_api::ContentTransferError;
using Kind = ContentTransferError::Kind;

// 5242880 bytes, which is 80 chunks of the 65536-byte buffer used below, so the transfer cannot
// finish in one or two polls.
constexpr std::uint64_t kSize = 5u << 20;
constexpr std::uint64_t kStopNear = 2u << 20;

// What the application saw.
struct Seen {
  // The entry table constructs the application, so the test has no object to query and reads its
  // results from these globals. The defaults are chosen to fail the checks: an early return in
  // run() leaves zeros, false or empty optionals behind.
  std::string failure;  // the first thing that went wrong, empty when none
  std::uint16_t port = 0;
  std::uint64_t first_run_staged = 0;
  std::uint64_t reopened_at = 0;
  std::uint32_t resumed_status = 0;
  std::uint64_t resumed_first_offset = 0;
  std::uint64_t completed_at = 0;
  std::uint64_t total = 0;
  int running_polls = 0;
  int finished_polls = 0;
  bool idle_after = false;
  // Starts as AlreadyPresent so that the expected Committed cannot be met without a finished
  // commit.
  std::expected<ContentCommit, qorv_host_api::ContentStoreError> outcome = ContentCommit::AlreadyPresent;
  bool whole_verified = false;
  bool range_verified = false;
  bool present_on_open = false;
  std::optional<ContentTransferError> resume_at_end;
  bool fields_cleared = false;
  std::optional<ContentTransferError> wrong_digest;
  std::optional<ContentTransferError> other_package;
};
Seen seen;
std::vector<std::uint8_t> g_package;
std::string g_package_path;
ContentPackageRef g_ref;

// Pumps the server and the download until the download reports something
// other than NoData and Chunk, or `stop` says so after a chunk. Every chunk
// is appended to the stage at its offset. A server poll's Io is the failure
// of one connection (a download that was stopped mid-way): the server goes
// on serving.
std::expected<ContentDownloadProgress, ContentTransferError> pump(qorv_host_api::ProductHost& host,
                                                                  ContentDownloadBuffer& buffer,
                                                                  std::uint64_t& staged,
                                                                  const std::function<bool()>& stop) {
  // Server and download are driven from the same thread, so each pass has to poll both; polling
  // one alone would leave the other waiting. The pass limit turns a stalled transfer into a
  // reported failure and not a hang.
  for (int i = 0; i < 100000; ++i) {
    if (const auto served = host.poll_content_server(262144); !served && served.error().kind != Kind::Io) {
      return std::unexpected(served.error());
    }
    const auto polled = host.poll_content_download(buffer, 262144);
    if (!polled) return polled;
    if (*polled == ContentDownloadProgress::NoData) continue;
    // Chunks must join without gap or overlap. With 131072 bytes staged, the next chunk has to
    // start at exactly 131072, or the stage would hold a damaged package.
    if (buffer.offset() != staged) {
      seen.failure = "a chunk at " + std::to_string(buffer.offset()) + " after " + std::to_string(staged);
      return polled;
    }
    const auto appended = host.append_content_stage(g_ref, staged, buffer.chunk());
    if (!appended) {
      seen.failure = "append: " + qorv_host_api::error_text(appended.error());
      return polled;
    }
    // The store's answer is the new staged length, and it becomes the offset expected of the next
    // chunk.
    staged = *appended;
    // Checked after the append because Complete arrives together with the last chunk, which would
    // otherwise be missing from the stage. On Complete, `stop` is not called.
    if (*polled == ContentDownloadProgress::Complete || stop()) return polled;
  }
  seen.failure = "the download did not end";
  return ContentDownloadProgress::NoData;
}

// The digest is a separate argument so that a caller can ask for the right identity with a wrong
// digest.
qorv_host_api::ContentDownloadRequest request(std::uint16_t port, std::uint64_t offset,
                                              const std::array<std::uint8_t, 32>& digest) {
  return {g_ref.identity, digest, offset, port, *qorv_host_api::ContentTransferAddress::try_new("127.0.0.1")};
}

// Polls until the download fails and drops every chunk on the way, so the stage is not touched.
// Server errors are ignored because only the client's view matters. An empty result means no error
// came within the limit, which the test's comparison then rejects.
std::optional<ContentTransferError> first_error(qorv_host_api::ProductHost& host, ContentDownloadBuffer& buffer) {
  for (int i = 0; i < 100000; ++i) {
    (void)host.poll_content_server(262144);
    const auto polled = host.poll_content_download(buffer, 262144);
    if (!polled) return polled.error();
  }
  return std::nullopt;
}

// The whole transfer runs inside initialize, while the host is still starting, so the single frame
// that follows has nothing to do.
class TransferApplication final : public qorv_host_api::ProductApplication {
 public:
  // Succeeds even when run() gave up early. The trouble is then visible in `seen` and not as a
  // failed start.
  std::expected<void, std::uint32_t> initialize(qorv_host_api::ProductHost& host) override {
    run(host);
    return {};
  }
  std::expected<void, std::uint32_t> update(qorv_host_api::ProductHost&, double, float) override { return {}; }
  void shutdown(qorv_host_api::ProductHost&) override {}

 private:
  static void run(qorv_host_api::ProductHost& host) {
    // With port 0 the system chooses, and start_content_server returns the port that the downloads
    // must use.
    const auto server = qorv_host_api::ContentServerRequest::try_new("127.0.0.1", 0, g_ref.identity, g_ref.digest,
                                                                     g_package_path);
    const auto port = host.start_content_server(*server);
    if (!port) {
      seen.failure = "server: " + qorv_host_api::error_text(port.error());
      return;
    }
    seen.port = *port;
    // The buffer works on this storage, which is declared first so that it is destroyed last. Its
    // size also bounds a chunk, and with it how far the first run can pass the stopping point.
    auto storage = std::make_unique<std::uint8_t[]>(65536);
    ContentDownloadBuffer buffer({storage.get(), 65536});

    // A first download, stopped near 2 MiB.
    const auto opened = host.open_content_stage(g_ref);
    // The map library lies in a fresh scratch directory, so any other resume offset would mean a
    // leftover stage.
    if (!opened || opened->resume_offset != 0) {
      seen.failure = "a fresh stage was expected";
      return;
    }
    std::uint64_t staged = 0;
    if (!host.start_content_download(request(*port, 0, g_ref.digest))) return;
    (void)pump(host, buffer, staged, [&] { return staged >= kStopNear; });
    // Breaks the connection in the middle of the body. The server may report that as Io on a later
    // poll, which is why pump() lets that kind pass.
    host.stop_content_download();
    seen.first_run_staged = staged;

    // The resume from what the store reports.
    const auto reopened = host.open_content_stage(g_ref);
    if (!reopened) return;
    // The resume uses the length the store reports and not the local counter; the test compares
    // the two afterwards.
    seen.reopened_at = reopened->resume_offset;
    staged = reopened->resume_offset;
    if (!host.start_content_download(request(*port, staged, g_ref.digest))) return;
    bool first = true;
    // The lambda records status and offset of the first chunk only and never asks to stop. About 3
    // MiB remain, far more than one buffer, so the first chunk cannot be the completing one for
    // which pump() skips the lambda.
    const auto finished = pump(host, buffer, staged, [&] {
      if (first) {
        seen.resumed_status = buffer.http_status();
        seen.resumed_first_offset = buffer.offset();
        first = false;
      }
      return false;
    });
    host.stop_content_download();
    // Stays 0 for any ending other than Complete, so a run that ended early cannot pass as a
    // finished one.
    if (finished && *finished == ContentDownloadProgress::Complete) seen.completed_at = staged;
    seen.total = buffer.total();

    // The commit on the host's worker.
    if (!host.start_content_stage_commit(g_ref)) return;
    // Polled as a frame loop would, with a generous deadline: the commit hashes
    // the package and flushes directories, which takes long on a busy machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Ends on the first finished poll or at the deadline. After a timeout finished_polls is still
    // 0, and the test fails on that count.
    while (seen.finished_polls == 0 && std::chrono::steady_clock::now() < deadline) {
      const auto polled = host.poll_content_stage_commit();
      if (!polled) return;
      if (polled->state == ContentCommitPoll::State::Running) ++seen.running_polls;
      if (polled->state == ContentCommitPoll::State::Finished) {
        ++seen.finished_polls;
        seen.outcome = polled->outcome;
        if (polled->package != g_ref) seen.failure = "the finished commit names another package";
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
    // The poll that returned Finished also consumed the result, so the next one must already
    // report Idle.
    const auto after = host.poll_content_stage_commit();
    seen.idle_after = after && after->state == ContentCommitPoll::State::Idle;
    std::vector<std::uint8_t> whole(kSize);
    seen.whole_verified = host.read_content_store(g_ref, ContentStoreLocation::Package, whole).has_value() &&
                          whole == g_package;
    std::vector<std::uint8_t> range(65536);
    // An odd offset in the middle of the package, so the read does not start on a buffer boundary.
    // The range ends at 3065537, well inside the package.
    seen.range_verified =
        host.read_content_store_range(g_ref, ContentStoreLocation::Package, 3000001, range).has_value() &&
        std::equal(range.begin(), range.end(), g_package.begin() + 3000001);
    // Opening a stage for a committed package creates no new work: it reports the package as
    // present, with the resume offset at the full size.
    const auto present = host.open_content_stage(g_ref);
    seen.present_on_open = present && present->already_present && present->resume_offset == kSize;

    // A resume at the total: the host answers 416.
    if (host.start_content_download(request(*port, kSize, g_ref.digest))) {
      seen.resume_at_end = first_error(host, buffer);
      // The buffer still held the total and status of the finished download, so zeros here show
      // that the failing poll cleared them. Read before the stop, so the stop cannot be what did
      // it.
      seen.fields_cleared = buffer.total() == 0 && buffer.http_status() == 0 && buffer.length() == 0;
    }
    host.stop_content_download();
    // A download that expects another digest.
    auto other_digest = g_ref.digest;
    // Flipping one bit guarantees a digest that differs from the real one, whatever the package
    // hashes to.
    other_digest[0] ^= 1;
    if (host.start_content_download(request(*port, 0, other_digest))) seen.wrong_digest = first_error(host, buffer);
    host.stop_content_download();
    // A server whose package does not hash to the digest it is given.
    host.stop_content_server();
    const auto wrong = qorv_host_api::ContentServerRequest::try_new("127.0.0.1", 0, g_ref.identity, other_digest,
                                                                    g_package_path);
    // The same file is offered under the altered digest, so the refusal comes from the start of
    // the server itself, before any client connects.
    const auto refused = host.start_content_server(*wrong);
    if (!refused) seen.other_package = refused.error();
    if (*port != 0) (void)host.start_content_server(*server);  // left running for the host's stop
  }
};

// Reads content kinds while it starts and in its first frame.
struct ContentSeen {
  // Filled in two phases: the plan and the arena during initialize, the absence of the plan during
  // the first update.
  std::string plan_at_start;
  bool plan_absent_later = false;
  std::string arena;
};
ContentSeen content_seen;

class ContentApplication final : public qorv_host_api::ProductApplication {
 public:
  std::expected<void, std::uint32_t> initialize(qorv_host_api::ProductHost& host) override {
    // 4096 bytes is also the largest launch data the host accepts, so any valid plan fits.
    auto buffer = veva_varu::BoundedVec<std::uint8_t>::with_capacity(4096);
    if (host.read_content(2, buffer) == qorv_host_api::ContentRead::Found) {
      content_seen.plan_at_start.assign(buffer.begin(), buffer.end());
    }
    // Room for 32 MiB, since the arena is a whole file and not a short launch record.
    auto arena = veva_varu::BoundedVec<std::uint8_t>::with_capacity(33554432);
    if (host.read_content(1, arena) == qorv_host_api::ContentRead::Found) {
      content_seen.arena.assign(arena.begin(), arena.end());
    }
    return {};
  }
  std::expected<void, std::uint32_t> update(qorv_host_api::ProductHost& host, double, float) override {
    auto buffer = veva_varu::BoundedVec<std::uint8_t>::with_capacity(4096);
    // The same kind that was found in initialize must now be reported as Absent, which shows that
    // the launch data is gone once start has returned.
    content_seen.plan_absent_later = host.read_content(2, buffer) == qorv_host_api::ContentRead::Absent;
    return {};
  }
  void shutdown(qorv_host_api::ProductHost&) override {}
};

class ContentEndToEnd : public ::testing::Test {
 protected:
  // Home and map library both point into the scratch directory, so the test works on no real user
  // data and can inspect the library afterwards. The two variables are unset so that values
  // inherited from the calling shell do not influence the host.
  void SetUp() override {
    env.set_home(home.path());
    env.set("QORV_MAP_LIBRARY", home / "MapLibrary");
    env.unset("QORV_HEADLESS");
    env.unset("TESSIVAR_CANDIDATE");
  }

  // Starts an application of `Application` with `capabilities`, runs one
  // frame and stops it.
  template <typename Application>
  void session(std::uint64_t capabilities, const std::string& launch_plan, const char* arena = nullptr) {
    // Declared before the context and so destroyed after it, which keeps the bindings alive for as
    // long as the host could refer to them.
    auto bindings = std::make_unique<qorv_native::ContentBindings>();
    qorv_native::ContentBindingsLaunchConfig config;
    config.runtime_arena_path = arena;
    // A failed ASSERT leaves only this function. The calling test carries on and then fails on the
    // untouched default results.
    ASSERT_TRUE(qorvContentBindingsInitialize(bindings.get(), &config));
    alignas(8) std::array<std::uint8_t, 104> table{};
    qorvContentBindingsTable(table.data(), bindings.get());
    auto context = std::make_unique<qorv_native::ApplicationHostContext>();
    qorvApplicationHostReset(context.get());
    qorv_entry_abi::EntryConstructor constructor;
    const auto descriptor = qorv_entry_abi::RawApplicationDescriptorV1::from(
        {"qorv-transfer-e2e", "Transfer", capabilities, qorv_entry_abi::kKindHeadless});
    const auto entry = qorv_entry_abi::ApplicationEntryTableV1::encode(
        qorv_entry_abi::product_entry_functions<Application>(&constructor));
    // An empty plan must become a null pointer, because the host refuses a non-null pointer with
    // length 0.
    const auto* plan = launch_plan.empty() ? nullptr : reinterpret_cast<const std::uint8_t*>(launch_plan.data());
    ASSERT_TRUE(qorvApplicationHostStart(context.get(), descriptor.data(), entry.data(), table.data(), plan,
                                         static_cast<std::uint32_t>(launch_plan.size())))
        << context->last_status;
    EXPECT_TRUE(qorvApplicationHostUpdate(context.get(), 1.0 / 60.0, 1.0f / 60.0f));
    EXPECT_TRUE(qorvApplicationHostStop(context.get()));
    qorvApplicationHostReleaseRuntime(context.get());
  }

  // Members are destroyed in reverse order, so the environment goes before the directory its
  // variables point into.
  qorv_testing::ScratchDirectory home;
  qorv_testing::ScopedEnvironment env;
};

TEST_F(ContentEndToEnd, ServeDownloadResumeCommitAndRefusals) {
  seen = Seen{};
  g_package.resize(kSize);
  // A fixed seed makes the package the same on every run. The top byte is used because the low
  // bits of such a generator repeat after short periods. The first step gives 87628868 modulo
  // 2^32, and shifting that right by 24 yields 5 as the first byte.
  std::uint32_t x = 12345;
  for (auto& b : g_package) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  g_ref.size = kSize;
  g_ref.digest = veva_varu::sha256::digest(g_package);
  // Hashed from a label and not from the package, so identity and digest differ and a mix-up of
  // the two would show.
  g_ref.identity = veva_varu::sha256::digest(std::string_view("rift-crucible e2e"));
  fs::create_directories(home.path() / "served");
  g_package_path = home / ("served/" + veva_varu::hex::encode(g_ref.identity) + ".kelmap");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the server opens it.
  std::ofstream(g_package_path, std::ios::binary)
      .write(reinterpret_cast<const char*>(g_package.data()), static_cast<std::streamsize>(g_package.size()));

  session<TransferApplication>(0x10 | 0x40000 | 0x80000, "");
  EXPECT_EQ(seen.failure, "");
  EXPECT_NE(seen.port, 0);
  EXPECT_GE(seen.first_run_staged, kStopNear);
  // The run stops after the first chunk that reaches the mark. At most one buffer can go past it,
  // so the length may not exceed 2097152 + 65536 = 2162688.
  EXPECT_LT(seen.first_run_staged, kStopNear + 65536 + 1);
  EXPECT_EQ(seen.reopened_at, seen.first_run_staged) << "the store reports what was staged";
  EXPECT_EQ(seen.resumed_status, 206u) << "the resume asked for a range";
  EXPECT_EQ(seen.resumed_first_offset, seen.first_run_staged);
  EXPECT_EQ(seen.completed_at, kSize) << "Complete exactly at the total";
  EXPECT_EQ(seen.total, kSize);
  EXPECT_GE(seen.running_polls, 1);
  EXPECT_EQ(seen.finished_polls, 1);
  EXPECT_EQ(seen.outcome, ContentCommit::Committed);
  EXPECT_TRUE(seen.idle_after) << "the finished result is handed over once";
  EXPECT_TRUE(seen.whole_verified);
  EXPECT_TRUE(seen.range_verified);
  EXPECT_TRUE(seen.present_on_open);
  EXPECT_EQ(seen.resume_at_end, ContentTransferError{Kind::RangeNotSatisfiable});
  EXPECT_TRUE(seen.fields_cleared) << "the logic clears the chunk fields on a negative status";
  EXPECT_EQ(seen.wrong_digest, ContentTransferError{Kind::EntityTagMismatch});
  EXPECT_EQ(seen.other_package, ContentTransferError{Kind::EntityTagMismatch});
  // The application restarted its server as its last step and did not stop it, so a port of 0 is
  // the result of the host's own stop.
  EXPECT_EQ(networkContentHostPort(), 0) << "the host's stop retired the server";
  EXPECT_TRUE(fs::is_regular_file(home.path() / "MapLibrary/Packages" /
                                  (veva_varu::hex::encode(g_ref.identity) + ".kelmap")));
  // is_empty throws for a path that does not exist, so the directory itself must still be there,
  // with nothing in it.
  EXPECT_TRUE(fs::is_empty(home.path() / "MapLibrary/Incoming")) << "the commit removed the stage";
}

// Runs with a capability mask of 0: reading content by kind needs no bit. The plan contains line
// breaks, so trimming or rewriting it on the way would show.
TEST_F(ContentEndToEnd, LaunchDataWhileStartingAndContentKindsFromTheBindings) {
  content_seen = ContentSeen{};
  // The build supplies the source directory, so this test needs the asset from the source tree
  // when it runs. The string outlives the session that receives its c_str().
  const std::string arena = std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json";
  const std::string plan = "QRN6\nlaunch plan bytes\n";
  session<ContentApplication>(0, plan, arena.c_str());
  EXPECT_EQ(content_seen.plan_at_start, plan) << "kind 2 is the launch data exactly as given";
  EXPECT_TRUE(content_seen.plan_absent_later) << "offered only while the application starts";
  EXPECT_EQ(content_seen.arena, qorv_testing::read_text(arena)) << "kind 1 comes from the bindings";
}

}  // namespace

}  // namespace content_transfer_end_to_end_test
