// The Debian package as a user gets it: CPack made it from this build, dpkg-deb unpacks it into a
// temporary root, and the program installed there runs from there.
#include "session_fixture.hpp"
#include "support/child_process.hpp"

#include <csignal>
#include <filesystem>

namespace qor::agent {
namespace {

namespace fs = std::filesystem;

constexpr const char* PROGRAM = "tavelornQORDesignAgent";

std::string run_checked(const std::vector<std::string>& argv) {
  const auto result = test::run_process(argv);
  EXPECT_EQ(result.exit_code, 0) << argv.front() << ": " << result.out << result.err;
  return result.out;
}

// The package the test run made (the "package" fixture), unpacked once for the tests of a program.
class InstalledPackage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    work = std::make_unique<test::TempDir>();
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(PACKAGE_DIR, error)) {
      if (entry.path().extension() == ".deb") deb = entry.path();
    }
    if (!deb.empty()) run_checked({"dpkg-deb", "-x", deb.string(), (*work / "root").string()});
  }
  static void TearDownTestSuite() { work.reset(); }

  void SetUp() override { ASSERT_FALSE(deb.empty()) << "cpack made no package"; }

  static fs::path root() { return *work / "root"; }
  static fs::path program() { return root() / "usr" / "bin" / PROGRAM; }
  static std::string field(const std::string& name) { return run_checked({"dpkg-deb", "-f", deb.string(), name}); }

  // The environment of a user with an empty home of its own.
  std::map<std::string, std::string> user_environment() const {
    auto env = process::current_environment();
    env["HOME"] = (home / "home").string();
    env["AGENT_LOG_FILE"] = (home / "log.txt").string();
    for (const char* name : {"QOR_HOST_URL", "QOR_TOKEN_URL", "QOR_TVF_CLIENT_ID", "QOR_TVF_CLIENT_SECRET",
                             "QOR_EXEC_ENV_ID", "QOR_EXEC_ENV_NAME", "QOR_VERIFY_SSL", "QOR_CERTIFICATE",
                             "TAVDRIVE_PORT", "JOURNAL_STREAM"})
      env.erase(name);
    return env;
  }

  static std::string output_of(process::ChildProcess& child) {
    std::string text;
    while (auto line = child.read_line()) text += *line + "\n";
    return text;
  }

  void TearDown() override {
    if (!agent || agent->poll()) return;
    test::kill_process_tree(agent->pid());
    agent->wait();
  }

  static inline std::unique_ptr<test::TempDir> work;
  static inline fs::path deb;
  test::TempDir home;
  std::unique_ptr<process::ChildProcess> agent;
};

TEST_F(InstalledPackage, IsNamedAndVersionedFromTheProductAndDependsOnTheLibrariesItLinks) {
  EXPECT_EQ(field("Package"), "tavelorn-qor-design-agent\n");
  EXPECT_EQ(field("Version"), std::string(QOR_VERSION) + "\n");
  const std::string depends = field("Depends");
  for (const char* library : {"libqt6widgets6", "libcurl4", "libssl3", "libarchive13", "libpng16-16"})
    EXPECT_NE(depends.find(library), std::string::npos) << library << " missing in: " << depends;
}

TEST_F(InstalledPackage, PutsTheProgramItsPicturesTheDesktopEntryIconsAndTheUnitInTheirPlaces) {
  const fs::path usr = root() / "usr";
  std::vector<fs::path> expected{usr / "bin" / PROGRAM,
                                 usr / "share" / PROGRAM / "resources" / "QOR_Agent_Logo.png",
                                 usr / "share" / PROGRAM / "resources" / "ai_circle_x64-x16.ico",
                                 usr / "share" / "applications" / (std::string(PROGRAM) + ".desktop"),
                                 usr / "lib" / "systemd" / "user" / (std::string(PROGRAM) + "@.service")};
  for (const char* size : {"16x16", "32x32", "48x48", "64x64", "128x128", "256x256"})
    expected.push_back(usr / "share" / "icons" / "hicolor" / size / "apps" / (std::string(PROGRAM) + ".png"));
  for (const auto& path : expected) EXPECT_TRUE(fs::is_regular_file(path)) << path;

  const std::string unit = test::read_file(usr / "lib" / "systemd" / "user" / (std::string(PROGRAM) + "@.service"));
  EXPECT_NE(unit.find("ExecStart=/usr/bin/tavelornQORDesignAgent --headless --env-id %I\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("Restart=on-failure\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("KillSignal=SIGTERM\n"), std::string::npos) << unit;
}

// systemd-analyze checks the unit as systemd would load it, with the program it names installed
// (the check looks for ExecStart's program on this machine, so it gets the unpacked one's path).
TEST_F(InstalledPackage, TheUnitPassesSystemdsOwnCheck) {
  if (!fs::exists("/usr/bin/systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  const fs::path unit = root() / "usr" / "lib" / "systemd" / "user" / (std::string(PROGRAM) + "@.service");
  std::string text = test::read_file(unit);
  const std::string installed = "/usr/bin/" + std::string(PROGRAM);
  text.replace(text.find(installed), installed.size(), program().string());
  const fs::path checked = home.write(std::string(PROGRAM) + "@lab-7.service", text);
  // A user manager needs a runtime folder; the check needs nothing else of a login session.
  test::ProcessOptions options;
  options.env["XDG_RUNTIME_DIR"] = home.write("runtime/.keep", "").parent_path().string();
  const auto result = test::run_process({"/usr/bin/systemd-analyze", "verify", "--user", checked.string()}, options);
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_EQ(result.err.find(checked.filename().string()), std::string::npos) << result.err;
}

TEST_F(InstalledPackage, TheInstalledProgramAnswersHelp) {
  const auto result = test::run_process({program().string(), "--help"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out.rfind("usage: tavelornQORDesignAgent", 0), 0u) << result.out;
}

// Its pictures come from the package's share folder: an installed program never looks in the
// source tree it was built from, so a missing picture would show as the icon's fallback text.
TEST_F(InstalledPackage, TheInstalledWindowFindsItsPicturesInTheShareFolder) {
  auto env = user_environment();
  env["QT_QPA_PLATFORM"] = "offscreen";
  agent = process::ChildProcess::spawn({.argv = {program().string()}, .environment = env, .capture_output = true});
  std::string output;
  while (auto line = agent->read_line()) {
    output += *line + "\n";
    if (line->starts_with("Loading ")) break;
  }
  ASSERT_NE(output.find("Loading "), std::string::npos) << output;
  // The icon is set before the settings are loaded.
  ::kill(agent->pid(), SIGTERM);
  output += output_of(*agent);
  EXPECT_EQ(agent->wait(), 0) << output;
  EXPECT_EQ(output.find("Could not load icon."), std::string::npos) << output;
}

TEST_F(InstalledPackage, TheInstalledProgramRunsAHeadlessSessionAgainstTheSandbox) {
  ServerSide server;
  const int drive_port = test::free_port();
  const auto ini = home.write("home/.tavelornQOR.ini",
                              "[Lab 7]\nenv_id = lab-7\nenv_name = Lab 7\nhost_url = " + server.url() +
                                  "\ntoken_url = " + server.token_url() + "\ntvf_client_id = " + CLIENT_ID +
                                  "\ntvf_client_secret = " + CLIENT_SECRET + "\nverify_ssl = 0\n");
  server.play({Json{{"wait_registrations", 1}}, Json{{"wait_listening", drive_port}},
               Json{{"send", Json{{"cmd", "execute"}, {"arg", "put 'installed'"}, {"tavDriveMsgIdent", 1}}}},
               Json{{"wait_reply", 1}}, Json{{"error", "session over"}}});
  agent = process::ChildProcess::spawn(
      {.argv = {program().string(), "--headless", "--env-id", "lab-7", "-p", std::to_string(drive_port), "-e",
                TVF_SIM, "--suite-root-folder", (home / "suites").string(), "--no-tvfgui"},
       .environment = user_environment(),
       .capture_output = true});
  const std::string output = output_of(*agent);
  EXPECT_EQ(agent->wait(), 0) << output;
  EXPECT_EQ(server.reply_to(1)["agentName"], "Lab 7");
  EXPECT_NE(output.find("ERROR session over"), std::string::npos) << output;
}

}  // namespace
}  // namespace qor::agent
