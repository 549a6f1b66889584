// The native residency host: descriptor admission, opening, extension and
// retirement, over dummy native tables and readers served from memory.
#include <gtest/gtest.h>

#include <functional>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/native_residency.h"
#include "residency_descriptor.h"
#include "residency_fixtures.h"

namespace qorv_entry_abi::residency {
namespace native_residency_test {
namespace {

using namespace residency_fixtures;
using qorv_residency::ResourceError;

// Gives a slot a non-zero address so that it counts as present. It takes no arguments, unlike a
// real table function, so it suits tests that do not call through the slot.
void slot() {}
// Treats the device pointer as an int, which is why the audio device below is just a counter.
void release_counting(void* device) { ++*static_cast<int*>(device); }

// A descriptor with audio tables ready to be switched on, every slot filled.
struct Descriptor : toy::ResidencyDescriptor {
  alignas(8) std::array<std::uint8_t, 32> audio_preparation{};
  alignas(8) std::array<std::uint8_t, 56> audio_promotion{};
  int audio_device = 0;  // counts releases

  Descriptor() {
    bytes::store_u32(audio_preparation.data(), 0, 1);
    bytes::store_u32(audio_preparation.data(), 4, 32);
    for (std::size_t at = 8; at < 32; at += 8) bytes::store_function(audio_preparation.data(), at, &slot);
    bytes::store_u32(audio_promotion.data(), 0, 1);
    bytes::store_u32(audio_promotion.data(), 4, 56);
    for (std::size_t at = 8; at < 56; at += 8) bytes::store_function(audio_promotion.data(), at, &slot);
    // Has to follow the loop, which fills this slot too and would otherwise replace the counting
    // function.
    bytes::store_function(audio_promotion.data(), audio_promotion::kReleaseDevice, &release_counting);
    // The model table prepares (create, capacity and destroy present).
    bytes::store_function(preparation.data(), model_preparation::kCreatePreparation, &slot);
    bytes::store_function(preparation.data(), model_preparation::kPreparationCapacity, &slot);
    bytes::store_function(preparation.data(), model_preparation::kDestroyPreparation, &slot);
  }
  // Stores the address of a member, so the descriptor must stay where it is: a copy would still
  // point at the first one's table.
  void with_audio_preparation() { bytes::store_pointer(data(), 96, audio_preparation.data()); }
  // Links the preparation table as well, because an audio device without one is refused, as a case
  // below shows.
  void with_audio_device() {
    with_audio_preparation();
    bytes::store_pointer(data(), 104, audio_promotion.data());
    bytes::store_pointer(data(), 112, &audio_device);
  }
  // Reads a pointer field back, which shows whether admission cleared it on taking ownership.
  void* at(std::size_t offset) { return bytes::load_pointer(data(), offset); }
};

TEST(ResidencyAdmission, RulesInOrder) {
  // An empty `error` means that the descriptor must be admitted.
  struct Case {
    const char* what;
    std::function<void(Descriptor&)> change;
    std::optional<ResourceError> error;
  };
  const std::vector<Case> cases = {
      {"the host defaults", [](Descriptor&) {}, std::nullopt},
      {"version 2", [](Descriptor& d) { bytes::store_u32(d.data(), 0, 2); }, ResourceError::InvalidRequest},
      {"no model device", [](Descriptor& d) { bytes::store_pointer(d.data(), 24, nullptr); },
       ResourceError::InvalidRequest},
      {"bad limits and a model table of the wrong size",
       [](Descriptor& d) {
         // Two things are wrong at once, and the expected Budget shows that the limits are judged
         // before the size of the model table.
         bytes::store_u32(d.data(), 36, 0);
         bytes::store_u32(d.preparation.data(), 4, 112);
       },
       ResourceError::Budget},
      {"3 workers", [](Descriptor& d) { bytes::store_u32(d.data(), 32, 3); }, ResourceError::Budget},
      {"256 workers", [](Descriptor& d) { bytes::store_u32(d.data(), 32, 256); }, ResourceError::Budget},
      {"65,537 lease slots", [](Descriptor& d) { bytes::store_u32(d.data(), 40, 65537); }, ResourceError::Budget},
      {"device bytes without promotions per frame", [](Descriptor& d) { bytes::store_u32(d.data(), 44, 0); },
       ResourceError::Budget},
      {"no device bytes, no promotion allowances",
       [](Descriptor& d) {
         // Once the device bytes at offset 56 are zero, the three promotion allowances may be zero
         // too. The case before this one keeps the device bytes, and there a zero at offset 44 is
         // refused.
         bytes::store_u64(d.data(), 56, 0);
         bytes::store_u32(d.data(), 44, 0);
         bytes::store_u64(d.data(), 64, 0);
         bytes::store_u64(d.data(), 72, 0);
       },
       std::nullopt},
      {"an audio device without an audio preparation table",
       [](Descriptor& d) {
         d.with_audio_device();
         // Clears only the table's address again, so the device and its promotion table are left
         // without preparation.
         bytes::store_pointer(d.data(), 96, nullptr);
       },
       ResourceError::InvalidRequest},
      {"an audio preparation table of the wrong size",
       [](Descriptor& d) {
         d.with_audio_preparation();
         // Declares 24 bytes where the full table has 32; the slots themselves stay filled.
         bytes::store_u32(d.audio_preparation.data(), 4, 24);
       },
       ResourceError::InvalidRequest},
      {"audio preparation that destroys but cannot create",
       [](Descriptor& d) {
         d.with_audio_preparation();
         // The destroy slot stays filled, so the table is half usable rather than empty.
         bytes::store_u64(d.audio_preparation.data(), audio_preparation::kCreatePreparation, 0);
       },
       ResourceError::InvalidRequest},
      {"audio preparation that destroys but cannot view",
       [](Descriptor& d) {
         d.with_audio_preparation();
         bytes::store_u64(d.audio_preparation.data(), audio_preparation::kViewPreparation, 0);
       },
       ResourceError::InvalidRequest},
      {"an audio device while audio preparation cannot destroy",
       [](Descriptor& d) {
         d.with_audio_device();
         // Create and view remain present here, which leaves destroy as the one empty slot.
         bytes::store_u64(d.audio_preparation.data(), audio_preparation::kDestroyPreparation, 0);
       },
       ResourceError::InvalidRequest},
      {"an audio device without a chunk limit",
       [](Descriptor& d) {
         d.with_audio_device();
         bytes::store_u64(d.data(), 64, 0);
         // Zeroed together with offset 64 because a zero there passes the limit rules only without
         // device bytes, as the admitted case above does. The refusal therefore comes from the
         // audio device and is InvalidRequest, not Budget.
         bytes::store_u64(d.data(), 56, 0);
       },
       ResourceError::InvalidRequest},
      {"a taken audio promotion table without begin",
       [](Descriptor& d) {
         d.with_audio_device();
         // The view slot is still filled, so the promotion table is taken and needs its begin
         // function. AudioPromotionIsTakenOnlyWithAView empties both slots and is admitted.
         bytes::store_u64(d.audio_promotion.data(), 8, 0);
       },
       ResourceError::InvalidRequest},
      {"a model table that creates without a capacity slot",
       [](Descriptor& d) { bytes::store_u64(d.preparation.data(), model_preparation::kPreparationCapacity, 0); },
       ResourceError::InvalidRequest},
      {"a model table that creates without a destroy slot",
       [](Descriptor& d) { bytes::store_u64(d.preparation.data(), model_preparation::kDestroyPreparation, 0); },
       ResourceError::InvalidRequest},
      {"a model promotion table without stepPromotion",
       [](Descriptor& d) { bytes::store_u64(d.promotion.data(), 16, 0); }, ResourceError::InvalidRequest},
      {"a second upload size of 3",
       [](Descriptor& d) { bytes::store_u64(d.data(), 88, 3); }, ResourceError::InvalidRequest},
      {"a first upload below the second",
       [](Descriptor& d) { bytes::store_u64(d.data(), 80, 262143); }, ResourceError::InvalidRequest},
      {"audio preparation while the model table cannot create",
       [](Descriptor& d) {
         d.with_audio_preparation();
         // All three slots are emptied, because a table with just some of them is refused as
         // InvalidRequest in the cases above. What remains is a model table that prepares nothing,
         // which does not go with audio preparation.
         for (const std::size_t at : {model_preparation::kCreatePreparation, model_preparation::kPreparationCapacity,
                                      model_preparation::kDestroyPreparation}) {
           bytes::store_u64(d.preparation.data(), at, 0);
         }
       },
       ResourceError::Unavailable},
  };
  for (const Case& c : cases) {
    // Each case changes a fresh descriptor, so neither changes nor release counts carry over.
    Descriptor d;
    c.change(d);
    // Read before admission, since a successful admit sets this field to null.
    void* const device = d.at(24);
    auto admitted = bootstrap::admit(d.data());
    EXPECT_EQ(admitted ? std::nullopt : std::optional(admitted.error()), c.error) << c.what;
    if (admitted) {
      EXPECT_EQ(d.at(24), nullptr) << c.what << ": the host owns the model device";
      // Still 0 because the host is alive; the release is checked after it is gone.
      EXPECT_EQ(d.device, 0) << c.what;
    } else if (c.error != ResourceError::Unavailable) {
      // Unavailable is left out here because that refusal comes after the device was taken, so the
      // release count below is checked instead.
      EXPECT_EQ(d.at(24), device) << c.what << ": refused before the device was taken";
    }
    // Assigning an error destroys an admitted host, and with it goes the host's hold on the
    // device. After a refusal it changes nothing that the next check reads.
    admitted = std::unexpected(ResourceError::Busy);
    if (c.error == ResourceError::Unavailable || !c.error) {
      EXPECT_EQ(d.device, 1) << c.what << ": released through its table";
    }
  }
}

// An empty view slot turns audio promotion off instead of failing admission. The audio device then
// stays in the descriptor, while a filled slot moves it to the host. The inner blocks end each
// host, so that releases can be counted afterwards.
TEST(ResidencyAdmission, AudioPromotionIsTakenOnlyWithAView) {
  Descriptor d;
  d.with_audio_device();
  bytes::store_u64(d.audio_promotion.data(), audio_promotion::kView, 0);
  bytes::store_u64(d.audio_promotion.data(), 8, 0);  // not called while promotion stays off
  {
    auto host = bootstrap::admit(d.data());
    ASSERT_TRUE(host.has_value());
    EXPECT_FALSE(host->has_audio_promotion());
    EXPECT_EQ(d.at(112), &d.audio_device) << "the native side keeps the audio device";
  }
  // Differs from the first descriptor in keeping its view and begin slots.
  Descriptor taken;
  taken.with_audio_device();
  {
    auto host = bootstrap::admit(taken.data());
    ASSERT_TRUE(host.has_value());
    EXPECT_TRUE(host->has_audio_promotion());
    EXPECT_EQ(taken.at(112), nullptr);
    EXPECT_EQ(taken.audio_device, 0);
  }
  EXPECT_EQ(taken.audio_device, 1) << "released once, when the host goes";
  EXPECT_EQ(taken.device, 1);
}

// A host built directly, the dummy promotion device counting releases.
struct Host {
  // By default the three model slots are emptied together, giving a host that opens plain
  // resources but refuses those with device bytes. Audio preparation is installed after creation,
  // as a separate step.
  explicit Host(bool model_preparation = false, bool audio_preparation = false) {
    if (!model_preparation) {
      for (const std::size_t at : {model_preparation::kCreatePreparation, model_preparation::kPreparationCapacity,
                                   model_preparation::kDestroyPreparation}) {
        bytes::store_u64(d.preparation.data(), at, 0);
      }
    }
    // The device pointer is the descriptor's counter, so a test can read from `d.device` how often
    // the device was released.
    auto device = std::make_shared<PromotionDevice>(&d.device, PromotionTable::from(d.promotion.data()));
    host = NativeResidency::create(ModelPreparationTable::from(d.preparation.data()), std::move(device), 1 << 20,
                                   1 << 18, maxima)
               .value();
    if (audio_preparation) {
      d.with_audio_preparation();
      EXPECT_TRUE(host->install_audio_preparation(AudioPreparationTable::from(d.audio_preparation.data())));
    }
  }
  std::expected<std::unique_ptr<qorv_residency::ResourceSession>, ResourceError> open(
      const ResourceManifest& m, ResidencyLimits l = limits(1 << 20, 8, 1)) {
    TableGrantSource source = grants_of(m);
    return host->open(source, m, l, {});
  }
  // Grants a one-byte file for each locator in the manifest, so an opening is not refused for a
  // missing source. Entries without a source are passed over.
  static TableGrantSource grants_of(const ResourceManifest& m) {
    TableGrantSource source;
    for (const ResourceId r : m.order()) {
      const ResourceSpec& entry = *m.resource(r);
      if (entry.source.is_present()) source.files[std::string(entry.source.locator())] = "x";
    }
    return source;
  }
  std::expected<void, ResourceError> extend(const ResourceManifest& m) {
    TableGrantSource source = grants_of(m);
    return host->extend_with_grants(source, m, {}, {});
  }
  // Gives the borrow back before returning, because a borrow still held makes host calls answer
  // Busy, as the end of GrowsTheBrokerAndTheSource shows. The reference is then used without a
  // borrow, so it must not outlive the session.
  Residency& broker() {
    qorv_residency::SessionCell& cell = *host->session()->cell();
    qorv_residency::SessionState* state = cell.borrow_mut();
    cell.release();
    return state->broker;
  }
  // Looks the index up afresh on each call, since retiring a resource can move the nodes behind
  // it.
  std::uint32_t node_of(std::uint32_t value) { return broker().ids.at(id(value)); }

  // Declared before `host` so that it is destroyed after it: the host's tables and release counter
  // live in here.
  Descriptor d;
  // The most an opening may ask for: 1 << 22 source bytes, 16 slots and 2 workers. An opening with
  // 17 slots or 1 << 23 source bytes is refused with Budget.
  ResidencyLimits maxima = limits(1 << 22, 16, 2, 1 << 20);
  std::unique_ptr<NativeResidency> host;
};

// A raw entry with its kind and format replaced. The default format is accepted, while the tests
// use 0x010103 as an unknown one.
ResourceSpec sound(std::uint32_t value, std::uint32_t format = 0x010101) {
  ResourceSpec entry = raw(value, "sound " + std::to_string(value));
  entry.kind = qorv_residency::resource_kind::kSound;
  entry.format = format;
  return entry;
}

// The refusals run one after another on the same host, so each also shows that the one before did
// not use the host up.
TEST(ResidencyOpening, RulesInOrder) {
  const ResourceManifest plain = manifest({raw(1, "a")});
  Host h;
  ResidencyLimits three = limits(1 << 20, 8, 1);
  three.workers = 3;
  EXPECT_EQ(h.open(plain, three).error(), ResourceError::Budget) << "3 workers";
  EXPECT_EQ(h.open(plain, limits(1 << 20, 17, 1)).error(), ResourceError::Budget) << "more slots than the host";
  EXPECT_EQ(h.open(plain, limits(1 << 23, 8, 1)).error(), ResourceError::Budget) << "more source bytes than the host";
  EXPECT_EQ(h.open(manifest({sound(1)})).error(), ResourceError::Unavailable) << "a sound, no audio preparation";
  EXPECT_EQ(h.open(manifest({raw(1, "a", 0, 64)})).error(), ResourceError::Unavailable)
      << "device bytes while the model table cannot prepare";
  // Grants no files at all, so the limits and kinds pass and the source is what fails.
  TableGrantSource none;
  EXPECT_EQ(h.host->open(none, plain, limits(1 << 20, 8, 1), {}).error(), ResourceError::SourceDenied);
  EXPECT_EQ(h.host->state(), NativeResidency::State::Admitted) << "every failure so far leaves it openable";
  EXPECT_EQ(h.d.device, 0);

  // Asks for exactly the host's two workers, which shows that the maximum itself is allowed.
  auto session = h.open(plain, limits(1 << 20, 8, 2));
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(h.broker().pool->worker_count(), 2u);
  EXPECT_EQ(h.open(plain).error(), ResourceError::Busy) << "opened twice";
  EXPECT_EQ(h.host->state(), NativeResidency::State::Consumed);
  // Both the session and the host are gone before the count is read, so an extra release by either
  // would show as 2.
  session->reset();
  h.host.reset();
  EXPECT_EQ(h.d.device, 1) << "the session released the model device";
}

// With the scope counter at its largest value no new scope can be given out, so the opening fails
// at a late step. Unlike the early refusals in RulesInOrder, this one releases the device, and a
// second try gets Unavailable instead of the same error.
TEST(ResidencyOpening, LateFailureLeavesResidencyUnavailable) {
  Host h;
  std::atomic<std::uint64_t> exhausted{UINT64_MAX};
  h.host->set_scope_counter(exhausted);
  EXPECT_EQ(h.open(manifest({raw(1, "a")})).error(), ResourceError::GenerationExhausted);
  EXPECT_EQ(h.d.device, 1) << "the devices went with the failed opening";
  EXPECT_EQ(h.open(manifest({raw(1, "a")})).error(), ResourceError::Unavailable);
}

// Both tables prepare here, since the sound needs audio preparation and the raw entry with 64
// device bytes needs the model table. The refused format leaves the host open for the second call.
TEST(ResidencyOpening, SoundsOpenWithAudioPreparation) {
  Host h(true, true);
  EXPECT_EQ(h.open(manifest({sound(1, 0x010103)})).error(), ResourceError::InvalidRequest) << "an unknown format";
  EXPECT_TRUE(h.open(manifest({sound(1), raw(2, "a", 0, 64)})));
}

// Two ids with one key lead to a single node, so a request made through id 2 is visible through id
// 1. The second host shows that scopes are distinct across hosts too, which tells their request
// handles apart.
TEST(ResidencyOpening, EqualKeysShareOneNodeAndScopesDiffer) {
  Host h;
  auto session = h.open(manifest({raw(1, "same"), raw(2, "same")})).value();
  EXPECT_EQ(h.broker().nodes.size(), 1u);
  const RequestHandle request = session->request(id(2), {}).value();
  EXPECT_EQ(h.broker().nodes[h.node_of(1)].total_demand, 1u) << "demand for either is demand for both";
  Host other;
  auto second = other.open(manifest({raw(1, "a")})).value();
  EXPECT_NE(second->request(id(1), {})->scope, request.scope);
}

TEST(ResidencyExtension, GrowsTheBrokerAndTheSource) {
  const ResourceManifest first = manifest({raw(1, "a"), raw(2, "b")});
  Host h;
  EXPECT_EQ(h.extend(first).error(), ResourceError::Unavailable) << "not open";
  auto session = h.open(first).value();
  // Kept to show that even an extension that adds no nodes puts a new snapshot in place.
  const auto before = h.host->source_owner()->snapshot().value();
  ASSERT_TRUE(h.extend(first)) << "an equal manifest";
  EXPECT_EQ(h.broker().nodes.size(), 2u);
  EXPECT_NE(h.host->source_owner()->snapshot().value(), before) << "the source is still replaced";

  // The new ids are chosen to cover both paths: a key not seen before, used twice, and a key that
  // already has node 0. The nodes at 0 and 1 keep their indexes.
  const ResourceManifest grown = first.try_extend({raw(3, "c"), raw(4, "c"), raw(5, "a")}).value();
  ASSERT_TRUE(h.extend(grown));
  EXPECT_EQ(h.broker().nodes.size(), 3u) << "3 and 4 share a new node; 5 joins node 0";
  EXPECT_EQ(h.node_of(3), 2u);
  EXPECT_EQ(h.node_of(4), 2u);
  EXPECT_EQ(h.node_of(5), 0u);
  EXPECT_TRUE(h.broker().manifest.shares_data_with(grown));
  // The source counts resources and not nodes, so it lists five where the broker has three.
  EXPECT_EQ(h.host->source_owner()->snapshot().value()->manifest().size(), 5u);

  // Same id and name with another locator. An extension may add entries but not change existing
  // ones, and the refused call must leave the nodes as they were.
  ResourceSpec moved = raw(1, "a");
  moved.source = qorv_residency::ResourceSource::try_new(7, "blobs/moved.bin").value();
  const ResourceManifest changed = manifest({moved, raw(2, "b"), raw(3, "c"), raw(4, "c"), raw(5, "a")});
  EXPECT_EQ(h.extend(changed).error(), ResourceError::InvalidRequest);
  EXPECT_EQ(h.broker().nodes.size(), 3u);

  {
    qorv_residency::SessionCell& cell = *h.host->session()->cell();
    // borrow returns a bare pointer with no guard, so the release below has to be made by hand.
    ASSERT_NE(cell.borrow(), nullptr);
    EXPECT_EQ(h.extend(grown).error(), ResourceError::Busy) << "the session state is in use";
    cell.release();
  }
}

// The host was never opened. A known format gets as far as Unavailable, while an unknown one is
// InvalidRequest in the same state, so entries are checked before the state.
TEST(ResidencyExtension, PreparationErrorsComeFirst) {
  Host h(true, true);
  EXPECT_EQ(h.extend(manifest({sound(1, 0x010103)})).error(), ResourceError::InvalidRequest);
  EXPECT_EQ(h.extend(manifest({sound(1)})).error(), ResourceError::Unavailable);
}

TEST(ResidencyRetirement, RemapsSlotsOfKeptNodes) {
  const ResourceManifest three = manifest({raw(1, "a"), raw(2, "b"), raw(3, "c")});
  Host h;
  auto session = h.open(three).value();
  const RequestHandle request = session->request(id(3), {}).value();
  // Puts the node into the resident state by hand instead of running a load. refresh_requests then
  // passes the state on to the request, and this must come before retain, which needs a resident
  // resource.
  h.broker().nodes[2].state = ResidencyState::Resident;
  h.broker().nodes[2].prepared = prepared_bytes("c");
  h.broker().refresh_requests();
  const LeaseHandle lease = session->retain(request).value();
  // Dropping "b" removes node 1, so "c" moves from index 2 to 1. The request, the lease and the
  // node's closure each store that index and must be rewritten together, or they would point past
  // the end of the two remaining nodes.
  ASSERT_TRUE(h.host->retire(manifest({raw(1, "a"), raw(3, "c")})));
  EXPECT_EQ(h.broker().nodes.size(), 2u);
  EXPECT_EQ(h.node_of(3), 1u);
  EXPECT_EQ(h.broker().requests[request.slot].node, 1u);
  EXPECT_EQ(h.broker().leases[lease.slot].node, 1u);
  EXPECT_EQ(h.broker().nodes[1].closure, std::vector<std::uint32_t>{1});
  EXPECT_EQ(h.host->source_owner()->snapshot().value()->grants().size(), 2u);
  // Retirement may only shrink the manifest; id 4 would be an addition.
  EXPECT_EQ(h.host->retire(manifest({raw(1, "a"), raw(3, "c"), raw(4, "d")})).error(), ResourceError::InvalidRequest)
      << "a resource the current manifest lacks";
}

TEST(ResidencyRetirement, BusyResourcesAreRefusedUntilIdle) {
  const ResourceManifest two = manifest({raw(1, "a"), raw(2, "b")});
  const ResourceManifest one = manifest({raw(1, "a")});
  struct Case {
    const char* what;
    // The undo holds references to the host or the session, so it must run before the loop
    // iteration ends.
    std::function<std::function<void()>(Host&, ResourceSession&)> make_busy;  // returns the undo
  };
  const std::vector<Case> cases = {
      {"demanded",
       [](Host& h, ResourceSession&) {
         // Node 1 belongs to id 2, the resource that `one` leaves out. The same call with the
         // third argument false withdraws the demand.
         h.broker().demand(1, 3, true, false);
         return std::function<void()>([&h] { h.broker().demand(1, 3, false, false); });
       }},
      {"held by a request",
       [](Host&, ResourceSession& s) {
         const RequestHandle r = s.request(id(2), {}).value();
         return std::function<void()>([&s, r] { ASSERT_TRUE(s.forget(r)); });
       }},
      {"held by a lease",
       [](Host& h, ResourceSession& s) {
         // Set before the request is made, so that the request can be turned into a lease at once.
         // The request is then forgotten, leaving the lease as the single hold under test.
         h.broker().nodes[1].state = ResidencyState::Resident;
         const RequestHandle r = s.request(id(2), {}).value();
         const LeaseHandle l = s.retain(r).value();
         EXPECT_TRUE(s.forget(r));
         return std::function<void()>([&s, l] { ASSERT_TRUE(s.release(l)); });
       }},
      {"a job in flight",
       [](Host& h, ResourceSession&) {
         // No job runs; the presence of the cancel flag is enough to mark one as in flight.
         h.broker().nodes[1].job_cancel = std::make_shared<std::atomic<bool>>(false);
         return std::function<void()>([&h] { h.broker().nodes[1].job_cancel.reset(); });
       }},
      {"an upload in flight",
       [](Host& h, ResourceSession&) {
         // An empty upload object is enough to make the node busy. The undo drops the whole device
         // record, and the upload with it.
         h.broker().nodes[1].device.emplace();
         h.broker().nodes[1].device->upload = std::make_unique<qorv_residency::DeviceUpload>();
         return std::function<void()>([&h] { h.broker().nodes[1].device.reset(); });
       }},
  };
  for (const Case& c : cases) {
    Host h;
    auto session = h.open(two).value();
    const std::function<void()> undo = c.make_busy(h, *session);
    // The refusal must change nothing: both nodes stay, and the same call succeeds after the undo.
    EXPECT_EQ(h.host->retire(one).error(), ResourceError::Busy) << c.what;
    EXPECT_EQ(h.broker().nodes.size(), 2u) << c.what;
    undo();
    EXPECT_TRUE(h.host->retire(one)) << c.what << ", once idle";
  }
}

TEST(ResidencyRetirement, SharedNodesAndDeviceBytes) {
  Host h;
  auto session = h.open(manifest({raw(1, "same"), raw(2, "same"), raw(3, "c")}), limits(1 << 20, 8, 1, 1 << 10)).value();
  // Puts demand on the shared node through the id about to be retired. That is no obstacle here,
  // because id 2 keeps the node alive; a demanded node that would vanish is refused as Busy in the
  // test above.
  ASSERT_TRUE(session->request(id(1), {}));
  ASSERT_TRUE(h.host->retire(manifest({raw(2, "same"), raw(3, "c")}))) << "the node stays, demanded or not";
  EXPECT_EQ(h.broker().nodes[h.node_of(2)].entry->id, id(2)) << "the remaining id's entry";

  // This reference is not used after the retire below, which removes the node it names.
  BrokerNode& resident = h.broker().nodes[h.node_of(3)];
  resident.state = ResidencyState::Resident;
  resident.prepared = prepared_bytes("c");
  resident.device.emplace();
  // The reservation belongs to the node, so removing the node returns its 64 bytes to the budget.
  // Being resident with device bytes does not count as busy, and the removal is counted as one
  // eviction.
  resident.device->device_reservation = Reservation::reserve(h.broker().device_budget, 64);
  EXPECT_EQ(h.broker().device_budget->used(), 64u);
  const std::uint64_t evictions = session->metrics()->evictions;
  ASSERT_TRUE(h.host->retire(manifest({raw(2, "same")})));
  EXPECT_EQ(h.broker().device_budget->used(), 0u) << "the device bytes came back";
  EXPECT_EQ(session->metrics()->evictions, evictions + 1);
}

TEST(ResidencyManifests, AManifestHoldsAtMost1024Resources) {
  std::vector<ResourceSpec> entries;
  // One entry more than the limit, with distinct ids and names so that no duplicate can be the
  // cause of the refusal.
  for (std::uint32_t i = 1; i <= 1025; ++i) entries.push_back(raw(i, "r" + std::to_string(i)));
  EXPECT_FALSE(qorv_residency::ResourceManifest::try_new(entries).has_value())
      << "1,025 resources never reach the broker";
}

}  // namespace
}  // namespace native_residency_test
}  // namespace qorv_entry_abi::residency
