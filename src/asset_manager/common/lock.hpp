/*
 * Plain data telling who holds an asset and for what time span, with its JSON conversions and hash
 * declared alongside.
 */
#pragma once
// The lock held on an asset.

#include "asset_manager/common/date_time.hpp"
#include "base/json_text.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace qor::assets {

namespace detail {
// A declaration is enough for the reference parameter below, which spares includers the
// field-reading header.
class FieldReader;
}

struct Lock {
  static constexpr std::string_view RECORD_NAME = "Lock";

  std::string asset_name;
  std::string user;  // the holder
  DateTime created;
  DateTime last_accessed;
  DateTime expires;

  bool operator==(const Lock&) const = default;
};

void to_json(json::Json& out, const Lock& record);
void from_json(const json::Json& in, Lock& record);
void read_fields(const detail::FieldReader& in, Lock& record);

}  // namespace qor::assets

// Together with operator==, this lets a Lock be a key in unordered containers.
template <>
struct std::hash<qor::assets::Lock> {
  std::size_t operator()(const qor::assets::Lock& record) const;
};
