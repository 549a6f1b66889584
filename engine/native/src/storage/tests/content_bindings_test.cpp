// The content bindings of a desktop client and of a dedicated server: every
// resource kind with and without a locator, the content kinds on real files,
// the QRN1 descriptor's golden bytes, asset-preview locators and the document
// filter.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_native/content_bindings.h"
#include "qorv_native/file_reads.h"
#include "qorv_native/packaged_launch_descriptor.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"

namespace content_bindings_test {
namespace {

namespace b = qorv_entry_abi::bytes;
namespace cb = qorv_native::content_bindings;
using qorv_native::ContentBindings;
using qorv_native::ContentBindingsLaunchConfig;

// A real file from the source tree, so the tests that read it need the sources where
// QORV_SOURCE_DIR says.
const std::string kArena = std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json";

// A failed initialisation is recorded as a test failure, but the bindings are still returned and
// the test goes on. The caller owns them.
std::unique_ptr<ContentBindings> make(const ContentBindingsLaunchConfig& config) {
  auto bindings = std::make_unique<ContentBindings>();
  EXPECT_TRUE(qorvContentBindingsInitialize(bindings.get(), &config));
  return bindings;
}

// What the desktop client fills.
ContentBindingsLaunchConfig client_config() {
  // The community paths and the pilot start stay unset, which is why kinds 1 and 2 are absent for
  // the client in the rows. The strings are literals, so the pointers stay valid after the return.
  ContentBindingsLaunchConfig c;
  c.runtime_arena_path = "/opt/vortanis/assets/maps/rift-crucible.runtime-arena.json";
  c.ship_manifest_path = "assets/models/ship/re-d2-erozivadev/ship.runtime.json";
  c.packaged_catalogue_path = "/opt/vortanis/MapCatalogue.json";
  c.packaged_current_arena = "player-selected";
  c.packaged_launch_flags = 1;
  c.tooling_watch_path = "/work/watch.json";
  c.tooling_selection_path = "/work/selection.json";
  c.asset_preview_path = "/work/preview/hull.glb";
  c.asset_preview_manifest_path = "/work/preview/manifest.json";
  c.forge_blueprint_path = "assets/models/ship/re-d2-erozivadev/blueprint.ship.json";
  c.forge_structure_path = "assets/authoring/structures/reference/hangar-complex-v1.structure.json";
  c.forge_authored_arena_path = "assets/authoring/arenas/authored/01-iron-meridian.arena.json";
  c.forge_module_pack_path = "assets/authoring/arenas/reference/power-grid-industrial.modulepack.json";
  c.forge_catalogue_path = "assets/catalogues/qorv-forge-v1.json";
  c.asset_root = "assets";
  return c;
}

// What the dedicated server fills.
ContentBindingsLaunchConfig server_config() {
  // No asset root, packaged catalogue, forge or tooling path is set here. The rows for those kinds
  // therefore expect the server to answer absent or refused where the client finds a path.
  ContentBindingsLaunchConfig c;
  c.runtime_arena_path = "/srv/maps/duel.runtime-arena.json";
  c.ship_manifest_path = "assets/models/ship/re-d2-erozivadev/ship.runtime.json";
  c.scripted_pilot_start_path = "/srv/pilot-start.txt";
  c.community_config_path = "/srv/community/server.json";
  c.community_map_catalogue_path = "/srv/community/MapCatalogue.json";
  c.community_map_root = "/srv/community/maps";
  return c;
}

// A row that gives only a status expects an empty path, because of the default here.
struct Answer {
  std::uint32_t status;
  const char* path = "";
};

// A locator of nullopt is sent as a null pointer with length 0, which asks for the configured path
// itself. Each row is run against both hosts.
struct Row {
  std::uint32_t kind;
  std::optional<std::string> locator;
  Answer client;
  Answer server;
};

// Status 1 says that the host has nothing for the kind, and 4 that the request itself is not
// accepted. Many kinds give 1 without a locator and 4 with one.
const Answer kAbsent{1};
const Answer kRefused{4};

// How a locator is used depends on the kind. Kind 3 is joined to the directory of the community
// configuration, so "arenas/duel.json" becomes "/srv/community/arenas/duel.json"; kind 4 takes a
// bare file name below the map root; kind 8 takes a bare name beside the configured arena; kinds
// 11, 18 and 20 go below the asset root. Kind 12 takes a full path: the configured arena or, for
// the client, also a file directly in the Maps directory beside its catalogue.
const Row kRows[] = {
    {0, std::nullopt, kAbsent, kAbsent},
    {0, "x", kAbsent, kAbsent},
    {1, std::nullopt, kAbsent, {0, "/srv/community/server.json"}},
    {1, "x", kRefused, kRefused},
    {2, std::nullopt, kAbsent, {0, "/srv/community/MapCatalogue.json"}},
    {2, "x", kRefused, kRefused},
    {3, std::nullopt, kRefused, kRefused},
    {3, "arenas/duel.json", kRefused, {0, "/srv/community/arenas/duel.json"}},
    {3, "../shared/duel.json", kRefused, {0, "/srv/community/../shared/duel.json"}},
    {3, "/elsewhere/duel.json", kRefused, {0, "/elsewhere/duel.json"}},
    {3, "C:/duel.json", kRefused, {0, "/srv/community/C:/duel.json"}},  // only '/' makes a path absolute
    {4, "duel.kelmap", kRefused, {0, "/srv/community/maps/duel.kelmap"}},
    {4, "sub/duel.kelmap", kRefused, kRefused},
    {4, "..", kRefused, kRefused},
    {4, ".", kRefused, kRefused},
    {4, std::nullopt, kRefused, kRefused},
    {5, std::nullopt, {0, "assets/models/ship/re-d2-erozivadev/blueprint.ship.json"}, kAbsent},
    {5, "x", kRefused, kRefused},
    {6, std::nullopt, kAbsent, kAbsent},
    {6, "x", kAbsent, kAbsent},
    {7, std::nullopt, {0, "assets/authoring/structures/reference/hangar-complex-v1.structure.json"}, kAbsent},
    {8, std::nullopt, {0, "assets/authoring/arenas/authored/01-iron-meridian.arena.json"}, kAbsent},
    {8, "second.arena.json", {0, "assets/authoring/arenas/authored/second.arena.json"}, kRefused},
    {8, "a.arena.json", {0, "assets/authoring/arenas/authored/a.arena.json"}, kRefused},
    {8, "arena.json", kRefused, kRefused},
    {8, "../x.arena.json", kRefused, kRefused},
    {8, "x.structure.json", kRefused, kRefused},
    {9, std::nullopt, {0, "assets/authoring/arenas/reference/power-grid-industrial.modulepack.json"}, kAbsent},
    {10, std::nullopt, {0, "assets/catalogues/qorv-forge-v1.json"}, kAbsent},
    {11, "models/ships/hull.glb", {0, "assets/models/ships/hull.glb"}, kRefused},
    {11, "models/ships/hull_2.lod-1.qvmt", {0, "assets/models/ships/hull_2.lod-1.qvmt"}, kRefused},
    {11, "models//hull.glb", kRefused, kRefused},
    {11, "models/./hull.glb", kRefused, kRefused},
    {11, "models/../hull.glb", kRefused, kRefused},
    {11, "models/hull.glb/", kRefused, kRefused},
    {11, "sounds/hull.glb", kRefused, kRefused},
    {11, "models/hull.png", kRefused, kRefused},
    {11, "models/hull glb.glb", kRefused, kRefused},
    {11, std::nullopt, kRefused, kRefused},
    {12, std::nullopt, {0, "/opt/vortanis/assets/maps/rift-crucible.runtime-arena.json"},
     {0, "/srv/maps/duel.runtime-arena.json"}},
    {12, "/opt/vortanis/assets/maps/rift-crucible.runtime-arena.json",
     {0, "/opt/vortanis/assets/maps/rift-crucible.runtime-arena.json"}, kRefused},
    {12, "/srv/maps/duel.runtime-arena.json", kRefused, {0, "/srv/maps/duel.runtime-arena.json"}},
    {12, "/opt/vortanis/Maps/rift-crucible.runtime-arena.json",
     {0, "/opt/vortanis/Maps/rift-crucible.runtime-arena.json"}, kRefused},
    {12, "/opt/vortanis/Maps/a.runtime-arena.json", {0, "/opt/vortanis/Maps/a.runtime-arena.json"}, kRefused},
    {12, "/opt/vortanis/Maps/.a.runtime-arena.json", kRefused, kRefused},
    {12, "/opt/vortanis/Maps/sub/rift-crucible.runtime-arena.json", kRefused, kRefused},
    {12, "/opt/vortanis/Maps/rift crucible.runtime-arena.json", kRefused, kRefused},
    {12, "/opt/vortanis/Maps/rift-crucible.arena.json", kRefused, kRefused},
    {12, "Maps/rift-crucible.runtime-arena.json", kRefused, kRefused},
    {13, std::nullopt, {0, "/opt/vortanis/MapCatalogue.json"}, kAbsent},
    {13, "x", kAbsent, kAbsent},
    {14, std::nullopt, {0, "/work/watch.json"}, kAbsent},
    {14, "x", kAbsent, kAbsent},
    {15, std::nullopt, {0, "/work/selection.json"}, kAbsent},
    {15, "x", kAbsent, kAbsent},
    {16, std::nullopt, {0, "/work/preview/manifest.json"}, kAbsent},
    {16, "x", kAbsent, kAbsent},
    {17, std::nullopt, {0, "assets/catalogues/qorv-runtime-models-v1.json"}, kRefused},
    {17, "x", kRefused, kRefused},
    {18, "models/props/crate.glb", {0, "assets/models/props/crate.glb"}, kRefused},
    {19, std::nullopt, {0, "/work/preview/hull.glb"}, kAbsent},
    {19, "x", kRefused, kRefused},
    {20, "sounds/engine/hum.wav", {0, "assets/sounds/engine/hum.wav"}, kRefused},
    {20, "sounds/engine/hum.mp3", {0, "assets/sounds/engine/hum.mp3"}, kRefused},
    {20, "sounds/engine/hum.ogg", kRefused, kRefused},
    {20, "models/engine/hum.wav", kRefused, kRefused},
    {21, std::nullopt, kAbsent, kAbsent},
    {0xFFFF0001, "generated/x", kAbsent, kAbsent},
};

// Sends the locator with its length, as the interface expects, and returns the path that was
// written next to the status.
std::uint32_t resolve(const ContentBindings& bindings, std::uint32_t kind, const std::optional<std::string>& locator,
                      std::string& path) {
  char out[cb::kPathBytes];
  // Filled with a visible character, so a call that leaves the buffer untouched cannot pass for
  // one that emptied it.
  std::memset(out, 'z', sizeof out);
  const std::uint32_t status =
      resolveResourcePath(&bindings, kind, locator ? locator->data() : nullptr,
                          locator ? static_cast<std::uint32_t>(locator->size()) : 0, out);
  path = out;
  return status;
}

TEST(ContentBindings, EveryResourceKindForClientAndServer) {
  qorv_testing::ScopedEnvironment env;
  // The home directory is fixed before the bindings are made, so the result does not depend on the
  // account that runs the test.
  env.set_home("/home/pilot");
  const auto client = make(client_config());
  const auto server = make(server_config());
  for (const Row& row : kRows) {
    for (const bool is_server : {false, true}) {
      const ContentBindings& bindings = is_server ? *server : *client;
      const Answer& expected = is_server ? row.server : row.client;
      SCOPED_TRACE((is_server ? "server kind " : "client kind ") + std::to_string(row.kind) + " locator " +
                   row.locator.value_or("(none)"));
      std::string path;
      EXPECT_EQ(resolve(bindings, row.kind, row.locator, path), expected.status);
      EXPECT_EQ(path, expected.path) << "the output is empty on every refusal";
      // The grant answers with the same status, and its record stays zero
      // on a refusal.
      alignas(8) std::array<std::uint8_t, 32> grant{};
      // Starts from bytes that are not zero, so the comparison after a refusal shows that the call
      // cleared the record.
      grant.fill(0xCD);
      // grantResource takes a pointer that is not const, unlike resolveResourcePath, hence the
      // cast.
      const std::uint32_t granted =
          grantResource(const_cast<ContentBindings*>(&bindings), row.kind, row.locator ? row.locator->data() : nullptr,
                        row.locator ? static_cast<std::uint32_t>(row.locator->size()) : 0, grant.data());
      EXPECT_EQ(granted, expected.status);
      if (granted == 0) {
        // A granted record holds a pointer at byte 8 and at byte 24 a function that takes it. It
        // is called once for each grant, and a refused record must not get here because both
        // fields are zero.
        b::load_function<void (*)(void*)>(grant.data(), 24)(b::load_pointer(grant.data(), 8));
      } else {
        EXPECT_EQ(grant, (std::array<std::uint8_t, 32>{}));
      }
    }
  }
}

TEST(ContentBindings, LocatorAndArgumentRefusals) {
  const auto client = make(client_config());
  char out[cb::kPathBytes];
  // All four are sent as kind 11: a backslash, the control bytes 1 and 127, and a locator of 4,097
  // bytes.
  for (const std::string& bad : {std::string("models\\hull.glb"), std::string("models/\x01.glb"),
                                std::string("models/\x7f.glb"), std::string(4097, 'm')}) {
    EXPECT_EQ(resolveResourcePath(client.get(), 11, bad.data(), static_cast<std::uint32_t>(bad.size()), out), 4u);
  }
  // Pointer and length have to agree: both set, or null with 0. Either one alone is refused, even
  // for a kind that answers without a locator.
  EXPECT_EQ(resolveResourcePath(client.get(), 12, nullptr, 5, out), 4u) << "a length without a locator";
  EXPECT_EQ(resolveResourcePath(client.get(), 12, "x", 0, out), 4u) << "a locator without a length";
  EXPECT_EQ(resolveResourcePath(nullptr, 12, nullptr, 0, out), 4u);
  EXPECT_EQ(resolveResourcePath(client.get(), 12, nullptr, 0, nullptr), 4u);
  // A built path of 4,096 bytes does not fit.
  auto config = client_config();
  // The root is 4,051 bytes long. With '/' and the 41-byte locator that makes 4,093, which leaves
  // room for the NUL in 4,096; the 44-byte locator makes 4,096 and leaves none. That is status 2,
  // not the 4 of a malformed request.
  const std::string root = "/" + std::string(4050, 'r');
  config.asset_root = root.c_str();
  const auto deep = make(config);
  const std::string locator = "models/" + std::string(30, 'a') + ".glb";  // root + '/' + 41 bytes = 4,093
  EXPECT_EQ(resolveResourcePath(deep.get(), 11, locator.data(), static_cast<std::uint32_t>(locator.size()), out), 0u);
  const std::string longer = "models/" + std::string(33, 'a') + ".glb";  // 4,096
  EXPECT_EQ(resolveResourcePath(deep.get(), 11, longer.data(), static_cast<std::uint32_t>(longer.size()), out), 2u);
}

TEST(ContentBindings, InitialisationRefusesBadStrings) {
  auto bindings = std::make_unique<ContentBindings>();
  auto config = client_config();
  // An empty string is refused although a null pointer is fine, since null is how a path is left
  // unset. The long one has 4,096 bytes and leaves no room for a NUL.
  for (const std::string& bad : {std::string(""), std::string("tab\there"), std::string("del\x7f"),
                                std::string(4096, 'p')}) {
    // One field is spoiled in a configuration that is otherwise good, so the refusal can only come
    // from this string.
    config.tooling_watch_path = bad.c_str();
    EXPECT_FALSE(qorvContentBindingsInitialize(bindings.get(), &config)) << bad.size();
  }
  EXPECT_FALSE(qorvContentBindingsInitialize(nullptr, &config));
  // Having no configuration at all is valid and leaves the paths empty and the flags at 0. The
  // same bindings object is used again after the refused attempts above.
  ASSERT_TRUE(qorvContentBindingsInitialize(bindings.get(), nullptr));
  EXPECT_EQ(bindings->runtime_arena_path[0], '\0');
  EXPECT_EQ(bindings->packaged_launch_flags, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bindings->storage + qorv_native::storage::kScreenshotPrefix)),
            "QORV") << "the storage record heads the bindings";
}

// The table holds pointers into the bindings and copies nothing from them here, so the bindings
// must stay alive as long as the table is used.
TEST(ContentBindings, TableOverTheRecord) {
  const auto client = make(client_config());
  alignas(8) std::array<std::uint8_t, cb::kSize> table{};
  EXPECT_EQ(qorvContentBindingsTable(table.data(), client.get()), table.data());
  EXPECT_EQ(b::load_u32(table.data(), 0), 1u);
  // The table states its own size in bytes next to its version, so a change to its layout has to
  // change this number.
  EXPECT_EQ(b::load_u32(table.data(), 4), 104u);
  // Both groups have the same 24-byte layout: version at 0, size at 4, context pointer at 8 and
  // function at 16. The context is the bindings object, which the functions get as their first
  // argument.
  for (const std::size_t group : {cb::kContentGroup, cb::kResourceGroup}) {
    EXPECT_EQ(b::load_u32(table.data(), group), 1u);
    EXPECT_EQ(b::load_u32(table.data(), group + 4), 24u);
    EXPECT_EQ(b::load_pointer(table.data(), group + 8), client.get());
  }
  EXPECT_EQ(b::load_function<cb::ContentReadFunction>(table.data(), cb::kContentGroup + 16), &qorvContentReadV1);
  EXPECT_EQ(b::load_function<cb::ResourceReadFunction>(table.data(), cb::kResourceGroup + 16),
            &qorvContentReadResourceV1);
  EXPECT_EQ(b::load_function<cb::AssetResolverFunction>(table.data(), cb::kAssetResolver), &qorvContentResolveAssetV1);
  // Points at the storage record inside the bindings, not at a copy.
  EXPECT_EQ(b::load_pointer(table.data(), cb::kStorage), client->storage);
  EXPECT_EQ(b::load_function<cb::DocumentFilterFunction>(table.data(), cb::kDocumentFilter), &qorvDocumentFilter);
  EXPECT_EQ(b::load_function<cb::ResourceGrantFunction>(table.data(), cb::kResourceGrant), &grantResource);
}

// Reads in two steps: a call without a buffer asks for the size, and a second call with a buffer
// of that size fetches the bytes. When the first step fails, its status is returned and `out`
// keeps its old contents.
std::uint32_t read_content(void* bindings, std::uint32_t kind, std::string& out) {
  // Starts at a value that is not 0, so the check below shows that a failed call sets the size to
  // 0.
  std::uint64_t size = 99;
  const std::uint32_t asked = qorvContentReadV1(bindings, kind, nullptr, 0, &size);
  if (asked != 0) {
    EXPECT_EQ(size, 0u);
    return asked;
  }
  // An empty file gives a buffer of 0 bytes, and the second call may then pass a null pointer with
  // capacity 0, which is a valid size question.
  std::vector<char> buffer(size);
  const std::uint32_t status = qorvContentReadV1(bindings, kind, buffer.data(), buffer.size(), &size);
  out.assign(buffer.data(), size);
  return status;
}

TEST(ContentBindings, ContentKindsOnRealFiles) {
  qorv_testing::ScratchDirectory dir;
  const std::string manifest = "{\"ship\":1}";
  qorv_testing::write_text(dir / "ship.json", manifest);
  qorv_testing::write_text(dir / "pilot.txt", "start 12 40 -3\nsecond line\n");
  // The first line has 300 bytes, more than the 255 that a pilot start can return.
  qorv_testing::write_text(dir / "long-pilot.txt", std::string(300, 'p') + "\nnext\n");
  qorv_testing::write_text(dir / "empty.txt", "");
  const std::string ship = dir / "ship.json";
  const std::string pilot = dir / "pilot.txt";
  ContentBindingsLaunchConfig config;
  // These paths point into strings of this test, so those strings have to be declared before the
  // bindings are made and outlive each use of `config`.
  config.runtime_arena_path = kArena.c_str();
  config.ship_manifest_path = ship.c_str();
  config.scripted_pilot_start_path = pilot.c_str();
  config.packaged_catalogue_path = "/opt/vortanis/MapCatalogue.json";
  const auto bindings = make(config);
  std::string out;
  EXPECT_EQ(read_content(bindings.get(), 1, out), 0u);
  EXPECT_TRUE(out == qorv_testing::read_text(kArena));
  EXPECT_EQ(read_content(bindings.get(), 3, out), 0u);
  EXPECT_EQ(out, manifest);
  EXPECT_EQ(read_content(bindings.get(), 4, out), 0u);
  EXPECT_EQ(out, "start 12 40 -3\n") << "the first line with its line feed";
  EXPECT_EQ(read_content(bindings.get(), 5, out), 0u);
  // The three parts are the format's name, the launch flags and the catalogue path, each ended by
  // a line feed. No current arena is configured, so nothing follows.
  EXPECT_EQ(out, "QRN1\n0\n/opt/vortanis/MapCatalogue.json\n");
  EXPECT_EQ(read_content(bindings.get(), 2, out), 1u) << "the launch plan is the host's";
  EXPECT_EQ(read_content(bindings.get(), 6, out), 1u);
  std::array<char, 4> small{};
  std::uint64_t size = 0;
  // Four bytes are too few for either kind, and the call answers 2 instead of returning part of
  // the data.
  EXPECT_EQ(qorvContentReadV1(bindings.get(), 4, small.data(), small.size(), &size), 2u);
  EXPECT_EQ(qorvContentReadV1(bindings.get(), 5, small.data(), small.size(), &size), 2u);
  // The size needed is reported even when the buffer is too small: 5 for "QRN1" with its line
  // feed, 2 for the flags line, 31 for the path and 1 for the last line feed make 39.
  EXPECT_EQ(size, 39u);
  // A null buffer is a size question only with capacity 0; with any other capacity it is refused.
  EXPECT_EQ(qorvContentReadV1(bindings.get(), 1, nullptr, 4, &size), 4u);
  EXPECT_EQ(qorvContentReadV1(nullptr, 1, nullptr, 0, &size), 4u);
  EXPECT_EQ(qorvContentReadV1(bindings.get(), 1, nullptr, 0, nullptr), 4u);

  const std::string long_pilot = dir / "long-pilot.txt";
  const std::string empty = dir / "empty.txt";
  const std::string missing = dir / "missing";
  // `config` is changed step by step from here, and each make(config) builds new bindings from its
  // state at that moment.
  config.scripted_pilot_start_path = long_pilot.c_str();
  EXPECT_EQ(read_content(make(config).get(), 4, out), 0u);
  // The cut falls before the line feed, so the result has none, unlike the short line above.
  EXPECT_EQ(out, std::string(255, 'p')) << "a first line beyond 255 bytes yields its first 255";
  config.scripted_pilot_start_path = empty.c_str();
  EXPECT_EQ(read_content(make(config).get(), 4, out), 0u);
  EXPECT_EQ(out, "");
  // The same missing file gives different answers by kind: a pilot start that cannot be opened
  // counts as absent with 1, while the arena below gives the error 3.
  config.scripted_pilot_start_path = missing.c_str();
  EXPECT_EQ(read_content(make(config).get(), 4, out), 1u) << "a start file that cannot be opened is absent";
  config.runtime_arena_path = missing.c_str();
  config.ship_manifest_path = nullptr;
  config.packaged_catalogue_path = nullptr;
  const auto sparse = make(config);
  EXPECT_EQ(read_content(sparse.get(), 1, out), 3u) << "a configured file that cannot be opened";
  // A path that was never configured is absent, which differs from the configured but missing
  // arena above.
  EXPECT_EQ(read_content(sparse.get(), 3, out), 1u);
  EXPECT_EQ(read_content(sparse.get(), 5, out), 1u);
}

TEST(ContentBindings, ResourceReadsOnRealFiles) {
  ContentBindingsLaunchConfig config;
  config.runtime_arena_path = kArena.c_str();
  const auto bindings = make(config);
  std::uint64_t size = 0;
  // Without a locator the configured arena is meant, and without a buffer only its size is asked
  // for.
  ASSERT_EQ(qorvContentReadResourceV1(bindings.get(), 12, nullptr, 0, nullptr, 0, &size), 0u);
  std::vector<char> buffer(size);
  // Sends the configured path itself as the locator. The size from the first call is used as the
  // capacity, so the whole file has to fit exactly.
  ASSERT_EQ(qorvContentReadResourceV1(bindings.get(), 12, kArena.data(), static_cast<std::uint32_t>(kArena.size()),
                                      buffer.data(), buffer.size(), &size),
            0u) << "the exact path is accepted without a packaged catalogue";
  EXPECT_TRUE(std::string(buffer.data(), size) == qorv_testing::read_text(kArena));
  EXPECT_EQ(qorvContentReadResourceV1(bindings.get(), 12, nullptr, 0, buffer.data(), 10, &size), 2u);
  // No community configuration is set, so kind 1 is absent. The size still held a number from the
  // calls before, and the next check shows that it is reset to 0.
  EXPECT_EQ(qorvContentReadResourceV1(bindings.get(), 1, nullptr, 0, buffer.data(), 10, &size), 1u);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(qorvContentReadResourceV1(bindings.get(), 12, nullptr, 0, nullptr, 10, &size), 4u);
}

TEST(PackagedLaunchDescriptor, GoldenBytes) {
  std::array<char, cb::kDescriptorBytes> out{};
  std::size_t length = 0;
  // The expected bytes are kept in a data file, so any change to the format shows up as a
  // difference from that file and not only from the code that writes it.
  ASSERT_EQ(qorv_native::write_packaged_launch_descriptor(1, "C:\\Games\\Vortanis\\MapCatalogue.json",
                                                          "maps\\rift-crucible.runtime-arena.json", out.data(),
                                                          out.size(), length),
            0u);
  EXPECT_EQ(std::string(out.data(), length),
            qorv_testing::read_text(std::string(QORV_TEST_DATA_DIR) + "/packaged-launch.qrn1"));
  ASSERT_EQ(qorv_native::write_packaged_launch_descriptor(0, "/opt/vortanis/MapCatalogue.json", "", out.data(),
                                                          out.size(), length),
            0u);
  EXPECT_EQ(std::string(out.data(), length), "QRN1\n0\n/opt/vortanis/MapCatalogue.json\n")
      << "an empty current arena ends with the line feed after the catalogue";
  // The largest 32-bit value, to show that the flags are written as an unsigned decimal number.
  // The current arena comes last and gets no line feed after it.
  EXPECT_EQ(qorv_native::write_packaged_launch_descriptor(4294967295u, "/c", "a", out.data(), out.size(), length), 0u);
  EXPECT_EQ(std::string(out.data(), length), "QRN1\n4294967295\n/c\na");
  // A control byte such as a line feed inside a path would break the line structure, so the path
  // is refused and not written.
  EXPECT_EQ(qorv_native::write_packaged_launch_descriptor(0, "/c\x01", "", out.data(), out.size(), length), 4u);
  // A path of 4,096 bytes is one too long and gives 4 as a bad argument, not the 2 of a small
  // buffer.
  EXPECT_EQ(qorv_native::write_packaged_launch_descriptor(0, std::string(4096, 'c'), "", out.data(), out.size(), length),
            4u);
  // Two paths of 4,095 bytes make 8,198 bytes: within the 8,255-byte limit.
  const std::string path(4095, 'p');
  // The sum is 5 + 2 + 4,095 + 1 + 4,095 = 8,198: the name line, the flags line, the catalogue
  // with its line feed and the current arena without one.
  EXPECT_EQ(qorv_native::write_packaged_launch_descriptor(1, path, path, out.data(), out.size(), length), 0u);
  EXPECT_EQ(length, 8198u);
  // One byte less than needed. The length still reports the full 8,198, so a caller can learn the
  // size from the failed call.
  EXPECT_EQ(qorv_native::write_packaged_launch_descriptor(1, path, path, out.data(), 8197, length), 2u);
  EXPECT_EQ(length, 8198u);
}

TEST(AssetResolver, PreviewLocators) {
  const auto client = make(client_config());
  char out[256];
  // The result has three values: 1 for a resolved preview locator, -1 for a preview locator that
  // is refused, and 0 for a locator without the "preview/" prefix, which leaves it to others.
  // "preview/asset.glb" gives the previewed asset itself, and what follows "preview/product/" is
  // looked up in /work/preview, so "models/hull.qvmt" becomes "/work/preview/models/hull.qvmt".
  const struct {
    const char* locator;
    int result;
    const char* path;
  } cases[] = {
      {"preview/asset.glb", 1, "/work/preview/hull.glb"},
      {"preview/product/models/hull.qvmt", 1, "/work/preview/models/hull.qvmt"},
      {"preview/product/", -1, ""},
      {"preview/product//hull.glb", -1, ""},
      {"preview/product/../hull.glb", -1, ""},
      {"preview/product//abs/hull.glb", -1, ""},
      {"preview/product/C:/hull.glb", -1, ""},
      {"preview/product/a b.glb", -1, ""},
      {"preview/other.glb", -1, ""},
      {"models/hull.glb", 0, ""},
  };
  for (const auto& c : cases) {
    // Clears the path of the previous case, so that it cannot be taken for the result of this one.
    std::strcpy(out, "");
    EXPECT_EQ(qorvContentResolveAssetV1(client.get(), c.locator, out, sizeof out), c.result) << c.locator;
    EXPECT_STREQ(out, c.path) << c.locator;
  }
  // The path "/work/preview/hull.glb" has 22 characters and needs 23 bytes with its NUL.
  EXPECT_EQ(qorvContentResolveAssetV1(client.get(), "preview/asset.glb", out, 22), -1) << "22 bytes cannot hold it";
  EXPECT_EQ(qorvContentResolveAssetV1(client.get(), "preview/asset.glb", out, 0), -1);
  EXPECT_EQ(qorvContentResolveAssetV1(nullptr, "preview/asset.glb", out, sizeof out), -1);
  auto config = client_config();
  // Only the asset is taken away; the manifest path stays set.
  config.asset_preview_path = nullptr;
  EXPECT_EQ(qorvContentResolveAssetV1(make(config).get(), "preview/product/models/a.glb", out, sizeof out), -1)
      << "no product locator resolves without a previewed asset, manifest or not";
}

TEST(DocumentFilter, LabelsAndSuffixes) {
  char label[32];
  char suffix[16];
  // Kinds count from 1, so kind k is found at index k - 1. A new kind needs a row here and a
  // higher bound in the loop, and the refused value 5 has to move up.
  const char* expected[][2] = {{"Vortanis Arena", "arena.json"},
                               {"Vortanis Ship", "ship.json"},
                               {"Vortanis Structure", "structure.json"},
                               {"Vortanis Celestial", "celestial.json"}};
  for (std::uint32_t kind = 1; kind <= 4; ++kind) {
    // The filter answers with a null first argument, so it needs no bindings.
    ASSERT_EQ(qorvDocumentFilter(nullptr, kind, label, sizeof label, suffix, sizeof suffix), 1);
    EXPECT_STREQ(label, expected[kind - 1][0]);
    EXPECT_STREQ(suffix, expected[kind - 1][1]);
  }
  // 0 and 5 are the nearest values on either side of the valid range.
  EXPECT_EQ(qorvDocumentFilter(nullptr, 0, label, sizeof label, suffix, sizeof suffix), 0);
  EXPECT_EQ(qorvDocumentFilter(nullptr, 5, label, sizeof label, suffix, sizeof suffix), 0);
  // "Vortanis Arena" has 14 characters, so 14 bytes are one too few and 15 are just enough.
  EXPECT_EQ(qorvDocumentFilter(nullptr, 1, label, 14, suffix, sizeof suffix), 0) << "the NUL must fit";
  EXPECT_EQ(qorvDocumentFilter(nullptr, 1, label, 15, suffix, sizeof suffix), 1);
  // The capacity is large enough here, so the null label alone causes the refusal.
  EXPECT_EQ(qorvDocumentFilter(nullptr, 1, nullptr, 15, suffix, sizeof suffix), 0);
}

}  // namespace

}  // namespace content_bindings_test
