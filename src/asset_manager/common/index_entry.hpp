#pragma once
// One file of a version's index.

#include "asset_manager/common/file_checksum.hpp"
#include "base/json_text.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qor::assets {

namespace detail {
class FieldReader;
}

struct IndexEntry {
  static constexpr std::string_view RECORD_NAME = "IndexEntry";

  std::optional<std::string> local_path;   // relative to the asset folder, "/" between folders
  std::optional<std::string> remote_path;  // "{version url}/files/{local path}"
  std::int64_t size = 0;                   // bytes
  std::optional<std::string> checksum;     // SHA-1, 40 lower-case hexadecimal digits

  // Whether the file found by a folder walk differs from the entry: by size (following a link to
  // its target), and only when the sizes agree by checksum, which is then computed once.
  bool is_modified(const std::filesystem::directory_entry& file,
                   const ChecksumFunction& compute_checksum = calculate_checksum) const;
  // Whether a file of that size differs from the entry whatever its bytes.
  bool size_differs(std::uintmax_t file_size) const {
    return size < 0 || file_size != static_cast<std::uintmax_t>(size);
  }

  bool operator==(const IndexEntry&) const = default;
};

// By local path.
bool operator<(const IndexEntry& a, const IndexEntry& b);

// "IndexEntry<local path>" ("None" for an entry without one).
std::string to_string(const IndexEntry& entry);

void to_json(json::Json& out, const IndexEntry& record);
void from_json(const json::Json& in, IndexEntry& record);
void read_fields(const detail::FieldReader& in, IndexEntry& record);

}  // namespace qor::assets

template <>
struct std::hash<qor::assets::IndexEntry> {
  std::size_t operator()(const qor::assets::IndexEntry& record) const;
};
