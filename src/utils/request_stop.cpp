/*
 * Keeps one stop token per thread; a scope swaps its own in and later restores the outer one, so
 * scopes must end in reverse order.
 */
#include "utils/request_stop.hpp"

#include <utility>

namespace qor::utils {
namespace {

thread_local std::stop_token thread_stop_token;

}  // namespace

RequestStopScope::RequestStopScope(std::stop_token token) : outer_(std::exchange(thread_stop_token, std::move(token))) {
}

RequestStopScope::~RequestStopScope() {
  thread_stop_token = std::move(outer_);
}

std::stop_token RequestStopScope::current() {
  return thread_stop_token;
}

}  // namespace qor::utils
