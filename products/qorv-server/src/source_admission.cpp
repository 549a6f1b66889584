// Token buckets in billionths and the per-sender admission over them.
#include "qorv_server/source_admission.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "qorv_host_api/product_host.h"

namespace qorv_server::source_admission {

// Turns a stored source key back into an endpoint and sends to it. The length is clamped to the
// address array, so a key with too large a length cannot make the view read past the array.
std::expected<void, qorv_host_api::HostNetworkError> send_to(qorv_host_api::ProductHost& host,
                                                             const DatagramSourceKey& destination,
                                                             std::span<const std::uint8_t> datagram) {
  const auto endpoint = qorv_host_api::DatagramEndpoint::try_new(
      std::string_view(reinterpret_cast<const char*>(destination.address.data()),
                       std::min<std::size_t>(destination.address_length, destination.address.size())),
      destination.port);
  if (!endpoint) {
    return std::unexpected(qorv_host_api::HostNetworkError{qorv_host_api::HostNetworkError::Kind::InvalidArgument});
  }
  return host.send_datagram(*endpoint, datagram);
}

namespace {

using u128 = unsigned __int128;

constexpr u128 kU128Max = ~u128{0};

// Builds a bucket whose clock already runs from now, unlike TokenBucket::full, which leaves the
// clock unset.
TokenBucket bucket_with(BucketPolicy policy, std::uint64_t now, u128 tokens) {
  TokenBucket bucket;
  bucket.last_refill = now;
  bucket.tokens = tokens;
  bucket.burst = policy.burst;
  bucket.rate = policy.rate;
  return bucket;
}

}  // namespace

// Leaves last_refill unset: the first take starts the clock, so time before it earns nothing.
TokenBucket TokenBucket::full(BucketPolicy policy) {
  TokenBucket bucket;
  bucket.tokens = u128{policy.burst} * kTokenCost;
  bucket.burst = policy.burst;
  bucket.rate = policy.rate;
  return bucket;
}

// Refills for the time passed, then spends one token if a whole one is there. Elapsed nanoseconds
// times the rate per second gives billionths of a token directly: at rate 20, 50 ms adds
// 50,000,000 * 20 = 1,000,000,000, one token. A clock that stands still or steps back adds nothing
// and keeps last_refill, but stored tokens can still be spent.
bool TokenBucket::take(std::uint64_t now) {
  if (!last_refill) {
    last_refill = now;
  } else if (now > *last_refill) {
    // 64-bit nanoseconds times a 32-bit rate fit 128 bits exactly.
    const u128 added = u128{now - *last_refill} * rate;
    // Compares against the room left before adding, because the sum itself could wrap around. The
    // next line then cuts the total down to the burst.
    tokens = added > kU128Max - tokens ? kU128Max : tokens + added;
    tokens = std::min(tokens, u128{burst} * kTokenCost);
    last_refill = now;
  }
  if (tokens < kTokenCost) return false;
  tokens -= kTokenCost;
  return true;
}

// Address bytes beyond the key's array are dropped, so two longer addresses that share that prefix
// and the port give the same key.
DatagramSourceKey DatagramSourceKey::of(std::string_view address, std::uint16_t port) {
  DatagramSourceKey key;
  key.port = port;
  const std::size_t length = std::min(address.size(), key.address.size());
  std::memcpy(key.address.data(), address.data(), length);
  key.address_length = static_cast<std::uint8_t>(length);
  return key;
}

std::string_view name(SourceAdmissionRefusal refusal) {
  switch (refusal) {
    case SourceAdmissionRefusal::GlobalLimit:
      return "GlobalLimit";
    case SourceAdmissionRefusal::SourceLimit:
      return "SourceLimit";
    case SourceAdmissionRefusal::NewSourceLimit:
      return "NewSourceLimit";
    case SourceAdmissionRefusal::TableFull:
      return "TableFull";
  }
  return "GlobalLimit";
}

SourceAdmissionLimiter::SourceAdmissionLimiter(const SourceAdmissionPolicy& policy)
    : global_(TokenBucket::full(policy.global)),
      new_source_(TokenBucket::full(policy.new_source)),
      sessions_(TokenBucket::full(policy.sessions)),
      table_(static_cast<std::size_t>(policy.tracked_sources)),
      policy_(policy) {}

// Returns nullopt for an admitted datagram, otherwise the limit that refused it. A known sender
// pays from its own bucket and then the shared one. An unknown sender pays from the new-source
// bucket, unless it is seated, then from the shared one, and then needs a table entry.
std::optional<SourceAdmissionRefusal> SourceAdmissionLimiter::admit(const DatagramSourceKey& source,
                                                                    std::uint64_t now,
                                                                    const SessionSources& sessions) {
  // A seated player's datagrams draw on the sessions' own shared budget, so
  // no number of senders without a session can spend it.
  const bool seated = sessions.holds(source);
  TokenBucket& shared = seated ? sessions_ : global_;
  // Address length, address bytes, then port: the cheapest difference first.
  const auto found = std::find_if(table_.begin(), table_.end(), [&](const TrackedSource& entry) {
    return entry.tracked && entry.key.address_length == source.address_length &&
           entry.key.address == source.address && entry.key.port == source.port;
  });
  if (found != table_.end()) {
    // The sender's own bucket comes first, so a sender over its own rate is turned away before it
    // can use up the shared budget.
    if (!found->bucket.take(now)) return SourceAdmissionRefusal::SourceLimit;
    if (!shared.take(now)) return SourceAdmissionRefusal::GlobalLimit;
    // Updated only on admission, so refused datagrams do not keep an entry looking recent when a
    // victim for eviction is sought.
    found->last_seen = now;
    return std::nullopt;
  }

  if (!seated && !new_source_.take(now)) return SourceAdmissionRefusal::NewSourceLimit;
  if (!shared.take(now)) return SourceAdmissionRefusal::GlobalLimit;
  auto chosen = std::find_if(table_.begin(), table_.end(), [](const TrackedSource& entry) { return !entry.tracked; });
  if (chosen == table_.end()) {
    // The sender seen longest ago that holds no session gives way (the
    // lower index on a tie), however recently it was seen: a table kept
    // full from many ports of one host never locks a joining player out,
    // and a seated player's entry is never taken.
    for (auto entry = table_.begin(); entry != table_.end(); ++entry) {
      if ((chosen == table_.end() || entry->last_seen < chosen->last_seen) && !sessions.holds(entry->key)) {
        chosen = entry;
      }
    }
    if (chosen == table_.end()) return SourceAdmissionRefusal::TableFull;
    // A last_seen at or after now counts as zero idle time, which keeps the unsigned subtraction
    // from wrapping.
    const std::uint64_t idle = now > chosen->last_seen ? now - chosen->last_seen : 0;
    if (idle < policy_.idle_eviction_nanos) ++crowded_evictions_;
  }
  chosen->tracked = true;
  // The datagram being admitted uses the first token: a burst of 5 starts the entry with 4. A
  // burst of 0 is handled apart because 0 - 1 would wrap to a huge count.
  chosen->bucket = bucket_with(policy_.per_source, now,
                               policy_.per_source.burst == 0
                                   ? 0
                                   : u128{policy_.per_source.burst - 1u} * kTokenCost);
  chosen->last_seen = now;
  chosen->key = source;
  // Taking over an occupied entry happens only with a full table, where the count has reached the
  // table size and stays there.
  if (tracked_count_ < table_.size()) ++tracked_count_;
  return std::nullopt;
}

}  // namespace qorv_server::source_admission
