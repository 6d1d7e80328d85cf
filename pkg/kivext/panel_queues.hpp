// Keeps the keys and closes of each panel in arrival order. Private to the runtime.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "task_pool.hpp"

namespace kivext::detail {

// One queue per panel id, drained by at most one task at a time on the pool, so the work of
// one panel runs one item at a time in submission order, while other panels stay concurrent.
// A queued item counts as pending for TaskPool::WaitIdle. Thread-safe.
class PanelQueues {
 public:
  explicit PanelQueues(std::shared_ptr<TaskPool> pool);
  ~PanelQueues();

  void Submit(const std::string& panelID, std::function<void()> work);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kivext::detail
