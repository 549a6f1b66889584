/*
 * Switches the renderer to a new swapchain generation as one unit: primary pass, optional
 * post-process stage, display pass and capture. Creation checks that all parts belong to the same
 * generation, commit installs them in a fixed order, and destroy releases whatever was not
 * committed. Each pointer is cleared once its part is handed over, so destroy is called after a
 * commit as well as instead of one.
 */
#include "qorv_native/renderer_generation_transaction.h"

#include <new>

#include "qorv_native/display_pass.h"
#include "qorv_native/post_process.h"
#include "qorv_native/primary_pass.h"
#include "qorv_native/tessivar_capture.h"
#include "veva_varu/panic.h"

namespace qorv_native {

// Ownership passes to the transaction only on success; on null the caller still holds the
// candidates and the new capture.
RendererGenerationTransaction* createRendererGenerationTransaction(const RendererGenerationTransaction& members) {
  const RendererGenerationTransaction& m = members;
  if (m.primaryPass == nullptr || m.primaryCandidate == nullptr || m.displayPass == nullptr ||
      m.displayCandidate == nullptr || m.exportSlot == nullptr || m.newExport == nullptr ||
      (m.postProcess == nullptr) != (m.postProcessCandidate == nullptr)) {
    return nullptr;
  }
  const std::uint32_t generation = primaryPassGenerationCandidateGeneration(m.primaryCandidate);
  // Generation 0 is refused, and every part present must carry the same number: a primary
  // candidate of 4 with a display candidate of 5 gives null.
  if (generation == 0 || displayPassGenerationCandidateGeneration(m.displayCandidate) != generation ||
      (m.postProcessCandidate != nullptr && postProcessGenerationCandidateId(m.postProcessCandidate) != generation) ||
      !tessivarCaptureMatchesGeneration(m.newExport, generation)) {
    return nullptr;
  }
  RendererGenerationTransaction* transaction = new (std::nothrow) RendererGenerationTransaction(members);
  if (transaction == nullptr) return nullptr;
  // Overrides whatever the caller left in these two fields of members.
  transaction->generation = generation;
  transaction->committed = false;
  return transaction;
}

bool rendererGenerationTransactionIsReady(const RendererGenerationTransaction* t) {
  return t != nullptr && !t->committed && primaryPassGenerationCandidateCanCommit(t->primaryCandidate) &&
         displayPassGenerationCandidateCanCommit(t->displayCandidate) &&
         (t->postProcessCandidate == nullptr ||
          postProcessGenerationCandidateCanCommit(t->postProcess, t->postProcessCandidate)) &&
         tessivarCaptureMatchesGeneration(t->newExport, t->generation);
}

bool commitRendererGenerationTransaction(RendererGenerationTransaction* t) {
  // Readiness is tested for all parts before any is changed, so false means nothing was committed.
  // Past this point a failure would leave passes of different generations installed, which is why
  // it panics instead of returning.
  if (!rendererGenerationTransactionIsReady(t)) return false;
  if (!commitPrimaryPassGenerationCandidate(t->primaryCandidate)) {
    veva_varu::panic("a ready renderer generation transaction failed to commit its primary pass");
  }
  t->primaryCandidate = nullptr;
  if (t->postProcessCandidate != nullptr) {
    if (!commitPostProcessGenerationCandidate(t->postProcess, t->postProcessCandidate)) {
      veva_varu::panic("a ready renderer generation transaction failed to commit its post-process stage");
    }
    t->postProcessCandidate = nullptr;
  }
  if (!commitDisplayPassGenerationCandidate(t->displayCandidate)) {
    veva_varu::panic("a ready renderer generation transaction failed to commit its display pass");
  }
  t->displayCandidate = nullptr;
  // The slot still holds the old capture here, so this call must come before the slot is
  // overwritten.
  tessivarCaptureReplace(*t->exportSlot, t->newExport);
  *t->exportSlot = t->newExport;
  t->newExport = nullptr;
  t->committed = true;
  return true;
}

// The passes, the post-process stage and the export slot are not owned and stay alive.
void destroyRendererGenerationTransaction(RendererGenerationTransaction* t) {
  if (t == nullptr) return;
  destroyPrimaryPassGenerationCandidate(t->primaryCandidate);
  destroyPostProcessGenerationCandidate(t->postProcess, t->postProcessCandidate);
  destroyDisplayPassGenerationCandidate(t->displayCandidate);
  tessivarCaptureDestroy(t->newExport);
  delete t;
}

}  // namespace qorv_native
