/*
 * Runs whole packages through prepare_kelmap and checks what it admits, which error it gives for a
 * refusal, and which check speaks first when several would fail. Packages are made in three ways:
 * PackageParts builds one from a record, an arena and a preview whose descriptors may be made to
 * disagree; `archive` writes raw entry lists; `patched` changes bytes of a finished zip. `refusal`
 * reduces a result to its error, so that the tables can compare a single value. The size tests
 * build packages exactly at a limit and one byte beyond it.
 */
#include "qorv_arena_data/kelmap/prepare_kelmap.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kelmap_pack/stored_zip_writer.h"
#include "package_parts.h"
#include "test_support.h"
#include "veva_varu/sha256.h"

namespace prepare_kelmap_test {
namespace {

using namespace qorv_arena_data::kelmap;
using kelmap_pack::ZipEntryView;
using qorv_arena_data::ArenaModulePack;
using kelmap_test::Bytes;
using kelmap_test::bytes_of;
using kelmap_test::PackageParts;

KelMapError refusal(const Bytes& package, const KelMapExpectedIdentity& expected = {}) {
  const auto prepared = prepare_kelmap(package, expected);
  // This marker equals none of the errors expected here, so an unexpected admission appears as a
  // failed comparison instead of a call to error() on a success.
  if (prepared) return {KelMapErrorKind::InvalidManifest, "<accepted>"};
  return prepared.error();
}

class PrepareKelMap : public testing::Test {
 protected:
  const Bytes package_ = kelmap_test::default_package();
  // default_parts itself runs prepare_kelmap and throws on a refusal. If the default package stops
  // being admitted, the tests of this fixture all fail before their bodies run.
  const PackageParts parts_ = kelmap_test::default_parts();
  const Bytes png_ = kelmap_test::preview_png();

  PackageParts previewed() const {
    PackageParts parts = parts_;
    parts.set_preview(png_);
    return parts;
  }

  // A raw archive of the given (name, bytes) entries, in the order given.
  static Bytes archive(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::vector<ZipEntryView> views;
    // The views point into the caller's strings, so the loop must bind by reference; a copy of the
    // pair would be gone before write_stored_zip reads it.
    for (const auto& [name, data] : entries) views.push_back({name, bytes_of(data)});
    return kelmap_pack::write_stored_zip(views);
  }

  std::string manifest_text() const { return parts_.manifest_entry(); }
  std::string previewed_manifest_text() const { return previewed().manifest_entry(); }
  // Built from a range of bytes, so zero bytes inside the PNG are kept.
  std::string png_text() const { return {png_.begin(), png_.end()}; }
};

// The client carries a refusal's kind as its number and groups by it: 11 to
// 16 are the unsupported versions and packs, 19, 21 and 22 the digest
// mismatches. The numbers are the declaration order counted from 0.
TEST(KelMapErrorKinds, AreNumberedInDeclarationOrderFromZero) {
  // A kind inserted between two others shifts all that follow: one placed after InvalidManifest
  // would turn UnsupportedPackageVersion from 11 into 12 and fail here. A kind added after the
  // last one moves none of them.
  const std::vector<std::pair<KelMapErrorKind, int>> numbers = {
      {KelMapErrorKind::InvalidJson, 0},
      {KelMapErrorKind::AllocationFailed, 3},
      {KelMapErrorKind::BoundsExceeded, 4},
      {KelMapErrorKind::InvalidManifest, 10},
      {KelMapErrorKind::UnsupportedPackageVersion, 11},
      {KelMapErrorKind::UnsupportedArenaSchema, 12},
      {KelMapErrorKind::UnsupportedCompiler, 13},
      {KelMapErrorKind::UnsupportedRuleset, 14},
      {KelMapErrorKind::UnsupportedGenerator, 15},
      {KelMapErrorKind::UnsupportedDependency, 16},
      {KelMapErrorKind::InvalidSha256, 17},
      {KelMapErrorKind::ByteCountMismatch, 18},
      {KelMapErrorKind::EntryHashMismatch, 19},
      {KelMapErrorKind::InvalidPreview, 20},
      {KelMapErrorKind::ArtifactHashMismatch, 21},
      {KelMapErrorKind::PackageHashMismatch, 22},
      {KelMapErrorKind::ValidationAllocationFailed, 23},
  };
  for (const auto& [kind, number] : numbers) EXPECT_EQ(static_cast<int>(kind), number);
}

TEST_F(PrepareKelMap, AdmitsTheDefaultPackageWithEveryIdentityPinned) {
  const auto package_sha256 = veva_varu::sha256::digest(package_);
  // The order is byte count, artifact hash, package hash. Both hashes have the same form, so
  // swapping them would still compile and show up only as a refusal.
  const KelMapExpectedIdentity expected{static_cast<std::uint32_t>(package_.size()),
                                        parts_.manifest.artifact_sha256, package_sha256};
  const auto prepared = prepare_kelmap(package_, expected);
  ASSERT_TRUE(prepared) << testing::PrintToString(prepared.error());
  EXPECT_EQ(prepared->package_sha256, package_sha256);
  EXPECT_EQ(prepared->package_byte_count, package_.size());
  // The stored manifest bytes are compared with the text written again from the decoded record, so
  // the default package must hold exactly what the writer produces.
  EXPECT_EQ(prepared->manifest_bytes, manifest_text());
  EXPECT_EQ(prepared->manifest.map_id, "rift-crucible");
  EXPECT_EQ(prepared->manifest.title, "Rift Crucible");
  EXPECT_FALSE(prepared->manifest.preview);
  EXPECT_EQ(prepared->arena.arena_id, "rift-crucible");
  // Together with the next line this ties three values to each other: the hash in the manifest,
  // the hash reported for the arena, and a digest computed afresh from the canonical text.
  EXPECT_EQ(prepared->arena.artifact_sha256, prepared->manifest.artifact_sha256);
  EXPECT_EQ(prepared->arena.artifact_sha256, veva_varu::sha256::digest(prepared->arena.canonical_json));
  ASSERT_EQ(prepared->manifest.required_module_packs.size(), 1u);
  EXPECT_EQ(prepared->manifest.required_module_packs[0].id, "power-grid-industrial");
}

TEST_F(PrepareKelMap, AdmitsAPackageWithAPreview) {
  const auto prepared = prepare_kelmap(previewed().build(), {});
  ASSERT_TRUE(prepared) << testing::PrintToString(prepared.error());
  ASSERT_TRUE(prepared->manifest.preview);
  EXPECT_EQ(prepared->manifest.preview->byte_count, png_.size());

  // The bare signature is the smallest preview there is.
  PackageParts signature_only = parts_;
  // set_preview describes the shortened bytes, so length and digest agree and the preview check
  // alone decides. The mutation table has the counterpart with 7 bytes, which is refused.
  signature_only.set_preview(Bytes(png_.begin(), png_.begin() + 8));
  EXPECT_TRUE(prepare_kelmap(signature_only.build(), {}));
}

TEST_F(PrepareKelMap, ComparesOnlyTheExpectedPartsThatArePresent) {
  auto other = parts_.manifest.artifact_sha256;
  // Flips one bit in the last byte, so a comparison that ends early would miss it.
  other[31] ^= 1;
  const auto count = static_cast<std::uint32_t>(package_.size());
  EXPECT_EQ(refusal(package_, {.byte_count = count + 1}), errors::kPackageByteCount);
  EXPECT_EQ(refusal(package_, {.package_sha256 = other}), errors::kPackageHash);
  EXPECT_EQ(refusal(package_, {.artifact_sha256 = other}), errors::kArtifactHash);
  EXPECT_EQ(refusal(package_, {.byte_count = count + 1, .package_sha256 = other}), errors::kPackageByteCount)
      << "the byte count is compared before the hash";
  // An identity with parts left out is enough: the absent hashes are not compared with anything.
  EXPECT_TRUE(prepare_kelmap(package_, {.byte_count = count}));
  EXPECT_TRUE(prepare_kelmap(package_, {.artifact_sha256 = parts_.manifest.artifact_sha256}));
}

TEST_F(PrepareKelMap, RefusesEveryMutationWithItsKindAndMessage) {
  using kelmap_test::set_u16;
  // Failures of arena admission share one message and differ in their kind.
  const auto invalid_arena = [](KelMapErrorKind kind) { return KelMapError{kind, errors::kArenaInvalidMessage}; };
  // Only the manifest record changes; arena and preview stay as they are. Version 1.6.0 in the
  // pack row is admitted elsewhere in this file, so that manifest is valid by itself and fails
  // only against the arena.
  const auto with_manifest = [this](const std::function<void(KelMapManifest&)>& edit) {
    PackageParts parts = parts_;
    edit(parts.manifest);
    return parts.build();
  };
  const auto with_manifest_text = [this](const std::string& from, const std::string& to) {
    PackageParts parts = parts_;
    std::string text = manifest_text();
    const auto at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("fixture text not found: " + from);
    // Stored through manifest_text, so build() writes the altered text as it is. Upper-case hex
    // needs this route, since the record holds the hash as bytes and has no letter case.
    parts.manifest_text = text.replace(at, from.size(), to);
    return parts.build();
  };
  const auto patched = [this](const std::function<void(Bytes&, const kelmap_test::ZipLayout&)>& patch) {
    Bytes bytes = previewed().build();
    // The layout is taken before the patch, so its offsets hold only until bytes are inserted in
    // front of them; the patches here append at the end or overwrite in place. With a preview,
    // entries 0, 1 and 2 are manifest, preview and runtime arena.
    patch(bytes, kelmap_test::layout_of(bytes));
    return bytes;
  };
  const auto with_arena = [this](const std::string& arena) {
    PackageParts parts = parts_;
    // set_arena also renews the descriptor and the artifact hash, so the digest checks pass and
    // the refusal concerns the arena text itself.
    parts.set_arena(arena);
    return parts.build();
  };
  const std::string arena = parts_.runtime_arena;

  struct Row {
    const char* what;
    // A function rather than finished bytes, so each package is built when the loop reaches its
    // row and released right after.
    std::function<Bytes()> make;
    KelMapError error;
  };
  const std::vector<Row> rows = {
      {"wrong entry order",
       [&] {
         // "runtime-arena.json" sorts after "preview.png", so this order breaks the ascending
         // names.
         return archive({{"manifest.json", previewed_manifest_text()}, {"runtime-arena.json", arena},
                         {"preview.png", png_text()}});
       },
       errors::kNotCanonicalZip},
      {"duplicate name",
       [&] {
         // The names are not strictly ascending either, but read_archive compares names while it
         // collects the entries, before it checks their order, so the duplicate is reported.
         return archive({{"manifest.json", manifest_text()}, {"manifest.json", manifest_text()},
                         {"runtime-arena.json", arena}});
       },
       errors::kDuplicatePath},
      {"a fourth entry",
       [&] {
         // "zz.txt" is a plain name and sorts last, which leaves the number of entries as the
         // reason for the refusal.
         return archive({{"manifest.json", previewed_manifest_text()}, {"preview.png", png_text()},
                         {"runtime-arena.json", arena}, {"zz.txt", "x"}});
       },
       errors::kNotCanonicalZip},
      {"one trailing byte", [&] { return patched([](Bytes& b, auto&) { b.push_back(0); }); },
       errors::kNotCanonicalZip},
      {"a comment",
       [&] {
         return patched([](Bytes& b, auto& l) {
           // Offset 20 of the end record is the comment length. Setting it to 2 and appending two
           // bytes gives a well-formed zip with a comment, which the canonical form still
           // excludes.
           set_u16(b, l.end + 20, 2);
           b.insert(b.end(), {'h', 'i'});
         });
       },
       errors::kNotCanonicalZip},
      {"a data-descriptor flag",
       [&] {
         return patched([](Bytes& b, auto& l) {
           // Flags are at offset 6 of the local header and at 8 of the central one, which begins
           // with an additional version field. Both are changed so that the headers agree with
           // each other and only the required zero is violated.
           set_u16(b, l.local[0] + 6, 8);
           set_u16(b, l.central[0] + 8, 8);
         });
       },
       errors::kNotCanonicalZip},
      {"a deflated entry",
       [&] {
         return patched([](Bytes& b, auto& l) {
           // The compression method, where 8 means deflate; again both headers are changed alike.
           set_u16(b, l.local[2] + 8, 8);
           set_u16(b, l.central[2] + 10, 8);
         });
       },
       errors::kNotCanonicalZip},
      {"a wrong date",
       [&] {
         return patched([](Bytes& b, auto& l) {
           // The date fields of the preview entry. Both copies get the same value, so they differ
           // from kDosDate but not from each other.
           set_u16(b, l.local[1] + 12, 0x5A21);
           set_u16(b, l.central[1] + 14, 0x5A21);
         });
       },
       errors::kNotCanonicalZip},
      {"a name inside a folder",
       [&] { return archive({{"manifest.json", manifest_text()}, {"maps/x.png", "x"}, {"runtime-arena.json", arena}}); },
       errors::kUnsafePath},
      {"a name with a backslash",
       [&] { return archive({{"manifest.json", manifest_text()}, {"n\\x", "x"}, {"runtime-arena.json", arena}}); },
       errors::kUnsafePath},
      {"a name holding two full stops",
       [&] { return archive({{"manifest.json", manifest_text()}, {"o..png", "x"}, {"runtime-arena.json", arena}}); },
       errors::kUnsafePath},
      {"a name with a control character",
       [&] { return archive({{"manifest.json", manifest_text()}, {"p\x01", "x"}, {"runtime-arena.json", arena}}); },
       errors::kUnsafePath},
      {"no runtime arena", [&] { return archive({{"manifest.json", manifest_text()}}); }, errors::kMissingEntry},
      {"no manifest", [&] { return archive({{"runtime-arena.json", arena}}); }, errors::kMissingEntry},
      {"preview descriptor without preview entry",
       [&] { return archive({{"manifest.json", previewed_manifest_text()}, {"runtime-arena.json", arena}}); },
       errors::kUnexpectedEntry},
      {"preview entry without descriptor",
       [&] {
         // The archive is well formed and the manifest describes its own arena correctly; the
         // entry is refused because no descriptor names it.
         return archive({{"manifest.json", manifest_text()}, {"preview.png", png_text()}, {"runtime-arena.json", arena}});
       },
       errors::kUnexpectedEntry},
      {"an entry the manifest does not describe",
       [&] {
         // The number of entries and the bytes are what the manifest describes, so only the name
         // gives the entry away.
         return archive({{"manifest.json", previewed_manifest_text()}, {"other.png", png_text()},
                         {"runtime-arena.json", arena}});
       },
       errors::kUnexpectedEntry},
      {"preview bytes differ from their descriptor",
       [&] {
         std::string png = png_text();
         // The length stays the same, so the byte count passes and the digest has to find the
         // change.
         png.back() ^= 1;
         return archive({{"manifest.json", previewed_manifest_text()}, {"preview.png", png}, {"runtime-arena.json", arena}});
       },
       errors::kEntryHash},
      {"preview length differs from its descriptor",
       [&] {
         // The additional byte spoils the digest as well; the expected error shows that the length
         // is compared first.
         return archive({{"manifest.json", previewed_manifest_text()}, {"preview.png", png_text() + "x"},
                         {"runtime-arena.json", arena}});
       },
       errors::kEntryByteCount},
      {"runtime arena length differs from its descriptor",
       [&] { return with_manifest([](KelMapManifest& m) { m.runtime_arena.byte_count += 1; }); },
       errors::kEntryByteCount},
      {"runtime arena bytes differ from their descriptor",
       [&] {
         PackageParts parts = parts_;  // the descriptor still names the original bytes
         // Overwrites one character, so the length still fits the descriptor and the hash is what
         // differs.
         parts.runtime_arena[parts.runtime_arena.find("rift-crucible")] = 'l';
         return parts.build();
       },
       errors::kEntryHash},
      {"a preview that is not PNG",
       [&] {
         PackageParts parts = parts_;
         // Nine bytes, more than the 8-byte PNG signature, so the content is refused and not the
         // length. The descriptor matches these bytes.
         parts.set_preview(Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0});
         return parts.build();
       },
       errors::kInvalidPreview},
      {"a preview shorter than the PNG signature",
       [&] {
         PackageParts parts = parts_;
         parts.set_preview(Bytes(png_.begin(), png_.begin() + 7));
         return parts.build();
       },
       errors::kInvalidPreview},
      {"non-canonical arena JSON", [&] { return with_arena(" " + arena); }, errors::kArenaNotCanonical},
      {"arena JSON with its keys out of order",
       [&] {
         // Move "arenaId" behind the last member; the document reads the same.
         const auto end = arena.find(',');
         // Takes the first member without the opening brace or the comma. For {"a":1,"b":2} the
         // comma is at 6, so `first` is "a":1, and the next line takes 13 - 6 - 2 = 5 characters
         // from index 7, which is "b":2. The result is {"b":2,"a":1}. This needs a first member
         // whose value contains no comma.
         const std::string first = arena.substr(1, end - 1);
         return with_arena("{" + arena.substr(end + 1, arena.size() - end - 2) + "," + first + "}");
       },
       errors::kArenaNotCanonical},
      {"an arena of an unsupported schema",
       [&] {
         return with_arena(kelmap_test::edited_json(arena, [](qorv_json::Tree& doc) {
           // edited_json writes canonical text again, so the schema number is the one thing wrong
           // with this arena.
           kelmap_test::set_member(doc, "schemaVersion", kelmap_test::json_value("2"));
         }));
       },
       invalid_arena(KelMapErrorKind::UnsupportedSchema)},
      {"an arena that is not JSON", [&] { return with_arena("{\"arenaId\":"); }, invalid_arena(KelMapErrorKind::InvalidJson)},
      {"an arena missing a table",
       [&] {
         return with_arena(kelmap_test::edited_json(arena, [](qorv_json::Tree& doc) {
           // Removes the whole member, key included, which differs from leaving an empty table.
           std::erase_if(doc.members, [](const auto& m) { return m.key == "zones"; });
         }));
       },
       invalid_arena(KelMapErrorKind::ValidationFailed)},
      {"upper-case hex",
       [&] {
         const std::string hex = veva_varu::sha256::to_hex(parts_.manifest.artifact_sha256);
         std::string upper = hex;
         for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         // The key is part of the search text because the runtime descriptor holds the same
         // digest; this way the artifact hash is the one changed.
         return with_manifest_text("\"artifactSha256\":\"" + hex, "\"artifactSha256\":\"" + upper);
       },
       {KelMapErrorKind::InvalidSha256, "portable map manifest contains an invalid SHA-256 value"}},
      {"unsupported package version", [&] { return with_manifest([](KelMapManifest& m) { m.package_version = 2; }); },
       {KelMapErrorKind::UnsupportedPackageVersion, "portable map package version is unsupported"}},
      {"a manifest naming another map", [&] { return with_manifest([](KelMapManifest& m) { m.map_id = "rift-crucible-2"; }); },
       {KelMapErrorKind::InvalidManifest, "portable map manifest does not match its runtime arena"}},
      {"a manifest with another gameplay hash",
       [&] { return with_manifest([](KelMapManifest& m) { m.gameplay_sha256[0] ^= 1; }); },
       {KelMapErrorKind::InvalidManifest, "portable map manifest does not match its runtime arena"}},
      {"a manifest needing another module pack version",
       [&] { return with_manifest([](KelMapManifest& m) { m.required_module_packs[0].version = "1.6.0"; }); },
       {KelMapErrorKind::InvalidManifest, "portable map dependencies do not match its runtime arena"}},
      {"a manifest needing no module packs",
       [&] { return with_manifest([](KelMapManifest& m) { m.required_module_packs.clear(); }); },
       {KelMapErrorKind::InvalidManifest, "portable map dependencies do not match its runtime arena"}},
  };
  for (const auto& row : rows) {
    // EXPECT rather than ASSERT, so one wrong row does not hide the results of the others.
    EXPECT_EQ(refusal(row.make()), row.error) << row.what;
  }
}

// Each package breaks two rules; the one whose check comes first is reported.
TEST_F(PrepareKelMap, ReportsTheFirstFailureInCheckOrder) {
  const std::string arena = parts_.runtime_arena;
  const auto count = static_cast<std::uint32_t>(package_.size());
  auto other_hash = parts_.manifest.artifact_sha256;
  other_hash[0] ^= 1;
  // One additional byte breaks three things at once: the byte count, the package hash and the end
  // of the container. The first two rows using it each supply one expected value to show that it
  // is compared before the zip is read.
  Bytes trailing = package_;
  trailing.push_back(0);
  const Bytes not_png = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0};

  struct Row {
    const char* what;
    Bytes package;
    KelMapExpectedIdentity expected;
    KelMapError error;
  };
  std::vector<Row> rows;
  // An empty package has a wrong size for the expected 5 bytes too, yet the bounds error comes
  // first.
  rows.push_back({"bounds before byte count", {}, {.byte_count = 5}, errors::kPackageBounds});
  rows.push_back({"package hash before the container", trailing,
                  {.package_sha256 = veva_varu::sha256::digest(package_)}, errors::kPackageHash});
  rows.push_back({"byte count before the container", trailing, {.byte_count = count}, errors::kPackageByteCount});
  // "a/b" is an unsafe path and, placed last, also out of order. The next row puts it first, where
  // the order is right, so the path is reported even though the runtime arena is absent.
  rows.push_back({"order before paths",
                  archive({{"manifest.json", manifest_text()}, {"runtime-arena.json", arena}, {"a/b", "x"}}), {},
                  errors::kNotCanonicalZip});
  rows.push_back({"paths before required entries", archive({{"a/b", "x"}, {"manifest.json", manifest_text()}}), {},
                  errors::kUnsafePath});
  // The manifest is one byte over its limit, but the absent runtime arena is noticed before entry
  // sizes are.
  rows.push_back({"required entries before entry bounds",
                  archive({{"manifest.json", std::string(kMaxManifestBytes + 1, ' ')}}), {}, errors::kMissingEntry});
  // The manifest describes nothing, so the preview entry would be unexpected; decoding fails
  // before the entries are compared with it.
  rows.push_back({"manifest before the entry set",
                  archive({{"manifest.json", "[]"}, {"preview.png", png_text()}, {"runtime-arena.json", arena}}), {},
                  {KelMapErrorKind::InvalidManifest, "portable map manifest must be an object"}});
  {
    PackageParts parts = previewed();
    // A wrong arena length combined with a described preview that the archive lacks.
    parts.manifest.runtime_arena.byte_count += 1;
    rows.push_back({"entry set before the arena descriptor",
                    archive({{"manifest.json", parts.manifest_entry()}, {"runtime-arena.json", arena}}), {},
                    errors::kUnexpectedEntry});
  }
  {
    PackageParts parts = parts_;
    parts.set_preview(not_png);
    // The descriptor hash and the artifact hash are changed together, because a manifest in which
    // they differ is refused while it is decoded and would not reach the entry check.
    parts.manifest.runtime_arena.sha256[0] ^= 1;
    parts.manifest.artifact_sha256 = parts.manifest.runtime_arena.sha256;
    rows.push_back({"arena descriptor before the preview", parts.build(), {}, errors::kEntryHash});
  }
  {
    PackageParts parts = parts_;
    parts.set_preview(not_png);
    // The expected artifact hash is wrong as well, but the preview is judged before it is
    // compared.
    rows.push_back({"preview before the expected artifact", parts.build(), {.artifact_sha256 = other_hash},
                    errors::kInvalidPreview});
  }
  {
    PackageParts parts = parts_;
    // Not valid JSON, though its descriptor and hash match, so only the expected artifact and the
    // arena admission are left to object.
    parts.set_arena("{");
    rows.push_back({"expected artifact before arena admission", parts.build(), {.artifact_sha256 = other_hash},
                    errors::kArtifactHash});
  }
  {
    PackageParts parts = parts_;
    // The leading space makes the text non-canonical and the lone brace makes it no JSON; the
    // second is reported.
    parts.set_arena(" {");
    rows.push_back({"arena admission before the canonical arena", parts.build(), {},
                    {KelMapErrorKind::InvalidJson, errors::kArenaInvalidMessage}});
  }
  {
    PackageParts parts = parts_;
    // Apart from the space the arena is valid, so it is admitted and then fails the canonical
    // comparison before the map id is looked at.
    parts.set_arena(" " + arena);
    parts.manifest.map_id = "another-map";
    rows.push_back({"canonical arena before the identity", parts.build(), {}, errors::kArenaNotCanonical});
  }
  for (const auto& row : rows) {
    EXPECT_EQ(refusal(row.package, row.expected), row.error) << row.what;
  }
}

TEST_F(PrepareKelMap, PackageBoundsAreCheckedFirst) {
  EXPECT_EQ(refusal({}), errors::kPackageBounds);
  EXPECT_EQ(refusal(Bytes(kMaxPackageBytes + 1, 0)), errors::kPackageBounds);
  // Zero bytes do not begin with a local header signature, so getting the container error proves
  // that the size was accepted.
  EXPECT_EQ(refusal(Bytes(kMaxPackageBytes, 0)), errors::kNotCanonicalZip) << "16 MiB pass the size check";
  // Fewer than four bytes cannot hold a signature, so these prefixes of a good package are refused
  // as a container and not for their size.
  for (std::size_t n = 1; n <= 3; ++n) EXPECT_EQ(refusal(Bytes(package_.begin(), package_.begin() + n)), errors::kNotCanonicalZip) << n;
  // A manifest of exactly 64 KiB passes the entry bounds and is then read as
  // JSON; one byte more is out of bounds.
  const std::string arena = parts_.runtime_arena;
  EXPECT_EQ(refusal(archive({{"manifest.json", std::string(kMaxManifestBytes, ' ')}, {"runtime-arena.json", arena}})),
            (KelMapError{KelMapErrorKind::InvalidManifest, "portable map manifest JSON is malformed"}));
  EXPECT_EQ(refusal(archive({{"manifest.json", std::string(kMaxManifestBytes + 1, ' ')}, {"runtime-arena.json", arena}})),
            errors::kPackageBounds);
}

// The arena padded through a compatibility member (which admission ignores)
// so that its canonical text is exactly `size` bytes.
std::string arena_of_size(const std::string& arena, std::size_t size) {
  const auto padded = [&](std::size_t length) {
    // With length 0 the member is still added, so `base` already counts its key and quotes. The
    // letter p needs no escape, so each one adds exactly one byte: with a base of 1000 and a size
    // of 1200, 200 letters are used.
    return kelmap_test::edited_json(arena, [&](qorv_json::Tree& doc) {
      for (auto& member : doc.members) {
        if (member.key != "compatibility") continue;
        qorv_json::Tree padding;
        padding.kind = qorv_json::Kind::String;
        padding.text.assign(length, 'p');
        kelmap_test::set_member(member.value, "padding", std::move(padding));
      }
    });
  };
  const std::size_t base = padded(0).size();
  // Without this the unsigned subtraction below would wrap around to a huge length.
  if (size < base) throw std::runtime_error("arena is already larger");
  return padded(size - base);
}

TEST_F(PrepareKelMap, LargestEntriesAndPackagesAreAdmitted) {
  // Arena of exactly 12 MiB: admitted; one byte more: out of bounds.
  PackageParts largest_arena = parts_;
  largest_arena.set_arena(arena_of_size(parts_.runtime_arena, kMaxRuntimeArenaBytes));
  const auto admitted = prepare_kelmap(largest_arena.build(), {});
  ASSERT_TRUE(admitted) << testing::PrintToString(admitted.error());
  EXPECT_EQ(admitted->arena.canonical_json.size(), kMaxRuntimeArenaBytes);
  PackageParts too_large_arena = parts_;
  too_large_arena.set_arena(arena_of_size(parts_.runtime_arena, kMaxRuntimeArenaBytes + 1));
  EXPECT_EQ(refusal(too_large_arena.build()), errors::kPackageBounds);

  // Preview of exactly 4 MiB with an arena filling the package to exactly
  // 16 MiB: admitted. A preview one byte longer is not a bounded PNG.
  Bytes big_png = png_;
  // The zeros are appended behind the real PNG data; the preview check accepts them, as the
  // admission below shows.
  big_png.resize(kMaxPreviewBytes, 0);
  PackageParts full = parts_;
  full.set_preview(big_png);
  for (int round = 0; round < 2; ++round) {  // the manifest grows with the arena's byte count
    // The overhead covers preview, manifest and zip headers. The first round measures it with the
    // original arena, whose byte count may have fewer digits than the final one. If it had 5
    // digits and the new one 8, the package would come out 3 bytes too long; the second round
    // measures with the 8 digits in place and hits the size exactly.
    const std::size_t overhead = full.build().size() - full.runtime_arena.size();
    full.set_arena(arena_of_size(parts_.runtime_arena, kMaxPackageBytes - overhead));
  }
  const Bytes full_package = full.build();
  // Guards the calculation above: a package of another size would not test the limit.
  ASSERT_EQ(full_package.size(), kMaxPackageBytes);
  EXPECT_TRUE(prepare_kelmap(full_package, {}));

  // One byte above the preview limit, with the default arena so that the package as a whole stays
  // within bounds. The error is about the preview, unlike that for an oversized arena.
  big_png.push_back(0);
  PackageParts too_large_preview = parts_;
  too_large_preview.set_preview(big_png);
  EXPECT_EQ(refusal(too_large_preview.build()), errors::kInvalidPreview);
}

TEST_F(PrepareKelMap, ArenaPacksInAnyOrderMatchTheSortedManifestList) {
  const auto with_packs = [&](const char* packs_json, const std::vector<ArenaModulePack>& required) {
    PackageParts parts = parts_;
    parts.set_arena(kelmap_test::edited_json(parts_.runtime_arena, [&](qorv_json::Tree& doc) {
      for (auto& member : doc.members) {
        if (member.key == "compatibility") kelmap_test::set_member(member.value, "modulePacks", kelmap_test::json_value(packs_json));
      }
    }));
    // set_arena leaves the pack list alone, so arena and manifest can be given different lists
    // here.
    parts.manifest.required_module_packs = required;
    return parts.build();
  };
  // The manifest list must ascend, which its decoder enforces, while the arena below names the
  // same packs in descending order.
  const std::vector<ArenaModulePack> sorted = {{"power-grid-industrial", "1.2.0"}, {"power-grid-industrial", "1.6.0"}};
  EXPECT_TRUE(prepare_kelmap(
      with_packs(R"([{"id":"power-grid-industrial","version":"1.6.0"},{"id":"power-grid-industrial","version":"1.2.0"}])",
                 sorted),
      {}));
  // The manifest may not repeat a pack, so it lists one where the arena has two.
  EXPECT_EQ(refusal(with_packs(R"([{"id":"power-grid-industrial","version":"1.2.0"},{"id":"power-grid-industrial","version":"1.2.0"}])",
                               {{"power-grid-industrial", "1.2.0"}})),
            (KelMapError{KelMapErrorKind::InvalidManifest, "portable map dependencies do not match its runtime arena"}))
      << "an arena naming a pack twice never matches";
}

TEST_F(PrepareKelMap, AnArenaWithoutGeneratorOrRulesetVersionNeverMatches) {
  for (const char* key : {"generatorVersion", "rulesetVersion"}) {
    PackageParts parts = parts_;
    parts.set_arena(kelmap_test::edited_json(parts_.runtime_arena, [&](qorv_json::Tree& doc) {
      for (auto& member : doc.members) {
        // Only the member is removed and the hashes are renewed by set_arena. The error is that of
        // the identity comparison and not of arena admission, so an arena may lack these values by
        // itself but not inside a package.
        if (member.key == "compatibility") std::erase_if(member.value.members, [&](auto& m) { return m.key == key; });
      }
    }));
    EXPECT_EQ(refusal(parts.build()),
              (KelMapError{KelMapErrorKind::InvalidManifest, "portable map manifest does not match its runtime arena"}))
        << key;
  }
}

}  // namespace

}  // namespace prepare_kelmap_test
