// Debug lines: on-demand wireframes of a world's collision shapes.
#include "debug_draw.h"

#include <cstdio>
#include <new>

#include "physics_context.h"
#include "veva_varu/int_math.h"

// Collects Bullet's wireframe lines into a fixed vertex store and hands the result to callers
// through C functions. A request makes the context's drawer if needed, opens a frame, lets the
// world call back into drawLine, then closes the frame and returns the counts. The debug mode
// doubles as the gate: at zero a line is ignored and not counted as dropped. Closing a frame keeps
// its vertices, so they can be read until the next frame or clear.
void BulletDebugDrawer::drawLine(const btVector3& from, const btVector3& to, const btVector3&) {
  if (debug_mode_ == 0) return;
  if (vertex_count_ < kVertexCapacity - 1) {
    float* out = vertices_ + vertex_count_ * 3;
    for (int axis = 0; axis < 3; ++axis) {
      out[axis] = from[axis];
      out[3 + axis] = to[axis];
    }
    vertex_count_ += 2;
    if (vertex_count_ > peak_vertex_count_) peak_vertex_count_ = vertex_count_;
  } else {
    ++dropped_lines_;
    ++total_dropped_lines_;
  }
}

void BulletDebugDrawer::reportErrorWarning(const char* warning) { std::fprintf(stderr, "Bullet warning: %s\n", warning); }

void BulletDebugDrawer::clearLines() {
  vertex_count_ = 0;
  dropped_lines_ = 0;
}

// Resets only the per-frame counts; the peak and the running totals carry on. The non-zero mode
// lets drawLine store and also tells Bullet which parts to draw.
void BulletDebugDrawer::beginFrame() {
  clearLines();
  debug_mode_ = btIDebugDraw::DBG_DrawWireframe;
  ++generated_frames_;
}

namespace halvex {
namespace {

// Without a drawer every field is zero, the capacity included.
PhysicsDebugDrawStats stats_of(const PhysicsContext* context) {
  PhysicsDebugDrawStats stats{};
  if (context == nullptr || context->debug_drawer == nullptr) return stats;
  const BulletDebugDrawer& drawer = *context->debug_drawer;
  stats.vertex_count = drawer.getVertexCount();
  stats.vertex_capacity = drawer.getVertexCapacity();
  // The drawer counts in unsigned 32 bits, whose upper half does not fit a signed field.
  stats.dropped_lines = veva_varu::saturating_cast<std::int32_t>(drawer.getDroppedLineCount());
  stats.peak_vertex_count = drawer.getPeakVertexCount();
  stats.generated_frames = drawer.getGeneratedFrameCount();
  stats.total_dropped_lines = drawer.getTotalDroppedLineCount();
  return stats;
}

// The context's line store, made on first use; null for good once making it
// failed.
BulletDebugDrawer* drawer_of(PhysicsContext& context) {
  if (context.debug_drawer != nullptr) return context.debug_drawer;
  if (context.debug_unavailable != 0) return nullptr;
  context.debug_drawer = ::new (std::nothrow) BulletDebugDrawer();
  if (context.debug_drawer == nullptr) {
    context.debug_unavailable = 1;
    std::fputs("Physics debug draw unavailable: bounded vertex allocation failed.\n", stderr);
    return nullptr;
  }
  // The world gets a plain pointer while the context stays the owner, so destroy_members deletes
  // the world before the drawer.
  context.world->setDebugDrawer(context.debug_drawer);
  return context.debug_drawer;
}

}  // namespace
}  // namespace halvex

extern "C" {

PhysicsDebugDrawStats generatePhysicsDebugLines(PhysicsContext* context) {
  using namespace halvex;
  if (context == nullptr) return PhysicsDebugDrawStats{};
  BulletDebugDrawer* drawer = drawer_of(*context);
  if (drawer == nullptr) return PhysicsDebugDrawStats{};
  drawer->beginFrame();
  context->world->debugDrawWorld();
  drawer->endFrame();
  // endFrame changes only the mode, so the counts still describe the frame just drawn.
  const PhysicsDebugDrawStats stats = stats_of(context);
  // Printed once per context; later overflows show only in the returned stats.
  if (drawer->getDroppedLineCount() > 0 && context->debug_capacity_warned == 0) {
    context->debug_capacity_warned = 1;
    std::fprintf(stderr,
                 "Physics debug draw capacity reached: vertices=%d droppedLines=%u. Additional wireframe lines stay "
                 "bounded.\n",
                 BulletDebugDrawer::kVertexCapacity, drawer->getDroppedLineCount());
  }
  return stats;
}

// Never creates a drawer, and leaves the peak and the totals as they were.
void clearPhysicsDebugLines(PhysicsContext* context) {
  if (context == nullptr || context->debug_drawer == nullptr) return;
  context->debug_drawer->clearLines();
  context->debug_drawer->endFrame();
}

PhysicsDebugDrawStats getPhysicsDebugDrawStats(PhysicsContext* context) { return halvex::stats_of(context); }

// Points into the drawer itself, so the address holds until destroyPhysics, but the next frame
// overwrites the contents. Only the first three floats per counted vertex belong to the current
// frame.
const float* getPhysicsDebugVertexData(PhysicsContext* context) {
  if (context == nullptr || context->debug_drawer == nullptr) return nullptr;
  return context->debug_drawer->getVertexData();
}

int32_t getPhysicsDebugVertexCount(PhysicsContext* context) {
  if (context == nullptr || context->debug_drawer == nullptr) return 0;
  return context->debug_drawer->getVertexCount();
}

}  // extern "C"
