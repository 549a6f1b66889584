/*
 * Rewrites the minimal fixture so that its box table, owned list, candidate list and the ranges of
 * four chunks agree on their counts. The lists grow as JSON text and are set into the tree once
 * complete; the chunk ranges are then derived from `owned` and `padding` alone.
 */
#include "long_candidate_lists.h"

#include <string>

#include "arena_doc.h"

namespace arena_test {

qorv_json::Tree long_candidate_lists_arena(int owned, int padding, bool padding_in_owner) {
  qorv_json::Tree document = load_fixture("minimal");
  std::string boxes = "[";
  std::string owned_list = "[";
  std::string candidates = "[";
  for (int i = 0; i < owned; ++i) {
    const std::string index = std::to_string(i);
    const std::string separator = i > 0 ? "," : "";
    boxes += separator +
             R"({"categoryBits":1,"centerX":2,"centerY":0,"centerZ":2,"halfExtentX":1,"halfExtentY":1,"halfExtentZ":1,)"
             R"("id":"b","index":)" + index + R"(,"kind":"box","moduleIndex":0,"slopeAxisX":0,"slopeAxisZ":0})";
    owned_list += separator + index;
  }
  std::string padding_list;
  for (int i = 0; i < padding; ++i) padding_list += "0,";
  if (padding_in_owner) candidates += padding_list;
  candidates += owned_list.substr(1);
  // Here the padding needs a comma before it and loses its own trailing one; with no padding that
  // leading comma would dangle.
  if (!padding_in_owner && padding > 0) candidates += "," + padding_list.substr(0, padding_list.size() - 1);
  set(document, "/collisionBoxes", boxes + "]");
  set(document, "/spatial/chunkOwnedCollisionBoxIndices", owned_list + "]");
  set(document, "/spatial/chunkCollisionBoxIndices", candidates + "]");
  const int total = owned + padding;
  const int chunk0 = padding_in_owner ? total : owned;
  // With 2 owned, 3 padding and the padding in chunk 1, the chunks start at 0, 2, 5 and 5.
  const int first[4] = {0, chunk0, total, total};
  const int count[4] = {chunk0, total - chunk0, 0, 0};
  for (int chunk = 0; chunk < 4; ++chunk) {
    const std::string at = "/spatial/chunks/" + std::to_string(chunk) + "/";
    set(document, at + "firstCollisionBoxIndex", std::to_string(first[chunk]));
    set(document, at + "collisionBoxIndexCount", std::to_string(count[chunk]));
    set(document, at + "firstOwnedCollisionBoxIndex", chunk == 0 ? "0" : std::to_string(owned));
    set(document, at + "ownedCollisionBoxIndexCount", chunk == 0 ? std::to_string(owned) : "0");
  }
  return document;
}

}  // namespace arena_test
