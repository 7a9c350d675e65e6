#pragma once
// Unpacks the gzip-compressed tar archives of asset uploads into a fresh folder. Only regular
// files (and folder entries, which are skipped) are accepted; a member whose name is empty,
// absolute, or leads out of the folder, and links or devices, make the whole archive illegal.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qor::sandbox {

// The local paths ("/" between folders) of the files written below `folder`, in archive order,
// each once. Throws AssetProblem::illegal_tar.
std::vector<std::string> unpack_upload_archive(std::string_view archive_bytes, const std::filesystem::path& folder);

}  // namespace qor::sandbox
