/*
 * Gathers the parts of a projectile frame for one tick and publishes the merged set when the last
 * part arrives. A part with a newer tick abandons the unfinished one, and parts at or below the
 * last finished tick are stale.
 */
#include "qorv_client_network/replication/projectile.h"

namespace qorv_client_network::replication {

void ProjectileFrameAssembler::clear_assembly() {
  assembling_ = false;
  expected_parts_ = 0;
  filled_ = 0;
  gathered_ = 0;
  for (auto& slot : slots_) slot.reset();
}

std::uint8_t ProjectileFrameAssembler::offer(const qorv_protocol::ProjectileFrame& part) {
  if (published_ && part.tick() <= published_tick_) {
    ++counters_.stale;
    return outcome::kStale;
  }
  if (assembling_) {
    if (part.tick() < assembling_tick_) {
      ++counters_.stale;
      return outcome::kStale;
    }
    if (part.tick() == assembling_tick_ && part.chunk_count() != expected_parts_) {
      ++counters_.part_count_mismatch;
      return outcome::kCountMismatch;
    }
  }
  if (!assembling_ || part.tick() > assembling_tick_) {
    clear_assembly();
    assembling_ = true;
    assembling_tick_ = part.tick();
    expected_parts_ = part.chunk_count();
  }
  auto& slot = slots_[part.chunk_index()];
  if (slot) {
    ++counters_.duplicate_part;
    return outcome::kDuplicate;
  }
  // The total is checked before the part is stored, so a refusal leaves the slot empty and the
  // earlier parts in place.
  if (gathered_ + part.projectiles().size() > kMaxProjectiles) {
    ++counters_.overflow;
    return outcome::kTooLarge;
  }
  slot = part;
  ++filled_;
  gathered_ = static_cast<std::uint16_t>(gathered_ + part.projectiles().size());
  if (filled_ < expected_parts_) return outcome::kStored;

  // Merged into a scratch set first, so a duplicate leaves the published set as it was.
  std::array<qorv_protocol::ReplicatedProjectile, kMaxProjectiles> merged{};
  std::uint16_t count = 0;
  std::uint8_t result = outcome::kPublished;
  for (std::uint8_t i = 0; i < expected_parts_ && result == outcome::kPublished; ++i) {
    for (const auto& projectile : slots_[i]->projectiles()) {
      bool repeated = false;
      // Compares against everything merged so far, so an identity repeated in another part is
      // found too.
      for (std::uint16_t k = 0; k < count; ++k) repeated = repeated || merged[k].identity == projectile.identity;
      if (repeated) {
        // The break leaves only the inner loop. The changed result ends the outer one.
        result = outcome::kDuplicateEntry;
        break;
      }
      merged[count++] = projectile;
    }
  }
  if (result == outcome::kPublished) {
    set_ = merged;
    set_count_ = count;
    set_tick_ = assembling_tick_;
    set_parts_ = expected_parts_;
    ever_published_ = true;
  } else {
    ++counters_.duplicate_projectile;
  }
  // Set even when a duplicate entry spoiled the merge, so that tick is finished and its parts
  // become stale. set_tick_ still names the last good set.
  published_ = true;
  published_tick_ = assembling_tick_;
  clear_assembly();
  return result;
}

}  // namespace qorv_client_network::replication
