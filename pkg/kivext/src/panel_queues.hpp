// Keeps the keys and closes of each panel in arrival order. Private to the runtime.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "task_pool.hpp"

namespace kivext::detail {

struct PanelQueuesState;

// One queue per panel id, drained by at most one task at a time, so the work of
// one panel runs one item at a time in submission order, while other panels stay concurrent.
// The drain task runs for as long as items are queued, so a queued item counts as pending for
// TaskPool::WaitIdle. Work that throws is caught and the next item runs. A panel with nothing
// queued or running takes no memory. Thread-safe.
class PanelQueues {
 public:
  explicit PanelQueues(std::shared_ptr<TaskPool> pool);
  ~PanelQueues();
  PanelQueues(const PanelQueues&) = delete;
  PanelQueues& operator=(const PanelQueues&) = delete;

  // Queues work behind the panel's earlier items and starts its drain on the pool if none runs.
  void Submit(const std::string& panelID, std::function<void()> work);

  // Queues work like Submit, but returns the drain for the caller to start (on the pool or on
  // its own thread) when none runs yet, and an empty function when the running drain takes it.
  [[nodiscard]] std::function<void()> Enqueue(const std::string& panelID,
                                              std::function<void()> work);

  // Returns the number of panels with work queued or running; for tests.
  std::size_t ActivePanels() const;

 private:
  std::shared_ptr<TaskPool> pool_;
  std::shared_ptr<PanelQueuesState> state_;
};

}  // namespace kivext::detail
