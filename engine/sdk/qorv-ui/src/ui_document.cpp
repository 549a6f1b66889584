/*
 * Writes a document error as text, putting the failed stage before the nested error's own text,
 * and instantiates the document templates for UiNoMessage.
 */
#include "qorv_ui/ui_document_impl.h"

#include <string>

namespace qorv_ui {

std::string detail_string(const UiDocumentError& error) {
  switch (error.kind) {
    case UiDocumentErrorKind::InvalidLimits:
      return "InvalidLimits";
    case UiDocumentErrorKind::EmptyViewport:
      return "EmptyViewport";
    case UiDocumentErrorKind::Build:
      return "Build " + debug_string(error.build);
    case UiDocumentErrorKind::Reconcile:
      return "Reconcile " + detail_string(error.reconcile);
    case UiDocumentErrorKind::Paint:
      return "Paint " + detail_string(error.paint);
  }
  return "Unknown";
}

// Explicit instantiation compiles the template code here even if nothing in this unit calls it.
template std::expected<void, UiReconcileError> validate_description(const UiDescription<UiNoMessage>&);
template class UiDocument<UiNoMessage, DeterministicUiTextMeasurer>;

}  // namespace qorv_ui
