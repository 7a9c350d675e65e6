/*
 * Runs HTTP requests on libcurl and turns each outcome into a response or a typed exception. get
 * and post fill a request for send, which repeats send_once for as long as the retry policy names
 * a wait. send_once makes a fresh easy handle, attaches the session's share, lets the callbacks
 * fill a Transfer on its stack and then judges that Transfer and libcurl's result in a fixed
 * order. What outlasts a request sits in Shared: libcurl's caches, with one mutex per kind of
 * data, and the per-host counts of a blocking pool.
 */
#include "utils/http_session.hpp"

#include "utils/curl_global.hpp"
#include "utils/curl_proxy.hpp"
#include "utils/curl_redirects.hpp"
#include "utils/http_error.hpp"
#include "utils/http_status.hpp"
#include "utils/request_stop.hpp"
#include "utils/url.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <map>
#include <thread>
#include <vector>

namespace qor::utils {
namespace {

struct EasyFree {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeFree {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

// What the libcurl callbacks of one transfer fill in.
struct Transfer {
  HttpResponse response;
  // Points at the request's body_sink and is set before the transfer starts. An empty function
  // behind it means that the body is kept in response.
  const BodySink* sink = nullptr;
  // An exception must not unwind through libcurl's C frames, so on_body parks it here and
  // send_once rethrows it after curl_easy_perform has returned.
  std::exception_ptr sink_error;
  std::size_t max_body_bytes = 0;
  bool too_large = false;
  std::stop_token stop;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  try {
    // The limit is tested as a subtraction, which cannot wrap because the kept body never exceeds
    // the limit. With a limit of 10 and 8 bytes kept, a piece of 2 still fits, while a piece of 3
    // is refused whole.
    if (*transfer->sink) {
      (*transfer->sink)(std::string_view(data, bytes));
    } else if (bytes > transfer->max_body_bytes - transfer->response.body.size()) {
      transfer->too_large = true;
      return 0;  // makes libcurl stop with CURLE_WRITE_ERROR
    } else {
      transfer->response.body.append(data, bytes);
    }
  } catch (...) {
    // Also catches a failed allocation in append, not just what the sink throws.
    transfer->sink_error = std::current_exception();
    return 0;  // makes libcurl stop with CURLE_WRITE_ERROR
  }
  return bytes;
}

// libcurl asks this at least once a second, also while nothing arrives: a stop requested meanwhile
// ends the transfer with CURLE_ABORTED_BY_CALLBACK.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

// The result is a view into the caller's buffer, valid no longer than that buffer.
std::string_view trim_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) line.remove_suffix(1);
  return line;
}

// Called once per header line, status lines and the closing blank line included; a line with no
// colon that is not a status line is ignored. Fields are added rather than set, so repeated ones
// such as "Set-Cookie" all survive.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  const std::string_view line = trim_line(std::string_view(data, bytes));
  if (line.starts_with("HTTP/")) {
    // A new status line: a redirect or an interim reply came before; start over.
    transfer->response.headers = Headers();
    transfer->response.reason.clear();
    const auto first = line.find(' ');
    // In "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, so the reason is "Not Found".
    // Without a first space the search must not go on, as npos + 1 would wrap to 0. Without a
    // second one the reason stays empty and send_once fills in the standard phrase.
    const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second != std::string_view::npos) transfer->response.reason = line.substr(second + 1);
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    // Splits at the first colon only, so a value such as a URL keeps its own colons.
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    transfer->response.headers.add(line.substr(0, colon), value);
  }
  return bytes;
}

bool is_tls_failure(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED: return true;
    default: return false;
  }
}

// The tests run from the specific to the general: TLS failures first, then failures at the proxy,
// then the plain result code. The last argument of ConnectionError is true where the request
// cannot have reached the server, and false for send, receive and protocol errors, where the
// server may already have seen it.
[[noreturn]] void throw_transfer_error(CURL* handle, CURLcode code, const char* error_buffer, const std::string& url,
                                       const std::optional<Proxy>& proxy) {
  // The buffer starts zeroed, so an empty first character means that libcurl wrote no detail and
  // its general text for the code has to do.
  const std::string message = transfer_failure_text(
      handle, code, error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(code)), proxy);
  if (is_tls_failure(code)) throw SslConnectionError(message, url);
  // Nothing reached the server: the proxy could not be reached or refused the tunnel.
  if (failed_at_proxy(handle, code, proxy)) throw ConnectionError(message, url, true);
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT: throw ConnectionError(message, url, true);
    case CURLE_OPERATION_TIMEDOUT:
      // Once connected, libcurl words a time-out "Operation timed out after ..." (the total limit)
      // or "Operation too slow" (an idle limit); any other wording is of a connect phase.
      throw TimeoutError(message, url, !message.starts_with("Operation "));
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_WEIRD_SERVER_REPLY: throw ConnectionError(message, url, false);
    default: throw RequestError(message, url);
  }
}

}  // namespace

// Returns normally when a stop cuts the wait short; the caller has to check the stop itself, as
// send does at the top of its loop.
void real_sleep(Seconds wait) {
  if (wait.count() <= 0) return;
  const std::stop_token stop = RequestStopScope::current();
  if (!stop.stop_possible()) return std::this_thread::sleep_for(wait);
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  // The predicate is always false, so a spurious wake-up goes back to waiting and only the time or
  // a stop ends it.
  woken.wait_for(lock, stop, wait, [] { return false; });
}

// The libcurl share of the session and the per-host slots of a blocking pool.
struct HttpSession::Shared {
  CURLSH* share = nullptr;
  // Indexed by curl_lock_data. Separate mutexes let one thread use the DNS cache while another
  // uses the connection cache.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  std::mutex slots_mutex;
  std::condition_variable slot_freed;
  std::map<std::string, int> busy;

  Shared() {
    ensure_curl_initialized();
    share = curl_share_init();
    if (!share) throw std::runtime_error("libcurl could not make a share handle");
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    // libcurl keeps this pointer for the lock callbacks, so the object must not move; the session
    // holds it through a unique_ptr.
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    for (const auto data :
         {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_COOKIE})
      curl_share_setopt(share, CURLSHOPT_SHARE, data);
  }
  // libcurl refuses to free a share that an easy handle still uses, so every request must have
  // ended before the session goes. The mutexes are still alive here, as members are destroyed
  // after this body.
  ~Shared() { curl_share_cleanup(share); }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks.at(static_cast<size_t>(data)).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks.at(static_cast<size_t>(data)).unlock();
  }
};

HttpSession::HttpSession(std::shared_ptr<const SslContext> ssl_context, SessionOptions options)
    : ssl_context_(ssl_context ? std::move(ssl_context) : create_ssl_context(true)),
      options_(std::move(options)),
      shared_(std::make_unique<Shared>()) {
  // An empty function passed in the options would throw when send calls it.
  if (!options_.sleep) options_.sleep = real_sleep;
}

// Defined here because unique_ptr needs the complete Shared to delete it, and the header only
// declares that type.
HttpSession::~HttpSession() = default;

// Returns a copy, so a request works on its own set while another thread changes the defaults. The
// other options are not changed after construction and are read without a lock.
Headers HttpSession::default_headers() const {
  std::lock_guard lock(headers_mutex_);
  return options_.default_headers;
}

void HttpSession::set_default_header(std::string_view name, std::string_view value) {
  std::lock_guard lock(headers_mutex_);
  options_.default_headers.set(name, value);
}

HttpResponse HttpSession::get(const std::string& url, const Headers& headers, std::optional<Seconds> timeout) const {
  HttpRequest request;
  request.url = url;
  request.headers = headers;
  request.timeout = timeout;
  return send(request);
}

HttpResponse HttpSession::post(const std::string& url, std::string body, const Headers& headers,
                               std::optional<Seconds> timeout) const {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.body = std::move(body);
  request.headers = headers;
  request.timeout = timeout;
  return send(request);
}

// Attempts count from 1. After each one, exactly one of response and error is set, and the policy
// sees both; no wait from it, or no policy at all, makes that outcome final. Exceptions that are
// not a RequestError, such as one from a body sink, leave at once without a retry.
HttpResponse HttpSession::send(const HttpRequest& request) const {
  const std::stop_token stop = RequestStopScope::current();
  for (int attempt = 1;; ++attempt) {
    // Checked before the first attempt and again after every wait, since a wait ended by a stop
    // looks like one that ran its time.
    if (stop.stop_requested()) throw RequestCancelled(request.url);
    std::optional<HttpResponse> response;
    std::exception_ptr error;
    try {
      response = send_once(request);
    } catch (const RequestError&) {
      error = std::current_exception();
    }
    std::optional<Seconds> wait;
    if (options_.max_retries) {
      wait =
          options_.max_retries->next_attempt(AttemptResult{request, attempt, response ? &*response : nullptr, error});
    }
    if (!wait) {
      if (error) std::rethrow_exception(error);
      return std::move(*response);
    }
    options_.sleep(*wait);
  }
}

HttpResponse HttpSession::send_once(const HttpRequest& request) const {
  // A blocking pool lets at most pool_maxsize requests talk to one host at a time.
  std::string host_key;
  if (options_.pool_block) {
    const UrlParts parts = split_url(request.url);
    host_key = parts.scheme + "://" + parts.netloc;
    std::unique_lock lock(shared_->slots_mutex);
    const int limit = std::max(1, options_.pool_maxsize);
    // The count is raised under the same lock that tested it, so two waiting threads cannot both
    // take the last slot.
    shared_->slot_freed.wait(lock, [&] { return shared_->busy[host_key] < limit; });
    ++shared_->busy[host_key];
  }
  // Gives the slot back on every way out, exceptions included. It is declared before the easy
  // handle and so runs after that handle is cleaned up. An empty key means that no slot was taken.
  struct SlotRelease {
    Shared* shared;
    const std::string& key;
    ~SlotRelease() {
      if (key.empty()) return;
      {
        std::lock_guard lock(shared->slots_mutex);
        --shared->busy[key];
      }
      // Waiters for all hosts share this one condition, and waking a single thread might pick one
      // that waits for another host.
      shared->slot_freed.notify_all();
    }
  } release{shared_.get(), host_key};

  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) throw RequestError("libcurl could not make a request handle", request.url);
  CURL* h = easy.get();
  Transfer transfer;
  transfer.sink = &request.body_sink;
  transfer.max_body_bytes = request.max_body_bytes.value_or(options_.max_body_bytes);
  transfer.stop = RequestStopScope::current();
  char error_buffer[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // HTTP/1.1 only, also over TLS where libcurl would offer HTTP/2: the identity service's
  // transport is fixed to it, and every session of the program behaves alike.
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Keeps libcurl from using signals for time-outs, which would not work with requests on many
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SHARE, shared_->share);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  // Without a stop that could ever come, the progress callback stays off, as is libcurl's default.
  if (transfer.stop.stop_possible()) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
  // With the defaults, 10 hosts times 10 connections lets the cache keep 100. The cast matters:
  // curl_easy_setopt is variadic and reads a long here.
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, static_cast<long>(options_.pool_connections * options_.pool_maxsize));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  limit_redirects(h, request.url);
  ssl_context_->configure(h);
  std::optional<Proxy> proxy;
  try {
    proxy = use_proxy_for(h, request.url);
  } catch (const ProxyError& error) {
    // Turned into a RequestError so that send handles a bad proxy setting like other failures of
    // the request.
    throw RequestError(error.what(), request.url);
  }

  // From the start to the answer's last byte: an answer that trickles in ends there as surely as
  // one that never comes.
  if (const auto limit = request.timeout ? request.timeout : options_.timeout) {
    // Rounded up and never below 1, because libcurl takes 0 as "use the default": 0.0004 s becomes
    // 1 ms and 1.5 s becomes 1500 ms. The connect limit is set too, or libcurl's own would end a
    // slow connect before a longer limit is up.
    const auto millis = std::max(1L, static_cast<long>(std::ceil(limit->count() * 1000.0)));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, millis);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, millis);
  }

  // The request's fields are merged last and so win over defaults of the same name.
  Headers headers = default_headers();
  headers.merge(request.headers);
  std::vector<std::string> removed{"Expect"};  // no 100-continue round trip
  std::unique_ptr<curl_mime, MimeFree> mime;
  // POST, PUT and PATCH count as having a body even when it is empty, and then go out with a
  // length of 0.
  const bool has_body = !request.form.empty() || !request.body.empty() || request.method == "POST" ||
                        request.method == "PUT" || request.method == "PATCH";
  if (!request.form.empty()) {
    mime.reset(curl_mime_init(h));
    for (const auto& part : request.form) {
      curl_mimepart* p = curl_mime_addpart(mime.get());
      curl_mime_name(p, part.name.c_str());
      if (part.file) {
        if (curl_mime_filedata(p, part.file->c_str()) != CURLE_OK)
          throw RequestError("cannot read the file " + part.file->string(), request.url);
      } else {
        // Passing the size lets the value hold zero bytes.
        curl_mime_data(p, part.value.data(), part.value.size());
      }
      // Must follow curl_mime_filedata, which sets the file's base name as the part's filename;
      // the explicit name then replaces it.
      if (part.filename) curl_mime_filename(p, part.filename->c_str());
      if (part.content_type) curl_mime_type(p, part.content_type->c_str());
    }
    curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
  } else if (has_body) {
    // The explicit size lets the body hold zero bytes. libcurl does not copy the data, so
    // request.body has to stay unchanged until the transfer ends.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    // libcurl would otherwise label the body a web form.
    if (!headers.contains("Content-Type")) removed.push_back("Content-Type");
  }
  if (request.method == "HEAD") {
    // Tells libcurl that no body follows; with just the method word changed it would wait for the
    // announced bytes.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method == "GET" && !has_body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method != "POST" || !has_body) {
    // Changes only the method word; whether a body is sent was settled above. This covers PUT,
    // DELETE and a GET that carries a body.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  std::unique_ptr<curl_slist, ListFree> list;
  const auto append = [&](const std::string& line) {
    curl_slist* head = curl_slist_append(list.get(), line.c_str());
    // On failure the old list is untouched and still owned by list, which frees it as the
    // exception unwinds.
    if (!head) throw RequestError("out of memory for request headers", request.url);
    (void)list.release();  // the same list, now one longer
    list.reset(head);
  };
  for (const auto& [name, value] : headers)
    append(value.empty() ? name + ";" : name + ": " + value);  // "Name;" sends it empty
  for (const auto& name : removed) append(name + ":");         // "Name:" drops a header libcurl adds itself
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());

  const CURLcode code = curl_easy_perform(h);
  // The order of these checks matters. A failing sink and an oversized body both reach us as
  // CURLE_WRITE_ERROR, so their own marks are looked at before the general code, which would
  // report them as a plain transfer error.
  if (code == CURLE_ABORTED_BY_CALLBACK && transfer.stop.stop_requested()) throw RequestCancelled(request.url);
  if (transfer.sink_error) std::rethrow_exception(transfer.sink_error);
  if (transfer.too_large) throw ResponseTooLarge(request.url, transfer.max_body_bytes);
  if (code != CURLE_OK) throw_transfer_error(h, code, error_buffer, request.url, proxy);

  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // A forwarded request the proxy itself turned away never reached the server.
  if (const auto refusal = proxy_refusal_text(status, transfer.response.reason, proxy))
    throw ConnectionError(*refusal, request.url, true);
  char* effective_url = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective_url);
  transfer.response.status_code = static_cast<int>(status);
  // The text belongs to the easy handle, so it is copied into the response before the handle is
  // freed.
  transfer.response.url = effective_url ? effective_url : request.url;
  if (transfer.response.reason.empty()) transfer.response.reason = http_status(transfer.response.status_code).phrase;
  return std::move(transfer.response);
}

std::unique_ptr<HttpSession> create_requests_session(bool verify_ssl, const std::optional<std::string>& certificate,
                                                     SessionOptions options) {
  return std::make_unique<HttpSession>(create_ssl_context(verify_ssl, certificate), std::move(options));
}

}  // namespace qor::utils
