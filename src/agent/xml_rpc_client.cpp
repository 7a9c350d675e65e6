#include "agent/xml_rpc_client.hpp"

#include "utils/curl_global.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <vector>

namespace qor::agent {

namespace {

using Clock = std::chrono::steady_clock;

// State of one exchange, shared with libcurl's callbacks.
struct Exchange {
  CURL* handle = nullptr;
  std::string answer;
  std::size_t max_answer_bytes = 0;
  bool too_large = false;
  std::chrono::milliseconds socket_timeout{};
  // Silence is counted from here, so waiting for the connection and for the first answer byte
  // counts too.
  Clock::time_point last_activity = Clock::now();
  curl_off_t seen_down = 0;
  curl_off_t seen_up = 0;
  bool silent_too_long = false;
};

// Runs once per received piece, so the size limit holds while the answer arrives, with or without
// an announced length.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t bytes = size * count;
  if (exchange.answer.empty()) {
    // One allocation of the announced size instead of a doubling series for a large answer.
    curl_off_t announced = -1;
    // Without a Content-Length the value is -1 and the string simply grows. An announced size over
    // the limit reserves nothing; the check below refuses the body once it really passes the
    // limit.
    if (curl_easy_getinfo(exchange.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced > 0 && static_cast<std::size_t>(announced) <= exchange.max_answer_bytes)
      exchange.answer.reserve(static_cast<std::size_t>(announced));
  }
  // An answer of exactly the limit is accepted. With a limit of 1000 and 900 bytes held, a piece
  // of 100 passes and one of 101 stops the transfer.
  if (exchange.answer.size() + bytes > exchange.max_answer_bytes) {
    exchange.too_large = true;
    return 0;  // makes libcurl stop with a write error
  }
  exchange.answer.append(data, bytes);
  return bytes;
}

// A socket time-out, not a limit on the whole call: an answer that keeps arriving may take longer.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto& exchange = *static_cast<Exchange*>(user);
  const auto now = Clock::now();
  // Traffic in either direction restarts the silence clock. With a 30 s limit, bytes at 0, 20 and
  // 45 s keep the call alive, as the longest gap is 25 s.
  if (down != exchange.seen_down || up != exchange.seen_up) {
    exchange.seen_down = down;
    exchange.seen_up = up;
    exchange.last_activity = now;
    return 0;
  }
  if (now - exchange.last_activity > exchange.socket_timeout) {
    exchange.silent_too_long = true;
    return 1;
  }
  return 0;
}

struct SlistCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

// Handles not in use; a call takes one (or makes one) and gives it back with its options reset.
class TimeoutTransport::Handles {
 public:
  struct Cleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
  };
  using Handle = std::unique_ptr<CURL, Cleanup>;

  // More than this many calls at once is rare (the session calls one at a time).
  static constexpr std::size_t MAX_KEPT = 2;

  // A lease gives its handle back from a destructor, where a throwing allocation would end the
  // program.
  Handles() { spare_.reserve(MAX_KEPT); }  // give_back() then never allocates

  Handle take() {
    {
      // The lock covers only the pool, so a thread making a new handle below does not hold up the
      // others.
      std::lock_guard lock(mutex_);
      if (!spare_.empty()) {
        Handle handle = std::move(spare_.back());
        spare_.pop_back();
        return handle;
      }
    }
    utils::ensure_curl_initialized();
    Handle handle(curl_easy_init());
    if (!handle) throw XmlRpcProtocolError("libcurl could not make a handle");
    return handle;
  }

  void give_back(Handle handle) {
    // Drops the pointers to the finished call's body, headers, record and error buffer before
    // another call can take the handle.
    curl_easy_reset(handle.get());
    std::lock_guard lock(mutex_);
    // A surplus handle is cleaned up when the parameter dies, after the lock is released.
    if (spare_.size() < MAX_KEPT) spare_.push_back(std::move(handle));
  }

 private:
  std::mutex mutex_;
  std::vector<Handle> spare_;
};

// Copies of a transport share one pool through the shared pointer.
TimeoutTransport::TimeoutTransport(TransportLimits limits)
    : limits_(limits), handles_(std::make_shared<Handles>()) {
}

std::string TimeoutTransport::post(const std::string& url, std::string_view body) const {
  // Given back however the call ends (or cleaned up when enough are kept already).
  struct Lease {
    Handles& handles;
    Handles::Handle curl;
    ~Lease() { handles.give_back(std::move(curl)); }
  } lease{*handles_, handles_->take()};
  const Handles::Handle& curl = lease.curl;

  curl_slist* raw_headers = curl_slist_append(nullptr, "Content-Type: text/xml");
  // An empty value removes the header, so libcurl does not hold back a larger body waiting for
  // "100 Continue".
  raw_headers = curl_slist_append(raw_headers, "Expect:");
  std::unique_ptr<curl_slist, SlistCleanup> headers(raw_headers);

  Exchange exchange;
  exchange.handle = curl.get();
  exchange.max_answer_bytes = limits_.max_answer_bytes;
  exchange.socket_timeout = limits_.socket_timeout;
  char error_text[CURL_ERROR_SIZE] = {};

  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, "");  // the tool is on this machine: never through a proxy
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "tavelornQORDesignAgent xmlrpc");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // libcurl does not copy the body, so it must stay valid until the transfer ends. The explicit
  // size below is needed because a string_view need not end in a null character.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.socket_timeout.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &exchange);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);

  const CURLcode rc = curl_easy_perform(h);
  // The buffer stays empty when libcurl has no specific text; the general description of the code
  // then stands in.
  const std::string detail = error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(rc));
  switch (rc) {
    case CURLE_OK: break;
    case CURLE_COULDNT_CONNECT: throw XmlRpcConnectionRefused(detail);
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE: throw XmlRpcConnectionAborted(detail);
    case CURLE_OPERATION_TIMEDOUT: throw XmlRpcTimeout(detail);
    case CURLE_ABORTED_BY_CALLBACK:
      if (exchange.silent_too_long) {
        throw XmlRpcTimeout("no data from " + url + " for " + std::to_string(limits_.socket_timeout.count()) + " ms");
      }
      throw XmlRpcProtocolError(detail);
    case CURLE_WRITE_ERROR:
      if (exchange.too_large) {
        throw XmlRpcProtocolError("the answer from " + url + " exceeds " + std::to_string(limits_.max_answer_bytes) +
                                  " bytes");
      }
      throw XmlRpcProtocolError(detail);
    default: throw XmlRpcProtocolError(detail);
  }
  // libcurl reports success for any complete HTTP answer, so a 404 or an unfollowed redirect is
  // turned away only here.
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) throw XmlRpcProtocolError("HTTP status " + std::to_string(status) + " from " + url);
  // A member is not moved out implicitly on return; without the move a large answer would be
  // copied.
  return std::move(exchange.answer);
}

XmlRpcClient::XmlRpcClient(int port, TransportLimits limits)
    : url_("http://127.0.0.1:" + std::to_string(port) + "/"), transport_(limits) {
}

xmlrpc::Value XmlRpcClient::call(std::string_view method, const xmlrpc::Array& params) const {
  return call_with_document(xmlrpc::call_document(method, params));
}

xmlrpc::Value XmlRpcClient::call_with_document(std::string_view document) const {
  return xmlrpc::parse_response(transport_.post(url_, document));
}

}  // namespace qor::agent
