#pragma once

#include "bench/support/io_thread.hxx"
#include "bench/support/native_server.hxx"

#include "core/cluster.hxx"
#include "core/cluster_options.hxx"

#include <string>

namespace tarnwick::bench {
// The bench's key-value server, one I/O thread and a cluster opened against the server with its
// bucket "default" open, so that requests measured against it find the bucket's session ready.
// Throws when the cluster or the bucket does not open.
struct kv_cluster_fixture
{
  explicit kv_cluster_fixture(core::cluster_options options = {});
  ~kv_cluster_fixture();
  kv_cluster_fixture(const kv_cluster_fixture&) = delete;
  kv_cluster_fixture& operator=(const kv_cluster_fixture&) = delete;

  native_server server{ server_protocol::key_value };
  io_thread io{};
  core::cluster cluster{ io.ctx };

private:
  // Closes the cluster and ends the I/O thread; once.
  void shut_down();
};
} // namespace tarnwick::bench
