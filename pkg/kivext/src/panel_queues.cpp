// Per-panel FIFO queues, each drained by one pool task at a time.
#include "panel_queues.hpp"

#include "abort_catch.hpp"

#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace kivext::detail {

struct PanelQueuesState {
  std::mutex mu;
  // A panel has an entry exactly while a drain task owns it; the entry goes as soon as the
  // drain finds its queue empty, so ids that come and go leave nothing behind.
  std::unordered_map<std::string, std::deque<std::function<void()>>> queues;
};

namespace {

// Runs the queued items of one panel in order until none is left. The check for an empty
// queue and the removal of the entry happen under one lock, so a Submit either sees the entry
// (and its item is run by this drain) or finds none (and starts a new drain).
void drain(const std::shared_ptr<PanelQueuesState>& s, const std::string& panelID) {
  std::unique_lock lock(s->mu);
  // Only this drain erases the entry, and rehashing keeps references to elements valid.
  auto& queue = s->queues.find(panelID)->second;
  while (!queue.empty()) {
    std::function<void()> work = std::move(queue.front());
    queue.pop_front();
    lock.unlock();
    // The caller reports its own failures; this only keeps the panel's later items going.
    runGuarded(work);
    lock.lock();
  }
  s->queues.erase(panelID);
}

}  // namespace

PanelQueues::PanelQueues(std::shared_ptr<TaskPool> pool)
    : pool_(std::move(pool)), state_(std::make_shared<PanelQueuesState>()) {}

PanelQueues::~PanelQueues() = default;

void PanelQueues::Submit(const std::string& panelID, std::function<void()> work) {
  if (std::function<void()> drainTask = Enqueue(panelID, std::move(work))) {
    pool_->Submit(std::move(drainTask));
  }
}

std::function<void()> PanelQueues::Enqueue(const std::string& panelID, std::function<void()> work) {
  {
    std::lock_guard lock(state_->mu);
    auto [it, started] = state_->queues.try_emplace(panelID);
    it->second.push_back(std::move(work));
    if (!started) return {};  // the running drain takes it
  }
  return [s = state_, panelID] { drain(s, panelID); };
}

std::size_t PanelQueues::ActivePanels() const {
  std::lock_guard lock(state_->mu);
  return state_->queues.size();
}

}  // namespace kivext::detail
