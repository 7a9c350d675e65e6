#pragma once
// The window's frames as a tester sees them, against qor-sandbox with tvf-sim as the test tool.

#include <filesystem>

namespace qor::screenshots {

// login (environments listed, a refused login), login-spaces (the spaces offered), main (after
// login), main-running (an agent at work with a coloured log), saved as FOLDER/<name>.png.
bool window_scenes(const std::filesystem::path& folder);

}  // namespace qor::screenshots
