/*
 * Holds delivered events in a ring of 64 and the sequences used to recognise repeats in a separate
 * ring of 256. Keeping them apart lets a sequence be remembered after its event has left the
 * delivery ring.
 */
#pragma once
// ProjectileEventReceiver: delivers each projectile event once, recognising
// repeats by the event's stream sequence among the 256 most recent.
#include <array>
#include <cstdint>

#include "qorv_client_network/replication/release_tag.h"
#include "qorv_protocol/projectile_event.h"

namespace qorv_client_network::replication {

struct ProjectileEventCounts {
  std::uint64_t accepted = 0;
  std::uint64_t duplicates = 0;
  std::uint64_t evicted = 0;
  friend bool operator==(const ProjectileEventCounts&, const ProjectileEventCounts&) = default;
};

struct DeliveredProjectileEvent {
  qorv_protocol::ReplicatedProjectileEvent event;
  ReleaseTag tag = ReleaseTag::Empty;
};

class ProjectileEventReceiver {
 public:
  static constexpr std::size_t kDelivered = 64;
  static constexpr std::size_t kRemembered = 256;

  // This packet's accepted, duplicate and evicted events.
  ProjectileEventCounts offer(const qorv_protocol::ProjectileEventFrame& frame);
  void release_forwarded();
  void reset();

  std::size_t delivered_count() const { return count_; }
  // Counts from head_ and wraps, so i must stay below delivered_count(). With head_ at 60, i = 10
  // reads slot 70 % 64 = 6.
  const DeliveredProjectileEvent& delivered(std::size_t i) const { return delivered_[(head_ + i) % kDelivered]; }
  const ProjectileEventCounts& totals() const { return totals_; }

 private:
  bool remembered(std::uint64_t identifier) const;

  std::array<DeliveredProjectileEvent, kDelivered> delivered_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  // Starts as zeros, so seen_count_ is needed to tell a stored 0 from an unused place.
  std::array<std::uint64_t, kRemembered> seen_{};
  std::size_t seen_head_ = 0;
  std::size_t seen_count_ = 0;
  ProjectileEventCounts totals_;
};

}  // namespace qorv_client_network::replication
