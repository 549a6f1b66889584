/*
 * Supplies the smallest product that keeps a desktop host running for a fixed number of updates.
 * One store sits behind both sides: update writes a frame into it and the host reads that frame
 * back through published_presentation.
 */
#pragma once
// The desktop host runs' test product: it publishes empty 320 x 180 frames
// (no audio frame) and asks the host to exit after kIdleFrames updates.
#include <cstdint>
#include <expected>

#include "qorv_entry_abi/presentation_callbacks.h"
#include "qorv_host_api/product_application.h"
#include "qorv_presentation/presentation_store.h"

namespace desktop_tests {

inline constexpr int kIdleFrames = 8;

class IdleProduct final : public qorv_host_api::ProductApplication, public qorv_entry_abi::ProductPresentation {
 public:
  std::expected<void, std::uint32_t> initialize(qorv_host_api::ProductHost&) override { return {}; }
  std::expected<void, std::uint32_t> update(qorv_host_api::ProductHost& host, double, float) override {
    // The equality holds on the eighth update alone, so the exit is requested once, and that
    // update still publishes its frame.
    if (++updates_ == kIdleFrames) host.request_exit();
    auto draft = store_.begin(320, 180, 1.0f);
    if (!draft) return std::unexpected(1u);
    draft->publish();
    return {};
  }
  void shutdown(qorv_host_api::ProductHost&) override {}
  // Points into store_, so the product must outlive the host's use of the frame.
  const qorv_presentation::PresentationFrame* published_presentation() const override { return &store_.frame(); }
  const qorv_presentation::audio::AudioFrame* published_audio() const override { return nullptr; }

 private:
  qorv_presentation::PresentationStore store_ = qorv_presentation::PresentationStore::new_with_particle_emitters(
      qorv_presentation::PresentationCapacity{4, 4, 4, 4}, 0);
  int updates_ = 0;
};

}  // namespace desktop_tests
