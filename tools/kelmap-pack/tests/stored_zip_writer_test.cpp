#include "kelmap_pack/stored_zip_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorv_arena_data/kelmap/stored_zip.h"
#include "unzip_check.h"

namespace stored_zip_writer_test {
namespace {

using kelmap_pack::ZipEntryView;
namespace zip = qorv_arena_data::kelmap::stored_zip;

TEST(StoredZipWriter, UnzipAndTheCanonicalReaderAcceptWhatItWrites) {
  const std::vector<std::uint8_t> big(1 << 20, 0xA5);
  const std::vector<std::uint8_t> empty;
  const std::vector<std::uint8_t> small = {'{', '}'};
  const std::vector<std::vector<ZipEntryView>> archives = {
      {{"only", small}},
      {{"a", empty}, {"b", small}},
      {{"manifest.json", small}, {"preview.png", big}, {"runtime-arena.json", empty}},
  };
  for (std::size_t i = 0; i < archives.size(); ++i) {
    const auto bytes = kelmap_pack::write_stored_zip(archives[i]);
    EXPECT_TRUE(kelmap_pack_test::unzip_accepts(bytes, "writer-" + std::to_string(i))) << i;
    const auto archive = zip::read_archive(bytes);
    ASSERT_TRUE(archive) << i;
    ASSERT_EQ(archive->entries().size(), archives[i].size());
    for (std::size_t e = 0; e < archives[i].size(); ++e) {
      EXPECT_EQ(archive->entries()[e].name, archives[i][e].name);
      EXPECT_TRUE(std::ranges::equal(archive->entries()[e].data, archives[i][e].data));
    }
  }
}

TEST(StoredZipWriter, UnzipNoticesACorruptedEntry) {
  const std::vector<std::uint8_t> data = {'x', 'y', 'z'};
  const std::vector<ZipEntryView> entries = {{"a", data}};
  auto bytes = kelmap_pack::write_stored_zip(entries);
  bytes[31] ^= 0x20;  // first data byte; the CRC no longer matches
  EXPECT_FALSE(kelmap_pack_test::unzip_accepts(bytes, "corrupt"));
}

}  // namespace

}  // namespace stored_zip_writer_test
