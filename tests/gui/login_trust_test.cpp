// What the window trusts at login: TLS checking stays on unless the environment plainly switches
// it off, an unprotected connection is named in a warning, and what servers answer is shown as
// plain text, never laid out as links or markup.
#include "window_fixture.hpp"

#include <QApplication>
#include <QTimer>

namespace qor::gui_test {
namespace {

using LoginTrust = WindowFixture;

const std::string MARKUP = "<a href=\"https://evil.example\">Click here to re-enter your password</a><b>!</b>";

// A section for the running sandbox with the TLS setting given.
std::string section_with(const ServerSide& server, const std::string& tls_setting) {
  return "[Lab 7]\nenv_id = lab-7\nenv_name = Lab 7\nhost_url = " + server.url() +
         "\ntoken_url = " + server.token_url() + "\ntvf_client_id = " + CLIENT_ID +
         "\ntvf_client_secret = " + CLIENT_SECRET + "\n" + tls_setting;
}

TEST_F(LoginTrust, TlsCheckingStaysOnUnlessTheSettingPlainlySaysOff) {
  const struct {
    const char* setting;
    bool logs_in;
    std::string warning;
  } cases[] = {
      {"verify_ssl = true\n", false, ""},
      {"verify_ssl = YES\n", false, ""},
      {"verify_ssl = ture\n", false, "The setting [verify_ssl] has the value 'ture'"},
      {"verify_ssl = Off\n", true, "Login: TLS certificate checking is off (verify_ssl), so any server can pose as "},
  };
  int round = 0;
  for (const auto& [setting, logs_in, warning] : cases) {
    SCOPED_TRACE(setting);
    start_server({"--tls-dir", (dir / ("tls" + std::to_string(round++))).string(), "--space", SPACE_ZETA + ":Zeta"});
    write_ini(section_with(*server, setting));
    open_window();
    QTest::mouseClick(&button("login"), Qt::LeftButton);
    ASSERT_TRUE(gui_eventually([&] { return message().startsWith("Failed") || message().startsWith("Please"); }));
    EXPECT_EQ(message().startsWith("Please select a Space"), logs_in) << message().toStdString();
    if (!warning.empty()) {
      EXPECT_TRUE(log_shows(warning)) << log.text();
    }
    gui.reset();
  }
}

TEST_F(LoginTrust, APlainHttpServerIsNamedInAWarning) {
  start_server();
  write_ini(section_with(*server, "verify_ssl = 1\n"));
  open_window();
  ASSERT_TRUE(log_in()) << message().toStdString();
  EXPECT_TRUE(log_shows("[WARNI] Login: " + server->url() + " is reached without TLS")) << log.text();
}

TEST_F(LoginTrust, AServersAnswerIsShownAsPlainText) {
  start_server(
      {"--fault",
       json::compact(Json{{"status", 500}, {"path", "/spaces/api/v1/spaces"}, {"body", Json{{"detail", MARKUP}}}})});
  write_ini(section("Lab 7", "lab-7"));
  open_window();
  QTest::mouseClick(&button("login"), Qt::LeftButton);
  ASSERT_TRUE(gui_eventually([&] { return message().startsWith("Failed to fetch Spaces"); }));
  const auto& label = widget<QLabel>("message");
  EXPECT_EQ(label.textFormat(), Qt::PlainText);
  EXPECT_TRUE(label.text().endsWith(QString::fromStdString(MARKUP))) << label.text().toStdString();
}

TEST_F(LoginTrust, MessageBoxesShowTheirTextAsPlainText) {
  ui::dialogs::testing::answer_in_person();
  Qt::TextFormat format = Qt::AutoText;
  QString shown;
  // Looks at the box once it is up, then closes it as a person would.
  QTimer looker;
  QObject::connect(&looker, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    looker.stop();
    format = box->textFormat();
    shown = box->text();
    box->accept();
  });
  looker.start(10);
  ui::dialogs::show_error(nullptr, "Manage Suites", QString::fromStdString(MARKUP));
  ui::dialogs::testing::answer_automatically();
  EXPECT_EQ(shown.toStdString(), MARKUP);
  EXPECT_EQ(format, Qt::PlainText);
}

}  // namespace
}  // namespace qor::gui_test
