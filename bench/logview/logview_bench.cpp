// The log view under a burst, beside the straightforward way of writing it, and the window's start.
//
//   logview_bench burst COUNT ours|peer   COUNT records queued at once; prints
//                                         "seconds=<until all shown> stall_ms=<longest block> rss_mb=<after>"
//                                         ours: the log view; peer: every record appended on its
//                                         own in the poll that takes it (appendPlainText)
//   logview_bench lines COUNT             writes COUNT lines through the log view; prints "rss_mb=<after>"
//   logview_bench startup                 builds the window as the program does; prints
//                                         "seconds=<from process start to the first paint> rss_mb=<then>"
#include "app/agent_gui.hpp"
#include "base/log_queue.hpp"
#include "ui/log_view.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

double rss_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// Seconds since the process started, from /proc (field 22 of stat is the start in clock ticks).
double since_process_start() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  std::ifstream uptime_file("/proc/uptime");
  double uptime = 0;
  uptime_file >> uptime;
  return uptime - std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string record(int i) {
  const char* kinds[] = {"[INFO ] Performing CMD execute", "[DEBUG] Sending to server: {\"msg\": \"...\"}",
                         "[WARNI] WARNING: the image was not found", "[ERROR] Error in script line 12"};
  return "2026-12-16 09:14:02,118 " + std::string(kinds[i % 4]) + " #" + std::to_string(i);
}

// Measures the longest stretch between two ticks of a fast timer on the GUI thread.
struct StallWatch {
  QTimer timer;
  QElapsedTimer clock;
  qint64 last = 0;
  qint64 longest = 0;
  StallWatch() {
    timer.setInterval(2);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      const qint64 now = clock.elapsed();
      longest = std::max(longest, now - last);
      last = now;
    });
    clock.start();
    timer.start();
  }
};

int burst(int count, bool ours) {
  auto queue = std::make_shared<qor::log::LogQueue>();
  QWidget window;
  window.resize(800, 500);
  QWidget* shown = nullptr;
  std::function<int()> shown_lines;
  std::unique_ptr<qor::ui::LogView> view;
  QTimer peer_poll;
  if (ours) {
    view = std::make_unique<qor::ui::LogView>(
        queue, [] { return true; }, 2, 200ms, &window);
    shown = &view->text_area();
    shown_lines = [&] { return view->text_area().line_count(); };
  } else {
    auto* editor = new QPlainTextEdit(&window);
    editor->setUndoRedoEnabled(false);
    editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    peer_poll.setInterval(200);
    QObject::connect(&peer_poll, &QTimer::timeout, [&queue, editor] {
      while (auto r = queue->get_nowait()) editor->appendPlainText(QString::fromStdString(r->line));
    });
    peer_poll.start();
    shown = editor;
    shown_lines = [editor] { return editor->blockCount(); };
  }
  shown->resize(800, 500);
  window.show();
  QTest::qWait(300);
  StallWatch watch;
  QElapsedTimer clock;
  clock.start();
  // The records come from another thread, as the agent's do: the GUI thread only writes them.
  std::thread producer([&] {
    for (int i = 0; i < count; ++i) queue->put({20, record(i)});
  });
  const bool done = QTest::qWaitFor([&] { return shown_lines() >= count; }, 600000);
  const double seconds = clock.nsecsElapsed() / 1e9;
  producer.join();
  if (!done) {
    std::cerr << "not all lines were shown\n";
    return 1;
  }
  std::cout << "seconds=" << seconds << " stall_ms=" << watch.longest << " rss_mb=" << rss_mb() << std::endl;
  return 0;
}

int lines(int count) {
  auto queue = std::make_shared<qor::log::LogQueue>();
  qor::ui::LogView view(
      queue, [] { return true; }, 2, 20ms);
  view.resize(800, 500);
  view.show();
  for (int i = 0; i < count; ++i) queue->put({20, record(i)});
  if (!QTest::qWaitFor([&] { return view.text_area().line_count() >= count; }, 1200000)) return 1;
  std::cout << "rss_mb=" << rss_mb() << std::endl;
  return 0;
}

int startup() {
  auto queue = std::make_shared<qor::log::LogQueue>();
  qor::app::GuiOptions options;
  options.settings_file = "/nonexistent-folder/settings";
  std::ostringstream quiet;
  options.out = &quiet;
  qor::app::AgentGui gui(queue, {}, options);
  struct FirstPaint : QObject {
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) painted = true;
      return false;
    }
  } first;
  gui.window().installEventFilter(&first);
  QTimer::singleShot(0, [&] {
    if (!QTest::qWaitFor([&] { return first.painted; }, 10000)) std::cerr << "no paint\n";
    std::cout << "seconds=" << since_process_start() << " rss_mb=" << rss_mb() << std::endl;
    gui.finish();
  });
  return gui.startGui();
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication application(argc, argv);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "burst" && argc == 4) return burst(std::stoi(argv[2]), std::string(argv[3]) == "ours");
  if (mode == "lines" && argc == 3) return lines(std::stoi(argv[2]));
  if (mode == "startup") return startup();
  std::cerr << "usage: logview_bench burst COUNT ours|peer | lines COUNT | startup\n";
  return 2;
}
