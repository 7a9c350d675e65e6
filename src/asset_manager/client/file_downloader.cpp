#include "asset_manager/client/file_downloader.hpp"

#include "asset_manager/common/constants.hpp"
#include "asset_manager/common/exceptions.hpp"

#include <fmt/format.h>

namespace qor::assets {

std::string FileDownloader::assets_url() const {
  return config_.base_url() + "/assets";
}

std::string FileDownloader::file_url(std::string_view remote_path) const {
  return config_.download_url(remote_path);
}

std::string FileDownloader::get_ignore_rules(const Index& index) const {
  const auto entry = index.get_ignore_rules_entry();
  if (!entry || !entry->remote_path) {
    throw AssetManagerException(
        fmt::format("The index of version {} has no {} file", index.version_url, VAM_IGNORE_FILE_NAME));
  }
  utils::HttpResponse response = session_.get(file_url(*entry->remote_path), {}, config_.rest_timeout);
  response.raise_for_status();
  return std::move(response.body);
}

}  // namespace qor::assets
