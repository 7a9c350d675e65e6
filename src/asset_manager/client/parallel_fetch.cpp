#include "asset_manager/client/parallel_fetch.hpp"

#include "asset_manager/client/background_hasher.hpp"
#include "asset_manager/client/curl_multi_timer.hpp"
#include "asset_manager/client/download_check.hpp"
#include "asset_manager/common/working_copy.hpp"
#include "base/beneath_tree.hpp"
#include "base/log.hpp"
#include "base/path_utf8.hpp"
#include "utils/curl_global.hpp"
#include "utils/curl_proxy.hpp"
#include "utils/curl_redirects.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <poll.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>

namespace qor::assets {

namespace asio = boost::asio;

utils::Seconds jittered_exponential_wait(int retry) {
  thread_local std::mt19937 generator{std::random_device{}()};
  const double base = std::min(30.0, std::pow(2.0, std::max(0, retry - 1)));
  return utils::Seconds(base + std::uniform_real_distribution<double>(0.0, 1.0)(generator));
}

namespace {

// What curl receives with one read of a socket, and so the largest block written to a file at
// once: large files then take few turns of the loop and few system calls. One per transfer in
// progress, so memory stays flat.
constexpr long RECEIVE_BUFFER_BYTES = 512L << 10;

bool is_retried_status(long status) {
  return status == 429 || status == 503;
}

struct Transfer {
  FetchJob job;
  const beneath::Tree* folder = nullptr;  // where the job's files are
  BackgroundHasher* hasher = nullptr;     // where the bodies' checks are fed
  CURL* easy = nullptr;                   // while the transfer is under way or waits for a retry
  int attempt = 0;
  std::optional<DownloadCheck> check;  // of the body of the attempt under way
  bool refetched = false;              // after a body that was not the expected file
  long status = 0;
  beneath::Handle file;      // the partial file, while the attempt under way writes it
  bool has_partial = false;  // a partial file of this transfer is on disk
  // The bytes of a partial file (of an earlier attempt or run) that the attempt under way goes on
  // from with a range request; 0: the whole file.
  std::uintmax_t resume_from = 0;
  std::uintmax_t received = 0;  // body bytes written by the attempt under way
  const std::function<void(std::size_t)>* on_bytes = nullptr;
  std::optional<std::string> write_error;
  char error_buffer[CURL_ERROR_SIZE] = {};
  std::optional<utils::Proxy> proxy;  // of the attempt under way
  std::optional<asio::steady_timer> retry_timer;

  // What an unfinished transfer received stays for the next download to go on from, when it
  // can: the index names the file it must become. Anything else is dropped.
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (can_resume() && !write_error) {
      keep_partial();
    } else {
      discard_partial();
    }
  }

  // The body arrives in a hidden file beside the destination and takes the destination's name
  // only once complete, so that a cut transfer or a full disk never leaves a truncated file
  // looking like a downloaded one (nor spoils the copy the destination held).
  std::filesystem::path partial_path() const {
    if (!job.partial.empty()) return job.partial;
    return job.destination.parent_path() / ("." + path_utf8::to_utf8(job.destination.filename()) + ".part");
  }

  // Whether a partial file can be completed later: its size and SHA-1 tell whether the pieces
  // make the file.
  bool can_resume() const { return job.expected && job.expected->size > 0; }

  // The bytes of a partial file on disk that an attempt can go on from: more than none and fewer
  // than the file holds.
  std::uintmax_t resumable_bytes() const {
    if (!can_resume()) return 0;
    try {
      const auto partial = folder->status(partial_path());
      if (partial.kind != beneath::Kind::file || partial.size >= static_cast<std::uintmax_t>(job.expected->size))
        return 0;
      return partial.size;
    } catch (const std::exception&) {
      return 0;
    }
  }

  // Whether the first bytes of the partial file are what the check expects, fed to it.
  bool check_partial(std::uintmax_t bytes) {
    try {
      return check->update_from(folder->open_to_read(partial_path()), bytes);
    } catch (const std::exception&) {
      return false;
    }
  }

  // Opens (creating its folders) the partial file: at its end when the attempt goes on from it.
  // Nothing on the way may be a link: the file is written beneath its folder only.
  bool open_file() {
    try {
      has_partial = true;
      file = folder->open_to_write(partial_path(), resume_from > 0);
      return true;
    } catch (const std::exception& error) {
      write_error = fmt::format("cannot write {}: {}", shown_destination(), error.what());
      return false;
    }
  }

  // Closes the partial file and gives it the destination's name; false (with write_error) when
  // either fails.
  bool complete_file() {
    try {
      if (!file.close()) throw std::system_error(std::make_error_code(std::errc::io_error), "closing failed");
      folder->rename(partial_path(), job.destination);
      has_partial = false;
      resume_from = 0;
      return true;
    } catch (const std::exception& error) {
      write_error = fmt::format("cannot write {}: {}", shown_destination(), error.what());
      discard_partial();
      return false;
    }
  }

  std::string shown_destination() const { return path_utf8::to_utf8(folder->shown() / job.destination); }

  void discard_partial() {
    file.reset();
    if (!has_partial && resume_from == 0) return;
    has_partial = false;
    resume_from = 0;
    try {
      folder->remove_file(partial_path());
    } catch (const std::exception&) {
      // Left behind: a later download starts it again, or finds it is not the file.
    }
  }

  // Leaves what arrived on disk for the next attempt or download.
  void keep_partial() {
    file.reset();
    has_partial = false;
    resume_from = 0;
  }

  // Only the body of a final success answer reaches the file.
  std::size_t on_body(const char* data, std::size_t size) {
    if (status == 0) {
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      // Asked for the rest, the server sends the whole file: it replaces the partial one.
      if (resume_from > 0 && status < 400 && status != 206) {
        resume_from = 0;
        if (check) {
          hasher->drain(*check);
          check->reset();
        }
        file.reset();  // opened again from its start below
      }
    }
    if (status >= 400) return size;
    if (check) {
      check->count(size);
      if (check->overrun()) return 0;  // more than the file holds: no use writing it
    }
    if (!file.valid() && !open_file()) return 0;
    try {
      beneath::write_all(file, std::string_view(data, size));
    } catch (const std::system_error& error) {
      write_error = fmt::format("cannot write {}: {}", shown_destination(), error.code().message());
      return 0;
    }
    if (check) hasher->feed(*check, data, size);
    received += size;
    if (on_bytes && *on_bytes) (*on_bytes)(size);
    return size;
  }

  static std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* user) {
    return static_cast<Transfer*>(user)->on_body(data, size * count);
  }
};

// Watches one of curl's sockets for the directions curl asks for. The socket stays curl's: the
// descriptor is released, never closed.
struct SocketWatch {
  SocketWatch(asio::io_context& loop, curl_socket_t socket, std::uint64_t id) : descriptor(loop, socket), id(id) {}
  ~SocketWatch() {
    boost::system::error_code ignored;
    descriptor.cancel(ignored);
    descriptor.release();
  }
  asio::posix::stream_descriptor descriptor;
  std::uint64_t id;
  int wanted = 0;  // CURL_POLL_IN / OUT / INOUT
  bool reading = false;
  bool writing = false;
};

}  // namespace

struct ParallelFetch::Impl {
  Impl(asio::io_context& loop, FetchOptions options, FileDone file_done, AllDone all_done)
      : loop(loop),
        options(std::move(options)),
        file_done(std::move(file_done)),
        all_done(std::move(all_done)),
        curl_timer(loop, [this] {
          // Holds the fetch: what the step reports may drop the caller's last reference.
          if (const auto owner = self.lock()) socket_action(CURL_SOCKET_TIMEOUT, 0);
        }) {}

  ~Impl() {
    release_curl();
    if (headers) curl_slist_free_all(headers);
  }

  asio::io_context& loop;
  FetchOptions options;
  FileDone file_done;
  AllDone all_done;
  std::weak_ptr<ParallelFetch> self;

  CURLM* multi = nullptr;
  CurlMultiTimer curl_timer;
  std::map<curl_socket_t, std::unique_ptr<SocketWatch>> sockets;
  std::uint64_t next_socket_id = 0;
  BackgroundHasher hasher;
  std::vector<std::unique_ptr<Transfer>> transfers;
  curl_slist* headers = nullptr;  // the same for every request
  // Handles of finished transfers, taken up again by the next ones: no more of them than
  // transfers run at once, so thousands of files cost no more than the transfers in progress.
  std::vector<CURL*> idle_handles;
  std::deque<Transfer*> waiting;  // not yet started, or due for a retry
  int active = 0;                 // in curl
  int retrying = 0;               // waiting for a retry
  int failed = 0;
  bool finished = false;

  void release_curl() {
    hasher.drain();  // no check may go while its bytes wait
    for (auto& transfer : transfers) {
      if (transfer->retry_timer) transfer->retry_timer->cancel();
      if (multi && transfer->easy) curl_multi_remove_handle(multi, transfer->easy);
    }
    transfers.clear();
    for (CURL* easy : idle_handles) curl_easy_cleanup(easy);
    idle_handles.clear();
    sockets.clear();
    if (multi) curl_multi_cleanup(multi);
    multi = nullptr;
    curl_timer.cancel();
  }

  void begin(std::vector<FetchJob> jobs) {
    utils::ensure_curl_initialized();
    multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Impl::socket_callback);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Impl::timer_callback);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(options.max_connections));
    for (const auto& [name, value] : options.headers)
      headers = curl_slist_append(headers, (name + ": " + value).c_str());
    for (auto& job : jobs) {
      auto transfer = std::make_unique<Transfer>();
      transfer->job = std::move(job);
      transfer->on_bytes = &options.on_bytes;
      transfer->folder = options.folder.get();
      transfer->hasher = &hasher;
      waiting.push_back(transfer.get());
      transfers.push_back(std::move(transfer));
    }
    pump();
  }

  // A handle with the settings every transfer shares.
  CURL* take_handle() {
    if (!idle_handles.empty()) {
      CURL* easy = idle_handles.back();
      idle_handles.pop_back();
      return easy;
    }
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::write_callback);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER_BYTES);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(options.timeout).count()));
    if (options.ssl_context) options.ssl_context->configure(easy);
    return easy;
  }

  // A finished transfer keeps no handle, file or timer.
  void release(Transfer& transfer) {
    if (transfer.easy) {
      if (idle_handles.size() < static_cast<std::size_t>(options.max_connections)) {
        idle_handles.push_back(transfer.easy);
      } else {
        curl_easy_cleanup(transfer.easy);
      }
      transfer.easy = nullptr;
    }
    transfer.discard_partial();
    transfer.retry_timer.reset();
  }

  // Prepares the transfer's handle; the error text when its proxy setting is not usable.
  std::optional<std::string> setup(Transfer& transfer) {
    if (!transfer.easy) transfer.easy = take_handle();
    CURL* easy = transfer.easy;
    curl_easy_setopt(easy, CURLOPT_URL, transfer.job.url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error_buffer);
    utils::limit_redirects(easy, transfer.job.url);
    transfer.status = 0;
    transfer.error_buffer[0] = '\0';
    transfer.received = 0;
    transfer.resume_from = 0;
    if (transfer.job.expected) {
      if (!transfer.check) transfer.check.emplace(*transfer.job.expected);
      hasher.drain(*transfer.check);
      transfer.check->reset();
      // A partial file of an earlier attempt or download: only the rest is asked for, and what
      // is held goes through the check first.
      if (const auto held = transfer.resumable_bytes(); held > 0) {
        if (transfer.check_partial(held)) {
          transfer.resume_from = held;
          log::get()->info("Downloading {} from byte {} on", transfer.job.shown_url, held);
        } else {
          transfer.check->reset();
        }
      }
    }
    const std::string range = fmt::format("{}-", transfer.resume_from);
    curl_easy_setopt(easy, CURLOPT_RANGE, transfer.resume_from > 0 ? range.c_str() : nullptr);
    try {
      transfer.proxy = utils::use_proxy_for(easy, transfer.job.url);
    } catch (const utils::ProxyError& error) {
      return error.what();
    }
    return std::nullopt;
  }

  // Starts waiting transfers while there are free connections; reports the end once all are done.
  void pump() {
    while (!finished && active < options.max_connections && !waiting.empty()) {
      Transfer* transfer = waiting.front();
      waiting.pop_front();
      if (const auto error = setup(*transfer)) {
        fail(*transfer, *error);
        release(*transfer);
        continue;
      }
      ++transfer->attempt;
      ++active;
      curl_multi_add_handle(multi, transfer->easy);
    }
    if (!finished && active == 0 && retrying == 0 && waiting.empty()) {
      finished = true;
      auto done = std::move(all_done);
      done(failed);
    }
  }

  bool fail(Transfer& transfer, const std::string& reason) {
    transfer.discard_partial();
    log::get()->error("Error downloading {}: {}", transfer.job.shown_url, reason);
    ++failed;
    return true;
  }

  void on_transfer_done(Transfer& transfer, CURLcode result) {
    curl_multi_remove_handle(multi, transfer.easy);
    --active;
    if (settle(transfer, result)) release(transfer);
  }

  // Reports the attempt's outcome; false when another attempt is due.
  bool settle(Transfer& transfer, CURLcode result) {
    if (transfer.write_error) return fail(transfer, *transfer.write_error);
    if (transfer.check && transfer.check->overrun())
      return refetch_or_fail(transfer, "more bytes arrived than the index names");
    if (result != CURLE_OK) {
      const std::string detail = transfer.error_buffer[0] ? transfer.error_buffer : curl_easy_strerror(result);
      const std::string reason = utils::transfer_failure_text(transfer.easy, result, detail, transfer.proxy);
      if (transfer.status < 400 && transfer.can_resume()) return cut_off(transfer, reason);
      return fail(transfer, reason);
    }
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &transfer.status);
    // The rest of the file cannot be had as a range: the whole file is fetched instead.
    if (transfer.resume_from > 0 && transfer.status == 416) {
      transfer.discard_partial();
      log::get()->warn("Downloading {} again from its start: the server cannot send the rest", transfer.job.shown_url);
      waiting.push_front(&transfer);
      return false;
    }
    if (const auto refusal = utils::proxy_refusal_text(transfer.status, {}, transfer.proxy))
      return fail(transfer, *refusal);
    if (is_retried_status(transfer.status) && transfer.attempt < options.max_attempts) {
      schedule_retry(transfer);
      return false;
    }
    if (transfer.status >= 400) return fail(transfer, fmt::format("status code: {}", transfer.status));
    if (transfer.check) {
      hasher.drain(*transfer.check);
      if (const auto mismatch = transfer.check->mismatch()) return refetch_or_fail(transfer, *mismatch);
    }
    // An empty body never opened the file.
    if (!transfer.file.valid() && !transfer.open_file()) return fail(transfer, *transfer.write_error);
    if (!transfer.complete_file()) return fail(transfer, *transfer.write_error);
    file_done(transfer.job.local_path);
    return true;
  }

  // A transfer cut off on its way keeps what arrived. When it got further than before, it goes on
  // from there after the usual wait; otherwise the file fails, and a later download goes on.
  bool cut_off(Transfer& transfer, const std::string& reason) {
    const bool progressed = transfer.received > 0;
    transfer.keep_partial();
    if (progressed && transfer.attempt < options.max_attempts) {
      log::get()->warn("Download of {} cut off ({}); going on from where it stopped", transfer.job.shown_url, reason);
      schedule_retry(transfer);
      return false;
    }
    log::get()->error("Error downloading {}: {}", transfer.job.shown_url, reason);
    ++failed;
    return true;
  }

  // A body that is not the index's file: dropped, and fetched once more at once (a transfer
  // spoilt on the way), else the file fails.
  bool refetch_or_fail(Transfer& transfer, const std::string& mismatch) {
    const std::string reason = "the file received does not match its index entry: " + mismatch;
    if (transfer.refetched) return fail(transfer, reason);
    transfer.refetched = true;
    transfer.discard_partial();
    log::get()->warn("Downloading {} again: {}", transfer.job.shown_url, reason);
    waiting.push_front(&transfer);
    return false;
  }

  void schedule_retry(Transfer& transfer) {
    ++retrying;
    if (!transfer.retry_timer) transfer.retry_timer.emplace(loop);
    transfer.retry_timer->expires_after(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(options.retry_wait(transfer.attempt)));
    transfer.retry_timer->async_wait([weak = self, &transfer](const boost::system::error_code& error) {
      const auto owner = weak.lock();
      if (!owner || error) return;
      Impl& impl = *owner->impl_;
      --impl.retrying;
      impl.waiting.push_front(&transfer);
      impl.pump();
    });
  }

  void read_messages() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      Transfer* transfer = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
      on_transfer_done(*transfer, message->data.result);
    }
    pump();
  }

  void socket_action(curl_socket_t socket, int events) {
    int running = 0;
    curl_multi_socket_action(multi, socket, events, &running);
    read_messages();
  }

  void watch(curl_socket_t socket, SocketWatch& watch_state) {
    const std::uint64_t id = watch_state.id;
    const auto wait = [&, socket, id](asio::posix::stream_descriptor::wait_type type, bool& pending, int event) {
      pending = true;
      watch_state.descriptor.async_wait(type, [weak = self, socket, id, event](const boost::system::error_code& error) {
        if (const auto owner = weak.lock()) owner->impl_->on_ready(socket, id, event, error);
      });
    };
    if ((watch_state.wanted & CURL_POLL_IN) && !watch_state.reading) {
      wait(asio::posix::stream_descriptor::wait_read, watch_state.reading, CURL_CSELECT_IN);
    }
    if ((watch_state.wanted & CURL_POLL_OUT) && !watch_state.writing) {
      wait(asio::posix::stream_descriptor::wait_write, watch_state.writing, CURL_CSELECT_OUT);
    }
  }

  void on_ready(curl_socket_t socket, std::uint64_t id, int event, const boost::system::error_code& error) {
    const auto found = sockets.find(socket);
    if (found == sockets.end() || found->second->id != id) return;
    (event == CURL_CSELECT_IN ? found->second->reading : found->second->writing) = false;
    if (error != asio::error::operation_aborted) socket_action(socket, error ? CURL_CSELECT_ERR : event);
    const auto still = sockets.find(socket);
    if (still == sockets.end() || still->second->id != id) return;
    // The loop reports readiness by edges: data curl left unread would give no new one, so a
    // socket that is still readable is served again without waiting.
    if (event == CURL_CSELECT_IN && (still->second->wanted & CURL_POLL_IN) && readable_now(socket)) {
      still->second->reading = true;
      asio::post(loop, [weak = self, socket, id] {
        if (const auto owner = weak.lock()) owner->impl_->on_ready(socket, id, CURL_CSELECT_IN, {});
      });
    }
    watch(socket, *still->second);
  }

  static bool readable_now(curl_socket_t socket) {
    pollfd entry{socket, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLIN | POLLERR | POLLHUP));
  }

  static int socket_callback(CURL*, curl_socket_t socket, int what, void* user, void*) {
    auto& impl = *static_cast<Impl*>(user);
    if (what == CURL_POLL_REMOVE) {
      impl.sockets.erase(socket);
      return 0;
    }
    auto& entry = impl.sockets[socket];
    if (!entry) entry = std::make_unique<SocketWatch>(impl.loop, socket, impl.next_socket_id++);
    entry->wanted = what;
    // Waits no longer wanted end when they fire: the handler re-arms only what is wanted.
    impl.watch(socket, *entry);
    return 0;
  }

  static int timer_callback(CURLM*, long timeout_ms, void* user) {
    static_cast<Impl*>(user)->curl_timer.set(timeout_ms);
    return 0;
  }
};

ParallelFetch::ParallelFetch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
}

ParallelFetch::~ParallelFetch() = default;

std::shared_ptr<ParallelFetch> ParallelFetch::start(asio::io_context& loop, std::vector<FetchJob> jobs,
                                                    FetchOptions options, FileDone file_done, AllDone all_done) {
  if (!options.folder) throw std::invalid_argument("A fetch needs the folder its files go to");
  std::shared_ptr<ParallelFetch> fetch(
      new ParallelFetch(std::make_unique<Impl>(loop, std::move(options), std::move(file_done), std::move(all_done))));
  fetch->impl_->self = fetch;
  fetch->impl_->begin(std::move(jobs));
  return fetch;
}

void ParallelFetch::abort() {
  impl_->finished = true;
  impl_->waiting.clear();
  impl_->release_curl();
}

}  // namespace qor::assets
