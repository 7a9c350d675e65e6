/*
 * Both ways of making a Uuid from text go through uuid::canonical; on bad text the constructor
 * throws, while parse returns an empty optional.
 */
#include "asset_manager/common/uuid_value.hpp"

#include "asset_manager/common/exceptions.hpp"
#include "base/uuid.hpp"

namespace qor::assets {

Uuid::Uuid(std::string_view text) {
  auto canonical = uuid::canonical(text);
  if (!canonical) throw InvalidUUIDException("'" + std::string(text) + "' is not a valid UUID");
  text_ = std::move(*canonical);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  auto canonical = uuid::canonical(text);
  if (!canonical) return std::nullopt;
  // The private tag constructor takes the text as it is, which avoids a second check.
  return Uuid(Canonical{}, std::move(*canonical));
}

}  // namespace qor::assets
