/*
 * Starts the agent's window on a settings file in a temporary directory, runs its event loop and
 * checks the file, the frames and the captured output. Settings are read while the window is built
 * and written back when the loop ends, so a test prepares its file before make() and reads the
 * saved one after run(). Dialogs answer themselves and are recorded, so none waits for a click and
 * the tests can look at what was shown.
 */
#include "app/agent_gui.hpp"

#include "support/child_process.hpp"
#include "support/env_guard.hpp"
#include "support/python_pickle.hpp"
#include "support/temp_dir.hpp"
#include "ui/dialogs.hpp"
#include "ui/login_frame.hpp"

#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

namespace qor::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using test::python_read;
using test::python_write;

// dir comes before settings_file because the path is built from it. The windows are locals of the
// tests, so they are gone before the stream and the directory they use.
struct Shell : ::testing::Test {
  test::TempDir dir;
  test::EnvGuard env;
  fs::path settings_file = dir / ".tavelornAIagent.ini";
  std::ostringstream out;

  Shell() {
    env.set("LOGNAME", "tester");
    ui::dialogs::testing::answer_automatically();
    // Discards messages recorded by an earlier test of the same process, so that a count of shown
    // messages covers this test alone.
    ui::dialogs::testing::take_shown_messages();
  }
  // Overwrites settings_file and out in the options it is given; the icon, the version text and
  // the like pass through. The window keeps a pointer to out, so it must not outlive the fixture.
  std::unique_ptr<AgentGui> make(GuiOptions options = {}) {
    options.settings_file = settings_file;
    options.out = &out;
    config::AgentSettings args;
    args.config_file = (dir / ".tavelornQOR.ini").string();
    return std::make_unique<AgentGui>(std::make_shared<log::LogQueue>(), args, options);
  }
  // Runs the window until something ends it, which trigger sets off once the loop runs.
  int run(AgentGui& gui, std::function<void()> trigger) {
    // The timer is armed before the loop exists and fires inside it. The trigger has to end the
    // loop, otherwise startGui() does not return and the test hangs.
    QTimer::singleShot(50, std::move(trigger));
    return gui.startGui();
  }
};

TEST_F(Shell, ClosingSavesTheFourteenKeysWithoutTheTokenAndWithCheckedNames) {
  const ordered_json old_file = {{"connectionName", "  lab 7  "},
                                 {"serverName", "https://QOR.example:443/x"},
                                 {"port", ""},
                                 {"debug", ""},
                                 {"token", "eyJ-secret"},
                                 {"suiteRootFolder", "/suites"},
                                 {"spaceName", "Shared space"},
                                 {"retired", "value"}};
  python_write(settings_file, old_file, 2);
  auto gui = make();
  EXPECT_EQ(out.str(), "Loading " + settings_file.string() + "\n");
  auto& data = gui->persistentData();
  EXPECT_EQ(data["port"].str(), "5400") << "an empty stored text comes back as its default";
  EXPECT_EQ(data["suiteRootFolder"].str(), "/suites");
  // A token set during the run shows that saving blanks it, whatever loading did with the stored
  // one.
  data["token"].set("a-token-of-this-run");

  EXPECT_EQ(run(*gui, [&] { gui->window().close(); }), 0);
  const ordered_json saved = python_read(settings_file);
  const ordered_json expected = {{"connectionName", "lab 7"},
                                 {"driveExec", "/usr/local/bin/runscript"},
                                 {"port", "5400"},
                                 {"debug", ""},
                                 {"ssl", "1"},
                                 {"serverName", "QOR.example:443"},
                                 {"designMode", "1"},
                                 {"suiteRootFolder", "/suites"},
                                 {"token", ""},
                                 {"host_url", ""},
                                 {"spaceId", "910ba100-0000-4000-a000-000000000000"},
                                 {"spaceName", "Shared space"},
                                 {"lastUsedSpaceForEnvDict", "{}"},
                                 {"spaceIdToSuiteRootFolder", "{}"}};
  // The file holds a list of key and value pairs. The keys are compared as a list first, because
  // building the map would fold a key written twice into one entry and hide it.
  std::vector<std::string> saved_keys;
  std::vector<std::string> expected_keys;
  ordered_json saved_map = ordered_json::object();
  for (const auto& pair : saved) {
    saved_keys.push_back(pair[0]);
    saved_map[pair[0].get<std::string>()] = pair[1];
  }
  for (const auto& [key, value] : expected.items()) expected_keys.push_back(key);
  EXPECT_EQ(saved_keys, expected_keys);
  EXPECT_EQ(saved_map, expected);
}

TEST_F(Shell, SigtermAndSigintSaveAndEndTheLoopWithStatusZero) {
  for (const int signal : {SIGTERM, SIGINT}) {
    // Without this, the file saved in the SIGTERM round would satisfy the existence check of the
    // SIGINT round.
    fs::remove(settings_file);
    auto gui = make();
    gui->persistentData()["port"].set("5401");
    // The signal is raised from inside the running loop. A signal left to its default action would
    // end the whole test process here.
    EXPECT_EQ(run(*gui, [signal] { std::raise(signal); }), 0);
    ASSERT_TRUE(fs::exists(settings_file));
    const ordered_json saved = python_read(settings_file);
    // Entries are pairs in the fixed key order, where port is the third, after connectionName and
    // driveExec.
    EXPECT_EQ(saved[2], (ordered_json{"port", "5401"}));
  }
}

TEST_F(Shell, UnusableSettingsFilesGiveTheDefaultsAndTheWindowComesUp) {
  // 17 MiB of one letter, 17,825,792 bytes.
  const std::string huge(17u << 20, 'x');
  // The truncated entry is given its length, 20, because a plain literal would end at its first
  // NUL byte.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"not a serialisation", "connectionName=lab\n"},
      {"truncated", std::string("\x80\x04\x95\x10\x00\x00\x00\x00\x00\x00\x00}\x94(\x8c\x04port", 20)},
      {"huge", huge},
      {"a list, not a map", std::string("\x80\x02]q\x00.", 5)},
  };
  // The stream is a temporary, so the bytes are flushed and the file is closed before make() reads
  // it. Closing the window saves a new file, which the next round overwrites.
  for (const auto& c : cases) {
    { std::ofstream(settings_file, std::ios::binary) << c.bytes; }
    auto gui = make();
    EXPECT_EQ(gui->persistentData().entries(), config::persistentDataDefaults().entries()) << c.name;
    EXPECT_FALSE(fs::exists(settings_file)) << c.name << ": an unreadable file is deleted";
    EXPECT_TRUE(ui::dialogs::testing::take_shown_messages().empty()) << c.name;
    EXPECT_EQ(run(*gui, [&] { gui->window().close(); }), 0) << c.name;
  }
}

TEST_F(Shell, TitleSizesAndIcon) {
  GuiOptions options;
  // The version text is passed in, so the expected title does not depend on how the test program
  // was built.
  options.version_text = versionOrBuild("develop", "15164907363");
  auto gui = make(options);
  EXPECT_EQ(gui->window().windowTitle(), "Tavelorn QOR Design Agent (dev build 15164907363 - 15164907363)");
  EXPECT_EQ(gui->window().minimumSize(), QSize(800, 500));
  EXPECT_EQ(gui->window().size(), QSize(800, 768));
  EXPECT_FALSE(gui->window().windowIcon().isNull());
  EXPECT_EQ(out.str().find("Could not load icon."), std::string::npos);
}

TEST_F(Shell, AMissingIconIsReportedAndTheWindowStillComesUp) {
  GuiOptions options;
  options.icon = "resources/no-such-icon.png";
  auto gui = make(options);
  // Checked before the loop runs: the icon is loaded, and its failure reported, while the window
  // is built.
  EXPECT_NE(out.str().find("Could not load icon.\n"), std::string::npos) << out.str();
  EXPECT_EQ(run(*gui, [&] { gui->window().close(); }), 0);
}

TEST_F(Shell, LoginShowsTheMainFrameAndLogoutTheLoginFrame) {
  auto gui = make();
  // Found by type, so a second stacked widget in the window could make this pick the wrong one.
  auto* frames = gui->window().findChild<QStackedWidget*>();
  ASSERT_NE(frames, nullptr);
  EXPECT_EQ(frames->currentWidget(), &gui->loginFrame());
  // Called directly, without a server or a running loop; the frame has changed by the time the
  // call returns.
  gui->login();
  EXPECT_EQ(frames->currentWidget(), &gui->mainFrame());
  gui->logout();
  EXPECT_EQ(frames->currentWidget(), &gui->loginFrame());
}

TEST_F(Shell, TheAboutBoxNamesTheVersion) {
  auto gui = make();
  gui->do_about_dialog();
  const auto shown = ui::dialogs::testing::take_shown_messages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, ui::dialogs::Kind::information);
  EXPECT_EQ(shown[0].text.toStdString(), "Tavelorn QOR Design Agent\n\nVersion: " + versionOrBuild());
}

}  // namespace
}  // namespace qor::app
