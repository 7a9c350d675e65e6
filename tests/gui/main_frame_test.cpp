// The main frame: the agent started and stopped against qor-sandbox with tvf-sim as the test
// tool, the suite root folder rules, "space.ini" and the settings a Start builds.
#include "ui/manage_suites_dialog.hpp"
#include "window_fixture.hpp"

#include <QApplication>

#include <QTimer>

#include <sys/stat.h>

#include <algorithm>

namespace qor::gui_test {
namespace {

using MainFrame = WindowFixture;

// Logged in and entered, with the drive settings filled in.
class RunningWindow : public WindowFixture {
 protected:
  // The order matters: the section holds the address of the running server, the window needs the
  // section to offer an environment, and the main frame is reached only after entering a space.
  void SetUp() override {
    start_server();
    write_ini(section("Lab 7", "lab-7"));
    open_window();
    enter();
    fill_drive_settings();
  }
  // Start pressed; the session registered and its test tool listening (a tool still starting
  // up could not be told to quit at the end of the test).
  void start_and_wait_for_tool(int registrations = 1) {
    QTest::mouseClick(&button("start"), Qt::LeftButton);
    // The server counts registrations over its whole life. A second Start must therefore pass 2,
    // since a 1 would already be satisfied by the first session.
    ASSERT_TRUE(gui_eventually([&] { return server->registrations() >= registrations; })) << log.text();
    // A registered session does not yet mean that the tool accepts connections, so the port is
    // waited for separately.
    ASSERT_TRUE(test::wait_until_listening(drive_port, 60s)) << log.text();
  }
  // While the agent runs, Stop is the only one of these controls that can be used. The fields are
  // locked so that they cannot drift from what the running agent was given.
  bool controls_running() {
    return button("stop").isEnabled() && !button("start").isEnabled() && !button("logout").isEnabled() &&
           !button("choose").isEnabled() && !widget<QLineEdit>("suiteRootFolder").isEnabled() &&
           !widget<QLineEdit>("port").isEnabled() && !widget<QCheckBox>("debug").isEnabled() &&
           !widget<QLineEdit>("connectionName").isEnabled();
  }
  // This spells out the opposite state in full instead of negating controls_running(), so a frame
  // that switched only some of its controls satisfies neither.
  bool controls_stopped() {
    return !button("stop").isEnabled() && button("start").isEnabled() && button("logout").isEnabled() &&
           button("choose").isEnabled() && widget<QLineEdit>("suiteRootFolder").isEnabled() &&
           widget<QLineEdit>("port").isEnabled() && widget<QCheckBox>("debug").isEnabled() &&
           widget<QLineEdit>("connectionName").isEnabled();
  }
};

TEST_F(RunningWindow, StartRunsTheAgentAndStopReturnsTheControls) {
  ASSERT_TRUE(button("start").isEnabled());
  // Before the first Start the name field is locked although the agent is stopped, so
  // controls_stopped() would be false here and cannot be used as the starting check.
  EXPECT_FALSE(widget<QLineEdit>("connectionName").isEnabled()) << "not editable before the first Start";
  QTest::mouseClick(&button("start"), Qt::LeftButton);
  // The controls switch within the click, before the session is registered, which leaves no moment
  // in which Start could be pressed twice.
  EXPECT_TRUE(controls_running());
  ASSERT_TRUE(gui_eventually([&] { return server->registrations() >= 1; })) << log.text();
  ASSERT_TRUE(test::wait_until_listening(drive_port, 60s)) << log.text();
  const std::string token = setting("token").str();
  ASSERT_FALSE(token.empty());
  // The logged line masks the token with asterisks and puts quotes around the suite root folder
  // only; the name Lab 7 appears without them despite its space.
  EXPECT_TRUE(log_shows("Agent started with command line \"tavelornQORDesignAgent --server 127.0.0.1:" +
                        std::to_string(server->port()) + " --port " + std::to_string(drive_port) + " --driveExec " +
                        TVF_SIM + " --no-tvfgui --no-ssl --name Lab 7 --design-mode --suite-root-folder \"" +
                        suites.string() + "\" --token ********\""))
      << log.text();
  EXPECT_FALSE(log.contains(token));
  // The record handed to the agent keeps the real token. Only the text meant for the log is
  // masked.
  ASSERT_TRUE(gui->mainFrame().argsInternal());
  EXPECT_EQ(gui->mainFrame().argsInternal()->token, token);

  QTest::mouseClick(&button("stop"), Qt::LeftButton);
  // The controls may come back after the click has returned, so the event loop has to run until
  // the agent has ended.
  ASSERT_TRUE(gui_eventually([&] { return controls_stopped(); })) << log.text();
  EXPECT_TRUE(log_shows("Stopping agent"));
  EXPECT_TRUE(log_shows("[INFO ] Agent Stopped"));
  EXPECT_FALSE(gui->mainFrame().running());
}

TEST_F(RunningWindow, AnErrorFromTheServerReturnsTheControlsToStopped) {
  start_and_wait_for_tool();
  // Nobody presses Stop here: the error sent by the server has to end the session and release the
  // controls by itself.
  server->play({Json{{"error", "The environment was removed"}}});
  ASSERT_TRUE(gui_eventually([&] { return controls_stopped(); })) << log.text();
  EXPECT_TRUE(log_shows("Agent Stopped"));

  // After a stop the name is editable and a new one names the next session.
  auto& name = widget<QLineEdit>("connectionName");
  name.selectAll();
  QTest::keyClicks(&name, "Lab 7b");
  // The first tool has quit before the second one takes the port.
  ASSERT_TRUE(gui_eventually([&] { return !test::wait_until_listening(drive_port, 10ms); }));
  start_and_wait_for_tool(2);
  EXPECT_EQ(gui->mainFrame().argsInternal()->env_name, "Lab 7b");
}

TEST_F(RunningWindow, ClosingTheWindowSavesAndStopsTheAgentAndItsTool) {
  start_and_wait_for_tool();
  // The close is queued so that it happens inside the event loop run by startGui(), as when a user
  // closes the window. That loop then ends and returns 0.
  QTimer::singleShot(0, [&] { gui->window().close(); });
  EXPECT_EQ(gui->startGui(), 0);
  EXPECT_TRUE(log_shows("Agent close requested"));
  gui.reset();  // the end of the program, as main() has it
  const auto lines = log.lines();
  // The lines are taken after the window is destroyed, so they cover both the close and the
  // destruction. Together these may stop the agent only once.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.find("Stopping agent") != std::string::npos; }),
            1)
      << log.text();
  EXPECT_FALSE(test::wait_until_listening(drive_port, 100ms)) << "the test tool has quit";
  EXPECT_TRUE(fs::exists(home / ".tavelornAIagent.ini"));
}

TEST_F(RunningWindow, DebugRecordsShowAfterAStartWithExtraDebugMessages) {
  auto& text = gui->mainFrame().log_view().text_area();
  log::get()->debug("a debug line before any Start");
  // The first record has to leave the queue while debug is still off. If it were still waiting
  // after the Start, it could be shown then and the last check would fail.
  ASSERT_TRUE(gui_eventually([&] { return queue->empty(); })) << "taken from the queue by a poll";
  widget<QCheckBox>("debug").setFocus();
  // The key press goes through the widget as a user's would, so it also tests that the check box
  // writes "1" to its setting.
  QTest::keyClick(&widget<QCheckBox>("debug"), Qt::Key_Space);
  EXPECT_EQ(setting("debug").str(), "1");
  start_and_wait_for_tool();
  log::get()->debug("a debug line after the Start");
  // Once the later record is visible, the earlier one has had its chance, so its absence is a
  // result and not a matter of timing.
  ASSERT_TRUE(gui_eventually([&] { return text.toPlainText().contains("a debug line after the Start"); }));
  EXPECT_FALSE(text.toPlainText().contains("a debug line before any Start"));
}

TEST_F(MainFrame, APortThatIsNoWholeNumberOrOutOfRangeMakesStartDoNothing) {
  start_server();
  write_ini(section("Lab 7", "lab-7"));
  open_window();
  enter();
  fill_drive_settings();
  // "54o0" contains a letter and is refused silently. The other two are whole numbers just outside
  // the range, 65536 being one above the top and -1 one below the bottom, and these are reported.
  const struct {
    const char* typed;
    const char* logged;  // empty: Start says nothing
  } cases[] = {
      {"54o0", ""},
      {"65536", "[ERROR] Cannot start the agent: the port 65536 is not between 0 and 65535"},
      {"-1", "[ERROR] Cannot start the agent: the port -1 is not between 0 and 65535"},
  };
  auto& port = widget<QLineEdit>("port");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // Earlier rounds and the login have logged lines too. Remembering the count lets the checks
    // below look only at what this click added.
    const auto lines_before = log.lines().size();
    port.clear();
    QTest::keyClicks(&port, c.typed);
    QTest::mouseClick(&button("start"), Qt::LeftButton);
    EXPECT_FALSE(gui->mainFrame().running());
    EXPECT_TRUE(button("start").isEnabled());
    EXPECT_FALSE(button("stop").isEnabled());
    const auto lines = log.lines();
    const std::vector<std::string> added(lines.begin() + static_cast<std::ptrdiff_t>(lines_before), lines.end());
    if (*c.logged) {
      // Exactly one line may be added, so a refusal followed by further start messages would fail
      // here.
      ASSERT_EQ(added.size(), 1u) << log.text();
      EXPECT_NE(added[0].find(c.logged), std::string::npos) << added[0];
    } else {
      EXPECT_TRUE(added.empty()) << log.text();
    }
  }
  EXPECT_FALSE(log_shows("Agent started"));
}

TEST_F(MainFrame, SetupArgsTurnsTheFieldsIntoTheCommandLineAndTheRecord) {
  start_server();
  write_ini(section("Lab 7", "lab-7"));
  open_window({"--tvfgui"});
  enter();
  auto& frame = gui->mainFrame();
  // "localhost" and 5400 are left out of the command line below but still reach the record. The
  // empty drive, name and token fields add no option either, and ssl "1" means that --no-ssl is
  // absent.
  setting("serverName").set("localhost");
  setting("port").set("5400");
  setting("driveExec").set("");
  setting("ssl").set("1");
  setting("connectionName").set("");
  setting("debug").set("0");
  setting("suiteRootFolder").set("/home/tester/my suites");
  setting("token").set("");
  EXPECT_EQ(frame.setupArgs(),
            "tavelornQORDesignAgent --tvfgui --design-mode --suite-root-folder \"/home/tester/my "
            "suites\"");
  const auto& record = *frame.argsInternal();
  EXPECT_EQ(record.server, "localhost");
  EXPECT_EQ(record.port, 5400);
  // An empty field is replaced by the default executable in the record, although the command line
  // does not mention it.
  EXPECT_EQ(record.driveExec, config::DEFAULT_TAVDRIVE_EXECUTABLE);
  EXPECT_TRUE(record.ssl);
  EXPECT_EQ(record.env_name, "Lab 7") << "the login's name stays when the field is empty";
  EXPECT_FALSE(record.debug);
  EXPECT_EQ(record.tvf_client_id, CLIENT_ID);
  EXPECT_EQ(record.host_url, server->url());

  // The spaces are kept in the command line, which is why 5401 has two blanks on either side
  // there, while the record holds the plain number.
  setting("port").set(" 5401 ");
  setting("debug").set("1");
  // Design mode was on without being set in the first half. Switching it off removes --design-mode
  // from the line.
  setting("designMode").set("0");
  EXPECT_EQ(frame.setupArgs(),
            "tavelornQORDesignAgent --port  5401  --tvfgui --debug --suite-root-folder "
            "\"/home/tester/my suites\"");
  // The record is asked for again because setupArgs() has run since the reference above was taken.
  EXPECT_EQ(frame.argsInternal()->port, 5401);
  EXPECT_TRUE(frame.argsInternal()->debug);
  EXPECT_FALSE(frame.argsInternal()->designMode);
}

TEST_F(MainFrame, TheSuiteRootFolderRuleFollowsEveryKeystroke) {
  start_server();
  write_ini(section("Lab 7", "lab-7"));
  open_window();
  enter();
  const fs::path folder = suites / "lab";
  fs::create_directories(folder);
  auto& entry = widget<QLineEdit>("suiteRootFolder");
  entry.clear();
  EXPECT_FALSE(button("start").isEnabled());
  EXPECT_FALSE(button("manageSuites").isEnabled());
  std::string typed;
  // Each prefix of the path is judged on its own. For a path below /tmp, "/" is a folder, "/t" and
  // "/tm" normally are not, and "/tmp" is again, so the buttons switch on and off while typing.
  for (const char c : folder.string()) {
    typed += c;
    QTest::keyClick(&entry, c);
    std::error_code error;
    // The overload with an error code returns false for a path that cannot be examined, where the
    // other one would throw and end the test.
    const bool valid = fs::is_directory(typed, error);
    ASSERT_EQ(button("start").isEnabled(), valid) << typed;
    ASSERT_EQ(button("manageSuites").isEnabled(), valid) << typed;
    if (valid) {
      // A valid prefix is remembered for the space as soon as it is typed, not only when the whole
      // path is complete.
      const Json stored = Json::parse(setting("spaceIdToSuiteRootFolder").str());
      ASSERT_EQ(stored.value(setting("spaceId").str(), ""), typed);
    }
  }
  // The folder is created so that it passes the test for existence. Its name is then the only
  // reason left to refuse it.
  const fs::path run = suites / ".run";
  fs::create_directories(run);
  setting("suiteRootFolder").set(run.string());
  EXPECT_FALSE(button("start").isEnabled()) << "a .run folder is never a suite root folder";
}

TEST_F(MainFrame, ChooseRefusesARunFolderAndNormalisesTheOthers) {
  start_server();
  write_ini(section("Lab 7", "lab-7"));
  open_window();
  enter();
  fs::create_directories(suites / ".run");
  // A valid folder is set first, so the checks can show both that the refused choice leaves it in
  // place and that the chooser opens there.
  setting("suiteRootFolder").set(suites.string());
  ui::dialogs::testing::set_next_file_name(QString::fromStdString((suites / ".run").string()));
  QTest::mouseClick(&button("choose"), Qt::LeftButton);
  auto shown = ui::dialogs::testing::take_shown_messages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Invalid root folder");
  EXPECT_EQ(shown[0].text, ".run cannot be used as the suite root folder");
  EXPECT_EQ(setting("suiteRootFolder").str(), suites.string());
  EXPECT_EQ(ui::dialogs::testing::last_chooser()->title, "Choose the folder that contains your TVF suites");
  EXPECT_EQ(ui::dialogs::testing::last_chooser()->folder.toStdString(), suites.string());

  // The double slash, the "lab/.." pair and the slash at the end all cancel out, so the stored
  // path is the suites folder itself.
  ui::dialogs::testing::set_next_file_name(QString::fromStdString(suites.string() + "//lab/../"));
  QTest::mouseClick(&button("choose"), Qt::LeftButton);
  EXPECT_EQ(setting("suiteRootFolder").str(), suites.string());
}

// The chooser returns the text that the field already holds. A QLineEdit emits no textChanged for
// equal text, so Choose has to apply the rule itself or the buttons would stay disabled.
TEST_F(MainFrame, ChoosingTheTypedFolderOnceItExistsRunsTheRuleAgain) {
  start_server();
  write_ini(section("Lab 7", "lab-7"));
  open_window();
  enter();
  const fs::path folder = suites / "made-in-the-chooser";
  setting("suiteRootFolder").set(folder.string());
  ASSERT_FALSE(button("start").isEnabled());
  ASSERT_FALSE(button("manageSuites").isEnabled());

  fs::create_directories(folder);  // as the tester does with the chooser's "new folder"
  ui::dialogs::testing::set_next_file_name(QString::fromStdString(folder.string()));
  QTest::mouseClick(&button("choose"), Qt::LeftButton);
  EXPECT_EQ(setting("suiteRootFolder").str(), folder.string());
  EXPECT_TRUE(button("start").isEnabled());
  EXPECT_TRUE(button("manageSuites").isEnabled());
  // The folder was not valid when it was typed, so this choice is also the moment at which it is
  // remembered for the space.
  const Json stored = Json::parse(setting("spaceIdToSuiteRootFolder").str());
  EXPECT_EQ(stored.value(setting("spaceId").str(), ""), folder.string());
}

TEST_F(MainFrame, EachSpaceGetsItsRememberedFolderOrTheSharedSpacesOne) {
  start_server();
  write_ini(section("Lab 7", "lab-7"));
  // Both folders are really created, because the frame accepts only folders that exist.
  const fs::path zeta_folder = suites / "zeta";
  const fs::path shared_folder = suites / "shared";
  fs::create_directories(zeta_folder);
  fs::create_directories(shared_folder);
  open_window();
  // Only Zeta and the shared space have an entry. Zeta's ends in "/./" to show that a remembered
  // path is normalised when it is taken over.
  setting("spaceIdToSuiteRootFolder")
      .set(Json{{SPACE_ZETA, zeta_folder.string() + "/./"}, {config::GLOBAL_SPACE_ID, shared_folder.string()}}.dump());
  ASSERT_TRUE(log_in());
  spaces().setCurrentIndex(0);  // Zeta
  QTest::mouseClick(&button("enter"), Qt::LeftButton);
  EXPECT_EQ(setting("suiteRootFolder").str(), zeta_folder.string());

  // The second login uses the same window, so Zeta's folder is still in the field and must be
  // replaced, not kept, for a space without an entry of its own.
  QTest::mouseClick(&button("logout"), Qt::LeftButton);
  ASSERT_TRUE(log_in());
  spaces().setCurrentIndex(1);  // Alpha: nothing remembered, so the shared space's folder
  QTest::mouseClick(&button("enter"), Qt::LeftButton);
  EXPECT_EQ(setting("suiteRootFolder").str(), shared_folder.string());
}

TEST_F(MainFrame, SpaceIniIsWrittenCheckedAndWarnedAbout) {
  start_server();
  write_ini(section("Lab 7", "lab-7"));
  std::vector<std::string> opened;
  app::GuiOptions options;
  // The replacement only records its arguments. The real dialog is modal and would hold up each
  // click until it was closed.
  options.main_frame.open_manage_suites = [&](QWidget*, auto, const std::string& root, const std::string& space) {
    opened.push_back(root + " " + space);
  };
  open_window({"--no-tvfgui"}, options);
  enter();
  setting("suiteRootFolder").set(suites.string());
  const fs::path ini = suites / "space.ini";
  const std::string space_id = setting("spaceId").str();

  QTest::mouseClick(&button("manageSuites"), Qt::LeftButton);
  // There is no space.ini yet, so the first click creates it. The comparison is exact, including
  // the empty line at the end.
  EXPECT_EQ(test::read_file(ini),
            "[space]\nspace_id = " + space_id + "\nspace_name = " + setting("spaceName").str() + "\n\n");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], suites.string() + " " + space_id);

  // A file with an empty space_id names no space and counts as invalid, so it is rewritten with a
  // warning in the log and no message box.
  dir.write("suites/space.ini", "[space]\nspace_id = \n");
  QTest::mouseClick(&button("manageSuites"), Qt::LeftButton);
  EXPECT_TRUE(log_shows("[WARNI] Invalid space.ini file found at " + ini.string() +
                        ", recreating it with the current space information."));
  EXPECT_NE(test::read_file(ini).find("space_id = " + space_id), std::string::npos);

  // A file that names another space is treated differently from an invalid one: the tester is
  // warned, but the association is never overwritten.
  dir.write("suites/space.ini", "[space]\nspace_id = another\nspace_name = Other team\n");
  QTest::mouseClick(&button("manageSuites"), Qt::LeftButton);
  const auto shown = ui::dialogs::testing::take_shown_messages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, ui::dialogs::Kind::warning);
  EXPECT_EQ(shown[0].title, "");
  EXPECT_EQ(shown[0].text, "This suite root folder is already associated with a different space: Other team.");
  EXPECT_EQ(test::read_file(ini), "[space]\nspace_id = another\nspace_name = Other team\n") << "left as it was";
  EXPECT_EQ(opened.size(), 3u) << "the dialog still opens";

  // A file that an earlier installation wrote in the system's default encoding, not UTF-8, still
  // tells its space: the warning again, and the file stays.
  const std::string not_utf8 = "[space]\nspace_id = another\nspace_name = \xC9quipe\n";
  dir.write("suites/space.ini", not_utf8);
  QTest::mouseClick(&button("manageSuites"), Qt::LeftButton);
  const auto warned = ui::dialogs::testing::take_shown_messages();
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].kind, ui::dialogs::Kind::warning);
  EXPECT_TRUE(warned[0].text.startsWith("This suite root folder is already associated with a different space: "))
      << warned[0].text.toStdString();
  // Only the text on either side of the odd byte is checked, which leaves open how that byte is
  // displayed.
  EXPECT_TRUE(warned[0].text.endsWith("quipe."));
  EXPECT_EQ(test::read_file(ini), not_utf8);
  EXPECT_EQ(opened.size(), 4u);

  // Root may write regardless of the permission bits, so the read-only folder would not cause a
  // failure for that user.
  if (::geteuid() != 0) {
    // With the file gone, the click has to create a new one, and that needs the write permission
    // on the folder that is taken away next.
    fs::remove(ini);
    ::chmod(suites.c_str(), 0555);
    // The permission is given back right after this click, before any check, so that a failing
    // check cannot leave a folder that is hard to clean up.
    QTest::mouseClick(&button("manageSuites"), Qt::LeftButton);
    ::chmod(suites.c_str(), 0755);
    EXPECT_EQ(opened.size(), 4u) << "an unwritable space.ini stops before the dialog";
    EXPECT_EQ(ui::dialogs::testing::take_shown_messages().size(), 1u);
  }
}

TEST_F(MainFrame, ManageSuitesOpensTheSuiteDialogOfTheSpaceAndFolder) {
  start_server();
  write_ini(section("Lab 7", "lab-7"));
  open_window();
  enter();
  setting("suiteRootFolder").set(suites.string());
  QString title;
  bool was_suite_dialog = false;
  // The click further down returns only when the modal dialog closes. The timer is therefore
  // started first and fires inside the dialog's own event loop, where it reads the title and
  // closes it.
  QTimer::singleShot(300, [&] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (!dialog) return;
    title = dialog->windowTitle();
    was_suite_dialog = qobject_cast<ui::ManageSuitesDialog*>(dialog) != nullptr;
    dialog->close();
  });
  QTest::mouseClick(&button("manageSuites"), Qt::LeftButton);
  EXPECT_TRUE(was_suite_dialog);
  EXPECT_EQ(title, "Suite Upload");
  EXPECT_TRUE(fs::exists(suites / "space.ini"));
}

TEST_F(MainFrame, SettingsSurviveARestartWithoutTheToken) {
  start_server();
  write_ini(section("Lab 7", "lab-7"));
  open_window();
  enter();
  fill_drive_settings();
  // The name is copied now because the window that holds the setting is destroyed before the
  // comparison.
  const std::string server_name = setting("serverName").str();
  // finish() comes before the window is destroyed, and the second window then has to find the
  // settings on disk, with nothing carried over in memory.
  gui->finish();
  gui.reset();
  open_window();
  // The token is the one value that must not come back, so a restart always needs a new login.
  EXPECT_EQ(setting("token").str(), "");
  EXPECT_EQ(setting("serverName").str(), server_name);
  EXPECT_EQ(setting("port").str(), std::to_string(drive_port));
  EXPECT_EQ(setting("suiteRootFolder").str(), suites.string());
  EXPECT_EQ(setting("driveExec").str(), TVF_SIM);
  EXPECT_EQ(environments().currentText().toStdString(), "Lab 7 (" + server->url() + ")");
}

// Every control a tester can use has a name a screen reader can say: its own text, an
// accessible name, or a label that is its buddy.
TEST_F(MainFrame, EveryControlHasANameForAssistiveTechnology) {
  start_server();
  write_ini(section("Lab 7", "lab-7"));
  open_window();
  std::set<const QWidget*> labelled;
  for (const auto* label : gui->window().findChildren<QLabel*>()) {
    // A buddy is the control that a label describes, so the control counts as named even when it
    // has no text of its own.
    if (label->buddy()) labelled.insert(label->buddy());
  }
  for (QWidget* control : gui->window().findChildren<QWidget*>()) {
    const bool interactive = qobject_cast<QAbstractButton*>(control) || qobject_cast<QLineEdit*>(control) ||
                             qobject_cast<QComboBox*>(control) || qobject_cast<ui::LogTextArea*>(control);
    // Names starting with "qt_" belong to parts that Qt creates inside its own widgets, which the
    // window does not name itself.
    if (!interactive || control->objectName().startsWith("qt_")) continue;
    const auto* button_control = qobject_cast<QAbstractButton*>(control);
    const bool named = !control->accessibleName().isEmpty() || labelled.contains(control) ||
                       (button_control && !button_control->text().isEmpty());
    EXPECT_TRUE(named) << control->metaObject()->className() << " " << control->objectName().toStdString();
    // The focus policy is a set of bits, so the Tab bit is tested alone. A control with
    // StrongFocus passes, while one that takes focus only by a click fails.
    EXPECT_NE(control->focusPolicy() & Qt::TabFocus, 0) << control->objectName().toStdString();
  }
}

}  // namespace
}  // namespace qor::gui_test
