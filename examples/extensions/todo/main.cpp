// todo-panel: a persistent todo list for the host, as a panel, a command and a tool.
#include "entry.hpp"

int main() {
  return todo::runEntry();
}
