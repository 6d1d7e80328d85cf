// Starting an extension and completing the handshake, the same in every mode.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <kivext/result.hpp>

#include "host_session.hpp"
#include "options.hpp"

namespace kivext_host {

// Returns the session's configuration from the options: the extension resolved to its file.
kivext::Result<HostConfig> MakeHostConfig(const Options& options);

// What the caller watches while the extension starts: descriptors of its own (the terminal, a
// signal pipe), what to do when one is readable (an error gives the start-up up at once), and
// what to do after each of the extension's events.
struct StartupWatch {
  std::vector<int> fds;
  std::function<kivext::Status(int fd)> onReadable;
  std::function<void()> afterEvent;
};

// Starts the extension, waits for its "ready" and sends "hello_ack" (beforeAck sees it first,
// to mask or show its values). When the handshake fails the extension is stopped; when the
// watch gives it up, the extension is ended at once.
template <class BeforeAck>
kivext::Result<std::unique_ptr<HostSession>> StartAndHandshake(HostConfig config,
                                                               SessionListener& listener,
                                                               BeforeAck beforeAck,
                                                               const StartupWatch& watch = {}) {
  auto session = HostSession::Start(std::move(config), listener);
  if (!session) return session.error();
  auto& s = **session;
  auto stop = [&s](kivext::Error e) -> kivext::Result<std::unique_ptr<HostSession>> {
    s.Shutdown(std::chrono::milliseconds(300), std::chrono::milliseconds(300));
    return e;
  };
  bool givenUp = false;
  auto onReadable = [&](int fd) -> kivext::Status {
    auto st = watch.onReadable ? watch.onReadable(fd) : kivext::Status{};
    givenUp = !st.ok();
    return st;
  };
  if (auto st = s.AwaitReady(watch.fds, onReadable, watch.afterEvent); !st) {
    if (!givenUp) return stop(st.error());
    s.Abandon();
    return st.error();
  }
  auto ack = s.MakeHelloAck();
  if (!ack) return stop(ack.error());
  beforeAck(*ack);
  if (auto st = s.Send(*ack); !st) return stop(st.error());
  return std::move(*session);
}

}  // namespace kivext_host
