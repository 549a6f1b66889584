#pragma once
// Per-sender admission of datagrams, decided before anything of a datagram
// is decoded: a flood costs one or two bucket updates per datagram. Four
// token buckets apply: one per tracked sender, one that limits how fast new
// senders enter the table of tracked senders, one shared by all senders
// that hold no session of the lane, and one shared by the senders that do.
// A sender's own bucket (or, for a sender not yet tracked, the new-source
// bucket) is asked first and the shared bucket of its kind only after it, so
// a sender flooding far above its own rate spends nothing of the shared
// budget once its bucket is empty and cannot starve the other peers of the
// lane; and however many senders flood the lane together, what they spend
// is never the budget of the players already seated.
// Each lane (official and trusted LAN) owns one limiter built from the
// compiled policy. Tokens are counted in billionths, so every rate gives its
// tokens back without rounding loss. Nothing allocates after construction.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "qorv_host_api/network_values.h"

namespace qorv_host_api {
class ProductHost;
}

namespace qorv_server::source_admission {

// Billionths of a token that one datagram costs.
inline constexpr std::uint64_t kTokenCost = 1'000'000'000;

struct BucketPolicy {
  std::uint32_t burst = 0;  // whole tokens
  std::uint32_t rate = 0;   // whole tokens per second
};

struct SourceAdmissionPolicy {
  std::uint64_t tracked_sources = 0;
  BucketPolicy global;  // senders without a session
  BucketPolicy per_source;
  BucketPolicy new_source;
  std::uint64_t idle_eviction_nanos = 0;
  // Senders that hold a session: as much as the 24 sessions of a lane can
  // take through their own buckets together.
  BucketPolicy sessions{24 * 96, 24 * 180};
};

// The compiled policy both lanes use unchanged.
inline constexpr SourceAdmissionPolicy kSourceAdmissionPolicy{
    128, {256, 1'200}, {96, 180}, {48, 24}, 30'000'000'000ull, {2'304, 4'320}};

struct TokenBucket {
  std::optional<std::uint64_t> last_refill;  // monotonic nanoseconds; absent until first used
  unsigned __int128 tokens = 0;              // billionths of a token
  std::uint32_t burst = 0;
  std::uint32_t rate = 0;

  // A bucket holding `burst` whole tokens, never used.
  static TokenBucket full(BucketPolicy policy);
  // Refills for the time since the last refill (nothing when the clock did
  // not advance or went back), then takes one token: false when less than
  // one is held.
  bool take(std::uint64_t now);
};

// The sender of a datagram as the host reports it, compared field by field
// over all bytes (the host zero-pads the address).
struct DatagramSourceKey {
  std::uint16_t port = 0;
  std::array<std::uint8_t, 63> address{};
  std::uint8_t address_length = 0;

  // The key of `address` (at most 63 bytes; longer text is cut) and `port`.
  static DatagramSourceKey of(std::string_view address, std::uint16_t port);
  bool operator==(const DatagramSourceKey&) const = default;
};

// Sends `datagram` to `destination` through `host`; an address the host
// cannot take is the send's invalid-argument error.
std::expected<void, qorv_host_api::HostNetworkError> send_to(qorv_host_api::ProductHost& host,
                                                             const DatagramSourceKey& destination,
                                                             std::span<const std::uint8_t> datagram);

struct TrackedSource {
  bool tracked = false;
  TokenBucket bucket;
  std::uint64_t last_seen = 0;  // nanoseconds of the last admitted datagram
  DatagramSourceKey key;
};

// Which senders hold a session of the lane (established or under a
// reconnect lease), as the lane's own session table knows them: a
// non-owning view the limiter asks about a datagram's sender. The default
// view names no sender.
struct SessionSources {
  const void* lane = nullptr;
  bool (*holds_session)(const void* lane, const DatagramSourceKey& source) = nullptr;

  bool holds(const DatagramSourceKey& source) const {
    return holds_session != nullptr && holds_session(lane, source);
  }
};

// The values index the per-reason counters of the lanes. GlobalLimit is the
// shared bucket of the sender's kind (with or without a session).
enum class SourceAdmissionRefusal : std::uint8_t {
  GlobalLimit = 0,
  SourceLimit = 1,
  NewSourceLimit = 2,
  TableFull = 3,
};

// "GlobalLimit", "SourceLimit", "NewSourceLimit", "TableFull".
std::string_view name(SourceAdmissionRefusal refusal);

class SourceAdmissionLimiter {
 public:
  // The shared buckets full and never used; the table of
  // `policy.tracked_sources` entries, all empty. The table's allocation
  // failure is thrown (std::bad_alloc) to the owner's construction.
  explicit SourceAdmissionLimiter(const SourceAdmissionPolicy& policy = kSourceAdmissionPolicy);

  // Whether the datagram of `source`, received at monotonic `now`, may be
  // processed: none when admitted, else why not. In this order: a tracked
  // sender takes from its own bucket (SourceLimit), a new one without a
  // session from the new-source bucket (NewSourceLimit); then the shared
  // bucket of its kind, the sessions' one when `sessions` holds the sender
  // (GlobalLimit); then a new sender needs a table entry: the first empty
  // one, else the one seen longest ago (lower index on a tie) among the
  // senders `sessions` does not hold, idle or not (TableFull when every
  // entry holds a session). Taking an entry seen within the eviction time
  // counts a crowded eviction. Tokens taken stay spent when a later step
  // refuses. Allocates nothing.
  std::optional<SourceAdmissionRefusal> admit(const DatagramSourceKey& source, std::uint64_t now,
                                              const SessionSources& sessions = {});

  const TokenBucket& global_bucket() const { return global_; }
  const TokenBucket& sessions_bucket() const { return sessions_; }
  const TokenBucket& new_source_bucket() const { return new_source_; }
  std::span<const TrackedSource> table() const { return table_; }
  const SourceAdmissionPolicy& policy() const { return policy_; }
  // Entries ever filled; not decreased by eviction.
  std::uint64_t tracked_count() const { return tracked_count_; }
  // New senders admitted into a full table by taking the entry of a sender
  // seen within the eviction time (the lanes count them as table-full).
  std::uint64_t crowded_evictions() const { return crowded_evictions_; }

 private:
  TokenBucket global_;
  TokenBucket new_source_;
  TokenBucket sessions_;
  std::vector<TrackedSource> table_;
  SourceAdmissionPolicy policy_;
  std::uint64_t tracked_count_ = 0;
  std::uint64_t crowded_evictions_ = 0;
};

}  // namespace qorv_server::source_admission
