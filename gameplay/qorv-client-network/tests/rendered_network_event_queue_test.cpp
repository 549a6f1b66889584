/*
 * Checks the bounded first-in, first-out queue that carries network events with their payload
 * bytes. One test fills it to its limit of 256 events and pops from the front to see order, kind
 * and payload kept. The other clears it while a scan looks for payload bytes left in freed memory.
 */
#include "qorv_client_network/rendered_network_event_queue.h"

#include <gtest/gtest.h>

#include <vector>

#include "qorv_testing/freed_memory_scan.h"

namespace rendered_network_event_queue_test {
namespace {

using qorv_client_network::EventPushResult;
using qorv_client_network::RenderedNetworkEventKind;
using qorv_client_network::RenderedNetworkEventQueue;

TEST(RenderedNetworkEventQueue, PayloadBoundsAndCapacity) {
  RenderedNetworkEventQueue queue;
  EXPECT_EQ(queue.push(RenderedNetworkEventKind::Replication, {}), EventPushResult::InvalidPayload);
  const std::vector<std::uint8_t> too_long(8193, 1);
  EXPECT_EQ(queue.push(RenderedNetworkEventKind::Replication, too_long), EventPushResult::InvalidPayload);
  EXPECT_TRUE(queue.empty());
  const std::vector<std::uint8_t> longest(8192, 2);
  for (std::size_t i = 0; i < 256; ++i) {
    // This byte ends with its loop pass, so the queue has to hold its own copy for the pop below
    // to find payload 0.
    const std::uint8_t byte = static_cast<std::uint8_t>(i);
    ASSERT_EQ(queue.push(i == 0 ? RenderedNetworkEventKind::Configuration : RenderedNetworkEventKind::Replication,
                         i == 1 ? std::span<const std::uint8_t>(longest) : std::span<const std::uint8_t>(&byte, 1)),
              EventPushResult::Queued);
  }
  const std::uint8_t one = 1;
  EXPECT_EQ(queue.push(RenderedNetworkEventKind::Replication, std::span(&one, 1)), EventPushResult::Full);
  EXPECT_EQ(queue.size(), 256u);
  auto first = queue.pop_front();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, RenderedNetworkEventKind::Configuration);
  EXPECT_EQ(first->payload, std::vector<std::uint8_t>{0});
  EXPECT_EQ(queue.pop_front()->payload.size(), 8192u);
  // Two pops brought the queue from 256 down to 254, so a push that was refused as Full now fits.
  EXPECT_EQ(queue.push(RenderedNetworkEventKind::Replication, std::span(&one, 1)), EventPushResult::Queued);
}

TEST(RenderedNetworkEventQueue, ClearWipesEveryPayload) {
  RenderedNetworkEventQueue queue;
  queue.clear();
  EXPECT_TRUE(queue.empty());
  const std::vector<std::uint8_t> secret = {0x5a, 0x17, 0xc3, 0x99, 0x04, 0xe1, 0x6b, 0x2d};
  qorv_testing::FreedMemoryScan scan(secret);
  for (int i = 0; i < 3; ++i) queue.push(RenderedNetworkEventKind::Replication, secret);
  queue.clear();
  EXPECT_TRUE(queue.empty());
  // Three payloads were queued, so at least three freed blocks must have been examined for the
  // zero hits to mean anything.
  EXPECT_GE(scan.freed(), 3u);
  EXPECT_EQ(scan.hits(), 0u);
  EXPECT_FALSE(queue.pop_front());
}

}  // namespace

}  // namespace rendered_network_event_queue_test
