#pragma once
// The bounded line store behind the debug-line functions.
#include <cstdint>

#include "bullet_access.h"

// Bullet's debug-draw interface over a fixed store of line end points. Lines
// are stored only between beginFrame and endFrame; colours are not kept.
class BulletDebugDrawer final : public btIDebugDraw {
 public:
  static constexpr std::int32_t kVertexCapacity = 50000;

  ~BulletDebugDrawer() override = default;

  // Stores both end points while a frame is open and two places are free;
  // otherwise counts the line as dropped.
  void drawLine(const btVector3& from, const btVector3& to, const btVector3& color) override;
  void drawContactPoint(const btVector3&, const btVector3&, btScalar, int, const btVector3&) override {}
  // Prints "Bullet warning: " and the text on standard error.
  void reportErrorWarning(const char* warning) override;
  void draw3dText(const btVector3&, const char*) override {}
  void setDebugMode(int mode) override { debug_mode_ = mode; }
  int getDebugMode() const override { return debug_mode_; }
  // Empties the frame: no vertices, no dropped lines.
  void clearLines() override;

  // Clears the frame, opens it in wireframe mode and counts it.
  void beginFrame();
  void endFrame() { debug_mode_ = 0; }

  const float* getVertexData() const { return vertices_; }
  std::int32_t getVertexCount() const { return vertex_count_; }
  std::int32_t getVertexCapacity() const { return kVertexCapacity; }
  std::uint32_t getDroppedLineCount() const { return dropped_lines_; }
  std::int32_t getPeakVertexCount() const { return peak_vertex_count_; }
  std::uint64_t getGeneratedFrameCount() const { return generated_frames_; }
  std::uint64_t getTotalDroppedLineCount() const { return total_dropped_lines_; }

 private:
  int debug_mode_ = 0;
  float vertices_[kVertexCapacity * 3] = {};  // world frame, packed at 12 bytes per vertex
  std::int32_t vertex_count_ = 0;  // always even
  std::uint32_t dropped_lines_ = 0;
  std::int32_t peak_vertex_count_ = 0;  // never reset
  std::uint64_t generated_frames_ = 0;  // never reset
  std::uint64_t total_dropped_lines_ = 0;  // never reset
};
