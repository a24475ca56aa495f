#pragma once

#include "core/bootstrap_result.hxx"
#include "core/cluster_credentials.hxx"
#include "core/io/connection_state.hxx"
#include "core/io/http_context.hxx"
#include "core/io/http_message.hxx"
#include "core/io/http_parser.hxx"
#include "core/io/http_request_writer.hxx"
#include "core/io/http_session_info.hxx"
#include "core/io/http_streaming_parser.hxx"
#include "core/io/session_diag_info.hxx"
#include "core/topology/service_type.hxx"
#include "core/utils/movable_function.hxx"

#include <asio/buffer.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/steady_timer.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tarnwick::core::io {
class stream_impl;
class http_streaming_response;

// One HTTP/1.1 connection to one service port of one node. Always owned by a shared pointer:
// every asynchronous step holds a strong reference (a socket operation through the stream, which
// holds it for the operation's handler), so the session outlives its last step.
// At most one request is pending at a time; a stopped session is never used again.
class http_session : public std::enable_shared_from_this<http_session>
{
public:
  using response_handler = utils::movable_function<void(std::error_code, io::http_response&&)>;
  using streaming_response_handler = utils::movable_function<void(bootstrap_result, io::http_streaming_response)>;
  using read_some_handler = utils::movable_function<void(std::string, bool, std::error_code)>;

  // Plain TCP.
  http_session(service_type type,
               std::string client_id,
               std::string node_uuid,
               asio::io_context& ctx,
               cluster_credentials credentials,
               std::string hostname,
               std::string port,
               http_context http_ctx);
  // TLS over the given context.
  http_session(service_type type,
               std::string client_id,
               std::string node_uuid,
               asio::io_context& ctx,
               asio::ssl::context& tls,
               cluster_credentials credentials,
               std::string hostname,
               std::string port,
               http_context http_ctx);
  ~http_session();

  http_session(const http_session&) = delete;
  http_session& operator=(const http_session&) = delete;
  http_session(http_session&&) = delete;
  http_session& operator=(http_session&&) = delete;

  // Starts a connect cycle; the callback runs at most once: when an attempt succeeds, 500 ms
  // after a failed cycle, or from stop. The caller reads the outcome from is_connected/is_stopped.
  void connect(utils::movable_function<void()>&& callback);
  // Stops the session for good; the pending response fails with request_canceled.
  void stop();
  // True once the current exchange's request has begun to go out: from then on the session cannot
  // tell how much of it reached the server. A session that stops for any reason but its owner's
  // stop answers a request it never began to write with end_of_stream, and this stays false for
  // it; such a request has reached no server and may go on another connection.
  [[nodiscard]] bool request_written() const noexcept { return request_written_; }
  // Stops the session only while the streamed exchange `exchange` is still going on: a body that
  // has been read to its end no longer owns the session, which may already serve someone else.
  void stop_exchange(std::uint64_t exchange);
  // Runs last in stop; set by the creator before the session is handed out.
  void on_stop(utils::movable_function<void()>&& handler);

  // The idle timer stops a pooled session that stays unused for the timeout. A read stays open
  // meanwhile: the server closing the connection (or sending anything) while the session is idle
  // stops it too, so the pool never hands out a connection the server has given up. That read
  // may not have been told yet when the session is taken again (its close and the next request
  // reach the I/O thread together), so the next request's write first looks at the socket: a
  // close, a reset or bytes nobody asked for stop the session with end_of_stream, the request
  // unwritten, and it may go on another connection.
  void set_idle(std::chrono::milliseconds timeout);
  // True when an idle wait was pending (and is now cancelled).
  bool cancel_idle();

  // Queues bytes; nothing is sent before flush.
  void write(const std::vector<std::byte>& bytes);
  void write(const std::byte* data, std::size_t size);
  void flush();

  // Writes the request and makes the handler the pending (buffered) response handler. A request
  // whose head would be malformed reaches the handler as invalid_argument, nothing written. The
  // session's headers go on the wire only: the request is left as the caller made it.
  void write_and_subscribe(io::http_request& request, response_handler&& handler);
  // The streamed twin: `handler` runs once the status and headers are in, `on_complete` once the
  // whole message has been read or the exchange ended early.
  void write_and_stream(io::http_request& request,
                        streaming_response_handler&& handler,
                        utils::movable_function<void()>&& on_complete);
  // The next piece of a streamed body: (bytes, more follows, outcome). Calls are served one at a
  // time in the order they were made.
  void read_some(read_some_handler&& handler);

  [[nodiscard]] service_type type() const noexcept { return type_; }
  [[nodiscard]] const std::string& id() const noexcept { return id_; }
  [[nodiscard]] const std::string& node_uuid() const noexcept { return node_uuid_; }
  [[nodiscard]] const cluster_credentials& credentials() const noexcept { return credentials_; }
  [[nodiscard]] const std::string& hostname() const noexcept { return hostname_; }
  [[nodiscard]] const std::string& port() const noexcept { return port_; }
  [[nodiscard]] const io::http_context& http_context() const noexcept { return http_context_; }
  [[nodiscard]] bool is_connected() const noexcept { return connected_; }
  [[nodiscard]] bool is_stopped() const noexcept { return stopped_; }
  [[nodiscard]] bool keep_alive() const noexcept { return keep_alive_; }
  [[nodiscard]] asio::io_context::executor_type get_executor() const noexcept { return ctx_.get_executor(); }

  [[nodiscard]] std::string log_prefix() const;
  [[nodiscard]] std::string remote_address() const;
  [[nodiscard]] std::string local_address() const;
  [[nodiscard]] asio::ip::tcp::endpoint remote_endpoint() const;

  [[nodiscard]] session_diag_info diag_info() const;

  // The owner's note of the configuration (by its count) in which it last found this session's
  // node; 0 before it looked. Check-in looks again only when the configuration has changed since.
  [[nodiscard]] std::uint64_t listed_in_configuration() const noexcept { return listed_in_configuration_; }
  void listed_in_configuration(std::uint64_t generation) noexcept { listed_in_configuration_ = generation; }

private:
  struct buffered_context
  {
    response_handler handler{};
    http_parser parser{};
    // nothing has been fed to or taken from the parser since it was made or reset
    bool pristine{ true };
  };
  struct streaming_context
  {
    streaming_response_handler handler{};
    utils::movable_function<void()> on_complete{};
    http_streaming_parser parser{};
  };

  void initiate_connect();
  void on_resolve(std::error_code ec, const asio::ip::tcp::resolver::results_type& endpoints);
  void do_connect(asio::ip::tcp::resolver::results_type::iterator it);
  void on_connect(const std::error_code& ec, asio::ip::tcp::resolver::results_type::iterator it, std::uint64_t attempt);
  void close_and_try_next(asio::ip::tcp::resolver::results_type::iterator next);
  void stop_for(std::error_code reason);
  void do_stop(std::error_code reason);
  // Makes the idle timer's wait end no later than `deadline` (I/O thread only).
  void arm_idle_timer(std::chrono::steady_clock::time_point deadline);
  void on_idle_timer();
  // Ends the idle state when a read completes on a pooled session; true when it was idle.
  bool leave_idle_on_read();
  // A reply the parser refused (past a bound, not HTTP, or malformed): a warning that names the
  // bound or llhttp's name of the fault, and the pending response fails with protocol_error.
  void stop_on_parse_failure(const http_parser::feed_result& result);
  void do_write();
  // The protocol log's lines of the request pieces in writing_buffer_.
  void log_request_pieces();
  void on_write(std::error_code ec, std::size_t bytes_transferred);
  void do_read();
  // Writes the protocol line of one read; true when the read ended because the session stopped.
  bool log_received(std::error_code ec, std::size_t bytes_transferred);
  void on_read(std::error_code ec, std::size_t bytes_transferred);
  void start_body_read();
  void on_body_read(std::error_code ec, std::size_t bytes_transferred);
  void finish_body_read(std::string chunk, bool more, std::error_code ec);
  void fail_pending_response(std::error_code ec);
  // What a request handed to the stopped session hears: request_canceled when its owner stopped
  // it, end_of_stream for any other reason; marks the request as never written.
  std::error_code refusal_of_stopped();
  void run_connect_callback();
  // Queues an encoded request whose response handler is installed, or fails that response when
  // the session was stopped meanwhile.
  void write_encoded(std::vector<std::byte>&& bytes, bool keep_alive, bool secret_body);
  // The buffer the next request is rendered into: the storage of an earlier request's write, once
  // that write has completed, else a new one.
  std::vector<std::byte> take_request_buffer();
  void touch() { last_active_ = std::chrono::steady_clock::now().time_since_epoch().count(); }

  const service_type type_;
  const std::string client_id_;
  const std::string node_uuid_;
  const std::string id_;
  asio::io_context& ctx_;
  asio::ip::tcp::resolver resolver_;
  std::unique_ptr<stream_impl> stream_;
  asio::steady_timer connect_deadline_timer_;
  asio::steady_timer idle_timer_;
  asio::steady_timer retry_backoff_timer_;
  const cluster_credentials credentials_;
  const std::string hostname_;
  const std::string port_;
  const std::string user_agent_;
  // the fixed parts of every request's head (host, credentials, user agent), made once
  const http_request_head_writer head_writer_;

  std::atomic_bool stopped_{ false };
  std::atomic_bool connected_{ false };
  std::atomic_bool keep_alive_{ false };
  std::atomic_bool reading_{ false };

  utils::movable_function<void()> connect_callback_{};
  std::mutex connect_callback_mutex_{};
  utils::movable_function<void()> on_stop_handler_{};

  // the idle period that check-in began: its generation, whether it is still wanted, and when
  // it times out
  std::mutex idle_mutex_{};
  std::uint64_t idle_generation_{ 0 };
  bool idle_pending_{ false };
  std::chrono::steady_clock::time_point idle_deadline_{};
  // the idle timer's wait (I/O thread only): whether one is pending, and when it ends
  bool idle_timer_armed_{ false };
  std::chrono::steady_clock::time_point idle_timer_expiry_{};

  buffered_context buffered_{};
  streaming_context streaming_ctx_{};
  bool streaming_{ false };
  // numbers streamed exchanges; moves on when one ends, so its body can no longer stop the session
  std::uint64_t streamed_exchange_{ 0 };
  // why the session stopped, set by whoever stopped it first
  std::error_code stop_reason_{};
  std::mutex response_mutex_{};
  // the current exchange's request has begun to go out (I/O thread; read anywhere)
  std::atomic_bool request_written_{ false };
  // the session has been in the pool since its last write: the next write looks at the socket
  // first (set by check-in, taken by the write on the I/O thread)
  std::atomic_bool look_before_write_{ false };

  // body reads of a streamed response: one on the wire, the others wait in order
  std::mutex read_queue_mutex_{};
  bool body_read_in_flight_{ false };
  read_some_handler current_body_read_{};
  std::deque<read_some_handler> body_read_queue_{};

  std::array<std::byte, 16384> input_buffer_{};
  // Guards the queued output and the write in flight below. writing_buffer_ is not empty while
  // a write is in flight; that write alone then touches writing_buffer_, writing_secret_ and
  // write_buffers_, outside the lock too, until its completion empties writing_buffer_ again.
  std::mutex output_buffer_mutex_{};
  std::vector<std::vector<std::byte>> output_buffer_{};
  // per buffer of output_buffer_: its body is left out of the protocol log
  std::vector<bool> output_secret_{};
  // a written request's storage, kept for the next request
  std::vector<std::byte> spare_request_buffer_{};
  std::vector<std::vector<std::byte>> writing_buffer_{};
  // per buffer of writing_buffer_, as output_secret_
  std::vector<bool> writing_secret_{};
  // the sequence of the write in flight, over writing_buffer_
  std::vector<asio::const_buffer> write_buffers_{};
  // the request in flight has a secret body: its reply, which may echo the secret, is left out
  // of the protocol log too
  std::atomic_bool reply_hidden_{ false };

  asio::ip::tcp::resolver::results_type endpoints_{};
  // numbers connection attempts (I/O thread only): a late completion of an abandoned attempt is ignored
  std::uint64_t connect_attempt_{ 0 };
  http_session_info info_;
  mutable std::mutex info_mutex_{};
  const io::http_context http_context_;
  // steady-clock ticks; 0 means never
  std::atomic<std::chrono::steady_clock::rep> last_active_{ 0 };
  std::atomic<connection_state> state_{ connection_state::disconnected };
  std::atomic<std::uint64_t> listed_in_configuration_{ 0 };
};
} // namespace tarnwick::core::io
