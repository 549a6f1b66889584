// Structure-aware descriptions for topology validation: the bytes choose
// the socket count and kinds, positions (small or extreme), edges (mostly in
// range, sometimes not), the hangars and their pads, and the rules words
// validation reads. Validation either refuses with a known error whose text
// is not empty, or gives a topology whose tables agree with the description.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <span>
#include <utility>

#include "qorv_simulation/power_grid_topology.h"

namespace {

using namespace qorv_simulation;

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(u16()) | (static_cast<std::uint32_t>(u16()) << 16); }
  std::int32_t coordinate() {
    switch (byte() % 4) {
      case 0: return std::numeric_limits<std::int32_t>::min() + byte();
      case 1: return std::numeric_limits<std::int32_t>::max() - byte();
      default: return static_cast<std::int16_t>(u16());
    }
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  MatchRules rules;
  rules.hangar_defence_branches = in.byte() % 4;
  rules.match_duration_ticks = in.byte() < 16 ? in.u32() : 9000;
  rules.extended_duration_factor = in.byte() % 8;
  rules.compact_arena_radius_metres = in.byte() < 32 ? in.u32() : 1800;
  rules.structure_score_per_tick = in.byte() < 16 ? in.u32() : 2;

  PowerGridTopologySpec spec;
  // The count limits only behind two marker bytes (bytes past the end read as
  // 0): building a description that large is slow, and unit tests cover
  // the boundary.
  const bool huge = in.byte() == 0xa5 && in.byte() == 0x5a;
  const std::size_t sockets = huge ? (in.byte() % 2 == 0 ? 65536 : 65537) : in.byte() % 64;
  spec.sockets.resize(sockets);
  for (std::size_t i = 0; i < sockets && i < 256; ++i) {
    spec.sockets[i].kind = static_cast<PowerGridSocketKind>(in.byte() % 3);
    spec.sockets[i].position = {in.coordinate(), in.coordinate()};
  }
  const std::size_t edges = in.byte() % 96;
  const std::size_t range = sockets + 2;
  for (std::size_t i = 0; i < edges; ++i) {
    const auto from = static_cast<SocketIndex>(in.byte() % range);
    const auto to = static_cast<SocketIndex>(in.byte() % range);
    spec.edges.push_back({from, to});
  }
  const std::size_t hangars = in.byte() % 8 == 0 ? in.byte() % 4 : 2;
  for (std::size_t h = 0; h < hangars; ++h) {
    PowerGridHangarSpec hangar;
    hangar.root = static_cast<SocketIndex>(in.byte() % range);
    hangar.side = in.byte() % 2 == 0 ? PhysicalSide::A : PhysicalSide::B;
    const std::size_t pads = in.byte() % 6;
    for (std::size_t p = 0; p < pads; ++p) {
      hangar.staging_pads.push_back({{in.byte() % 4, in.byte() % 4}, static_cast<std::uint8_t>(in.byte() % 4)});
    }
    spec.hangars.push_back(std::move(hangar));
  }

  const PowerGridTopologySpec copy = spec;
  const auto topology = std::move(spec).validate(rules);
  if (!topology) {
    if (message(topology.error()).empty()) std::abort();
    return 0;
  }
  // Accepted: the tables are the description's, the hangars side A first,
  // and every edge is listed at both of its endpoints.
  if (topology->sockets().size() != copy.sockets.size() || topology->edges().size() != copy.edges.size()) std::abort();
  if (topology->hangars()[0].side != PhysicalSide::A || topology->hangars()[1].side != PhysicalSide::B) std::abort();
  std::size_t listed = 0;
  for (std::size_t s = 0; s < copy.sockets.size(); ++s) {
    for (const EdgeIndex edge : topology->adjacency(static_cast<SocketIndex>(s))) {
      const PowerGridEdgeSpec& e = copy.edges[edge];
      if (e.from != s && e.to != s) std::abort();
      ++listed;
    }
  }
  if (listed != 2 * copy.edges.size()) std::abort();
  return 0;
}
