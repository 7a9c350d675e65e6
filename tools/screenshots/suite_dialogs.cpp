/*
 * Drives the real suite dialogs against a sandbox server started for the purpose and saves a
 * picture of each state. It signs in, prepares a local root folder through the same asset manager
 * that the dialog uses, then selects suites and clicks as a user would. The dialog works on while
 * events are processed, so each step waits for it to become idle before the next one or the
 * picture. The slow download comes last, because its delay rule is added to the running server.
 */
#include "suite_dialogs.hpp"

#include "asset_manager/client/create_asset_manager.hpp"
#include "base/json_text.hpp"
#include "iam/auth/auth_config.hpp"
#include "iam/auth/token_manager.hpp"
#include "support/sandbox_process.hpp"
#include "support/temp_dir.hpp"
#include "ui/changed_files_frame.hpp"
#include "ui/existing_suite_dialog.hpp"
#include "ui/manage_suites_dialog.hpp"
#include "ui/suite_list_frame.hpp"
#include "ui/transfer_progress_bar.hpp"
#include "ui/upload_dialog.hpp"
#include "utils/http_session.hpp"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTreeWidget>

#include <fstream>
#include <iostream>

namespace qor::screenshots {
namespace {

namespace fs = std::filesystem;
using ui::ManageSuitesDialog;

// The upper limit for one wait, 30 seconds; a wait ends as soon as its condition holds.
constexpr int WAIT_MS = 30000;

void write_file(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// The root folder of the pictures: a suite in every state.
//   Checkout.suite  only on disk
//   Login.suite     the latest version: up to date
//   Payments.suite  an older version: out of date
//   Reports.suite   only on the server
//   Search.suite    the latest version with local changes
void make_root_folder(const assets::AssetManager& vam, const fs::path& root) {
  // Looks a suite up by name and takes the first match; at(0) throws when the server has none,
  // which ends the run.
  const auto suite_id = [&](const std::string& name) {
    return *vam.list_assets(false, name, std::string("TVF Suite")).at(0).id;
  };
  write_file(root / "Checkout.suite/SuiteInfo", "\xEF\xBB\xBF{helperSuitesInfo = (); helpedSuitesInfo = (); }");
  write_file(root / "Checkout.suite/Scripts/Checkout.script", "Click \"Cart\"\nClick \"Checkout\"\n");
  write_file(root / "Checkout.suite/Scripts/Address/Shipping.script", "TypeText \"1 Main Street\"\n");
  write_file(root / "Checkout.suite/Results/Run 1/log.txt", "results are not uploaded");
  vam.download_asset(root, {.asset_id = suite_id("Login.suite")});
  vam.download_asset(root, {.asset_id = suite_id("Payments.suite"), .version_name = "version-1"});
  vam.download_asset(root, {.asset_id = suite_id("Search.suite")});
  // The edits follow the download, which would otherwise supply the very content they are meant to
  // differ from.
  write_file(root / "Search.suite/Scripts/Search.script", "Click \"SearchBox\"\nTypeText \"invoices 2026\"\n");
  write_file(root / "Search.suite/Scripts/Filters/By status.script", "Click \"Filter\"\nClick \"Open\"\n");
  write_file(root / "Search.suite/Scripts/Saved searches/Weekly.script", "Click \"Saved\"\nClick \"Weekly\"\n");
  // fs::remove does not throw for a missing file, so a name that no longer matches the seeded
  // suite would go unnoticed here.
  fs::remove(root / "Search.suite/Scripts/Filters/By owner.script");
}

// Takes an enabled Close button as the sign that no work is running. False means that the time ran
// out.
bool wait_idle(const ManageSuitesDialog& dialog) {
  return QTest::qWaitFor([&] { return dialog.button_close()->isEnabled(); }, WAIT_MS);
}

// Makes the suite with exactly this name in the first column current and waits for the work that
// this sets off. False when there is no such row or the dialog stays busy.
bool select(ManageSuitesDialog& dialog, const std::string& name) {
  auto* tree = dialog.widget_suites()->tree();
  const auto found = tree->findItems(QString::fromStdString(name), Qt::MatchExactly, 0);
  if (found.isEmpty()) return false;
  tree->setCurrentItem(found.front());
  return wait_idle(dialog);
}

// Posts the rule to the sandbox's control path as JSON. The response is not examined.
void add_fault(const std::string& sandbox_url, const json::Json& rule) {
  utils::HttpRequest request;
  request.method = "POST";
  request.url = sandbox_url + "/_sandbox/faults";
  request.body = json::compact(rule);
  request.headers.set("Content-Type", "application/json");
  utils::create_requests_session(true)->send(request);
}

}  // namespace

bool suite_dialogs(const SaveFunction& save) {
  // Declared first and so destroyed last: the dialog and the asset manager are gone before their
  // server stops.
  test::SandboxProcess sandbox(QOR_SANDBOX, {"--seed", QOR_SOURCE_DIR "/tools/qor-sandbox/demo-suites.json"});
  auto auth = iam::AuthConfig::from_token_url(sandbox.url() + "/realms/qor/protocol/openid-connect/token");
  // Copied now because auth is moved from in the next statement, where .config is initialised
  // before .realm.
  auto realm = auth.KEYCLOAK_REALM;
  auto tokens = iam::TokenManager::client_credentials_grant("qor-agent", "qor-agent-secret",
                                                            {.config = std::move(auth), .realm = realm});
  const auto netloc = sandbox.url().substr(sandbox.url().find("://") + 3);
  const auto vam = assets::create_asset_manager(netloc, false, true, std::nullopt, std::nullopt, std::move(tokens));
  test::TempDir root;
  // The folder must be filled before the dialog is built on it, so that its first listing shows
  // the states.
  make_root_folder(*vam, root.path());

  ManageSuitesDialog dialog(nullptr, vam, root.path().string());
  dialog.show();
  // Each step needs the one before it, so the chain stops at the first failure.
  bool ok = wait_idle(dialog) && select(dialog, "Payments.suite") && save(dialog, "manage-suites");
  ok = select(dialog, "Search.suite") && save(dialog, "manage-suites-changes") && ok;

  // Lives on the stack although it has a parent: declared after dialog, it is destroyed first, so
  // Qt does not delete it as a child.
  ui::UploadDialog upload(&dialog, dialog.suite_manager().get_existing_version_names("Search.suite"),
                          dialog.suite_manager().suggest_version_name("Search.suite"));
  ok = save(upload, "upload-dialog") && ok;
  upload.cancel();
  ui::ExistingSuiteDialog existing(&dialog);
  ok = save(existing, "existing-suite-dialog") && ok;
  existing.cancel();

  // Files that arrive slowly, so that the download can be seen on its way.
  const auto reports = vam->list_assets(false, "Reports.suite").at(0).id->str();
  // Added just before the download, so the earlier scenes run at full speed. The 250 ms delay
  // leaves time to catch the transfer between two files.
  add_fault(sandbox.url(), {{"status", 0}, {"delay_ms", 250}, {"path", "/assets/" + reports + "/"}, {"count", -1}});
  ok = select(dialog, "Reports.suite") && ok;
  QTest::mouseClick(dialog.button_download(), Qt::LeftButton);
  const bool midway = QTest::qWaitFor(
      [&] {
        // " 3 of 12 files" matches, but " 0 of 12 files" does not, so the picture shows at least
        // one file counted.
        return dialog.transfer_progress()->label()->text().contains(QRegularExpression(" [1-9]\\d* of \\d+ files"));
      },
      WAIT_MS);
  ok = midway && save(dialog, "manage-suites-download") && ok;
  // Lets the download end before the dialog and the temporary folder are destroyed.
  ok = wait_idle(dialog) && ok;
  if (!ok) std::cerr << "qor-screenshots: the suite dialog did not reach every state\n";
  return ok;
}

}  // namespace qor::screenshots
