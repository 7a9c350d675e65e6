#include "agent_socket.hpp"

#include "base/text.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>
#include <sstream>

namespace qor::sandbox {
namespace {

constexpr auto DEFAULT_WAIT = std::chrono::milliseconds(60000);
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(100);

bool accepts_connections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

long number_member(const json::Json& directive, const char* key) {
  const auto& value = directive.at(key);
  if (!value.is_number_integer() || value.get<long long>() < 0)
    throw std::invalid_argument(std::string("\"") + key + "\" needs a whole number");
  return value.get<long>();
}

const char* const KNOWN[] = {"send",           "send_text", "error", "wait_reply",  "wait_ms", "wait_registrations",
                             "wait_listening", "drop",      "close", "stop_reading"};

void check_directive(const json::Json& directive) {
  if (!directive.is_object()) throw std::invalid_argument("a directive must be a JSON object: " + directive.dump());
  for (const char* key : KNOWN)
    if (directive.contains(key)) return;
  throw std::invalid_argument("unknown directive: " + directive.dump());
}

}  // namespace

std::vector<json::Json> AgentSocket::parse_directives(const std::string& text) {
  std::vector<json::Json> directives;
  try {
    const json::Json whole = json::Json::parse(text);
    if (whole.is_array()) {
      for (const auto& item : whole) directives.push_back(item);
    } else {
      directives.push_back(whole);
    }
  } catch (const json::Json::parse_error&) {
    directives.clear();
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
      ++number;
      const auto trimmed = text::trim(line);
      if (trimmed.empty() || trimmed.starts_with('#')) continue;
      try {
        directives.push_back(json::Json::parse(trimmed));
      } catch (const json::Json::parse_error& error) {
        throw std::invalid_argument("script line " + std::to_string(number) + " is not JSON: " + error.what());
      }
    }
  }
  for (const auto& directive : directives) check_directive(directive);
  return directives;
}

AgentSocket::AgentSocket(AgentSocketSettings settings, Identity& identity, Faults& faults, RequestLog& log)
    : settings_(std::move(settings)), identity_(identity), faults_(faults), log_(log) {
  if (!settings_.flags.is_object()) throw std::invalid_argument("--agent-flags needs a JSON object");
  if (settings_.script_file) {
    std::ifstream in(*settings_.script_file, std::ios::binary);
    if (!in) throw std::invalid_argument("cannot read the agent script " + settings_.script_file->string());
    std::ostringstream text;
    text << in.rdbuf();
    for (auto& directive : parse_directives(text.str())) pending_.push_back(std::move(directive));
  }
  if (settings_.record_file) {
    record_.open(*settings_.record_file, std::ios::binary | std::ios::trunc);
    if (!record_) throw std::invalid_argument("cannot write the agent record " + settings_.record_file->string());
  }
  player_ = std::thread([this] { play(); });
}

AgentSocket::~AgentSocket() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  player_.join();
}

SocketHandler AgentSocket::handler() {
  return SocketHandler{
      "/ttws",
      [this](const Request& request) { return accept(request); },
      [this](const std::shared_ptr<SocketPeer>& peer, const Request&) { opened(peer); },
      [this](const std::shared_ptr<SocketPeer>& peer, std::string text) { received(peer, std::move(text)); },
      [this](const std::shared_ptr<SocketPeer>& peer) { closed(peer); },
  };
}

std::optional<Response> AgentSocket::accept(const Request& request) {
  std::optional<Response> refusal;
  if (auto fault = faults_.take(request); fault && fault->response) {
    refusal = std::move(fault->response);
  } else if (auto checked = identity_.check(request); std::holds_alternative<Response>(checked)) {
    refusal = std::move(std::get<Response>(checked));
  }
  log_.record(request, refusal ? refusal->status : 101, 0);
  if (refusal) {
    std::lock_guard lock(mutex_);
    ++refused_;
  }
  return refusal;
}

void AgentSocket::opened(const std::shared_ptr<SocketPeer>& peer) {
  {
    std::lock_guard lock(mutex_);
    numbers_[peer.get()] = ++connections_;
  }
  changed_.notify_all();
}

void AgentSocket::received(const std::shared_ptr<SocketPeer>& peer, std::string text) {
  json::Json record = json::Json::object();
  std::optional<json::Json> message;
  try {
    message = json::Json::parse(text);
  } catch (const json::Json::parse_error&) {
  }
  bool registration = false;
  {
    std::lock_guard lock(mutex_);
    record["connection"] = numbers_.count(peer.get()) ? numbers_[peer.get()] : 0;
    if (message) {
      record["message"] = *message;
      registration = message->is_object() && message->contains("register");
    } else {
      record["text"] = text;
    }
    received_.push_back(record);
    matched_.push_back(false);
    if (record_) record_ << json::compact(record) << std::endl;
    if (registration) {
      ++registrations_;
      current_ = peer;
      peer->send_text(json::compact(json::Json{{"registered", true}, {"flags", settings_.flags}}));
    }
  }
  changed_.notify_all();
}

void AgentSocket::closed(const std::shared_ptr<SocketPeer>& peer) {
  {
    std::lock_guard lock(mutex_);
    if (current_ == peer) current_.reset();
    numbers_.erase(peer.get());
  }
  changed_.notify_all();
}

void AgentSocket::play() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return stopping_ || (!pending_.empty() && !script_error_); });
    if (stopping_) return;
    const json::Json directive = pending_.front();
    pending_.pop_front();
    performing_ = true;
    lock.unlock();
    std::optional<std::string> error;
    try {
      perform(directive);
    } catch (const std::exception& failure) {
      error = std::string(failure.what()) + " (directive " + directive.dump() + ")";
    }
    lock.lock();
    performing_ = false;
    ++played_;
    if (error) {
      std::cerr << "qor-sandbox: agent script stopped: " << *error << std::endl;
      script_error_ = error;
      pending_.clear();
    }
    changed_.notify_all();
  }
}

std::shared_ptr<SocketPeer> AgentSocket::current_peer(std::unique_lock<std::mutex>& lock,
                                                      std::chrono::steady_clock::time_point deadline) {
  if (!changed_.wait_until(lock, deadline, [this] { return stopping_ || current_ != nullptr; }) || stopping_)
    throw std::runtime_error("no agent connection has registered in time");
  return current_;
}

void AgentSocket::perform(const json::Json& directive) {
  const auto timeout = directive.contains("timeout_ms")
                           ? std::chrono::milliseconds(number_member(directive, "timeout_ms"))
                           : DEFAULT_WAIT;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mutex_);
  const auto wait_until = [&](const char* what, const std::function<bool()>& done) {
    if (!changed_.wait_until(lock, deadline, [&] { return stopping_ || done(); }) || stopping_)
      throw std::runtime_error(std::string("gave up waiting for ") + what);
  };

  if (directive.contains("send") || directive.contains("send_text") || directive.contains("error")) {
    std::string text;
    if (directive.contains("send")) {
      text = json::compact(directive["send"]);
    } else if (directive.contains("send_text")) {
      if (!directive["send_text"].is_string()) throw std::invalid_argument("\"send_text\" needs a text");
      text = directive["send_text"].get<std::string>();
    } else {
      text = json::compact(json::Json{{"error", directive["error"]}});
    }
    current_peer(lock, deadline)->send_text(std::move(text));
  } else if (directive.contains("wait_reply")) {
    const json::Json& ident = directive["wait_reply"];
    wait_until("the reply", [&] {
      for (std::size_t i = 0; i < received_.size(); ++i) {
        const json::Json* reply = unmatched_reply_ident(i);
        if (reply && *reply == ident) {
          matched_[i] = true;
          return true;
        }
      }
      return false;
    });
  } else if (directive.contains("wait_ms")) {
    const auto length = std::chrono::milliseconds(number_member(directive, "wait_ms"));
    changed_.wait_for(lock, length, [this] { return stopping_; });
  } else if (directive.contains("wait_registrations")) {
    const long count = number_member(directive, "wait_registrations");
    wait_until("the registrations", [&] { return registrations_ >= count; });
  } else if (directive.contains("wait_listening")) {
    const long port = number_member(directive, "wait_listening");
    while (!accepts_connections(static_cast<int>(port))) {
      if (std::chrono::steady_clock::now() >= deadline || stopping_)
        throw std::runtime_error("nothing listens on port " + std::to_string(port));
      changed_.wait_for(lock, POLL_INTERVAL, [this] { return stopping_; });
    }
  } else {
    auto peer = current_peer(lock, deadline);
    current_.reset();
    if (directive.contains("drop")) {
      peer->drop();
    } else if (directive.contains("close")) {
      peer->close();
    } else {
      unread_.push_back(peer);
      peer->stop_reading();
    }
  }
}

void AgentSocket::release_connections() {
  std::lock_guard lock(mutex_);
  current_.reset();
  unread_.clear();
}

const json::Json* AgentSocket::unmatched_reply_ident(std::size_t i) const {
  if (matched_[i]) return nullptr;
  const auto message = received_[i].find("message");
  if (message == received_[i].end() || !message->is_object()) return nullptr;
  const auto ident = message->find("tavDriveMsgIdent");
  return ident == message->end() ? nullptr : &*ident;
}

json::Json AgentSocket::status() const {
  json::Json script{{"pending", pending_.size()},
                    {"played", played_},
                    {"idle", pending_.empty() && !performing_},
                    {"error", script_error_ ? json::Json(*script_error_) : json::Json()}};
  return json::Json{{"connections", connections_},
                    {"refused", refused_},
                    {"registrations", registrations_},
                    {"connected", current_ != nullptr},
                    {"received", received_.size()},
                    {"flags", settings_.flags},
                    {"script", script}};
}

void AgentSocket::register_control_routes(Router& control) {
  control.add("GET", "/_sandbox/agent", [this](const Request&, const PathParams&) {
    std::lock_guard lock(mutex_);
    return Response::json(200, status());
  });
  control.add("GET", "/_sandbox/agent/messages", [this](const Request& request, const PathParams&) {
    long long since = 0;
    if (auto text = find_field(request.query_fields(), "since")) {
      if (!text::parse_int(*text, since) || since < 0) return Response::detail(400, "since needs a whole number");
    }
    std::lock_guard lock(mutex_);
    json::Json messages = json::Json::array();
    for (std::size_t i = static_cast<std::size_t>(since); i < received_.size(); ++i) messages.push_back(received_[i]);
    return Response::json(200, messages);
  });
  // Forgets what was received, except replies no "wait_reply" has taken yet: a script may still
  // be about to wait for one (a long-running script clears the messages as it goes).
  control.add("DELETE", "/_sandbox/agent/messages", [this](const Request&, const PathParams&) {
    std::lock_guard lock(mutex_);
    std::vector<json::Json> kept;
    for (std::size_t i = 0; i < received_.size(); ++i) {
      if (unmatched_reply_ident(i)) kept.push_back(std::move(received_[i]));
    }
    received_ = std::move(kept);
    matched_.assign(received_.size(), false);
    return Response::json(200, status());
  });
  control.add("POST", "/_sandbox/agent/script", [this](const Request& request, const PathParams&) {
    std::vector<json::Json> directives;
    try {
      directives = parse_directives(request.body);
    } catch (const std::invalid_argument& error) {
      return Response::detail(400, error.what());
    }
    {
      std::lock_guard lock(mutex_);
      script_error_.reset();
      for (auto& directive : directives) pending_.push_back(std::move(directive));
    }
    changed_.notify_all();
    std::lock_guard lock(mutex_);
    return Response::json(200, status());
  });
  control.add("POST", "/_sandbox/agent/flags", [this](const Request& request, const PathParams&) {
    json::Json flags;
    try {
      flags = json::Json::parse(request.body);
    } catch (const json::Json::parse_error& error) {
      return Response::detail(400, std::string("the body is not JSON: ") + error.what());
    }
    if (!flags.is_object()) return Response::detail(400, "the flags must be a JSON object");
    std::lock_guard lock(mutex_);
    settings_.flags = std::move(flags);
    return Response::json(200, status());
  });
}

}  // namespace qor::sandbox
