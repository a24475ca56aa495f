#pragma once

#include "core/impl/bootstrap_error.hxx"
#include "core/io/mcbp_message.hxx"
#include "core/io/mcbp_session_impl.hxx"
#include "core/logger/level.hxx"
#include "core/sasl/client.hxx"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tarnwick::core::io {
// The handshake of one connection: HELLO, SASL, error map, bucket selection and the first
// cluster map. Hands one outcome to the session's invoke_bootstrap_handler.
//
// Threads: used on the session's `executor_`, where the connection's reads, writes and deadlines
// complete (stop() too, but for the session's teardown in its destructor; the flag is atomic).
//
// The attempt's failure is its first (see impl::attempt_failure), kept here and written into the
// session's info as soon as it happens, so that whoever hears of the outcome reads this attempt's
// record and not an earlier one's.
class mcbp_session_impl::bootstrap_handler : public std::enable_shared_from_this<bootstrap_handler>
{
public:
  explicit bootstrap_handler(std::shared_ptr<mcbp_session_impl> session);

  // Sends HELLO and (unless a client certificate authenticates) SASL_LIST_MECHS and SASL_AUTH.
  void start();
  void handle(io::mcbp_message&& msg);
  void stop();
  [[nodiscard]] std::optional<impl::bootstrap_error> last_bootstrap_error() const { return last_error_; }
  // A read or a write of the connection failed while the handshake ran: the attempt's failure, in
  // the core's own code, unless it has one already; the session connects again on its own.
  void connection_failed(std::error_code ec);
  // The handshake's deadline passed before the node answered it: the attempt's failure, unless it
  // has one already; the session goes on to the next node on its own.
  void deadline_passed();
  // The node's bytes are no key-value frames: the handshake ends with protocol_error. False when
  // the handshake had already ended.
  bool reply_unparsable();

  // The names the SASL client may choose from.
  [[nodiscard]] static std::vector<std::string> sasl_mechanism_list(const mcbp_session_impl& session);
  // The HELLO features asked for with the session's options.
  [[nodiscard]] static std::vector<protocol::hello_feature> requested_features(const cluster_options& options);

private:
  void auth_success();
  void complete(std::error_code ec);
  // Ends the handshake with `ec`, its failure named by `message`, which the log line says too.
  void fail(std::error_code ec, std::string message, logger::level level);
  // The same with the failure made; `log_line`, when not empty, is what the log says in place of
  // the failure's message (with the reply's details, which the message leaves out).
  void fail(impl::bootstrap_error error, logger::level level, std::string_view log_line = {});
  // The node answered `request` with a status the handshake cannot go on from: the failure names
  // the request and the status, the log says `log_line`.
  void fail_refused(std::error_code ec,
                    protocol::client_opcode request,
                    std::uint16_t status,
                    std::string_view log_line,
                    logger::level level);
  // The SASL client refused the node's step (`result`) in the reply of `opaque`: authentication
  // failure, logged as it is told, with nothing of the reply.
  void fail_sasl(sasl::error result, std::uint32_t opaque);
  // Keeps `error` as the attempt's failure unless it has one, and writes the kept one into the
  // session's info.
  void note_failure(impl::bootstrap_error error);
  void handle_response(io::mcbp_message&& msg);
  void handle_config_push(io::mcbp_message&& msg);
  void handle_sasl_result(sasl::error result, std::string_view message, std::uint32_t opaque, bool after_step);
  // Writes a handshake request whose reply the handshake then waits for.
  void send(protocol::client_opcode opcode, std::uint32_t opaque, std::vector<std::byte>&& frame);
  // True when `msg` answers the request the handshake waits for next; otherwise fails the handshake.
  [[nodiscard]] bool take_expected_reply(const io::mcbp_message& msg);

  // One request of the handshake that has not been answered yet.
  struct awaited_reply
  {
    protocol::client_opcode opcode;
    std::uint32_t opaque;
  };

  std::shared_ptr<mcbp_session_impl> session_;
  std::unique_ptr<sasl::ClientContext> sasl_{};
  std::atomic_bool stopped_{ false };
  // The unanswered requests in the order they were sent: the server answers a connection's
  // requests in order, and the steps after authentication are sent only once it succeeded.
  std::deque<awaited_reply> awaited_{};
  bool authenticated_{ false };
  std::optional<impl::bootstrap_error> last_error_{};
};
} // namespace tarnwick::core::io
