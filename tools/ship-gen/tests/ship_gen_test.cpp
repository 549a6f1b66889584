// The game's ship as checked in is exactly what ship-gen writes, and every
// digest, count and bound in its manifest is true of the files it names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "qorv_json/json.h"
#include "qorv_testing/files.h"
#include "vevo_daza_dove/number_text.h"
#include "vevo_daza_dove/prepare.h"
#include "veva_varu/sha256.h"

namespace ship_gen_test {
namespace {

namespace fs = std::filesystem;

// The checked-in folder is found from the source directory fixed at build time, so the working
// directory of the test does not matter.
const fs::path kShipDir = fs::path(QORV_SOURCE_DIR) / "assets/models/ship/re-d2-erozivadev";

// Paths are made relative to their root so that listings of two different folders can be compared
// directly.
std::vector<fs::path> relative_files(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& f : qorv_testing::files_below(dir)) out.push_back(fs::relative(f, dir));
  return out;
}

TEST(ShipGen, RegeneratingGivesTheCheckedInBytes) {
  // The process id keeps test runs that overlap from writing into the same folder.
  const fs::path out = fs::temp_directory_path() / ("ship-gen-test-" + std::to_string(::getpid()));
  // A folder left by an earlier process with the same id could hold extra files and spoil the
  // comparison of the listings.
  fs::remove_all(out);
  const std::string command = std::string(QORV_BIN_DIR) + "/ship-gen " + out.string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  const auto generated = relative_files(out);
  // Catches files missing on either side as well as extra ones. It stops the test on a mismatch,
  // so the loop below only opens files that exist in both folders.
  ASSERT_EQ(generated, relative_files(kShipDir));
  for (const auto& file : generated) {
    EXPECT_EQ(qorv_testing::read_file(out / file), qorv_testing::read_file(kShipDir / file))
        << file << " differs from a fresh ship-gen run; run ship-gen " << kShipDir;
  }
  fs::remove_all(out);
}

// The JSON chunk of a GLB file (a document that reads `glb`).
qorv_json::Document glb_json(const std::vector<std::uint8_t>& glb) {
  // The checks here are EXPECT because gtest's ASSERT macros return without a value and cannot be
  // used in a function that returns one.
  EXPECT_GE(glb.size(), 20u);
  // Five words cover the 12-byte file header and the first chunk's length and type, in that order,
  // so the JSON text starts at byte 20.
  std::uint32_t header[5];
  std::memcpy(header, glb.data(), sizeof header);
  EXPECT_EQ(header[0], 0x46546C67u);
  EXPECT_EQ(header[1], 2u);
  EXPECT_EQ(header[2], glb.size());
  EXPECT_EQ(header[4], 0x4E4F534Au);
  // The chunk may end in padding spaces, which JSON permits after the root value.
  auto json = qorv_json::parse(std::string_view(reinterpret_cast<const char*>(glb.data()) + 20, header[3]));
  EXPECT_TRUE(json);
  return json ? *std::move(json) : qorv_json::Document();
}

TEST(ShipGen, ManifestDescribesTheRenderFilesBesideIt) {
  const auto ship = vevo_daza_dove::prepare(qorv_testing::read_text(kShipDir / "ship.runtime.json"));
  ASSERT_TRUE(ship) << vevo_daza_dove::debug_string(ship.error());
  for (const auto& resource : ship->manifest().render_resources) {
    SCOPED_TRACE(resource.path);
    const auto bytes = qorv_testing::read_file(kShipDir / resource.path);
    EXPECT_EQ(veva_varu::sha256::to_hex(veva_varu::sha256::digest(bytes)), resource.sha256);
    // The document refers to the bytes it was read from, so they are kept in a named variable for
    // the whole loop body.
    const auto document = glb_json(bytes);
    const qorv_json::Value& json = document.root();
    const auto meshes = json.find("meshes")->items();
    ASSERT_EQ(meshes.size(), 1u);
    EXPECT_EQ(meshes[0].find("primitives")->items().size(), static_cast<std::size_t>(resource.primitive_count));
    // Every vertex carries its face's normal beside its position: the
    // renderer draws nothing without normals and indices.
    const auto accessors = json.find("accessors")->items();
    const qorv_json::Value& primitive = meshes[0].find("primitives")->items()[0];
    const auto attributes = primitive.find("attributes");
    ASSERT_TRUE(attributes);
    ASSERT_TRUE(attributes->find("POSITION"));
    ASSERT_TRUE(attributes->find("NORMAL"));
    ASSERT_TRUE(primitive.find("indices"));
    // The texts are accessor positions; fixing them at 0, 1 and 2 is what lets the checks below
    // index the accessor list directly.
    EXPECT_EQ(attributes->find("POSITION")->text(), "0");
    EXPECT_EQ(attributes->find("NORMAL")->text(), "1");
    EXPECT_EQ(primitive.find("indices")->text(), "2");
    EXPECT_EQ(accessors[0].find("count")->text(), std::to_string(resource.vertex_count));
    EXPECT_EQ(accessors[1].find("count")->text(), std::to_string(resource.vertex_count));
    EXPECT_EQ(accessors[2].find("count")->text(), std::to_string(resource.index_count));
    const auto min = accessors[0].find("min")->items();
    const auto max = accessors[0].find("max")->items();
    using vevo_daza_dove::number_text::to_f64;
    // Exact equality is right here: the box coordinates are multiples of 1/16, which float, double
    // and the decimal text all hold without rounding, for example -9.375.
    EXPECT_EQ(to_f64(min[0].text()), resource.bounds.minimum.x);
    EXPECT_EQ(to_f64(min[1].text()), resource.bounds.minimum.y);
    EXPECT_EQ(to_f64(min[2].text()), resource.bounds.minimum.z);
    EXPECT_EQ(to_f64(max[0].text()), resource.bounds.maximum.x);
    EXPECT_EQ(to_f64(max[1].text()), resource.bounds.maximum.y);
    EXPECT_EQ(to_f64(max[2].text()), resource.bounds.maximum.z);
  }
}

}  // namespace

}  // namespace ship_gen_test
