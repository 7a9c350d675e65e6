/*
 * Runs a sandbox on a temporary state folder for a test and builds asset managers that log in to
 * it with client credentials. A manager takes its address from config(), its tokens from
 * token_manager() and its waits from the two recorders, whose functions point back into the
 * fixture, so a manager must not outlive it. The tree helpers turn folders on disk and versions on
 * the server into the same map of local path to bytes, which lets tests compare them directly.
 */
#include "asset_store_fixture.hpp"

#include "asset_manager/common/working_copy.hpp"
#include "iam/auth/auth_config.hpp"

#include <fstream>

namespace qor::test {

// Relies on the declaration order of the members: `state` must exist before the sandbox gets its
// path, and the sandbox and both recorders before manager() builds `vam`.
AssetStoreFixture::AssetStoreFixture()
    : sandbox({"--state", state.path().string(), "--client", OTHER_CLIENT_ID + ":" + OTHER_CLIENT_SECRET, "--client",
               CLIENT_ID + ":" + CLIENT_SECRET, "--client",
               VIEWER_CLIENT_ID + ":" + VIEWER_CLIENT_SECRET + ":qor:asset:view"}),
      vam(manager()) {
}

std::shared_ptr<iam::TokenManager> AssetStoreFixture::token_manager(const std::string& client_id,
                                                                    const std::string& secret) const {
  auto auth = iam::AuthConfig::from_token_url(sandbox.token_url());
  // Copied out first, because `auth` is moved into the options before `.realm` is set.
  auto realm = auth.KEYCLOAK_REALM;
  return iam::TokenManager::client_credentials_grant(client_id, secret, {.config = std::move(auth), .realm = realm});
}

assets::AssetManagerConfig AssetStoreFixture::config() const {
  return assets::AssetManagerConfig(sandbox.netloc());
}

std::unique_ptr<assets::AssetManager> AssetStoreFixture::manager(const std::string& client_id,
                                                                 const std::string& secret) {
  auto settings = config();
  settings.token_manager = token_manager(client_id, secret);
  return std::make_unique<assets::AssetManager>(std::move(settings), sleep.function(), download_retries.function());
}

std::unique_ptr<assets::AssetManager> AssetStoreFixture::manager(assets::AssetManagerConfig settings) {
  // A token manager already set by the caller is kept, so a test can log in as someone else.
  if (!settings.token_manager) settings.token_manager = token_manager();
  return std::make_unique<assets::AssetManager>(std::move(settings), sleep.function(), download_retries.function());
}

void AssetStoreFixture::write_tree(const std::filesystem::path& root, const Tree& files) {
  for (const auto& [path, bytes] : files) {
    const auto file = root / path;
    std::filesystem::create_directories(file.parent_path());
    // Binary mode keeps line endings as given. The temporary stream closes at the end of the
    // statement, so the bytes are written before the next file. Files not named in the map stay as
    // they were.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  }
}

Tree AssetStoreFixture::read_tree(const std::filesystem::path& root) {
  Tree tree;
  for (auto it = std::filesystem::recursive_directory_iterator(root);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    if (it->is_directory() && it->path().filename() == ".vam") {
      // Skipping the entry alone would still let the iterator descend into the folder.
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) tree[assets::get_local_path(it->path(), root)] = read_file(it->path());
  }
  return tree;
}

Tree AssetStoreFixture::fetch_version(const assets::Index& index) const {
  Tree tree;
  for (const auto& entry : index.entries) {
    // Fetched by remote path but stored by local path, since an entry may point at a file uploaded
    // with an earlier version.
    auto response = vam->requests_session().get(vam->file_downloader().file_url(*entry.remote_path));
    EXPECT_EQ(response.status_code, 200) << *entry.remote_path;
    tree[*entry.local_path] = response.body;
  }
  return tree;
}

Tree login_suite() {
  // The image has zero bytes in it, so its length of 16 is given explicitly; without it the string
  // would end after the first 8 bytes.
  return {{"Scripts/Login.script", "Click \"Login\"\n"},
          {"Scripts/Helpers/Wait for it.script", "Wait 2\n"},
          {"Data/users.csv", "name,password\nalice,secret\n"},
          {"Results/Run 1/log.txt", "results are not uploaded"},
          {"Images/button.png", std::string("\x89PNG\r\n\x1a\n\0\0binary", 16)}};
}

}  // namespace qor::test
