// client-probe app: the client core on the native host. Against the real
// Skelvarn on loopback (the ship catalogue accepted, the preinstalled map
// admitted, the stored profile read), and against a loopback socket playing
// a trusted server that offers the default package over LAN HTTP from a real
// `map-transfer serve`: downloaded, proved and committed into the content
// root, or refused with the reports the server reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "qorv_protocol/client_control_packet.h"
#include "qorv_protocol/server_config.h"
#include "qorv_protocol/trusted_handshake_packet.h"
#include "qorv_testing/files.h"
#include "qorv_testing/loopback_socket.h"
#include "server_process.h"
#include "probe_output.h"
#include "support/map_offers.h"
#include "support/replication_packets.h"

namespace client_probe_app_test {
namespace {

namespace fs = std::filesystem;
namespace qp = qorv_protocol;
using qorv_testing::ChildProcess;
using namespace std::chrono_literals;

const std::string kSource = QORV_SOURCE_DIR;
const std::string kProbe = std::string(QORV_BIN_DIR) + "/client-probe";
const std::string kMapTransfer = std::string(QORV_BIN_DIR) + "/map-transfer";
const std::string kMap = kSource + "/assets/maps/rift-crucible.runtime-arena.json";

using client_probe_test::field;
using client_probe_test::lines_starting;

// Starts the app command against loopback with the shared map. The extra arguments go last, after
// the required ones, and the caller owns the running process.
std::unique_ptr<ChildProcess> start_app(std::uint16_t port, const fs::path& root, std::vector<std::string> extra) {
  qorv_testing::ProcessOptions options;
  options.arguments = {kProbe, "app", "127.0.0.1", std::to_string(port), "--map", kMap, "--content-root",
                       root.string()};
  options.arguments.insert(options.arguments.end(), extra.begin(), extra.end());
  // The probe's default ship manifest is a relative path under assets, so it resolves only from
  // the source root.
  options.directory = kSource;
  return std::make_unique<ChildProcess>(options);
}

// Runs the probe against a real server process and reads the result from its output lines. The
// probe is started first and may run before the server listens, so it has to cope with that and
// still be admitted within its 6 seconds.
TEST(ClientProbeApp, JoinsSkelvarnWithItsShipAndTheInstalledMap) {
  qorv_testing::ScratchDirectory home;
  qorv_testing::ScratchDirectory root;
  // The temporary socket only supplies a port number. It is destroyed at the end of this
  // statement, which leaves the port for the server to bind.
  const std::uint16_t port = qorv_testing::LoopbackSocket().port();
  const fs::path profile = root.path() / "profile.txt";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // probe starts.
  std::ofstream(profile) << "v11|ln=004f|cf=72\n";
  auto probe = start_app(port, root.path() / "store", {"--profile-file", profile.string(), "--seconds", "6"});
  auto server =
      qorv_headless_testing::start_server({.arguments = {"--listen", "127.0.0.1", std::to_string(port)}}, home);
  ASSERT_TRUE(server->wait_for_output("[headless] ready. type 'help' for commands.\n")) << server->error();
  const auto status = probe->wait();
  // The probe ends by itself when its seconds are up; waiting for that first means the output read
  // below is complete.
  ASSERT_EQ(status.status, 0) << probe->output() << probe->error();
  const std::string out = probe->output();

  const auto profiles = lines_starting(out, "profile ");
  ASSERT_EQ(profiles.size(), 1u) << out;
  EXPECT_EQ(profiles[0], "profile origin=3 version=11");
  EXPECT_FALSE(lines_starting(out, "config ").empty()) << "the ship catalogue was accepted: " << out;
  const auto health = lines_starting(out, "health ");
  ASSERT_FALSE(health.empty());
  // Health can change several times during the join, so only the last line tells the state the
  // session ended in.
  EXPECT_EQ(field(health.back(), "state"), "1") << out;

  const auto reports = lines_starting(out, "map-status sent ");
  ASSERT_FALSE(reports.empty()) << out;
  EXPECT_EQ(field(reports[0], "status"), "verified");
  EXPECT_EQ(field(reports[0], "reason"), "none");
  const auto phases = lines_starting(out, "map phase=");
  ASSERT_FALSE(phases.empty());
  EXPECT_EQ(field(phases[0], "phase"), "0") << "no offer before the first configuration";
  EXPECT_EQ(field(phases.back(), "phase"), "5") << "admitted: " << out;
  // The test never creates the store directory itself, so this file also shows that the content
  // root was made during the run.
  EXPECT_TRUE(fs::exists(root.path() / "store" / "player-settings.ini"));
}

// The default package as a server offers and serves it.
class LanOffer : public ::testing::Test {
 protected:
  // Writes the package under the name of its artifact digest, the same file name that package_in
  // expects in the store. A failed assertion here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(server_.bound());
    served_ = scratch_.path() / "served" / (std::string(offers_.lan_fields().artifact_digest.as_str()) + ".kelmap");
    fs::create_directories(served_.parent_path());
    std::ofstream(served_, std::ios::binary)
        .write(reinterpret_cast<const char*>(offers_.package.data()), static_cast<std::streamsize>(offers_.package.size()));
  }

  // `map-transfer serve` of the package on loopback; its port.
  std::uint16_t serve_package() {
    qorv_testing::ProcessOptions options;
    options.arguments = {kMapTransfer, "serve", served_.string(), "--host", "127.0.0.1"};
    content_server_ = std::make_unique<ChildProcess>(options);
    // Waits for a full line so that the port number cannot be read half written. Every failure
    // gives 0, which callers check before making an offer.
    if (!content_server_->wait_for_output("\n")) return 0;
    const auto line = lines_starting(content_server_->output(), "listening port=");
    return line.empty() ? 0 : static_cast<std::uint16_t>(std::stoul(field(line[0], "port")));
  }

  // Runs the probe against the socket, answering every hello with a
  // configuration that carries `offer`, until the client reports on the map.
  std::optional<qp::ClientControlPacket::MapStatus> run(const qp::MapOffer& offer, const fs::path& root) {
    // The probe gets 12 seconds while the loop below stops after 10, so the probe does not run out
    // of time before the test gives up waiting.
    auto probe = start_app(server_.port(), root, {"--seconds", "12"});
    std::optional<qp::ClientControlPacket::MapStatus> reported;
    std::uint32_t sequence = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!reported && std::chrono::steady_clock::now() < deadline) {
      const auto received = server_.receive(200);
      // An empty receive goes back to the loop head, where the deadline is checked, so a silent
      // probe cannot hang the test.
      if (!received) continue;
      const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(received->first.data()),
                                                received->first.size());
      if (const auto hello = qp::TrustedHandshakePacketCodec::decode(bytes)) {
        // Each answer takes a new sequence number, 1 for the first hello and 2 for the next. The
        // nonce and ship catalogue are copied from the hello so that the configuration answers
        // that very handshake.
        auto fields = client_network_test::config_fields(client_network_test::kToken, ++sequence);
        fields.nonce = hello->nonce;
        fields.ship_catalogue = hello->ship_catalogue;
        fields.map_offer = offer;
        fields.phase = *qp::ProtocolText<32>::try_new("lobby");
        const auto encoded = qp::ServerConfigPacketCodec::encode(*qp::ServerConfig::try_new(fields));
        const auto answer = encoded->bytes();
        server_.send_to(received->second,
                        std::string_view(reinterpret_cast<const char*>(answer.data()), answer.size()));
      } else if (const auto control = qp::ClientControlPacketCodec::decode(bytes)) {
        // Other control packets are ignored; the first map status ends the loop.
        if (const auto* status = std::get_if<qp::ClientControlPacket::MapStatus>(&control->body)) reported = *status;
      }
    }
    // The probe prints its report line after sending it: let the line come
    // before the probe is stopped.
    if (reported) probe->wait_for_output("map-status sent ");
    // Stops the probe and waits for its exit before copying the output, so output_ is the full
    // text of this run and replaces that of the run before.
    probe->signal(SIGTERM);
    probe->wait();
    output_ = probe->output();
    return reported;
  }

  fs::path package_in(const fs::path& root) const {
    return root / "Packages" / (std::string(offers_.lan_fields().artifact_digest.as_str()) + ".kelmap");
  }
  std::size_t stages_in(const fs::path& root) const {
    // A missing directory counts as no stages; without this check the directory iterator would
    // throw.
    if (!fs::exists(root / "Incoming")) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(root / "Incoming"), fs::directory_iterator()));
  }

  client_network_test::PackageOffers offers_;
  qorv_testing::ScratchDirectory scratch_;
  qorv_testing::LoopbackSocket server_;
  fs::path served_;
  // Declared after scratch_, so the process object is destroyed before the directory holding the
  // file it serves.
  std::unique_ptr<ChildProcess> content_server_;
  std::string output_;
};

// Runs the probe twice on one content root. The first run has to fetch the package over HTTP and
// the second may only use what the first left behind.
TEST_F(LanOffer, DownloadsProvesAndCommitsThenReusesTheStore) {
  const std::uint16_t content_port = serve_package();
  ASSERT_NE(content_port, 0) << content_server_->output() << content_server_->error();
  const fs::path root = scratch_.path() / "store";
  const auto offer = client_network_test::offer_of(offers_.lan_fields(content_port));

  const auto verified = run(offer, root);
  ASSERT_TRUE(verified) << output_;
  EXPECT_EQ(verified->status, qp::MapStatusKind::Verified);
  EXPECT_EQ(verified->reason, qp::MapStatusReason::None);
  EXPECT_EQ(verified->gameplay_digest, offer.fields().gameplay_digest);
  EXPECT_EQ(verified->artifact_digest, offer.fields().artifact_digest);
  // Compares the stored bytes with the offered package, so a truncated or altered commit fails
  // even though the client reported success.
  EXPECT_EQ(qorv_testing::read_file(package_in(root)), offers_.package);
  EXPECT_FALSE(lines_starting(output_, "map phase=3 state=6").empty()) << "the package was ready: " << output_;
  const auto sent = lines_starting(output_, "map-status sent ");
  ASSERT_FALSE(sent.empty()) << output_;
  EXPECT_EQ(field(sent[0], "status"), "verified");
  EXPECT_EQ(field(sent[0], "reason"), "none");

  // Again with transfers disabled and no content server at all: the
  // committed package is read back and proved.
  content_server_->signal(SIGTERM);
  content_server_->wait();
  const auto again = run(client_network_test::offer_of(offers_.disabled_fields()), root);
  ASSERT_TRUE(again) << output_;
  EXPECT_EQ(again->status, qp::MapStatusKind::Verified) << output_;
  // output_ now holds the second run only, so the downloading lines of the first run cannot trip
  // this check.
  for (const auto& line : lines_starting(output_, "map phase=")) {
    EXPECT_NE(field(line, "state"), "1") << "nothing was downloaded: " << output_;
  }
}

TEST_F(LanOffer, RefusesAPackageThatIsNotTheOfferedMap) {
  const std::uint16_t content_port = serve_package();
  ASSERT_NE(content_port, 0);
  const fs::path root = scratch_.path() / "store";
  auto fields = offers_.lan_fields(content_port);
  // Only the gameplay digest is replaced, with 64 times 'e', which is well formed but wrong. The
  // artifact digest still fits the served file, so the mismatch lies in the map inside the
  // package.
  fields.gameplay_digest = *qp::Sha256Digest::try_new(std::string(64, 'e'));
  const auto failed = run(client_network_test::offer_of(fields), root);
  ASSERT_TRUE(failed) << output_;
  EXPECT_EQ(failed->status, qp::MapStatusKind::Failed);
  EXPECT_EQ(failed->reason, qp::MapStatusReason::HashMismatch);
  // The report has to name the digest that was offered, which lets the server tie the failure to
  // its offer.
  EXPECT_EQ(failed->gameplay_digest, fields.gameplay_digest);
  // Zero covers both an empty Incoming directory and one that was never made.
  EXPECT_EQ(stages_in(root), 0u) << "the stage was discarded";
  EXPECT_FALSE(fs::exists(package_in(root)));
  EXPECT_FALSE(lines_starting(output_, "map-status sent status=failed reason=hash-mismatch").empty()) << output_;
}

// Uses the same kind of offer as the second run of the reuse test, but with nothing in the store.
// With no local package and no permitted transfer, the client must report failure instead of
// waiting.
TEST_F(LanOffer, ADisabledOfferOnAnEmptyStoreIsRefused) {
  const fs::path root = scratch_.path() / "empty";
  const auto failed = run(client_network_test::offer_of(offers_.disabled_fields()), root);
  ASSERT_TRUE(failed) << output_;
  EXPECT_EQ(failed->status, qp::MapStatusKind::Failed);
  EXPECT_EQ(failed->reason, qp::MapStatusReason::TransferDisabled);
  EXPECT_FALSE(lines_starting(output_, "map phase=6 state=7 reason=4").empty()) << output_;
}

TEST(ClientProbeAppUsage, RefusesBadCommandLines) {
  // Each row breaks one rule: no content root, no map, --sc given to app, and app's content root
  // given to join. No server is started, so the refusal has to come from the command line alone.
  const std::vector<std::vector<std::string>> rows = {
      {"app", "127.0.0.1", "47070", "--map", kMap},
      {"app", "127.0.0.1", "47070", "--content-root", "/tmp/x"},
      {"app", "127.0.0.1", "47070", "--map", kMap, "--content-root", "/tmp/x", "--sc", "none"},
      {"join", "127.0.0.1", "47070", "--map", kMap, "--content-root", "/tmp/x"},
  };
  for (const auto& row : rows) {
    qorv_testing::ProcessOptions options;
    options.arguments = {kProbe};
    options.arguments.insert(options.arguments.end(), row.begin(), row.end());
    ChildProcess probe(options);
    EXPECT_EQ(probe.wait().status, 2) << testing::PrintToString(row);
  }
}

}  // namespace

}  // namespace client_probe_app_test
