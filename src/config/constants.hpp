#pragma once
// Program-wide constants of the agent.

#include "base/global_space.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace qor::config {

inline constexpr std::string_view DEFAULT_SERVER = "localhost";
inline constexpr int DEFAULT_TAVDRIVE_PORT = 5400;
inline constexpr int PADDING = 6;
inline constexpr std::string_view VAM_RUN_FOLDER = ".run";
inline constexpr std::string_view ENABLE_QOR_CLOUD_SUT = "ENABLE_QOR_CLOUD_SUT";
using qor::GLOBAL_SPACE_ID;
using qor::GLOBAL_SPACE_NAME;
inline constexpr std::string_view SPACE_INI_FILE = "space.ini";

#if defined(_WIN32)
inline constexpr std::string_view DEFAULT_TAVDRIVE_EXECUTABLE = "C:/Program Files/tavElorn/tavelorn.bat";
inline constexpr std::string_view COMMAND_LINE_EXE = "tavelornQORDesignAgent.exe";
inline constexpr std::string_view LOG_WIN_DISABLED = "disabled";
inline constexpr std::string_view PLATFORM_NAME = "win32";
#elif defined(__APPLE__)
inline constexpr std::string_view DEFAULT_TAVDRIVE_EXECUTABLE = "/Applications/Tavelorn.app/Contents/MacOS/Tavelorn";
inline constexpr std::string_view COMMAND_LINE_EXE = "tavelornQORDesignAgent";
inline constexpr std::string_view LOG_WIN_DISABLED = "normal";
inline constexpr std::string_view PLATFORM_NAME = "darwin";
#else
inline constexpr std::string_view DEFAULT_TAVDRIVE_EXECUTABLE = "/usr/local/bin/runscript";
inline constexpr std::string_view COMMAND_LINE_EXE = "tavelornQORDesignAgent";
inline constexpr std::string_view LOG_WIN_DISABLED = "normal";
inline constexpr std::string_view PLATFORM_NAME = "linux";
#endif

// Execution mode of the agent; the session always connects as DESIGN.
enum class ExecEnum { DESIGN, RUN };
std::string_view to_string(ExecEnum mode);

// The user's home folder: HOME (the user profile folder on Windows), else the account's home.
std::filesystem::path home_folder();

// The INI configuration file of execution environments: ".tavelornQOR.ini" in the home folder.
// A function because the home folder is only known at run time.
std::string DEFAULT_INI_PATH();

}  // namespace qor::config
