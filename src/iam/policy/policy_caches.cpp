/*
 * Reads the cache settings from environment variables and holds the two process-wide caches made
 * from them.
 */
#include "iam/policy/policy_caches.hpp"

#include "base/text.hpp"

#include <cstdlib>

namespace qor::iam {
namespace {

// With a map given, the process environment is not consulted, even for a missing name.
std::optional<std::string> variable(const Environment* process_env, const char* name) {
  if (process_env) {
    const auto found = process_env->find(name);
    return found == process_env->end() ? std::nullopt : std::optional<std::string>(found->second);
  }
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

// A number counts only when it parses and is not negative: "500" is taken, while "-1" and "abc"
// leave the default in place.
CacheSettings pep_cache_settings(const Environment* process_env) {
  CacheSettings settings;
  long long number = 0;
  if (const auto size = variable(process_env, "PEP_CACHE_MAX_SIZE");
      size && text::parse_int(*size, number) && number >= 0)
    settings.max_size = static_cast<std::size_t>(number);
  if (const auto ttl = variable(process_env, "PEP_CACHE_TTL"); ttl && text::parse_int(*ttl, number) && number >= 0)
    settings.ttl_seconds = static_cast<double>(number);
  if (const auto disabled = variable(process_env, "PEP_CACHE_DISABLED")) settings.disabled = *disabled != "0";
  return settings;
}

UserInfoCache& userinfo_cache() {
  // Built once, on the first call, so later changes to the environment do not reach it.
  static UserInfoCache cache(pep_cache_settings());
  return cache;
}

AclCache& acl_cache() {
  static AclCache cache(pep_cache_settings());
  return cache;
}

}  // namespace qor::iam
