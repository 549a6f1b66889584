#pragma once
// The walk that turns a list of entities into render items: for each entity
// in array order (null entries skipped) first its main model when it has
// full-detail render resources, then each of its attachment slots 0 to 3
// that is active and has resources. An entity yields at most five items,
// and item identifiers (entity index x 5 + the item's number within the
// entity) are unique within one walk. Main thread only.
#include <cstdint>

namespace qorv_native {

struct Entity;
struct RenderResources;

struct RenderItem {
  Entity* entity = nullptr;
  RenderResources* resources = nullptr;
  const float* transform = nullptr;  // the model matrix, or the attachment's world matrix
  std::uint64_t entityIndex = 0;
  std::uint32_t itemNumber = 0;  // within the entity, from 0
  std::uint64_t itemId = 0;
  std::int32_t attachmentSlot = -1;  // -1 for the entity's main model
  std::uint8_t attachment = 0;
};

struct RenderItemTraversal {
  Entity* const* entities = nullptr;
  std::uint64_t count = 0;
  std::uint64_t current = 0;       // the entity being walked
  std::uint32_t yielded = 0;       // items of the current entity so far
  std::uint32_t nextSlot = 0;      // 0 to 4
  std::uint8_t mainVisited = 0;
};

// False for a count above 2^64 / 5, or a non-zero count without an array.
bool renderItemTraversalInitialize(RenderItemTraversal* state, Entity* const* entities, std::uint64_t count);
// The next item, or false at the end (the output is cleared first, with
// attachment slot -1).
bool renderItemTraversalNext(RenderItemTraversal* state, RenderItem* item);

}  // namespace qorv_native
