// Caches of limited size and lifetime: expiry, eviction, switching off.
#include "base/ttl_cache.hpp"

#include <gtest/gtest.h>

namespace qor {
namespace {

struct TestClock {
  std::chrono::steady_clock::time_point now{};
  TtlCache<std::string, int> cache(CacheSettings settings) {
    return TtlCache<std::string, int>(settings, [this] { return now; });
  }
};

TEST(TtlCache, EntriesLiveForTheirLifetimeOnly) {
  TestClock clock;
  auto cache = clock.cache({.max_size = 4, .ttl_seconds = 10});
  int made = 0;
  const auto make = [&] { return ++made; };
  EXPECT_EQ(cache.get_or_make("a", make), 1);
  clock.now += std::chrono::milliseconds(9999);
  EXPECT_EQ(cache.get_or_make("a", make), 1);
  clock.now += std::chrono::milliseconds(1);
  EXPECT_EQ(cache.get("a"), std::nullopt);
  EXPECT_EQ(cache.get_or_make("a", make), 2);
}

TEST(TtlCache, WhenFullExpiredEntriesGoFirstThenTheOldest) {
  TestClock clock;
  auto cache = clock.cache({.max_size = 3, .ttl_seconds = 10});
  cache.put("old", 1);
  clock.now += std::chrono::seconds(5);
  cache.put("b", 2);
  cache.put("c", 3);
  cache.put("d", 4);  // full: "old" is the oldest
  EXPECT_EQ(cache.get("old"), std::nullopt);
  EXPECT_EQ(cache.get("b"), 2);
  clock.now += std::chrono::seconds(6);  // 11 s: "b", "c" and "d" live until 15 s
  cache.put("e", 5);                     // full of live entries: "b", the oldest, goes
  EXPECT_EQ(cache.get("b"), std::nullopt);
  clock.now += std::chrono::seconds(5);  // 16 s: "c" and "d" have expired
  cache.put("f", 6);                     // full: the expired go, "e" stays
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.get("e"), 5);
  EXPECT_EQ(cache.get("f"), 6);
}

TEST(TtlCache, ASwitchedOffCacheKeepsNothingAndAFailureIsNotKept) {
  TestClock clock;
  auto off = clock.cache({.disabled = true});
  int made = 0;
  off.get_or_make("a", [&] { return ++made; });
  off.get_or_make("a", [&] { return ++made; });
  EXPECT_EQ(made, 2);

  auto on = clock.cache({});
  EXPECT_THROW(on.get_or_make("a", []() -> int { throw std::runtime_error("down"); }), std::runtime_error);
  EXPECT_EQ(on.size(), 0u);
}

}  // namespace
}  // namespace qor
