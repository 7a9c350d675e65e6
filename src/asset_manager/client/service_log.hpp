#pragma once
// The asset store client's logger ("versioned-asset-manager").

#include "asset_manager/common/constants.hpp"
#include "base/log.hpp"

namespace qor::assets {

inline log::Logger service_logger() {
  return log::get(SERVICE_NAME);
}

}  // namespace qor::assets
