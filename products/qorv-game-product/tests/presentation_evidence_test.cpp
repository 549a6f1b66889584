// What the arena presentation tells acceptance runs, over the shipped
// default arena: the digest of a socket's structure at its displayed
// progress, checked against bytes laid out by hand for a three-part
// product, and the sector residency's evidence.
#include <gtest/gtest.h>

#include <vector>

#include "qorv_game_product/arena_presentation/arena_presentation.h"
#include "qorv_game_product/model_residency/game_model_residency.h"
#include "qorv_protocol/strategic_state.h"
#include "support/one_model_manifest.h"
#include "support/runtime_arenas.h"
#include "support/scripted_residency.h"
#include "support/strategic_states.h"
#include "veva_varu/sha256.h"

namespace presentation_evidence_test {
namespace {

namespace ap = qorv_game_product::arena_presentation;
namespace mr = qorv_game_product::model_residency;
using qorv_arena_data::ArenaInfrastructureComponent;
using qorv_arena_data::ArenaInfrastructureRole;

struct Bytes {
  std::vector<std::uint8_t> data;
  Bytes& u32(std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) data.push_back(static_cast<std::uint8_t>(v >> shift));
    return *this;
  }
};

ArenaInfrastructureComponent part(ArenaInfrastructureComponent c, std::uint32_t index,
                                  std::optional<std::uint32_t> parent, ArenaInfrastructureRole role,
                                  std::array<std::int32_t, 3> start, std::array<std::int32_t, 3> final,
                                  std::array<std::int32_t, 2> window, std::int32_t visible_from) {
  c.index = index;
  c.parent_index = parent;
  c.role = role;
  c.start_x_millimeters = start[0];
  c.start_y_millimeters = start[1];
  c.start_z_millimeters = start[2];
  c.final_x_millimeters = final[0];
  c.final_y_millimeters = final[1];
  c.final_z_millimeters = final[2];
  c.motion_start_permille = window[0];
  c.motion_end_permille = window[1];
  c.visible_start_permille = visible_from;
  return c;
}

// The default arena with one structure socket shown half built (500
// permille), whose product is then cut down to three parts: one that
// names a parent not reached yet, one on it, and one whose parent lies
// outside the table.
struct HalfBuilt {
  std::unique_ptr<qorv_game_product::arena_owner::GameArenaCandidate> arena =
      qorv_game_product_testing::prepared_arena(qorv_game_product_testing::kDefaultArena);
  ap::ArenaPresentation view;
  std::uint32_t socket = 0;
  std::uint32_t hangar_root = 0;

  HalfBuilt() {
    auto& data = arena->prepared.data;
    while (data.sockets[socket].kind == qorv_arena_data::ArenaSocketKind::HangarRoot ||
           !data.sockets[socket].deployment_assembly_index) {
      ++socket;
    }
    while (data.sockets[hangar_root].kind != qorv_arena_data::ArenaSocketKind::HangarRoot) ++hangar_root;
    EXPECT_TRUE(view.activate(*arena));
    std::vector<qorv_protocol::StrategicSocketState> lanes(data.sockets.size());
    lanes[socket].structure = 1;
    lanes[socket].construction_permille = 500;
    const auto state = qorv_game_product_testing::strategic_state(7, lanes);
    // The display climbs at most 75 permille a frame.
    for (int frame = 0; frame < 8; ++frame) EXPECT_TRUE(view.publish(*arena, &state, {}, 0.1f));

    auto& product = data.infrastructure_products[*data.sockets[socket].deployment_assembly_index];
    const ArenaInfrastructureComponent base = product.components.at(0);
    product.components = {
        part(base, 0, 1, ArenaInfrastructureRole::BayCollar, {0, 0, 0}, {1000, 2000, -4000}, {0, 1000}, 0),
        part(base, 1, 0, ArenaInfrastructureRole::Beacon, {10, 20, 30}, {10, 20, 30}, {0, 1000}, 400),
        part(base, 2, 7, ArenaInfrastructureRole::Lift, {0, 100, 0}, {0, 300, 0}, {500, 1000}, 600),
    };
  }
};

TEST(PresentationEvidence, TheStructureDigestHashesEachPartWhereItStands) {
  HalfBuilt f;
  ASSERT_EQ(f.view.socket_progress()[f.socket], 500.0f);
  for (const bool reveal : {true, false}) {
    Bytes expected;
    expected.u32(f.socket).u32(0x43FA0000);  // 500.0
    // Component 0 at its halfway point (its parent not reached yet): (500,
    // 1000, -2000), always shown.
    expected.u32(0).u32(0x43FA0000).u32(0x447A0000).u32(0xC4FA0000).u32(1);
    // Component 1 still on component 0: (510, 1020, -1970), shown from 400 when
    // revealed.
    expected.u32(1).u32(0x43FF0000).u32(0x447F0000).u32(0xC4F64000).u32(reveal ? 1 : 0);
    // Component 2 from the origin, its window not begun: (0, 100, 0), hidden
    // until 600.
    expected.u32(2).u32(0).u32(0x42C80000).u32(0).u32(0);
    const auto digest = f.view.acceptance_infrastructure_transform_sha256(*f.arena, f.socket, reveal);
    ASSERT_TRUE(digest) << reveal;
    EXPECT_EQ(*digest, veva_varu::sha256::digest(expected.data)) << reveal;
  }
}

TEST(PresentationEvidence, NoStructureDigestWithoutProgressOrProduct) {
  HalfBuilt f;
  auto& data = f.arena->prepared.data;
  // A hangar root shows no progress; an index past the sockets has none.
  EXPECT_TRUE(std::isnan(f.view.socket_progress()[f.hangar_root]));
  EXPECT_FALSE(f.view.acceptance_infrastructure_transform_sha256(*f.arena, f.hangar_root, true));
  EXPECT_FALSE(f.view.acceptance_infrastructure_transform_sha256(*f.arena, 10000, true));
  // A part whose index lies outside the table.
  auto& components = data.infrastructure_products[*data.sockets[f.socket].deployment_assembly_index].components;
  components[2].index = 3;
  EXPECT_FALSE(f.view.acceptance_infrastructure_transform_sha256(*f.arena, f.socket, true));
  components[2].index = 2;
  ASSERT_TRUE(f.view.acceptance_infrastructure_transform_sha256(*f.arena, f.socket, true));
  // The socket without its product.
  data.sockets[f.socket].deployment_assembly_index.reset();
  EXPECT_FALSE(f.view.acceptance_infrastructure_transform_sha256(*f.arena, f.socket, true));
}

TEST(PresentationEvidence, SectorEvidenceNeedsAModelResidency) {
  ap::ArenaPresentation view;
  const auto none = view.sector_evidence();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), 90u);

  qorv_game_product_testing::SessionScript script;
  script.metrics.requests = 12;
  script.metrics.source_bytes_in_use = 4096;
  const auto manifest = qorv_game_product_testing::one_model_manifest(1);
  mr::GameModelResidency residency(std::make_unique<qorv_game_product_testing::ScriptedSession>(script), manifest,
                                   std::nullopt, mr::ProgressiveScene{});
  residency.sectors().counters.issued = 5;
  residency.sectors().counters.completed_resident = 3;
  residency.sectors().counters.withdrawn = 2;
  mr::Model waiting;
  waiting.demanded = true;
  residency.models().emplace("models/a.glb", waiting);
  residency.models().emplace("models/b.glb", mr::Model{});
  view.model_residency = &residency;
  const auto evidence = view.sector_evidence();
  ASSERT_TRUE(evidence);
  EXPECT_EQ(evidence->issued, 5u);
  EXPECT_EQ(evidence->resident, 3u);
  EXPECT_EQ(evidence->released, 2u);
  EXPECT_EQ(evidence->pending, 1u);
  EXPECT_EQ(evidence->active, 0u);
  EXPECT_EQ(evidence->metrics, script.metrics);
  EXPECT_EQ(evidence->status, 255u);
}

}  // namespace
}  // namespace presentation_evidence_test
