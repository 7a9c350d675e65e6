#pragma once
// The two caches of the access policy enforcement, shared by every enforcer of the process and
// made with the settings of the environment the first time they are used: claims completed with
// the identity service's user information, by the token's "jti"; and answers of list checks,
// by "jti", resource URI and action.

#include "base/json_text.hpp"
#include "base/ttl_cache.hpp"
#include "iam/auth/credentials.hpp"

#include <string>
#include <tuple>

namespace qor::iam {

// "PEP_CACHE_MAX_SIZE", "PEP_CACHE_TTL" and "PEP_CACHE_DISABLED" (anything but "0" disables) of
// the environment (the process's when none is given); defaults for absent or unreadable values.
CacheSettings pep_cache_settings(const Environment* process_env = nullptr);

using UserInfoCache = TtlCache<std::string, json::Json>;
using AclCacheKey = std::tuple<std::string, std::string, std::string>;
using AclCache = TtlCache<AclCacheKey, bool>;

UserInfoCache& userinfo_cache();
AclCache& acl_cache();

}  // namespace qor::iam
