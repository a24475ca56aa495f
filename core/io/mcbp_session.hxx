#pragma once

#include "core/diag/endpoint_diag_info.hxx"
#include "core/diag/ping_reporter.hxx"
#include "core/impl/bootstrap_error.hxx"
#include "core/impl/bootstrap_state_listener.hxx"
#include "core/io/endpoint_state.hxx"
#include "core/io/mcbp_command_handler.hxx"
#include "core/io/mcbp_context.hxx"
#include "core/io/mcbp_message.hxx"
#include "core/io/mcbp_session_info.hxx"
#include "core/key_value_error_map_info.hxx"
#include "core/origin.hxx"
#include "core/protocol/hello_feature.hxx"
#include "core/quellar/background_bootstrap_listener.hxx"
#include "core/response_handler.hxx"
#include "core/retry_reason.hxx"
#include "core/topology/configuration.hxx"
#include "core/utils/movable_function.hxx"

#include <asio/io_context.hpp>
#include <asio/ssl/context.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tarnwick::core {
class config_listener;
namespace mcbp {
class queue_request;
} // namespace mcbp
} // namespace tarnwick::core

namespace tarnwick::core::io {
class mcbp_session_impl;

// One key-value connection to one node: connects, bootstraps (HELLO, SASL, error map, bucket
// selection, cluster map), multiplexes requests by opaque and follows the node's cluster maps.
// Copies share one connection. The owner registers its listeners, calls `bootstrap` once and
// `stop` when done.
class mcbp_session
{
public:
  using command_handler = mcbp_command_handler;
  using bootstrap_handler = utils::movable_function<void(std::error_code, const topology::configuration&)>;

  mcbp_session() = default;
  // plain TCP
  mcbp_session(std::string client_id,
               std::string node_uuid,
               asio::io_context& ctx,
               origin origin,
               std::shared_ptr<impl::bootstrap_state_listener> state_listener,
               std::optional<std::string> bucket_name = {},
               std::vector<protocol::hello_feature> known_features = {});
  // TLS over the given context, which must outlive the session
  mcbp_session(std::string client_id,
               std::string node_uuid,
               asio::io_context& ctx,
               asio::ssl::context& tls,
               origin origin,
               std::shared_ptr<impl::bootstrap_state_listener> state_listener,
               std::optional<std::string> bucket_name = {},
               std::vector<protocol::hello_feature> known_features = {});

  void bootstrap(bootstrap_handler&& handler, bool retry_on_bucket_not_found = false);
  void stop(retry_reason reason);
  void on_stop(utils::movable_function<void()> handler);
  void on_configuration_update(std::shared_ptr<config_listener> listener);
  void set_bootstrap_notification_subscriber(std::shared_ptr<quellar::background_bootstrap_listener> subscriber);
  [[nodiscard]] std::uint32_t next_opaque();

  // This thread's buffer for encoding a frame, emptied: a frame of up to 4 KiB given to the writes
  // below is copied into the output and leaves the buffer as it was, so that the next frame
  // encoded there needs no allocation. Valid until this thread's next call.
  [[nodiscard]] static std::vector<std::byte>& frame_buffer();

  void write_and_flush(std::vector<std::byte>&& frame);
  void write_and_subscribe(std::uint32_t opaque, std::vector<std::byte>&& frame, command_handler&& handler);
  void write_and_subscribe(const std::shared_ptr<mcbp::queue_request>& request,
                           const std::shared_ptr<response_handler>& handler);
  bool cancel(std::uint32_t opaque, std::error_code ec, retry_reason reason);
  // On the session's executor only (where its replies are dispatched): a map the reply carries
  // replaces the session's, which that thread reads without a lock.
  void handle_not_my_vbucket(const io::mcbp_message& msg);
  [[nodiscard]] std::optional<key_value_error_map_info> decode_error_code(std::uint16_t status) const;

  // The current snapshot of the texts below: one lock for all the fields a caller reads.
  [[nodiscard]] std::shared_ptr<const mcbp_session_info> info() const;
  // Texts are copies: a reconnect rewrites the session's own.
  [[nodiscard]] const std::string& id() const;
  [[nodiscard]] std::string node_uuid() const;
  [[nodiscard]] std::string log_prefix() const;
  [[nodiscard]] std::string bootstrap_address() const;
  [[nodiscard]] std::string bootstrap_hostname() const;
  [[nodiscard]] std::string bootstrap_port() const;
  [[nodiscard]] std::uint16_t bootstrap_port_number() const;
  [[nodiscard]] std::string remote_address() const;
  [[nodiscard]] std::string local_address() const;
  [[nodiscard]] std::optional<impl::bootstrap_error> last_bootstrap_error() const;
  [[nodiscard]] bool is_bootstrapped() const;
  [[nodiscard]] bool is_stopped() const;
  [[nodiscard]] endpoint_state state() const;

  // The session's cluster map (a default one while it holds none); always present.
  [[nodiscard]] std::optional<topology::configuration> config() const;
  [[nodiscard]] mcbp_context context() const;
  [[nodiscard]] bool has_config() const;
  // Index of this session's node in its map; std::runtime_error when no node is marked.
  [[nodiscard]] std::size_t index() const;

  void ping(std::shared_ptr<diag::ping_reporter> reporter, std::optional<std::chrono::milliseconds> timeout = {});
  [[nodiscard]] diag::endpoint_diag_info diag_info() const;
  [[nodiscard]] std::optional<std::uint32_t> get_collection_uid(const std::string& collection_path) const;
  void update_collection_uid(const std::string& collection_path, std::uint32_t uid);
  [[nodiscard]] std::vector<protocol::hello_feature> supported_features() const;
  [[nodiscard]] bool supports_feature(protocol::hello_feature feature) const;
  [[nodiscard]] bool supports_gcccp() const;

  [[nodiscard]] explicit operator bool() const noexcept { return impl_ != nullptr; }

private:
  std::shared_ptr<mcbp_session_impl> impl_{};
};
} // namespace tarnwick::core::io
