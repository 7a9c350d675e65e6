#include "ui/gui_thread.hpp"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace qor::ui {
namespace {

// A widget that uses the post as its users do: made in the constructor, disconnected first
// thing in the destructor.
class Target : public QWidget {
 public:
  Target() : post(GuiThreadPost::create(this)) {}
  ~Target() override { post->disconnect(); }
  std::shared_ptr<GuiThreadPost> post;
};

TEST(GuiThreadPost, CallsFromManyThreadsRunOnceEachOnTheGuiThreadInTheOrderOfEachThread) {
  Target target;
  constexpr int THREADS = 4;
  constexpr int CALLS = 500;
  std::map<int, std::vector<int>> seen;  // only touched on the GUI thread
  std::atomic<bool> off_thread{false};
  const auto gui = std::this_thread::get_id();
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t, post = target.post] {
      for (int i = 0; i < CALLS; ++i) {
        post->call([&, t, i] {
          if (std::this_thread::get_id() != gui) off_thread = true;
          seen[t].push_back(i);
        });
      }
    });
  }
  // Joined only after the functions ran: joining first would order them for the tools that
  // look for races, hiding a hand-over they cannot see.
  const bool all_ran = QTest::qWaitFor(
      [&] {
        for (int t = 0; t < THREADS; ++t)
          if (seen[t].size() < CALLS) return false;
        return true;
      },
      5000);
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(all_ran);
  QTest::qWait(20);
  EXPECT_FALSE(off_thread);
  for (int t = 0; t < THREADS; ++t) {
    std::vector<int> expected(CALLS);
    for (int i = 0; i < CALLS; ++i) expected[i] = i;
    EXPECT_EQ(seen[t], expected) << "thread " << t;
  }
}

TEST(GuiThreadPost, AFunctionMayQueueAnotherWhichRunsToo) {
  Target target;
  std::vector<std::string> order;
  target.post->call([&] {
    order.push_back("first");
    target.post->call([&] { order.push_back("queued by first"); });
  });
  target.post->call([&] { order.push_back("second"); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() == 3; }, 5000));
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "queued by first"}));
}

TEST(GuiThreadPost, NothingQueuedRunsOnceTheWidgetIsGoneAndTheCapturesAreReleased) {
  auto target = std::make_unique<Target>();
  auto post = target->post;
  std::atomic<int> ran{0};
  auto capture = std::make_shared<int>(0);
  std::thread([&] {
    for (int i = 0; i < 10; ++i) post->call([&ran, capture] { ++ran; });
  }).join();
  target.reset();  // before the event loop had a chance to run them
  post->call([&ran, capture] { ++ran; });
  QTest::qWait(50);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(capture.use_count(), 1) << "dropped functions keep nothing alive";
}

}  // namespace
}  // namespace qor::ui
