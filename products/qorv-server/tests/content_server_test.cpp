// The content server of a client hosting a LAN match, over a host whose
// content server is scripted and a real in-client authority on the default
// arena (Bullet inside Halvex): what the host is asked to serve, how the
// authority's offer follows the server (started, refused, taken down after
// failed polls), and the requests and refusals that fail the caller.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "authority_host.h"
#include "qorv_host_api/content_transfer_values.h"
#include "qorv_protocol/server_config.h"
#include "qorv_server/rendered_authority/content_server.h"
#include "qorv_server/rendered_authority/rendered_server_authority.h"

namespace content_server_test {
namespace {

namespace ra = qorv_server::rendered_authority;
namespace proto = qorv_protocol;
using qorv_host_api::ContentServerPoll;
using qorv_host_api::ContentTransferError;
using TransferKind = ContentTransferError::Kind;
using Poll = std::expected<ContentServerPoll, ContentTransferError>;

// Both digest forms the tests need come from this one: 64 lower-case hex digits decode to 32
// bytes, and each pair "cc" becomes 0xcc.
const std::string kDigest(64, 'c');

// The authority host with a content server that binds `bound_port` or
// refuses, and answers polls from a script (Idle once it is used up).
class ContentHost : public server_test::AuthorityHost {
 public:
  // While set, each start fails with this error. It stays set until a test resets it, so a later
  // start that should succeed needs a reset first.
  std::optional<ContentTransferError> refuse_start;
  std::uint16_t bound_port = 47310;
  // Taken from the front, one entry per poll. A test pushes an entry before the pump that should
  // meet it.
  std::deque<Poll> polls;
  std::vector<qorv_host_api::ContentServerRequest> requests;
  std::vector<std::uint64_t> budgets;
  int stops = 0;

  std::expected<std::uint16_t, ContentTransferError> start_content_server(
      const qorv_host_api::ContentServerRequest& request) override {
    // Recorded before the refusal is looked at, so an empty list proves the host was never asked,
    // while a refused start still counts as one request.
    requests.push_back(request);
    if (refuse_start) return std::unexpected(*refuse_start);
    return bound_port;
  }
  Poll poll_content_server(std::uint64_t budget) override {
    budgets.push_back(budget);
    if (polls.empty()) return ContentServerPoll::Idle;
    // Copied out before the pop, which destroys the element at the front.
    const Poll next = polls.front();
    polls.pop_front();
    return next;
  }
  void stop_content_server() override { ++stops; }
};

// Everything but the size is fixed, so two calls with the same size compare equal and a test can
// check the held source against a fresh one.
ra::ContentServerSource source(std::uint32_t bytes = 4096) {
  return {.package_path = "/content/Packages/rift-crucible.kelmap",
          .digest_hex = kDigest,
          .identifier = 7,
          .package_bytes = bytes};
}

Poll failure(TransferKind kind) { return std::unexpected(ContentTransferError{kind}); }

class ContentServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ra::RenderedServerSetup server_setup;
    server_setup.player_name = "Pilot";
    server_setup.server_name = "Local War";
    server_setup.arena_locator = "/maps/rift-crucible.runtime-arena.json";
    server_setup.players_per_team = 6;
    server_setup.lan_host = true;
    server_setup.bind_address = "127.0.0.1";
    server_setup.udp_port = 47111;
    // The callback answers nullopt for every name, so nothing beyond the setup above reaches the
    // authority through it.
    auto prepared = ra::RenderedServerAuthority::prepare(
        host, server_setup, [](const char*) -> std::optional<std::string> { return std::nullopt; });
    // A failure here is fatal and skips the test body, but TearDown still runs. That is why
    // TearDown checks the pointer before it shuts the authority down.
    ASSERT_TRUE(prepared) << prepared.error().text;
    authority = std::move(*prepared);
    // Events queued during preparation are dropped, so that local_configs() counts just what the
    // test itself causes.
    authority->events().clear();
  }
  void TearDown() override {
    if (authority) authority->shutdown(host);
  }

  // Reads the authority's own current state. What was sent to the player is checked apart from it,
  // through local_configs(), since one could change without the other.
  const proto::MapOfferFields& offer() const { return authority->lane().configuration.map_offer.fields(); }
  // The configurations queued for the local player since the last call;
  // the offer of the last one.
  std::size_t local_configs(std::optional<proto::MapOfferFields>* last = nullptr) {
    // Counting drains the queue, so a second call returns 0 until something new is published.
    // Tests also call it just to discard what a setup step queued.
    std::size_t n = 0;
    auto& events = authority->events();
    for (; !events.empty(); events.pop_front()) {
      const auto config = proto::ServerConfigPacketCodec::decode(events.at(0).bytes());
      // An event that does not decode as a configuration is skipped but still popped.
      if (!config) continue;
      ++n;
      // A configuration without an offer leaves the earlier value in place, so a test passes an
      // empty optional and asserts that it was filled.
      if (last != nullptr && config->fields().map_offer) *last = config->fields().map_offer->fields();
    }
    return n;
  }
  // Size and digest go together in a disabled offer: with 4096 bytes the digest is present, with 0
  // both are missing.
  void expect_disabled(std::uint32_t bytes) {
    EXPECT_EQ(offer().transfer_policy, proto::MapTransferPolicy::Disabled);
    EXPECT_EQ(offer().content_port, 0);
    EXPECT_EQ(offer().package_bytes, bytes);
    EXPECT_EQ(offer().package_digest.has_value(), bytes != 0);
  }
  // Pushes one-byte events until the authority refuses one. The queue is then full, and the next
  // configuration the authority tries to publish has no room.
  void fill_queue() {
    const std::array<std::uint8_t, 1> byte{1};
    while (authority->push(ra::event_kind::kReplication, byte)) {
    }
  }

  ContentHost host;
  std::unique_ptr<ra::RenderedServerAuthority> authority;
  // Host and authority are arguments of each call, which lets a test pass a null authority to the
  // same server object.
  ra::RenderedContentServer server;
};

TEST_F(ContentServer, AStartedServerIsOfferedOnItsBoundPortAndPolledWithTheFullBudget) {
  ASSERT_TRUE(server.replace(host, authority.get(), source()));
  ASSERT_EQ(host.requests.size(), 1u);
  const auto& request = host.requests[0];
  EXPECT_EQ(request.address().as_str(), "0.0.0.0");
  EXPECT_EQ(request.port(), 0);
  EXPECT_EQ(request.package_identity(), offer().artifact_digest.to_bytes()) << "the offered map names the package";
  std::array<std::uint8_t, 32> digest;
  digest.fill(0xcc);
  EXPECT_EQ(request.content_digest(), digest);
  EXPECT_EQ(request.root_path(), source().package_path);

  EXPECT_TRUE(server.running());
  EXPECT_EQ(server.port(), 47310);
  EXPECT_EQ(server.source(), source());
  // The setup has to carry the same terms as the offer: size and digest from the source, port from
  // the host's answer.
  const ra::MapTransferTerms served{4096, 47310, kDigest, 1};
  EXPECT_EQ(authority->setup().map_transfer, served);
  EXPECT_EQ(offer().transfer_policy, proto::MapTransferPolicy::LanHttpV1);
  EXPECT_EQ(offer().content_port, 47310);
  EXPECT_EQ(offer().package_digest->as_str(), kDigest);
  std::optional<proto::MapOfferFields> published;
  EXPECT_EQ(local_configs(&published), 1u);
  ASSERT_TRUE(published);
  EXPECT_EQ(published->content_port, 47310);

  ASSERT_TRUE(server.pump(host, authority.get()));
  // One pump makes one poll, with a budget of 262144 (256 × 1024).
  EXPECT_EQ(host.budgets, std::vector<std::uint64_t>{262144});
  EXPECT_EQ(host.stops, 0);
}

TEST_F(ContentServer, FailedPollsAreBorneTwiceInARowAndTheThirdOrAnUnavailableServerTakesItDown) {
  const Poll io = failure(TransferKind::Io);
  const Poll progressed = ContentServerPoll::Progressed;
  const Poll idle = ContentServerPoll::Idle;
  struct Case {
    const char* name;
    std::vector<Poll> polls;
    bool kept;
    // The count left after the script. Taking the server down resets it, so the cases that end
    // without a server expect 0 and not 3.
    std::uint8_t failures;
  };
  // The count goes up on a failure and back to 0 on any successful poll, idle ones included. Io,
  // Io, Progressed, Io, Io counts 1, 2, 0, 1, 2 and keeps the server. Failures of different kinds
  // add up, so NotStarted, Rejected, Io reaches 3, while Unavailable ends the server at once
  // whatever the count.
  const std::vector<Case> cases = {
      {"two failures in a row", {io, io}, true, 2},
      {"a third failure in a row", {io, io, io}, false, 0},
      {"a success between them", {io, io, progressed, io, io}, true, 2},
      {"an idle poll between them", {io, idle, io, io}, true, 2},
      {"an unavailable server", {failure(TransferKind::Unavailable)}, false, 0},
      {"unavailable after a failure", {io, failure(TransferKind::Unavailable)}, false, 0},
      {"another kind three times", {failure(TransferKind::NotStarted), failure(TransferKind::Rejected), io}, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A case that kept its server leaves it running. Stopping it here, then clearing the
    // configurations and the stop count below, gives each case the same start.
    server.stop(host);
    ASSERT_TRUE(server.replace(host, authority.get(), source()));
    local_configs();
    host.stops = 0;
    for (const auto& poll : c.polls) {
      host.polls.push_back(poll);
      // The pump succeeds even when it takes the server down: that is an error for the caller only
      // if the authority cannot be told.
      ASSERT_TRUE(server.pump(host, authority.get()));
    }
    EXPECT_EQ(server.running(), c.kept);
    EXPECT_EQ(server.failures(), c.failures);
    EXPECT_EQ(host.stops, c.kept ? 0 : 1);
    if (c.kept) {
      EXPECT_EQ(offer().content_port, 47310);
      // Failures that are still borne stay invisible to the player, as no configuration is queued
      // for them.
      EXPECT_EQ(local_configs(), 0u);
    } else {
      // The authority heard of it: the package stays named, without a port.
      expect_disabled(4096);
      EXPECT_EQ(server.port(), 0);
      EXPECT_EQ(local_configs(), 1u);
      ASSERT_TRUE(server.pump(host, authority.get())) << "nothing held, nothing polled";
    }
    host.polls.clear();
  }
}

TEST_F(ContentServer, ReplacingStopsTheHeldServerFirstAndNoSourceLeavesNoneRunning) {
  ASSERT_TRUE(server.replace(host, authority.get(), source()));
  host.polls.push_back(failure(TransferKind::Io));
  ASSERT_TRUE(server.pump(host, authority.get()));
  // One failure is on the books before the replacement, so the 0 expected below shows that a new
  // server does not inherit the old count.
  ASSERT_EQ(server.failures(), 1);

  auto other = source(8192);
  other.identifier = 8;
  host.bound_port = 47311;
  ASSERT_TRUE(server.replace(host, authority.get(), other));
  EXPECT_EQ(host.stops, 1);
  EXPECT_EQ(host.requests.size(), 2u);
  EXPECT_EQ(server.failures(), 0);
  EXPECT_EQ(server.port(), 47311);
  EXPECT_EQ(offer().package_bytes, 8192u);

  local_configs();
  ASSERT_TRUE(server.replace(host, authority.get(), std::nullopt));
  // The held server is stopped, yet no third request is made.
  EXPECT_EQ(host.stops, 2);
  EXPECT_FALSE(server.running());
  EXPECT_EQ(server.port(), 0);
  EXPECT_EQ(host.requests.size(), 2u);
  EXPECT_EQ(local_configs(), 0u) << "the caller reconfigures the authority itself";
  // stop() of nothing asks nothing of the host.
  server.stop(host);
  EXPECT_EQ(host.stops, 2);
}

TEST_F(ContentServer, ARefusedStartIsOfferedAsDisabledAndHoldsNothing) {
  host.refuse_start = ContentTransferError{TransferKind::AlreadyRunning};
  struct Case {
    std::uint32_t bytes;
    std::uint32_t offered;  // a disabled offer names a package only with its size
  };
  // 16777217 is 2^24 + 1. A source of that size is offered like one of no size, without size or
  // digest, while 4096 keeps both. The last two cases end in the same offer, and each still queues
  // a configuration.
  for (const Case c : {Case{4096, 4096}, Case{0, 0}, Case{16777217, 0}}) {
    SCOPED_TRACE(c.bytes);
    ASSERT_TRUE(server.replace(host, authority.get(), source(c.bytes)));
    EXPECT_FALSE(server.running());
    // The host never started a server, so there is none to stop, and replace() still reports
    // success.
    EXPECT_EQ(host.stops, 0);
    expect_disabled(c.offered);
    EXPECT_EQ(authority->setup().map_transfer, ra::content_terms(source(c.bytes), 0));
    EXPECT_EQ(local_configs(), 1u);
  }
}

TEST_F(ContentServer, AnOfferTheAuthorityRefusesFailsWithAuthority) {
  // A package of no size cannot be offered over LAN HTTP: the server that
  // was started for it is stopped again, and the offer is unchanged.
  const auto refused = server.replace(host, authority.get(), source(0));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ra::ContentServerError::Authority);
  EXPECT_EQ(host.requests.size(), 1u);
  EXPECT_EQ(host.stops, 1);
  EXPECT_FALSE(server.running());
  EXPECT_EQ(offer().transfer_policy, proto::MapTransferPolicy::Preinstalled);

  // An authority that cannot publish refuses a refused start's offer too,
  // and the report of a server taken down.
  host.refuse_start = ContentTransferError{TransferKind::Io};
  fill_queue();
  const auto unpublished = server.replace(host, authority.get(), source());
  ASSERT_FALSE(unpublished);
  EXPECT_EQ(unpublished.error(), ra::ContentServerError::Authority);

  // Making room again lets the next start publish its offer. The queue is then refilled, so that
  // it is the report of the takedown that fails.
  authority->events().clear();
  host.refuse_start.reset();
  ASSERT_TRUE(server.replace(host, authority.get(), source()));
  fill_queue();
  host.polls.push_back(failure(TransferKind::Unavailable));
  const auto down = server.pump(host, authority.get());
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error(), ra::ContentServerError::Authority);
  // The error concerns the report alone: the server is gone although the pump failed.
  EXPECT_FALSE(server.running());
}

TEST_F(ContentServer, InvalidRequestsAndAMissingAuthorityAreConfigurationAndNeverReachTheHost) {
  struct Case {
    const char* name;
    std::string path;
    std::string digest;
    bool valid;
  };
  // The leading slash counts towards the length, so 1 + 4095 bytes is the longest path accepted
  // and 1 + 4096 is one too many. The path with a NUL gives its length, 19, because a plain
  // literal would end at the NUL and pass as a valid path.
  const std::vector<Case> cases = {
      {"an empty path", "", kDigest, false},
      {"a path of 4,097 bytes", "/" + std::string(4096, 'p'), kDigest, false},
      {"a path of 4,096 bytes", "/" + std::string(4095, 'p'), kDigest, true},
      {"a NUL in the path", std::string("/content/a\0b.kelmap", 19), kDigest, false},
      {"an upper-case digest", "/p.kelmap", std::string(64, 'C'), false},
      {"a digest of 63 characters", "/p.kelmap", std::string(63, 'c'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A held server is stopped before the new request is looked at.
    server.stop(host);
    host.refuse_start.reset();
    ASSERT_TRUE(server.replace(host, authority.get(), source()));
    host.requests.clear();
    host.stops = 0;
    auto s = source();
    s.package_path = c.path;
    s.digest_hex = c.digest;
    const auto replaced = server.replace(host, authority.get(), s);
    // Holds for the invalid requests too: a bad replacement still costs the caller the server that
    // was running.
    EXPECT_EQ(host.stops, 1);
    EXPECT_EQ(replaced.has_value(), c.valid);
    EXPECT_EQ(host.requests.size(), c.valid ? 1u : 0u);
    if (!c.valid) {
      EXPECT_EQ(replaced.error(), ra::ContentServerError::Configuration);
      EXPECT_FALSE(server.running());
    }
  }

  server.stop(host);
  host.requests.clear();
  // The missing authority is noticed before the host is asked, so no server is started that nobody
  // could offer.
  const auto alone = server.replace(host, nullptr, source());
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error(), ra::ContentServerError::Configuration);
  EXPECT_TRUE(host.requests.empty());
  ASSERT_TRUE(server.replace(host, nullptr, std::nullopt)) << "stopping needs no authority";

  // A server taken down with no authority to tell is still taken down.
  ASSERT_TRUE(server.replace(host, authority.get(), source()));
  host.polls.push_back(failure(TransferKind::Unavailable));
  const auto orphaned = server.pump(host, nullptr);
  ASSERT_FALSE(orphaned);
  EXPECT_EQ(orphaned.error(), ra::ContentServerError::Configuration);
  EXPECT_FALSE(server.running());
}

}  // namespace
}  // namespace content_server_test
