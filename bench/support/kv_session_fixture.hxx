#pragma once

#include "bench/support/io_thread.hxx"
#include "bench/support/native_server.hxx"

#include "core/io/mcbp_session.hxx"

namespace tarnwick::bench {
// The bench's key-value server, one I/O thread and one session bootstrapped against the server's
// bucket "default" (HELLO with every feature the client asks for, so collections and mutation
// tokens are on). Throws when the bootstrap fails.
struct kv_session_fixture
{
  kv_session_fixture();
  ~kv_session_fixture();
  kv_session_fixture(const kv_session_fixture&) = delete;
  kv_session_fixture& operator=(const kv_session_fixture&) = delete;

  native_server server{ server_protocol::key_value };
  io_thread io{};
  core::io::mcbp_session session{};
};
} // namespace tarnwick::bench
