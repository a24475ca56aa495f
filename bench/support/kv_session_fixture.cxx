/*
 * Brings up the server, I/O thread and session, then blocks until the session's bootstrap reports
 * its result, so a constructed fixture is ready for requests. Teardown stops the session before
 * the I/O thread.
 */
#include "bench/support/kv_session_fixture.hxx"

#include "core/cluster_credentials.hxx"
#include "core/cluster_options.hxx"
#include "core/origin.hxx"
#include "core/retry_reason.hxx"

#include <future>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnwick::bench {
kv_session_fixture::kv_session_fixture()
{
  core::cluster_credentials credentials{};
  credentials.username = "bench";
  credentials.password = "bench";
  credentials.allowed_sasl_mechanisms = std::vector<std::string>{ "PLAIN" };
  session = core::io::mcbp_session("bench",
                                   "",
                                   io.ctx,
                                   core::origin{ credentials, "127.0.0.1", server.port(), core::cluster_options{} },
                                   nullptr,
                                   std::string{ "default" });
  std::promise<std::error_code> done;
  session.bootstrap([&done](std::error_code ec, const core::topology::configuration&) { done.set_value(ec); });
  // Waiting here also keeps `done` alive until the handler, which refers to it, has set the value.
  if (const auto ec = done.get_future().get(); ec) {
    // The destructor does not run when the constructor throws, so its shutdown steps are repeated
    // here.
    session.stop(retry_reason::do_not_retry);
    io.stop();
    throw std::runtime_error("bootstrap failed: " + ec.message());
  }
}

kv_session_fixture::~kv_session_fixture()
{
  session.stop(retry_reason::do_not_retry);
  io.stop();
}
} // namespace tarnwick::bench
