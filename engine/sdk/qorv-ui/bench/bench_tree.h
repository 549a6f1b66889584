#pragma once
// The 256-node document the toolkit's benchmarks share (the official
// screen's arena: the root and 255 described nodes): a column of sixteen
// rows of fourteen children (texts, images and weighted, interactive boxes
// 20 pixels high with backgrounds and borders) and a clipped scroll column
// of thirteen texts.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "qorv_ui/ui_scope.h"

namespace ui_bench {

using M = qorv_ui::UiNoMessage;
using Description = qorv_ui::UiDescription<M>;

inline constexpr std::uint64_t kNodes = 256;

// An unkeyed node with these modifier elements.
inline qorv_ui::UiNodeSetup<M> with(std::initializer_list<qorv_ui::UiModifierElement> elements) {
  qorv_ui::UiNodeSetup<M> setup;
  for (const qorv_ui::UiModifierElement& e : elements) setup.modifier = *std::move(setup.modifier).then(e);
  return setup;
}

inline qorv_ui::UiTextOptions label() {
  qorv_ui::UiTextOptions options;
  options.style.size = 14.0f;
  options.style.line_height = 18.0f;
  return options;
}

inline void describe_row(qorv_ui::UiScope<M>& row, int r) {
  using namespace qorv_ui;
  for (int c = 0; c < 14; ++c) {
    if (c % 3 == 0) {
      (void)row.text({}, "cell " + std::to_string(r * 14 + c), label());
    } else if (c % 3 == 1) {
      (void)row.add({}, UiNodeKind::Image, *ui_image_content("ui/badge.png", 16, 16, {0, 0, 1, 1}, 0xFFFFFFFFu));
    } else {
      (void)row.add(with({UiWeight{1, true}, UiHeight{20}, UiBackground{0x0E151EBEu}, UiBorder{1, 0x4F6C81FFu, 3},
                          UiInteraction{0xFFFFFF20u, 0xFFFFFF40u, 0x49E7C0FFu, 2.0f, true}}),
                    UiNodeKind::Box, UiContentEmpty{});
    }
  }
}

// The root's two children and their subtrees. The builder makes containers
// as boxes; they are given their kinds here.
inline std::vector<Description> bench_tree() {
  using namespace qorv_ui;
  std::uint64_t nodes = 1;
  auto scope = *UiScope<M>::root(nodes, kNodes, 16);
  (void)scope.container(with({UiFraction{1.0f, 1.0f}, UiPadding{16, 16, 16, 16}}), UiContentLinear{0, 0, 4.0f},
                        [](UiScope<M>& screen) {
                          for (int r = 0; r < 16; ++r) {
                            (void)screen.container(with({UiHeight{32}, UiBackground{0x19232FCCu}}),
                                                   UiContentLinear{0, 1, 6.0f},
                                                   [r](UiScope<M>& row) { describe_row(row, r); });
                          }
                        });
  (void)scope.container(with({UiHeight{200}, UiClip{6}}), UiContentLinear{0, 0, 2.0f}, [](UiScope<M>& list) {
    for (int i = 0; i < 13; ++i) (void)list.text({}, "line " + std::to_string(i), label());
  });
  std::vector<Description> children = scope.take_children();
  children[0].kind = UiNodeKind::Column;
  for (Description& row : children[0].children) row.kind = UiNodeKind::Row;
  children[1].kind = UiNodeKind::ScrollColumn;
  return children;
}

}  // namespace ui_bench
