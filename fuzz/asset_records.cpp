// The asset store's answers and the working copy's record files: the first byte names the record
// ("A" Asset, "V" Version, "a" AssetWithoutVersion, "v" VersionWithoutAsset, "L" Lock, "I" Index,
// "C" Changes, "E" IndexEntry, "D" VersionDependency, "S" Script, "P" problem document, "l" a list
// of assets, "k" the lock answer's JSON string), the rest is the JSON text. A record that was read
// writes a text that reads back to the same text: the files the program stores stay readable.
#include "asset_manager/client/problem.hpp"
#include "asset_manager/client/response_readers.hpp"
#include "asset_manager/common/asset.hpp"
#include "asset_manager/common/changes.hpp"
#include "asset_manager/common/index.hpp"
#include "asset_manager/common/index_entry.hpp"
#include "asset_manager/common/lock.hpp"
#include "asset_manager/common/records.hpp"
#include "asset_manager/common/version_dependency.hpp"
#include "fuzz_input.hpp"

#include <cstdlib>

namespace {

using namespace qor::assets;

template <class R>
void read_and_rewrite(std::string_view text) {
  R record;
  try {
    record = parse_record<R>(text);
  } catch (const AssetManagerException&) {
    return;
  }
  const std::string written = write_record(record);
  if (write_record(parse_record<R>(written)) != written) std::abort();
}

qor::utils::HttpResponse answer(std::string_view body) {
  return qor::utils::HttpResponse{200, "OK", {}, std::string(body), "http://127.0.0.1/"};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto text = qor::fuzz::as_text(data, size).substr(1);
  constexpr std::string_view KINDS = "AVavLICEDSPlk";
  const auto found = KINDS.find(static_cast<char>(data[0]));
  switch (found != std::string_view::npos ? found : data[0] % KINDS.size()) {
    case 0: read_and_rewrite<Asset>(text); break;
    case 1: read_and_rewrite<Version>(text); break;
    case 2: read_and_rewrite<AssetWithoutVersion>(text); break;
    case 3: read_and_rewrite<VersionWithoutAsset>(text); break;
    case 4: read_and_rewrite<Lock>(text); break;
    case 5: read_and_rewrite<Index>(text); break;
    case 6: read_and_rewrite<Changes>(text); break;
    case 7: read_and_rewrite<IndexEntry>(text); break;
    case 8: read_and_rewrite<VersionDependency>(text); break;
    case 9: read_and_rewrite<Script>(text); break;
    case 10: try { (void)read_problem(qor::json::Json::parse(text));
      } catch (const qor::json::Json::exception&) {
      } catch (const AssetManagerException&) {
      }
      break;
    case 11: try { (void)deserialize_response_list<Asset>(answer(text));
      } catch (const AssetManagerException&) {
      }
      break;
    default: try { (void)deserialize_double_encoded_response<Lock>(answer(text));
      } catch (const AssetManagerException&) {
      }
  }
  return 0;
}
