/*
 * Tracks the requests in flight by frame id and wakes the handlers waiting on them when an answer,
 * a cancellation or the end of all requests arrives. Open files a state and Close removes it; in
 * between, Cancel, Answer and EndAll change it under its own mutex and notify its condition
 * variable. The map's mutex is released before a state's is taken, so the two are never held
 * together. A thread-local pointer, set and restored by ContextScope, gives the running handler
 * its context.
 */
#include "request_states.hpp"

#include <utility>
#include <vector>

#include <kivext/request_context.hpp>

namespace kivext::detail {

std::shared_ptr<RequestState> RequestStates::Open(const std::string& frameId) {
  auto state = std::make_shared<RequestState>(frameId);
  std::lock_guard lock(mu_);
  if (!endedWhy_.empty()) {
    state->cancelled = true;
    state->endedWhy = endedWhy_;
  }
  open_[frameId] = state;
  return state;
}

void RequestStates::Close(const std::shared_ptr<RequestState>& state) {
  {
    std::lock_guard lock(mu_);
    auto it = open_.find(state->frameId);
    // Compares the pointer too, since a later Open under the same id may have replaced this entry.
    if (it != open_.end() && it->second == state) open_.erase(it);
  }
  std::lock_guard lock(state->mu);
  state->done = true;
  state->changed.notify_all();
}

std::shared_ptr<RequestState> RequestStates::find(std::string_view frameId) const {
  std::lock_guard lock(mu_);
  auto it = open_.find(std::string(frameId));
  return it == open_.end() ? nullptr : it->second;
}

void RequestStates::Cancel(std::string_view frameId) {
  std::shared_ptr<RequestState> state = find(frameId);
  if (!state) return;
  std::lock_guard lock(state->mu);
  state->cancelled = true;
  state->changed.notify_all();
}

void RequestStates::Answer(extproto::McpClientResponse response) {
  const std::size_t hash = response.ID.rfind('#');
  if (hash == std::string::npos) return;
  std::uint64_t n = 0;
  for (std::size_t i = hash + 1; i < response.ID.size(); ++i) {
    const char c = response.ID[i];
    // The bound leaves room for one more digit: n * 10 + 9 still fits in 64 bits.
    if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) return;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  std::shared_ptr<RequestState> state = find(std::string_view(response.ID).substr(0, hash));
  if (!state) return;
  std::lock_guard lock(state->mu);
  auto it = state->answers.find(n);
  if (it == state->answers.end() || it->second) return;  // nobody waits, or answered already
  it->second = std::move(response);
  state->changed.notify_all();
}

void RequestStates::EndAll(std::string why) {
  std::vector<std::shared_ptr<RequestState>> states;
  {
    std::lock_guard lock(mu_);
    // Set under the same lock as the copy, so a request opened afterwards starts out cancelled
    // instead of being missed.
    endedWhy_ = why;
    for (const auto& [id, s] : open_) states.push_back(s);
  }
  for (const auto& s : states) {
    std::lock_guard lock(s->mu);
    s->cancelled = true;
    s->endedWhy = why;
    s->changed.notify_all();
  }
}

std::size_t RequestStates::open() const {
  std::lock_guard lock(mu_);
  return open_.size();
}

namespace {
thread_local const RequestContext* tCurrent = nullptr;
}  // namespace

ContextScope::ContextScope(const RequestContext& ctx) noexcept : previous_(tCurrent) {
  tCurrent = &ctx;
}

ContextScope::~ContextScope() {
  tCurrent = previous_;
}

RequestContext currentContext(Extension& handle) {
  // A context of another extension on this thread is not used; the caller gets one without a
  // request.
  if (tCurrent != nullptr && &tCurrent->Handle() == &handle) return *tCurrent;
  return RequestContext(handle);
}

}  // namespace kivext::detail
