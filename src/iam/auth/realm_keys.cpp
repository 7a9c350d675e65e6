/*
 * Answers from the held keys when it can and otherwise lets one thread fetch the set. mutex_
 * guards the state and is held only briefly, never during a fetch, so requests with a known kid go
 * on meanwhile. fetching_ is always taken before mutex_; the opposite order could deadlock.
 */
#include "iam/auth/realm_keys.hpp"

#include "base/log.hpp"
#include "iam/auth/jwt.hpp"
#include "iam/auth/jwt_errors.hpp"

namespace qor::iam {

RealmKeys::RealmKeys(Fetch fetch, KeyFetchPolicy policy) : fetch_(std::move(fetch)), policy_(std::move(policy)) {
}

double RealmKeys::now() const {
  return policy_.clock ? policy_.clock() : now_seconds();
}

std::optional<RsaKey> RealmKeys::held(const std::optional<std::string>& kid) const {
  if (keys_.empty()) return std::nullopt;
  // If no key has a kid, a token's kid cannot be matched, so the first key serves.
  const bool set_names_kids = std::any_of(keys_.begin(), keys_.end(), [](const SigningKey& key) { return key.kid; });
  if (!kid || !set_names_kids) return keys_.front().key;
  for (const auto& key : keys_) {
    if (key.kid == kid) return key.key;
  }
  return std::nullopt;
}

void RealmKeys::refuse(const std::optional<std::string>& kid, double now) const {
  if (failure_ && now - failed_at_ < policy_.failure_memory) std::rethrow_exception(failure_);
  throw InvalidKeyError(kid ? "The realm has no signing key " + *kid : "Could not find an RS256 signing key.");
}

RsaKey RealmKeys::key_for(const std::optional<std::string>& kid) {
  std::uint64_t fetches_seen = 0;
  {
    std::lock_guard lock(mutex_);
    if (auto key = held(kid)) return *key;
    const double at = now();
    const bool failed_lately = failure_ && at - failed_at_ < policy_.failure_memory;
    const bool fetched_lately = fetched_at_ && at - *fetched_at_ < policy_.refetch_interval;
    if (failed_lately || fetched_lately) refuse(kid, at);
    // Noted under the lock, so that a changed count after the wait for fetching_ shows that
    // another fetch has ended.
    fetches_seen = fetches_;
  }
  std::lock_guard one_fetch(fetching_);
  {
    // Another thread fetched while this one waited: its keys (or its failure) answer.
    std::lock_guard lock(mutex_);
    if (fetches_ != fetches_seen) {
      if (auto key = held(kid)) return *key;
      refuse(kid, now());
    }
  }
  std::vector<SigningKey> keys;
  try {
    keys = signing_keys_from_jwks(fetch_());
  } catch (...) {
    log::with_trace(*log::get(), log::Level::err, "Failed to get Keycloak public key");
    // keys_ and fetched_at_ stay as they are, so kids known before the failure are still answered.
    std::lock_guard lock(mutex_);
    failure_ = std::current_exception();
    failed_at_ = now();
    ++fetches_;
    throw;
  }
  std::lock_guard lock(mutex_);
  keys_ = std::move(keys);
  fetched_at_ = now();
  failure_ = nullptr;
  ++fetches_;
  if (auto key = held(kid)) return *key;
  refuse(kid, *fetched_at_);
}

}  // namespace qor::iam
