// The logic half of the physics service against a recording fake of the
// physics groups: which host function each operation reaches, the records it
// sends, the status mapping, and how a step's events are checked and handed
// to the sink. The same operations against the real native world and Bullet
// are tested with the native physics world.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "qorv_entry_abi/host_services_table.h"
#include "qorv_entry_abi/physics_forwarding.h"
#include "qorv_entry_abi/physics_group.h"
#include "qorv_entry_abi/physics_records.h"
#include "qorv_entry_abi/raw_product_host.h"
#include "veva_varu/numeric.h"

namespace qorv_entry_abi {
namespace physics_world_test {
namespace {

namespace ph = physics;
using qorv_host_api::HostGroup;
using qorv_host_api::HostPhysicsError;
using qorv_host_api::PhysicsBodySpec;
using qorv_host_api::PhysicsShape;

// What the fake host saw, and what it answers.
struct FakePhysicsHost {
  // Each fake function adds one entry before doing anything else, so this gives both the order of
  // calls and proof that nothing was called.
  std::vector<std::string> calls;
  // One status for all functions that return one. It is read at the end of a call, so the
  // arguments are recorded even when the call fails.
  std::uint32_t status = 0;
  // Filled by both the plain and the compound creation; only calls tells which one it was.
  ph::BodyRecord body;
  ph::VariantRecord variant;
  ph::HeightfieldRecord heightfield;
  ph::TransformRecord transform;
  // Shared by the world's gravity and the angular velocity, so it has to be checked before the
  // next call that writes it.
  std::array<float, 3> vector{};
  std::uint32_t id = 0;
  // Holds the active flag or the variant number, whichever was sent last.
  std::uint32_t argument = 0;
  float time_step = 0.0f;
  // Runs inside the step with the logic's forwarding functions.
  std::function<void(void* events, ph::EventFunction updated, ph::EventFunction collided)> during_step;
};

// The cast relies on physics_host having registered a FakePhysicsHost as the context of each
// group.
FakePhysicsHost& fake(void* host) { return *static_cast<FakePhysicsHost*>(host); }

std::uint32_t create_world(void* host, const float* g) {
  fake(host).calls.push_back("create world");
  fake(host).vector = {g[0], g[1], g[2]};
  return fake(host).status;
}
// There is no status to return, so a failure here could not be reported at all.
void destroy_world(void* host) { fake(host).calls.push_back("destroy world"); }
std::uint32_t create_body(void* host, const void* record) {
  fake(host).calls.push_back("create body");
  // Decoded during the call, so the test keeps its own copy however long the record's bytes live.
  // The slot count must be that of the plain form, or the decoder would read past the record.
  fake(host).body = ph::decode_body_record(record, ph::kPlainShapeSlots);
  return fake(host).status;
}
std::uint32_t create_compound(void* host, const void* record) {
  fake(host).calls.push_back("create compound");
  // The compound record has all 16 slots; decoding it as a plain one would lose shapes 8 to 15.
  fake(host).body = ph::decode_body_record(record, ph::kMaxShapes);
  return fake(host).status;
}
std::uint32_t destroy_body(void* host, std::uint32_t id) {
  fake(host).calls.push_back("destroy body");
  fake(host).id = id;
  return fake(host).status;
}
std::uint32_t set_transform(void* host, std::uint32_t id, const void* record) {
  fake(host).calls.push_back("set transform");
  fake(host).id = id;
  fake(host).transform = ph::decode_transform_record(record);
  return fake(host).status;
}
std::uint32_t set_active(void* host, std::uint32_t id, std::uint32_t active) {
  fake(host).calls.push_back("set active");
  fake(host).id = id;
  // The flag arrives as an integer, which lets the test check that true and false become exactly 1
  // and 0.
  fake(host).argument = active;
  return fake(host).status;
}
std::uint32_t step(void* host, float dt, void* events, ph::EventFunction updated, ph::EventFunction collided) {
  fake(host).calls.push_back("step");
  fake(host).time_step = dt;
  // The events are sent before step returns, as the logic expects. The test for an empty function
  // is needed because calling an empty std::function throws.
  if (fake(host).during_step) fake(host).during_step(events, updated, collided);
  return fake(host).status;
}
std::uint32_t create_heightfield(void* host, const void* record) {
  fake(host).calls.push_back("create heightfield");
  // Only the pointer to the heights is kept, not the heights, so the caller's array must still
  // exist if someone wants to read them.
  fake(host).heightfield = ph::decode_heightfield_record(record);
  return fake(host).status;
}
std::uint32_t set_angular_velocity(void* host, std::uint32_t id, const float* v) {
  fake(host).calls.push_back("set angular velocity");
  fake(host).id = id;
  fake(host).vector = {v[0], v[1], v[2]};
  return fake(host).status;
}
std::uint32_t prepare_variant(void* host, const void* record) {
  fake(host).calls.push_back("prepare variant");
  fake(host).variant = ph::decode_variant_record(record);
  return fake(host).status;
}
std::uint32_t select_variant(void* host, std::uint32_t id, std::uint32_t variant) {
  fake(host).calls.push_back("select variant");
  fake(host).id = id;
  fake(host).argument = variant;
  return fake(host).status;
}

template <typename F>
HostFunction fn(F f) {
  // The signature is lost here. The function may only be called through its real type, so its slot
  // in the table has to be the right one.
  return reinterpret_cast<HostFunction>(f);
}

// A table whose physics groups lead to `host`; `compound` and `variants` say
// whether those two groups are offered.
RawProductHost physics_host(FakePhysicsHost& host, bool compound = true, bool variants = true) {
  HostServicesTableV1 table;
  // The order gives each function its meaning, and the compiler cannot check it because all
  // entries share one type.
  const std::array<HostFunction, 9> physics{fn(&create_world),       fn(&destroy_world), fn(&create_body),
                                            fn(&destroy_body),       fn(&set_transform), fn(&set_active),
                                            fn(&step),               fn(&create_heightfield),
                                            fn(&set_angular_velocity)};
  // In the three calls the number before the context equals 16 plus 8 for each function: 16 + 9 *
  // 8 = 88 here, then 24 and 32. It has to change together with the array. The address of host is
  // stored, so the fake must outlive the result.
  table.write_group(HostGroup::Physics, 1, 88, &host, physics);
  if (compound) {
    const std::array<HostFunction, 1> f{fn(&create_compound)};
    table.write_group(HostGroup::PhysicsCompound, 1, 24, &host, f);
  }
  if (variants) {
    const std::array<HostFunction, 2> f{fn(&prepare_variant), fn(&select_variant)};
    table.write_group(HostGroup::PhysicsBodyVariants, 1, 32, &host, f);
  }
  auto read = RawProductHost::read(table.data());
  // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and
  // cannot be used in a function that returns one.
  EXPECT_TRUE(read.has_value());
  return std::move(*read);
}

// Each box has its index as the x coordinate of its centre, so a test can see from the record
// which shape landed in which slot. boxes(17) runs from 0 to 16.
std::vector<PhysicsShape> boxes(std::size_t count) {
  std::vector<PhysicsShape> shapes;
  for (std::size_t i = 0; i < count; ++i) {
    const float at = veva_varu::numeric::usize_to_f32(i);
    shapes.push_back(PhysicsShape::try_new({at, 0.0f, 0.0f}, {0.5f, 0.5f, 0.5f}, PhysicsShape::kBox));
  }
  return shapes;
}

// Mass 2, group 1 and mask 3 differ from each other, so mixed-up fields show. Anything not set
// here keeps its default, and tests change just what they are about.
PhysicsBodySpec body_spec(std::uint32_t id, const std::vector<PhysicsShape>& shapes) {
  PhysicsBodySpec request;
  request.id = id;
  request.shapes = shapes;
  request.mass = 2.0f;
  request.collision_group = 1;
  request.collision_mask = 3;
  return request;
}

// For steps whose events do not matter to the test.
class NullSink final : public qorv_host_api::PhysicsEventSink {
 public:
  void body_updated(const qorv_host_api::PhysicsBodyUpdate&) override {}
  void collision(const qorv_host_api::PhysicsCollision&) override {}
};

TEST(PhysicsWorldLogic, WithoutPhysicsGroupsEveryOperationIsUnavailable) {
  // Nothing is written into this table, so no physics group is offered.
  HostServicesTableV1 table;
  auto host = RawProductHost::read(table.data());
  ASSERT_TRUE(host.has_value());
  const auto shapes = boxes(1);
  const std::vector<std::int32_t> heights(4, 0);
  NullSink sink;
  // The row with 17 shapes expects Unavailable as well: whether the group exists is settled before
  // the shapes are counted.
  const std::vector<std::pair<const char*, std::function<RawProductHost::PhysicsResult()>>> operations = {
      {"create world", [&] { return host->create_physics_world({0.0f, -9.81f, 0.0f}); }},
      {"create body", [&] { return host->create_physics_body(body_spec(1, shapes)); }},
      {"create body of 17 shapes", [&] { return host->create_physics_body(body_spec(1, boxes(17))); }},
      {"prepare variant", [&] { return host->prepare_physics_body_variant({1, 1, shapes, 1.0f, 0.0f, 0.0f}); }},
      {"select variant", [&] { return host->select_physics_body_variant(1, 1); }},
      {"create heightfield", [&] { return host->create_physics_heightfield({1, {}, heights, 1, 1}); }},
      {"destroy body", [&] { return host->destroy_physics_body(1); }},
      {"set transform", [&] { return host->set_physics_body_transform(1, {}); }},
      {"set angular velocity", [&] { return host->set_physics_body_angular_velocity(1, {}); }},
      {"set active", [&] { return host->set_physics_body_active(1, true); }},
      {"step", [&] { return host->step_physics_world(1.0f / 60.0f, sink); }},
  };
  for (const auto& [name, call] : operations) {
    const auto result = call();
    ASSERT_FALSE(result.has_value()) << name;
    EXPECT_EQ(result.error(), HostPhysicsError::Unavailable) << name;
  }
  host->destroy_physics_world();  // nothing to call, nothing happens
}

TEST(PhysicsWorldLogic, HostStatusesMapToErrors) {
  // Statuses 1 to 7 each have their own error. 8 and values without a meaning, such as 9 and
  // 0xFFFFFFFF, all become HostFailure, so a new host status is still treated as an error.
  const std::vector<std::pair<std::uint32_t, HostPhysicsError>> cases = {
      {1, HostPhysicsError::Unavailable},        {2, HostPhysicsError::InvalidArgument},
      {3, HostPhysicsError::AlreadyInitialized}, {4, HostPhysicsError::NotInitialized},
      {5, HostPhysicsError::BodyExists},         {6, HostPhysicsError::BodyMissing},
      {7, HostPhysicsError::Capacity},           {8, HostPhysicsError::HostFailure},
      {9, HostPhysicsError::HostFailure},        {0xFFFFFFFF, HostPhysicsError::HostFailure},
  };
  FakePhysicsHost fake_host;
  auto host = physics_host(fake_host);
  // Status 0 is the control: the same host reports success before the failures are scripted.
  EXPECT_TRUE(host.create_physics_world({0.0f, -9.81f, 0.0f}).has_value());
  for (const auto& [status, error] : cases) {
    fake_host.status = status;
    // One operation stands for the mapping, with only the scripted status changing between rounds.
    const auto result = host.destroy_physics_body(7);
    ASSERT_FALSE(result.has_value()) << status;
    EXPECT_EQ(result.error(), error) << status;
  }
  // The identity reached the host although each of these calls failed.
  EXPECT_EQ(fake_host.id, 7u);
  EXPECT_EQ(qorv_host_api::error_text(HostPhysicsError::BodyMissing), "native physics body identity is missing");
}

TEST(PhysicsWorldLogic, ShapeCountChoosesThePlainOrTheCompoundRecord) {
  struct Case {
    std::size_t shapes;
    bool compound_offered;
    const char* expected_call;  // empty: no call
    std::optional<HostPhysicsError> error;
  };
  // The cases sit on both sides of the limits: 8 and 9 for the plain form, 16 and 17 for the
  // compound one. Without the compound group 17 shapes give Unavailable rather than Capacity, so
  // the missing group is noticed first. 8 shapes do not need that group at all.
  const Case cases[] = {
      {1, true, "create body", std::nullopt},       {8, true, "create body", std::nullopt},
      {9, true, "create compound", std::nullopt},   {16, true, "create compound", std::nullopt},
      {17, true, "", HostPhysicsError::Capacity},   {9, false, "", HostPhysicsError::Unavailable},
      {17, false, "", HostPhysicsError::Unavailable}, {8, false, "create body", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.shapes) + (c.compound_offered ? " with compound" : " without compound"));
    // A new fake for each case, so calls holds nothing from the one before.
    FakePhysicsHost fake_host;
    auto host = physics_host(fake_host, c.compound_offered);
    const auto shapes = boxes(c.shapes);
    const auto result = host.create_physics_body(body_spec(42, shapes));
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.error);
      // The refusal has to come before any host call, or a body could exist that the caller was
      // told had failed.
      EXPECT_TRUE(fake_host.calls.empty());
      continue;
    }
    EXPECT_TRUE(result.has_value());
    ASSERT_EQ(fake_host.calls, std::vector<std::string>{c.expected_call});
    EXPECT_EQ(fake_host.body.shape_count, c.shapes);
    // Every shape reached the host, in order, and no slot beyond them is used.
    for (std::size_t i = 0; i < ph::kMaxShapes; ++i) {
      EXPECT_EQ(fake_host.body.shapes[i].centre[0], i < c.shapes ? veva_varu::numeric::usize_to_f32(i) : 0.0f) << i;
      // Needed besides the centre, since box 0 also has its centre at 0 and would look like an
      // unused slot. The half extent of 0.5 tells them apart.
      EXPECT_EQ(fake_host.body.shapes[i].half_extents[0], i < c.shapes ? 0.5f : 0.0f) << i;
    }
  }
}

TEST(PhysicsWorldLogic, BodyRecordCarriesEveryField) {
  FakePhysicsHost fake_host;
  auto host = physics_host(fake_host);
  const auto shapes = boxes(2);
  PhysicsBodySpec request = body_spec(9, shapes);
  // Nearly each number is different, so swapped components or vectors cannot go unnoticed.
  request.initial_transform = {{1.0f, 2.0f, 3.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {-4.0f, 5.0f, -6.0f}};
  // Both flags are set because their default would hardly show whether they were copied; the
  // record holds them as 1.
  request.kinematic = true;
  request.no_contact_response = true;
  request.linear_damping = 0.25f;
  request.angular_damping = 0.75f;
  ASSERT_TRUE(host.create_physics_body(request).has_value());
  const ph::BodyRecord& r = fake_host.body;
  EXPECT_EQ(r.id, 9u);
  EXPECT_EQ(r.transform, (ph::TransformRecord{{1.0f, 2.0f, 3.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {-4.0f, 5.0f, -6.0f}}));
  EXPECT_EQ(r.mass, 2.0f);
  EXPECT_EQ(r.group, 1u);
  EXPECT_EQ(r.mask, 3u);
  EXPECT_EQ(r.kinematic, 1u);
  EXPECT_EQ(r.no_contact_response, 1u);
  EXPECT_EQ(r.linear_damping, 0.25f);
  EXPECT_EQ(r.angular_damping, 0.75f);
}

TEST(PhysicsWorldLogic, ShapeKindsBecomeHostKindsAndRises) {
  struct Case {
    std::uint8_t kind;
    std::uint32_t host_kind;
    // The direction in which a ramp rises, as -1, 0 or 1 for each axis. Shapes that are not ramps
    // have 0 for both.
    std::int32_t rise_x, rise_z;
  };
  // Four ramp kinds become a single host kind and differ only in the rise: a ramp towards negative
  // z is kHostRamp with 0 and -1. The other kinds each map to one host kind.
  const Case cases[] = {
      {PhysicsShape::kRampTowardsNegativeX, ph::kHostRamp, -1, 0},
      {PhysicsShape::kRampTowardsPositiveX, ph::kHostRamp, 1, 0},
      {PhysicsShape::kRampTowardsNegativeZ, ph::kHostRamp, 0, -1},
      {PhysicsShape::kRampTowardsPositiveZ, ph::kHostRamp, 0, 1},
      {PhysicsShape::kBox, ph::kHostBox, 0, 0},
      {PhysicsShape::kSphere, ph::kHostSphere, 0, 0},
      {PhysicsShape::kHullCorners, ph::kHostHullCorners, 0, 0},
  };
  for (const auto& c : cases) {
    FakePhysicsHost fake_host;
    auto host = physics_host(fake_host);
    const std::vector<PhysicsShape> shapes{PhysicsShape::try_new({0.5f, 0.0f, -0.5f}, {1.0f, 1.0f, 1.0f}, c.kind)};
    ASSERT_TRUE(host.create_physics_body(body_spec(3, shapes)).has_value()) << int{c.kind};
    const ph::ShapeRecord& s = fake_host.body.shapes[0];
    // The whole record is compared, so centre and half extents are shown to be independent of the
    // kind.
    EXPECT_EQ(s, (ph::ShapeRecord{{0.5f, 0.0f, -0.5f}, {1.0f, 1.0f, 1.0f}, c.host_kind, c.rise_x, c.rise_z}))
        << int{c.kind};
  }
}

TEST(PhysicsWorldLogic, ShapesWithoutAHostFormAreNeverSent) {
  FakePhysicsHost fake_host;
  auto host = physics_host(fake_host);
  // The bad shape goes in the middle: one unusable shape between two good ones has to refuse the
  // whole body.
  auto shapes = boxes(3);
  shapes[1] = PhysicsShape::try_new({0, 0, 0}, {0.0f, 1.0f, 1.0f}, PhysicsShape::kBox);  // invalid marker
  // try_new reports bad dimensions through the kind and does not fail, so such a shape can get
  // into a list and has to be caught later.
  ASSERT_EQ(shapes[1].kind, PhysicsShape::kInvalid);
  EXPECT_EQ(host.create_physics_body(body_spec(1, shapes)).error(), HostPhysicsError::InvalidArgument);
  // Set directly, because the field can be changed after try_new has done its checks. The logic
  // must therefore look at the kind again.
  shapes[1].kind = 5;  // a value no shape has
  EXPECT_EQ(host.create_physics_body(body_spec(1, shapes)).error(), HostPhysicsError::InvalidArgument);
  // Variants go through the same check, and the same list is used to show it.
  EXPECT_EQ(host.prepare_physics_body_variant({1, 1, shapes, 1.0f, 0.0f, 0.0f}).error(),
            HostPhysicsError::InvalidArgument);
  EXPECT_TRUE(fake_host.calls.empty());
}

TEST(PhysicsWorldLogic, VariantRecordKeepsTheFullCountButSixteenShapes) {
  FakePhysicsHost fake_host;
  auto host = physics_host(fake_host);
  // Unlike a body, a variant with 17 shapes is not refused here; the host gets the record and
  // decides.
  const auto shapes = boxes(17);
  fake_host.status = ph::kInvalidArgument;  // what the native host answers to 17
  EXPECT_EQ(host.prepare_physics_body_variant({5, 2, shapes, 3.0f, 0.1f, 0.2f}).error(),
            HostPhysicsError::InvalidArgument);
  const ph::VariantRecord& r = fake_host.variant;
  EXPECT_EQ(r.id, 5u);
  EXPECT_EQ(r.variant, 2u);
  // The true count is sent although the record has room for 16. Cutting it to 16 would hide the
  // excess from the host, which would then accept an incomplete shape list.
  EXPECT_EQ(r.shape_count, 17u);
  EXPECT_EQ(r.mass, 3.0f);
  EXPECT_EQ(r.linear_damping, 0.1f);
  EXPECT_EQ(r.angular_damping, 0.2f);
  // Slot 15 holds the box at x = 15. The seventeenth box, at x = 16, has no slot and is not sent.
  EXPECT_EQ(r.shapes[15].centre[0], 15.0f);

  fake_host.status = 0;
  EXPECT_TRUE(host.select_physics_body_variant(5, 3).has_value());
  EXPECT_EQ(fake_host.argument, 3u);
  EXPECT_EQ(fake_host.calls, (std::vector<std::string>{"prepare variant", "select variant"}));

  FakePhysicsHost no_variants;
  // The compound group is still offered, so Unavailable here can only be due to the variants
  // group.
  auto without = physics_host(no_variants, true, false);
  EXPECT_EQ(without.prepare_physics_body_variant({5, 2, shapes, 3.0f, 0.1f, 0.2f}).error(),
            HostPhysicsError::Unavailable);
  EXPECT_EQ(without.select_physics_body_variant(5, 0).error(), HostPhysicsError::Unavailable);
}

TEST(PhysicsWorldLogic, OtherOperationsSendTheirArguments) {
  FakePhysicsHost fake_host;
  auto host = physics_host(fake_host);
  EXPECT_TRUE(host.create_physics_world({0.5f, -9.81f, 0.25f}).has_value());
  // Checked at once, because the angular velocity below overwrites the same field.
  EXPECT_EQ(fake_host.vector, (std::array<float, 3>{0.5f, -9.81f, 0.25f}));
  EXPECT_TRUE(host.set_physics_body_transform(11, {{1, 2, 3}, {0.5f, 0.5f, 0.5f, 0.5f}, {4, 5, 6}}).has_value());
  EXPECT_EQ(fake_host.transform, (ph::TransformRecord{{1, 2, 3}, {0.5f, 0.5f, 0.5f, 0.5f}, {4, 5, 6}}));
  EXPECT_TRUE(host.set_physics_body_angular_velocity(12, {0.0f, 3.0f, 0.0f}).has_value());
  EXPECT_EQ(fake_host.id, 12u);
  EXPECT_EQ(fake_host.vector, (std::array<float, 3>{0.0f, 3.0f, 0.0f}));
  EXPECT_TRUE(host.set_physics_body_active(13, false).has_value());
  // Both values are tested, since a 0 alone could also be what the fake started with.
  EXPECT_EQ(fake_host.argument, 0u);
  EXPECT_TRUE(host.set_physics_body_active(13, true).has_value());
  EXPECT_EQ(fake_host.argument, 1u);

  const std::vector<std::int32_t> heights{0, 10, -20, 30, 40, 50};
  // The domain takes its three wide values before the grid size 3 by 2, while the record has the
  // grid size first. This makes the order in the comparison below differ on purpose.
  const auto domain = qorv_host_api::PhysicsHeightfieldDomain::try_new(-1000, 2000, 500, 3, 2, -20, 50);
  ASSERT_TRUE(domain.has_value());
  EXPECT_TRUE(host.create_physics_heightfield({14, *domain, heights, 2, 5}).has_value());
  // The 6 is the number of heights, 3 * 2. The pointer must be that of the caller's own vector, so
  // the heights are handed over without a copy.
  EXPECT_EQ(fake_host.heightfield,
            (ph::HeightfieldRecord{14, 3, 2, -1000, 2000, 500, -20, 50, 2, 5, 6, heights.data()}));
  host.destroy_physics_world();
  EXPECT_EQ(fake_host.calls.back(), "destroy world");
}

TEST(PhysicsWorldLogic, StepRefusesTimeStepsThatAreNotFiniteAndPositive) {
  FakePhysicsHost fake_host;
  auto host = physics_host(fake_host);
  NullSink sink;
  // NaN needs its own place in the list: each ordered comparison with it is false, so a check
  // written only as "dt <= 0" would let it through. Negative zero counts as zero.
  for (const float dt : {0.0f, -0.0f, -1.0f / 60.0f, std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN()}) {
    EXPECT_EQ(host.step_physics_world(dt, sink).error(), HostPhysicsError::InvalidArgument) << dt;
  }
  EXPECT_TRUE(fake_host.calls.empty());
  // The smallest positive float is accepted and arrives unchanged, so there is no lower limit
  // beyond being above zero.
  const float subnormal = std::numeric_limits<float>::denorm_min();
  EXPECT_TRUE(host.step_physics_world(subnormal, sink).has_value());
  EXPECT_EQ(fake_host.time_step, subnormal);
}

// A sink that keeps what it receives.
class RecordingSink final : public qorv_host_api::PhysicsEventSink {
 public:
  std::vector<qorv_host_api::PhysicsBodyUpdate> updates;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  // Entry i belongs to entry i of pairs. The contacts are copied because the array behind them may
  // be gone once the event has been handled.
  std::vector<std::vector<qorv_host_api::PhysicsContact>> contacts;
  bool throw_on_update = false;

  void body_updated(const qorv_host_api::PhysicsBodyUpdate& update) override {
    // Stored before the throw, so a test can see that the update did reach the sink.
    updates.push_back(update);
    if (throw_on_update) throw std::runtime_error("sink failed");
  }
  void collision(const qorv_host_api::PhysicsCollision& c) override {
    pairs.emplace_back(c.body_a, c.body_b);
    contacts.emplace_back(c.contacts.begin(), c.contacts.end());
  }
};

// A valid update with finite values and an orientation of length 1. The cases below spoil one
// field at a time, so the cause of a rejection is clear.
ph::BodyUpdateRecord update(std::uint32_t id) {
  return {id, {1.0f, 2.0f, 3.0f}, {1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, -1.0f, 0.0f}, {0.0f, 0.0f, 0.5f}};
}

void send(ph::EventFunction f, void* events, const ph::BodyUpdateRecord& r) {
  // The bytes live only as long as this call, so the forwarding function has to take what it needs
  // before it returns.
  alignas(8) std::array<std::uint8_t, ph::kBodyUpdateRecordSize> bytes{};
  ph::encode_body_update_record(r, bytes.data());
  f(events, bytes.data());
}

// The count is passed separately from the contacts, which lets a test send a record whose count
// and array do not agree.
void send(ph::EventFunction f, void* events, std::uint32_t a, std::uint32_t b,
          const std::vector<qorv_host_api::PhysicsContact>& contacts, std::uint32_t count, bool null_contacts = false) {
  // At least one entry is allocated, because data() of an empty vector may be null. A null array
  // is thus sent only when null_contacts asks for it.
  std::vector<std::uint8_t> entries(ph::kContactEntrySize * std::max<std::size_t>(contacts.size(), 1));
  for (std::size_t i = 0; i < contacts.size(); ++i) ph::encode_contact_entry(contacts[i], entries.data(), i);
  alignas(8) std::array<std::uint8_t, ph::kCollisionRecordSize> bytes{};
  ph::encode_collision_record({a, b, count, null_contacts ? nullptr : entries.data()}, bytes.data());
  f(events, bytes.data());
}

qorv_host_api::PhysicsContact contact(float distance) {
  return {distance, {1.0f, 0.0f, 0.0f}, {1.0f, -0.01f, 0.0f}, {0.0f, 1.0f, 0.0f}};
}

TEST(PhysicsWorldLogic, RejectedEventsMarkTheStepWhileTheOthersStillArrive) {
  // These have to stay constexpr, as the lambdas in the table use them without capturing anything.
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::function<void(void*, ph::EventFunction, ph::EventFunction)> bad_event;
  };
  // The orientation rows lie just outside the tolerance on the squared length: 1.0006 squared is
  // about 1.0012 and 0.9994 squared about 0.9988, while the next test has 1.0005 accepted.
  // Likewise 101 contacts are refused here and 100 accepted there. The other rows each break one
  // rule about finite numbers, body 0 or a missing array.
  const Case cases[] = {
      {"NaN linear velocity", [](void* e, auto u, auto) { auto r = update(2); r.linear_velocity[1] = kNaN; send(u, e, r); }},
      {"infinite angular velocity", [](void* e, auto u, auto) { auto r = update(2); r.angular_velocity[2] = kInf; send(u, e, r); }},
      {"NaN position", [](void* e, auto u, auto) { auto r = update(2); r.position[0] = kNaN; send(u, e, r); }},
      {"NaN orientation", [](void* e, auto u, auto) { auto r = update(2); r.orientation[3] = kNaN; send(u, e, r); }},
      {"orientation too long", [](void* e, auto u, auto) { auto r = update(2); r.orientation[0] = 1.0006f; send(u, e, r); }},
      {"orientation too short", [](void* e, auto u, auto) { auto r = update(2); r.orientation[0] = 0.9994f; send(u, e, r); }},
      {"body 0", [](void* e, auto u, auto) { send(u, e, update(0)); }},
      {"101 contacts", [](void* e, auto, auto c) { send(c, e, 1, 2, std::vector(101, contact(-0.01f)), 101); }},
      {"collision naming body 0", [](void* e, auto, auto c) { send(c, e, 0, 2, {contact(-0.01f)}, 1); }},
      {"contacts missing", [](void* e, auto, auto c) { send(c, e, 1, 2, {contact(-0.01f)}, 1, true); }},
      {"NaN contact normal", [](void* e, auto, auto c) {
         // The first contact is good and only the second has the NaN, so each contact must be
         // checked, and one bad one rejects the whole collision.
         auto k = contact(-0.01f);
         k.normal_on_b.z = kNaN;
         send(c, e, 1, 2, {contact(0.0f), k}, 2);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePhysicsHost fake_host;
    auto host = physics_host(fake_host);
    fake_host.during_step = [&](void* events, ph::EventFunction updated, ph::EventFunction collided) {
      // Good events surround the bad one. Those after it show that a rejection does not end the
      // step or block later events.
      send(updated, events, update(1));
      c.bad_event(events, updated, collided);
      send(updated, events, update(3));
      send(collided, events, 1, 3, {contact(-0.02f), contact(0.01f)}, 2);
    };
    RecordingSink sink;
    // The fake returns 0, so the error comes only from the rejected event that the logic
    // remembered.
    EXPECT_EQ(host.step_physics_world(1.0f / 60.0f, sink).error(), HostPhysicsError::EventRejected);
    // Updates 1 and 3 arrive, and the spoiled event leaves no trace in the sink, not even in part.
    ASSERT_EQ(sink.updates.size(), 2u);
    EXPECT_EQ(sink.updates[0].id, 1u);
    EXPECT_EQ(sink.updates[1].id, 3u);
    ASSERT_EQ(sink.pairs.size(), 1u);
    EXPECT_EQ(sink.contacts[0].size(), 2u);
  }
}

TEST(PhysicsWorldLogic, AcceptedEventsReachTheSinkFieldByField) {
  FakePhysicsHost fake_host;
  auto host = physics_host(fake_host);
  // A squared length of 1.0005 lies within the accepted band.
  const float w = std::sqrt(1.0005f);
  fake_host.during_step = [&](void* events, ph::EventFunction updated, ph::EventFunction collided) {
    // Each field has its own numbers, so position and the two velocities cannot be confused.
    send(updated, events, {8, {1, 2, 3}, {w, 0, 0, 0}, {4, 5, 6}, {7, 8, 9}});
    std::vector<qorv_host_api::PhysicsContact> hundred;
    // The distances run from 0 down to -0.099, which makes each contact recognisable by its index.
    for (std::size_t i = 0; i < 100; ++i) hundred.push_back(contact(-0.001f * veva_varu::numeric::usize_to_f32(i)));
    send(collided, events, 8, 9, hundred, 100);
    send(collided, events, 8, 10, {}, 0, true);  // no contacts and no array
  };
  RecordingSink sink;
  EXPECT_TRUE(host.step_physics_world(1.0f / 60.0f, sink).has_value());
  ASSERT_EQ(sink.updates.size(), 1u);
  const auto& u = sink.updates[0];
  EXPECT_EQ(u.id, 8u);
  EXPECT_EQ(u.position, (qorv_host_api::PhysicsVector3{1, 2, 3}));
  // The orientation comes through as sent: a length slightly off 1 is tolerated but not corrected.
  EXPECT_EQ(u.orientation, (qorv_host_api::PhysicsOrientation{w, 0, 0, 0}));
  EXPECT_EQ(u.linear_velocity, (qorv_host_api::PhysicsVector3{4, 5, 6}));
  EXPECT_EQ(u.angular_velocity, (qorv_host_api::PhysicsVector3{7, 8, 9}));
  // The order of the collisions is kept, and the one without contacts is still reported.
  ASSERT_EQ(sink.pairs, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{8, 9}, {8, 10}}));
  ASSERT_EQ(sink.contacts[0].size(), 100u);
  // Written with the same float expression as above, so an exact comparison is correct.
  EXPECT_EQ(sink.contacts[0][99].distance, -0.001f * 99.0f);
  EXPECT_EQ(sink.contacts[0][99].point_on_b, (qorv_host_api::PhysicsVector3{1.0f, -0.01f, 0.0f}));
  EXPECT_EQ(sink.contacts[0][99].normal_on_b, (qorv_host_api::PhysicsVector3{0.0f, 1.0f, 0.0f}));
  EXPECT_TRUE(sink.contacts[1].empty());
}

TEST(PhysicsWorldLogic, SinkFailureStopsAtTheBoundary) {
  FakePhysicsHost fake_host;
  auto host = physics_host(fake_host);
  fake_host.during_step = [&](void* events, ph::EventFunction updated, ph::EventFunction collided) {
    // The exception must not travel through the host's step function, which calls back through
    // plain function pointers. It is caught on the way and counted as a rejected event.
    send(updated, events, update(1));  // the sink throws here
    send(collided, events, 1, 2, {contact(-0.01f)}, 1);
  };
  RecordingSink sink;
  sink.throw_on_update = true;
  EXPECT_EQ(host.step_physics_world(1.0f / 60.0f, sink).error(), HostPhysicsError::EventRejected);
  // One update was recorded before the throw, and the later collision arrived as well, so the sink
  // keeps being used after it has failed once.
  EXPECT_EQ(sink.updates.size(), 1u);
  EXPECT_EQ(sink.pairs.size(), 1u);
}

TEST(PhysicsWorldLogic, HostStatusOfAStepWinsOverRejectedEvents) {
  FakePhysicsHost fake_host;
  auto host = physics_host(fake_host);
  // Both kinds of failure happen in one step: the host reports its own, and the update for body 0
  // would give EventRejected by itself. The host's status is the one the caller sees.
  fake_host.status = ph::kHostFailure;
  fake_host.during_step = [&](void* events, ph::EventFunction updated, ph::EventFunction) {
    send(updated, events, update(0));
  };
  RecordingSink sink;
  EXPECT_EQ(host.step_physics_world(1.0f / 60.0f, sink).error(), HostPhysicsError::HostFailure);
}

TEST(PhysicsWorldLogic, ForwardingIgnoresNullArguments) {
  RecordingSink sink;
  // Built by hand so the forwarding functions can be called directly. The second member is the
  // flag a rejected event sets.
  ph::PhysicsEventContext events{&sink, false};
  alignas(8) std::array<std::uint8_t, ph::kBodyUpdateRecordSize> bytes{};
  ph::encode_body_update_record(update(1), bytes.data());
  ph::forward_body_update(nullptr, bytes.data());
  ph::forward_body_update(&events, nullptr);
  // The bytes of a body update will do here, because without a context there is nothing to forward
  // to and the record's type does not matter.
  ph::forward_collision(nullptr, bytes.data());
  ph::forward_collision(&events, nullptr);
  // A null argument is ignored and does not count as a bad event, so it cannot make a step fail.
  EXPECT_FALSE(events.rejected);
  EXPECT_TRUE(sink.updates.empty());
}

}  // namespace
}  // namespace physics_world_test
}  // namespace qorv_entry_abi
