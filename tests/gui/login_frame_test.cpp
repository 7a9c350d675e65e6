// The login frame against qor-sandbox: environments, login, spaces and entering.
#include "accessibility.hpp"
#include "config/ini_config_parser.hpp"
#include "window_fixture.hpp"

namespace qor::gui_test {
namespace {

using LoginFrame = WindowFixture;

// The two sections have different names but the same display name and host, so they collapse into
// one list entry. The env_id values are compared character by character: '9' is above '1', so "9"
// wins although 10 is the larger number.
TEST_F(LoginFrame, OneEntryPerDisplayNameHoldingTheGreaterEnvIdAsText) {
  start_server();
  // "9" is greater than "10" as text: its section, the one with the right secret, is kept.
  write_ini(section("newer", "10", "wrong-secret") + section("older", "9"));
  open_window();
  ASSERT_EQ(environments().count(), 1);
  EXPECT_EQ(environments().currentText().toStdString(), "Lab 7 (" + server->url() + ")");
  EXPECT_TRUE(button("login").isEnabled());
  // Count and text would be the same whichever section was kept. Only a login that succeeds shows
  // that the one with the right secret survived.
  EXPECT_TRUE(log_in()) << message().toStdString();
}

TEST_F(LoginFrame, WithoutAConfigurationFileAddNewCreatesItAndSelectsTheSection) {
  start_server();
  open_window();
  EXPECT_EQ(environments().count(), 0);
  EXPECT_FALSE(button("login").isEnabled());

  // The empty name plays a cancelled chooser. It has to be set before the click, because the click
  // itself asks for the file.
  ui::dialogs::testing::set_next_file_name("");
  QTest::mouseClick(&button("addNew"), Qt::LeftButton);
  EXPECT_EQ(environments().count(), 0) << "a cancelled chooser changes nothing";

  // Two sections are offered so that taking only the first can be told apart from copying the
  // whole file.
  const fs::path other = dir.write("elsewhere/lab.ini", section("Lab 7", "lab-7") + section("Second", "lab-8"));
  ui::dialogs::testing::set_next_file_name(QString::fromStdString(other.string()));
  QTest::mouseClick(&button("addNew"), Qt::LeftButton);
  ASSERT_EQ(environments().count(), 1);
  EXPECT_EQ(environments().currentText().toStdString(), "Lab 7 (" + server->url() + ")");
  EXPECT_TRUE(button("login").isEnabled());

  // Reading the file back from disk shows that the section was written to the home folder, not
  // merely added to the list.
  config::IniConfigParser written;
  written.read_ini_file(home / ".tavelornQOR.ini");
  EXPECT_EQ(written.sections(), std::vector<std::string>{"Lab 7"}) << "only the chosen file's first section";
  EXPECT_EQ(written.get("Lab 7", "tvf_client_id"), CLIENT_ID);
  EXPECT_TRUE(log_in()) << message().toStdString();
}

TEST_F(LoginFrame, LoginFillsTheSettingsAndOffersTheSpacesInServerOrderWithTheLastOneChosen) {
  start_server();
  write_ini(section("Lab 7", "lab-7"));
  open_window();
  // Alpha is second in the server's order, so it can only be selected through this remembered
  // entry. The "Other" entry is there to show that entering a space leaves the entries of other
  // environments alone.
  setting("lastUsedSpaceForEnvDict")
      .set(R"({"Lab 7": {"space_id": ")" + SPACE_ALPHA + R"(", "space_name": "Alpha"}, "Other": {"x": 1}})");
  ASSERT_TRUE(log_in()) << message().toStdString();

  QStringList names;
  for (int i = 0; i < spaces().count(); ++i) names << spaces().itemText(i);
  EXPECT_EQ(names, (QStringList{"Zeta", "Alpha", "Shared space"}));
  EXPECT_EQ(spaces().currentText(), "Alpha");
  EXPECT_TRUE(spaces().isEnabled());
  EXPECT_TRUE(button("enter").isEnabled());

  // The host URL is split: serverName keeps only host and port, while the missing TLS is recorded
  // as ssl "0".
  EXPECT_EQ(setting("serverName").str(), "127.0.0.1:" + std::to_string(server->port()));
  EXPECT_EQ(setting("ssl").str(), "0");
  EXPECT_EQ(setting("connectionName").str(), "Lab 7");
  EXPECT_EQ(setting("host_url").str(), server->url());
  // This check comes first because searching the log for an empty token would prove nothing.
  EXPECT_FALSE(setting("token").str().empty());
  EXPECT_FALSE(log.contains(setting("token").str())) << "the access token is never logged";
  const auto kc = gui->kc_settings();
  EXPECT_EQ(kc->at("tvf_client_id"), CLIENT_ID);
  EXPECT_EQ(kc->at("env_id"), "lab-7");

  // Zeta is chosen over the preselected Alpha, so the values stored by Enter must come from the
  // current choice and not from the remembered one.
  spaces().setCurrentIndex(0);
  QTest::mouseClick(&button("enter"), Qt::LeftButton);
  EXPECT_EQ(shown_frame(), &gui->mainFrame());
  EXPECT_EQ(message(), "");
  EXPECT_EQ(setting("spaceName").str(), "Zeta");
  EXPECT_EQ(setting("spaceId").str(), SPACE_ZETA);
  EXPECT_EQ(setting("lastUsedSpaceForEnvDict").str(),
            R"({"Lab 7": {"space_id": ")" + SPACE_ZETA + R"(", "space_name": "Zeta"}, "Other": {"x": 1}})");
}

TEST_F(LoginFrame, ALoginToAnotherEnvironmentUsesItsOwnServerAndToken) {
  start_server();
  // The second server offers a single space, with Alpha's id but the name Omega, so the list
  // itself tells which server answered.
  const ServerSide other({"--space", SPACE_ALPHA + ":Omega"});
  write_ini(section("Lab 7", "lab-7") + "[Lab 8]\nenv_id = lab-8\nenv_name = Lab 8\nhost_url = " + other.url() +
            "\ntoken_url = " + other.token_url() + "\ntvf_client_id = " + CLIENT_ID +
            "\ntvf_client_secret = " + CLIENT_SECRET + "\nverify_ssl = 0\n");
  open_window();
  environments().setCurrentText(QString::fromStdString("Lab 7 (" + server->url() + ")"));
  // QComboBox emits activated only for a user's choice, not when code changes the current text, so
  // the test emits it by hand.
  emit environments().activated(environments().currentIndex());
  ASSERT_TRUE(log_in()) << message().toStdString();
  // The second login overwrites the setting, so the first token is copied for the comparison at
  // the end.
  const std::string first_token = setting("token").str();

  environments().setCurrentText(QString::fromStdString("Lab 8 (" + other.url() + ")"));
  emit environments().activated(environments().currentIndex());
  // Each server takes only the tokens its own identity service issued: the spaces come only with
  // the second login's token.
  ASSERT_TRUE(log_in()) << message().toStdString();
  EXPECT_EQ(spaces().count(), 1);
  EXPECT_EQ(spaces().itemText(0), "Omega");
  EXPECT_NE(setting("token").str(), first_token);
  EXPECT_EQ(setting("connectionName").str(), "Lab 8");
  EXPECT_EQ(setting("host_url").str(), other.url());
  EXPECT_EQ(setting("serverName").str(), "127.0.0.1:" + std::to_string(other.port()));
  EXPECT_EQ(gui->kc_settings()->at("env_id"), "lab-8");
}

// Alpha is still offered, but its id is not "gone". A remembered space is selected again only if
// its id fits too, otherwise the first of the list, Zeta, is taken.
TEST_F(LoginFrame, ALastUsedSpaceThatChangedOnTheServerFallsBackToTheFirst) {
  start_server();
  write_ini(section("Lab 7", "lab-7"));
  open_window();
  // The name now belongs to another id.
  setting("lastUsedSpaceForEnvDict").set(R"({"Lab 7": {"space_id": "gone", "space_name": "Alpha"}})");
  ASSERT_TRUE(log_in());
  EXPECT_EQ(spaces().currentText(), "Zeta");
}

TEST_F(LoginFrame, ARefusedSecretShowsTheThreeNestedMessagesAndLoginStaysAvailable) {
  start_server();
  write_ini(section("Lab 7", "lab-7", "not-the-secret"));
  open_window();
  const QString expected = QString::fromStdString(
      "Failed to login: Failed to verify token: Failed to obtain token for agent with id: [" + CLIENT_ID + "]");
  // The second round shows that a refused login leaves the button working and gives the same
  // result again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    QTest::mouseClick(&button("login"), Qt::LeftButton);
    // The text changes within the click, before any waiting. In the second round this also proves
    // that the old failure was cleared, since the wait below would otherwise be satisfied by the
    // stale message.
    EXPECT_EQ(message(), "Logging in...");
    ASSERT_TRUE(gui_eventually([&] { return message().startsWith("Failed"); }));
    EXPECT_EQ(message(), expected);
    // A screen reader hears the message, not only that there is one.
    EXPECT_EQ(accessible_text(&widget<QLabel>("message"), QAccessible::Name), expected);
    EXPECT_TRUE(button("login").isEnabled());
    EXPECT_FALSE(spaces().isEnabled());
  }
  EXPECT_EQ(setting("token").str(), "");
  // A failed login is not undone completely: the host URL stays set while the token remains empty.
  EXPECT_EQ(setting("host_url").str(), server->url()) << "the host URL is taken before the token";
  EXPECT_FALSE(log.contains("not-the-secret"));
}

TEST_F(LoginFrame, EveryKindOfSpacesAnswerGetsItsMessage) {
  // Each case replaces the spaces answer by a fault with its own status and body. The login itself
  // still gets its token, so the failure comes from the spaces request alone.
  const struct {
    const char* name;
    std::string fault;
    std::string message_start;
  } cases[] = {
      {"empty list", R"({"status": 200, "path": "/spaces/api/v1/spaces", "body": []})",
       "Failed to fetch Spaces: No Spaces available."},
      {"error with detail", R"({"status": 500, "path": "/spaces/api/v1/spaces", "body": {"detail": "database down"}})",
       "Failed to fetch Spaces: Error 500: database down"},
      {"error without detail", R"({"status": 503, "path": "/spaces/api/v1/spaces", "body": {"title": "x"}})",
       "Failed to fetch Spaces: Error 503: None"},
      {"not JSON", R"({"status": 200, "path": "/spaces/api/v1/spaces", "body": "<html>proxy</html>"})",
       "Failed to fetch Spaces: [json.exception.parse_error"},
      {"not a list", R"({"status": 200, "path": "/spaces/api/v1/spaces", "body": {"spaces": []}})",
       "Failed to fetch Spaces: the answer is not a list of spaces"},
      {"a space without a name", R"({"status": 200, "path": "/spaces/api/v1/spaces", "body": [{"id": "1"}]})",
       "Failed to fetch Spaces: a space of the answer has no text \"name\" and \"id\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_server({"--fault", c.fault});
    write_ini(section("Lab 7", "lab-7"));
    open_window();
    QTest::mouseClick(&button("login"), Qt::LeftButton);
    // The wait uses the prefix that the cases share, so a wrong ending fails at once below and
    // shows its text instead of running into the timeout.
    ASSERT_TRUE(gui_eventually([&] { return message().startsWith("Failed to fetch Spaces"); }))
        << message().toStdString();
    // Only the start is compared, because the JSON library's parse error goes on with details
    // after the quoted part.
    EXPECT_TRUE(message().startsWith(QString::fromStdString(c.message_start))) << message().toStdString();
    EXPECT_FALSE(spaces().isEnabled());
    EXPECT_FALSE(button("enter").isEnabled());
    // The next round starts another server and writes a new section, so the window that used the
    // old ones is closed first.
    gui.reset();
  }
}

// The answer A=1, B=2, A=3 becomes two entries, A with id 3 and then B with id 2. The later A
// replaces the id but does not move to the end.
TEST_F(LoginFrame, ARepeatedSpaceNameKeepsItsPlaceAndTakesTheLaterId) {
  start_server({"--fault", R"({"status": 200, "path": "/spaces/api/v1/spaces", "body": [
    {"name": "A", "id": "1"}, {"name": "B", "id": "2"}, {"name": "A", "id": "3"}]})"});
  write_ini(section("Lab 7", "lab-7"));
  open_window();
  ASSERT_TRUE(log_in());
  ASSERT_EQ(spaces().count(), 2);
  EXPECT_EQ(spaces().itemText(0), "A");
  QTest::mouseClick(&button("enter"), Qt::LeftButton);
  EXPECT_EQ(setting("spaceId").str(), "3");
}

TEST_F(LoginFrame, ABrokenConfigurationStillShowsTheFrameAndSaysWhatIsWrong) {
  start_server();
  write_ini("[Lab 7]\nenv_id = 1\nthis line is not INI\n");
  open_window();
  EXPECT_EQ(environments().count(), 0);
  EXPECT_TRUE(message().contains(QString::fromStdString((home / ".tavelornQOR.ini").string())))
      << message().toStdString();
  EXPECT_TRUE(message().contains("this line is not INI")) << message().toStdString();

  // Add New must not replace a file it could not read.
  const fs::path other = dir.write("elsewhere/lab.ini", section("Lab 7", "lab-7"));
  ui::dialogs::testing::set_next_file_name(QString::fromStdString(other.string()));
  QTest::mouseClick(&button("addNew"), Qt::LeftButton);
  // The broken file must be unchanged to the last character, so that the tester can still repair
  // it by hand.
  EXPECT_EQ(test::read_file(home / ".tavelornQOR.ini"), "[Lab 7]\nenv_id = 1\nthis line is not INI\n");
  gui.reset();

  // One incomplete section must not hide the others: Lab 7 is listed, and the message names the
  // section left out and the key it lacks.
  write_ini(section("Lab 7", "lab-7") + "[half]\nenv_id = 2\nhost_url = http://x\n");
  open_window();
  EXPECT_EQ(environments().count(), 1);
  EXPECT_EQ(message(), "The section [half] has no env_name, so it is not listed.");
}

TEST_F(LoginFrame, ReturnLogsInThenEnters) {
  start_server();
  write_ini(section("Lab 7", "lab-7"));
  open_window();
  environments().setFocus();
  QTest::keyClick(&environments(), Qt::Key_Return);
  EXPECT_EQ(message(), "Logging in...");
  // The list of spaces is enabled only when the answer has arrived, so the second Return has to
  // wait for it.
  ASSERT_TRUE(gui_eventually([&] { return spaces().isEnabled(); }));
  QTest::keyClick(&spaces(), Qt::Key_Return);
  EXPECT_EQ(shown_frame(), &gui->mainFrame());
}

TEST_F(LoginFrame, LogoutEmptiesTheSpacesAndReturnDoesNothingUntilTheEnvironmentChanges) {
  start_server();
  write_ini(section("Lab 7", "lab-7"));
  open_window();
  enter();
  QTest::mouseClick(&button("logout"), Qt::LeftButton);
  EXPECT_EQ(shown_frame(), &gui->loginFrame());
  EXPECT_EQ(spaces().count(), 0);
  EXPECT_FALSE(spaces().isEnabled());
  EXPECT_FALSE(button("enter").isEnabled());
  // Return right after a logout must not log the tester in again, so neither the frame nor the
  // message may change to a login.
  QTest::keyClick(&environments(), Qt::Key_Return);
  EXPECT_EQ(shown_frame(), &gui->loginFrame());
  EXPECT_NE(message(), "Logging in...");

  // Choosing the environment again makes Return log in.
  QTest::keyClick(&environments(), Qt::Key_Down);
  // With a single section there is no further entry for Down to move to, so the signal stands for
  // choosing the same environment again.
  emit environments().activated(environments().currentIndex());
  QTest::keyClick(&environments(), Qt::Key_Return);
  EXPECT_EQ(message(), "Logging in...");
  ASSERT_TRUE(gui_eventually([&] { return spaces().isEnabled(); }));
}

}  // namespace
}  // namespace qor::gui_test
