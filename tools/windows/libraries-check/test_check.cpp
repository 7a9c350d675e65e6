// GoogleTest with GMock, QTest's signal spy inside it, and Google Benchmark, as the project's
// test programs use them.
#include <benchmark/benchmark.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTimer>

#include <vector>

TEST(WindowsCheck, MatchersAndSignalSpy) {
  EXPECT_THAT((std::vector<int>{1, 2, 3}), ::testing::ElementsAre(1, 2, 3));
  QTimer timer;
  timer.setSingleShot(true);
  QSignalSpy spy(&timer, &QTimer::timeout);
  timer.start(1);
  EXPECT_TRUE(spy.wait(5000));
}

TEST(WindowsCheck, BenchmarkRuns) {
  benchmark::RegisterBenchmark("noop", [](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(state.iterations());
  })->Iterations(10);
  EXPECT_EQ(1u, benchmark::RunSpecifiedBenchmarks());
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
