// The physics service end to end: the logic's PhysicsWorld operations through
// a host-services table built by the host, read by RawProductHost, into the
// native world and a real Bullet world through Halvex. Records the logic
// cannot produce are sent to the native functions directly.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "halvex/halvex.h"
#include "qorv_entry_abi/physics_group.h"
#include "qorv_entry_abi/physics_records.h"
#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_host_api/capabilities.h"
#include "qorv_native/application_host.h"
#include "qorv_native/physics_service.h"
#include "qorv_testing/counting_allocator.h"
#include "veva_varu/numeric.h"

namespace physics_service_test {
namespace {

namespace ph = qorv_entry_abi::physics;
using qorv_entry_abi::HostFunction;
using qorv_entry_abi::RawProductHost;
using qorv_host_api::HostGroup;
using qorv_host_api::HostPhysicsError;
using qorv_host_api::PhysicsBodySpec;
using qorv_host_api::PhysicsBodyUpdate;
using qorv_host_api::PhysicsCollision;
using qorv_host_api::PhysicsShape;
using qorv_host_api::PhysicsTransform;
using qorv_host_api::PhysicsVector3;
using Pair = std::pair<std::uint32_t, std::uint32_t>;

// One step of a sixtieth of a second; the tests below compute expected distances and speeds from
// it.
constexpr float kTick = 1.0f / 60.0f;
// A collision mask with every group bit set.
constexpr std::uint32_t kAll = 0xFFFFFFFF;

// Lays boxes in a row along x so that neighbours touch face to face: with half 0.5 the centres are
// 0, 1, 2 and so on, with half 1 they are 0, 2, 4. Mostly used to get a body with a given number
// of shapes.
std::vector<PhysicsShape> boxes(std::size_t count, float half = 0.5f) {
  std::vector<PhysicsShape> shapes;
  for (std::size_t i = 0; i < count; ++i) {
    const float x = veva_varu::numeric::usize_to_f32(i) * 2.0f * half;
    shapes.push_back(PhysicsShape::try_new({x, 0.0f, 0.0f}, {half, half, half}, PhysicsShape::kBox));
  }
  return shapes;
}

const std::vector<PhysicsShape> kUnitBox = boxes(1);

// Filled by position in the tests, so the order of the fields matters: place, mass, kinematic,
// group, mask. The defaults give a static body in group 1 that accepts every group.
struct BodyOptions {
  PhysicsVector3 at{};
  float mass = 0.0f;
  bool kinematic = false;
  std::uint32_t group = 1;
  std::uint32_t mask = kAll;
};

// Fields not set here, such as the dampings, keep the defaults of PhysicsBodySpec.
PhysicsBodySpec request(std::uint32_t id, const std::vector<PhysicsShape>& shapes, BodyOptions o = {}) {
  PhysicsBodySpec s;
  s.id = id;
  s.shapes = shapes;
  s.initial_transform.position = o.at;
  s.mass = o.mass;
  s.kinematic = o.kinematic;
  s.collision_group = o.group;
  s.collision_mask = o.mask;
  return s;
}

// Keeps every event of the steps it receives; `during` runs inside each event.
class RecordingSink final : public qorv_host_api::PhysicsEventSink {
 public:
  std::vector<PhysicsBodyUpdate> updates;
  std::vector<Pair> pairs;
  std::vector<std::vector<qorv_host_api::PhysicsContact>> contacts;
  // May stay empty. It runs after the event has been stored, so a call made from it already sees
  // that event in the lists.
  std::function<void()> during;

  void body_updated(const PhysicsBodyUpdate& u) override {
    updates.push_back(u);
    if (during) during();
  }
  // The contacts are copied into a vector of their own, because the record points to where Halvex
  // keeps them and the tests read them after the step. Entry i of pairs and entry i of contacts
  // belong to the same event.
  void collision(const PhysicsCollision& c) override {
    pairs.emplace_back(c.body_a, c.body_b);
    contacts.emplace_back(c.contacts.begin(), c.contacts.end());
    if (during) during();
  }
  // Empties the three lists but leaves `during` in place.
  void clear() {
    updates.clear();
    pairs.clear();
    contacts.clear();
  }
  // Ids come out in the order the updates arrived, so comparing the result checks the order of
  // reports as well as their number.
  std::vector<std::uint32_t> updated_ids() const {
    std::vector<std::uint32_t> ids;
    for (const auto& u : updates) ids.push_back(u.id);
    return ids;
  }
};

// A host context with the physics capability, its host-services table and
// the product host read from it, as an application's create would make them.
class PhysicsService : public ::testing::Test {
 protected:
  // The live counts are taken as a starting point before a test creates anything, so later checks
  // compare differences and not absolute numbers.
  void SetUp() override {
    qorvApplicationHostReset(&context_);
    qorv_native::build_host_services_table(context_, qorv_host_api::capability::kPhysics, table_);
    read_table();
    bodies_before_ = getLivePhysicsRigidBodyCount();
    banks_before_ = getLivePhysicsBodyVariantBankCount();
  }
  // Runs after tests that have already destroyed their world too; destroy_world ignores a missing
  // one. The counts must then be back at their starting values, which turns every test of the
  // fixture into a leak check.
  void TearDown() override {
    host().destroy_physics_world();
    EXPECT_EQ(context_.physics_world, nullptr);
    EXPECT_EQ(getLivePhysicsRigidBodyCount(), bodies_before_) << "a body outlived its world";
    EXPECT_EQ(getLivePhysicsBodyVariantBankCount(), banks_before_);
  }

  // Kept apart from SetUp because a test that replaces a function in the table has to read the
  // table again for the host to use it. A failed ASSERT here leaves only this helper, not the test
  // that called it.
  void read_table() {
    auto read = RawProductHost::read(table_.data());
    ASSERT_TRUE(read.has_value());
    host_.emplace(std::move(*read));
  }
  RawProductHost& host() { return *host_; }
  void* native_host() { return &context_; }

  void create_world(PhysicsVector3 gravity = {0.0f, -9.8f, 0.0f}) {
    ASSERT_TRUE(host().create_physics_world(gravity).has_value());
  }
  // The message names the body and the error, since one test often creates several bodies through
  // this helper.
  void create(const PhysicsBodySpec& s) {
    const auto made = host().create_physics_body(s);
    ASSERT_TRUE(made.has_value()) << s.id << ": " << qorv_host_api::error_text(made.error());
  }
  // Returns the result instead of asserting on it, so that tests can also look at refused steps.
  std::expected<void, HostPhysicsError> step(RecordingSink& sink, float dt = kTick) {
    return host().step_physics_world(dt, sink);
  }

  // The table's entries carry the address of this context, and the host is read from the table.
  // Members are destroyed in reverse order, so the host goes first and the context last.
  qorv_native::ApplicationHostContext context_;
  qorv_entry_abi::HostServicesTableV1 table_;
  std::optional<RawProductHost> host_;
  std::uint64_t bodies_before_ = 0;
  std::uint64_t banks_before_ = 0;
};

// Each entry of the three groups must point at this fixture's context, and each function the
// group's layout counts must be present.
TEST_F(PhysicsService, TheHostTableOffersAllThreePhysicsGroups) {
  for (const HostGroup g : {HostGroup::Physics, HostGroup::PhysicsCompound, HostGroup::PhysicsBodyVariants}) {
    const auto& entry = host().group(g);
    EXPECT_EQ(entry.context, native_host());
    for (std::size_t i = 0; i < qorv_host_api::host_group_layout(g).function_count; ++i) {
      EXPECT_NE(entry.functions[i], nullptr) << static_cast<int>(g) << " slot " << i;
    }
  }
}

// Runs the same ten operations before a world exists and again after it was destroyed, and expects
// the same answer both times. In between it covers bad gravity, a second create and the count of
// live worlds.
TEST_F(PhysicsService, WorldLifecycle) {
  RecordingSink sink;
  const std::vector<std::int32_t> heights(4, 0);
  const qorv_host_api::PhysicsHeightfieldDomain domain{0, 0, 1000, 2, 2, 0, 0};
  // The operations are wrapped in functions so that they can be run twice. Their arguments have to
  // be valid, because the native side checks arguments before the world and would otherwise answer
  // InvalidArgument.
  const std::vector<std::pair<const char*, std::function<RawProductHost::PhysicsResult()>>> body_operations = {
      {"create body", [&] { return host().create_physics_body(request(1, kUnitBox)); }},
      {"create compound", [&] { return host().create_physics_body(request(1, boxes(9))); }},
      {"create heightfield", [&] { return host().create_physics_heightfield({2, domain, heights, 1, 1}); }},
      {"prepare variant", [&] { return host().prepare_physics_body_variant({1, 1, kUnitBox, 1.0f, 0.0f, 0.0f}); }},
      {"select variant", [&] { return host().select_physics_body_variant(1, 0); }},
      {"destroy body", [&] { return host().destroy_physics_body(1); }},
      {"set transform", [&] { return host().set_physics_body_transform(1, {}); }},
      {"set angular velocity", [&] { return host().set_physics_body_angular_velocity(1, {}); }},
      {"set active", [&] { return host().set_physics_body_active(1, true); }},
      {"step", [&] { return step(sink); }},
  };
  // An ASSERT inside this lambda ends only the lambda, so the first operation with a wrong result
  // stops the loop but not the test.
  const auto expect_not_initialized = [&] {
    for (const auto& [name, call] : body_operations) {
      const auto result = call();
      ASSERT_FALSE(result.has_value()) << name;
      EXPECT_EQ(result.error(), HostPhysicsError::NotInitialized) << name;
    }
  };
  expect_not_initialized();
  host().destroy_physics_world();  // nothing to destroy

  // Gravity with NaN or infinity must be refused without leaving a world behind; the create
  // further down would otherwise answer AlreadyInitialized.
  EXPECT_EQ(host().create_physics_world({0.0f, std::nanf(""), 0.0f}).error(), HostPhysicsError::InvalidArgument);
  EXPECT_EQ(host().create_physics_world({std::numeric_limits<float>::infinity(), 0.0f, 0.0f}).error(),
            HostPhysicsError::InvalidArgument);
  const std::uint64_t worlds = getLivePhysicsWorldCount();
  create_world();
  EXPECT_EQ(getLivePhysicsWorldCount(), worlds + 1);
  // The refusal must come before a second library world is made, which the unchanged count on the
  // next line shows.
  EXPECT_EQ(host().create_physics_world({0.0f, -9.8f, 0.0f}).error(), HostPhysicsError::AlreadyInitialized);
  EXPECT_EQ(getLivePhysicsWorldCount(), worlds + 1);

  // The world is destroyed with a body still in it, so freeing that body is part of what is
  // tested.
  create(request(1, kUnitBox));
  host().destroy_physics_world();
  EXPECT_EQ(getLivePhysicsWorldCount(), worlds);
  expect_not_initialized();
  create_world();  // a new world after the old one is gone
}

// Plain bodies, compounds and heightfields share one table, so an id taken by one kind is taken
// for the others. Id 0 is an invalid argument, while an unused id such as 8 is a missing body.
TEST_F(PhysicsService, BodyIdsAreUniqueAndNotZero) {
  create_world();
  create(request(7, kUnitBox));
  // The other position makes no difference; the id alone decides.
  EXPECT_EQ(host().create_physics_body(request(7, kUnitBox, {{5, 0, 0}})).error(), HostPhysicsError::BodyExists);
  EXPECT_EQ(host().create_physics_body(request(7, boxes(9))).error(), HostPhysicsError::BodyExists);
  const std::vector<std::int32_t> heights(4, 0);
  EXPECT_EQ(host().create_physics_heightfield({7, {0, 0, 1000, 2, 2, 0, 0}, heights, 1, 1}).error(),
            HostPhysicsError::BodyExists);
  EXPECT_EQ(host().create_physics_body(request(0, kUnitBox)).error(), HostPhysicsError::InvalidArgument);
  EXPECT_EQ(host().destroy_physics_body(0).error(), HostPhysicsError::InvalidArgument);
  EXPECT_EQ(host().destroy_physics_body(8).error(), HostPhysicsError::BodyMissing);
  EXPECT_EQ(host().set_physics_body_active(8, false).error(), HostPhysicsError::BodyMissing);
  EXPECT_EQ(host().set_physics_body_transform(8, {}).error(), HostPhysicsError::BodyMissing);
  EXPECT_EQ(host().set_physics_body_angular_velocity(8, {}).error(), HostPhysicsError::BodyMissing);
  // Variant 0 is within range, so the answer comes from the lookup of the body and not from the
  // argument check.
  EXPECT_EQ(host().select_physics_body_variant(8, 0).error(), HostPhysicsError::BodyMissing);

  // After destroy the id is free again.
  const std::uint64_t live = getLivePhysicsRigidBodyCount();
  EXPECT_TRUE(host().destroy_physics_body(7).has_value());
  EXPECT_EQ(getLivePhysicsRigidBodyCount(), live - 1);
  // The first destroy emptied the slot, so a second one no longer finds the id.
  EXPECT_EQ(host().destroy_physics_body(7).error(), HostPhysicsError::BodyMissing);
  create(request(7, kUnitBox));
}

// The ids 672 and 673 below are written out and rely on kPhysicsBodySlots being 672; they have to
// change together with it.
TEST_F(PhysicsService, SixHundredSeventyTwoBodiesFitAndTheNextDoesNot) {
  create_world();
  for (std::uint32_t id = 1; id <= qorv_native::kPhysicsBodySlots; ++id) {
    // Static boxes 2 m apart on a grid: no pairs, so the world stays cheap.
    const float x = veva_varu::numeric::u32_to_f32(id % 32) * 2.0f;
    // Id 1 lands at (2, 0), id 32 at (0, 2) and id 672 at (0, 42). The boxes are 1 m wide, so a
    // gap of 1 m stays between neighbours.
    const float z = veva_varu::numeric::u32_to_f32(id / 32) * 2.0f;
    ASSERT_TRUE(host().create_physics_body(request(id, kUnitBox, {{x, 0, z}})).has_value()) << id;
  }
  EXPECT_EQ(getLivePhysicsRigidBodyCount(), bodies_before_ + qorv_native::kPhysicsBodySlots);
  // The place at x -10 lies off the grid, so the full table is the only reason for a refusal. The
  // compound and the heightfield below must meet the same limit.
  EXPECT_EQ(host().create_physics_body(request(673, kUnitBox, {{-10, 0, 0}})).error(), HostPhysicsError::Capacity);
  EXPECT_EQ(host().create_physics_body(request(673, boxes(9), {{-10, 0, 0}})).error(), HostPhysicsError::Capacity);
  const std::vector<std::int32_t> heights(4, 0);
  EXPECT_EQ(host().create_physics_heightfield({673, {0, 0, 1000, 2, 2, 0, 0}, heights, 1, 1}).error(),
            HostPhysicsError::Capacity);
  // A taken id is reported before a full table.
  EXPECT_EQ(host().create_physics_body(request(672, kUnitBox)).error(), HostPhysicsError::BodyExists);
  // None of the refused calls may have left a body in the library.
  EXPECT_EQ(getLivePhysicsRigidBodyCount(), bodies_before_ + qorv_native::kPhysicsBodySlots);

  // A freed slot takes the next body.
  ASSERT_TRUE(host().destroy_physics_body(300).has_value());
  // Id 673 is larger than the number of slots and still fits, because a body takes the first free
  // slot whatever its id. Here that is the slot body 300 left.
  create(request(673, kUnitBox, {{-10, 0, 0}}));
  RecordingSink sink;
  EXPECT_TRUE(step(sink).has_value());
}

// Counts calls of the two create functions and forwards them to the real ones.
struct CreateSpy {
  // The table holds plain function pointers with no room for an object, so the counters are
  // static. They keep their values between uses and must be reset by the test.
  static inline int plain = 0;
  static inline int compound = 0;
  static std::uint32_t create_body(void* host, const void* record) {
    ++plain;
    return qorvApplicationHostCreatePhysicsBodyV1(host, record);
  }
  static std::uint32_t create_compound(void* host, const void* record) {
    ++compound;
    return qorvApplicationHostCreatePhysicsCompoundV1(host, record);
  }
};

// Checks which native function the host picks from the number of shapes: up to 8 use the plain
// one, 9 to 16 the compound one, and 17 reach neither. Both table entries are replaced by spies
// that still create real bodies.
TEST_F(PhysicsService, EightShapesGoPlainNineCompoundSeventeenNowhere) {
  table_.write_function(HostGroup::Physics, ph::kCreateBodySlot, reinterpret_cast<HostFunction>(&CreateSpy::create_body));
  table_.write_function(HostGroup::PhysicsCompound, ph::kCreateCompoundSlot,
                        reinterpret_cast<HostFunction>(&CreateSpy::create_compound));
  // The host was read from the table in SetUp, so it has to be read again after the two entries
  // were changed.
  read_table();
  CreateSpy::plain = CreateSpy::compound = 0;
  create_world();
  const std::uint64_t live = getLivePhysicsRigidBodyCount();

  // The bodies stand 5 m apart in height, so their rows of boxes do not overlap.
  create(request(8, boxes(8), {{0, 0, 0}, 1.0f}));
  EXPECT_EQ(std::pair(CreateSpy::plain, CreateSpy::compound), std::pair(1, 0));
  create(request(9, boxes(9), {{0, 5, 0}, 1.0f}));
  EXPECT_EQ(std::pair(CreateSpy::plain, CreateSpy::compound), std::pair(1, 1));
  create(request(16, boxes(16), {{0, 10, 0}, 1.0f}));
  EXPECT_EQ(std::pair(CreateSpy::plain, CreateSpy::compound), std::pair(1, 2));
  EXPECT_EQ(getLivePhysicsRigidBodyCount(), live + 3);

  // Both counters stay as they were, which shows that the host refuses 17 shapes before any native
  // create function is called.
  EXPECT_EQ(host().create_physics_body(request(17, boxes(17), {{0, 15, 0}, 1.0f})).error(), HostPhysicsError::Capacity);
  EXPECT_EQ(std::pair(CreateSpy::plain, CreateSpy::compound), std::pair(1, 2));
  EXPECT_EQ(getLivePhysicsRigidBodyCount(), live + 3);

  // The plain function itself refuses a record that claims more than 8 shapes.
  ph::BodyRecord record;
  // This record is encoded by hand because the host would send nine shapes to the compound
  // function by itself.
  record.id = 30;
  record.shape_count = 9;
  record.transform.orientation = {1, 0, 0, 0};
  record.group = record.mask = 1;
  // Every slot gets the same valid box, so the number of shapes is the only thing the plain
  // function can object to.
  for (auto& s : record.shapes) s = {{0, 0, 0}, {1, 1, 1}, ph::kHostBox, 0, 0};
  alignas(8) std::array<std::uint8_t, ph::kCompoundBodyRecordSize> bytes{};
  ph::encode_body_record(record, ph::kMaxShapes, bytes.data());
  EXPECT_EQ(qorvApplicationHostCreatePhysicsBodyV1(native_host(), bytes.data()), ph::kInvalidArgument);
  // The same bytes are accepted by the compound function, which proves that the refusal above came
  // from the number of shape slots and not from the content.
  EXPECT_EQ(qorvApplicationHostCreatePhysicsCompoundV1(native_host(), bytes.data()), ph::kOk);
}

// A valid single-box body record, changed by each case below.
ph::BodyRecord valid_record() {
  ph::BodyRecord r;
  r.id = 40;
  r.shape_count = 1;
  r.transform.orientation = {1, 0, 0, 0};
  r.mass = 1.0f;
  r.group = 1;
  r.mask = 1;
  r.shapes[0] = {{0, 0, 0}, {0.5f, 0.5f, 0.5f}, ph::kHostBox, 0, 0};
  return r;
}

// Each case starts from a valid record, changes one aspect and names the status it must give. The
// records go straight to the native compound function, whose layout has room for kMaxShapes
// shapes, so the hull cases with several shapes fit.
TEST_F(PhysicsService, NativeRecordChecks) {
  // As constexpr values these two can be used in the lambdas without a capture. The hull shapes
  // below are ordinary constants, so the cases that use them capture by reference.
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // Two valid corner shapes 3 m apart along z; alone or mixed with a box they must be refused,
  // together they form a valid body.
  const ph::ShapeRecord hull0{{0, 0, 0}, {1, 1, 1}, ph::kHostHullCorners, 0, 0};
  const ph::ShapeRecord hull1{{0, 0, 3}, {1, 1, 1}, ph::kHostHullCorners, 0, 0};
  struct Case {
    const char* name;
    std::function<void(ph::BodyRecord&)> change;
    std::uint32_t status;
  };
  // Several cases sit close to a limit on both sides. Squared lengths 1.0005 and 1.0015 lie around
  // the limit 1.001. For a sphere of extent 1 the tolerance is about 4.8e-7; the two cases differ
  // by about 2.4e-7 and 6.0e-7.
  const Case cases[] = {
      {"valid box", [](auto&) {}, ph::kOk},
      {"id 0", [](auto& r) { r.id = 0; }, ph::kInvalidArgument},
      {"no shapes", [](auto& r) { r.shape_count = 0; }, ph::kInvalidArgument},
      {"17 shapes", [](auto& r) { r.shape_count = 17; }, ph::kInvalidArgument},
      {"NaN position", [](auto& r) { r.transform.position[1] = kNaN; }, ph::kInvalidArgument},
      {"infinite velocity", [](auto& r) { r.transform.linear_velocity[2] = -kInf; }, ph::kInvalidArgument},
      {"orientation of squared length 1.0005", [](auto& r) { r.transform.orientation[0] = std::sqrt(1.0005f); }, ph::kOk},
      {"orientation of squared length 1.0015", [](auto& r) { r.transform.orientation[0] = std::sqrt(1.0015f); }, ph::kInvalidArgument},
      {"zero orientation", [](auto& r) { r.transform.orientation[0] = 0.0f; }, ph::kInvalidArgument},
      {"negative mass", [](auto& r) { r.mass = -1.0f; }, ph::kInvalidArgument},
      {"negative zero mass", [](auto& r) { r.mass = -0.0f; }, ph::kOk},
      {"NaN mass", [](auto& r) { r.mass = kNaN; }, ph::kInvalidArgument},
      {"group 0", [](auto& r) { r.group = 0; }, ph::kInvalidArgument},
      {"mask 0", [](auto& r) { r.mask = 0; }, ph::kInvalidArgument},
      {"kinematic 2", [](auto& r) { r.kinematic = 2; }, ph::kInvalidArgument},
      {"no contact response 2", [](auto& r) { r.no_contact_response = 2; }, ph::kInvalidArgument},
      {"linear damping above 1", [](auto& r) { r.linear_damping = 1.0001f; }, ph::kInvalidArgument},
      {"angular damping NaN", [](auto& r) { r.angular_damping = kNaN; }, ph::kInvalidArgument},
      {"dampings 0 and 1", [](auto& r) { r.linear_damping = 0.0f, r.angular_damping = 1.0f; }, ph::kOk},
      {"zero half extent", [](auto& r) { r.shapes[0].half_extents[1] = 0.0f; }, ph::kInvalidArgument},
      {"infinite centre", [](auto& r) { r.shapes[0].centre[0] = kInf; }, ph::kInvalidArgument},
      {"host kind 4", [](auto& r) { r.shapes[0].host_kind = 4; }, ph::kInvalidArgument},
      {"box with a rise", [](auto& r) { r.shapes[0].rise_x = 1; }, ph::kInvalidArgument},
      {"ramp rising along x", [](auto& r) { r.shapes[0].host_kind = ph::kHostRamp, r.shapes[0].rise_x = -1; }, ph::kOk},
      {"ramp rising along both axes", [](auto& r) { r.shapes[0] = {{0, 0, 0}, {1, 1, 1}, ph::kHostRamp, 1, 1}; }, ph::kInvalidArgument},
      {"ramp rising nowhere", [](auto& r) { r.shapes[0].host_kind = ph::kHostRamp; }, ph::kInvalidArgument},
      {"ramp rising by 2", [](auto& r) { r.shapes[0] = {{0, 0, 0}, {1, 1, 1}, ph::kHostRamp, 0, 2}; }, ph::kInvalidArgument},
      {"sphere within 4 ulp", [](auto& r) { r.shapes[0] = {{0, 0, 0}, {1.0f, 1.0f, 1.0000002f}, ph::kHostSphere, 0, 0}; }, ph::kOk},
      {"sphere beyond 4 ulp", [](auto& r) { r.shapes[0] = {{0, 0, 0}, {1.0f, 1.0f, 1.0000006f}, ph::kHostSphere, 0, 0}; }, ph::kInvalidArgument},
      {"single hull corner shape", [&](auto& r) { r.shapes[0] = hull0; }, ph::kInvalidArgument},
      {"two hull corner shapes", [&](auto& r) { r.shapes[0] = hull0, r.shapes[1] = hull1, r.shape_count = 2; }, ph::kOk},
      {"hull corners then a box", [&](auto& r) { r.shapes[0] = hull0, r.shapes[1] = valid_record().shapes[0], r.shapes[2] = hull1, r.shape_count = 3; }, ph::kInvalidArgument},
      {"a box then hull corners", [&](auto& r) { r.shapes[1] = hull0, r.shapes[2] = hull1, r.shape_count = 3; }, ph::kInvalidArgument},
  };
  create_world();
  const std::uint64_t live = getLivePhysicsRigidBodyCount();
  std::uint64_t made = 0;
  std::uint32_t next_id = 100;
  for (const auto& c : cases) {
    ph::BodyRecord r = valid_record();
    c.change(r);
    // Accepted bodies stay in the world, so each case needs a fresh id, or it would answer
    // kBodyExists. Id 0 is left alone because it is what its case tests.
    if (r.id != 0) r.id = next_id++;
    alignas(8) std::array<std::uint8_t, ph::kCompoundBodyRecordSize> bytes{};
    ph::encode_body_record(r, ph::kMaxShapes, bytes.data());
    EXPECT_EQ(qorvApplicationHostCreatePhysicsCompoundV1(native_host(), bytes.data()), c.status) << c.name;
    if (c.status == ph::kOk) ++made;
  }
  // The number of live bodies must grow by exactly the accepted cases, so a refused record may not
  // leave a body behind.
  EXPECT_EQ(getLivePhysicsRigidBodyCount(), live + made);
  // A missing record and a missing host must both be answered with a status instead of being read.
  EXPECT_EQ(qorvApplicationHostCreatePhysicsCompoundV1(native_host(), nullptr), ph::kInvalidArgument);
  EXPECT_EQ(qorvApplicationHostCreatePhysicsCompoundV1(nullptr, nullptr), ph::kInvalidArgument);
}

// First the limits on transforms and velocities, then proof that the accepted values took effect.
// The refused calls come after an accepted one, so they would show in the reported motion if they
// had changed the body.
TEST_F(PhysicsService, TransformsAndVelocitiesAreChecked) {
  create_world();
  create(request(1, kUnitBox, {{0, 0, 0}, 1.0f}));
  const float w = std::sqrt(1.0005f);
  // The orientation's first component is the real part. Its square of 1.0005 is within the
  // tolerance, so the transform is accepted although it is not exactly of unit length.
  EXPECT_TRUE(host().set_physics_body_transform(1, {{0, 4, 0}, {w, 0, 0, 0}, {1, 0, 0}}).has_value());
  EXPECT_EQ(host().set_physics_body_transform(1, {{0, 4, 0}, {std::sqrt(1.0015f), 0, 0, 0}, {}}).error(),
            HostPhysicsError::InvalidArgument);
  EXPECT_EQ(host().set_physics_body_transform(1, {{0, std::nanf(""), 0}, {}, {}}).error(),
            HostPhysicsError::InvalidArgument);
  EXPECT_EQ(host().set_physics_body_angular_velocity(1, {0, std::numeric_limits<float>::infinity(), 0}).error(),
            HostPhysicsError::InvalidArgument);
  EXPECT_TRUE(host().set_physics_body_angular_velocity(1, {0, 2, 0}).has_value());
  // The host's own call takes a bool, so the value 2 can only be sent to the native function
  // directly.
  EXPECT_EQ(qorvApplicationHostSetPhysicsBodyActiveV1(native_host(), 1, 2), ph::kInvalidArgument);

  // The steps report the body moving on from where it was put, as it was set
  // going. (Reported positions are the library's interpolated ones, which
  // trail the simulation by one substep.)
  RecordingSink sink;
  // The first step's reports are dropped, since they still trail the simulation; the second step's
  // show movement.
  ASSERT_TRUE(step(sink).has_value());
  sink.clear();
  ASSERT_TRUE(step(sink).has_value());
  ASSERT_EQ(sink.updated_ids(), std::vector<std::uint32_t>{1});
  const PhysicsBodyUpdate& u = sink.updates[0];
  // At 1 m/s the body covers about 1/60 m in one step. The wide limits of 0.5/60 and 2.5/60 leave
  // room for the interpolation.
  EXPECT_GT(u.position.x, 0.5f / 60.0f);
  EXPECT_LT(u.position.x, 2.5f / 60.0f);
  EXPECT_LT(u.position.y, 4.0f);
  // Nothing touches the body, so the spin of 2 about y must come back almost unchanged, while
  // gravity has already given it a downward speed.
  EXPECT_NEAR(u.angular_velocity.y, 2.0f, 1e-3f);
  EXPECT_LT(u.linear_velocity.y, 0.0f);
}

// Checks the arguments of a step one by one. A world exists, so each refusal comes from the
// argument and not from a missing world.
TEST_F(PhysicsService, StepTimeStepsAndPointers) {
  create_world();
  int marker = 0;
  // A lambda without captures converts to the plain function pointer the step expects. The marker
  // serves only as an event context that is not null.
  const auto ignore = [](void*, const void*) {};
  // Zero, a negative, an infinite and a NaN time step are refused; the step needs a finite value
  // greater than 0.
  for (const float dt : {0.0f, -kTick, std::numeric_limits<float>::infinity(), std::nanf("")}) {
    EXPECT_EQ(qorvApplicationHostStepPhysicsWorldV1(native_host(), dt, &marker, ignore, ignore), ph::kInvalidArgument)
        << dt;
  }
  EXPECT_EQ(qorvApplicationHostStepPhysicsWorldV1(native_host(), kTick, nullptr, ignore, ignore), ph::kInvalidArgument);
  EXPECT_EQ(qorvApplicationHostStepPhysicsWorldV1(native_host(), kTick, &marker, nullptr, ignore), ph::kInvalidArgument);
  EXPECT_EQ(qorvApplicationHostStepPhysicsWorldV1(native_host(), kTick, &marker, ignore, nullptr), ph::kInvalidArgument);
  EXPECT_EQ(qorvApplicationHostStepPhysicsWorldV1(nullptr, kTick, &marker, ignore, ignore), ph::kInvalidArgument);
  RecordingSink sink;
  // The smallest positive float is still above 0 and is accepted, so there is no lower limit
  // beyond that.
  EXPECT_TRUE(step(sink, std::numeric_limits<float>::denorm_min()).has_value());
  EXPECT_EQ(host().step_physics_world(0.0f, sink).error(), HostPhysicsError::InvalidArgument);
}

// A kinematic box K overlapping two static boxes: S2 shares a filter with K,
// S4 does not (K's mask leaves S4's group out).
class FilterScene : public PhysicsService {
 protected:
  static constexpr std::uint32_t kK = 10, kS2 = 20, kS4 = 40;
  // The boxes are 1 m wide and stand 0.8 m from K, so each overlaps it by 0.2 m and only the
  // filter decides about contacts. K has group 1 and mask 2. S2, group 2 with mask 1, matches in
  // both directions. S4 accepts every group, but K's mask 2 does not contain group 4.
  void SetUp() override {
    PhysicsService::SetUp();
    create_world();
    create(request(kS2, kUnitBox, {{0.8f, 0, 0}, 0.0f, false, 2, 1}));
    create(request(kS4, kUnitBox, {{-0.8f, 0, 0}, 0.0f, false, 4, kAll}));
    create(request(kK, kUnitBox, {{0, 0, 0}, 0.0f, true, 1, 2}));
  }
  // Uses a new sink for each step, so pairs from an earlier step cannot leak into the result.
  std::vector<Pair> pairs_of_one_step() {
    RecordingSink sink;
    EXPECT_TRUE(step(sink).has_value());
    return sink.pairs;
  }
};

// S2 was created before K and must come first in the pair, although K is the body the scene is
// built around. That order also fixes which body the normal and the contact points refer to.
TEST_F(FilterScene, ContactsNameTheEarlierBodyFirst) {
  RecordingSink sink;
  ASSERT_TRUE(step(sink).has_value());
  ASSERT_EQ(sink.pairs, std::vector<Pair>{Pair(kS2, kK)});
  ASSERT_FALSE(sink.contacts[0].empty());
  for (const auto& c : sink.contacts[0]) {
    // A negative distance means the boxes overlap at this contact.
    EXPECT_LT(c.distance, 0.0f);
    // The normal on B (K) points from K towards S2, along +x.
    EXPECT_GT(c.normal_on_b.x, 0.99f);
  }
  EXPECT_TRUE(sink.updates.empty()) << "static and kinematic bodies are not reported";
}

// Two steps follow each switch, so a contact that goes away or comes back for a single step only
// would be noticed.
TEST_F(FilterScene, SwitchingOffAndOnRestoresGroupAndMask) {
  EXPECT_EQ(pairs_of_one_step(), std::vector<Pair>{Pair(kS2, kK)});
  ASSERT_TRUE(host().set_physics_body_active(kK, false).has_value());
  EXPECT_TRUE(pairs_of_one_step().empty());
  EXPECT_TRUE(pairs_of_one_step().empty());
  // The group and mask come from the slot, where create_body stored them. If a filter accepting
  // everything were used instead, the pair with S4 would appear here.
  ASSERT_TRUE(host().set_physics_body_active(kK, true).has_value());
  // Back with its own filter: S2 again, and still never S4.
  EXPECT_EQ(pairs_of_one_step(), std::vector<Pair>{Pair(kS2, kK)});
  EXPECT_EQ(pairs_of_one_step(), std::vector<Pair>{Pair(kS2, kK)});
}

// The same switch test for a heightfield, whose group and mask are stored in its slot by
// create_heightfield. Three small kinematic boxes probe it: one touches, one stands beside the
// grid and one is filtered out.
TEST_F(PhysicsService, SwitchingAHeightfieldOffAndOnRestoresGroupAndMask) {
  create_world();
  // 3 x 3 flat samples at 1 m, 2 m apart from (10, 20): x 10..14, z 20..24.
  const std::vector<std::int32_t> heights(9, 1000);
  ASSERT_TRUE(host().create_physics_heightfield({1, {10000, 20000, 2000, 3, 3, 1000, 1000}, heights, 8, 1}).has_value());
  // The box reaches 0.25 m below its centre at 1.1 m, so its bottom is at 0.85 m, under the
  // surface at 1 m. Its mask 8 names the heightfield's group, and its group 1 is in the
  // heightfield's mask.
  create(request(2, boxes(1, 0.25f), {{12, 1.1f, 22}, 0.0f, true, 1, 8}));   // on the grid, sinking 0.15 m
  // This box covers x from 7.75 to 8.25, while the grid begins at x 10.
  create(request(3, boxes(1, 0.25f), {{8, 1.1f, 22}, 0.0f, true, 1, 8}));    // beside it
  create(request(4, boxes(1, 0.25f), {{12, 1.1f, 21}, 0.0f, true, 2, kAll}));  // on it, but filtered out
  const auto pairs = [&] {
    RecordingSink sink;
    EXPECT_TRUE(step(sink).has_value());
    for (const auto& contacts : sink.contacts) {
      // The heightfield was created first and is therefore body A, so point A has to lie on its
      // surface.
      for (const auto& c : contacts) EXPECT_NEAR(c.point_on_a.y, 1.0f, 1e-3f);  // on the heightfield's surface
    }
    return sink.pairs;
  };
  EXPECT_EQ(pairs(), std::vector<Pair>{Pair(1, 2)});
  ASSERT_TRUE(host().set_physics_body_active(1, false).has_value());
  EXPECT_TRUE(pairs().empty());
  // Only the first box may come back. A pair with body 4 would mean that the heightfield's mask
  // had been lost.
  ASSERT_TRUE(host().set_physics_body_active(1, true).has_value());
  EXPECT_EQ(pairs(), std::vector<Pair>{Pair(1, 2)});
}

// Covers the limits on the grid, the height range and the filter through the host, then two
// records that are sent to the native function directly.
TEST_F(PhysicsService, HeightfieldRecordChecks) {
  create_world();
  // The lowest sample is -5 and the highest 5; the cases that give another range with these
  // samples must fail.
  const std::vector<std::int32_t> small{0, 5, -5, 3};
  // Exactly as many samples as the largest grid may have.
  const std::vector<std::int32_t> large(512 * 512, 0);
  struct Case {
    const char* name;
    qorv_host_api::PhysicsHeightfieldDomain domain;
    const std::vector<std::int32_t>* heights;
    std::uint32_t group;
    // Empty when the heightfield must be accepted.
    std::optional<HostPhysicsError> error;
  };
  // Most of the refused cases break one rule only. One column by four rows, for example, still
  // matches the four samples, so the minimum of 2 columns is what refuses it.
  const Case cases[] = {
      {"2 x 2", {0, 0, 1000, 2, 2, -5, 5}, &small, 1, std::nullopt},
      {"512 x 512", {-256000, -256000, 1000, 512, 512, 0, 0}, &large, 1, std::nullopt},
      {"513 x 512", {0, 0, 1000, 513, 512, 0, 0}, &large, 1, HostPhysicsError::InvalidArgument},
      {"highest above every sample", {0, 0, 1000, 2, 2, -5, 6}, &small, 1, HostPhysicsError::InvalidArgument},
      {"lowest below every sample", {0, 0, 1000, 2, 2, -6, 5}, &small, 1, HostPhysicsError::InvalidArgument},
      {"count differs from the grid", {0, 0, 1000, 3, 2, -5, 5}, &small, 1, HostPhysicsError::InvalidArgument},
      {"one column", {0, 0, 1000, 1, 4, -5, 5}, &small, 1, HostPhysicsError::InvalidArgument},
      {"zero cell size", {0, 0, 0, 2, 2, -5, 5}, &small, 1, HostPhysicsError::InvalidArgument},
      {"group 0", {0, 0, 1000, 2, 2, -5, 5}, &small, 0, HostPhysicsError::InvalidArgument},
  };
  std::uint32_t id = 1;
  for (const auto& c : cases) {
    // Every case takes a new id, so an accepted heightfield cannot make a later case fail as a
    // duplicate.
    const auto result = host().create_physics_heightfield({id++, c.domain, *c.heights, c.group, 1});
    if (c.error) {
      EXPECT_EQ(result.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(result.has_value()) << c.name;
    }
  }
  // Rows read as a signed value, and heights without an address.
  ph::HeightfieldRecord r{50, 2, 0x80000002u, 0, 0, 1000, 0, 0, 1, 1, 4, small.data()};
  alignas(8) std::array<std::uint8_t, ph::kHeightfieldRecordSize> bytes{};
  ph::encode_heightfield_record(r, bytes.data());
  // Taken as 32-bit numbers, 2 x 0x80000002 would wrap to 4 and match the height count. The record
  // must be refused all the same, before any sample is read.
  EXPECT_EQ(qorvApplicationHostCreatePhysicsHeightfieldV1(native_host(), bytes.data()), ph::kInvalidArgument);
  // This grid and range fit the four samples, so the missing pointer is the only thing wrong.
  r = {50, 2, 2, 0, 0, 1000, -5, 5, 1, 1, 4, nullptr};
  ph::encode_heightfield_record(r, bytes.data());
  EXPECT_EQ(qorvApplicationHostCreatePhysicsHeightfieldV1(native_host(), bytes.data()), ph::kInvalidArgument);
}

// Follows one dynamic body through preparing, selecting and switching back, with the refusals in
// between. Body 6 is kinematic and exists to show that such a body cannot have variants.
TEST_F(PhysicsService, VariantsThroughTheService) {
  create_world();
  create(request(5, kUnitBox, {{0, 10, 0}, 1.0f}));
  create(request(6, kUnitBox, {{5, 10, 0}, 0.0f, true}));
  const auto big = boxes(2, 1.0f);
  const qorv_host_api::PhysicsBodyVariantSpec variant{5, 1, big, 4.0f, 0.1f, 0.2f};
  // Library refusals (body not switched off, already prepared, kinematic) are InvalidArgument.
  EXPECT_EQ(host().prepare_physics_body_variant(variant).error(), HostPhysicsError::InvalidArgument);
  // Preparing works only while the body is switched off, so the same request that was just refused
  // now succeeds.
  ASSERT_TRUE(host().set_physics_body_active(5, false).has_value());
  EXPECT_TRUE(host().prepare_physics_body_variant(variant).has_value());
  // The first prepared variant creates the body's bank.
  EXPECT_EQ(getLivePhysicsBodyVariantBankCount(), banks_before_ + 1);
  EXPECT_EQ(host().prepare_physics_body_variant(variant).error(), HostPhysicsError::InvalidArgument);
  // Body 6 is switched off first, so that being kinematic is the reason left for the refusal.
  ASSERT_TRUE(host().set_physics_body_active(6, false).has_value());
  EXPECT_EQ(host().prepare_physics_body_variant({6, 1, big, 4.0f, 0.1f, 0.2f}).error(),
            HostPhysicsError::InvalidArgument);
  // Host-side checks: variant out of range, mass not above 0, 17 shapes, unknown body.
  EXPECT_EQ(host().prepare_physics_body_variant({5, 4, big, 4.0f, 0, 0}).error(), HostPhysicsError::InvalidArgument);
  // Mass 0 is fine for a body but not for a variant, where the mass must be above 0.
  EXPECT_EQ(host().prepare_physics_body_variant({5, 2, big, 0.0f, 0, 0}).error(), HostPhysicsError::InvalidArgument);
  EXPECT_EQ(host().prepare_physics_body_variant({5, 2, boxes(17), 1.0f, 0, 0}).error(),
            HostPhysicsError::InvalidArgument);
  // The arguments are valid here, so the missing body is what gets reported.
  EXPECT_EQ(host().prepare_physics_body_variant({9, 2, big, 1.0f, 0, 0}).error(), HostPhysicsError::BodyMissing);

  EXPECT_TRUE(host().select_physics_body_variant(5, 1).has_value());
  EXPECT_EQ(host().select_physics_body_variant(5, 2).error(), HostPhysicsError::InvalidArgument);  // not prepared
  // The number 4 is out of range and is refused by the argument check, while 2 above is in range
  // and is refused by the library.
  EXPECT_EQ(host().select_physics_body_variant(5, 4).error(), HostPhysicsError::InvalidArgument);
  // Variant 0 needs no preparation. After it the body is switched on again and must be reported
  // like any other dynamic body.
  EXPECT_TRUE(host().select_physics_body_variant(5, 0).has_value());
  ASSERT_TRUE(host().set_physics_body_active(5, true).has_value());
  RecordingSink sink;
  ASSERT_TRUE(step(sink).has_value());
  EXPECT_EQ(sink.updated_ids(), std::vector<std::uint32_t>{5});

  // Destroying the body must free its bank too, without a separate call.
  EXPECT_TRUE(host().destroy_physics_body(5).has_value());
  EXPECT_EQ(getLivePhysicsBodyVariantBankCount(), banks_before_);
}

// The bodies and the bank are left for destroy_world to find by walking the slots.
TEST_F(PhysicsService, DestroyingTheWorldFreesEveryBodyAndBank) {
  create_world();
  for (std::uint32_t id = 1; id <= 5; ++id) create(request(id, kUnitBox, {{0, 3.0f * veva_varu::numeric::u32_to_f32(id), 0}, 1.0f}));
  ASSERT_TRUE(host().set_physics_body_active(3, false).has_value());
  // Body 3 was switched off so that it can take a variant; it is the only one of the five with a
  // bank.
  ASSERT_TRUE(host().prepare_physics_body_variant({3, 2, boxes(1, 2.0f), 2.0f, 0, 0}).has_value());
  EXPECT_EQ(getLivePhysicsRigidBodyCount(), bodies_before_ + 5);
  EXPECT_EQ(getLivePhysicsBodyVariantBankCount(), banks_before_ + 1);
  host().destroy_physics_world();
  EXPECT_EQ(getLivePhysicsRigidBodyCount(), bodies_before_);
  EXPECT_EQ(getLivePhysicsBodyVariantBankCount(), banks_before_);
  EXPECT_EQ(host().create_physics_body(request(1, kUnitBox)).error(), HostPhysicsError::NotInitialized);
}

// Retiring the services has to free the world with its body and clear the context's pointer.
// TearDown then finds no world left to destroy.
TEST_F(PhysicsService, RetiringTheHostDestroysItsWorld) {
  create_world();
  create(request(1, kUnitBox, {{0, 0, 0}, 1.0f}));
  const std::uint64_t worlds = getLivePhysicsWorldCount();
  qorv_native::retireNativeServices(&context_);
  EXPECT_EQ(context_.physics_world, nullptr);
  EXPECT_EQ(getLivePhysicsWorldCount(), worlds - 1);
  EXPECT_EQ(getLivePhysicsRigidBodyCount(), bodies_before_);
}

TEST_F(PhysicsService, FallingBodiesAreReportedEveryStepInCreationOrder) {
  create_world();
  // The ids are created out of numerical order, so a report sorted by id would be noticed.
  create(request(30, kUnitBox, {{0, 50, 0}, 1.0f}));
  create(request(10, kUnitBox, {{5, 50, 0}, 1.0f}));
  create(request(20, kUnitBox, {{10, 50, 0}}));  // static: never reported
  RecordingSink sink;
  float last_y = 50.0f;
  for (int tick = 0; tick < 10; ++tick) {
    sink.clear();
    ASSERT_TRUE(step(sink).has_value());
    ASSERT_EQ(sink.updated_ids(), (std::vector<std::uint32_t>{30, 10}));
    const PhysicsBodyUpdate& u = sink.updates[0];
    // The first report may still show the starting height, so falling is checked from the second
    // step on.
    if (tick > 0) {
      EXPECT_LT(u.position.y, last_y);  // the first report trails the first substep
    }
    last_y = u.position.y;
    // Exact equality is meant: a free fall without contact must not turn the body at all.
    EXPECT_EQ(u.orientation, (qorv_host_api::PhysicsOrientation{1, 0, 0, 0}));
    EXPECT_TRUE(sink.pairs.empty());
  }
  // Ten steps of 1/60 s at 9.8 m/s² give about -1.633 m/s, which also shows that no damping was
  // applied.
  EXPECT_NEAR(sink.updates[0].linear_velocity.y, -9.8f * 10.0f / 60.0f, 1e-3f);
}

// Edits reach the body of their id wherever it sits: ids 3, 1 and 2 fill
// the first three slots, and after 3 and 1 are gone the freed slots take 1
// and 3 again, so only id 1 sits in the slot of its id. Each is moved to a
// place of its own.
TEST_F(PhysicsService, EditsReachTheBodyOfTheirIdWhicheverSlotItHolds) {
  create_world();
  create(request(3, kUnitBox, {{0, 50, 0}, 1.0f}));
  create(request(1, kUnitBox, {{5, 50, 0}, 1.0f}));
  create(request(2, kUnitBox, {{10, 50, 0}, 1.0f}));
  ASSERT_TRUE(host().destroy_physics_body(3).has_value());
  ASSERT_TRUE(host().destroy_physics_body(1).has_value());
  // Free slots are handed out from the front, so body 1 takes the first slot, which body 3 held
  // before, and body 3 takes the second.
  create(request(1, kUnitBox, {{20, 50, 0}, 1.0f}));
  create(request(3, kUnitBox, {{30, 50, 0}, 1.0f}));
  for (const std::uint32_t id : {1u, 2u, 3u}) {
    qorv_host_api::PhysicsTransform t;
    // Each id gets an x of its own, 100, 200 or 300, so an edit that reached the wrong body shows
    // up in the reports.
    t.position = {100.0f * veva_varu::numeric::u32_to_f32(id), 50.0f, 0.0f};
    ASSERT_TRUE(host().set_physics_body_transform(id, t).has_value()) << id;
  }
  RecordingSink sink;
  ASSERT_TRUE(step(sink).has_value());
  ASSERT_EQ(sink.updates.size(), 3u);
  for (const PhysicsBodyUpdate& u : sink.updates) {
    // Nothing moves the bodies along x, so the reported value must match exactly.
    EXPECT_EQ(u.position.x, 100.0f * veva_varu::numeric::u32_to_f32(u.id)) << u.id;
  }
}

// The host remembers where it last found each id; the memory must never send
// an edit to the wrong body: not after the body moved to another slot, nor
// when another world of the same thread holds the same ids elsewhere.
TEST_F(PhysicsService, EditsFindTheirBodyAfterSlotsChangeAndBesideAnotherWorld) {
  // A second context with its own world on the same thread shares the thread's table of remembered
  // slots with the fixture's world.
  qorv_native::ApplicationHostContext other_context;
  qorvApplicationHostReset(&other_context);
  qorv_entry_abi::HostServicesTableV1 other_table;
  qorv_native::build_host_services_table(other_context, qorv_host_api::capability::kPhysics, other_table);
  auto other = RawProductHost::read(other_table.data());
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE(other->create_physics_world({0.0f, -9.8f, 0.0f}).has_value());

  const auto place = [](RawProductHost& h, std::uint32_t id, float x) {
    qorv_host_api::PhysicsTransform t;
    t.position = {x, 50.0f, 0.0f};
    return h.set_physics_body_transform(id, t).has_value();
  };
  create_world();
  for (const std::uint32_t id : {7u, 8u, 9u}) create(request(id, kUnitBox, {{0, 50, 0}, 1.0f}));
  // Moving each body once fills the memory: 7, 8 and 9 are now remembered in the first, second and
  // third slot.
  for (const std::uint32_t id : {7u, 8u, 9u}) ASSERT_TRUE(place(host(), id, 1.0f)) << id;
  // 9 and 7 change slots; the other world holds the same ids in a third order.
  ASSERT_TRUE(host().destroy_physics_body(7).has_value());
  ASSERT_TRUE(host().destroy_physics_body(9).has_value());
  // Body 9 takes the first slot and body 7 the third, so what was remembered for both now leads to
  // the other one.
  create(request(9, kUnitBox, {{0, 50, 0}, 1.0f}));
  create(request(7, kUnitBox, {{0, 50, 0}, 1.0f}));
  // In this world 9, 7 and 8 fill the first three slots, so 7 and 8 sit in other slots than in the
  // fixture's world.
  for (const std::uint32_t id : {9u, 7u, 8u}) {
    ASSERT_TRUE(other->create_physics_body(request(id, kUnitBox, {{0, 50, 0}, 1.0f})).has_value()) << id;
  }
  // The edits alternate between the worlds, so what one lookup remembers is the hint for the same
  // id in the other. For 7 the hint then leads to a slot that holds 8, and the lookup has to
  // search on.
  for (const std::uint32_t id : {7u, 8u, 9u}) {
    const float x = veva_varu::numeric::u32_to_f32(id);
    // The factors 10 and 1000 keep the worlds apart: body 7 belongs at 70 here and at 7000 in the
    // other one.
    ASSERT_TRUE(place(host(), id, 10.0f * x)) << id;
    ASSERT_TRUE(place(*other, id, 1000.0f * x)) << id;
  }
  RecordingSink mine;
  RecordingSink theirs;
  ASSERT_TRUE(step(mine).has_value());
  ASSERT_TRUE(other->step_physics_world(kTick, theirs).has_value());
  ASSERT_EQ(mine.updates.size(), 3u);
  ASSERT_EQ(theirs.updates.size(), 3u);
  for (const PhysicsBodyUpdate& u : mine.updates) {
    EXPECT_EQ(u.position.x, 10.0f * veva_varu::numeric::u32_to_f32(u.id)) << u.id;
  }
  for (const PhysicsBodyUpdate& u : theirs.updates) {
    EXPECT_EQ(u.position.x, 1000.0f * veva_varu::numeric::u32_to_f32(u.id)) << u.id;
  }
  // TearDown destroys only the fixture's world, and its count of live bodies would still include
  // these.
  other->destroy_physics_world();
}

// A sink that calls back into the world from inside its events.
TEST_F(PhysicsService, CallsFromInsideAStepAreRefused) {
  create_world();
  // The three bodies make sure that a step brings both kinds of event: the first two overlap by
  // 0.2 m and give a collision, the third falls and gives an update.
  create(request(1, kUnitBox, {{0, 0, 0}, 0.0f}));             // static
  create(request(2, kUnitBox, {{0.8f, 0, 0}, 0.0f, true}));    // kinematic, touching 1
  create(request(3, kUnitBox, {{0, 20, 0}, 1.0f}));            // falling
  RecordingSink sink;
  const std::vector<std::int32_t> heights(4, 0);
  std::vector<std::pair<const char*, RawProductHost::PhysicsResult>> answers;
  bool destroy_tried = false;
  sink.during = [&] {
    // Only the first event makes the calls. The list is assigned after all of them have returned,
    // and the nested step is refused before it can send events, so this function is not entered
    // again meanwhile.
    if (!answers.empty()) return;
    // The arguments are valid and id 4 is unused, so the running step is the only reason left to
    // refuse. For create world, HostFailure has to win over AlreadyInitialized.
    answers = {
        {"create world", host().create_physics_world({0, -9.8f, 0})},
        {"create body", host().create_physics_body(request(4, kUnitBox, {{0, 40, 0}}))},
        {"create compound", host().create_physics_body(request(4, boxes(9), {{0, 40, 0}}))},
        {"create heightfield", host().create_physics_heightfield({4, {0, 0, 1000, 2, 2, 0, 0}, heights, 1, 1})},
        {"prepare variant", host().prepare_physics_body_variant({3, 1, kUnitBox, 1.0f, 0, 0})},
        {"select variant", host().select_physics_body_variant(3, 0)},
        {"destroy body", host().destroy_physics_body(1)},
        {"set transform", host().set_physics_body_transform(3, {})},
        {"set angular velocity", host().set_physics_body_angular_velocity(3, {0, 1, 0})},
        {"set active", host().set_physics_body_active(3, false)},
        {"nested step", host().step_physics_world(kTick, sink)},
    };
    // Destroying the world under its own step is ignored.
    host().destroy_physics_world();
    destroy_tried = true;
  };
  // The outer step must still succeed although the calls made inside it were refused.
  ASSERT_TRUE(step(sink).has_value());
  ASSERT_TRUE(destroy_tried);
  for (const auto& [name, answer] : answers) {
    ASSERT_FALSE(answer.has_value()) << name;
    EXPECT_EQ(answer.error(), HostPhysicsError::HostFailure) << name;
  }
  // The step went on: the falling body and the contact both arrived, and the
  // world is whole.
  EXPECT_EQ(sink.updated_ids(), std::vector<std::uint32_t>{3});
  EXPECT_EQ(sink.pairs, std::vector<Pair>{Pair(1, 2)});
  EXPECT_NE(context_.physics_world, nullptr);
  // BodyExists shows that body 3 is still in the table and that the world accepts calls again once
  // the step has ended.
  EXPECT_EQ(host().create_physics_body(request(3, kUnitBox)).error(), HostPhysicsError::BodyExists);
  // Without the callback the second step is an ordinary one and shows that the flag for a running
  // step was cleared.
  sink.during = nullptr;
  sink.clear();
  ASSERT_TRUE(step(sink).has_value());
  EXPECT_EQ(sink.updated_ids(), std::vector<std::uint32_t>{3});
}

// Counts what it receives and keeps nothing.
class CountingSink final : public qorv_host_api::PhysicsEventSink {
 public:
  // Plain counters, so that the sink itself cannot add to the allocations being measured.
  std::size_t updates = 0;
  std::size_t collisions = 0;
  std::size_t contacts = 0;
  void body_updated(const PhysicsBodyUpdate&) override { ++updates; }
  void collision(const PhysicsCollision& c) override {
    ++collisions;
    contacts += c.contacts.size();
  }
};

TEST_F(PhysicsService, AStepWithUpdatesAndContactsAllocatesNothing) {
  create_world();
  create(request(1, kUnitBox, {{0, 0, 0}, 0.0f}));           // static
  create(request(2, kUnitBox, {{0.8f, 0, 0}, 0.0f, true}));  // kinematic, touching 1
  create(request(3, kUnitBox, {{0, 20, 0}, 1.0f}));          // falling
  create(request(4, kUnitBox, {{5, 20, 0}, 1.0f}));          // falling
  CountingSink sink;
  // This step is left out of the measurement, and its events are cleared with the sink before
  // counting starts.
  ASSERT_TRUE(host().step_physics_world(kTick, sink).has_value());  // the library's first-step set-up
  sink = CountingSink{};
  const std::uint64_t before = qorv_testing::allocation_count();
  for (int tick = 0; tick < 30; ++tick) ASSERT_TRUE(host().step_physics_world(kTick, sink).has_value());
  EXPECT_EQ(qorv_testing::allocation_count() - before, 0u);
  // Two falling bodies over 30 steps give 60 updates and one touching pair gives 30 collisions.
  // Without these checks a step that sent no events would pass as free of allocations.
  EXPECT_EQ(sink.updates, 60u);
  EXPECT_EQ(sink.collisions, 30u);
  EXPECT_GT(sink.contacts, 0u);
}

// Passes a step to the real host function, but spoils the linear velocity of
// one body's update on its way to the logic.
struct SpoilingStep {
  // Static, because the functions below go out as plain pointers. No body can have id 0, so 0
  // spoils nothing.
  static inline std::uint32_t spoiled_id = 0;
  static inline ph::EventFunction logic_body_updated = nullptr;

  // Decodes the native record, changes it if it is the chosen body's and encodes a new one for the
  // logic. The event context is passed on unchanged.
  static void spoil(void* events, const void* record) {
    ph::BodyUpdateRecord r = ph::decode_body_update_record(record);
    if (r.id == spoiled_id) r.linear_velocity[1] = std::numeric_limits<float>::quiet_NaN();
    alignas(8) std::array<std::uint8_t, ph::kBodyUpdateRecordSize> bytes{};
    ph::encode_body_update_record(r, bytes.data());
    logic_body_updated(events, bytes.data());
  }
  static std::uint32_t step(void* host, float dt, void* events, ph::EventFunction updated, ph::EventFunction collided) {
    // The logic's function has to be kept before the real step starts, because spoil calls it
    // during that step.
    logic_body_updated = updated;
    return qorvApplicationHostStepPhysicsWorldV1(host, dt, events, &spoil, collided);
  }
};

// One bad record must make the step report an error without costing the events that come after it.
// The step entry of the table is replaced, so the host has to be read again.
TEST_F(PhysicsService, AnUpdateCarryingNaNFailsTheStepButTheOtherEventsArrive) {
  table_.write_function(HostGroup::Physics, ph::kStepSlot, reinterpret_cast<HostFunction>(&SpoilingStep::step));
  read_table();
  SpoilingStep::spoiled_id = 2;
  create_world();
  // Three falling bodies with the middle one spoiled, so that an event before it and one after it
  // can be checked.
  create(request(1, kUnitBox, {{0, 20, 0}, 1.0f}));
  create(request(2, kUnitBox, {{5, 20, 0}, 1.0f}));
  create(request(3, kUnitBox, {{10, 20, 0}, 1.0f}));
  create(request(4, kUnitBox, {{20, 0, 0}}));
  // At 20.8 this box overlaps the static one at 20 by 0.2 m, which adds a collision event to the
  // step.
  create(request(5, kUnitBox, {{20.8f, 0, 0}, 0.0f, true}));
  RecordingSink sink;
  EXPECT_EQ(step(sink).error(), HostPhysicsError::EventRejected);
  // Body 2 is dropped and body 3 still arrives, so the logic goes on after the record it rejected.
  EXPECT_EQ(sink.updated_ids(), (std::vector<std::uint32_t>{1, 3}));
  EXPECT_EQ(sink.pairs, std::vector<Pair>{Pair(4, 5)});

  SpoilingStep::spoiled_id = 0;  // nothing spoiled: the next step is clean
  sink.clear();
  // The rejection belongs to the step it happened in: this step succeeds and reports body 2 again.
  EXPECT_TRUE(step(sink).has_value());
  EXPECT_EQ(sink.updated_ids(), (std::vector<std::uint32_t>{1, 2, 3}));
}

}  // namespace

}  // namespace physics_service_test
