// qor-suites as a lab machine or a pipeline runs it: the dialog's operations from the command
// line, their exit statuses and messages, and what the program loads.
#include "suites_cli_fixture.hpp"
#include "terminal.hpp"

#include "base/process.hpp"
#include "base/text.hpp"

#include <gmock/gmock.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;

// Every file of a suite folder except ".vam/", by path below it.
Files files_of(const fs::path& suite) {
  Files files;
  for (auto it = fs::recursive_directory_iterator(suite); it != fs::recursive_directory_iterator(); ++it) {
    // A plain continue would still let the next step descend into ".vam"; switching off the
    // pending recursion keeps the whole folder out of the result, at whatever depth it lies.
    if (it->is_directory() && it->path().filename() == ".vam") {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    // Paths are relative to the suite and written with '/', so copies under different roots get
    // equal keys and can be compared as maps; binary mode keeps the bytes as stored.
    files[it->path().lexically_relative(suite).generic_string()] =
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  return files;
}

// Two folders play two machines: one downloads, edits and uploads, the other then downloads, and
// both must end with the same files. Each step builds on the one before it, so the exit statuses
// are asserted and not merely expected.
TEST_F(SuitesCli, AChangedSuiteUploadedIsUpToDateAndComesDownWithTheSameBytesElsewhere) {
  store.seed_suite("Login.suite", 1);
  const fs::path first = store.root.path();
  TempDir second;

  auto result = run_in(first, {"download", "Login.suite"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "Downloaded version version-1 of suite Login.suite\n");
  // Not a terminal: plain lines, no bar redrawn in place.
  EXPECT_THAT(result.err, HasSubstr("Downloading version-1 of Login.suite"));
  EXPECT_THAT(result.err, ::testing::Not(HasSubstr("\r")));

  store.write_files("Login.suite", {{"Scripts/Main.script", "Click \"Changed\"\n"}, {"Scripts/New.script", "new\n"}});
  result = run_in(first, {"status", "Login.suite", "--json"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const auto status = json_of(result);
  EXPECT_EQ(status.at("state"), "Changed locally");
  EXPECT_EQ(status.at("can_upload"), true);
  EXPECT_EQ(status.at("changes"), nlohmann::json::parse(R"([{"path": "Scripts/Main.script", "change": "modified"},
                                                             {"path": "Scripts/New.script", "change": "added"}])"));

  // Without --version the program picks the name itself: version-1 is the latest, so the upload
  // becomes version-2.
  result = run_in(first, {"upload", "Login.suite"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "Suite successfully uploaded: Login.suite version-2\n");

  // Options before and after the command alike.
  result = run({"-f", ini.string(), "--env-id", "lab-7", "list", "--json", "--space", "Suites", "--suite-root-folder",
                first.string()});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const auto list = json_of(result);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].at("name"), "Login.suite");
  EXPECT_EQ(list[0].at("state"), "Up to date");
  EXPECT_EQ(list[0].at("local_version"), "version-2");
  EXPECT_EQ(list[0].at("remote_version"), "version-2");
  EXPECT_EQ(list[0].at("author"), "service-account-" + CLIENT_ID);

  result = run_in(second.path(), {"download", "Login.suite"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "Downloaded version version-2 of suite Login.suite\n");
  EXPECT_EQ(files_of(second.path() / "Login.suite"), files_of(first / "Login.suite"));
}

TEST_F(SuitesCli, TheListIsATableWithTheDialogsColumns) {
  FourSuites suites(store);
  const auto result = run_in(store.root.path(), {"list"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::vector<std::string> lines;
  std::istringstream in(result.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 5u) << result.out;
  EXPECT_THAT(lines[0], ::testing::StartsWith("Suite           State              Local Version  Remote Version"));
  EXPECT_THAT(lines[1], ::testing::StartsWith("Checkout.suite  No remote version"));
  EXPECT_THAT(lines[2], ::testing::StartsWith("Login.suite     Up to date         version-2      version-2"));
  // Lowercase payments.suite stands between Login.suite and Reports.suite, so the order ignores
  // case; sorted by bytes it would come last.
  EXPECT_THAT(lines[3], ::testing::StartsWith("payments.suite  Out of date        version-1      version-2"));
  EXPECT_THAT(lines[4], ::testing::StartsWith("Reports.suite   No local version                  version-3"));
  // Every row's columns start where the headings' do.
  const auto column = lines[0].find("Remote Version Author");
  // The search above includes the word Author, so it finds the fifth heading and not the Remote
  // Version one before it. Rows start at 2 because row 1, Checkout.suite, has no remote version.
  // The substring runs to the end of the row, so nothing may follow the author.
  for (std::size_t i = 2; i < lines.size(); ++i) EXPECT_EQ(lines[i].substr(column), "alice") << lines[i];
}

// Status 2 stands for a command line or settings that cannot be used, status 1 for a well-formed
// command whose operation is refused or fails.
TEST_F(SuitesCli, CommandsThatCannotBeDoneEndWithTheirStatusAndTheReason) {
  store.seed_suite("Login.suite", 1);
  ASSERT_EQ(run_in(store.root.path(), {"download", "Login.suite"}).exit_code, 0);
  const struct {
    std::vector<std::string> arguments;
    int exit_code;
    std::string message;
  } cases[] = {
      {{}, 2, "no command given"},
      {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
      {{"status"}, 2, "status needs the name of a suite"},
      {{"list", "Login.suite"}, 2, "unexpected argument 'Login.suite'"},
      {{"list", "--bogus"}, 2, "unrecognised option '--bogus'"},
      {{"list", "--overwrite"}, 2, "--overwrite goes with download only"},
      {{"upload", "Login.suite", "--json"}, 2, "--json goes with spaces, list and status only"},
      {{"download", "Login.suite", "--overwrite", "--keep-local-changes"}, 2, "exclude each other"},
      {{"list", "-f", ini.string(), "--env-id", "lab-9", "--suite-root-folder", store.root.path().string()},
       2,
       "Cannot use the execution environment: [host_url] not found"},
      {{"list", "-f", "/no/such.ini", "--env-id", "lab-7"},
       2,
       "Cannot use the execution environment: The configuration file '/no/such.ini' (given with -f or "
       "QOR_AGENT_CONFIG_FILE) does not exist"},
      {{"status", "Nowhere.suite"}, 1, "No suite Nowhere.suite in the space Suites"},
      {{"list", "-f", ini.string(), "--env-id", "lab-7", "--space", "Elsewhere", "--suite-root-folder",
        store.root.path().string()},
       1,
       "No space Elsewhere among the spaces of this environment: Suites, Shared space"},
      {{"upload", "Login.suite"}, 1, "The selected local suite is up to date with the remote version."},
      {{"download", "Reports.suite"}, 1, "Failed to download suite: Unknown remote suite Reports.suite"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    // A case with -f as its second argument brings its own options and runs as it stands; the
    // others get the fixture's valid ones added. The size is tested first because the first case
    // has no arguments at all.
    const auto result =
        c.arguments.size() > 1 && c.arguments[1] == "-f" ? run(c.arguments) : run_in(store.root.path(), c.arguments);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    EXPECT_THAT(result.err, HasSubstr(c.message));
    EXPECT_EQ(result.out, "");
  }
}

TEST_F(SuitesCli, AnUploadTakesTheDialogsNameRules) {
  store.seed_suite("Login.suite", 2);
  ASSERT_EQ(run_in(store.root.path(), {"download", "Login.suite"}).exit_code, 0);
  // An unchanged suite would be refused as up to date, so a change is needed before the name rules
  // can show.
  store.write_files("Login.suite", {{"Scripts/Main.script", "changed\n"}});
  for (const auto& [version, message] : std::vector<std::pair<std::string, std::string>>{
           {"version-1", "Version version-1 already exists"},
           {"", "Please enter a version name"},
           {"release/3", "Version names cannot contain \"/\""},
           {std::string(51, 'v'), "Version names have at most 50 characters"}}) {
    // An empty argument after --version counts as a name that was given and is refused, whereas
    // leaving the option out lets the program choose one. The name of 51 characters is one past
    // the limit of 50.
    const auto result = run_in(store.root.path(), {"upload", "Login.suite", "--version", version});
    EXPECT_EQ(result.exit_code, 1) << version;
    EXPECT_THAT(result.err, HasSubstr(message));
  }
  // The refused attempts left the local change in place, so the same suite can still be uploaded;
  // a blank inside a name is accepted.
  const auto result = run_in(store.root.path(), {"upload", "Login.suite", "--version", "release 3"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "Suite successfully uploaded: Login.suite release 3\n");
}

TEST_F(SuitesCli, ADownloadOverLocalChangesTouchesNothingUntilToldWhatBecomesOfThem) {
  store.seed_suite("Login.suite", 1, "2026-11-02T09:30:00+00:00", {{"Data/users.csv", "alice\n"}});
  ASSERT_EQ(run_in(store.root.path(), {"download", "Login.suite"}).exit_code, 0);
  store.write_files("Login.suite", {{"Data/users.csv", "alice\nbob\n"}});
  const auto before = files_of(store.suite_dir("Login.suite"));

  auto result = run_in(store.root.path(), {"download", "Login.suite"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_THAT(result.err, HasSubstr("The suite Login.suite already exists on your local disk with changes"));
  EXPECT_THAT(result.err, HasSubstr("modified Data/users.csv"));
  EXPECT_EQ(files_of(store.suite_dir("Login.suite")), before);

  // Keeping the changes also leaves something for the --overwrite run below to replace.
  result = run_in(store.root.path(), {"download", "Login.suite", "--keep-local-changes"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(files_of(store.suite_dir("Login.suite")).at("Data/users.csv"), "alice\nbob\n");

  result = run_in(store.root.path(), {"download", "--overwrite", "Login.suite"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(files_of(store.suite_dir("Login.suite")).at("Data/users.csv"), "alice\n");

  // Files that are only missing come back without a question, and the tester is told.
  fs::remove(store.suite_dir("Login.suite") / "Data/users.csv");
  result = run_in(store.root.path(), {"download", "Login.suite"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_THAT(result.err, HasSubstr("Login.suite misses 1 file(s) of its version; they are fetched again"));
  EXPECT_EQ(files_of(store.suite_dir("Login.suite")).at("Data/users.csv"), "alice\n");
}

TEST_F(SuitesCli, TheSpacesOfTheEnvironment) {
  auto result = run_in(store.root.path(), {"spaces", "--json"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_THAT(json_of(result), ::testing::Contains(nlohmann::json{{"name", "Suites"}, {"id", SUITE_SPACE_ID}}));
  result = run_in(store.root.path(), {"spaces"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // The name column fits its longest name plus two blanks: Shared space has 12 characters, which
  // makes 14, so 8 blanks follow the 6 characters of Suites.
  EXPECT_THAT(result.out, HasSubstr("Suites        " + SUITE_SPACE_ID));
}

TEST_F(SuitesCli, HelpReadsLikeAManualPageAndTheProgramLoadsNoQt) {
  // Help is asked for without any environment options, alone and after a command, so missing
  // settings must not get in its way.
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--help"}, {"list", "-h"}}) {
    const auto result = run(arguments);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_THAT(result.out, ::testing::StartsWith("NAME\n    qor-suites - "));
    // Each heading must fill a line of its own; NAME is left out here because it opens the text,
    // with no newline before it.
    for (const char* section : {"SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "ENVIRONMENT", "EXIT STATUS"})
      EXPECT_THAT(result.out, HasSubstr(std::string("\n") + section + "\n"));
  }
  const auto libraries = run_process({"ldd", QOR_SUITES_EXE});
  ASSERT_EQ(libraries.exit_code, 0) << libraries.err;
  EXPECT_THAT(libraries.out, ::testing::Not(HasSubstr("Qt")));
}

TEST_F(SuitesCli, CtrlCStopsADownloadCleanlyAndTheNextRunFinishesIt) {
  constexpr std::size_t BIG = 20'000'000;
  std::string big(BIG, '\0');
  // The letters a to w repeat every 23 bytes, so the content depends on the position: byte
  // 10,000,000 is an 'o' (remainder 14), and a second run that appended the file from its start
  // would put an 'a' there and fail the comparison.
  for (std::size_t at = 0; at < BIG; ++at) big[at] = static_cast<char>('a' + at % 23);
  const auto asset_id = store.seed_suite("Big.suite", 1, "2026-11-02T09:30:00+00:00", {{"Data/big.bin", big}});
  // The sandbox is asked about requests and given faults by path, so the server path of this one
  // file is looked up in the version's index.
  const auto entry =
      store.manager->client().get_index(assets::Uuid(asset_id), "version-1")->get_entry("Data/big.bin").value();
  const std::string big_on_server = "/assets" + entry.remote_path.value();
  // Half the file comes, then the link stays silent until the program is stopped.
  store.sandbox.add_fault({{"path", big_on_server}, {"stall_after_bytes", BIG / 2}});

  auto download = process::ChildProcess::spawn(
      {.argv = {QOR_SUITES_EXE, "download", "Big.suite", "-f", ini.string(), "--env-id", "lab-7", "--space", "Suites",
                "--suite-root-folder", store.root.path().string()},
       .environment = changed_environment(environment())});
  for (int i = 0; i < 1500 && store.sandbox.requests(big_on_server).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // A logged request does not say that its bytes have arrived; the pause, after a wait of at most
  // 1500 times 20 ms, gives the first half time to reach the partial file, whose size the last
  // check depends on.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ::kill(download->pid(), SIGINT);
  // The output is read to its end before the wait, so the child cannot block on a full pipe while
  // the test waits for its exit.
  std::string output;
  while (auto line = download->read_line()) output += *line + "\n";
  EXPECT_EQ(download->wait(), 1) << output;
  EXPECT_THAT(output, HasSubstr("Failed to download suite: Download cancelled"));
  // The half file must not appear under its real name, where it could pass for a complete one; it
  // stays below ".vam" for the next run.
  EXPECT_FALSE(fs::exists(store.suite_dir("Big.suite") / "Data/big.bin"));
  EXPECT_TRUE(fs::exists(store.suite_dir("Big.suite") / ".vam/partial/Data/big.bin.part"));

  store.sandbox.clear_requests();
  const auto result = run_in(store.root.path(), {"download", "Big.suite"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(files_of(store.suite_dir("Big.suite")).at("Data/big.bin"), big);
  const auto requests = store.sandbox.requests(big_on_server);
  ASSERT_EQ(requests.size(), 1u);
  // 206 is the answer to a request for a range, and 20,000,000 - 10,000,000 = 10,000,000 bytes
  // show that the whole first half was reused.
  EXPECT_EQ(requests[0].at("status"), 206);
  EXPECT_EQ(requests[0].at("body_bytes"), BIG - BIG / 2);
}

}  // namespace
}  // namespace qor::test

namespace qor::test {
namespace {

TEST_F(SuitesCli, TheTransferLineFitsTheTerminalAtEveryWidth) {
  // The name has 45 characters and the words before it take 25, together 70: too long for 40
  // columns, with 10 left at 80 and ample room at 200.
  const std::string name = "Quarterly-regression-reports-of-the-lab.suite";
  Files files;
  for (const char* path : {"Data/a.bin", "Data/b.bin", "Data/c.bin", "Data/d.bin"})
    files[path] = std::string(200'000, 'x');
  store.seed_suite(name, 2, "2026-11-02T09:30:00+00:00", files);
  // Each request is answered a little late, so that the line is redrawn while its figures change.
  store.sandbox.add_fault({{"status", 0}, {"delay_ms", 150}, {"count", -1}, {"path", "/assets"}});

  for (const unsigned short columns : {40, 80, 200}) {
    SCOPED_TRACE(columns);
    // A fresh root for each width makes the program fetch all files again; in a shared one the
    // second run would find them in place.
    const TempDir root;
    const auto out = home / "out.txt";
    // The shell sends standard output to a file and leaves standard error on the terminal, so the
    // result message stays off the screen. The argument after the script is $0, the program, and
    // the rest are "$@"; exec replaces the shell, so the exit status is the program's.
    const auto run = run_in_terminal(
        {"/bin/sh", "-c", "exec \"$0\" \"$@\" >\"$OUT\"", QOR_SUITES_EXE, "download", name, "-f", ini.string(),
         "--env-id", "lab-7", "--space", "Suites", "--suite-root-folder", root.path().string()},
        [&] {
          auto variables = changed_environment(environment());
          variables["OUT"] = out.string();
          return variables;
        }(),
        columns);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const Screen screen = replay(run.output, columns);
    EXPECT_EQ(screen.wraps, 0u) << run.output;
    const auto line = std::find_if(screen.rows.begin(), screen.rows.end(),
                                   [](const std::string& row) { return row.starts_with("Downloading version-2 of"); });
    ASSERT_NE(line, screen.rows.end()) << run.output;
    // Stricter than counting wraps: a line of exactly 40 characters would fill 40 columns without
    // wrapping, but here 39 is the most.
    EXPECT_LT(text::utf8_length(*line), columns) << *line;
    EXPECT_THAT(*line, ContainsRegex(" [0-9]+/[0-9]+ files")) << "the files are the last figure to go";
    if (columns == 200) {
      EXPECT_THAT(*line, ContainsRegex(name + " \\[#{30}\\] [0-9]+/[0-9]+ files [0-9.]+ kB/[0-9.]+ kB"));
    } else if (columns == 40) {
      // The name is shortened with an ellipsis, and the end anchor shows that the kilobytes are
      // gone.
      EXPECT_THAT(*line, ContainsRegex("\\.\\.\\. [0-9]+/[0-9]+ files$"));
    }
    EXPECT_THAT(read_file(out), HasSubstr(name));
  }
}

}  // namespace
}  // namespace qor::test
