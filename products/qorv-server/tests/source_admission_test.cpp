// The source admission limiter on a simulated clock: the four buckets, the
// table of tracked senders with its eviction, a flooding sender that must not
// starve the other peers of the lane, many flooding senders that must not
// starve its seated players, and a table kept full that must not lock a
// joining player out.
#include "qorv_server/source_admission.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qorv_testing/counting_allocator.h"

namespace source_admission_test {
namespace {

using namespace qorv_server::source_admission;
using Refusal = SourceAdmissionRefusal;

constexpr std::uint64_t kStart = 1'000'000'000;

DatagramSourceKey peer(int n, std::uint16_t port = 40000) {
  return DatagramSourceKey::of("10.0." + std::to_string(n / 250) + "." + std::to_string(n % 250), port);
}

TEST(SourceAdmission, AFreshLimiterTakesAtMost48NewSendersAtOnceAndTrackedOnesUntilTheSharedBurstIsSpent) {
  SourceAdmissionLimiter limiter;
  for (int n = 0; n < 48; ++n) ASSERT_FALSE(limiter.admit(peer(n), kStart)) << n;
  EXPECT_EQ(limiter.admit(peer(48), kStart), Refusal::NewSourceLimit);
  EXPECT_EQ(limiter.tracked_count(), 48u);

  // Tracked senders go on (each has 95 tokens left) until the 256 shared
  // tokens are gone: 48 are spent already.
  int admitted = 48;
  std::optional<Refusal> refusal;
  for (int n = 0; !refusal; n = (n + 1) % 48) {
    refusal = limiter.admit(peer(n), kStart);
    if (!refusal) ++admitted;
  }
  EXPECT_EQ(admitted, 256);
  EXPECT_EQ(refusal, Refusal::GlobalLimit);
}

TEST(SourceAdmission, OneSenderHasA96DatagramBurstAndOneMoreEvery5555556Nanoseconds) {
  SourceAdmissionLimiter limiter;
  for (int k = 0; k < 96; ++k) ASSERT_FALSE(limiter.admit(peer(1), kStart)) << k;
  EXPECT_EQ(limiter.admit(peer(1), kStart), Refusal::SourceLimit);
  EXPECT_EQ(limiter.admit(peer(1), kStart + 5'555'555), Refusal::SourceLimit);
  EXPECT_FALSE(limiter.admit(peer(1), kStart + 5'555'556));
  EXPECT_EQ(limiter.admit(peer(1), kStart + 5'555'556), Refusal::SourceLimit);
  EXPECT_EQ(limiter.table()[0].last_seen, kStart + 5'555'556);
}

TEST(SourceAdmission, AnEmptySharedBucketRefusesEverySenderUntilATokenReturns833334NanosecondsLater) {
  SourceAdmissionLimiter limiter;
  // 96 + 96 + 64 = 256: the shared burst, with sender 3 holding 31 more.
  for (int k = 0; k < 96; ++k) ASSERT_FALSE(limiter.admit(peer(1), kStart));
  for (int k = 0; k < 96; ++k) ASSERT_FALSE(limiter.admit(peer(2), kStart));
  for (int k = 0; k < 64; ++k) ASSERT_FALSE(limiter.admit(peer(3), kStart));
  EXPECT_EQ(limiter.admit(peer(3), kStart), Refusal::GlobalLimit);
  EXPECT_EQ(limiter.admit(peer(4), kStart), Refusal::GlobalLimit);
  EXPECT_EQ(limiter.admit(peer(3), kStart + 833'333), Refusal::GlobalLimit);
  EXPECT_FALSE(limiter.admit(peer(3), kStart + 833'334));
  // A datagram refused by the shared bucket does not count as seen.
  EXPECT_EQ(limiter.table()[2].last_seen, kStart + 833'334);
  EXPECT_EQ(limiter.tracked_count(), 3u);
}

// The senders a test's lane holds sessions for.
SessionSources seated(const std::vector<DatagramSourceKey>& keys) {
  return {&keys, [](const void* lane, const DatagramSourceKey& source) {
            const auto& held = *static_cast<const std::vector<DatagramSourceKey>*>(lane);
            return std::find(held.begin(), held.end(), source) != held.end();
          }};
}

// Fills the 128 entries: 48 senders at once, then one every 1/24 s as the
// new-source bucket refills; the time of the last.
std::uint64_t fill_table(SourceAdmissionLimiter& limiter, const SessionSources& sessions = {}) {
  std::uint64_t now = kStart;
  for (int n = 0; n < 128; ++n) {
    if (n >= 48) now += 41'666'667;
    EXPECT_FALSE(limiter.admit(peer(n), now, sessions)) << n;
  }
  EXPECT_EQ(limiter.tracked_count(), 128u);
  return now;
}

TEST(SourceAdmission, AFullTableGivesTheEntrySeenLongestAgoWithoutASessionToANewSenderLowerIndexFirst) {
  SourceAdmissionLimiter limiter;
  // Senders 0 and 1 hold sessions; 0..47 were last seen at kStart, together.
  const std::vector<DatagramSourceKey> players = {peer(0), peer(1)};
  const SessionSources sessions = seated(players);
  std::uint64_t now = fill_table(limiter, sessions) + 1'000'000'000;

  // Every sender was seen within 30 s: the newcomer takes the entry of
  // sender 2 all the same (a crowded eviction), then sender 3's.
  EXPECT_FALSE(limiter.admit(peer(500), now, sessions));
  EXPECT_EQ(limiter.table()[2].key, peer(500));
  EXPECT_FALSE(limiter.admit(peer(501), now, sessions));
  EXPECT_EQ(limiter.table()[3].key, peer(501));
  EXPECT_EQ(limiter.crowded_evictions(), 2u);
  // The evicted sender is new again; the newcomer has its own fresh bucket.
  EXPECT_EQ(limiter.table()[2].bucket.tokens, std::uint64_t{95} * kTokenCost);
  EXPECT_EQ(limiter.table()[2].last_seen, now);
  EXPECT_EQ(limiter.tracked_count(), 128u);

  // Sender 4 silent for exactly 30 s is an ordinary eviction, not counted.
  EXPECT_FALSE(limiter.admit(peer(502), kStart + 30'000'000'000, sessions));
  EXPECT_EQ(limiter.table()[4].key, peer(502));
  EXPECT_EQ(limiter.crowded_evictions(), 2u);
  // The players' entries were never candidates; they are still tracked.
  EXPECT_EQ(limiter.table()[0].key, peer(0));
  EXPECT_EQ(limiter.table()[1].key, peer(1));
}

TEST(SourceAdmission, ATableWhoseEveryEntryHoldsASessionRefusesNewSendersAndStillSpendsTheirTokens) {
  SourceAdmissionLimiter limiter;
  std::vector<DatagramSourceKey> players;
  for (int n = 0; n < 128; ++n) players.push_back(peer(n));
  const SessionSources sessions = seated(players);
  const std::uint64_t now = fill_table(limiter) + 1'000'000'000;
  TokenBucket global = limiter.global_bucket();
  TokenBucket fresh = limiter.new_source_bucket();
  ASSERT_TRUE(global.take(now));
  ASSERT_TRUE(fresh.take(now));
  EXPECT_EQ(limiter.admit(peer(500), now, sessions), Refusal::TableFull);
  EXPECT_EQ(limiter.global_bucket().tokens, global.tokens);
  EXPECT_EQ(limiter.new_source_bucket().tokens, fresh.tokens);
  EXPECT_EQ(limiter.crowded_evictions(), 0u);
  // A sender that holds a session but lost its entry takes the entry of one
  // that no longer does, without a new-source token.
  players.erase(players.begin() + 5);
  players.push_back(peer(600));
  const TokenBucket fresh_before = limiter.new_source_bucket();
  EXPECT_FALSE(limiter.admit(peer(600), now, sessions));
  EXPECT_EQ(limiter.table()[5].key, peer(600));
  EXPECT_EQ(limiter.new_source_bucket().tokens, fresh_before.tokens);
}

TEST(SourceAdmission, AJoiningSenderFindsRoomInATableKeptFullFromManyPortsOfOneHost) {
  // 128 ports of one host fill the table and each sends 8 datagrams a
  // second to keep its entry fresh. A joining client's hellos (four, a
  // second apart, then the answer to its challenge) are all admitted, and
  // so are the joiner's datagrams once it holds its session.
  SourceAdmissionLimiter limiter;
  const auto port = [](int n) { return DatagramSourceKey::of("198.51.100.7", static_cast<std::uint16_t>(30000 + n)); };
  const DatagramSourceKey joiner = DatagramSourceKey::of("198.51.100.7", 29999);
  std::vector<DatagramSourceKey> players;
  const SessionSources sessions = seated(players);
  std::uint64_t now = kStart;
  for (int n = 0; n < 128; ++n) {
    if (n >= 48) now += 41'666'667;
    ASSERT_FALSE(limiter.admit(port(n), now)) << n;
  }
  std::map<Refusal, std::uint64_t> joiner_refusals;
  std::uint64_t joiner_admitted = 0;
  for (int step = 0; step < 8 * 20; ++step) {
    now += 125'000'000 / 128;
    for (int n = 0; n < 128; ++n) (void)limiter.admit(port(n), now + static_cast<std::uint64_t>(n) * 976'562, sessions);
    now += 125'000'000;
    if (step % 8 == 0 || step == 33) {
      if (const auto refused = limiter.admit(joiner, now, sessions)) {
        ++joiner_refusals[*refused];
      } else {
        ++joiner_admitted;
      }
    }
    if (step == 33) players.push_back(joiner);  // its session is admitted
    if (step > 33) {
      EXPECT_FALSE(limiter.admit(joiner, now + 1, sessions)) << step;
    }
  }
  EXPECT_TRUE(joiner_refusals.empty());
  EXPECT_EQ(joiner_admitted, 21u);
  EXPECT_GT(limiter.crowded_evictions(), 0u);
}

TEST(SourceAdmission, AnotherPortOrOtherBytesAfterTheAddressAreAnotherSender) {
  SourceAdmissionLimiter limiter;
  const DatagramSourceKey base = DatagramSourceKey::of("192.168.1.20", 5000);
  DatagramSourceKey other_port = base;
  other_port.port = 5001;
  DatagramSourceKey padded = base;
  padded.address[base.address_length + 1] = 'x';
  DatagramSourceKey shorter = base;
  shorter.address_length = static_cast<std::uint8_t>(base.address_length - 1);

  for (const DatagramSourceKey& key : {base, other_port, padded, shorter, base}) {
    EXPECT_FALSE(limiter.admit(key, kStart));
  }
  EXPECT_EQ(limiter.tracked_count(), 4u);
  EXPECT_EQ(limiter.table()[0].bucket.tokens, std::uint64_t{94} * kTokenCost);
}

TEST(SourceAdmission, AClockThatGoesBackRefillsNothing) {
  TokenBucket bucket = TokenBucket::full({2, 180});
  EXPECT_TRUE(bucket.take(10'000'000'000));
  EXPECT_TRUE(bucket.take(10'000'000'000));
  EXPECT_FALSE(bucket.take(5'000'000'000));
  EXPECT_EQ(bucket.last_refill, 10'000'000'000u);
  EXPECT_EQ(bucket.tokens, 0u);
  // Time after the last refill counts from it, not from the earlier reading.
  EXPECT_FALSE(bucket.take(10'005'555'555));
  EXPECT_TRUE(bucket.take(10'005'555'556));

  // A limiter's sender whose clock steps back stays refused.
  SourceAdmissionLimiter limiter;
  for (int k = 0; k < 96; ++k) ASSERT_FALSE(limiter.admit(peer(7), 20'000'000'000));
  EXPECT_EQ(limiter.admit(peer(7), 1'000'000'000), Refusal::SourceLimit);
  EXPECT_EQ(limiter.table()[0].bucket.last_refill, 20'000'000'000u);
}

TEST(SourceAdmission, ABucketNeverHoldsMoreThanItsBurstAndAnEmptyTableRefusesEveryNewSender) {
  TokenBucket bucket = TokenBucket::full({3, 4'294'967'295u});
  EXPECT_TRUE(bucket.take(0));
  EXPECT_TRUE(bucket.take(~std::uint64_t{0}));  // the largest elapsed time at the largest rate
  EXPECT_EQ(bucket.tokens, std::uint64_t{2} * kTokenCost);

  SourceAdmissionPolicy none = kSourceAdmissionPolicy;
  none.tracked_sources = 0;
  SourceAdmissionLimiter limiter(none);
  EXPECT_EQ(limiter.admit(peer(1), kStart), Refusal::TableFull);
  EXPECT_EQ(limiter.admit(peer(1), kStart + 60'000'000'000), Refusal::TableFull);
  EXPECT_EQ(limiter.tracked_count(), 0u);
}

TEST(SourceAdmission, AFloodingSenderCannotStarveTheOtherPeers) {
  // Over 10 s one sender at 10,000 datagrams/s and 23 peers at 40/s each,
  // interleaved on one clock. Its own bucket refuses the flood before the
  // shared bucket is asked, so the peers' 920/s always find shared tokens.
  SourceAdmissionLimiter limiter;
  const DatagramSourceKey flooder = DatagramSourceKey::of("203.0.113.9", 9999);
  struct Arrival {
    std::uint64_t at;
    int sender;  // -1 the flooder
  };
  std::vector<Arrival> arrivals;
  constexpr std::uint64_t kSeconds = 10;
  for (std::uint64_t k = 0; k < 10'000 * kSeconds; ++k) arrivals.push_back({kStart + k * 100'000, -1});
  for (int peer_index = 0; peer_index < 23; ++peer_index) {
    for (std::uint64_t k = 0; k < 40 * kSeconds; ++k) {
      arrivals.push_back({kStart + k * 25'000'000 + static_cast<std::uint64_t>(peer_index) * 1'000'003, peer_index});
    }
  }
  std::stable_sort(arrivals.begin(), arrivals.end(), [](const Arrival& a, const Arrival& b) { return a.at < b.at; });

  std::uint64_t flooder_admitted = 0;
  std::map<int, std::uint64_t> peers_admitted;
  std::map<Refusal, std::uint64_t> peer_refusals;
  for (const Arrival& arrival : arrivals) {
    const auto refused = limiter.admit(arrival.sender < 0 ? flooder : peer(arrival.sender), arrival.at);
    if (arrival.sender < 0) {
      if (!refused) ++flooder_admitted;
    } else if (refused) {
      ++peer_refusals[*refused];
    } else {
      ++peers_admitted[arrival.sender];
    }
  }
  EXPECT_TRUE(peer_refusals.empty());
  for (int peer_index = 0; peer_index < 23; ++peer_index) EXPECT_EQ(peers_admitted[peer_index], 400u) << peer_index;
  EXPECT_LE(flooder_admitted, 96u + 180u * kSeconds);
  EXPECT_GE(flooder_admitted, 180u * kSeconds);
}

TEST(SourceAdmission, ManyFloodingSendersSpendTheSharedBudgetButNeverTheSeatedPlayers) {
  // 64 senders of one host at 2,000 datagrams/s each (their own buckets
  // admit 180/s each, 11,520/s together, far above the shared 1,200/s) and
  // two seated players at 60/s each, for 5 s. The flood takes the whole
  // shared budget; the players are judged by their own buckets and the
  // sessions' budget only, and lose nothing.
  SourceAdmissionLimiter limiter;
  const std::vector<DatagramSourceKey> players = {DatagramSourceKey::of("10.9.0.1", 5000),
                                                  DatagramSourceKey::of("10.9.0.2", 5000)};
  const SessionSources sessions = seated(players);
  // The players were admitted before the flood, as their hellos were.
  for (const auto& player : players) ASSERT_FALSE(limiter.admit(player, kStart, sessions));
  std::uint64_t flood_admitted = 0;
  std::map<Refusal, std::uint64_t> flood_refusals;
  std::uint64_t players_admitted = 0;
  // Without the view the same players are senders like any other: the
  // first time in the last second that the flood finds the shared bucket
  // empty, so does a player.
  std::optional<Refusal> unseated;
  constexpr std::uint64_t kSeconds = 5;
  for (std::uint64_t tick = 0; tick < 2'000 * kSeconds; ++tick) {
    const std::uint64_t now = kStart + 1'000'000 + tick * 500'000;
    for (int n = 0; n < 64; ++n) {
      const std::uint64_t at = now + static_cast<std::uint64_t>(n);
      if (const auto refused =
              limiter.admit(DatagramSourceKey::of("203.0.113.9", static_cast<std::uint16_t>(20000 + n)), at, sessions)) {
        ++flood_refusals[*refused];
        if (*refused == Refusal::GlobalLimit && !unseated && tick >= 2'000 * (kSeconds - 1)) {
          unseated = limiter.admit(players[0], at);
          ASSERT_TRUE(unseated.has_value());
        }
      } else {
        ++flood_admitted;
      }
    }
    if (tick % 33 == 0) {
      for (const auto& player : players) {
        if (!limiter.admit(player, now + 100, sessions)) ++players_admitted;
      }
    }
  }
  EXPECT_EQ(players_admitted, 2u * ((2'000 * kSeconds + 32) / 33));
  EXPECT_LE(flood_admitted, 256u + 48u + 1'200u * kSeconds + 24u * kSeconds);
  EXPECT_GT(flood_refusals[Refusal::GlobalLimit], 0u);
  EXPECT_EQ(unseated, Refusal::GlobalLimit);
}

TEST(SourceAdmission, AdmissionAllocatesNothingAfterConstruction) {
  SourceAdmissionLimiter limiter;
  std::vector<DatagramSourceKey> keys;
  for (int n = 0; n < 200; ++n) keys.push_back(peer(n, static_cast<std::uint16_t>(1000 + n)));
  const std::uint64_t before = qorv_testing::allocation_count();
  std::uint64_t now = kStart;
  std::uint64_t admitted = 0;
  for (int k = 0; k < 100'000; ++k) {
    now += 700'001;
    if (!limiter.admit(keys[static_cast<std::size_t>(k * 7) % keys.size()], now)) ++admitted;
  }
  EXPECT_EQ(qorv_testing::allocation_count(), before);
  EXPECT_GT(admitted, 0u);
}

}  // namespace

}  // namespace source_admission_test
