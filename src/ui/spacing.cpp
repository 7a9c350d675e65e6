/*
 * Builds Qt margins for frames and for chosen widget sides from the two padding constants.
 */
#include "ui/spacing.hpp"

#include <algorithm>

namespace qor::ui {

QMargins padding_frame() {
  return {FRAME_PADDING, FRAME_PADDING, FRAME_PADDING, FRAME_PADDING};
}

QMargins padding(std::initializer_list<Side> sides) {
  const auto has = [&](Side side) { return std::find(sides.begin(), sides.end(), side) != sides.end(); };
  // QMargins takes left, top, right, bottom: {Side::top} gives 0, 3, 0, 0.
  return {has(Side::left) ? WIDGET_PADDING : 0, has(Side::top) ? WIDGET_PADDING : 0,
          has(Side::right) ? WIDGET_PADDING : 0, has(Side::bottom) ? WIDGET_PADDING : 0};
}

}  // namespace qor::ui
