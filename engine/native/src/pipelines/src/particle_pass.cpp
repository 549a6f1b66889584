#include "qorv_native/particle_pass.h"

#include <new>

namespace qorv_native {

ParticlePass* createParticlePass(ApplicationContext* application) {
  if (application == nullptr) return nullptr;
  auto* pass = new (std::nothrow) ParticlePass{};
  if (pass != nullptr) pass->application = application;
  return pass;
}

void destroyParticlePass(ParticlePass* pass) { delete pass; }

bool particlePassPrepare(ParticlePass* pass, FrameContext*, double) {
  if (pass == nullptr || pass->state != particle_frame::kIdle) return false;
  pass->state = particle_frame::kPrepared;
  return true;
}

VkCommandBuffer particlePassComputeCommandBuffer(ParticlePass*) { return VK_NULL_HANDLE; }

bool particlePassRecordGraphics(ParticlePass* pass, VkCommandBuffer, GpuFrameTimer*) {
  if (pass == nullptr || pass->state != particle_frame::kPrepared) return false;
  pass->state = particle_frame::kGraphicsRecorded;
  return true;
}

bool particlePassMarkSubmitted(ParticlePass* pass) {
  if (pass == nullptr || pass->state != particle_frame::kGraphicsRecorded) return false;
  pass->state = particle_frame::kSubmitted;
  return true;
}

void particlePassCancelFrame(ParticlePass* pass) {
  if (pass != nullptr) pass->state = particle_frame::kIdle;
}

bool particlePassCollectCompleted(ParticlePass* pass) {
  if (pass == nullptr) return false;
  if (pass->state == particle_frame::kSubmitted) pass->state = particle_frame::kIdle;
  return pass->state == particle_frame::kIdle;
}

}  // namespace qorv_native
