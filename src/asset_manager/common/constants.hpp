#pragma once
// Names and limits shared by the asset manager library and its callers.

#include "base/global_space.hpp"

#include <array>
#include <string_view>

namespace qor::assets {

// The version that the lock holder has saved but not yet published.
inline constexpr std::string_view UNPUBLISHED_VERSION_NAME = "__UNPUBLISHED__";
inline constexpr std::string_view DEFAULT_FIRST_VERSION_NAME = "version-1";
// The log channel of the library.
inline constexpr std::string_view SERVICE_NAME = "versioned-asset-manager";
// The shared space: default space of assets and asset listings.
using qor::GLOBAL_SPACE_ID;

// Characters that no supported file system accepts in a folder name.
inline constexpr std::string_view ILLEGAL_FILENAME_CHARACTERS = "<>:\"/\\|?*";
// Device names that Windows reserves.
inline constexpr std::array<std::string_view, 22> RESERVED_FILENAMES = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

// Names of the working-copy metadata.
inline constexpr std::string_view VAM_DIR_NAME = ".vam";
inline constexpr std::string_view VAM_IGNORE_FILE_NAME = ".vamignore";
inline constexpr std::string_view INDEX_FILE_NAME = "index.json";
inline constexpr std::string_view CHANGES_FILE_NAME = "changes.json";
inline constexpr std::string_view SUITE_INFO_FILE_NAME = "SuiteInfo";

// Skipped at the start of ".vamignore" and "SuiteInfo", written before "SuiteInfo".
inline constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// Block size of read_chunks.
inline constexpr std::size_t CHECKSUM_CHUNK_SIZE = 4096;
// Block size in which file checksums read: large enough that the system calls cost nothing beside
// the hashing, small enough to stay in the core's cache. The digest is the same for any size.
inline constexpr std::size_t CHECKSUM_READ_SIZE = std::size_t{128} << 10;

}  // namespace qor::assets
