/*
 * Collects the chunks of a replicated world frame until a whole set is there, then merges their
 * ships into one frame sorted by player id. offer() works on one epoch and tick pair at a time: a
 * newer pair throws away the unfinished set, an older one is refused. publish_legacy() takes a
 * frame that is already whole and shares the published pair with offer(), so what comes in one way
 * can make the other way's input stale.
 */
#include "qorv_client_network/replication/world.h"

#include <algorithm>

namespace qorv_client_network::replication {

namespace {

using qorv_protocol::ReplicatedShip;

// Short sets are sorted by insertion, longer ones by an unstable sort.
void sort_by_player(std::span<ReplicatedShip> ships) {
  if (ships.size() > 20) {
    std::sort(ships.begin(), ships.end(),
              [](const ReplicatedShip& a, const ReplicatedShip& b) { return a.player_id < b.player_id; });
    return;
  }
  for (std::size_t i = 1; i < ships.size(); ++i) {
    const ReplicatedShip moving = ships[i];
    std::size_t j = i;
    while (j > 0 && ships[j - 1].player_id > moving.player_id) {
      ships[j] = ships[j - 1];
      --j;
    }
    ships[j] = moving;
  }
}

}  // namespace

void WorldFrameAssembler::clear_assembly() {
  assembling_ = false;
  expected_chunks_ = 0;
  filled_ = 0;
  for (auto& slot : slots_) slot.reset();
}

std::uint8_t WorldFrameAssembler::offer(const qorv_protocol::WorldFrameChunk& chunk) {
  const OrderingPair pair{chunk.epoch(), chunk.tick()};
  // While the chunk flag is unset only ticks are compared: after a legacy frame of tick 50, a
  // chunk of tick 50 is stale whatever its epoch.
  if (published_ && (published_by_chunks_ ? !(pair > published_pair_) : !(pair.tick > published_pair_.tick))) {
    ++counters_.stale;
    return outcome::kStale;
  }
  if (!assembling_ || pair > assembling_pair_) {
    clear_assembly();
    assembling_ = true;
    assembling_pair_ = pair;
    expected_chunks_ = chunk.chunk_count();
  } else if (pair < assembling_pair_) {
    ++counters_.stale;
    return outcome::kStale;
  } else if (chunk.chunk_count() != expected_chunks_) {
    ++counters_.chunk_count_mismatch;
    return outcome::kCountMismatch;
  }
  auto& slot = slots_[chunk.chunk_index()];
  if (slot) {
    ++counters_.duplicate_chunk;
    return outcome::kDuplicate;
  }
  slot = chunk;
  ++filled_;
  // Duplicates were turned away above, so filled_ counts distinct slots.
  if (filled_ < expected_chunks_) return outcome::kStored;

  std::size_t total = 0;
  // Added up before any copying, because the array below has room for kMaxShips and no more.
  for (std::uint8_t i = 0; i < expected_chunks_; ++i) total += slots_[i]->ships().size();
  if (total > qorv_protocol::WorldFrame::kMaxShips) {
    ++counters_.too_many_ships;
    clear_assembly();
    return outcome::kTooLarge;
  }
  std::array<ReplicatedShip, qorv_protocol::WorldFrame::kMaxShips> ships{};
  std::size_t n = 0;
  for (std::uint8_t i = 0; i < expected_chunks_; ++i) {
    for (const auto& ship : slots_[i]->ships()) ships[n++] = ship;
  }
  const std::span<ReplicatedShip> gathered(ships.data(), n);
  sort_by_player(gathered);
  // Equal ids are neighbours after the sort, so one pass finds them. The set is dropped without
  // being marked published, so the same pair can be collected again.
  for (std::size_t i = 1; i < n; ++i) {
    if (gathered[i].player_id == gathered[i - 1].player_id) {
      ++counters_.duplicate_player;
      clear_assembly();
      return outcome::kDuplicateEntry;
    }
  }
  auto frame = qorv_protocol::WorldFrame::try_new(pair.tick, gathered);
  if (frame) {
    frame_ = *frame;
  } else {
    frame_.reset();
  }
  published_ = true;
  published_by_chunks_ = true;
  published_pair_ = pair;
  published_chunks_ = expected_chunks_;
  clear_assembly();
  return outcome::kPublished;
}

std::uint8_t WorldFrameAssembler::publish_legacy(const qorv_protocol::WorldFrame& frame) {
  if (published_ && !(frame.tick() > published_pair_.tick)) {
    ++counters_.stale;
    return outcome::kStale;
  }
  // An unfinished set for this tick or an earlier one is overtaken and dropped; one for a later
  // tick goes on collecting.
  if (assembling_ && frame.tick() >= assembling_pair_.tick) clear_assembly();
  frame_ = frame;
  published_ = true;
  published_pair_.tick = frame.tick();
  published_chunks_ = 1;
  return outcome::kPublished;
}

}  // namespace qorv_client_network::replication
