// Thousands of frames of random demand over a real session with two
// workers and a loader that sometimes fails or throws: the budgets stay
// exact every frame and come back to zero. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <random>

#include "residency_world.h"

namespace qorv_entry_abi::residency {
namespace residency_soak_test {
namespace {

using namespace world;

namespace soak {

// Wraps the native loader: some jobs fail, some throw.
class ShakyLoader final : public qorv_residency::ResourceLoader {
 public:
  // Takes shared ownership of the wrapped loader. Apart from the calls that prepare() breaks on
  // purpose, each method forwards to it.
  explicit ShakyLoader(std::shared_ptr<const qorv_residency::ResourceLoader> inner) : inner_(std::move(inner)) {}
  const qorv_residency::ModelSourceOwner& source_owner() const override { return inner_->source_owner(); }
  bool prepares_sounds() const override { return inner_->prepares_sounds(); }
  std::expected<qorv_residency::LoadedValue, ResourceError> prepare(
      const ResourceSpec& entry, std::span<const std::uint8_t> bytes,
      std::span<const qorv_residency::Dependency> dependencies, const std::atomic<bool>& cancel) const override {
    // prepare() is const and may run on both workers at once, so the call number comes from a
    // mutable atomic counter and no two calls see the same one.
    const std::uint32_t call = calls_.fetch_add(1);
    // Counting from 0, calls 5, 18, 31 and so on report Io as an ordinary returned error.
    if (call % 13 == 5) return std::unexpected(ResourceError::Io);
    // Calls 3, 20, 37 and so on throw instead. Call 122 matches both remainders, and the earlier
    // line wins, so that call returns Io.
    if (call % 17 == 3) throw std::runtime_error("loader broke");
    return inner_->prepare(entry, bytes, dependencies, cancel);
  }

 private:
  std::shared_ptr<const qorv_residency::ResourceLoader> inner_;
  mutable std::atomic<std::uint32_t> calls_{0};
};

// Recounts the reserved device bytes from the nodes themselves, so the budget's own counter can be
// checked against a second source. A reservation can sit on the node's device record or on that
// record's allocation, and both are added.
std::uint64_t held_device_bytes(qorv_residency::Residency& broker) {
  std::uint64_t sum = 0;
  for (const auto& node : broker.nodes) {
    if (!node.device) continue;
    if (node.device->device_reservation) sum += node.device->device_reservation->amount();
    if (node.device->allocation && node.device->allocation->device_reservation) {
      sum += node.device->allocation->device_reservation->amount();
    }
  }
  return sum;
}

}  // namespace soak

// Each frame makes at most one random call on the session, advances it, and compares the budget's
// counter with the recount. At the end everything is given back and the counters must reach zero.
TEST(ResidencySoak, RandomDemandKeepsTheBudgetsExact) {
  World w;
  // Set before open, so that the session's preparation jobs go through the shaky wrapper.
  w.host->set_loader_factory([](std::shared_ptr<const qorv_residency::ModelSourceOwner> source,
                                const ModelPreparationTable& model, const std::optional<AudioPreparationTable>& audio) {
    return std::make_shared<soak::ShakyLoader>(native_loader()(std::move(source), model, audio));
  });
  w.model_device.total = 3000;
  w.model_device.chunk = 1024;
  w.model_device.resident_bytes = 3000;
  std::vector<ResourceSpec> entries;
  std::map<std::uint32_t, std::string> contents;
  // The ids 1 to 300 match the range drawn by the request case below, and the remainder by 3 gives
  // 100 resources of each kind.
  for (std::uint32_t r = 1; r <= 300; ++r) {
    const std::string content = "resource content " + std::to_string(r);
    contents[r] = content;
    if (r % 3 == 0) {
      entries.push_back(raw(r, content));
    } else if (r % 3 == 1) {
      entries.push_back(model(r, content, 1 << 20, 4000));
    } else {
      entries.push_back(sound(r, content, 2000));
    }
  }
  ResidencyLimits l = roomy(16, 1 << 16);
  // The 100 models at 4000 bytes and 100 sounds at 2000 bytes declare 600000 device bytes, three
  // times this limit.
  l.device_bytes = 200000;  // tight enough to evict
  l.request_slots = 512;
  l.lease_slots = 512;
  ASSERT_TRUE(w.open(manifest(entries), l, {}, contents));
  // The fixed seed repeats the same stream of numbers, but worker timing can still change what the
  // calls return and so which entries are picked.
  std::mt19937 rng(20000);
  std::vector<qorv_residency::RequestHandle> requests;
  std::vector<qorv_residency::LeaseHandle> leases;
  for (int frame = 0; frame < 20000; ++frame) {
    switch (rng() % 5) {
      case 0:
      case 1: {
        const auto h = w.session->request(id(1 + rng() % 300), {std::nullopt, rng() % 2 == 0,
                                                                static_cast<std::uint8_t>(rng() % 4)});
        // Requests are made in about two frames of five and forgotten in about one of ten, so the
        // list tends to grow. A refused request is just not recorded.
        if (h) requests.push_back(*h);
        break;
      }
      case 2:
        if (!requests.empty()) {
          const std::size_t at = rng() % requests.size();
          // A cancelled request keeps its place in the list, so later frames may cancel, retain or
          // forget it again. Only forget removes it.
          if (rng() % 2 == 0) {
            (void)w.session->cancel(requests[at]);
          } else {
            (void)w.session->forget(requests[at]);
            requests.erase(requests.begin() + static_cast<std::ptrdiff_t>(at));
          }
        }
        break;
      case 3:
        if (!requests.empty()) {
          if (const auto lease = w.session->retain(requests[rng() % requests.size()])) leases.push_back(*lease);
        }
        break;
      default:
        // Leases are kept apart from requests, so a lease may be released long after its request
        // was forgotten.
        if (!leases.empty()) {
          const std::size_t at = rng() % leases.size();
          (void)w.session->release(leases[at]);
          leases.erase(leases.begin() + static_cast<std::ptrdiff_t>(at));
        }
    }
    ASSERT_TRUE(w.advance());
    // An ASSERT, so the test stops at the first frame where the two sums differ and prints that
    // frame's number.
    ASSERT_EQ(w.broker().device_budget->used(), soak::held_device_bytes(w.broker())) << "frame " << frame;
  }
  // Leases and requests are given back first, because either could still hold a resource when the
  // eviction loop runs.
  for (const auto& lease : leases) (void)w.session->release(lease);
  for (const auto& request : requests) (void)w.session->forget(request);
  // Work begun earlier may still be with a worker or a device, so frames go on until no node has a
  // job, an upload or an abandoned device record.
  ASSERT_TRUE(w.advance_until([&] {
    const auto& nodes = w.broker().nodes;
    return std::none_of(nodes.begin(), nodes.end(), [](const auto& n) {
      return n.job_in_flight() || n.uploading() || (n.device && n.device->abandon);
    });
  }));
  // evict_one() does the work in the condition. The loop ends when it reports that nothing more
  // was evicted.
  while (w.broker().evict_one()) {
  }
  const auto metrics = w.session->metrics().value();
  // These three lower bounds show that the run really promoted, failed and evicted. Without them
  // an idle run could pass the zero checks below.
  EXPECT_GT(metrics.promotions, 100u);
  EXPECT_GT(metrics.failures, 10u) << "the shaky loader failed some jobs";
  EXPECT_GT(metrics.evictions, 0u);
  EXPECT_EQ(w.broker().device_budget->used(), 0u);
  EXPECT_EQ(w.broker().source_budget()->used(), 0u);
  EXPECT_EQ(w.broker().pin_budget->used(), 0u);
  EXPECT_EQ(w.model_device.live, 0);
  EXPECT_EQ(w.audio_device.live, 0);
}
}  // namespace
}  // namespace residency_soak_test
}  // namespace qorv_entry_abi::residency
