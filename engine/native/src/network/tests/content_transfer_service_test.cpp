// The host functions of the content-download and content-server groups: the
// table's limits, the chunk record, and both digests rendered as lower-case
// hexadecimal on the way to the map host and client.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "map_transfer_test_support.h"
#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/content_group.h"
#include "qorv_native/content_transfer_service.h"
#include "qorv_native/map_client.h"
#include "qorv_native/map_host.h"

namespace content_transfer_service_test {
namespace {

namespace b = qorv_entry_abi::bytes;
namespace chunk = qorv_entry_abi::content::chunk;

// Runs a content server and a download against each other in one process through the table
// functions, then checks that arguments outside the limits are refused. The first test pumps both
// sides in turn until the download ends, since neither advances without its pump. A ChunkRecord
// takes the buffer in and brings the chunk's description out, as raw bytes at fixed offsets.
// Identities and digests go in as 32 raw bytes, decoded from hexadecimal text. Both services are
// process-wide, so the first test stops them and the second expects to find neither started.
std::array<std::uint8_t, 32> bytes_of(const std::string& hex) {
  std::array<std::uint8_t, 32> out{};
  for (std::size_t i = 0; i < 32; ++i) out[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  return out;
}

struct ChunkRecord {
  alignas(8) std::array<std::uint8_t, chunk::kSize> bytes{};
  ChunkRecord(void* buffer, std::uint64_t capacity) {
    b::store_pointer(bytes.data(), chunk::kBuffer, buffer);
    b::store_u64(bytes.data(), chunk::kCapacity, capacity);
    // The outputs start as 0xEE, so outputs_zero can hold only if the call itself cleared each
    // byte from kLength on.
    for (std::size_t i = chunk::kLength; i < chunk::kSize; ++i) bytes[i] = 0xEE;
  }
  std::uint64_t u64(std::size_t at) const { return b::load_u64(bytes.data(), at); }
  std::uint32_t u32(std::size_t at) const { return b::load_u32(bytes.data(), at); }
  bool outputs_zero() const {
    for (std::size_t i = chunk::kLength; i < chunk::kSize; ++i) {
      if (bytes[i] != 0) return false;
    }
    return true;
  }
};

TEST(ContentTransferService, ServeAndDownloadThroughTheTableFunctions) {
  map_test::Scratch scratch("qorv-transfer-service");
  const auto package = map_test::write_package(scratch.path(), map_test::pattern(150000, 5));
  const auto identity = bytes_of(package.artifact);
  const auto digest = bytes_of(package.digest);
  const std::string path = package.path.string();
  // Starts at a value the check below would not match if the call left it alone.
  std::uint16_t port = 1;
  // The 9 is the length of the address text, and port 0 lets the system pick a free port, which
  // comes back through the last argument.
  ASSERT_EQ(qorvApplicationHostStartContentServerV1(nullptr, "127.0.0.1", 9, 0, identity.data(), digest.data(),
                                                    path.data(), static_cast<std::uint32_t>(path.size()), &port),
            0);
  EXPECT_EQ(port, networkContentHostPort());
  // Starting at offset 1000 makes this a resumed download, so the status expected below is 206 and
  // the body holds 149000 bytes.
  ASSERT_EQ(qorvApplicationHostStartContentDownloadV1(nullptr, "127.0.0.1", 9, port, identity.data(), digest.data(),
                                                      1000),
            0);
  std::vector<std::uint8_t> buffer(65536);
  std::string body;
  int status = 0;
  ChunkRecord record(buffer.data(), buffer.size());
  ASSERT_TRUE(map_test::pump_until(
      [&] {
        qorvApplicationHostPumpContentServerV1(nullptr, 262144);
        // Rebuilt before each pump, so a length left by the previous one cannot be taken for a new
        // chunk.
        record = ChunkRecord(buffer.data(), buffer.size());
        status = qorvApplicationHostPumpContentDownloadV1(nullptr, record.bytes.data(), 262144);
        if (record.u64(chunk::kLength) != 0) {
          // Offsets count from the start of the package, not of this download: the first chunk is
          // at 1000, and after 5000 received bytes the next must be at 6000.
          EXPECT_EQ(record.u64(chunk::kOffset), 1000 + body.size());
          body.append(reinterpret_cast<const char*>(buffer.data()), record.u64(chunk::kLength));
        }
      },
      [&] { return status != 0 && status != 1; }));
  EXPECT_EQ(status, 2);
  // The total is the whole package, not the 149000 bytes that were left to fetch.
  EXPECT_EQ(record.u64(chunk::kTotal), 150000u);
  EXPECT_EQ(record.u32(chunk::kComplete), 1u);
  EXPECT_EQ(record.u32(chunk::kStatus), 206u);
  // Compared inside EXPECT_TRUE so that a mismatch does not print the binary bodies.
  EXPECT_TRUE(body == std::string(package.bytes.begin() + 1000, package.bytes.end()));
  qorvApplicationHostStopContentDownloadV1(nullptr);
  qorvApplicationHostStopContentServerV1(nullptr);
  EXPECT_EQ(networkContentHostPort(), 0);
}

TEST(ContentTransferService, TableLimitsAreRefusedBeforeTheServices) {
  const std::array<std::uint8_t, 32> id{};
  const std::string spaced = "127.0.0.1 ";
  const std::string too_long(256, 'a');
  const std::string longest(255, 'a');
  struct Row {
    const char* name;
    const char* address;
    std::uint32_t length;
    std::uint16_t port;
    const std::uint8_t* identity;
    std::uint64_t offset;
  };
  // Each row breaks one rule and keeps its other arguments in range, so a refusal points to that
  // rule. Lengths are passed apart from the text: the trailing space counts only because 10 is
  // given.
  const std::vector<Row> rows = {
      {"no address", nullptr, 9, 80, id.data(), 0},
      {"an empty address", "127.0.0.1", 0, 80, id.data(), 0},
      {"a space", spaced.c_str(), 10, 80, id.data(), 0},
      {"256 bytes", too_long.c_str(), 256, 80, id.data(), 0},
      {"port 0", "127.0.0.1", 9, 0, id.data(), 0},
      {"no identity", "127.0.0.1", 9, 80, nullptr, 0},
      {"an offset of 16 MiB", "127.0.0.1", 9, 80, id.data(), 16777216},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(qorvApplicationHostStartContentDownloadV1(nullptr, row.address, row.length, row.port, row.identity,
                                                        id.data(), row.offset),
              -2)
        << row.name;
  }
  std::uint16_t port = 9;
  // The explicit length keeps the NUL inside the string: one letter, the NUL, one letter and the
  // seven of ".kelmap" make 10.
  const std::string with_nul("a\0b.kelmap", 10);
  // One byte over the path limit; a later call passes 4096 bytes of it, which fits, and is refused
  // for its name.
  const std::string path(4097, 'p');
  EXPECT_EQ(qorvApplicationHostStartContentServerV1(nullptr, longest.c_str(), 255, 0, id.data(), id.data(),
                                                    with_nul.data(), 10, &port),
            -2);
  EXPECT_EQ(port, 0) << "the out port is zeroed first";
  EXPECT_EQ(qorvApplicationHostStartContentServerV1(nullptr, "127.0.0.1", 9, 0, id.data(), id.data(), path.data(),
                                                    4097, &port),
            -2);
  EXPECT_EQ(qorvApplicationHostStartContentServerV1(nullptr, "127.0.0.1", 9, 0, id.data(), id.data(), path.data(), 0,
                                                    &port),
            -2);
  EXPECT_EQ(qorvApplicationHostStartContentServerV1(nullptr, "127.0.0.1", 9, 0, id.data(), id.data(), path.data(),
                                                    10, nullptr),
            -2);
  EXPECT_EQ(qorvApplicationHostStartContentServerV1(nullptr, "127.0.0.1", 9, 0, id.data(), id.data(), path.data(),
                                                    4096, &port),
            -2)
      << "the name is not the identity";
  EXPECT_EQ(qorvApplicationHostPumpContentServerV1(nullptr, 0), -2);
  EXPECT_EQ(qorvApplicationHostPumpContentServerV1(nullptr, 262145), -2);
  // The largest budget passes the range check and gets -1 for the missing server, so -2 above was
  // about the budget.
  EXPECT_EQ(qorvApplicationHostPumpContentServerV1(nullptr, 262144), -1) << "not started";

  // One byte over the largest capacity, so the record that claims 65537 still describes real
  // memory.
  std::vector<std::uint8_t> buffer(65537);
  EXPECT_EQ(qorvApplicationHostPumpContentDownloadV1(nullptr, nullptr, 1000), -2);
  // Each pair breaks one limit: capacity must be 1 to 65536 and budget 1 to 262144.
  for (const auto& [capacity, budget] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
           {0, 1000}, {65537, 1000}, {65536, 0}, {65536, 262145}}) {
    ChunkRecord record(buffer.data(), capacity);
    EXPECT_EQ(qorvApplicationHostPumpContentDownloadV1(nullptr, record.bytes.data(), budget), -2);
    EXPECT_TRUE(record.outputs_zero());
  }
  ChunkRecord no_buffer(nullptr, 100);
  EXPECT_EQ(qorvApplicationHostPumpContentDownloadV1(nullptr, no_buffer.bytes.data(), 1000), -2);
  ChunkRecord fine(buffer.data(), 65536);
  EXPECT_EQ(qorvApplicationHostPumpContentDownloadV1(nullptr, fine.bytes.data(), 262144), -1) << "not started";
}

}  // namespace

}  // namespace content_transfer_service_test
