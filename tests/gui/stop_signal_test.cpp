// SIGTERM and SIGINT end the windowed program whatever modal dialog of it is open: each dialog
// closes as its Cancel would (the ones below it too), none opens on the way out, the settings
// are saved and startGui() returns.
#include "app/agent_gui.hpp"
#include "suite_store.hpp"
#include "support/env_guard.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "ui/dialogs.hpp"
#include "ui/existing_suite_dialog.hpp"
#include "ui/manage_suites_dialog.hpp"
#include "ui/suite_list_frame.hpp"
#include "ui/upload_dialog.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sstream>

namespace qor::app {
namespace {

namespace fs = std::filesystem;

constexpr int LONG_WAIT_MS = 30000;

// A suite dialog of the window: over the window, as Manage Suites... opens it.
std::unique_ptr<ui::ManageSuitesDialog> open_suites(QWidget* window, test::SuiteStore& store) {
  return std::make_unique<ui::ManageSuitesDialog>(window, store.manager, store.root.path().string(),
                                                  test::SUITE_SPACE_ID);
}

bool idle(const ui::ManageSuitesDialog& dialog) {
  return dialog.button_close()->isEnabled();
}

// Selects a suite once the list is filled and idle, then presses one of the dialog's buttons.
void press_for(ui::ManageSuitesDialog& dialog, const std::string& suite, QPushButton* button) {
  ASSERT_TRUE(QTest::qWaitFor([&] { return idle(dialog); }, LONG_WAIT_MS));
  auto* tree = dialog.widget_suites()->tree();
  for (int i = 0; i < tree->topLevelItemCount(); ++i) {
    if (tree->topLevelItem(i)->text(0).toStdString() == suite) tree->setCurrentItem(tree->topLevelItem(i));
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return idle(dialog) && button->isEnabled(); }, LONG_WAIT_MS)) << suite;
  QTest::mouseClick(button, Qt::LeftButton);
}

struct StopSignal : ::testing::Test {
  test::SuiteStore store;
  test::TempDir dir;
  test::EnvGuard env;
  test::LogCapture log;
  fs::path settings_file = dir / ".tavelornAIagent.ini";
  std::ostringstream out;

  StopSignal() {
    env.set("LOGNAME", "tester");
    ui::dialogs::testing::answer_automatically();
    ui::dialogs::testing::take_shown_messages();
  }
  std::unique_ptr<AgentGui> make() {
    GuiOptions options;
    options.settings_file = settings_file;
    options.out = &out;
    config::AgentSettings args;
    args.config_file = (dir / ".tavelornQOR.ini").string();
    return std::make_unique<AgentGui>(std::make_shared<log::LogQueue>(), args, options);
  }
};

struct Case {
  const char* name;
  int signal;
  // Opens the dialog (and those over it) from the running window; returns when they are closed.
  std::function<void(AgentGui&)> open;
  // True once the innermost dialog of the case is in front.
  std::function<bool(QWidget* modal)> ready;
};

TEST_F(StopSignal, EndsTheProgramWithEachModalDialogOpen) {
  test::FourSuites suites(store);
  const auto top_is = [](const char* class_name) {
    return [class_name](QWidget* modal) { return modal && modal->inherits(class_name); };
  };
  const auto suites_ready = [](QWidget* modal) {
    auto* dialog = qobject_cast<ui::ManageSuitesDialog*>(modal);
    return dialog && idle(*dialog);
  };
  const auto suites_busy = [](QWidget* modal) {
    auto* dialog = qobject_cast<ui::ManageSuitesDialog*>(modal);
    return dialog && !idle(*dialog);
  };
  const Case cases[] = {
      {"Manage Suites, idle", SIGTERM, [&](AgentGui& gui) { open_suites(&gui.window(), store)->run(); }, suites_ready},
      {"Manage Suites, busy loading", SIGTERM,
       [&](AgentGui& gui) {
         store.sandbox.add_fault({{"path", "/asset_manager/api/v1/assets"}, {"hold", "load"}});
         open_suites(&gui.window(), store)->run();
       },
       suites_busy},
      {"Upload over Manage Suites", SIGTERM,
       [&](AgentGui& gui) {
         auto dialog = open_suites(&gui.window(), store);
         QTimer::singleShot(0, dialog.get(),
                            [d = dialog.get()] { press_for(*d, "Checkout.suite", d->button_upload()); });
         dialog->run();
       },
       top_is("qor::ui::UploadDialog")},
      {"Existing Suite over Manage Suites", SIGINT,
       [&](AgentGui& gui) {
         auto dialog = open_suites(&gui.window(), store);
         QTimer::singleShot(0, dialog.get(),
                            [d = dialog.get()] { press_for(*d, "payments.suite", d->button_download()); });
         dialog->run();
       },
       top_is("qor::ui::ExistingSuiteDialog")},
      {"a message box", SIGTERM,
       [](AgentGui& gui) {
         ui::dialogs::testing::show_next_for_real();
         gui.do_about_dialog();
       },
       top_is("QMessageBox")},
      {"the file chooser of Add New", SIGTERM,
       [](AgentGui& gui) {
         ui::dialogs::testing::show_next_for_real();
         gui.loginFrame().browsefunc();
       },
       top_is("QFileDialog")},
      {"the folder chooser of Choose...", SIGINT,
       [](AgentGui& gui) {
         ui::dialogs::testing::show_next_for_real();
         gui.mainFrame().choose_root_folder();
       },
       top_is("QFileDialog")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(settings_file);
    auto gui = make();
    gui->persistentData()["port"].set("5402");
    bool signalled = false;
    bool rescued = false;
    QTimer send;
    QObject::connect(&send, &QTimer::timeout, [&] {
      if (!c.ready(QApplication::activeModalWidget())) return;
      send.stop();
      signalled = true;
      std::raise(c.signal);
    });
    send.start(20);
    // Were the dialogs left open, the window's loop would wait for ever behind them.
    QTimer rescue;
    QObject::connect(&rescue, &QTimer::timeout, [&] {
      rescued = true;
      for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(window); dialog && dialog->isVisible()) dialog->reject();
      }
    });
    rescue.start(LONG_WAIT_MS);
    QTimer::singleShot(50, &gui->window(), [&] {
      c.open(*gui);
      // On the way out no dialog opens: it is cancelled at once.
      ui::ExistingSuiteDialog late(&gui->window());
      EXPECT_FALSE(late.run());
      EXPECT_FALSE(late.isVisible());
    });
    EXPECT_EQ(gui->startGui(), 0);
    EXPECT_TRUE(signalled);
    EXPECT_FALSE(rescued) << "the dialogs had to be closed by the test";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(log.contains(std::string("Signal ") + (c.signal == SIGINT ? "SIGINT" : "SIGTERM") +
                             " received, closing the window"));
    EXPECT_TRUE(fs::exists(settings_file)) << "the settings are saved";
    gui.reset();
    store.sandbox.release("load");
  }
  // Nothing that a closed dialog left behind went to the server: no upload, no download.
  EXPECT_EQ(store.read_files("payments.suite").at("Scripts/Main.script"), "put \"payments.suite version-1\"\n");
  EXPECT_TRUE(store.manager
                  ->list_assets(false, "Checkout.suite", std::nullopt, assets::SuiteType::VAM,
                                assets::Uuid(test::SUITE_SPACE_ID))
                  .empty());
}

}  // namespace
}  // namespace qor::app
