// One server tick of replication for 24 peers: each peer's owner copy of the
// world frame, sent whole or, when it does not fit, in chunks, and the tick's
// projectile set cut into frames and encoded for every peer. Reported in
// microseconds per tick, for a typical tick and for the largest values every
// field allows.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <limits>
#include <vector>

#include "qorv_protocol/projectile_frame_codec.h"
#include "qorv_protocol/quantize_centimetres.h"
#include "qorv_protocol/world_frame_codec.h"

namespace {

using namespace qorv_protocol;

// Peers and ships pair up by index, so this must not exceed the 24 entries of the ship arrays
// below.
constexpr std::size_t kPeers = 24;
const SessionToken kToken = *SessionToken::try_new("0123456789abcdef0123456789abcdef");

// A ship in flight a few hundred metres from the origin.
ReplicatedShip typical_ship(std::uint8_t id) {
  ReplicatedShip ship;
  ship.player_id = id;
  // The id spreads the ships out: x runs from 120.5 for id 0 to 281.5 for id 23, and z from -310
  // to -57.
  ship.motion.position = {quantize_centimetres(120.5f + 7.0f * id), quantize_centimetres(3.25f),
                          quantize_centimetres(-310.0f + 11.0f * id)};
  ship.motion.rotation = {30000, 0, 13000, -1200};
  ship.motion.velocity = {quantize_centimetres(22.5f), 0, quantize_centimetres(-8.25f)};
  ship.shield = 900;
  ship.armour = 1000;
  ship.energy = 640;
  ship.mechanical_state = 0x1234;
  ship.counters = {id, 2, 1, 0};
  return ship;
}

ReplicatedShip largest_ship(std::uint8_t id) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  ReplicatedShip ship;
  ship.player_id = id;
  ship.v_flag = false;
  // Position and velocity take the 32-bit minimum. Rotation stops at -32767, whereas two parts of
  // the impact below use the full 16-bit range.
  ship.motion = {{kMin, kMin, kMin}, {-32767, -32767, -32767, -32767}, {kMin, kMin, kMin}};
  ship.shield = ship.armour = ship.energy = ship.beam_value = 1000;
  ship.impact = {2'147'483'647, -32768, 32767};
  ship.mechanical_state = kMaxShipCounter;
  ship.pc_value = 1000;
  ship.ps_flag = true;
  ship.beam_presentation_length = kMaxBeamPresentationLength;
  ship.ordnance_state = std::numeric_limits<std::int64_t>::max();
  ship.counters = {kMaxShipCounter, kMaxShipCounter, kMaxShipCounter, kMaxShipCounter};
  return ship;
}

// Works on its own copy, so the ship the other peers receive stays without the owner's fields.
ReplicatedShip owner_copy(ReplicatedShip ship) {
  ship.owner_acknowledgement = 123456;
  ship.owner_checkpoint = ship.motion;
  return ship;
}

// `count` projectiles in ascending identity order over the three pools.
std::vector<ReplicatedProjectile> projectiles(int count, bool largest) {
  std::vector<ReplicatedProjectile> set;
  for (int slot = 0; slot < count; ++slot) {
    ReplicatedProjectile p;
    // Each pool has its own range of identities: slot 99 gives 99, slot 100 gives 1000, slot 171
    // gives 1071 and slot 172 gives 2000. The ranges do not overlap, so identities rise with the
    // slot.
    p.identity = slot < 100 ? slot : slot < 172 ? 1000 + slot - 100 : 2000 + slot - 172;
    p.kind = slot < 100 ? ReplicatedProjectileKind::Plasma
             : slot < 172 ? ReplicatedProjectileKind::KineticRocket
                          : ReplicatedProjectileKind::DecoyFlare;
    p.team = slot % 2 ? ReplicatedTeam::A : ReplicatedTeam::B;
    p.owner = static_cast<std::uint8_t>(slot % 24);
    if (largest) {
      p.position = {-70'000 - slot, 80'000, -2'000'000'000};
      // In CBOR, 65,536 and -65,537 are the first integers of either sign that need a four-byte
      // argument.
      p.velocity = {std::numeric_limits<std::int32_t>::min(), 65'536, -65'537};
      p.charge = 1000;
    } else {
      p.position = {quantize_centimetres(40.0f + slot), quantize_centimetres(2.5f), quantize_centimetres(-90.0f)};
      p.velocity = {quantize_centimetres(150.0f), 0, quantize_centimetres(-75.0f)};
      // Among typical projectiles only plasma carries a charge.
      p.charge = slot < 100 ? 600 : 0;
    }
    set.push_back(p);
  }
  return set;
}

void replicate_tick(benchmark::State& state, const std::array<ReplicatedShip, 24>& ships,
                    const std::vector<ReplicatedProjectile>& set) {
  std::array<ReplicatedShip, 24> owners;
  // Prepared before the timed loop, so building the owner copies costs the measured tick nothing.
  for (std::size_t i = 0; i < ships.size(); ++i) owners[i] = owner_copy(ships[i]);
  std::array<std::uint32_t, kPeers> sequences{};
  // One sequence per peer, starting at 1 and running on through all iterations, as in a session
  // that lasts many ticks.
  sequences.fill(1);
  std::size_t packets = 0, bytes = 0;
  for (auto _ : state) {
    // Reset on every pass, so the counters describe the last tick and not the sum of all ticks.
    packets = bytes = 0;
    const auto frame = WorldFrame::try_new(600, ships);
    // The tick's projectile frames, cut once for every peer.
    std::array<ProjectileFrame, ProjectileFrame::kMaxChunks> cut;
    // Fills the front of `cut` and returns how many frames it used; entries beyond that count are
    // not sent.
    const auto frames = ProjectileFrame::cut(600, set, cut);
    if (!frame || !frames) std::abort();
    for (std::size_t peer = 0; peer < kPeers; ++peer) {
      // Every packet goes through here: it must have encoded, is kept from being optimised away,
      // and is counted. The peer's sequence advances after encoding, so the next packet gets a new
      // number.
      auto send = [&](const auto& encoded) {
        if (!encoded) std::abort();
        benchmark::DoNotOptimize(encoded->bytes().data());
        ++packets;
        bytes += encoded->size();
        ++sequences[peer];
      };
      // Peer 5 gets the shared frame with ship 5 replaced by its owner copy, so the world frame
      // has to be encoded separately for each peer.
      const auto copy = frame->with_replacement_ship(owners[peer]);
      const auto whole = WorldFramePacketCodec::encode({{sequences[peer], 77, 0, kToken}, *copy});
      // A failed encoding is the sign that the frame does not fit, so it leads to chunks and not
      // to an abort. The time spent on the failed attempt is part of the measured tick.
      if (whole) {
        send(whole);
      } else {
        for (std::uint8_t c = 0; c < copy->chunk_count(); ++c) {
          send(WorldFrameChunkPacketCodec::encode({{sequences[peer], 77, 0, kToken}, *copy->chunk(3, c)}));
        }
      }
      for (std::uint8_t c = 0; c < *frames; ++c) {
        // The cut is shared, but the header holds the peer's sequence, so each frame is encoded
        // again for every peer.
        send(ProjectileFramePacketCodec::encode({{sequences[peer], 77, 0, kToken}, cut[c]}));
      }
    }
  }
  // Totals of one tick over all 24 peers, not figures for one peer.
  state.counters["packets"] = static_cast<double>(packets);
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_ReplicateTickTypical(benchmark::State& state) {
  std::array<ReplicatedShip, 24> ships;
  for (std::uint8_t id = 0; id < 24; ++id) ships[id] = typical_ship(id);
  // Sixty projectiles fill slots 0 to 59, so all of them are plasma.
  replicate_tick(state, ships, projectiles(60, false));
}
BENCHMARK(BM_ReplicateTickTypical)->Unit(benchmark::kMicrosecond);

void BM_ReplicateTickLargest(benchmark::State& state) {
  std::array<ReplicatedShip, 24> ships;
  for (std::uint8_t id = 0; id < 24; ++id) ships[id] = largest_ship(id);
  // 196 projectiles reach into all three pools: 100 plasma, 72 rockets and 24 flares.
  replicate_tick(state, ships, projectiles(196, true));
}
BENCHMARK(BM_ReplicateTickLargest)->Unit(benchmark::kMicrosecond);

}  // namespace
