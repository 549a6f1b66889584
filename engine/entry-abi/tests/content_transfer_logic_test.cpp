// The logic half of content transfer against scripted download and server
// groups: the checks made before the host, what the host receives, how every
// status maps, and which pump answers break the contract.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/content_group.h"
#include "qorv_entry_abi/raw_product_host.h"
#include "scripted_groups.h"

namespace qorv_entry_abi {
namespace content_transfer_logic_test {
namespace {

namespace cg = content;
namespace chunk = content::chunk;
namespace b = bytes;
using qorv_host_api::ContentDownloadBuffer;
using qorv_host_api::ContentDownloadProgress;
using qorv_host_api::ContentDownloadRequest;
using qorv_host_api::ContentServerPoll;
using qorv_host_api::ContentServerRequest;
using qorv_host_api::ContentTransferAddress;
using qorv_host_api::ContentTransferError;
using qorv_host_api::HostGroup;
using Kind = ContentTransferError::Kind;
using scripted::fn;

// What the scripted transfer groups saw and answer.
struct ScriptedTransfer {
  // Counts entries into the start and pump functions but not the stops, so a test can zero it and
  // later prove that a refused request never got as far as the host.
  int calls = 0;
  // Holds starts and stops in the order they happen. Pumps are left out, so polling does not
  // disturb the sequences compared below.
  std::vector<std::string> seen;
  // One value answers both starts and both pumps, so a single assignment scripts the same status
  // for all four operations.
  std::int32_t status = 0;
  // Seen by start.
  std::string address;
  std::uint16_t port = 0;
  std::array<std::uint8_t, 32> identity{};
  std::array<std::uint8_t, 32> digest{};
  std::uint64_t offset = 0;
  std::string path;
  // Seen and answered by the pump.
  const void* buffer = nullptr;
  std::uint64_t capacity = 0;
  std::uint64_t budget = 0;
  std::uint64_t length = 0;
  std::uint64_t chunk_offset = 0;
  std::uint64_t total = 0;
  // Kept as a full 32-bit number rather than a flag, because the pump test also answers with 2,
  // which is neither 0 nor 1.
  std::uint32_t complete = 0;
  std::uint32_t http = 0;
  std::uint16_t bound_port = 0;
};
// The scripted functions ignore their context argument and work on this one global, so its state
// carries over between calls until something resets it.
ScriptedTransfer g;

std::int32_t start_download(void*, const char* address, std::uint32_t length, std::uint16_t port,
                            const std::uint8_t* identity, const std::uint8_t* digest, std::uint64_t offset) {
  ++g.calls;
  g.seen.push_back("start");
  g.address.assign(address, length);
  g.port = port;
  // The signature passes no length for the identity or the digest; both are a fixed 32 bytes by
  // agreement.
  std::memcpy(g.identity.data(), identity, 32);
  std::memcpy(g.digest.data(), digest, 32);
  g.offset = offset;
  return g.status;
}
void stop_download(void*) { g.seen.push_back("stop download"); }
std::int32_t pump_download(void*, void* record, std::uint64_t budget) {
  ++g.calls;
  // The record holds inputs and outputs together: the logic fills in buffer and capacity, and the
  // host fills in the rest.
  g.buffer = b::load_pointer(record, chunk::kBuffer);
  g.capacity = b::load_u64(record, chunk::kCapacity);
  g.budget = budget;
  // Checked on each pump, so a record reused from an earlier poll must have its length zeroed
  // again before the host sees it.
  EXPECT_EQ(b::load_u64(record, chunk::kLength), 0u) << "outputs start zeroed";
  // The outputs are written whatever the status is, including negative ones. Without that, the
  // tests could not tell fields the logic cleared from fields the host never filled.
  b::store_u64(record, chunk::kLength, g.length);
  b::store_u64(record, chunk::kOffset, g.chunk_offset);
  b::store_u64(record, chunk::kTotal, g.total);
  b::store_u32(record, chunk::kComplete, g.complete);
  b::store_u32(record, chunk::kStatus, g.http);
  return g.status;
}
std::int32_t start_server(void*, const char* address, std::uint32_t length, std::uint16_t port,
                          const std::uint8_t* identity, const std::uint8_t* digest, const char* path,
                          std::uint32_t path_length, std::uint16_t* out_port) {
  ++g.calls;
  g.seen.push_back("start server");
  g.address.assign(address, length);
  g.port = port;
  std::memcpy(g.identity.data(), identity, 32);
  std::memcpy(g.digest.data(), digest, 32);
  g.path.assign(path, path_length);
  *out_port = g.bound_port;
  return g.status;
}
void stop_server(void*) { g.seen.push_back("stop server"); }
std::int32_t pump_server(void*, std::uint64_t budget) {
  ++g.calls;
  g.budget = budget;
  return g.status;
}

RawProductHost transfer_host() {
  HostServicesTableV1 table;
  // The functions are found by position, so each group must list start, stop and pump in this
  // order.
  const HostFunction download[] = {fn(&start_download), fn(&stop_download), fn(&pump_download)};
  const HostFunction server[] = {fn(&start_server), fn(&stop_server), fn(&pump_server)};
  table.write_group(HostGroup::ContentDownload, 1, 40, nullptr, download);
  table.write_group(HostGroup::ContentServer, 1, 40, nullptr, server);
  return std::move(*RawProductHost::read(table.data()));
}

// Sets the first byte of the identity and the last byte of the digest. Checking both ends catches
// swapped arrays as well as a copy that stops short of 32 bytes.
ContentDownloadRequest request(std::uint64_t offset, std::uint16_t port = 8080) {
  ContentDownloadRequest r{{}, {}, offset, port, *ContentTransferAddress::try_new("10.0.0.7")};
  r.package_identity[0] = 0xAB;
  r.content_digest[31] = 0xCD;
  return r;
}

// The status defaults to 0 because only Rejected carries the host's own number in these tests; the
// other kinds compare equal only with a status of 0.
ContentTransferError error(Kind kind, std::int32_t status = 0) { return {kind, status}; }

class ContentTransferLogic : public ::testing::Test {
 protected:
  // Needed because g outlives each test, while GoogleTest builds a new fixture, and so a new host
  // and buffer, for each one.
  void SetUp() override { g = ScriptedTransfer{}; }
  RawProductHost host_ = transfer_host();
  // Must be declared before buffer_, which is constructed over it. Its size also matters to the
  // pump rows: a length of 4097 is refused because it is one byte more than this holds.
  std::array<std::uint8_t, 4096> storage_{};
  ContentDownloadBuffer buffer_{storage_};
};

TEST_F(ContentTransferLogic, HostStatusesMapToTheirErrors) {
  // Statuses -1 to -10 each have their own kind and drop the number. -11 is the first without one,
  // so it becomes Rejected and keeps -11 for the caller.
  const std::vector<std::pair<std::int32_t, ContentTransferError>> rows = {
      {-1, error(Kind::NotStarted)},        {-2, error(Kind::InvalidArgument)},
      {-3, error(Kind::Unavailable)},       {-4, error(Kind::Io)},
      {-5, error(Kind::MalformedResponse)}, {-6, error(Kind::NotFound)},
      {-7, error(Kind::EntityTagMismatch)}, {-8, error(Kind::RangeNotSatisfiable)},
      {-9, error(Kind::TooLarge)},          {-10, error(Kind::AlreadyRunning)},
      {-11, error(Kind::Rejected, -11)},
  };
  const auto server = ContentServerRequest::try_new("0.0.0.0", 0, {}, {}, "/maps/x.kelmap");
  for (const auto& [status, expected] : rows) {
    SCOPED_TRACE(status);
    g.status = status;
    EXPECT_EQ(host_.start_content_download(request(0)).error(), expected);
    // The scripted bound port is still 0 here, which would be a broken answer on success.
    // Expecting the mapped error shows that the status is judged before the port.
    EXPECT_EQ(host_.start_content_server(*server).error(), expected);
    EXPECT_EQ(host_.poll_content_server(1).error(), expected);
    // With status 0 these values would pass as a chunk: 7 bytes at offset 0 of 100 with HTTP 200.
    // The negative status is therefore the only reason for the fields to end up cleared.
    g.length = 7;
    g.total = 100;
    g.http = 200;
    EXPECT_EQ(host_.poll_content_download(buffer_, 1).error(), expected);
    EXPECT_EQ(buffer_.length(), 0u) << "the logic clears the fields on a negative status";
    EXPECT_EQ(buffer_.total(), 0u);
    EXPECT_EQ(buffer_.http_status(), 0u);
  }
  // A positive status has no meaning for a start, so it is rejected with its number. The pumps
  // treat an unknown positive status differently, as InvalidHostResponse.
  g.status = 3;
  EXPECT_EQ(host_.start_content_download(request(0)).error(), error(Kind::Rejected, 3));
}

TEST_F(ContentTransferLogic, StartsPassTheRequestAndRefuseBeforeTheHost) {
  // 16777215 is 16 MiB minus 1, the largest offset accepted; the next value, 16777216, is refused
  // below.
  ASSERT_TRUE(host_.start_content_download(request(16777215)));
  EXPECT_EQ(g.address, "10.0.0.7");
  EXPECT_EQ(g.port, 8080);
  EXPECT_EQ(g.identity[0], 0xAB);
  EXPECT_EQ(g.digest[31], 0xCD);
  EXPECT_EQ(g.offset, 16777215u);
  g.calls = 0;
  EXPECT_EQ(host_.start_content_download(request(16777216)).error(), error(Kind::InvalidArgument));
  EXPECT_EQ(host_.start_content_download(request(0, 0)).error(), error(Kind::InvalidArgument));
  // A budget of 0 is an invalid argument, while 262145, one above the limit of 262144, is a
  // capacity error. Both pumps share these bounds.
  EXPECT_EQ(host_.poll_content_download(buffer_, 0).error(), error(Kind::InvalidArgument));
  EXPECT_EQ(host_.poll_content_download(buffer_, 262145).error(), error(Kind::Capacity));
  EXPECT_EQ(host_.poll_content_server(0).error(), error(Kind::InvalidArgument));
  EXPECT_EQ(host_.poll_content_server(262145).error(), error(Kind::Capacity));
  EXPECT_EQ(g.calls, 0) << "none of these reached the host";

  const auto server = ContentServerRequest::try_new("192.168.1.2", 7000, {1}, {2}, "/maps/p.kelmap");
  // Differs from the requested 7000, so getting 7001 back proves that the result is the port the
  // host reported and not the one asked for.
  g.bound_port = 7001;
  EXPECT_EQ(*host_.start_content_server(*server), 7001);
  EXPECT_EQ(g.address, "192.168.1.2");
  EXPECT_EQ(g.port, 7000);
  EXPECT_EQ(g.path, "/maps/p.kelmap");
  EXPECT_EQ(g.identity[0], 1);
  EXPECT_EQ(g.digest[0], 2);
  g.seen.clear();
  // Status 0 with port 0 means the host believes it started a server that the caller cannot be
  // told how to reach. The logic reports a broken answer and also stops the server, so it does not
  // keep running.
  g.bound_port = 0;
  EXPECT_EQ(host_.start_content_server(*server).error(), error(Kind::InvalidHostResponse));
  EXPECT_EQ(g.seen, (std::vector<std::string>{"start server", "stop server"})) << "a port of 0 is stopped again";

  g.status = 0;
  EXPECT_EQ(*host_.poll_content_server(262144), ContentServerPoll::Progressed);
  EXPECT_EQ(g.budget, 262144u);
  g.status = 1;
  EXPECT_EQ(*host_.poll_content_server(1), ContentServerPoll::Idle);
  // Only 0 (progressed) and 1 (idle) are valid non-negative answers from the server pump. The 2
  // that means complete for a download is a broken answer here.
  g.status = 2;
  EXPECT_EQ(host_.poll_content_server(1).error(), error(Kind::InvalidHostResponse));
  g.seen.clear();
  host_.stop_content_download();
  host_.stop_content_server();
  EXPECT_EQ(g.seen, (std::vector<std::string>{"stop download", "stop server"}));
}

TEST_F(ContentTransferLogic, DownloadPumpAnswers) {
  const auto invalid = error(Kind::InvalidHostResponse);
  struct Row {
    const char* name;
    std::int32_t status;
    std::uint64_t length, offset, total;
    std::uint32_t complete, http;
    std::expected<ContentDownloadProgress, ContentTransferError> expected;
  };
  // Columns are status, length, offset, total, complete, http. Status 2 needs a flag of 1 and a
  // chunk ending at the total: 3904 + 96 = 4000 passes, 3000 + 96 = 3096 does not. A chunk at 3950
  // with 100 bytes ends at 4050, past 4000. Status 1 may carry an offset and total, but no length
  // or flag.
  const std::vector<Row> rows = {
      {"nothing yet", 1, 0, 0, 0, 0, 0, ContentDownloadProgress::NoData},
      {"nothing yet, with a known total", 1, 0, 100, 4000, 0, 206, ContentDownloadProgress::NoData},
      {"nothing yet, with a length", 1, 5, 0, 100, 0, 200, std::unexpected(invalid)},
      {"nothing yet, but complete", 1, 0, 100, 100, 1, 200, std::unexpected(invalid)},
      {"progress without data", 0, 0, 0, 0, 0, 0, ContentDownloadProgress::NoData},
      {"a head without body yet", 0, 0, 1000, 4000, 0, 206, ContentDownloadProgress::NoData},
      {"a chunk", 0, 100, 0, 4000, 0, 200, ContentDownloadProgress::Chunk},
      {"the last chunk", 2, 96, 3904, 4000, 1, 206, ContentDownloadProgress::Complete},
      {"complete before the end", 2, 96, 3000, 4000, 0, 200, std::unexpected(invalid)},
      {"complete flag on a status 0", 0, 96, 3904, 4000, 1, 200, std::unexpected(invalid)},
      {"a complete flag of 2", 2, 96, 3904, 4000, 2, 200, std::unexpected(invalid)},
      {"a chunk past the total", 0, 100, 3950, 4000, 0, 200, std::unexpected(invalid)},
      {"a chunk larger than the buffer", 0, 4097, 0, 8000, 0, 200, std::unexpected(invalid)},
      {"a total above 16 MiB", 0, 100, 0, 16777217, 0, 200, std::unexpected(invalid)},
      {"a status other than 200 or 206", 0, 100, 0, 4000, 0, 203, std::unexpected(invalid)},
      {"a positive status of its own", 3, 0, 0, 0, 0, 0, std::unexpected(invalid)},
  };
  // All rows share one host and one buffer, so each poll also starts from whatever the previous
  // row left behind.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    g.status = row.status;
    g.length = row.length;
    g.chunk_offset = row.offset;
    g.total = row.total;
    g.complete = row.complete;
    g.http = row.http;
    const auto polled = host_.poll_content_download(buffer_, 65536);
    EXPECT_EQ(polled, row.expected);
    // The host is handed the caller's own storage and its full size, not an intermediate copy.
    EXPECT_EQ(g.buffer, storage_.data());
    EXPECT_EQ(g.capacity, storage_.size());
    // Fields are compared only when data was delivered. After an error, length and total must be 0
    // so that a caller cannot use a refused chunk; for NoData nothing is asserted about them.
    if (polled && *polled != ContentDownloadProgress::NoData) {
      EXPECT_EQ(buffer_.length(), row.length);
      EXPECT_EQ(buffer_.offset(), row.offset);
      EXPECT_EQ(buffer_.total(), row.total);
      EXPECT_EQ(buffer_.http_status(), row.http);
    } else if (!polled) {
      EXPECT_EQ(buffer_.length(), 0u);
      EXPECT_EQ(buffer_.total(), 0u);
    }
  }
}

TEST_F(ContentTransferLogic, WithoutTheGroupsEverythingIsUnavailable) {
  // Neither transfer group offers any functions here. The arguments below are valid, so
  // Unavailable cannot be confused with an argument error.
  auto bare = scripted::host_with(HostGroup::ContentDownload, nullptr, {});
  const auto server = ContentServerRequest::try_new("0.0.0.0", 0, {}, {}, "/x");
  EXPECT_EQ(bare.start_content_download(request(0)).error(), error(Kind::Unavailable));
  EXPECT_EQ(bare.poll_content_download(buffer_, 10).error(), error(Kind::Unavailable));
  EXPECT_EQ(bare.start_content_server(*server).error(), error(Kind::Unavailable));
  EXPECT_EQ(bare.poll_content_server(10).error(), error(Kind::Unavailable));
  // The stops return nothing, so the test only shows that they can be called without a host
  // function behind them.
  bare.stop_content_download();
  bare.stop_content_server();
}

}  // namespace
}  // namespace content_transfer_logic_test
}  // namespace qorv_entry_abi
