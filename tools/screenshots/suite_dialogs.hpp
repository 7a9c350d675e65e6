#pragma once
// Pictures of the suite dialogs against a qor-sandbox seeded with the demo suites.

#include <filesystem>
#include <functional>
#include <string>

class QWidget;

namespace qor::screenshots {

// Shows the widget, lets it settle and grabs it to FOLDER/NAME.png.
using SaveFunction = std::function<bool(QWidget& widget, const std::string& name)>;

bool suite_dialogs(const SaveFunction& save);

}  // namespace qor::screenshots
