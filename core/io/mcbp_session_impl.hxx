#pragma once

#include "core/config_listener.hxx"
#include "core/diag/endpoint_diag_info.hxx"
#include "core/diag/ping_reporter.hxx"
#include "core/impl/bootstrap_error.hxx"
#include "core/impl/bootstrap_state_listener.hxx"
#include "core/io/endpoint_state.hxx"
#include "core/io/mcbp_command_handler.hxx"
#include "core/io/mcbp_context.hxx"
#include "core/io/mcbp_error_entries.hxx"
#include "core/io/mcbp_granted_features.hxx"
#include "core/io/mcbp_log_mask.hxx"
#include "core/io/mcbp_message.hxx"
#include "core/io/mcbp_opaque_table.hxx"
#include "core/io/mcbp_parser.hxx"
#include "core/io/mcbp_session_info.hxx"
#include "core/io/mcbp_session_node_cache.hxx"
#include "core/key_value_error_map_info.hxx"
#include "core/mcbp/codec.hxx"
#include "core/mcbp/operation_map.hxx"
#include "core/origin.hxx"
#include "core/protocol/client_opcode.hxx"
#include "core/protocol/hello_feature.hxx"
#include "core/quellar/background_bootstrap_listener.hxx"
#include "core/response_handler.hxx"
#include "core/retry_reason.hxx"
#include "core/topology/configuration.hxx"
#include "core/topology/error_map.hxx"
#include "core/utils/movable_function.hxx"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace tarnwick::core::mcbp {
class queue_request;
} // namespace tarnwick::core::mcbp

namespace tarnwick::core::io {
class stream_impl;

// Completion of one request sent with write_and_subscribe: called exactly once.
using command_handler = mcbp_command_handler;

// The shared state of one key-value connection (see mcbp_session for the handle).
//
// Threads: every step that touches the resolver, the timers or the stream runs on `executor_`
// (the stream's strand, where the stream's completions arrive: the session goes on from them
// without another hop); the public operations may be called from any thread and post such steps
// there. Text members that other threads read live in `info_`, an immutable snapshot replaced as
// a whole under `info_mutex_`.
//
// Read without a lock on `executor_`: `info_`, `error_map_`, `config_` and `supported_features_`
// are replaced only by steps on `executor_` (the connection's lifecycle, the handshake and the
// cluster maps the connection receives), under their mutex for the readers on other threads, so
// the accessors that run on `executor_` (the requests sent from the replies' handlers, and the
// reply dispatch itself) copy them without taking the mutex.
class mcbp_session_impl
  : public operation_map
  , public std::enable_shared_from_this<mcbp_session_impl>
{
public:
  class bootstrap_handler;
  class message_handler;

  using bootstrap_callback = utils::movable_function<void(std::error_code, const topology::configuration&)>;
  using executor_type = asio::strand<asio::io_context::executor_type>;

  using session_info = mcbp_session_info;

  mcbp_session_impl(std::string client_id,
                    std::string node_uuid,
                    asio::io_context& ctx,
                    origin origin,
                    std::shared_ptr<impl::bootstrap_state_listener> state_listener,
                    std::optional<std::string> bucket_name,
                    std::vector<protocol::hello_feature> known_features);
  mcbp_session_impl(std::string client_id,
                    std::string node_uuid,
                    asio::io_context& ctx,
                    asio::ssl::context& tls,
                    origin origin,
                    std::shared_ptr<impl::bootstrap_state_listener> state_listener,
                    std::optional<std::string> bucket_name,
                    std::vector<protocol::hello_feature> known_features);
  ~mcbp_session_impl() override;

private:
  // What both public constructors share; they differ only in the stream.
  mcbp_session_impl(std::string client_id,
                    std::string node_uuid,
                    asio::io_context& ctx,
                    std::shared_ptr<stream_impl> stream,
                    origin origin,
                    std::shared_ptr<impl::bootstrap_state_listener> state_listener,
                    std::optional<std::string> bucket_name,
                    std::vector<protocol::hello_feature> known_features);

public:
  mcbp_session_impl(const mcbp_session_impl&) = delete;
  mcbp_session_impl& operator=(const mcbp_session_impl&) = delete;
  mcbp_session_impl(mcbp_session_impl&&) = delete;
  mcbp_session_impl& operator=(mcbp_session_impl&&) = delete;

  // lifecycle (mcbp_session_lifecycle.cxx)
  void bootstrap(bootstrap_callback&& callback, bool retry_on_bucket_not_found);
  void stop(retry_reason reason);
  void on_stop(utils::movable_function<void()> handler);
  void invoke_bootstrap_handler(std::error_code ec);
  [[nodiscard]] std::uint32_t next_opaque();

  // accessors: copies, safe from any thread
  [[nodiscard]] std::shared_ptr<const session_info> info() const;
  [[nodiscard]] const std::string& id() const noexcept { return id_; }
  [[nodiscard]] const std::string& client_id() const noexcept { return client_id_; }
  [[nodiscard]] std::string log_prefix() const;
  [[nodiscard]] std::string node_uuid() const;
  [[nodiscard]] std::string bootstrap_hostname() const;
  [[nodiscard]] std::string bootstrap_port() const;
  [[nodiscard]] std::string bootstrap_address() const;
  [[nodiscard]] std::uint16_t bootstrap_port_number() const;
  [[nodiscard]] std::string remote_address() const;
  [[nodiscard]] std::string local_address() const;
  [[nodiscard]] std::optional<impl::bootstrap_error> last_bootstrap_error() const;
  [[nodiscard]] bool is_bootstrapped() const noexcept { return bootstrapped_; }
  [[nodiscard]] bool is_stopped() const noexcept { return stopped_; }
  [[nodiscard]] const std::optional<std::string>& bucket_name() const noexcept { return bucket_name_; }
  [[nodiscard]] const origin& get_origin() const noexcept { return origin_; }
  [[nodiscard]] bool is_tls() const noexcept { return is_tls_; }
  void set_bootstrap_notification_subscriber(std::shared_ptr<quellar::background_bootstrap_listener> subscriber);

  // I/O and dispatch (mcbp_session_io.cxx)
  // This thread's emptied buffer for encoding a frame (see mcbp_session::frame_buffer).
  [[nodiscard]] static std::vector<std::byte>& frame_buffer();
  void write(std::vector<std::byte>&& frame);
  void flush();
  void write_and_flush(std::vector<std::byte>&& frame);
  void write_and_subscribe(std::uint32_t opaque, std::vector<std::byte>&& frame, command_handler&& handler);
  void write_and_subscribe(const std::shared_ptr<mcbp::queue_request>& request,
                           const std::shared_ptr<response_handler>& handler);
  bool cancel(std::uint32_t opaque, std::error_code ec, retry_reason reason);
  void remove_request(const std::shared_ptr<mcbp::queue_request>& request) override;
  [[nodiscard]] std::optional<key_value_error_map_info> decode_error_code(std::uint16_t status) const;

  // configuration (mcbp_session_config.cxx)
  // Both on `executor_` only: they replace `config_`, which that thread reads without the lock.
  void update_configuration(topology::configuration&& config);
  void handle_not_my_vbucket(const io::mcbp_message& msg);
  void on_configuration_update(std::shared_ptr<config_listener> listener);
  [[nodiscard]] std::optional<topology::configuration> config() const;
  [[nodiscard]] mcbp_context context() const;
  [[nodiscard]] bool has_config() const noexcept { return configured_; }
  [[nodiscard]] std::size_t index() const;

  // ping, diagnostics, caches (mcbp_session_ping.cxx)
  void ping(std::shared_ptr<diag::ping_reporter> reporter, std::optional<std::chrono::milliseconds> timeout);
  [[nodiscard]] diag::endpoint_diag_info diag_info() const;
  [[nodiscard]] std::optional<std::uint32_t> get_collection_uid(const std::string& path) const;
  void update_collection_uid(const std::string& path, std::uint32_t uid);
  [[nodiscard]] std::vector<protocol::hello_feature> supported_features() const;
  [[nodiscard]] bool supports_feature(protocol::hello_feature feature) const;
  [[nodiscard]] bool supports_gcccp() const noexcept { return supports_gcccp_; }
  [[nodiscard]] endpoint_state state() const noexcept { return state_; }

private:
  friend class bootstrap_handler;
  friend class message_handler;

  // lifecycle
  void initiate_bootstrap();
  // Closes the current connection and bootstraps again on a new one; `reason` goes into the log
  // line (a string literal: it is kept until the close completes).
  void reopen_and_bootstrap(std::string_view reason);
  void on_resolve(std::error_code ec, const asio::ip::tcp::resolver::results_type& endpoints);
  void do_connect(asio::ip::tcp::resolver::results_type::iterator it);
  void on_connect(const std::error_code& ec, asio::ip::tcp::resolver::results_type::iterator it, std::uint64_t attempt);
  void on_bootstrap_deadline(std::error_code ec);
  // A deadline of connecting or of the handshake passed with the node silent: the attempt's
  // failure says so, naming the node (unless the handshake failed otherwise first).
  void note_unanswered_attempt();
  void stop_io_objects();
  // True while `attempt` is the step of connecting or bootstrapping in progress.
  [[nodiscard]] bool is_current(std::uint64_t attempt) const noexcept { return !stopped_ && attempt == attempt_; }
  void update_info(const utils::movable_function<void(session_info&)>& change);
  void set_supported_features(std::vector<protocol::hello_feature> features);
  void make_log_prefix(session_info& info, const std::string& suffix) const;

  // I/O
  // Marks the write step as scheduled unless it is or nothing waits; true when the caller must
  // schedule it. Call with output_buffer_mutex_ held.
  [[nodiscard]] bool claim_write();
  // Posts the write step, or leaves it to the end of the read being dispatched on this thread.
  void schedule_write();
  void do_write();
  // Adds a frame to the output: a small one is copied into the run being built and `frame` left
  // as it was, a large one is taken. Call with output_buffer_mutex_ held.
  void queue_frame(std::vector<std::byte>&& frame);
  // The protocol log lines of the frames in `writing_buffer_`; call with writing_buffer_mutex_ held.
  void log_frames(const session_info& info) const;
  void do_read();
  void on_write(std::error_code ec, std::size_t bytes, std::uint64_t generation);
  void on_read(std::error_code ec,
               std::size_t bytes,
               const std::shared_ptr<const std::string>& stream_id,
               std::uint64_t generation);
  // Hands the parsed frames to the handlers; true when the connection wants the next read.
  bool dispatch_frames(std::uint64_t generation);
  // A read or a write failed: during the handshake, the failure becomes the attempt's error.
  void note_handshake_io_failure(std::error_code ec);
  bool match_response(protocol::client_opcode opcode,
                      std::uint16_t status,
                      std::uint32_t opaque,
                      io::mcbp_message&& msg);
  void send_or_queue(std::uint32_t opaque, std::vector<std::byte>&& frame);

  // configuration
  void handle_config_reply(io::mcbp_message&& msg);
  void handle_config_push(io::mcbp_message&& msg);

  // ping
  void start_ping_deadline(std::uint32_t opaque, std::chrono::steady_clock::time_point deadline);
  void finish_ping_deadline(std::uint32_t opaque);

  const std::string client_id_;
  const std::string id_;
  asio::io_context& ctx_;
  std::shared_ptr<stream_impl> stream_;
  executor_type executor_;
  asio::ip::tcp::resolver resolver_;
  asio::steady_timer bootstrap_deadline_;
  asio::steady_timer connection_deadline_;
  asio::steady_timer retry_backoff_;
  origin origin_;
  const std::optional<std::string> bucket_name_;
  const bool is_tls_;
  mcbp_parser parser_{};
  // where the received stream stands for the protocol log's masking; used on `executor_` only
  mcbp_log_mask input_log_mask_{};

  std::shared_ptr<bootstrap_handler> bootstrap_handler_{};
  std::shared_ptr<message_handler> handler_{};
  bootstrap_callback bootstrap_callback_{};
  std::mutex callbacks_mutex_{};
  utils::movable_function<void()> on_stop_handler_{};
  std::shared_ptr<quellar::background_bootstrap_listener> bootstrap_notification_subscriber_{};

  // the completions of the requests written, keyed by opaque; guarded by output_buffer_mutex_,
  // so that a request's completion and its frame go in under one lock
  mcbp_opaque_table<command_handler> command_handlers_{};

  // config_ and supported_features_ are replaced on `executor_` only, under config_mutex_
  mutable std::mutex config_mutex_{};
  std::shared_ptr<const topology::configuration> config_{};
  // the features the node granted (before the handshake: those the session asks for); under
  // config_mutex_, which context() takes for both
  std::shared_ptr<const std::vector<protocol::hello_feature>> supported_features_{};
  std::vector<std::shared_ptr<config_listener>> config_listeners_{};
  std::atomic_bool configured_{ false };

  std::atomic_bool bootstrapped_{ false };
  std::atomic_bool stopped_{ false };
  std::atomic_bool supports_gcccp_{ true };
  bool retry_bootstrap_on_bucket_not_found_{ false };
  // Numbers the steps of connecting and bootstrapping (resolving, connecting to one endpoint, one
  // handshake): a step that begins or ends takes the next number, so that a timer that has
  // already expired or a completion of an earlier step finds itself stale and does nothing.
  // Used on `executor_` only.
  std::uint64_t attempt_{ 0 };
  // the same for the bootstrap deadline, which ends when the owner learns the outcome
  std::uint64_t bootstrap_round_{ 0 };
  std::atomic<std::uint32_t> opaque_{ 0 };

  std::array<std::byte, 16384> input_buffer_{};
  // runs of small frames back to back, and large frames on their own, in the order written
  std::vector<std::vector<std::byte>> output_buffer_{};
  // the last run of output_buffer_ takes the next small frame; guarded by output_buffer_mutex_
  bool output_run_open_{ false };
  // emptied runs of earlier writes, kept for the next; guarded by output_buffer_mutex_
  std::vector<std::vector<std::byte>> spare_runs_{};
  // A write step is posted or a write is in flight: a flush then has nothing to start, the step
  // or the write's completion takes the frames. Guarded by output_buffer_mutex_.
  bool write_scheduled_{ false };
  // While the frames of one read are dispatched, flushes on `executor_` leave the write to the end
  // of the read, so that the requests sent from the replies' handlers go out in one write. Used on
  // `executor_` only.
  bool dispatching_frames_{ false };
  bool write_deferred_{ false };
  // Whether the trace lines of each received frame go anywhere, read once per read; used on
  // `executor_` only.
  bool trace_frames_{ false };
  // the id of the connection's stream, for the log line of a stale read; used on `executor_` only
  std::shared_ptr<const std::string> stream_id_{};
  std::vector<std::vector<std::byte>> pending_buffer_{};
  std::vector<std::vector<std::byte>> writing_buffer_{};
  // the sequence of the write in flight, over writing_buffer_; guarded by writing_buffer_mutex_
  std::vector<asio::const_buffer> write_buffers_{};
  // guards the output (output_buffer_, spare_runs_, output_run_open_, write_scheduled_) and
  // command_handlers_. Lock order: pending_buffer_mutex_, then this, then writing_buffer_mutex_
  // or info_mutex_.
  std::mutex output_buffer_mutex_{};
  std::mutex pending_buffer_mutex_{};
  std::mutex writing_buffer_mutex_{};
  // counts connections; a write completion of an earlier connection must not touch the buffers
  // of the current one
  std::atomic<std::uint64_t> connection_generation_{ 0 };

  asio::ip::tcp::endpoint endpoint_{};
  asio::ip::tcp::resolver::results_type endpoints_{};
  // the TLS failure of the last connect of this round of endpoints that had one, for the
  // bootstrap error; on executor_ only
  std::string last_tls_failure_{};
  // the socket's text of the last connect of this round that failed otherwise, for the bootstrap
  // error when no TLS failure came; on executor_ only
  std::string last_connect_failure_{};

  // replaced on `executor_` only (update_info), under info_mutex_
  mutable std::mutex info_mutex_{};
  std::shared_ptr<const session_info> info_{};
  // the same features as supported_features_, for the lookups of every request
  mcbp_granted_features granted_features_{};

  // written by the handshake before any command reply is dispatched, on `executor_` and under
  // info_mutex_; read there without the lock
  std::shared_ptr<const mcbp_error_entries> error_map_{};

  // The default collection, which every node knows from the start, is looked up by most requests:
  // its id is a word of its own, read without the lock; the map holds the others.
  static constexpr std::string_view default_collection_path{ "_default._default" };
  std::atomic<std::uint32_t> default_collection_uid_{ 0 };
  mutable std::mutex collection_cache_mutex_{};
  std::map<std::string, std::uint32_t> collection_cache_{};

  std::shared_ptr<impl::bootstrap_state_listener> state_listener_{};
  mcbp::codec codec_;
  std::recursive_mutex operations_mutex_{};
  using operation_table =
    std::map<std::uint32_t, std::pair<std::shared_ptr<mcbp::queue_request>, std::shared_ptr<response_handler>>>;
  operation_table operations_{};
  map_node_cache<operation_table> operation_nodes_{};
  std::atomic_bool reading_{ false };
  std::atomic<std::chrono::steady_clock::rep> last_active_{ 0 };
  std::atomic<endpoint_state> state_{ endpoint_state::disconnected };

  // one deadline per ping in flight, keyed by its opaque
  std::mutex ping_deadlines_mutex_{};
  std::map<std::uint32_t, std::shared_ptr<asio::steady_timer>> ping_deadlines_{};
};
} // namespace tarnwick::core::io
