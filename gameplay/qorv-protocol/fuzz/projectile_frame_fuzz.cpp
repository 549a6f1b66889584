// The projectile-frame decoder over arbitrary bytes: never crashes; an
// accepted packet round-trips (replication_round_trip.h), and its records, cut
// as a tick's set, send every frame within 1,120 bytes with the largest header
// and join back to the same records.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <span>

#include "qorv_protocol/projectile_frame_codec.h"
#include "replication_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qorv_protocol;
  const auto packet = qorv_protocol_fuzz::round_trip<ProjectileFramePacketCodec>(
      std::span<const std::uint8_t>(data, size), ServerReplicationPacketKind::ProjectileFrame);
  if (!packet) return 0;
  const auto set = packet->frame.projectiles();
  constexpr std::uint32_t kLargest = std::numeric_limits<std::uint32_t>::max();
  const ReplicationHeader header{kLargest, kLargest, kLargest, packet->header.session_token};
  std::array<ProjectileFrame, ProjectileFrame::kMaxChunks> frames;
  const auto count = ProjectileFrame::cut(std::numeric_limits<std::int64_t>::max(), set, frames);
  if (!count || ProjectileFrame::cut_count(set) != count) std::abort();
  std::size_t joined = 0;
  for (std::uint8_t index = 0; index < *count; ++index) {
    const auto encoded = ProjectileFramePacketCodec::encode({header, frames[index]});
    if (!encoded) std::abort();
    const auto decoded = ProjectileFramePacketCodec::decode(encoded->bytes());
    if (!decoded || !(decoded->frame == frames[index])) std::abort();
    for (const ReplicatedProjectile& record : decoded->frame.projectiles()) {
      if (joined >= set.size() || !(record == set[joined])) std::abort();
      ++joined;
    }
  }
  if (joined != set.size()) std::abort();
  return 0;
}
