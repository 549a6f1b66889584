// A toy application on the real host with real content bindings: it reads the
// default arena as resource kind 12, and through a grant on a worker thread
// (and cancelled), an artifact from a hand-made bundle, secrets by variable
// and by file, the preference a first session wrote, and logs at each level.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "qorv_entry_abi/application_descriptor.h"
#include "qorv_entry_abi/entry_table.h"
#include "qorv_entry_abi/product_entry.h"
#include "qorv_native/application_host.h"
#include "qorv_native/content_bindings.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"

namespace host_services_end_to_end_test {
namespace {

using qorv_host_api::HostResourceLocator;
using qorv_host_api::HostResourceRequest;
using qorv_host_api::PreferenceRead;
using qorv_host_api::PreferenceWrite;
using qorv_host_api::ResourceRead;
using qorv_host_api::WorkerRead;
using Bytes = veva_varu::BoundedVec<std::uint8_t>;

// Lives for the whole process, so the `c_str()` pointer put into the launch config stays valid for
// every session.
const std::string kArena = std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json";
// 64 hex digits used purely as a directory name. Nothing here computes it from the bundle; the
// locator and the directory made in SetUp just have to agree.
const std::string kDigest = "4f1c0e7a9b2d3c5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6";

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// What the application saw; each session fills it.
struct Seen {
  int session = 0;
  std::string arena;
  std::string granted_arena;
  bool cancelled = false;
  std::string artifact;
  std::string secret_variable;
  std::string secret_file;
  PreferenceWrite written = PreferenceWrite::Unavailable;
  PreferenceRead read = PreferenceRead::Unavailable;
  std::string preference;
  bool logged = false;
  std::uint64_t unix_seconds = 0;
};
// Global because the host constructs the application, leaving no other way to hand results back to
// the test.
Seen seen;

class ServicesApplication final : public qorv_host_api::ProductApplication {
 public:
  std::expected<void, std::uint32_t> initialize(qorv_host_api::ProductHost& host) override {
    // The second session only reads the preference back and leaves the other fields as the first
    // session set them.
    if (seen.session == 2) {
      Bytes value = Bytes::with_capacity(64);
      const auto read = host.read_preference("pilot-name", value);
      if (read) seen.read = *read;
      seen.preference = text(value);
      return {};
    }
    Bytes arena = Bytes::with_capacity(33554432);
    // With no locator the host falls back to the arena path from the launch config, which
    // session() sets to kArena. The buffer's capacity is 32 MiB.
    if (host.read_resource({std::nullopt, 12}, arena) == ResourceRead::Read) seen.arena = text(arena);

    const auto grant = host.grant_resource({HostResourceLocator::try_new(kArena), 12});
    if (grant && *grant) {
      // The worker uses this grant by reference, so the join has to happen before the block ends.
      const qorv_host_api::ResourceReadGrant reader = **grant;
      std::thread worker([&] {
        Bytes bytes = Bytes::with_capacity(33554432);
        if (reader->read(bytes, nullptr) == WorkerRead::Found) seen.granted_arena = text(bytes);
        const std::atomic<bool> stop{true};
        // `bytes` still holds the arena from the read above, so finding it empty shows that a
        // cancelled read clears the buffer and leaves no old content behind.
        seen.cancelled = reader->read(bytes, &stop) == WorkerRead::Cancelled && bytes.empty();
      });
      worker.join();
    }

    // Resolves below the staging root: `generated/forge/<digest>/models/hull.qvmt` is the file
    // SetUp wrote at `artifacts/forge/<digest>/models/hull.qvmt`.
    const std::string locator = "generated/forge/" + kDigest + "/models/hull.qvmt";
    const auto artifact = host.grant_resource({HostResourceLocator::try_new(locator), qorv_host_api::kArtifactResource});
    if (artifact && *artifact) {
      Bytes bytes = Bytes::with_capacity(1024);
      if ((**artifact)->read(bytes, nullptr) == WorkerRead::Found) seen.artifact = text(bytes);
    }

    if (const auto s = host.read_secret({"env:QORV_E2E_JOIN_TICKET", qorv_host_api::SecretKind::JoinTicket})) {
      seen.secret_variable.assign(s->bytes().begin(), s->bytes().end());
    }
    // The same `env:` form as above, but this variable is unset and only its `_FILE` counterpart
    // exists, so the value comes from the file that one names.
    if (const auto s = host.read_secret({"env:QORV_E2E_PACKET_KEY", qorv_host_api::SecretKind::PacketKey})) {
      seen.secret_file.assign(s->bytes().begin(), s->bytes().end());
    }
    if (const auto w = host.write_preference("pilot-name", "Vega 7")) seen.written = *w;

    // The `&&` chain stops at the first failure and fixes the order of the lines, which the check
    // on the captured output depends on.
    seen.logged = qorv_host_api::log(host, 1, "e2e", "level one").has_value() &&
                  qorv_host_api::log(host, 2, "e2e", "level two").has_value() &&
                  qorv_host_api::log(host, 3, "e2e", "level three").has_value();
    if (const auto now = host.unix_seconds()) seen.unix_seconds = *now;
    return {};
  }
  std::expected<void, std::uint32_t> update(qorv_host_api::ProductHost&, double, float) override { return {}; }
  void shutdown(qorv_host_api::ProductHost&) override {}
};

class HostServicesEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set_home(home.path());
    env.set("QORV_PLAYER_SETTINGS_PATH", home / "settings/player-settings.ini");
    env.set("QORV_FORGE_STAGING_ROOT", home / "artifacts");
    env.unset("QORV_HEADLESS");
    env.unset("TESSIVAR_CANDIDATE");
    // The spaces at both ends are deliberate: the application must see the value without them.
    env.set("QORV_E2E_JOIN_TICKET", " ticket-from-variable ");
    const std::string key_file = home / "packet-key";
    // The trailing newline must likewise be gone from the secret the application reads.
    qorv_testing::write_text(key_file, "key-from-file\n");
    ::chmod(key_file.c_str(), 0600);
    env.set("QORV_E2E_PACKET_KEY_FILE", key_file);
    // Each secret keeps exactly one source. Removing the other name stops a value inherited from
    // the shell from being picked up.
    env.unset("QORV_E2E_PACKET_KEY");
    env.unset("QORV_E2E_JOIN_TICKET_FILE");
    // A bundle as the artifact publisher leaves it.
    const auto bundle = home.path() / "artifacts/forge" / kDigest / "models";
    std::filesystem::create_directories(bundle);
    qorv_testing::write_text(bundle / "hull.qvmt", "QVMT0001 hull");
    // The global outlives a test, so results of an earlier one are wiped here.
    seen = Seen{};
  }

  // One session: start, one frame, stop.
  void session(int number) {
    // Set before the start, because initialize() branches on it.
    seen.session = number;
    auto bindings = std::make_unique<qorv_native::ContentBindings>();
    qorv_native::ContentBindingsLaunchConfig config;
    config.runtime_arena_path = kArena.c_str();
    ASSERT_TRUE(qorvContentBindingsInitialize(bindings.get(), &config));
    alignas(8) std::array<std::uint8_t, 104> table{};
    qorvContentBindingsTable(table.data(), bindings.get());
    auto context = std::make_unique<qorv_native::ApplicationHostContext>();
    qorvApplicationHostReset(context.get());
    qorv_entry_abi::EntryConstructor constructor;
    const auto descriptor = qorv_entry_abi::RawApplicationDescriptorV1::from(qorv_entry_abi::kHeadlessDescriptor);
    const auto entry = qorv_entry_abi::ApplicationEntryTableV1::encode(
        qorv_entry_abi::product_entry_functions<ServicesApplication>(&constructor));
    ASSERT_TRUE(qorvApplicationHostStart(context.get(), descriptor.data(), entry.data(), table.data(), nullptr, 0))
        << context->last_status;
    EXPECT_TRUE(qorvApplicationHostUpdate(context.get(), 1.0 / 60.0, 1.0f / 60.0f));
    EXPECT_TRUE(qorvApplicationHostStop(context.get()));
    qorvApplicationHostReleaseRuntime(context.get());
  }

  qorv_testing::ScratchDirectory home;
  qorv_testing::ScopedEnvironment env;
};

TEST_F(HostServicesEndToEnd, ApplicationReachesEveryServiceThroughTheRealHost) {
  // Capturing has to begin before the session, as the log lines are written during its start. It
  // ends before the second session, whose output is not examined.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  session(1);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  // The expected text is read from the asset itself, so editing the arena does not break this
  // test. Comparing sizes first gives a short message when the contents differ.
  const std::string arena = qorv_testing::read_text(kArena);
  EXPECT_EQ(seen.arena.size(), arena.size());
  EXPECT_TRUE(seen.arena == arena) << "resource kind 12 is the runtime arena";
  EXPECT_TRUE(seen.granted_arena == arena) << "the same through a grant read on a worker thread";
  EXPECT_TRUE(seen.cancelled);
  EXPECT_EQ(seen.artifact, "QVMT0001 hull");
  EXPECT_EQ(seen.secret_variable, "ticket-from-variable");
  EXPECT_EQ(seen.secret_file, "key-from-file");
  EXPECT_EQ(seen.written, PreferenceWrite::Written);
  EXPECT_TRUE(seen.logged);
  // Searching for both lines as one string also shows that nothing is printed between them, not
  // even the `e2e` tag. Levels 1 and 2 go to standard output, level 3 to standard error.
  EXPECT_NE(out.find("level one\nlevel two\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("level three"), std::string::npos);
  EXPECT_NE(err.find("level three\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("level one"), std::string::npos);
  // A lower bound that the default of 0 cannot meet, so a failed clock call is caught.
  EXPECT_GT(seen.unix_seconds, 1700000000u);

  // Starts with new bindings and a new context, so the value has to come from the settings file.
  session(2);
  EXPECT_EQ(seen.read, PreferenceRead::Found) << "the second session reads what the first one wrote";
  EXPECT_EQ(seen.preference, "Vega 7");
  // Compares the whole file, so an extra key or a different order would fail too.
  EXPECT_EQ(qorv_testing::read_text(home / "settings/player-settings.ini"), "schema=1\npilot-name=Vega 7\n");
}

}  // namespace

}  // namespace host_services_end_to_end_test
