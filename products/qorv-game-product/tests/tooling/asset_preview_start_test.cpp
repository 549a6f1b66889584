// The asset preview's framing bounds, start-up and frame step: GLBs built
// here, the shipped title ship's manifest, and a fake host that stages them
// as the desktop host does.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "qorv_game_product/game_application.h"
#include "qorv_game_product/tooling/asset_preview.h"
#include "qorv_game_product/tooling/game_tooling.h"
#include "qorv_host_api/host_input_snapshot.h"
#include "qorv_presentation/presentation_frame.h"
#include "qorv_testing/files.h"
#include "vevo_daza_dove/prepared_ship.h"
#include "../support/fake_product_host.h"
#include "../support/null_neighbours.h"

namespace asset_preview_start_test {
namespace {

namespace ap = qorv_game_product::tooling::asset_preview;
using qorv_game_product_testing::FakeProductHost;
using qorv_game_product_testing::Journal;
using qorv_host_api::HostResourceError;

// ---- GLBs ------------------------------------------------------------------

void put_u32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  // Writes the value little-endian, low byte first, whatever the machine's byte order: 0x46546C67
  // lands as 67 6C 54 46, which reads "glTF". It overwrites and does not grow the vector, so at +
  // 4 must not exceed its size.
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A GLB of the 20-byte header and one JSON chunk holding `json`.
std::vector<std::uint8_t> glb(std::string_view json, std::uint32_t version = 2) {
  // The header is sized first so that put_u32 has bytes to write into, and the JSON is appended
  // behind it. Both length fields are derived from json.size() and no padding is added, so the
  // chunk length is exact: 10 bytes of JSON give a chunk length of 10 and a total of 30.
  std::vector<std::uint8_t> bytes(20);
  put_u32(bytes, 0, 0x46546C67);  // "glTF"
  put_u32(bytes, 4, version);
  put_u32(bytes, 8, static_cast<std::uint32_t>(20 + json.size()));
  put_u32(bytes, 12, static_cast<std::uint32_t>(json.size()));
  put_u32(bytes, 16, 0x4E4F534A);  // "JSON"
  bytes.insert(bytes.end(), json.begin(), json.end());
  return bytes;
}

// One node on one mesh of one primitive whose POSITION accessor spans
// (-1, -2, -3) to (3, 2, 1): centre (1, 0, -1), radius √12.
constexpr std::string_view kBox =
    R"({"nodes":[{"mesh":0}],"meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],)"
    R"("accessors":[{"min":[-1,-2,-3],"max":[3,2,1]}]})";

// Both arguments are pasted in as raw JSON text, brackets included. That lets a case pass a list
// of the wrong length, a quoted number or 1e400, none of which a float parameter could carry.
std::string with_accessor(std::string_view min, std::string_view max) {
  return std::string(R"({"nodes":[{"mesh":0}],"meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],)") +
         R"("accessors":[{"min":)" + std::string(min) + R"(,"max":)" + std::string(max) + "}]}";
}

// Only the first node names a mesh; the others carry just a name. The mesh and accessor are valid
// at every count, so a refusal can only come from the node list: at 0 it is empty, at 1025 it is
// one over the limit.
std::string nodes_json(std::size_t count) {
  std::string json = R"({"nodes":[)";
  for (std::size_t i = 0; i < count; ++i) json += i == 0 ? R"({"mesh":0})" : R"(,{"name":"n"})";
  return json + R"(],"meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],"accessors":[{"min":[0,0,0],"max":[1,1,1]}]})";
}

// Compares within four units in the last place, which leaves room for rounding in a computed
// centre.
void expect_vec(const qorv_game_product::Vec3& v, float x, float y, float z) {
  EXPECT_FLOAT_EQ(v[0], x);
  EXPECT_FLOAT_EQ(v[1], y);
  EXPECT_FLOAT_EQ(v[2], z);
}

// Covers the accepted side: which mesh is picked, how centre and scale follow from its accessor,
// and the largest inputs that still pass. RefusesDocumentsItCannotFrame holds the matching values
// one step past those limits.
TEST(PreviewBounds, FramesTheFirstMeshBearingNodeOfADocument) {
  const auto box = ap::PreviewBounds::from_glb(glb(kBox));
  ASSERT_TRUE(box);
  expect_vec(box->min, -1.0f, -2.0f, -3.0f);
  expect_vec(box->max, 3.0f, 2.0f, 1.0f);
  expect_vec(box->centre, 1.0f, 0.0f, -1.0f);
  // The scale is the radius divided by 7, the radius being half the box's diagonal. Here the half
  // extents are (2, 2, 2), so the radius is √(4 + 4 + 4) = √12.
  EXPECT_FLOAT_EQ(box->scale, static_cast<float>(std::sqrt(12.0) / 7.0));

  // The first node names no mesh: the second one's mesh is framed, with its
  // own accessor; keys the framing does not read are ignored, node
  // transforms are not applied.
  const auto second = ap::PreviewBounds::from_glb(glb(
      R"({"asset":{"version":"2.0"},"scene":0,"nodes":[{"name":"root","children":[1]},)"
      R"({"name":"hull","mesh":1,"translation":[100,0,0]}],"meshes":[{"primitives":[{"attributes":{"POSITION":0}}]},)"
      R"({"name":"hull","primitives":[{"attributes":{"NORMAL":0,"POSITION":1},"mode":4}]}],)"
      R"("accessors":[{"min":[-1,-1,-1],"max":[1,1,1]},{"count":3,"min":[0,0,0],"max":[14,0,0]}]})"));
  ASSERT_TRUE(second);
  // The accessor spans x from 0 to 14, so the centre is 7, the radius 7 and the scale 7 / 7 = 1.
  // Had the node's translation been applied, x would be 107; had the first mesh been framed, it
  // would be 0.
  expect_vec(second->centre, 7.0f, 0.0f, 0.0f);
  EXPECT_FLOAT_EQ(second->scale, 1.0f);

  // Limits: exactly 1,024 nodes and a JSON chunk of exactly 4 MiB pass.
  EXPECT_TRUE(ap::PreviewBounds::from_glb(glb(nodes_json(1024))));
  std::string padded(kBox);
  // Trailing spaces are legal JSON whitespace, so the document keeps its meaning while the chunk
  // grows to 4 × 1024 × 1024 bytes.
  padded.resize(4'194'304, ' ');
  EXPECT_TRUE(ap::PreviewBounds::from_glb(glb(padded)));
}

// Each case departs from a document that frames correctly in one respect, so a failure points at
// one rule. Keep that when adding a case: with two defects, the test would still pass after one of
// the two checks had been lost.
TEST(PreviewBounds, RefusesDocumentsItCannotFrame) {
  // Some rows rest on arithmetic. The box from (5, 5, 5) to (5, 5, 5.001) has a radius of 0.0005,
  // under the 0.001 minimum. The box with half extents (100000, 100000, 0) has a radius of about
  // 141421, over the 100,000 maximum. The row with a later mesh shows that meshes no node refers
  // to are checked too.
  const struct {
    const char* name;
    std::string json;
  } cases[] = {
      {"not JSON", "{nodes"},
      {"no nodes", R"({"meshes":[],"accessors":[]})"},
      {"an empty node list", nodes_json(0)},
      {"1,025 nodes", nodes_json(1025)},
      {"no node names a mesh",
       R"({"nodes":[{"name":"a"}],"meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],)"
       R"("accessors":[{"min":[0,0,0],"max":[1,1,1]}]})"},
      {"mesh index out of range",
       R"({"nodes":[{"mesh":1}],"meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],)"
       R"("accessors":[{"min":[0,0,0],"max":[1,1,1]}]})"},
      {"a negative mesh index",
       R"({"nodes":[{"mesh":-1}],"meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],)"
       R"("accessors":[{"min":[0,0,0],"max":[1,1,1]}]})"},
      {"two primitives",
       R"({"nodes":[{"mesh":0}],"meshes":[{"primitives":[{"attributes":{"POSITION":0}},{"attributes":{"POSITION":0}}]}],)"
       R"("accessors":[{"min":[0,0,0],"max":[1,1,1]}]})"},
      {"a primitive without POSITION",
       R"({"nodes":[{"mesh":0}],"meshes":[{"primitives":[{"attributes":{"NORMAL":0}}]}],)"
       R"("accessors":[{"min":[0,0,0],"max":[1,1,1]}]})"},
      {"a later mesh without primitives",
       R"({"nodes":[{"mesh":0}],"meshes":[{"primitives":[{"attributes":{"POSITION":0}}]},{"name":"x"}],)"
       R"("accessors":[{"min":[0,0,0],"max":[1,1,1]}]})"},
      {"POSITION out of range",
       R"({"nodes":[{"mesh":0}],"meshes":[{"primitives":[{"attributes":{"POSITION":1}}]}],)"
       R"("accessors":[{"min":[0,0,0],"max":[1,1,1]}]})"},
      {"a node name that is no text",
       R"({"nodes":[{"mesh":0,"name":7}],"meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],)"
       R"("accessors":[{"min":[0,0,0],"max":[1,1,1]}]})"},
      {"no max",
       R"({"nodes":[{"mesh":0}],"meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],)"
       R"("accessors":[{"min":[0,0,0]}]})"},
      {"a two-number min", with_accessor("[0,0]", "[1,1,1]")},
      {"a four-number max", with_accessor("[0,0,0]", "[1,1,1,1]")},
      {"a min that is no number", with_accessor(R"([0,"0",0])", "[1,1,1]")},
      {"min above max", with_accessor("[0,2,0]", "[1,1,1]")},
      {"a number beyond the double range", with_accessor("[0,0,0]", "[1,1e400,1]")},
      {"a point (radius under 0.001)", with_accessor("[5,5,5]", "[5,5,5.001]")},
      {"radius above 100,000", with_accessor("[-100000,-100000,0]", "[100000,100000,0]")},
  };
  // EXPECT rather than ASSERT lets the loop go on after a failure, and the streamed name tells
  // which row it was.
  for (const auto& c : cases) EXPECT_FALSE(ap::PreviewBounds::from_glb(glb(c.json))) << c.name;

  // The container itself.
  const auto good = glb(kBox);
  // Proves that the base document frames before it is altered, so the refusals below come from the
  // altered field alone.
  ASSERT_TRUE(ap::PreviewBounds::from_glb(good));
  // Each row overwrites one 32-bit header field at its byte offset. The row for a chunk beyond the
  // file claims good.size() bytes of JSON, 20 more than follow the header.
  const struct {
    const char* name;
    std::size_t at;
    std::uint32_t value;
  } headers[] = {
      {"magic", 0, 0x46546C68},          {"version 1", 4, 1},
      {"total length", 8, 0},            {"total length beyond the file", 8, static_cast<std::uint32_t>(good.size() + 1)},
      {"chunk beyond the file", 12, static_cast<std::uint32_t>(good.size())},
      {"chunk type BIN", 16, 0x004E4942},
  };
  for (const auto& h : headers) {
    // A fresh copy per row keeps one altered field from carrying over into the next.
    auto bytes = good;
    put_u32(bytes, h.at, h.value);
    EXPECT_FALSE(ap::PreviewBounds::from_glb(bytes)) << h.name;
  }
  // One byte short of the 20 bytes that hold the file header and the chunk header, so the last
  // header field is incomplete.
  EXPECT_FALSE(ap::PreviewBounds::from_glb(std::span(good).first(19)));
  std::string padded(kBox);
  // One byte more than the size accepted in the test above. The text is still valid JSON, so only
  // the size limit can refuse it.
  padded.resize(4'194'305, ' ');
  EXPECT_FALSE(ap::PreviewBounds::from_glb(glb(padded))) << "a JSON chunk over 4 MiB";
}

// ---- the host --------------------------------------------------------------

// The staged files by resource kind (16 the manifest, 19 the GLB), an
// optional read failure, and the input snapshot the host answers.
class AssetHost : public FakeProductHost {
 public:
  using FakeProductHost::FakeProductHost;

  // An entry with no bytes differs from no entry: the first is answered as Read with an empty
  // buffer, the second as Absent. The start-up tests rely on this to tell "empty" from
  // "unavailable".
  std::map<std::uint32_t, std::vector<std::uint8_t>> staged;
  // When set, it wins over whatever is staged, for every resource kind.
  std::optional<HostResourceError> read_error;
  // Starts as a successful answer that holds no snapshot. A test can replace it with a snapshot
  // through hold(), or assign an error directly.
  std::expected<std::optional<qorv_host_api::HostInputSnapshot>, qorv_host_api::HostInputError> input =
      std::optional<qorv_host_api::HostInputSnapshot>{};
  // Each read's kind and the capacity of the buffer it was given.
  std::vector<std::pair<std::uint32_t, std::size_t>> reads;

  // The read is recorded before its outcome is decided, so refused and absent reads show up in
  // `reads` as well. The buffer is cleared before the early returns, so those leave it empty
  // instead of holding an earlier file's bytes.
  std::expected<qorv_host_api::ResourceRead, HostResourceError> read_resource(
      const qorv_host_api::HostResourceRequest& request, veva_varu::BoundedVec<std::uint8_t>& buffer) override {
    reads.emplace_back(request.kind, buffer.capacity());
    buffer.clear();
    if (read_error) return std::unexpected(*read_error);
    const auto file = staged.find(request.kind);
    // Files are staged by kind alone, so a request that carries a locator is answered as Absent
    // even when its kind is staged.
    if (request.locator || file == staged.end()) return qorv_host_api::ResourceRead::Absent;
    for (const std::uint8_t b : file->second) (void)buffer.push(b);
    return qorv_host_api::ResourceRead::Read;
  }
  // Gives the same answer on every call until a test assigns `input` again, so held keys stay held
  // across frames.
  std::expected<std::optional<qorv_host_api::HostInputSnapshot>, qorv_host_api::HostInputError> read_input() override {
    return input;
  }

  // Builds a new snapshot with exactly these keys held, replacing the earlier one; calls do not
  // add up.
  void hold(std::initializer_list<std::uint32_t> keys) {
    qorv_host_api::HostInputSnapshot snapshot;
    snapshot.focused = true;
    // The keys form a bit set of 64-bit words. Key 68 is word 1, bit 4, and key 262 is word 4, bit
    // 6. The one must be 64 bits wide before the shift, as the bit number can reach 63.
    for (const std::uint32_t key : keys) snapshot.held_keys[key / 64] |= std::uint64_t{1} << (key % 64);
    input = std::optional(snapshot);
  }
  std::vector<std::string> tooling_lines() const { return lines_of("game-tooling"); }
};

// Reads the shipped file from the source tree instead of a copy made for the tests. The expected
// ship id, actuator, emitter and joint counts and start-up orbits below therefore depend on it,
// and editing that manifest can change them.
std::vector<std::uint8_t> title_ship_manifest() {
  const std::string text = qorv_testing::read_text(std::string(QORV_SOURCE_DIR) +
                                                   "/assets/models/ship/re-d2-erozivadev/ship.runtime.json");
  return {text.begin(), text.end()};
}

// The parameters are not in the order of AssetLaunch's fields: protocol comes second here and
// fourth there, and control comes before team. The state is fixed to Preview, so the thruster
// orbit tests write the aggregate out themselves.
ap::AssetLaunch launch(ap::AssetView view, std::uint8_t protocol, ap::AssetControl control = ap::AssetControl::Idle,
                       ap::AssetTeam team = ap::AssetTeam::Neutral, float pitch = 0.0f) {
  return {view, team, control, protocol, pitch, ap::AssetLaunchState::Preview};
}

// One preview with its host, staged to suit the launch: protocol 1 gets the box GLB as kind 19,
// protocols 2 and up the shipped manifest as kind 16. Tests that need other files or none build an
// AssetHost directly.
struct Preview {
  // Must stay declared before the host: members are constructed in declaration order, and the host
  // is built from the journal.
  Journal journal;
  AssetHost host{journal};
  ap::AssetPreview preview;

  explicit Preview(const ap::AssetLaunch& launch) : preview(launch) {
    if (launch.protocol == 1) host.staged[19] = glb(kBox);
    if (launch.protocol >= 2) host.staged[16] = title_ship_manifest();
  }
  std::expected<void, std::uint32_t> start(bool watch = false) { return preview.start(host, watch); }
};

// 16 MiB, the buffer capacity expected for a manifest read; the GLB's is 64 MiB.
constexpr std::size_t kManifestBuffer = 16'777'216;
constexpr std::size_t kAssetBuffer = 67'108'864;

// ---- start-up --------------------------------------------------------------

TEST(AssetPreviewStart, ReadsTheStagedFileOfItsProtocolIntoItsBuffer) {
  Preview glb_preview(launch(ap::AssetView::Top, 1));
  ASSERT_TRUE(glb_preview.start());
  // Comparing the whole list also proves that there was just one read, so protocol 1 does not ask
  // for a manifest.
  EXPECT_EQ(glb_preview.host.reads, (std::vector<std::pair<std::uint32_t, std::size_t>>{{19, kAssetBuffer}}));
  ASSERT_TRUE(glb_preview.preview.bounds());
  expect_vec(glb_preview.preview.bounds()->centre, 1.0f, 0.0f, -1.0f);
  // Start-up fills one of the two results: bounds for protocol 1, a prepared ship for the manifest
  // protocols. The checks on ship_preview below are the mirror image.
  EXPECT_EQ(glb_preview.preview.ship(), nullptr);

  Preview ship_preview(launch(ap::AssetView::Top, 2));
  ASSERT_TRUE(ship_preview.start());
  EXPECT_EQ(ship_preview.host.reads, (std::vector<std::pair<std::uint32_t, std::size_t>>{{16, kManifestBuffer}}));
  ASSERT_NE(ship_preview.preview.ship(), nullptr);
  EXPECT_EQ(ship_preview.preview.ship()->manifest().ship_id, "re-d2-erozivadev");
  EXPECT_FALSE(ship_preview.preview.bounds());
}

// Every failure returns status 78, so the stage line is what tells them apart. A manifest failure
// says whether the read or the preparation failed, while for the GLB a refused read, an absent
// file and a bad document share the framing-bounds line.
TEST(AssetPreviewStart, FailuresLogTheirStageThenTheFailedLine) {
  const std::string failed = "[asset-preview] initialization failed status=78";
  const std::string read = "[asset-preview] initialization stage=manifest-read detail=";
  const std::string framing = "[asset-preview] initialization stage=framing-bounds status=failed";
  const struct {
    const char* name;
    std::uint8_t protocol;
    std::optional<std::vector<std::uint8_t>> file;  // none: absent
    std::optional<HostResourceError> error;
    std::string stage;
  } cases[] = {
      {"an empty manifest", 2, std::vector<std::uint8_t>{}, std::nullopt, read + "empty"},
      {"no manifest", 3, std::nullopt, std::nullopt, read + "unavailable"},
      {"a refused manifest read", 2, std::nullopt, HostResourceError{HostResourceError::Kind::HostRejected, 0, 0, 3},
       read + "host resource service rejected the request with status 3"},
      {"a manifest that is not JSON", 2, std::vector<std::uint8_t>{'n', 'o'}, std::nullopt,
       "[asset-preview] initialization stage=manifest-prepare kind=InvalidJson detail="},
      {"a glTF version 1 asset", 1, glb(kBox, 1), std::nullopt, framing},
      {"a point asset", 1, glb(with_accessor("[1,1,1]", "[1,1,1]")), std::nullopt, framing},
      {"no asset", 1, std::nullopt, std::nullopt, framing},
      {"a refused asset read", 1, std::nullopt, HostResourceError{HostResourceError::Kind::InvalidHostResponse},
       framing},
  };
  for (const auto& c : cases) {
    Journal journal;
    AssetHost host(journal);
    // Nothing is staged when the case has no file, which the host answers as Absent. Staging an
    // empty vector instead would turn "unavailable" into "empty".
    if (c.file) host.staged[c.protocol == 1 ? 19 : 16] = *c.file;
    host.read_error = c.error;
    ap::AssetPreview preview(launch(ap::AssetView::Top, c.protocol));
    EXPECT_EQ(preview.start(host, false), std::unexpected(78u)) << c.name;
    const auto lines = host.tooling_lines();
    // An ASSERT, because the lines below index into this list; with fewer entries they would read
    // past its end.
    ASSERT_EQ(lines.size(), 2u) << c.name;
    // Only the start is compared, since the InvalidJson case gives the line up to "detail=" and
    // leaves the text after it open.
    EXPECT_TRUE(lines[0].starts_with(c.stage)) << c.name << ": " << lines[0];
    EXPECT_EQ(lines[1], failed) << c.name;
    // A failed start must leave neither result behind, whichever stage it failed in.
    EXPECT_EQ(preview.ship(), nullptr) << c.name;
    EXPECT_FALSE(preview.bounds()) << c.name;
  }
}

// The lines are compared whole, so field order and number format count too. Protocol 1 prints a
// zero pitch as 0 and has no actuator fields, protocol 2 leaves the pitch out, and protocol 3 adds
// mechanicalJoints and prints 12 as 12.0. A team other than neutral turns teamMaterial from
// authored to semantic-livery, and the watch flag decides between restart and none.
TEST(AssetPreviewStart, ReadyLinesByProtocol) {
  const std::string head = "[asset-preview] ready protocol=";
  const std::string isolation = " gameplay=false audio=false physics=false";
  const struct {
    const char* name;
    ap::AssetLaunch launch;
    bool watch;
    std::string line;
  } cases[] = {
      {"the GLB alone", launch(ap::AssetView::Top, 1), true,
       head + "1 models=1" + isolation +
           " view=top team=neutral teamMaterial=authored control=idle cannonPitchDegrees=0 manifest=none "
           "engineeringBounds=false watchPolicy=restart"},
      {"the shipped manifest, boost-forward",
       launch(ap::AssetView::Beauty, 2, ap::AssetControl::BoostForward, ap::AssetTeam::Red), false,
       head + "2 models=1" + isolation +
           " view=beauty team=red teamMaterial=semantic-livery control=boost-forward actuators=1 actuatorEmitters=2 "
           "actuatorFx=manifest-owned manifest=present engineeringBounds=false watchPolicy=none"},
      {"the engineering view", launch(ap::AssetView::Engineering, 2, ap::AssetControl::Left), false,
       head + "2 models=1" + isolation +
           " view=engineering team=neutral teamMaterial=authored control=left actuators=2 actuatorEmitters=2 "
           "actuatorFx=manifest-owned manifest=present engineeringBounds=true watchPolicy=none"},
      {"the ship's own meshes in the cockpit, cannon pitched",
       launch(ap::AssetView::Cockpit, 3, ap::AssetControl::Idle, ap::AssetTeam::Green, -7.5f), false,
       head + "3 models=3" + isolation +
           " view=cockpit team=green teamMaterial=semantic-livery control=idle actuators=0 actuatorEmitters=0 "
           "actuatorFx=manifest-owned mechanicalJoints=1 cannonPitchDegrees=-7.5 manifest=present "
           "engineeringBounds=false watchPolicy=none"},
      {"the ship's own meshes, side view, whole pitch",
       launch(ap::AssetView::Side, 3, ap::AssetControl::Up, ap::AssetTeam::Neutral, 12.0f), true,
       head + "3 models=2" + isolation +
           " view=side team=neutral teamMaterial=authored control=up actuators=1 actuatorEmitters=1 "
           "actuatorFx=manifest-owned mechanicalJoints=1 cannonPitchDegrees=12.0 manifest=present "
           "engineeringBounds=false watchPolicy=restart"},
  };
  for (const auto& c : cases) {
    Preview p(c.launch);
    ASSERT_TRUE(p.start(c.watch)) << c.name;
    // Comparing with a one-element list also shows that a successful start logs nothing else under
    // this heading.
    EXPECT_EQ(p.host.tooling_lines(), std::vector<std::string>{c.line}) << c.name;
  }
}

// For the title ship the view picks the distance, 22 for beauty and 24 for top and engineering.
// The ThrusterOrbit launch state overrides that choice: its case also uses the beauty view but
// starts at yaw -90, pitch 20 and distance 24.
TEST(AssetPreviewStart, TheTitleShipHasAStartUpOrbitOfItsOwn) {
  const struct {
    const char* name;
    ap::AssetLaunch launch;
    ap::AssetOrbit orbit;
  } cases[] = {
      {"GLB alone keeps the initial orbit", launch(ap::AssetView::Beauty, 1), {131.18593f, 45.542385f, 18.0f}},
      {"title ship, beauty", launch(ap::AssetView::Beauty, 2), {122.0f, 52.0f, 22.0f}},
      {"title ship, top", launch(ap::AssetView::Top, 3), {122.0f, 52.0f, 24.0f}},
      {"title ship, engineering", launch(ap::AssetView::Engineering, 2), {122.0f, 52.0f, 24.0f}},
      {"title ship, thruster orbit",
       {ap::AssetView::Beauty, ap::AssetTeam::Neutral, ap::AssetControl::BoostForward, 2, 0.0f,
        ap::AssetLaunchState::ThrusterOrbit},
       {-90.0f, 20.0f, 24.0f}},
  };
  for (const auto& c : cases) {
    Preview p(c.launch);
    ASSERT_TRUE(p.start()) << c.name;
    // Exact comparison is right here, because no frame has run and the orbit still holds its
    // start-up constants.
    EXPECT_EQ(p.preview.orbit().yaw, c.orbit.yaw) << c.name;
    EXPECT_EQ(p.preview.orbit().pitch, c.orbit.pitch) << c.name;
    EXPECT_EQ(p.preview.orbit().distance, c.orbit.distance) << c.name;
  }
}

// The application's catalogue start-up runs the preview's start-up in place
// of the initial arena, and its frame becomes the one the host presents.
TEST(AssetPreviewStart, TheCatalogueStartUpRunsItWithoutAnArena) {
  // Two failures and one success run through GameApplication instead of a bare AssetPreview, to
  // show that the status and the log lines reach the application's caller unchanged.
  const struct {
    const char* name;
    std::uint8_t protocol;
    std::vector<std::uint8_t> file;
    std::uint32_t code;  // 0: started
    std::vector<std::string> lines;
  } cases[] = {
      {"a 0-byte manifest", 2, {}, 78,
       {"[asset-preview] initialization stage=manifest-read detail=empty",
        "[asset-preview] initialization failed status=78"}},
      {"a glTF version 1 asset", 1, glb(kBox, 1), 78,
       {"[asset-preview] initialization stage=framing-bounds status=failed",
        "[asset-preview] initialization failed status=78"}},
      {"a framed asset", 1, glb(kBox), 0,
       {"[asset-preview] ready protocol=1 models=1 gameplay=false audio=false physics=false view=front "
        "team=neutral teamMaterial=authored control=idle cannonPitchDegrees=0 manifest=none "
        "engineeringBounds=false watchPolicy=restart"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Journal journal;
    AssetHost host(journal);
    host.staged[c.protocol == 1 ? 19 : 16] = c.file;
    qorv_game_product::GameApplication app(qorv_game_product_testing::null_neighbours(), false);
    qorv_game_product::tooling::launch::ToolingLaunch tooling;
    tooling.mode = qorv_game_product::ToolingMode::AssetPreview;
    // With watch set, the ready line of the successful case must end in watchPolicy=restart.
    tooling.watch = true;
    tooling.asset = launch(ap::AssetView::Front, c.protocol);
    app.tooling = std::make_unique<qorv_game_product::GameTooling>(tooling);
    ASSERT_TRUE(app.adopt_packaged_arena_library(host, std::nullopt));
    // Drops what was logged while the arena library was adopted, so the comparison below sees only
    // the lines of finish_catalogue_startup.
    host.logs.clear();

    const auto started = app.finish_catalogue_startup(host);
    if (c.code == 0) {
      ASSERT_TRUE(started);
      // Compares addresses, not contents: the application must present the preview's own frame
      // object, not a copy of it.
      EXPECT_EQ(app.presented_frame(), &app.tooling->asset_preview->published_frame());
    } else {
      EXPECT_EQ(started, std::unexpected(c.code));
    }
    EXPECT_EQ(host.tooling_lines(), c.lines);
    EXPECT_FALSE(journal.has("host.grant_resource:12")) << "no initial arena is asked for";
    // Checked for the failures and the success alike: running the preview leaves the phase at 0.
    EXPECT_EQ(app.startup_phase, 0);
  }
}

// No start() is called, so the presence of world panels and the mesh capacity of 8 are settled by
// the constructor from the launch alone.
TEST(AssetPreviewStart, OnlyTheCockpitStoreCarriesWorldPanels) {
  EXPECT_TRUE(ap::AssetPreview(launch(ap::AssetView::Cockpit, 3)).published_frame().world_ui.has_value());
  EXPECT_FALSE(ap::AssetPreview(launch(ap::AssetView::Beauty, 3)).published_frame().world_ui.has_value());
  EXPECT_EQ(ap::AssetPreview(launch(ap::AssetView::Beauty, 1)).published_frame().meshes.capacity(), 8u);
}

// ---- frame step ------------------------------------------------------------

constexpr std::uint32_t kA = 65, kD = 68, kS = 83, kW = 87, kEqual = 61, kMinus = 45;
// The arrow codes lie above 255 and so fall in word 4 of the held-key bit set, while the letters
// are in word 1 and the two signs in word 0. The steering cases thus exercise three different
// words.
constexpr std::uint32_t kRight = 262, kLeft = 263, kDown = 264, kUp = 265;

// D is held throughout, so a delta that slipped past the check would show as a changed yaw.
// Negative zero is accepted because it does not compare below zero, and it turns nothing.
TEST(AssetPreviewFrame, TheFrameDeltaMustBeFiniteAndNotNegative) {
  Preview p(launch(ap::AssetView::Beauty, 1));
  ASSERT_TRUE(p.start());
  p.host.hold({kD});
  for (const float delta : {-0.001f, -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()}) {
    EXPECT_EQ(p.preview.frame(p.host, delta), std::unexpected(74u)) << delta;
  }
  EXPECT_EQ(p.preview.orbit().yaw, 131.18593f);
  EXPECT_TRUE(p.preview.frame(p.host, -0.0f));
  EXPECT_EQ(p.preview.orbit().yaw, 131.18593f);
}

// Yaw turns 58 degrees a second and is not wrapped: 5 s of D adds 290, ending at about 421.
// Distance moves 24 a second between 8 and 160, so W from 20 would reach -4 after 1 s and stops at
// 8, while = for 0.25 s gives 20 - 6 = 14. Pitch is held between 5 and 82. Opposite keys cancel,
// even when one is a letter and the other an arrow or sign.
TEST(AssetPreviewFrame, HeldKeysSteerTheBeautyOrbitWithinItsLimits) {
  const struct {
    const char* name;
    std::initializer_list<std::uint32_t> keys;
    float start_distance;
    float seconds;  // held, in frames of 0.25 s
    ap::AssetOrbit orbit;
  } cases[] = {
      {"A turns left", {kA}, 18.0f, 1.0f, {131.18593f - 58.0f, 45.542385f, 18.0f}},
      {"Left as A", {kLeft}, 18.0f, 0.5f, {131.18593f - 29.0f, 45.542385f, 18.0f}},
      {"D turns right, unwrapped", {kD}, 18.0f, 5.0f, {131.18593f + 290.0f, 45.542385f, 18.0f}},
      {"A with Right cancels", {kA, kRight}, 18.0f, 2.0f, {131.18593f, 45.542385f, 18.0f}},
      {"Up stops at 82", {kUp}, 18.0f, 10.0f, {131.18593f, 82.0f, 18.0f}},
      {"Down stops at 5", {kDown}, 18.0f, 10.0f, {131.18593f, 5.0f, 18.0f}},
      {"Up with Down cancels", {kUp, kDown}, 18.0f, 1.0f, {131.18593f, 45.542385f, 18.0f}},
      {"W for 1 s at 20 gives 8", {kW}, 20.0f, 1.0f, {131.18593f, 45.542385f, 8.0f}},
      {"= moves in", {kEqual}, 20.0f, 0.25f, {131.18593f, 45.542385f, 14.0f}},
      {"S stops at 160", {kS}, 20.0f, 10.0f, {131.18593f, 45.542385f, 160.0f}},
      {"- moves out", {kMinus}, 20.0f, 0.5f, {131.18593f, 45.542385f, 32.0f}},
      {"W with - cancels", {kW, kMinus}, 20.0f, 1.0f, {131.18593f, 45.542385f, 20.0f}},
  };
  for (const auto& c : cases) {
    Preview p(launch(ap::AssetView::Beauty, 1));
    ASSERT_TRUE(p.start()) << c.name;
    // orbit() gives access to the live state, so a case can start from its own distance. At 20,
    // one second of W is enough to reach the near limit.
    p.preview.orbit().distance = c.start_distance;
    p.host.hold(c.keys);
    // Steps of 0.25 are exact in binary, so the sum hits c.seconds without drift and the frame
    // count is certain: 10 s is 40 frames. With a step such as 0.1, rounding could add or drop a
    // frame.
    for (float held = 0.0f; held < c.seconds; held += 0.25f) ASSERT_TRUE(p.preview.frame(p.host, 0.25f)) << c.name;
    EXPECT_FLOAT_EQ(p.preview.orbit().yaw, c.orbit.yaw) << c.name;
    EXPECT_FLOAT_EQ(p.preview.orbit().pitch, c.orbit.pitch) << c.name;
    EXPECT_FLOAT_EQ(p.preview.orbit().distance, c.orbit.distance) << c.name;
  }
}

// Two frames show it for the top view: held keys leave the orbit alone, and an input error does
// not fail the frame. In the beauty view the same kind of error comes back as status 76.
TEST(AssetPreviewFrame, OnlyTheBeautyViewReadsTheInput) {
  Preview top(launch(ap::AssetView::Top, 1));
  ASSERT_TRUE(top.start());
  top.host.hold({kA, kUp, kW});
  ASSERT_TRUE(top.preview.frame(top.host, 1.0f));
  top.host.input = std::unexpected(qorv_host_api::HostInputError{qorv_host_api::HostInputError::Kind::InvalidSnapshot});
  ASSERT_TRUE(top.preview.frame(top.host, 1.0f));
  EXPECT_EQ(top.preview.orbit().yaw, 131.18593f);
  EXPECT_EQ(top.preview.orbit().pitch, 45.542385f);
  EXPECT_EQ(top.preview.orbit().distance, 18.0f);

  Preview beauty(launch(ap::AssetView::Beauty, 1));
  ASSERT_TRUE(beauty.start());
  beauty.host.input = std::unexpected(qorv_host_api::HostInputError{qorv_host_api::HostInputError::Kind::HostRejected, 4});
  EXPECT_EQ(beauty.preview.frame(beauty.host, 0.1f), std::unexpected(76u));
  beauty.host.input = std::optional<qorv_host_api::HostInputSnapshot>{};  // no input: no key held
  EXPECT_TRUE(beauty.preview.frame(beauty.host, 0.1f));
  EXPECT_EQ(beauty.preview.orbit().yaw, 131.18593f);
}

// Walks through the whole sweep frame by frame: 45 frames until the first sample, one degree per
// frame up to frame 45 + 360 = 405, then five more frames to see that the end is held and reported
// again.
TEST(AssetPreviewFrame, TheThrusterOrbitSweepsOnceAndKeepsReportingItsEnd) {
  Preview p({ap::AssetView::Beauty, ap::AssetTeam::Neutral, ap::AssetControl::BoostForward, 2, 0.0f,
             ap::AssetLaunchState::ThrusterOrbit});
  ASSERT_TRUE(p.start());
  // Keys are not read during the sweep.
  p.host.input = std::unexpected(qorv_host_api::HostInputError{qorv_host_api::HostInputError::Kind::InvalidSnapshot});
  const std::string passed =
      "[thruster-orbit] passed fixture=asset-preview-actuator-orbit-v1 samples=25 degrees=360 view=beauty "
      "control=boost-forward rendererOwned=true";
  std::vector<std::string> samples;
  std::uint32_t first_passed = 0;
  for (std::uint32_t frame = 1; frame <= 410; ++frame) {
    // Cleared before each frame, so that the lines read back below belong to this frame alone.
    p.host.logs.clear();
    ASSERT_TRUE(p.preview.frame(p.host, 1.0f / 60.0f)) << frame;
    EXPECT_EQ(p.preview.orbit_counter(), frame);
    // The test for 45 must come first: the subtraction is unsigned, so at frame 44 it would wrap
    // to a huge number and min would give 360 instead of 0.
    const float completed = frame < 45 ? 0.0f : static_cast<float>(std::min(frame - 45, 360u));
    // Exact equality holds because yaw takes whole degrees, which a float stores exactly. It also
    // pins the sweep to the frame count: adding up 1/60 s steps would collect rounding errors.
    ASSERT_EQ(p.preview.orbit().yaw, completed - 90.0f) << frame;
    EXPECT_EQ(p.preview.orbit().pitch, 20.0f);
    EXPECT_EQ(p.preview.orbit().distance, 24.0f);
    const auto lines = p.host.tooling_lines();
    // After the sweep every frame repeats sample 24 with its own frame number, followed by the
    // passed line, while the angle stays at 270.
    if (frame > 405) {
      EXPECT_EQ(lines, (std::vector<std::string>{
                           "[thruster-orbit] sample index=24 frame=" + std::to_string(frame) +
                               " azimuth=270 completedDegrees=360 rendererOwned=true",
                           passed}))
          << frame;
      // Keeps the repeated end samples out of `samples`, so the count below covers only the sweep
      // itself.
      continue;
    }
    for (const auto& line : lines) {
      if (line == passed) {
        // Keeps the first frame that reported the pass. Frame 405 logs both the last sample and
        // this line, so the sweep ends in the frame that completes it.
        if (first_passed == 0) first_passed = frame;
      } else {
        samples.push_back(line);
      }
    }
  }
  EXPECT_EQ(first_passed, 405u);
  // One sample every 15 degrees with both ends included: 360 / 15 + 1 = 25. Sample 10 is therefore
  // at 150 degrees, frame 45 + 150 = 195, azimuth -90 + 150 = 60.
  ASSERT_EQ(samples.size(), 25u);
  EXPECT_EQ(samples[0], "[thruster-orbit] sample index=00 frame=45 azimuth=-90 completedDegrees=0 rendererOwned=true");
  EXPECT_EQ(samples[1], "[thruster-orbit] sample index=01 frame=60 azimuth=-75 completedDegrees=15 rendererOwned=true");
  EXPECT_EQ(samples[10],
            "[thruster-orbit] sample index=10 frame=195 azimuth=60 completedDegrees=150 rendererOwned=true");
  EXPECT_EQ(samples[24],
            "[thruster-orbit] sample index=24 frame=405 azimuth=270 completedDegrees=360 rendererOwned=true");
}

}  // namespace
}  // namespace asset_preview_start_test
