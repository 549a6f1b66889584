// An application on the real host reaching the document, recovery, artifact
// bundle and community HTTP services through the ProductHost, with worker
// threads holding grants and writers, a document dialog installed in the host
// context, and the real community HTTP client against a loopback server.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "loopback_http_server.h"
#include "qorv_entry_abi/application_descriptor.h"
#include "qorv_entry_abi/entry_table.h"
#include "qorv_entry_abi/product_entry.h"
#include "qorv_native/application_host.h"
#include "qorv_native/content_bindings.h"
#include "qorv_native/community_http.h"
#include "qorv_native/community_http_seams.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"
#include "qorv_testing/freed_memory_scan.h"
#include "veva_varu/hex.h"

namespace document_stores_end_to_end_test {
namespace {

namespace fs = std::filesystem;
using qorv_host_api::ProductHost;
using Bytes = veva_varu::BoundedVec<std::uint8_t>;

// The host constructs the application itself through the entry table, so a test cannot pass its
// lambda in directly. run() parks the lambda here and initialize() picks it up; an empty function
// is skipped.
std::function<void(ProductHost&)> g_initialize;

// Initialize reports success whatever the body did. A failed ASSERT inside a body only returns
// from that lambda, so the host still starts, and run() and the checks after it go on.
class ScriptedApplication final : public qorv_host_api::ProductApplication {
 public:
  std::expected<void, std::uint32_t> initialize(ProductHost& host) override {
    if (g_initialize) g_initialize(host);
    return {};
  }
  std::expected<void, std::uint32_t> update(ProductHost&, double, float) override { return {}; }
  void shutdown(ProductHost&) override {}
};

// Borrows the string's memory without copying. A temporary made from a literal lives until the end
// of the full expression, so `bytes_of("...")` may be passed to a call but must not be stored in a
// variable.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The mask drops the file type bits, so a regular file with owner read and write compares equal to
// 0600. The struct starts zeroed, which makes a failed stat show up as mode 0 instead of garbage.
mode_t mode_of(const fs::path& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// The dialog a test installs: it answers with `chosen_path`.
std::string chosen_path;
// Reports the length without the terminator even when the path does not fit, and returns 0 either
// way, so the caller has to compare length with capacity. The copy includes the terminator, hence
// the strict `<`: a path of 1,501 bytes needs a capacity of at least 1,502.
int test_dialog(void*, std::uint32_t, const char*, const char*, const char*, const char*, char* out,
                std::uint64_t capacity, std::uint64_t* length) {
  *length = chosen_path.size();
  if (chosen_path.size() < capacity) std::memcpy(out, chosen_path.c_str(), chosen_path.size() + 1);
  return 0;
}

class DocumentStoresEndToEnd : public testing::Test {
 protected:
  // Runs before any host exists, because the bindings made in run() take their storage roots from
  // these variables. The two unset variables keep the result independent of the shell that
  // launched the tests.
  void SetUp() override {
    env.set_home(home.path());
    env.set("QORV_FORGE_STAGING_ROOT", home / "ForgeCache");
    env.set("QORV_FORGE_RECOVERY_ROOT", home / "ForgeRecovery");
    env.unset("QORV_HEADLESS");
    env.unset("TESSIVAR_CANDIDATE");
  }
  // The stored lambda captures locals of the test body by reference, and those are gone once the
  // body returns, so it must not stay callable into the next test.
  void TearDown() override { g_initialize = nullptr; }

  // Starts an application with the document, bundle, recovery and community
  // capabilities, runs `body` in its initialize and stops it again.
  void run(const std::function<void(ProductHost&)>& body, bool with_dialog = true) {
    // Has to be set before the host starts, since starting is what leads to initialize(). Every
    // call builds new bindings and a new context, so only the files under `home` carry over from
    // one run to the next.
    g_initialize = body;
    // The product's storage layout, with the roots set above; the bindings
    // also bring the document filter.
    auto bindings = std::make_unique<qorv_native::ContentBindings>();
    // An ASSERT here or at the start below leaves run() only, not the calling test. The bindings
    // are declared before the context and so are destroyed after it, which keeps the table's
    // backing object alive for as long as the host.
    ASSERT_TRUE(qorvContentBindingsInitialize(bindings.get(), nullptr));
    alignas(8) std::array<std::uint8_t, 104> table{};
    qorvContentBindingsTable(table.data(), bindings.get());
    auto context = std::make_unique<qorv_native::ApplicationHostContext>();
    qorvApplicationHostReset(context.get());
    // Without this line the context keeps what the reset gave it, the case the second run of the
    // documents test relies on to get Unavailable.
    if (with_dialog) context->document_dialog = &test_dialog;
    // The entry functions are built around this object's address, so it has to stay in scope until
    // the host has stopped.
    qorv_entry_abi::EntryConstructor constructor;
    qorv_entry_abi::ApplicationDescriptor d = qorv_entry_abi::kHeadlessDescriptor;
    // The bits are added to those of the headless descriptor, not put in their place; together
    // they make 0x80e.
    d.capabilities |= 0x2 | 0x4 | 0x8 | 0x800;
    const auto descriptor = qorv_entry_abi::RawApplicationDescriptorV1::from(d);
    const auto entry = qorv_entry_abi::ApplicationEntryTableV1::encode(
        qorv_entry_abi::product_entry_functions<ScriptedApplication>(&constructor));
    ASSERT_TRUE(qorvApplicationHostStart(context.get(), descriptor.data(), entry.data(), table.data(), nullptr, 0))
        << context->last_status;
    // The order is stop first, then release of the runtime. Checks on files that follow run()
    // therefore look at what a stopped host left on disk.
    EXPECT_TRUE(qorvApplicationHostStop(context.get()));
    qorvApplicationHostReleaseRuntime(context.get());
  }

  qorv_testing::ScratchDirectory home;
  qorv_testing::ScopedEnvironment env;
};

TEST_F(DocumentStoresEndToEnd, DocumentsThroughTheRealHost) {
  using K = qorv_host_api::DocumentError::Kind;
  const std::string path = home / "Arenas/rift.arena.json";
  fs::create_directories(home.path() / "Arenas");
  run([&](ProductHost& host) {
    chosen_path = path;
    const auto chosen = host.select_document({std::nullopt, "Save Arena", 0, 1});
    // Two layers are unwrapped: the outer one carries an error, the inner one says whether a path
    // was chosen at all.
    ASSERT_TRUE(chosen.has_value() && chosen->has_value());
    const qorv_host_api::DocumentPath& document = **chosen;
    EXPECT_EQ(document.bytes(), path);
    ASSERT_TRUE(host.write_document_atomic(document, bytes_of("{\"version\":1}")).has_value());
    Bytes read = Bytes::with_capacity(64);
    ASSERT_TRUE(host.read_document(document, read).has_value());
    EXPECT_EQ(text(read), "{\"version\":1}");
    // The document is 13 bytes long and this buffer holds 4. A document that does not fit is
    // reported as InvalidPath, not as a truncated read.
    Bytes small = Bytes::with_capacity(4);
    EXPECT_EQ(host.read_document(document, small).error().kind, K::InvalidPath);

    // A writer and a read grant used on a worker thread.
    auto writer = host.grant_document_write(path);
    ASSERT_TRUE(writer.has_value());
    auto grant = host.grant_document_read(path);
    ASSERT_TRUE(grant.has_value());
    // Captures the writer and the grant by reference, so the join below must come before either
    // goes out of scope.
    std::thread worker([&] {
      // The flag is already true when the write begins, so cancellation does not depend on timing.
      // The cancelled text has version 3 and the accepted one version 2, which lets the later
      // reads tell them apart.
      const std::atomic<bool> stop{true};
      EXPECT_EQ(writer->writer->write_atomic(bytes_of("{\"version\":3}"), &stop).error().kind, K::Cancelled);
      EXPECT_TRUE(writer->writer->write_atomic(bytes_of("{\"version\":2}"), nullptr).has_value());
      Bytes granted = Bytes::with_capacity(64);
      // The grant was taken while the file still held version 1, yet it reads version 2: it gives
      // access to the path and is no snapshot of the content.
      EXPECT_EQ((*grant)->read(granted, nullptr), qorv_host_api::WorkerRead::Found);
      EXPECT_EQ(text(granted), "{\"version\":2}");
    });
    worker.join();

    chosen_path = home / "Arenas/../../etc/rift.arena.json";
    // The bad path came from the dialog and not from the caller, so the error is
    // InvalidHostResponse and not InvalidArgument.
    EXPECT_EQ(host.select_document({std::nullopt, "Open Arena", 0, 0}).error().kind, K::InvalidHostResponse)
        << "a chosen path with a '..' segment";
    // One slash and 1,500 letters make 1,501 bytes. The path is only chosen, never opened.
    chosen_path = "/" + std::string(1500, 'l');
    const auto long_choice = host.select_document({std::nullopt, "Open Arena", 0, 0});
    ASSERT_TRUE(long_choice.has_value() && long_choice->has_value()) << "a path over 1,024 bytes is still a path";
    EXPECT_EQ((*long_choice)->bytes().size(), 1501u);
    EXPECT_EQ(host.grant_document_read("C:/Arenas/rift.arena.json").error().kind, K::InvalidArgument);
    // DocumentPath itself accepts a drive path, as the dereference requires; it is the write that
    // refuses it.
    EXPECT_EQ(host.write_document_atomic(*qorv_host_api::DocumentPath::try_new("C:/x"), {}).error().kind,
              K::InvalidArgument);
  });
  EXPECT_EQ(qorv_testing::read_text(path), "{\"version\":2}");
  EXPECT_EQ(mode_of(path), 0600u);
  // Covers the cancelled write as well as the two that succeeded: none may leave its temporary
  // file next to the document.
  for (const auto& entry : fs::directory_iterator(home.path() / "Arenas")) {
    EXPECT_EQ(entry.path().filename().string().find(".qorv-tmp."), std::string::npos) << entry.path();
  }

  // The headless host has no dialog.
  run(
      [&](ProductHost& host) {
        EXPECT_EQ(host.select_document({std::nullopt, "Open Arena", 0, 0}).error().kind, K::Unavailable);
      },
      false);
}

TEST_F(DocumentStoresEndToEnd, RecoveryThroughTheRealHost) {
  using State = qorv_host_api::RecoveryPoll::State;
  const std::string saved = std::string(300000, 's');
  run([&](ProductHost& host) {
    const auto key = *qorv_host_api::RecoveryKey::try_new("arena-autosave");
    // 1,310,720 bytes is 1.25 MiB, well above the 300,000 bytes saved below. An empty store
    // answers Absent, which is an ordinary result and not an error.
    Bytes buffer = Bytes::with_capacity(1310720);
    EXPECT_EQ(host.read_recovery(key, buffer), qorv_host_api::RecoveryRead::Absent);
    // Only starts the write; the outcome arrives later through poll_recovery(). The token is the
    // caller's own number and comes back with the result.
    ASSERT_TRUE(host.start_recovery_write(key, 77, bytes_of(saved)).has_value());
    const auto running = host.poll_recovery();
    ASSERT_TRUE(running.has_value());
    EXPECT_EQ(running->state, State::Running);
    // One operation at a time, even for the same key. Since the discard is refused, its token 78
    // must not turn up in the result checked below.
    EXPECT_EQ(host.start_recovery_discard(key, 78).error().kind, qorv_host_api::RecoveryError::Kind::Busy);
    std::optional<qorv_host_api::RecoveryPoll> finished;
    // Sleeps 1 ms between polls, so a write that never finishes fails the assertion after roughly
    // ten seconds instead of hanging the test.
    for (int i = 0; i < 10000 && !finished; ++i) {
      const auto p = host.poll_recovery();
      ASSERT_TRUE(p.has_value());
      if (p->state == State::Finished) finished = *p;
      else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(finished.has_value());
    EXPECT_EQ(finished->finished->key.as_str(), "arena-autosave");
    EXPECT_EQ(finished->finished->token, 77u);
    EXPECT_EQ(finished->finished->operation, qorv_host_api::RecoveryOperation::Write);
    EXPECT_TRUE(finished->finished->outcome.has_value());
    EXPECT_EQ(host.poll_recovery()->state, State::Idle) << "reported once";
    ASSERT_EQ(host.read_recovery(key, buffer), qorv_host_api::RecoveryRead::Found);
    // Comparing with `==` inside EXPECT_TRUE keeps a failure from printing 300,000 characters
    // twice.
    EXPECT_TRUE(text(buffer) == saved);
    const auto grant = host.grant_recovery_read(key);
    ASSERT_TRUE(grant.has_value());
    std::thread worker([&] {
      Bytes granted = Bytes::with_capacity(1310720);
      EXPECT_EQ((*grant)->read(granted, nullptr), qorv_host_api::WorkerRead::Found);
      EXPECT_EQ(granted.size(), saved.size());
    });
    worker.join();
  });
  // The root is the one SetUp put in the environment. The key becomes part of the file name:
  // `arena-autosave` gives `latest.arena-autosave-recovery.json`. Directory and file are open to
  // their owner only.
  const fs::path documents = home.path() / "ForgeRecovery/Documents";
  EXPECT_EQ(mode_of(documents), 0700u);
  EXPECT_EQ(mode_of(documents / "latest.arena-autosave-recovery.json"), 0600u);
  EXPECT_TRUE(qorv_testing::read_text(documents / "latest.arena-autosave-recovery.json") == saved);
}

TEST_F(DocumentStoresEndToEnd, ArtifactBundlesThroughTheRealHost) {
  using K = qorv_host_api::ArtifactBundleError::Kind;
  const std::string hull = "QVMT0001 hull";
  const std::string lod = "QVMT0001 lod";
  run([&](ProductHost& host) {
    // The entries only view `hull` and `lod`, so both strings must outlive every publish that uses
    // them.
    const qorv_host_api::ArtifactBundleEntry entries[] = {{"models/hull.qvmt", bytes_of(hull)},
                                                          {"models/lod/hull-1.qvmt", bytes_of(lod)}};
    qorv_host_api::ArtifactBundleRequest request{*qorv_host_api::ArtifactBundleNamespace::try_new("forge-models"),
                                                 {}, entries};
    // The digest is a made-up pattern and is not computed from the entries; publishing accepts it
    // as given. Its hex form, `5a` repeated 32 times, becomes the last part of the locator.
    request.digest.fill(0x5a);
    const auto published = host.publish_artifact_bundle(request);
    ASSERT_TRUE(published.has_value());
    EXPECT_EQ(published->as_str(), "generated/forge-models/" + veva_varu::hex::encode(request.digest));
    // Publishing the same digest with the same entries again succeeds and returns the same
    // locator.
    const auto again = host.publish_artifact_bundle(request);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->as_str(), published->as_str());

    // A file of the bundle as a resource.
    const std::string locator = std::string(published->as_str()) + "/models/lod/hull-1.qvmt";
    const auto grant = host.grant_resource({qorv_host_api::HostResourceLocator::try_new(locator),
                                            qorv_host_api::kArtifactResource});
    ASSERT_TRUE(grant.has_value() && grant->has_value());
    Bytes read = Bytes::with_capacity(64);
    EXPECT_EQ((**grant)->read(read, nullptr), qorv_host_api::WorkerRead::Found);
    EXPECT_EQ(text(read), lod);

    // A writer on a worker thread.
    auto writer = host.acquire_artifact_bundle_writer(*qorv_host_api::ArtifactBundleNamespace::try_new("forge-models"));
    ASSERT_TRUE(writer.has_value());
    std::thread worker([&] {
      // Copies the request but still points at the same entries array. Only the digest differs, so
      // this is a second bundle with the same files.
      qorv_host_api::ArtifactBundleRequest other = request;
      other.digest.fill(0x6b);
      const std::atomic<bool> stop{true};
      EXPECT_EQ((*writer)->publish(other, &stop).error().kind, K::Cancelled);
      EXPECT_TRUE((*writer)->publish(other, nullptr).has_value());
      // A writer is bound to the namespace it was acquired for, so a request naming another one is
      // refused even though that name is well formed.
      other.name_space = *qorv_host_api::ArtifactBundleNamespace::try_new("elsewhere");
      EXPECT_EQ((*writer)->publish(other, nullptr).error().kind, K::InvalidArgument);
    });
    worker.join();
    const qorv_host_api::ArtifactBundleEntry changed[] = {{"models/hull.qvmt", bytes_of(lod)}};
    // Must wait for the join, because the worker copies `request` through a reference. The digest
    // is still the 0x5a one but the content now differs, so the publish ends in Conflict and does
    // not replace the stored bundle.
    request.entries = changed;
    EXPECT_EQ(host.publish_artifact_bundle(request).error().kind, K::Conflict);
  });
  // The `generated/` prefix of a locator stands for the staging root, so the namespace is a
  // directory directly below ForgeCache.
  const fs::path space = home.path() / "ForgeCache/forge-models";
  std::array<std::uint8_t, 32> written{};
  written.fill(0x6b);
  EXPECT_TRUE(fs::is_directory(space / veva_varu::hex::encode(written))) << "the writer's bundle";
  for (const auto& entry : fs::directory_iterator(space)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
  }
}

TEST_F(DocumentStoresEndToEnd, CommunityHttpThroughTheRealHostLeavesNoTokenBehind) {
  using K = qorv_host_api::CommunityHttpError::Kind;
  // Only paths beginning with /stall are held back; every other request gets the party body at
  // once.
  community_tests::LoopbackHttpServer server([](const community_tests::SeenRequest& r) {
    community_tests::Reply reply{200, "{\"party\":\"ABCD1234\"}"};
    reply.stall = r.request_line.starts_with("GET /stall");
    return reply;
  });
  const std::string token = "end-to-end-bearer-3e9f10c2";
  const std::vector<std::uint8_t> pattern(token.begin(), token.end());
  const auto slots_hold_token = [&] { return qorv_native::community::seams::slots_contain(pattern); };
  bool finished_clean = false;
  run([&](ProductHost& host) {
    EXPECT_TRUE(host.community_http_supported());
    EXPECT_EQ(host.initialize_community_http("http://community.example.net").error().kind, K::InvalidArgument)
        << "no bearer token in clear to another machine";
    ASSERT_TRUE(host.initialize_community_http(server.base_url()).has_value());
    std::vector<std::uint8_t> storage(524288);
    qorv_host_api::CommunityHttpResponseBuffer buffer(storage);
    // Created before the first request that carries the token, so blocks freed from then on are
    // covered. The test's own copies, `token` and `pattern`, are declared outside run() and are
    // not freed while the scan lives.
    qorv_testing::FreedMemoryScan scan(pattern);
    const auto id = host.start_community_http({"/api/v1/party", {}, std::string_view(token), 0});
    ASSERT_TRUE(id.has_value());
    std::optional<qorv_host_api::CommunityHttpResponse> response;
    // Up to 2,000 polls 5 ms apart, about ten seconds. An empty result means that no response is
    // ready yet, not that something failed.
    for (int i = 0; i < 2000 && !response; ++i) {
      const auto polled = host.poll_community_http(buffer);
      ASSERT_TRUE(polled.has_value());
      if (*polled) response = **polled;
      else std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->request_id, *id);
    EXPECT_EQ(response->transport_result, 0);
    EXPECT_EQ(response->http_status, 200);
    EXPECT_EQ(std::string(buffer.body().begin(), buffer.body().end()), "{\"party\":\"ABCD1234\"}");
    buffer.clear_sensitive();
    // Sampled here because the next two requests carry the token again. The value is kept and
    // checked after run().
    finished_clean = !slots_hold_token();
    // One request stalls at the server and one waits behind it when the
    // client shuts down.
    ASSERT_TRUE(host.start_community_http({"/stall", {}, std::string_view(token), 0}).has_value());
    ASSERT_TRUE(host.start_community_http({"/queued", {}, std::string_view(token), 0}).has_value());
    // The count includes the first, finished request, so 2 means /party and /stall have arrived.
    // That makes sure the shutdown meets a request in flight while /queued is still waiting.
    ASSERT_TRUE(server.wait_for_requests(2));
    host.shutdown_community_http();
    // Read after the shutdown, so it also covers what was freed while both open requests were
    // being dropped.
    EXPECT_EQ(scan.hits(), 0u) << "no freed block held the token";
    EXPECT_EQ(host.start_community_http({"/a", {}, std::nullopt, 0}).error().kind, K::Unavailable);
  });
  EXPECT_TRUE(finished_clean) << "no slot holds the token after its request finished";
  EXPECT_FALSE(slots_hold_token()) << "nor after shutdown";
  EXPECT_EQ(communityHttpStart(0, "/a", nullptr, nullptr, 0), -1) << "the host's stop retired the client";
}

}  // namespace

}  // namespace document_stores_end_to_end_test
