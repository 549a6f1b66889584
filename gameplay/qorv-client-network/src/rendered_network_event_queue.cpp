/*
 * Holds a bounded first-in, first-out queue of network events whose payloads are copied in by
 * push() and moved out by pop_front().
 */
#include "qorv_client_network/rendered_network_event_queue.h"

#include "qorv_host_api/secret_values.h"

namespace qorv_client_network {

EventPushResult RenderedNetworkEventQueue::push(RenderedNetworkEventKind kind,
                                                std::span<const std::uint8_t> payload) {
  // A bad payload is reported as such even when the queue is full.
  if (payload.empty() || payload.size() > kMaxPayloadBytes) return EventPushResult::InvalidPayload;
  if (events_.size() >= kCapacity) return EventPushResult::Full;
  events_.push_back({std::vector<std::uint8_t>(payload.begin(), payload.end()), kind});
  return EventPushResult::Queued;
}

std::optional<RenderedNetworkEvent> RenderedNetworkEventQueue::pop_front() {
  if (events_.empty()) return std::nullopt;
  RenderedNetworkEvent event = std::move(events_.front());
  events_.pop_front();
  return event;
}

void RenderedNetworkEventQueue::clear() {
  // Wiping comes first because clear() frees the payload buffers without overwriting them.
  for (auto& event : events_) qorv_host_api::wipe(event.payload);
  events_.clear();
}

}  // namespace qorv_client_network
