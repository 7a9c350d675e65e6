#pragma once
// The spacing of the windows: frames keep FRAME_PADDING around their content, widgets keep
// WIDGET_PADDING on the sides where they meet a neighbour.

#include <QMargins>

#include <initializer_list>

namespace qor::ui {

inline constexpr int WIDGET_PADDING = 3;
inline constexpr int FRAME_PADDING = 9;

enum class Side { left, right, top, bottom };

// FRAME_PADDING on all four sides.
QMargins padding_frame();
// WIDGET_PADDING on each side named, none on the others.
QMargins padding(std::initializer_list<Side> sides);

}  // namespace qor::ui
