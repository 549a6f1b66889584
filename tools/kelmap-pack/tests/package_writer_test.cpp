#include "kelmap_pack/package_writer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qorv_arena_data/kelmap/prepare_kelmap.h"
#include "qorv_testing/files.h"
#include "qorv_testing/process.h"
#include "unzip_check.h"

namespace package_writer_test {
namespace {

namespace kelmap = qorv_arena_data::kelmap;
using Bytes = std::vector<std::uint8_t>;

const std::filesystem::path kRoot = QORV_SOURCE_DIR;

std::string default_arena() { return qorv_testing::read_text(kRoot / "assets/maps/rift-crucible.runtime-arena.json"); }
Bytes preview_png() { return qorv_testing::read_file(kRoot / "arena-data/kelmap/tests/data/preview.png"); }

std::filesystem::path scratch_dir(const std::string& name) {
  const auto dir = std::filesystem::temp_directory_path() / ("kelmap-pack-test-" + std::to_string(::getpid()) + "-" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

qorv_testing::CapturedOutcome pack(const std::string& arguments) {
  return qorv_testing::run_captured(std::string(QORV_BIN_DIR) + "/kelmap-pack " + arguments);
}

TEST(KelMapPack, RebuildingTheCheckedInPackagesGivesIdenticalBytes) {
  // `kelmap-pack --all` writes into a copy of the tree; the checked-in files
  // must come out byte for byte.
  const auto copy = scratch_dir("all");
  for (const auto& map : kelmap_pack::packaged_maps()) {
    std::filesystem::create_directories((copy / map.arena).parent_path());
    std::filesystem::copy_file(kRoot / map.arena, copy / map.arena);
  }
  ASSERT_EQ(pack("--all " + copy.string()).status, 0);
  for (const auto& map : kelmap_pack::packaged_maps()) {
    const Bytes checked_in = qorv_testing::read_file(kRoot / map.package);
    EXPECT_EQ(qorv_testing::read_file(copy / map.package), checked_in) << map.package;
    EXPECT_TRUE(kelmap_pack_test::unzip_accepts(checked_in, "checked-in")) << map.package;
  }
  std::filesystem::remove_all(copy);
}

TEST(KelMapPack, UnzipAndAdmissionAcceptPackagesWithAndWithoutPreview) {
  const auto dir = scratch_dir("preview");
  const std::string arena = (kRoot / "assets/maps/rift-crucible.runtime-arena.json").string();
  const std::string png = (kRoot / "arena-data/kelmap/tests/data/preview.png").string();
  const std::string plain = (dir / "plain.kelmap").string();
  const std::string previewed = (dir / "previewed.kelmap").string();
  ASSERT_EQ(pack(arena + " " + plain + " --title 'Rift Crucible' --author Vortanis").status, 0);
  ASSERT_EQ(pack(arena + " " + previewed + " --title 'Rift Crucible' --author Vortanis --preview " + png).status, 0);

  for (const auto& [path, entries] : {std::pair{plain, 2u}, std::pair{previewed, 3u}}) {
    const Bytes bytes = qorv_testing::read_file(path);
    EXPECT_TRUE(kelmap_pack_test::unzip_accepts(bytes, std::to_string(entries))) << path;
    const auto admitted = kelmap::prepare_kelmap(bytes, {});
    ASSERT_TRUE(admitted) << path << ": " << admitted.error().message;
    EXPECT_EQ(admitted->manifest.preview.has_value(), entries == 3u);
  }
  EXPECT_EQ(qorv_testing::run_command("unzip -p " + previewed + " preview.png").out.size(), preview_png().size());
  std::filesystem::remove_all(dir);
}

TEST(KelMapPack, StoresTheCanonicalArenaWhateverItsSpacing) {
  const std::string arena = default_arena();
  std::string spaced = " \n" + arena + "\n";
  spaced.insert(1 + 2, "  ");  // after the opening brace
  const auto a = kelmap_pack::pack_arena(arena, {"Rift Crucible", "Vortanis", {}});
  const auto b = kelmap_pack::pack_arena(spaced, {"Rift Crucible", "Vortanis", {}});
  ASSERT_TRUE(a);
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(*a, *b);
}

TEST(KelMapPack, RefusesWhatAdmissionWouldRefuse) {
  const std::string arena = default_arena();
  std::string foreign_pack = arena;
  foreign_pack.replace(foreign_pack.find("power-grid-industrial"), 21, "qorv-core-platforms");
  std::string no_generator = arena;
  const std::string generator = "\"generatorVersion\":\"arena-gen-v2\",";
  no_generator.replace(no_generator.find(generator), generator.size(), "");
  struct Row {
    const char* what;
    std::string arena;
    kelmap_pack::PackOptions options;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"malformed arena", "{", {"T", "A", {}}, "runtime arena JSON is malformed"},
      {"unsupported module pack", foreign_pack, {"T", "A", {}}, "portable map dependency is unsupported"},
      {"no generator version", no_generator, {"T", "A", {}},
       "arena compatibility block names no ruleset or generator version"},
      {"blank title", arena, {"  ", "A", {}}, "portable map manifest text field is invalid"},
      {"preview that is not PNG", arena, {"T", "A", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 1}},
       "portable map preview is not a bounded PNG"},
  };
  for (const auto& row : rows) {
    const auto packed = kelmap_pack::pack_arena(row.arena, row.options);
    ASSERT_FALSE(packed) << row.what;
    EXPECT_EQ(packed.error(), row.error) << row.what;
  }
}

TEST(KelMapPack, CommandLineFailuresExitNonZero) {
  const std::string arena = (kRoot / "assets/maps/rift-crucible.runtime-arena.json").string();
  const auto dir = scratch_dir("failures");
  const std::string out = (dir / "x.kelmap").string();
  struct Row {
    std::string arguments;
    int status;
    std::string err;
  };
  const std::string usage =
      "usage: kelmap-pack ARENA.json OUT.kelmap --title TEXT --author TEXT [--preview FILE.png] | "
      "kelmap-pack --all ROOT\n";
  const std::string malformed = (dir / "malformed.json").string();
  const std::string gif = (dir / "preview.gif").string();
  std::ofstream(malformed) << "{";
  std::ofstream(gif) << "GIF89a";
  const std::vector<Row> rows = {
      {"", 2, usage},
      {arena + " " + out + " --title T", 2, usage},
      {arena + " " + out + " --title T --author A --colour red", 2, usage},
      {"/nonexistent/arena.json " + out + " --title T --author A", 2,
       "kelmap-pack: /nonexistent/arena.json: no such file\n"},
      {arena + " " + out + " --title T --author A --preview /nonexistent/p.png", 2,
       "kelmap-pack: /nonexistent/p.png: no such file\n"},
      {arena + " " + (dir / "absent" / "x.kelmap").string() + " --title T --author A", 2,
       "kelmap-pack: " + (dir / "absent" / "x.kelmap").string() + ": cannot be written: No such file or directory\n"},
      {malformed + " " + out + " --title T --author A", 1,
       "kelmap-pack: " + malformed + ": refused: runtime arena JSON is malformed\n"},
      {arena + " " + out + " --title T --author A --preview " + gif, 1,
       "kelmap-pack: " + arena + ": refused: portable map preview is not a bounded PNG\n"},
      {"--all " + (dir / "no-root").string(), 2,
       "kelmap-pack: " + (dir / "no-root" / kelmap_pack::packaged_maps()[0].arena).string() + ": no such file\n"},
  };
  for (const auto& row : rows) {
    const auto outcome = pack(row.arguments);
    EXPECT_EQ(outcome.status, row.status) << row.arguments;
    EXPECT_EQ(outcome.out, "") << row.arguments;
    EXPECT_EQ(outcome.err, row.err) << row.arguments;
  }
  EXPECT_FALSE(std::filesystem::exists(out)) << "nothing is written for a failed run";
  EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
  std::filesystem::remove_all(dir);
}

}  // namespace

}  // namespace package_writer_test
