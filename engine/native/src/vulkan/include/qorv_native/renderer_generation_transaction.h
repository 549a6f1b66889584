#pragma once
// One swapchain recreation replaces the primary, post-process and display
// passes' generation-bound resources and the frame export together: each
// prepares a candidate for the new generation, and the transaction commits
// them all or none. Main thread only.
#include <cstdint>

namespace qorv_native {

struct PrimaryPass;
struct PrimaryPassGenerationCandidate;
struct DisplayPass;
struct DisplayPassGenerationCandidate;
struct PostProcessContext;
struct PostProcessGenerationCandidate;
struct TessivarCapture;

struct RendererGenerationTransaction {
  PrimaryPass* primaryPass = nullptr;
  PrimaryPassGenerationCandidate* primaryCandidate = nullptr;
  PostProcessContext* postProcess = nullptr;                       // or none
  PostProcessGenerationCandidate* postProcessCandidate = nullptr;  // with the context only
  DisplayPass* displayPass = nullptr;
  DisplayPassGenerationCandidate* displayCandidate = nullptr;
  TessivarCapture** exportSlot = nullptr;  // where the desktop host keeps its current frame export
  TessivarCapture* newExport = nullptr;
  std::uint32_t generation = 0;  // the primary candidate's
  bool committed = false;
};

// A heap copy of `members` stamped with the primary candidate's generation.
// Refused (null, nothing owned) unless the primary pass and candidate, the
// display pass and candidate, the export slot and the new export are given,
// the post-process context and candidate are both given or both absent, and
// every candidate and the new export carry one non-zero generation.
RendererGenerationTransaction* createRendererGenerationTransaction(const RendererGenerationTransaction& members);

// Not committed yet, every candidate can commit and the new export still
// matches the generation.
bool rendererGenerationTransactionIsReady(const RendererGenerationTransaction* transaction);

// When ready: commits primary, post-process and display in that order, puts
// the new export into the slot (destroying the one there) and marks the
// transaction committed. A commit step that fails after the readiness check
// is an invariant violation. False when not ready.
bool commitRendererGenerationTransaction(RendererGenerationTransaction* transaction);

// Destroys whatever candidates and export the transaction still owns (none
// after a commit) and frees it; null is ignored.
void destroyRendererGenerationTransaction(RendererGenerationTransaction* transaction);

}  // namespace qorv_native
