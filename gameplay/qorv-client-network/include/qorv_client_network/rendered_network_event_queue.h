#pragma once
// RenderedNetworkEventQueue: the bounded FIFO through which the official and
// trusted clients hand received configurations and replication packets to
// the game product. Main thread only.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace qorv_client_network {

enum class RenderedNetworkEventKind : std::uint8_t { Configuration = 1, Replication = 2 };

// One received item; its payload is 1 to 8,192 bytes.
struct RenderedNetworkEvent {
  std::vector<std::uint8_t> payload;
  RenderedNetworkEventKind kind = RenderedNetworkEventKind::Replication;
};

// What `push` did; anything but Queued is the caller's event-queue failure.
enum class EventPushResult : std::uint8_t { InvalidPayload = 0, Full = 1, Queued = 2 };

class RenderedNetworkEventQueue {
 public:
  static constexpr std::size_t kCapacity = 256;
  static constexpr std::size_t kMaxPayloadBytes = 8192;

  RenderedNetworkEventQueue() = default;
  RenderedNetworkEventQueue(const RenderedNetworkEventQueue&) = delete;
  RenderedNetworkEventQueue& operator=(const RenderedNetworkEventQueue&) = delete;
  ~RenderedNetworkEventQueue() { clear(); }

  // Copies the payload to the back; never evicts.
  EventPushResult push(RenderedNetworkEventKind kind, std::span<const std::uint8_t> payload);
  // The oldest event, taken out; nothing when empty.
  std::optional<RenderedNetworkEvent> pop_front();
  // Overwrites every queued payload with zeros and drops it.
  void clear();

  std::size_t size() const { return events_.size(); }
  bool empty() const { return events_.empty(); }

 private:
  std::deque<RenderedNetworkEvent> events_;
};

}  // namespace qorv_client_network
