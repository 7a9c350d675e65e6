#pragma once
// One agent session without a window, for lab machines and services: the settings the main frame
// would build at Start, taken from the command line, the environment and the INI section of the
// execution environment; the session runs on the calling thread until SIGINT or SIGTERM, or until
// the server ends it with an "error" message.

#include "config/agent_settings.hpp"

namespace qor::app {

// Exit status of a headless run whose settings cannot make a session.
inline constexpr int HEADLESS_SETTINGS_INCOMPLETE = 2;

// Runs the session and returns the program's exit status: 0 after a clean close,
// HEADLESS_SETTINGS_INCOMPLETE (with the reason on standard error and in the log) when the
// settings are incomplete or unusable.
int run_headless(const config::AgentSettings& args);

}  // namespace qor::app
