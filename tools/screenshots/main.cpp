// Pictures of the window for the README and for reviews of the look:
//
//   qor-screenshots OUTPUT_FOLDER
//
// Each state is built with the real widgets, laid out, and grabbed to OUTPUT_FOLDER/<name>.png.
#include "app/version.hpp"
#include "base/log_queue.hpp"
#include "suite_dialogs.hpp"
#include "ui/log_view.hpp"
#include "window_scenes.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QStyleFactory>
#include <QTest>

#include <filesystem>
#include <iostream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Shared by the scenes for their last step. The widget is shown first so that layout and polish
// are done before the grab; a failed write is reported and returned as false, so the remaining
// pictures can still be made.
bool save(QWidget& widget, const fs::path& folder, const std::string& name) {
  widget.show();
  // qWait runs the event loop while it waits, which lets pending layout and paint events through;
  // a plain sleep would not.
  QTest::qWait(100);
  const fs::path file = folder / (name + ".png");
  // Qt picks the image format from the ".png" suffix.
  if (!widget.grab().save(QString::fromStdString(file.string()))) {
    std::cerr << "qor-screenshots: cannot write " << file << "\n";
    return false;
  }
  std::cout << file.string() << "\n";
  return true;
}

bool about_box(const fs::path& folder) {
  QMessageBox box(QMessageBox::Information, "About Tavelorn QOR Design Agent",
                  QStringLiteral("Tavelorn QOR Design Agent\n\nVersion: %1")
                      .arg(QString::fromStdString(qor::app::versionOrBuild())));
  // The box is shown by save() and not run with exec(), so nobody has to close it.
  return save(box, folder, "about");
}

// A log with a line of every colour the view knows.
bool log_view(const fs::path& folder) {
  auto queue = std::make_shared<qor::log::LogQueue>();
  qor::ui::LogView view(
      queue, [] { return true; }, 2, 10ms);
  view.resize(760, 330);
  const char* lines[] = {
      "2026-12-16 09:14:02,118 [INFO ] Agent started with command line \"tavelornQORDesignAgent --name \"Lab 7\" "
      "--suite-root-folder \"/home/tester/suites\" --token ********\"",
      "2026-12-16 09:14:02,301 [INFO ] Tavelorn AI server connection made",
      "2026-12-16 09:14:02,655 [INFO ] Starting Tavelorn Functional drive on port 5400",
      "2026-12-16 09:14:03,002 [DEBUG] Received from server \"Server ping 1\"",
      "2026-12-16 09:14:05,410 [INFO ] executing on tavDrive StartSession",
      "2026-12-16 09:14:05,980 [INFO ] Performing CMD execute\n12/16/2026, 09:14:05 Running script Login.script\n"
      "12/16/2026, 09:14:06 Clicked at 412,188",
      "2026-12-16 09:14:07,120 [WARNI] WARNING: the image Shot.png was not found",
      "2026-12-16 09:14:08,774 [ERROR] Error in script Checkout.script line 12",
      "2026-12-16 09:14:09,003 [INFO ] executing on tavDrive EndSession",
      "2026-12-16 09:14:10,250 [INFO ] Agent Stopped",
      "2026-12-16 09:14:10,251 [INFO ] Websocket connection closed",
  };
  // Each line is queued with the same 20, whatever tag its text carries.
  for (const char* line : lines) queue->put({20, line});
  view.show();
  // An empty queue is not enough: lines already taken from it may still be on their way into the
  // view. The wait gives up after five seconds.
  if (!QTest::qWaitFor([&] { return queue->empty() && !view.writing(); }, 5000)) {
    std::cerr << "qor-screenshots: the log view did not take its lines\n";
    return false;
  }
  return save(view, folder, "log-view");
}

}  // namespace

// Exits with 0 when all pictures were saved, 1 when a scene failed and 2 for wrong arguments.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: qor-screenshots OUTPUT_FOLDER\n";
    return 2;
  }
  // QApplication loads its platform plugin when constructed, so this has to be set before it.
  // "offscreen" needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  // A fixed style keeps the pictures from following the desktop's own theme.
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  const fs::path folder = argv[1];
  fs::create_directories(folder);
  bool ok = true;
  // The call stands left of "&& ok" so that it runs even after an earlier failure. With "ok &&
  // about_box(folder)" the first failed scene would skip the rest.
  ok = about_box(folder) && ok;
  ok = log_view(folder) && ok;
  ok = qor::screenshots::window_scenes(folder) && ok;
  // Binds the folder, so the scenes need to know only a widget and a picture name.
  ok = qor::screenshots::suite_dialogs(
           [&](QWidget& widget, const std::string& name) { return save(widget, folder, name); }) &&
       ok;
  return ok ? 0 : 1;
}
