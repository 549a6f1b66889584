/*
 * Walks an entity array one render item at a time, yielding an entity's main resources first and
 * then its active attachments in slot order. The cursor lives in RenderItemTraversal, so
 * initialization must succeed before the first call for an item, and the borrowed array must stay
 * alive until the walk ends. Null entities are skipped.
 */
#include "qorv_native/render_item_traversal.h"

#include <limits>

#include "qorv_native/entity.h"

namespace qorv_native {

bool renderItemTraversalInitialize(RenderItemTraversal* state, Entity* const* entities, std::uint64_t count) {
  // Capping count at a fifth of the 64-bit range keeps current * 5 from wrapping when item ids are
  // built.
  if (state == nullptr || count > std::numeric_limits<std::uint64_t>::max() / 5 ||
      (count != 0 && entities == nullptr)) {
    return false;
  }
  *state = RenderItemTraversal{};
  state->entities = entities;
  state->count = count;
  return true;
}

bool renderItemTraversalNext(RenderItemTraversal* state, RenderItem* item) {
  if (item != nullptr) *item = RenderItem{};
  if (state == nullptr || item == nullptr) return false;
  while (state->current < state->count) {
    Entity* entity = state->entities[state->current];
    if (entity != nullptr) {
      RenderItem next;
      bool found = false;
      if (state->mainVisited == 0) {
        state->mainVisited = 1;
        if (entity->resources[0] != nullptr) {
          next.resources = entity->resources[0];
          next.transform = entity->modelMatrix;
          next.attachmentSlot = -1;
          found = true;
        }
      }
      while (!found && state->nextSlot < kEntityAttachmentSlots) {
        // Advancing before the test lets the next call resume after this slot.
        const std::uint32_t slot = state->nextSlot++;
        const EntityRenderAttachment& attachment = entity->attachments[slot];
        if (attachment.active != 0 && attachment.resources != nullptr) {
          next.resources = attachment.resources;
          next.transform = attachment.worldMatrix;
          next.attachmentSlot = static_cast<std::int32_t>(slot);
          next.attachment = 1;
          found = true;
        }
      }
      if (found) {
        next.entity = entity;
        next.entityIndex = state->current;
        next.itemNumber = state->yielded++;
        // Entity 2 gives its first two items ids 10 and 11, whichever slots they came from.
        next.itemId = state->current * 5 + next.itemNumber;
        *item = next;
        return true;
      }
    }
    ++state->current;
    state->yielded = 0;
    state->nextSlot = 0;
    state->mainVisited = 0;
  }
  return false;
}

}  // namespace qorv_native
