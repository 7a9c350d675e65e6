#pragma once
// Many file downloads at once on an Asio event loop, through libcurl's multi interface: curl's
// sockets and timer are watched by the loop, so the transfers make progress whenever the loop
// runs and stop as soon as the loop's thread aborts them. Bodies go straight to their files as
// they arrive; nothing holds a whole file in memory.
//
// Every member function, and every callback, runs on the loop's thread. The object must not
// outlive its io_context; the loop's pending handlers hold it only weakly.

#include "asset_manager/common/index_entry.hpp"
#include "base/beneath_tree.hpp"
#include "utils/http_message.hpp"
#include "utils/ssl_context.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace qor::assets {

// The wait before retry number `retry` (1 for the first retry).
using RetryWait = std::function<utils::Seconds(int retry)>;

// 1 s doubling up to 30 s, plus a random part of up to 1 s.
utils::Seconds jittered_exponential_wait(int retry);

struct FetchJob {
  std::string url;                    // as requested (percent-encoded)
  std::string shown_url;              // as the log names it
  std::filesystem::path destination;  // a plain relative path beneath FetchOptions::folder
  std::string local_path;             // what the file-done callback reports
  // The file the body must be (its size and SHA-1), checked before it takes the destination's
  // place; none: any body is taken.
  std::optional<IndexEntry> expected = std::nullopt;
  // Where the body arrives until it is complete, beneath the same folder; empty: a hidden file
  // beside the destination.
  std::filesystem::path partial = {};
};

struct FetchOptions {
  // Where every file is written: beneath it, never through a link (a file whose way passes
  // through one fails).
  std::shared_ptr<const beneath::Tree> folder;
  int max_connections = 6;                       // transfers in progress at once
  utils::Seconds timeout = utils::Seconds(300);  // per attempt, from its start to its end
  utils::Headers headers;
  std::shared_ptr<const utils::SslContext> ssl_context;
  int max_attempts = 5;  // for answers 429 and 503, and for transfers cut off on their way
  RetryWait retry_wait = jittered_exponential_wait;
  // Called with the body bytes of each success answer as they are written; may be empty.
  std::function<void(std::size_t bytes)> on_bytes = {};
};

class ParallelFetch : public std::enable_shared_from_this<ParallelFetch> {
 public:
  using FileDone = std::function<void(const std::string& local_path)>;
  using AllDone = std::function<void(int failed_count)>;

  // Starts the jobs (the loop does the work). file_done follows each written file; all_done
  // comes once, after every job has succeeded or failed. Failures are logged on the root log.
  // A body that is not the expected file is fetched once more, then counts as failed; it never
  // takes the destination's place. Redirects follow utils::limit_redirects.
  //
  // A job with an expected file goes on from a partial file that an earlier attempt or run left
  // beside its destination: it asks for the rest with a range request, takes the whole file when
  // the server sends that instead, and checks the pieces together. A transfer cut off on its way
  // keeps its partial file and, when it got further than before, tries again (within
  // max_attempts, after retry_wait).
  static std::shared_ptr<ParallelFetch> start(boost::asio::io_context& loop, std::vector<FetchJob> jobs,
                                              FetchOptions options, FileDone file_done, AllDone all_done);
  ~ParallelFetch();
  ParallelFetch(const ParallelFetch&) = delete;
  ParallelFetch& operator=(const ParallelFetch&) = delete;

  // Stops every transfer at once; no callback follows. Files being received stay as partial
  // files when their jobs expect a known file (for a later download to go on from), else are
  // dropped; those already complete stay.
  void abort();

  struct Impl;

 private:
  explicit ParallelFetch(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qor::assets
