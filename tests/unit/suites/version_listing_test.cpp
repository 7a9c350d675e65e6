#include "suites/suite_operations.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

namespace qor::suites {
namespace {

using namespace std::chrono_literals;

std::vector<assets::Asset> suites(int count) {
  std::vector<assets::Asset> out(count);
  for (int i = 0; i < count; ++i) out[i].name = "suite-" + std::to_string(i);
  return out;
}

// Counts the calls in flight and remembers the most seen at once.
struct Flight {
  std::atomic<int> now{0};
  std::atomic<int> most{0};
  std::atomic<int> started{0};
  std::atomic<int> finished{0};

  std::vector<assets::Version> call(const assets::Asset& suite, std::chrono::milliseconds work) {
    ++started;
    const int in_flight = ++now;
    for (int seen = most; in_flight > seen && !most.compare_exchange_weak(seen, in_flight);) {
    }
    std::this_thread::sleep_for(work);
    --now;
    ++finished;
    assets::Version version;
    version.name = suite.name;
    return {version};
  }
};

TEST(VersionListing, EverySuiteIsListedOnAtMostEightThreadsAndAnsweredOnTheCallingThread) {
  const auto all = suites(40);
  Flight flight;
  std::set<std::string> answered;
  const auto caller = std::this_thread::get_id();
  list_versions_in_parallel(
      all, [&](const assets::Asset& suite) { return flight.call(suite, 10ms); },
      [&](const assets::Asset& suite, std::vector<assets::Version> versions) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        ASSERT_EQ(versions.size(), 1u);
        EXPECT_EQ(versions[0].name, suite.name);
        answered.insert(suite.name);
      });
  EXPECT_EQ(answered.size(), 40u);
  EXPECT_LE(flight.most, 8);
  EXPECT_GT(flight.most, 1) << "the listings overlap";
}

TEST(VersionListing, NothingToListMakesNoThread) {
  int answers = 0;
  list_versions_in_parallel(
      {}, [](const assets::Asset&) -> std::vector<assets::Version> { throw std::logic_error("not called"); },
      [&](const assets::Asset&, std::vector<assets::Version>) { ++answers; });
  EXPECT_EQ(answers, 0);
}

TEST(VersionListing, TheFirstFailureIsRaisedAfterTheCallsInFlightAndStopsFurtherCalls) {
  const auto all = suites(100);
  Flight flight;
  const auto fetch = [&](const assets::Asset& suite) {
    if (suite.name == "suite-2") {
      std::this_thread::sleep_for(5ms);
      throw std::runtime_error("status 500");
    }
    return flight.call(suite, 50ms);
  };
  try {
    list_versions_in_parallel(all, fetch, [](const assets::Asset&, std::vector<assets::Version>) {});
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "status 500");
  }
  EXPECT_EQ(flight.now, 0) << "every call in flight has finished";
  EXPECT_EQ(flight.finished.load(), flight.started.load());
  EXPECT_LT(flight.started, 30) << "no new calls after the failure";
}

TEST(VersionListing, AFailingAnswerHandlerStopsTheListingToo) {
  const auto all = suites(50);
  Flight flight;
  // Every call but the first lasts until the handler has failed (and a little longer), so the
  // calls started are exactly those the threads had begun by then, however slow the machine.
  std::promise<void> handler_failed;
  const std::shared_future<void> failed = handler_failed.get_future().share();
  EXPECT_THROW(list_versions_in_parallel(
                   all,
                   [&](const assets::Asset& suite) {
                     if (suite.name == "suite-0") return flight.call(suite, 0ms);
                     EXPECT_EQ(failed.wait_for(10s), std::future_status::ready);
                     return flight.call(suite, 50ms);
                   },
                   [&](const assets::Asset&, std::vector<assets::Version>) {
                     handler_failed.set_value();
                     throw std::runtime_error("full");
                   }),
               std::runtime_error);
  EXPECT_EQ(flight.now, 0);
  // The eight threads' first calls, and the next one of the thread whose call answered first.
  EXPECT_LE(flight.started, 9) << "no new calls after the failure";
}

}  // namespace
}  // namespace qor::suites
