/*
 * Builds archives with write_stored_zip, hands the bytes to read_archive and checks what is
 * accepted and what is refused. archive_of supplies the bytes for nearly every case, and layout_of
 * locates the headers so that a table row can patch a chosen field. Accepted archives are checked
 * against golden bytes, entry order and returned views. Refused ones come from a table of named
 * departures, then from sweeps over changed bytes and shortened lengths. The last test drives
 * Reader directly.
 */
#include "qorv_arena_data/kelmap/stored_zip.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kelmap_pack/stored_zip_writer.h"
#include "qorv_testing/files.h"
#include "test_support.h"

namespace stored_zip_test {
namespace {

using namespace qorv_arena_data::kelmap;
using kelmap_pack::ZipEntryView;
using kelmap_test::Bytes;
namespace zip = stored_zip;

// Reinterprets the characters in place without copying, so the text behind the view must outlive
// the returned span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Owns its strings, so the spans that archive_of takes over the data stay valid while the archive
// is being written.
struct NamedText {
  std::string name;
  std::string data;
};

// Passes the entries on in the order given, with no sorting or duplicate check here, which is what
// lets the refusal table ask for misordered and repeated names.
Bytes archive_of(const std::vector<NamedText>& entries) {
  std::vector<ZipEntryView> views;
  for (const auto& entry : entries) views.push_back({entry.name, bytes_of(entry.data)});
  return kelmap_pack::write_stored_zip(views);
}

// Names ascend by byte (m, p, r), as the reader requires. With 30-byte local and 46-byte central
// headers, the local headers start at 0, 50 (30+13+7) and 99 (50+30+11+8), the directory at 149
// and the end record at 329, for 351 bytes in total. Changing a name or its data moves all the
// later offsets.
const std::vector<NamedText> kThreeEntries = {
    {"manifest.json", "{\"a\":1}"},
    {"preview.png", "\x89PNG\r\n\x1a\n"},
    {"runtime-arena.json", "{}"},
};

TEST(StoredZip, GoldenArchiveBytesAndTheirReading) {
  const Bytes written = archive_of({{"a.txt", "hello"}, {"empty", ""}});
  // Comparing with a stored file pins the exact bytes, so writer and reader cannot drift together
  // and still pass. The reading below uses the freshly written bytes, not the file.
  EXPECT_EQ(written, qorv_testing::read_file(std::string(QORV_TEST_DATA_DIR) + "/two-entries.zip"));

  const auto archive = zip::read_archive(written);
  ASSERT_TRUE(archive) << testing::PrintToString(archive.error());
  ASSERT_EQ(archive->entries().size(), 2u);
  const auto& a = archive->entries()[0];
  const auto& empty = archive->entries()[1];
  EXPECT_EQ(a.name, "a.txt");
  EXPECT_EQ(std::string(a.data.begin(), a.data.end()), "hello");
  EXPECT_EQ(a.local_header_offset, 0u);
  EXPECT_EQ(a.crc32, 0x3610a686u);
  EXPECT_EQ(empty.name, "empty");
  EXPECT_TRUE(empty.data.empty());
  // The second local header follows the first entry directly: 30 header bytes, 5 for "a.txt" and 5
  // for "hello" give 40.
  EXPECT_EQ(empty.local_header_offset, 30u + 5u + 5u);
  EXPECT_EQ(empty.crc32, 0u) << "empty data carries CRC 0";
  // Data of the first entry starts after its 30-byte header and 5-byte name, at offset 35.
  // Comparing pointers rather than contents is what proves that nothing was copied.
  EXPECT_EQ(a.data.data(), written.data() + 35) << "entries are views into the package, not copies";
}

TEST(StoredZip, Crc32IsTheZipChecksum) {
  // 0xCBF43926 is the published check value of the ZIP CRC-32 for the digits 1 to 9.
  EXPECT_EQ(zip::crc32(bytes_of("123456789")), 0xCBF43926u);
  EXPECT_EQ(zip::crc32({}), 0u);
}

TEST(StoredZip, AcceptsOneToThreeEntriesInByteOrder) {
  for (std::size_t n = 1; n <= 3; ++n) {
    const std::vector<NamedText> entries(kThreeEntries.begin(), kThreeEntries.begin() + n);
    const Bytes bytes = archive_of(entries);  // the entries are views into these bytes
    const auto archive = zip::read_archive(bytes);
    ASSERT_TRUE(archive) << n;
    ASSERT_EQ(archive->entries().size(), n);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(archive->entries()[i].name, entries[i].name);
  }
  // The temporary archive lives until the end of this full expression, which is enough because
  // only success is tested and no entry is read later.
  EXPECT_TRUE(zip::read_archive(archive_of({{"a", "1"}, {"ab", "2"}}))) << "a prefix sorts first";
  // The leading bytes are 0x5A, 0x61 and 0xC3. Compared as signed chars, 0xC3 would be negative
  // and sort first, and this archive would be refused.
  EXPECT_TRUE(zip::read_archive(archive_of({{"Z", "1"}, {"a", "2"}, {"\xC3\xA9", "3"}}))) << "bytes compare unsigned";
}

TEST(StoredZip, RefusesEveryDepartureFromTheCanonicalForm) {
  using kelmap_test::get_u32;
  using kelmap_test::set_u16;
  using kelmap_test::set_u32;
  using Mutate = std::function<void(Bytes&, const kelmap_test::ZipLayout&)>;
  // Each row writes its entries as an archive, applies mutate and expects exactly the given error.
  // Rows that test names or entry count use the do-nothing mutation, since the departure is
  // already in what was written.
  struct Row {
    const char* what;
    std::vector<NamedText> entries;
    Mutate mutate;
    KelMapError error;
  };
  const auto canonical = kThreeEntries;
  const auto none = [](Bytes&, const kelmap_test::ZipLayout&) {};
  const KelMapError not_canonical = errors::kNotCanonicalZip;
  // Two rows fix which error wins: b, a, b breaks the order before the repeat appears yet must
  // report the duplicate, while a fourth entry that repeats a name must report the non-canonical
  // form. The wrong CRC row flips byte 0+30+13 = 43, the first data byte of manifest.json, and
  // leaves the stored checksum alone.
  const std::vector<Row> rows = {
      {"wrong entry order", {kThreeEntries[0], kThreeEntries[2], kThreeEntries[1]}, none, not_canonical},
      {"longer name before its prefix", {{"ab", "1"}, {"a", "2"}}, none, not_canonical},
      {"duplicate name", {{"manifest.json", "1"}, {"manifest.json", "2"}}, none, errors::kDuplicatePath},
      {"duplicate reported before order", {{"b", "1"}, {"a", "2"}, {"b", "3"}}, none, errors::kDuplicatePath},
      {"fourth entry", {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}, none, not_canonical},
      {"fourth entry repeating a name", {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"a", "4"}}, none, not_canonical},
      {"name that is not UTF-8", {{"\xFF", "1"}}, none, not_canonical},
      {"one trailing byte", canonical, [](Bytes& b, auto&) { b.push_back(0); }, not_canonical},
      {"one leading byte", canonical, [](Bytes& b, auto&) { b.insert(b.begin(), 0); }, not_canonical},
      {"archive comment", canonical,
       [](Bytes& b, auto& l) {
         // The comment length and the extra byte are added together, so the end record describes
         // its comment truthfully and the comment itself is the departure.
         set_u16(b, l.end + 20, 1);
         b.push_back('x');
       },
       not_canonical},
      {"data descriptor flag", canonical,
       [](Bytes& b, auto& l) {
         // Both headers get the flag, so they still agree and a mismatch between them cannot be
         // the reason for refusal. The deflate and date rows pair their patches likewise.
         set_u16(b, l.local[1] + 6, 0x0008);
         set_u16(b, l.central[1] + 8, 0x0008);
       },
       not_canonical},
      {"flag only in the central directory", canonical, [](Bytes& b, auto& l) { set_u16(b, l.central[0] + 8, 0x0800); },
       not_canonical},
      {"deflated entry", canonical,
       [](Bytes& b, auto& l) {
         set_u16(b, l.local[2] + 8, 8);
         set_u16(b, l.central[2] + 10, 8);
       },
       not_canonical},
      {"wrong date", canonical,
       [](Bytes& b, auto& l) {
         set_u16(b, l.local[0] + 12, 0x0022);
         set_u16(b, l.central[0] + 14, 0x0022);
       },
       not_canonical},
      {"non-zero time", canonical, [](Bytes& b, auto& l) { set_u16(b, l.central[0] + 12, 1); }, not_canonical},
      {"version needed 10", canonical, [](Bytes& b, auto& l) { set_u16(b, l.local[0] + 4, 10); }, not_canonical},
      {"version made by 63", canonical, [](Bytes& b, auto& l) { set_u16(b, l.central[0] + 4, 63); }, not_canonical},
      {"local extra field", canonical, [](Bytes& b, auto& l) { set_u16(b, l.local[0] + 28, 4); }, not_canonical},
      {"central extra field", canonical, [](Bytes& b, auto& l) { set_u16(b, l.central[1] + 30, 4); }, not_canonical},
      {"entry comment", canonical, [](Bytes& b, auto& l) { set_u16(b, l.central[1] + 32, 1); }, not_canonical},
      {"disk number start", canonical, [](Bytes& b, auto& l) { set_u16(b, l.central[1] + 34, 1); }, not_canonical},
      {"internal attributes", canonical, [](Bytes& b, auto& l) { set_u16(b, l.central[1] + 36, 1); }, not_canonical},
      {"external attributes", canonical, [](Bytes& b, auto& l) { set_u32(b, l.central[1] + 38, 0x81A40000); },
       not_canonical},
      {"wrong CRC", canonical, [](Bytes& b, auto& l) { b[l.local[0] + 30 + 13] ^= 1; }, not_canonical},
      {"central CRC differs", canonical, [](Bytes& b, auto& l) { b[l.central[2] + 16] ^= 1; }, not_canonical},
      {"uncompressed size differs", canonical, [](Bytes& b, auto& l) { set_u32(b, l.local[0] + 22, 99); },
       not_canonical},
      {"central size differs", canonical, [](Bytes& b, auto& l) { set_u32(b, l.central[0] + 24, 6); }, not_canonical},
      {"central name differs", canonical, [](Bytes& b, auto& l) { b[l.central[1] + 46] = 'q'; }, not_canonical},
      {"local header offset differs", canonical, [](Bytes& b, auto& l) { set_u32(b, l.central[1] + 42, 0); },
       not_canonical},
      {"local name runs past the end", canonical, [](Bytes& b, auto& l) { set_u16(b, l.local[2] + 26, 0xFFFF); },
       not_canonical},
      {"local data runs past the end", canonical,
       [](Bytes& b, auto& l) {
         // Both local sizes are raised to the same value, so they match each other while reaching
         // far beyond the 351-byte archive.
         set_u32(b, l.local[2] + 18, 0x00FFFFFF);
         set_u32(b, l.local[2] + 22, 0x00FFFFFF);
       },
       not_canonical},
      {"end record on disk 1", canonical, [](Bytes& b, auto& l) { set_u16(b, l.end + 4, 1); }, not_canonical},
      {"end record count", canonical, [](Bytes& b, auto& l) { set_u16(b, l.end + 10, 2); }, not_canonical},
      {"end record count on this disk", canonical, [](Bytes& b, auto& l) { set_u16(b, l.end + 8, 4); },
       not_canonical},
      {"directory size", canonical, [](Bytes& b, auto& l) { set_u32(b, l.end + 12, get_u32(b, l.end + 12) + 1); },
       not_canonical},
      {"directory offset", canonical, [](Bytes& b, auto& l) { set_u32(b, l.end + 16, 0); }, not_canonical},
      {"end record truncated", canonical, [](Bytes& b, auto&) { b.pop_back(); }, not_canonical},
      {"no end record", canonical, [](Bytes& b, auto& l) { b.resize(l.end); }, not_canonical},
      {"no entries", canonical, [](Bytes& b, auto& l) { b.erase(b.begin(), b.begin() + l.central[0]); },
       not_canonical},
  };
  for (const auto& row : rows) {
    Bytes bytes = archive_of(row.entries);
    // The layout is taken from the intact archive before mutate runs. Offsets therefore refer to
    // the original positions, and a mutation that inserts or erases bytes must not use them
    // afterwards as if nothing had moved.
    row.mutate(bytes, kelmap_test::layout_of(bytes));
    const auto archive = zip::read_archive(bytes);
    // Stops the test here on an accepted archive, because error() may only be asked of a failed
    // result.
    ASSERT_FALSE(archive) << row.what;
    EXPECT_EQ(archive.error(), row.error) << row.what;
  }
}

TEST(StoredZip, NoSingleByteChangeOfACanonicalArchiveIsAccepted) {
  // Every header field is fixed, cross-checked between the local and central
  // headers, or covers data whose CRC is checked, so any one changed byte is
  // caught.
  const Bytes canonical = archive_of(kThreeEntries);
  // Without this check the sweeps below would pass even if the reader refused everything.
  ASSERT_TRUE(zip::read_archive(canonical));
  for (std::size_t at = 0; at < canonical.size(); ++at) {
    // All three masks are non-zero, so each mutant really differs: the lowest bit, the highest
    // bit, then all eight bits of the byte.
    for (const std::uint8_t flip : {0x01, 0x80, 0xFF}) {
      Bytes mutant = canonical;
      mutant[at] ^= flip;
      EXPECT_FALSE(zip::read_archive(mutant)) << "byte " << at << " flip " << int(flip);
    }
  }
  // Starts at the empty prefix and stops one byte short of the full length, which is the accepted
  // archive itself.
  for (std::size_t length = 0; length < canonical.size(); ++length) {
    EXPECT_FALSE(zip::read_archive(std::span(canonical).first(length))) << "prefix " << length;
  }
}

TEST(StoredZip, TinyInputsAreNotCanonical) {
  // These are the four bytes that open a ZIP local header; lengths 0 to 4 cover empty input, a
  // partial signature and a complete signature with nothing after it.
  const Bytes signature = {0x50, 0x4B, 0x03, 0x04};
  for (std::size_t n = 0; n <= 4; ++n) {
    const Bytes bytes(signature.begin(), signature.begin() + n);
    const auto archive = zip::read_archive(bytes);
    ASSERT_FALSE(archive) << n;
    EXPECT_EQ(archive.error(), errors::kNotCanonicalZip) << n;
  }
}

TEST(StoredZip, ReaderFailsAtTheEndWithoutMoving) {
  const Bytes bytes = {1, 2, 3, 4, 5};
  zip::Reader reader(bytes);
  EXPECT_EQ(reader.peek_u32().value(), 0x04030201u);
  EXPECT_EQ(reader.read_u32().value(), 0x04030201u);
  // Four of five bytes are consumed, so a two-byte read lacks one. Both failed reads must leave
  // the position at 4, which the later one-byte read proves by still returning 5.
  EXPECT_EQ(reader.read_u16().error(), errors::kNotCanonicalZip);
  EXPECT_EQ(reader.read_text(2).error(), errors::kNotCanonicalZip);
  EXPECT_EQ(reader.position(), 4u);
  EXPECT_EQ(reader.read_text(1).value(), "\x05");
  EXPECT_EQ(reader.remaining(), 0u);
}

}  // namespace

}  // namespace stored_zip_test
