// The systems archive's catalogue and state operations: the catalogue's
// shape and its cross-references, the launch view derived from it, state
// cycling and view reset, and the product line's identity over the real
// shipped ship and the real default arena.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "qorv_game_product/frontend/systems_archive.h"
#include "qorv_game_product/frontend/systems_archive_catalogue.h"
#include "world/publication_fixture.h"

namespace archive_catalogue_test {
namespace {

namespace gp = qorv_game_product;
namespace archive = gp::frontend::archive;
using gp::SystemsArchive;

// Both constants are positions in the catalogue's order, not ids. The launch view test ties them
// to "relay-deployment-system" and "relay-tower", so reordering the subjects means changing them
// too.
constexpr std::size_t kRelayDeployment = 4;
constexpr std::size_t kRelayTower = 5;

TEST(ArchiveCatalogue, CategoriesPartitionTheTwentySubjects) {
  ASSERT_EQ(archive::subjects().size(), archive::kSubjectCount);
  const std::string_view names[] = {"FLEET", "INFRASTRUCTURE", "STRUCTURES"};
  // The sizes also fix where each category starts: 0, then 0 + 4 = 4, then 4 + 6 = 10, and the
  // last one ends at 10 + 10 = 20.
  const std::size_t sizes[] = {4, 6, 10};
  std::size_t next = 0;
  for (std::uint8_t c = 0; c < archive::kCategoryCount; ++c) {
    EXPECT_EQ(archive::category_name(c), names[c]);
    EXPECT_FALSE(archive::category_description(c).empty());
    // `next` holds the running total of the sizes so far, so a gap or an overlap between two
    // categories shows up as a wrong first index.
    EXPECT_EQ(archive::category_first(c), next);
    EXPECT_EQ(archive::category_size(c), sizes[c]);
    for (std::size_t i = next; i < next + sizes[c]; ++i) EXPECT_EQ(archive::subject(i).category, c) << i;
    next += sizes[c];
  }
  EXPECT_EQ(next, archive::kSubjectCount);
  // Index 3 is one past the last category. The category accessors answer it with an empty name and
  // size 0, whereas `subject` throws when it is out of range.
  EXPECT_TRUE(archive::category_name(3).empty());
  EXPECT_EQ(archive::category_size(3), 0u);
}

TEST(ArchiveCatalogue, EverySubjectIsWhole) {
  // One entry per subject in catalogue order. The loop below indexes this array up to
  // kSubjectCount, so a new subject needs its count inserted at the same position.
  const std::size_t part_counts[] = {5, 2, 3, 4, 7, 5, 4, 1, 1, 1, 5, 3, 3, 3, 3, 3, 3, 3, 3, 3};
  std::set<std::string_view> ids;
  for (std::size_t i = 0; i < archive::kSubjectCount; ++i) {
    const archive::Subject& s = archive::subject(i);
    SCOPED_TRACE(s.id);
    EXPECT_TRUE(ids.insert(s.id).second);
    EXPECT_FALSE(s.name.empty());
    EXPECT_FALSE(s.subtitle.empty());
    EXPECT_FALSE(s.field_role.empty());
    EXPECT_FALSE(s.engineering.empty());
    EXPECT_GT(s.distance, 0.0f);
    // This has to stop the test on a mismatch, because the next line reads parts[0]. The overview
    // must come first: focus index 0 is what `preferred_focus_index` falls back to.
    ASSERT_EQ(s.parts.size(), part_counts[i]);
    EXPECT_EQ(s.parts[0].id, "overview");
    std::set<std::string_view> part_ids;
    for (const auto& part : s.parts) {
      EXPECT_TRUE(part_ids.insert(part.id).second) << part.id;
      EXPECT_FALSE(part.name.empty());
      EXPECT_FALSE(part.description.empty());
      EXPECT_LE(part.target_kind, archive::target_kind::kLauncherSocket);
      EXPECT_GT(part.zoom, 0.0f);
    }
    // Only the deployment system and the relay tower have product states;
    // only the relay tower a support chain.
    EXPECT_EQ(s.states.empty(), i != kRelayDeployment && i != kRelayTower);
    EXPECT_EQ(s.support_title.has_value(), i == kRelayTower);
    EXPECT_EQ(s.support_lines.size(), i == kRelayTower ? 3u : 0u);
    // Models and assemblies have placements to draw; models name their
    // compiled asset.
    const bool drawn_from_models =
        s.kind == archive::product_kind::kModels || s.kind == archive::product_kind::kAssembly;
    EXPECT_EQ(!s.models.empty(), drawn_from_models);
    // Narrower than the check above it: an assembly has models to draw but carries no asset
    // identity of its own.
    EXPECT_EQ(s.asset_identity.has_value(), s.kind == archive::product_kind::kModels);
  }
  EXPECT_EQ(archive::subject(0).id, "re-d2-erozivadev");
  EXPECT_EQ(archive::subject(19).id, "ridge-tall");
  EXPECT_EQ(archive::subject(6).assembly_kind, 1);
  // The panel cuts the engineering copy at 512 bytes; the hangar's is longer.
  EXPECT_GT(archive::subject(10).engineering.size(), 512u);
  EXPECT_THROW(archive::subject(archive::kSubjectCount), std::out_of_range);
}

TEST(ArchiveCatalogue, StructuresShareTheirThreeParts) {
  // Starts at 11 although the structures category begins at 10: the hangar at 10 has five parts of
  // its own and does not follow the three-part pattern.
  for (std::size_t i = 11; i < archive::kSubjectCount; ++i) {
    const archive::Subject& s = archive::subject(i);
    SCOPED_TRACE(s.id);
    ASSERT_EQ(s.parts.size(), 3u);
    EXPECT_EQ(s.parts[1].id, "load-path");
    EXPECT_EQ(s.parts[2].id, "interface");
    // The structural course is described by the subject's own engineering.
    EXPECT_EQ(s.parts[1].description, s.engineering);
    // Subject 11 serves as the reference for the shared copy, so its own pass compares it with
    // itself and the later subjects do the real checking.
    EXPECT_EQ(s.parts[0].description, archive::subject(11).parts[0].description);
    EXPECT_EQ(s.parts[2].description, archive::subject(11).parts[2].description);
  }
  // The parts share their ids, but the point the camera looks at still belongs to the single
  // subject.
  EXPECT_NE(archive::subject(13).parts[1].target, archive::subject(14).parts[1].target);
}

TEST(ArchiveCatalogue, EveryStateFocusResolvesToAPartOfItsSubject) {
  for (std::size_t i = 0; i < archive::kSubjectCount; ++i) {
    const archive::Subject& s = archive::subject(i);
    // Subjects without states skip this loop, so only the deployment system and the relay tower
    // are checked here.
    for (std::size_t k = 0; k < s.states.size(); ++k) {
      SCOPED_TRACE(std::string(s.id) + " " + std::string(s.states[k].id));
      ASSERT_TRUE(s.states[k].focus_part);
      const std::size_t focus = SystemsArchive::preferred_focus_index(i, k);
      // Guards the index used on the next line. The comparison there is by part id, so it holds
      // even if a subject's parts are reordered.
      ASSERT_LT(focus, s.parts.size());
      EXPECT_EQ(s.parts[focus].id, *s.states[k].focus_part);
    }
  }
  // Out of range, or a subject without states: the overview.
  EXPECT_EQ(SystemsArchive::preferred_focus_index(kRelayDeployment, 3), 0u);
  EXPECT_EQ(SystemsArchive::preferred_focus_index(12, 0), 0u);
  // An unknown subject gives 0 here and does not throw, unlike `archive::subject` with the same
  // index.
  EXPECT_EQ(SystemsArchive::preferred_focus_index(archive::kSubjectCount, 0), 0u);
}

// The launch plan reads the same catalogue: every part and state, and the
// state a part brings with it.
TEST(ArchiveCatalogue, LaunchViewFollowsTheCatalogue) {
  const auto launch = gp::frontend::archive_subjects();
  ASSERT_EQ(launch.size(), archive::kSubjectCount);
  std::vector<std::string> preferred;
  for (std::size_t i = 0; i < launch.size(); ++i) {
    const archive::Subject& s = archive::subject(i);
    SCOPED_TRACE(s.id);
    EXPECT_EQ(launch[i].id, s.id);
    EXPECT_EQ(gp::frontend::archive_subject_index(s.id), i);
    ASSERT_EQ(launch[i].parts.size(), s.parts.size());
    for (std::size_t p = 0; p < s.parts.size(); ++p) {
      EXPECT_EQ(launch[i].parts[p].id, s.parts[p].id);
      // Pairs are gathered over the whole catalogue and compared as one list afterwards, so an
      // unexpected extra preference fails the test just as a missing one does.
      if (launch[i].parts[p].preferred_state) {
        preferred.push_back(std::string(s.id) + "/" + std::string(s.parts[p].id) + "=" +
                            std::string(*launch[i].parts[p].preferred_state));
      }
    }
    ASSERT_EQ(launch[i].states.size(), s.states.size());
    for (std::size_t k = 0; k < s.states.size(); ++k) EXPECT_EQ(launch[i].states[k], s.states[k].id);
  }
  // This is not simply the reverse of the states' focus parts: both "sealed" and "hatch-open"
  // focus the hatch, but choosing the hatch brings only "sealed".
  EXPECT_EQ(preferred, (std::vector<std::string>{"relay-deployment-system/overview=deployed",
                                                 "relay-deployment-system/hatch=sealed",
                                                 "relay-tower/relay-shield=grid-shielded"}));
  EXPECT_FALSE(gp::frontend::archive_subject_index("ridge-short"));
}

// An archive moved away from its rest: another state, focus and orbit.
SystemsArchive moved(std::size_t subject) {
  SystemsArchive a;
  // Set directly, without a range check, so callers can also build an archive whose subject is
  // kSubjectCount or one that has no state 2.
  a.subject = subject;
  a.focus = 2;
  a.state = 2;
  a.yaw = 1.5f;
  a.pitch = -0.3f;
  a.zoom = 1.4f;
  // The shown and target progress differ on purpose, so a test can tell an operation that sets
  // both from one that sets only the target.
  a.presentation_permille = 640.0f;
  a.target_permille = 900.0f;
  a.time = 3.0f;
  a.manual_orbit = true;
  return a;
}

TEST(SystemsArchiveState, CyclingTheDeploymentFromDeployedSealsTheHatch) {
  SystemsArchive a = moved(kRelayDeployment);
  // State 2 is the last of three, so this step wraps to state 0, "sealed".
  a.cycle_state();
  EXPECT_EQ(a.state, 0u);
  EXPECT_EQ(a.focus, 1u);  // "hatch"
  EXPECT_EQ(a.target_permille, 0.0f);
  // The yaw is the catalogue's raw value, negative here. Folding it into one turn is left to the
  // frame update, so an exact comparison works.
  EXPECT_EQ(a.yaw, -0.64f);
  EXPECT_EQ(a.pitch, 0.31f);
  EXPECT_EQ(a.zoom, 1.0f);
  EXPECT_FALSE(a.manual_orbit);
  // The shown progress moves toward the target over frames, not here.
  EXPECT_EQ(a.presentation_permille, 640.0f);
  EXPECT_EQ(a.time, 3.0f);

  a.cycle_state();  // "hatch-open"
  EXPECT_EQ(a.state, 1u);
  EXPECT_EQ(a.focus, 1u);
  EXPECT_EQ(a.target_permille, 200.0f);
  a.cycle_state();  // "deployed"
  EXPECT_EQ(a.state, 2u);
  EXPECT_EQ(a.focus, 0u);
  EXPECT_EQ(a.target_permille, 1000.0f);
}

TEST(SystemsArchiveState, CyclingTheRelayTowerKeepsTheShieldInFocus) {
  SystemsArchive a = moved(kRelayTower);  // from "frontier-exposed"
  const std::uint32_t shield_modes[] = {0, 1, 2};
  for (std::size_t next = 0; next < 3; ++next) {
    // Starting from state 2, the three steps visit states 0, 1 and 2, so the wrap is covered as
    // well.
    a.cycle_state();
    EXPECT_EQ(a.state, next);
    EXPECT_EQ(a.focus, 4u);  // "relay-shield"
    EXPECT_EQ(a.target_permille, 1000.0f);
    EXPECT_EQ(archive::subject(kRelayTower).states[a.state].shield_mode, shield_modes[next]);
  }
}

TEST(SystemsArchiveState, CyclingASubjectWithoutStatesChangesNothing) {
  // The last entry is past the catalogue's end. `cycle_state` has to return without letting the
  // out_of_range from `archive::subject` escape.
  for (const std::size_t subject : {std::size_t{0}, std::size_t{6}, std::size_t{12}, archive::kSubjectCount}) {
    SystemsArchive a = moved(subject);
    const SystemsArchive before = a;
    a.cycle_state();
    EXPECT_EQ(a, before) << subject;
  }
}

TEST(SystemsArchiveState, ResetTakesStateZeroAndTheDefaultOrbit) {
  struct Row {
    std::size_t subject;
    std::size_t focus;
    float permille;
    float pitch;
  };
  const Row rows[] = {
      {kRelayDeployment, 1, 0.0f, 0.31f},  // "sealed" brings the hatch at 0
      {kRelayTower, 4, 1000.0f, 0.22f},    // "grid-shielded" the shield
      {2, 0, 1000.0f, 0.72f},
      {10, 0, 1000.0f, 0.1f},
  };
  for (const Row& row : rows) {
    SystemsArchive a = moved(row.subject);
    a.reset_subject_view();
    SCOPED_TRACE(row.subject);
    EXPECT_EQ(a.state, 0u);
    EXPECT_EQ(a.focus, row.focus);
    // Here a reset differs from `cycle_state`: the shown progress jumps straight to the target, so
    // the deployment system goes from 640 to 0 at once with nothing left to animate.
    EXPECT_EQ(a.presentation_permille, row.permille);
    EXPECT_EQ(a.target_permille, row.permille);
    EXPECT_EQ(a.yaw, archive::subject(row.subject).yaw);
    EXPECT_EQ(a.pitch, row.pitch);
    EXPECT_EQ(a.zoom, 1.0f);
    EXPECT_FALSE(a.manual_orbit);
    // The clock keeps the value from `moved`; a reset does not restart it.
    EXPECT_EQ(a.time, 3.0f);
  }
}

// Returns the digest of the first render resource with this id, or an empty string if there is
// none, so a caller that needs a real digest must check for that itself.
std::string render_digest(const vevo_daza_dove::PreparedShip& ship, std::string_view resource) {
  for (const auto& r : ship.manifest().render_resources) {
    if (r.id == resource) return r.sha256;
  }
  return {};
}

TEST(ArchiveProductLine, IdentityByKindWithTheShippedShipAndArena) {
  const auto& ship = publication_test::prepared_ship();
  const auto arena = publication_test::default_arena();
  const std::string product = ship.manifest().ship_id;
  const std::string revision = ship.manifest().artifact_id;
  ASSERT_EQ(product, "re-d2-erozivadev");
  ASSERT_FALSE(revision.empty());
  const qorv_arena_data::ArenaInfrastructureProduct* relay = nullptr;
  for (const auto& p : arena.data.infrastructure_products) {
    // The null test keeps the first relay product and ignores later ones. The pointer refers into
    // `arena`, which must stay alive while it is used.
    if (!relay && p.socket_kind == qorv_arena_data::ArenaSocketKind::Relay) relay = &p;
  }
  ASSERT_NE(relay, nullptr);
  const std::string relay_identity = "relay/" + relay->profile + "/" + relay->product_sha256;

  struct Row {
    std::size_t subject;
    std::string with_both;
    std::string with_neither;
  };
  // The ship's hull and launcher carry the ship's revision, while the cannon carries the digest of
  // its own render resource. Both relay subjects name the same arena product. Rows with equal
  // columns do not depend on the ship or the arena.
  const std::vector<Row> rows = {
      {0, product + "/" + revision, "re-d2-erozivadev"},
      {1, product + "/plasma-cannon@" + render_digest(ship, "plasma-cannon"), "plasma-cannon-left"},
      {2, product + "/rocket-cassette:guided-rocket-cassette-3-v1@" + revision, "three-cell-guided-rocket-launcher"},
      {3, "guided-rocket-v1", "guided-rocket-v1"},
      {4, relay_identity, "relay-deployment-system"},
      {5, relay_identity, "relay-tower"},
      // The default arena fields no power core product.
      {6, "power-core-tower", "power-core-tower"},
      {8, "power-route/conduit-v1", "power-route/conduit-v1"},
      {12, "power-grid-industrial@1.5.0/fab-barrier-long", "power-grid-industrial@1.5.0/fab-barrier-long"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.subject);
    EXPECT_EQ(archive::product_identity(row.subject, &arena, &ship), row.with_both);
    EXPECT_EQ(archive::product_identity(row.subject, nullptr, nullptr), row.with_neither);
  }
  // `relay_identity` is built from the arena itself and would follow any change of profile; this
  // line pins the profile the default arena ships with.
  EXPECT_TRUE(relay_identity.starts_with("relay/relay-tower-v1/"));
  EXPECT_EQ(archive::product_identity(archive::kSubjectCount, &arena, &ship), "");
}

TEST(ArchiveProductLine, ShipsMissingWhatTheLineNamesFallBack) {
  // No socket called "hardpoint-secondary-launcher": the ship's own identity.
  const auto renamed_socket = publication_test::ship_variant([](vevo_daza_dove::ShipManifest& m) {
    const std::string old_id = "hardpoint-secondary-launcher";
    for (auto& socket : m.equipment_sockets) {
      if (socket.id == old_id) socket.id = "hardpoint-dorsal";
    }
    // The anchors are renamed along with the socket, both their own id and their reference to it,
    // so the variant's manifest stays consistent.
    for (auto& anchor : m.anchors) {
      if (anchor.id == old_id) anchor.id = "hardpoint-dorsal";
      if (anchor.socket_id == old_id) anchor.socket_id = "hardpoint-dorsal";
    }
  });
  // The expected revision comes from the variant's own manifest, not from the shipped ship's.
  EXPECT_EQ(archive::product_identity(2, nullptr, &renamed_socket),
            "re-d2-erozivadev/" + renamed_socket.manifest().artifact_id);

  // No joint called "cannon-pitch": no cannon resource, the subject id.
  const auto renamed_joint =
      publication_test::ship_variant([](vevo_daza_dove::ShipManifest& m) { m.joints.at(0).id = "turret-pitch"; });
  EXPECT_FALSE(archive::cannon_resource(renamed_joint));
  // Unlike the launcher above, the cannon does not fall back to the ship's identity: without a
  // resource the line is the bare subject id, with no product prefix.
  EXPECT_EQ(archive::product_identity(1, nullptr, &renamed_joint), "plasma-cannon-left");
}

TEST(ArchiveProductLine, CannonResourceFollowsJointNodeAndResource) {
  const auto cannon = archive::cannon_resource(publication_test::prepared_ship());
  ASSERT_TRUE(cannon);
  EXPECT_EQ(cannon->path, "attachments/plasma-cannon.glb");
  EXPECT_EQ(cannon->digest, render_digest(publication_test::prepared_ship(), "plasma-cannon"));
  // `render_digest` gives an empty string for an absent resource, so the comparison above could
  // match on two empty digests. 64 characters is the length of a SHA-256 in hex.
  EXPECT_EQ(cannon->digest.size(), 64u);
}

}  // namespace
}  // namespace archive_catalogue_test
