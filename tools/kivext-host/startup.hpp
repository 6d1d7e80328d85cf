// Starting an extension and completing the handshake, the same in every mode.
#pragma once

#include <memory>

#include <kivext/result.hpp>

#include "host_session.hpp"
#include "options.hpp"

namespace kivext_host {

// Returns the session's configuration from the options: the extension resolved to its file.
kivext::Result<HostConfig> MakeHostConfig(const Options& options);

// Starts the extension, waits for its "ready" and sends "hello_ack" (beforeAck sees it first,
// to mask or show its values). When the handshake fails the extension is stopped.
template <class BeforeAck>
kivext::Result<std::unique_ptr<HostSession>> StartAndHandshake(HostConfig config,
                                                               SessionListener& listener,
                                                               BeforeAck beforeAck) {
  auto session = HostSession::Start(std::move(config), listener);
  if (!session) return session.error();
  auto& s = **session;
  auto stop = [&s](kivext::Error e) -> kivext::Result<std::unique_ptr<HostSession>> {
    s.Shutdown(std::chrono::milliseconds(300), std::chrono::milliseconds(300));
    return e;
  };
  if (auto st = s.AwaitReady(); !st) return stop(st.error());
  auto ack = s.MakeHelloAck();
  if (!ack) return stop(ack.error());
  beforeAck(*ack);
  if (auto st = s.Send(*ack); !st) return stop(st.error());
  return std::move(*session);
}

}  // namespace kivext_host
