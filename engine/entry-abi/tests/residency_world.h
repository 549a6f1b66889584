/*
 * Builds a residency host over fake model and audio devices and steps it with a hand-kept clock,
 * so that a test decides when each frame happens. The entry builders describe resources for a
 * manifest, and open() turns their contents into an in-memory file source and keeps the session
 * that the host returns. Tests then call that session directly, drive it with advance() or
 * advance_until(), and look at its inner state through broker(). The host is given pointers to the
 * fake devices, so session and host must go before them.
 */
#pragma once
// A residency session over the in-memory native tables of native_fakes.h,
// advanced frame by frame, for the advance, factory and soak tests.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "native_fakes.h"
#include "qorv_entry_abi/native_preparation.h"
#include "qorv_entry_abi/native_residency.h"
#include "residency_fixtures.h"

namespace qorv_entry_abi::residency::world {

using namespace residency_fixtures;
using qorv_residency::ResidencyState;
using qorv_residency::ResourceError;
namespace kind = qorv_residency::resource_kind;

// Starts from a raw entry and changes only its kind and dependencies, so content and sizes are set
// up as for raw ones. The dependencies are plain numbers, turned into ids here.
inline ResourceSpec model(std::uint32_t value, const std::string& content, std::uint64_t prepared, std::uint64_t device,
                   std::vector<std::uint32_t> dependencies = {}) {
  ResourceSpec entry = raw(value, content, prepared, device);
  entry.kind = kind::kGltfModel;
  for (const std::uint32_t d : dependencies) entry.dependencies.push_back(id(d));
  return entry;
}

// The prepared size is fixed at 65536 bytes; only the device size is up to the caller.
inline ResourceSpec sound(std::uint32_t value, const std::string& content, std::uint64_t device,
                   std::uint32_t format = 0x010101) {
  ResourceSpec entry = raw(value, content, 1 << 16, device);
  entry.kind = kind::kSound;
  entry.format = format;
  return entry;
}

// A session over the fake native world, with both devices when asked.
struct World {
  native_fakes::ModelPreparationTable preparation;
  native_fakes::AudioPreparationTable audio_preparation;
  native_fakes::PromotionTable model_table{false};
  native_fakes::PromotionTable audio_table{true};
  // Both devices are declared before the host, so they are destroyed after it.
  native_fakes::Device model_device;
  native_fakes::Device audio_device;
  std::unique_ptr<NativeResidency> host;
  std::unique_ptr<qorv_residency::ResourceSession> session;
  std::uint64_t now = 1'000'000;
  std::uint64_t frame = 0;

  explicit World(bool audio = true) {
    native_fakes::reset_world();
    auto device = std::make_shared<PromotionDevice>(&model_device, PromotionTable::from(model_table.bytes.data()));
    // The ceilings given to the host. The defaults of roomy() stay at or below them, for example
    // 16 promotions a frame against 64 here.
    ResidencyLimits maxima = limits(1 << 30, 1024, 2, 1 << 26);
    maxima.promotion_bytes_per_frame = 1 << 26;
    maxima.promotion_nanoseconds_per_frame = 10'000'000'000;
    maxima.promotions_per_frame = 64;
    // value() throws if the host cannot be created, so a test never goes on with a null host.
    host = NativeResidency::create(preparation.copy(), std::move(device), 4096, 1024, maxima).value();
    if (audio) {
      EXPECT_TRUE(host->install_audio_preparation(AudioPreparationTable::from(audio_preparation.bytes.data())));
      EXPECT_TRUE(host->install_audio_promotion(
          NativeAudioPromotion::from_raw(audio_table.bytes.data(), &audio_device, 4096).value()));
    }
  }
  // The session goes first, then the host. The fake tables and devices are still alive here, as
  // members are destroyed after this body.
  ~World() {
    session.reset();
    host.reset();
  }

  std::expected<void, ResourceError> open(const ResourceManifest& m, ResidencyLimits l,
                                          std::vector<qorv_residency::ModelUriBinding> bindings = {},
                                          std::map<std::uint32_t, std::string> contents = {}) {
    TableGrantSource source;
    for (const ResourceId r : m.order()) {
      const ResourceSpec& entry = *m.resource(r);
      if (!entry.source.is_present()) continue;
      const auto given = contents.find(r.get());
      // A resource without given contents still gets a file, an empty one. Resources without a
      // source were skipped above.
      source.files[std::string(entry.source.locator())] = given != contents.end() ? given->second : "";
    }
    auto opened = host->open(source, m, l, std::move(bindings));
    if (!opened) {
      ADD_FAILURE() << "open: " << qorv_residency::name(opened.error());
      return std::unexpected(opened.error());
    }
    // Replaced only after host->open has succeeded, so a failed open leaves the earlier session in
    // place.
    session = std::move(*opened);
    return {};
  }
  // Adds one millisecond and one frame per call: the first call passes 2000000 nanoseconds and
  // frame 1. No real time is read.
  std::expected<void, ResourceError> advance() {
    now += 1'000'000;
    return host->advance(now, ++frame);
  }
  qorv_residency::Residency& broker() {
    qorv_residency::SessionCell& cell = *host->session()->cell();
    qorv_residency::SessionState* state = cell.borrow_mut();
    // The borrow is given back before returning, so that later session calls can borrow the cell.
    // Use the returned reference between such calls.
    cell.release();
    return state->broker;
  }
  // Advances frame by frame until `done` holds; false after many frames.
  bool advance_until(const std::function<bool()>& done) {
    // A frame runs before `done` is first asked. With 200 microseconds of sleep per round, giving
    // up takes at least four seconds; a failed advance ends the wait at once.
    for (int round = 0; round < 20000; ++round) {
      if (!advance()) return false;
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  }
  qorv_residency::RequestStatus poll(const qorv_residency::RequestHandle& h) { return session->poll(h).value(); }
  // True for success and for failure alike, so a test that needs one of them must still check the
  // state.
  bool settled(const qorv_residency::RequestHandle& h) {
    const ResidencyState s = poll(h).state;
    return s == ResidencyState::Resident || s == ResidencyState::Failed;
  }
};

inline std::string content_of(std::uint32_t value) { return "bytes of " + std::to_string(value); }

// Limits with room for everything and the client's per-frame allowances.
inline ResidencyLimits roomy(std::uint32_t promotions = 16, std::uint64_t bytes = 4 << 20) {
  ResidencyLimits l = limits(1 << 26, 16, 2, 1 << 24);
  l.promotions_per_frame = promotions;
  l.promotion_bytes_per_frame = bytes;
  l.promotion_nanoseconds_per_frame = 1'000'000'000;  // never the limit here
  return l;
}


}  // namespace qorv_entry_abi::residency::world
