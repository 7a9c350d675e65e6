#pragma once
// The realm's signing keys as its key set publishes them, fetched on need. A token names its key
// by "kid": a kid not seen before means the realm has rotated its keys, and the set is fetched
// again, though at most once a minute whatever tokens come. A failed fetch is remembered for a
// short while, so that a stream of unauthenticated requests cannot make the service hammer the
// identity server. One object serves many threads.

#include "iam/auth/jwk_set.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qor::iam {

struct KeyFetchPolicy {
  double refetch_interval = 60;             // seconds from a fetch to the next one for an unknown kid
  double failure_memory = 10;               // seconds during which a failed fetch is answered from memory
  std::function<double()> clock = nullptr;  // seconds; the system clock when empty
};

class RealmKeys {
 public:
  // The key set's text, or a throw when it cannot be had.
  using Fetch = std::function<std::string()>;

  explicit RealmKeys(Fetch fetch, KeyFetchPolicy policy = {});

  // The key of that kid; for a token without one, the set's first signing key (so too when the
  // set names no kids). Fetches the set when it is not held yet, or when the kid is unknown and
  // the last fetch is older than the refetch interval. Throws InvalidKeyError when no key fits,
  // and what the fetch threw (logged once, and remembered for the failure memory).
  RsaKey key_for(const std::optional<std::string>& kid);

 private:
  // The key held for the kid, if any; the caller holds the mutex.
  std::optional<RsaKey> held(const std::optional<std::string>& kid) const;
  // Throws the remembered failure, or that the kid is unknown; the caller holds the mutex.
  [[noreturn]] void refuse(const std::optional<std::string>& kid, double now) const;
  double now() const;

  const Fetch fetch_;
  const KeyFetchPolicy policy_;
  std::mutex fetching_;  // one fetch at a time; the others wait for its keys
  mutable std::mutex mutex_;
  std::vector<SigningKey> keys_;
  std::optional<double> fetched_at_;
  std::exception_ptr failure_;
  double failed_at_ = 0;
  std::uint64_t fetches_ = 0;  // fetches ended, successful or not
};

}  // namespace qor::iam
