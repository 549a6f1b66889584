/*
 * Checks that decode_manifest turns canonical manifest text into its record and refuses altered
 * text with an exact kind and message, and that validate_runtime_identity ties a manifest to its
 * arena. The fixture takes the default package's manifest and adds a preview descriptor. Variants
 * come about in two ways: `with` edits the record and writes it again, so the text stays canonical
 * and the value itself is tested, while `text_with` and the helpers around it splice raw text, for
 * forms the writer would not produce, such as 1.0 or a repeated key.
 */
#include "qorv_arena_data/kelmap/manifest.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "package_parts.h"
#include "test_support.h"
#include "veva_varu/sha256.h"

namespace manifest_test {
namespace {

using namespace qorv_arena_data::kelmap;
using kelmap_test::PackageParts;

constexpr KelMapError invalid(std::string_view message) { return {KelMapErrorKind::InvalidManifest, message}; }

// The messages are spelled out here instead of being taken from the library, so a changed wording
// fails these tests.
const KelMapError kMalformed = invalid("portable map manifest JSON is malformed");
const KelMapError kNotCanonical = invalid("portable map manifest JSON is not canonical");
const KelMapError kMissing = invalid("portable map manifest is missing a required field");
const KelMapError kInteger = invalid("portable map manifest integer is invalid");
const KelMapError kText = invalid("portable map manifest text field is invalid");
const KelMapError kBadHash{KelMapErrorKind::InvalidSha256, "portable map manifest contains an invalid SHA-256 value"};
const KelMapError kPackOrder = invalid("portable map dependencies are not unique canonical order");
const KelMapError kPackUnsupported{KelMapErrorKind::UnsupportedDependency, "portable map dependency is unsupported"};
const KelMapError kPackFields = invalid("portable map dependency fields are invalid");
const KelMapError kDescriptorFields = invalid("portable map content descriptor fields are invalid");
const KelMapError kDescriptorNotObject = invalid("portable map content descriptor must be an object");
const KelMapError kRuntimeDescriptor = invalid("portable map runtime descriptor identity is invalid");
const KelMapError kArenaMismatch = invalid("portable map manifest does not match its runtime arena");

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  // Only the first occurrence is replaced. Absent text throws, because otherwise a row would test
  // the unchanged manifest and blame the decoder for accepting it.
  if (at == std::string::npos) throw std::runtime_error("fixture text not found: " + std::string(from));
  return text.replace(at, from.size(), to);
}

class Manifest : public testing::Test {
 protected:
  // Must stay the first member: text_ and artifact_hex_ are computed from it, and members are
  // initialised in declaration order.
  const PackageParts parts_ = [] {
    PackageParts parts = kelmap_test::default_parts();
    parts.set_preview(kelmap_test::preview_png());
    return parts;
  }();
  const std::string text_ = parts_.manifest_entry();
  const std::string artifact_hex_ = veva_varu::sha256::to_hex(parts_.manifest.artifact_sha256);

  std::string with(const std::function<void(KelMapManifest&)>& edit) const {
    // Edits a copy, so parts_ keeps matching text_. The tables rely on manifest_json writing
    // values that decode_manifest refuses, such as a title of 257 bytes.
    KelMapManifest manifest = parts_.manifest;
    edit(manifest);
    return kelmap_pack::manifest_json(manifest);
  }
  std::string text_with(std::string_view from, std::string_view to) const { return replaced(text_, from, to); }
  // The manifest with the descriptor object under `key` replaced by `json`.
  std::string descriptor_replaced(std::string_view key, std::string_view json) const {
    // `key` must be present and hold an object without nested braces, since the first closing
    // brace is taken as its end. In {"a":{"b":1}} with key a, `from` is 1, `start` has 5
    // characters and `to` is 11. Replacing 11 - 1 - 5 + 2 = 7 characters from index 5 covers
    // {"b":1} with both braces.
    const std::string start = "\"" + std::string(key) + "\":{";
    const auto from = text_.find(start);
    const auto to = text_.find('}', from);
    return std::string(text_).replace(from + start.size() - 1, to - from - start.size() + 2, json);
  }
  std::string packs_with(std::string_view packs) const {
    // Searches for the default package's complete pack list. If that package came to need another
    // pack or version, this would throw until the literal here is updated.
    return text_with(R"("requiredModulePacks":[{"id":"power-grid-industrial","version":"1.7.0"}])",
                     "\"requiredModulePacks\":" + std::string(packs));
  }
};

TEST_F(Manifest, DecodesEveryField) {
  const auto manifest = decode_manifest(text_);
  // Has to be an ASSERT, since the lines below dereference the result.
  ASSERT_TRUE(manifest) << testing::PrintToString(manifest.error());
  EXPECT_EQ(manifest->package_version, 1u);
  EXPECT_EQ(manifest->arena_schema_version, 1u);
  EXPECT_EQ(manifest->compiler_version, "arena-compiler-v2");
  EXPECT_EQ(manifest->ruleset_version, "power-grid-v1");
  EXPECT_EQ(manifest->generator_version, "arena-gen-v2");
  EXPECT_EQ(manifest->artifact_sha256, parts_.manifest.artifact_sha256);
  EXPECT_EQ(manifest->runtime_arena.path, "runtime-arena.json");
  EXPECT_EQ(manifest->runtime_arena.byte_count, parts_.runtime_arena.size());
  // The runtime descriptor and the artifact hash name the same bytes, so both are held against one
  // digest.
  EXPECT_EQ(manifest->runtime_arena.sha256, parts_.manifest.artifact_sha256);
  ASSERT_TRUE(manifest->preview);
  EXPECT_EQ(manifest->preview->path, "preview.png");
  EXPECT_EQ(manifest->preview->sha256, veva_varu::sha256::digest(*parts_.preview));
  EXPECT_EQ(manifest->map_id, "rift-crucible");
  EXPECT_EQ(manifest->title, "Rift Crucible");
  EXPECT_EQ(manifest->author, "Vortanis");
  EXPECT_EQ(manifest->gameplay_sha256, parts_.manifest.gameplay_sha256);
  ASSERT_EQ(manifest->required_module_packs.size(), 1u);
  EXPECT_EQ(manifest->required_module_packs[0].version, "1.7.0");
  // Parsing the text and writing it canonically gives back the same bytes, which is the property
  // decode_manifest demands of its input.
  EXPECT_EQ(canonical_manifest(qorv_json::parse(text_)->root()).value(), text_);
}

TEST_F(Manifest, AcceptsTheEdgesOfItsValueForms) {
  // Several rows stand on a limit whose other side is refused in the table further down: 256
  // against 257 bytes of title, for example. Lengths count bytes, not characters. The two packs
  // share an id and ascend by version, so uniqueness applies to the pair of id and version and not
  // to the id alone.
  const std::vector<std::pair<const char*, std::string>> accepted = {
      {"title of 256 bytes", with([](auto& m) { m.title = std::string(256, 't'); })},
      {"title with a leading space", with([](auto& m) { m.title = " Rift"; })},
      {"title with non-ASCII text", with([](auto& m) { m.title = "Kr\xC3\xBCmmel \xE2\x80\x94 Rift"; })},
      {"map id of 128 bytes", with([](auto& m) { m.map_id = std::string(128, 'm'); })},
      {"empty module-pack list", packs_with("[]")},
      {"module packs in ascending order",
       packs_with(R"([{"id":"power-grid-industrial","version":"1.2.0"},{"id":"power-grid-industrial","version":"1.7.0"}])")},
      {"no preview", with([](auto& m) { m.preview.reset(); })},
  };
  for (const auto& [what, text] : accepted) {
    const auto manifest = decode_manifest(text);
    // The streamed message is evaluated only when the expectation fails, so error() is not called
    // on a decoded manifest.
    EXPECT_TRUE(manifest) << what << ": " << testing::PrintToString(manifest.error());
  }
}

TEST_F(Manifest, RefusesEachBrokenRuleWithItsKindAndMessage) {
  const std::string upper_hex = [&] {
    std::string hex = artifact_hex_;
    // Going through unsigned char keeps toupper's argument in its permitted range. Digits have no
    // case, so the text changes only where the digest has letters.
    for (auto& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return hex;
  }();
  // One rule is broken per row, except where an unknown key comes together with version 2: that
  // row shows that unknown fields are reported before values are judged. Form comes earlier still,
  // so a repeated key counts as not canonical and not as an unknown field.
  struct Row {
    const char* what;
    std::string text;
    KelMapError error;
  };
  // 1.0 and 1e+0 equal 1 in value but are refused for how they are written. 4294967297 is 2^32 + 1
  // and would become the accepted version 1 if it were cut to 32 bits. The bytes E3 80 80 are
  // U+3000, so a title of Unicode spaces counts as blank just as one of ASCII spaces does. The
  // literal byteCount 166 is the length of preview.png; a preview file of another length makes
  // text_with throw.
  const std::vector<Row> rows = {
      {"empty", "", kMalformed},
      {"not JSON", "{\"packageVersion\":", kMalformed},
      {"title with a \\u escape", text_with("\"title\":\"Rift", "\"title\":\"\\u0052ift"), kNotCanonical},
      {"space after a colon", text_with("\"title\":", "\"title\": "), kNotCanonical},
      {"final line break", text_ + "\n", kNotCanonical},
      {"repeated key", text_with("\"title\":", "\"title\":\"x\",\"title\":"), kNotCanonical},
      {"an array", "[]", invalid("portable map manifest must be an object")},
      {"an unknown key", text_.substr(0, text_.size() - 1) + ",\"zzz\":null}",
       invalid("portable map manifest contains an unknown field")},
      {"unknown key before a bad version", replaced(text_with("\"packageVersion\":1", "\"packageVersion\":2"), "{", "{\"aaa\":1,"),
       invalid("portable map manifest contains an unknown field")},
      {"no mapId", text_with("\"mapId\":\"rift-crucible\",", ""), kMissing},
      {"packageVersion 1.0", text_with("\"packageVersion\":1", "\"packageVersion\":1.0"), kInteger},
      {"packageVersion 1e+0", text_with("\"packageVersion\":1", "\"packageVersion\":1e+0"), kInteger},
      {"packageVersion -1", text_with("\"packageVersion\":1", "\"packageVersion\":-1"), kInteger},
      {"packageVersion as text", text_with("\"packageVersion\":1", "\"packageVersion\":\"1\""), kInteger},
      {"packageVersion above u32", text_with("\"packageVersion\":1", "\"packageVersion\":4294967297"), kInteger},
      {"packageVersion 2", text_with("\"packageVersion\":1", "\"packageVersion\":2"),
       {KelMapErrorKind::UnsupportedPackageVersion, "portable map package version is unsupported"}},
      {"arenaSchemaVersion 2", with([](auto& m) { m.arena_schema_version = 2; }),
       {KelMapErrorKind::UnsupportedArenaSchema, "portable map arena schema is unsupported"}},
      {"another compiler", with([](auto& m) { m.compiler_version = "arena-compiler-v3"; }),
       {KelMapErrorKind::UnsupportedCompiler, "portable map compiler is unsupported"}},
      {"another ruleset", with([](auto& m) { m.ruleset_version = "power-grid-v2"; }),
       {KelMapErrorKind::UnsupportedRuleset, "portable map ruleset is unsupported"}},
      {"generator with a leading space", with([](auto& m) { m.generator_version = " arena-gen-v2"; }),
       {KelMapErrorKind::UnsupportedGenerator, "portable map generator is unsupported"}},
      {"generator as a number", text_with("\"generatorVersion\":\"arena-gen-v2\"", "\"generatorVersion\":2"), kText},
      {"upper-case artifact hex", text_with(artifact_hex_, upper_hex), kBadHash},
      {"artifact hash of 63 digits", text_with(artifact_hex_, artifact_hex_.substr(1)), kBadHash},
      {"artifact hash as a number", text_with("\"" + artifact_hex_ + "\"", "7"), invalid("portable map hash must be text")},
      {"runtime descriptor hash differs", with([](auto& m) { m.runtime_arena.sha256[5] ^= 1; }), kRuntimeDescriptor},
      {"runtime descriptor path differs", with([](auto& m) { m.runtime_arena.path = "arena.json"; }), kRuntimeDescriptor},
      {"runtime descriptor null", descriptor_replaced("runtimeArena", "null"), kDescriptorNotObject},
      {"runtime descriptor byte count negative", text_with("\"byteCount\":" + std::to_string(parts_.runtime_arena.size()), "\"byteCount\":-1"),
       kInteger},
      {"runtime descriptor with a fourth member", text_with("\"runtimeArena\":{", "\"runtimeArena\":{\"aaa\":1,"),
       kDescriptorFields},
      {"runtime descriptor path too long", with([](auto& m) { m.runtime_arena.path = std::string(129, 'r'); }), kText},
      {"preview null", descriptor_replaced("preview", "null"), kDescriptorNotObject},
      {"preview descriptor with two members", text_with("\"preview\":{\"byteCount\":166,", "\"preview\":{"), kDescriptorFields},
      {"preview path", with([](auto& m) { m.preview->path = "thumb.png"; }),
       invalid("portable map preview descriptor path is invalid")},
      {"title of 257 bytes", with([](auto& m) { m.title = std::string(257, 't'); }), kText},
      {"title of three spaces", with([](auto& m) { m.title = "   "; }), kText},
      {"title of ideographic spaces", with([](auto& m) { m.title = "\xE3\x80\x80\xE3\x80\x80"; }), kText},
      {"title with a tab", with([](auto& m) { m.title = "Rift\tCrucible"; }), kText},
      {"title with a C1 control", with([](auto& m) { m.title = "Rift\xC2\x85"; }), kText},
      {"title with DEL", with([](auto& m) { m.title = "Rift\x7F"; }), kText},
      {"author of 129 bytes", with([](auto& m) { m.author = std::string(129, 'a'); }), kText},
      {"empty map id", with([](auto& m) { m.map_id.clear(); }), kText},
      {"upper-case gameplay hex",
       text_with(veva_varu::sha256::to_hex(parts_.manifest.gameplay_sha256).substr(0, 8), "ABCDEF01"), kBadHash},
      {"no module-pack list", text_with(R"(,"requiredModulePacks":[{"id":"power-grid-industrial","version":"1.7.0"}])", ""),
       kMissing},
      {"module packs as an object", packs_with("{}"), invalid("portable map dependencies must be an array")},
      {"module pack as a string", packs_with(R"(["power-grid-industrial"])"),
       invalid("portable map dependency must be an object")},
      {"module pack with a third member", packs_with(R"([{"id":"power-grid-industrial","note":"x","version":"1.7.0"}])"),
       kPackFields},
      {"module pack without a version", packs_with(R"([{"id":"power-grid-industrial","v":"1.7.0"}])"), kPackFields},
      {"module pack id as a number", packs_with(R"([{"id":7,"version":"1.7.0"}])"), kText},
      {"module pack version too long", packs_with(R"([{"id":"power-grid-industrial","version":")" + std::string(65, '1') + "\"}]"),
       kText},
      {"module pack version outside the five", packs_with(R"([{"id":"power-grid-industrial","version":"1.4.0"}])"),
       kPackUnsupported},
      {"another module pack", packs_with(R"([{"id":"qorv-core-platforms","version":"1.7.0"}])"), kPackUnsupported},
      {"module packs out of order",
       packs_with(R"([{"id":"power-grid-industrial","version":"1.5.0"},{"id":"power-grid-industrial","version":"1.3.1"}])"),
       kPackOrder},
      {"module pack twice",
       packs_with(R"([{"id":"power-grid-industrial","version":"1.5.0"},{"id":"power-grid-industrial","version":"1.5.0"}])"),
       kPackOrder},
  };
  for (const auto& row : rows) {
    const auto manifest = decode_manifest(row.text);
    // Stops at the first accepted row, because the next line may call error() only on a refusal. A
    // wrong error, in contrast, lets the remaining rows run.
    ASSERT_FALSE(manifest) << row.what;
    EXPECT_EQ(manifest.error(), row.error) << row.what;
  }
}

TEST_F(Manifest, RuntimeIdentityComparesEveryPinnedValue) {
  const auto arena = qorv_arena_data::arena::prepare(parts_.runtime_arena);
  ASSERT_TRUE(arena);
  // The unedited manifest has to match first; otherwise the refusals below would prove nothing
  // about the edits.
  EXPECT_TRUE(validate_runtime_identity(parts_.manifest, *arena));
  // These records go straight to the comparison without passing decode_manifest, so values it
  // would refuse, such as schema version 2, get this far. The hash edits flip one bit in the last
  // byte of one digest and in the first byte of the other, so a comparison that skips either end
  // is noticed. The trailing space shows that text is compared without trimming.
  const std::vector<std::pair<const char*, std::function<void(KelMapManifest&)>>> edits = {
      {"map id", [](auto& m) { m.map_id = "rift-crucible/2"; }},
      {"schema version", [](auto& m) { m.arena_schema_version = 2; }},
      {"compiler version", [](auto& m) { m.compiler_version = "arena-compiler-v1"; }},
      {"gameplay hash", [](auto& m) { m.gameplay_sha256[31] ^= 0x80; }},
      {"artifact hash", [](auto& m) { m.artifact_sha256[0] ^= 1; }},
      {"ruleset version", [](auto& m) { m.ruleset_version = "power-grid-v1 "; }},
      {"generator version", [](auto& m) { m.generator_version = "arena-gen-v3"; }},
  };
  for (const auto& [what, edit] : edits) {
    // A fresh copy for each row keeps edits from adding up.
    KelMapManifest manifest = parts_.manifest;
    edit(manifest);
    const auto result = validate_runtime_identity(manifest, *arena);
    ASSERT_FALSE(result) << what;
    EXPECT_EQ(result.error(), kArenaMismatch) << what;
  }
}

}  // namespace

}  // namespace manifest_test
