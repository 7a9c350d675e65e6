#pragma once
// Texts between the core (UTF-8 std::string) and the widgets (QString).

#include <QString>

#include <string_view>

namespace qor::ui {

inline QString qt_text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace qor::ui
