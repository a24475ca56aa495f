// The bootstrap handshake of one key-value connection.

#include "core/io/mcbp_bootstrap_handler.hxx"

#include "core/error_codes.hxx"
#include "core/impl/bootstrap_failure.hxx"
#include "core/logger/logger.hxx"
#include "core/mcbp/big_endian.hxx"
#include "core/meta/version.hxx"
#include "core/protocol/client_request.hxx"
#include "core/protocol/client_response.hxx"
#include "core/protocol/cmd_cluster_map_change_notification.hxx"
#include "core/protocol/cmd_get_cluster_config.hxx"
#include "core/protocol/cmd_get_error_map.hxx"
#include "core/protocol/cmd_hello.hxx"
#include "core/protocol/cmd_sasl_auth.hxx"
#include "core/protocol/cmd_sasl_list_mechs.hxx"
#include "core/protocol/cmd_sasl_step.hxx"
#include "core/protocol/cmd_select_bucket.hxx"
#include "core/protocol/magic.hxx"
#include "core/protocol/server_request.hxx"
#include "core/utils/join_strings.hxx"
#include "core/utils/secret_masking.hxx"
#include "core/utils/shown_text.hxx"

#include <spdlog/fmt/bin_to_hex.h>

#include <algorithm>
#include <exception>

namespace tarnwick::core::io {
namespace {
using protocol::key_value_status_code;

// Joins the names with ", " in the order given. The separator goes in only once `out` holds
// something, so one feature gives a bare name and an empty vector gives an empty string.
std::string
feature_names(const std::vector<protocol::hello_feature>& features)
{
  std::string out;
  for (const auto feature : features) {
    if (!out.empty()) {
      out += ", ";
    }
    out += protocol::to_string(feature);
  }
  return out;
}

std::string
header_dump(const io::header_buffer& header)
{
  // The `n` flag keeps spdlog's hex dump from breaking into lines, so the header can sit inside a
  // one-line message.
  return fmt::format("{:n}", spdlog::to_hex(header.begin(), header.end()));
}

// The log line of a reply whose status the handshake cannot go on from: its status and error
// details, and its header in hex.
template<typename Response>
std::string
refused_reply_line(const Response& response)
{
  return fmt::format("unexpected message status during bootstrap: {} (opaque={}, {})",
                     response.error_message(),
                     response.opaque(),
                     header_dump(response.header()));
}
} // namespace

// Shares ownership of the session, which therefore stays alive for as long as this handler holds
// it.
mcbp_session_impl::bootstrap_handler::bootstrap_handler(std::shared_ptr<mcbp_session_impl> session)
  : session_{ std::move(session) }
{
}

std::vector<std::string>
mcbp_session_impl::bootstrap_handler::sasl_mechanism_list(const mcbp_session_impl& session)
{
  // A list set in the credentials replaces both defaults below, whatever the transport is, and is
  // returned exactly as configured.
  if (const auto& allowed = session.origin_.credentials().allowed_sasl_mechanisms; allowed) {
    return *allowed;
  }
  if (session.is_tls_) {
    // PLAIN sends the password itself, so by default it is offered only where TLS encrypts the
    // connection.
    return { "PLAIN" };
  }
  // Without TLS the defaults are SCRAM mechanisms, which prove knowledge of the password without
  // sending it.
  return { "SCRAM-SHA512", "SCRAM-SHA256", "SCRAM-SHA1" };
}

// Starts from a fixed set and adds to it by option. With the four options off, 15 features are
// requested; with all on, 20, because cluster map notification adds two. This is only what the
// client asks for: what later steps may rely on is the set the HELLO reply brings back.
std::vector<protocol::hello_feature>
mcbp_session_impl::bootstrap_handler::requested_features(const cluster_options& options)
{
  using protocol::hello_feature;
  std::vector<hello_feature> features{
    hello_feature::tcp_nodelay,
    hello_feature::xattr,
    hello_feature::xerror,
    hello_feature::select_bucket,
    hello_feature::json,
    hello_feature::duplex,
    hello_feature::alt_request_support,
    hello_feature::tracing,
    hello_feature::sync_replication,
    hello_feature::vattr,
    hello_feature::collections,
    hello_feature::subdoc_create_as_deleted,
    hello_feature::preserve_ttl,
    hello_feature::subdoc_replica_read,
    hello_feature::subdoc_binary_xattr,
  };
  if (options.enable_unordered_execution) {
    features.push_back(hello_feature::unordered_execution);
  }
  // These two are requested together or not at all, under the one option.
  if (options.enable_clustermap_notification) {
    features.push_back(hello_feature::clustermap_change_notification);
    features.push_back(hello_feature::deduplicate_not_my_vbucket_clustermap);
  }
  if (options.enable_compression) {
    features.push_back(hello_feature::snappy);
  }
  if (options.enable_mutation_tokens) {
    features.push_back(hello_feature::mutation_seqno);
  }
  return features;
}

// Writes the opening requests back to back without waiting for a reply: HELLO alone with a client
// certificate, otherwise HELLO, SASL_LIST_MECHS and SASL_AUTH. Everything after that is driven by
// replies arriving in handle(). A failure of the SASL client is reported through fail() and does
// not leave this method as an exception.
void
mcbp_session_impl::bootstrap_handler::start()
{
  auto& session = *session_;
  const auto& credentials = session.origin_.credentials();
  const bool uses_certificate = credentials.uses_certificate();
  try {
    if (!uses_certificate) {
      // The callbacks capture their own copies of the name and password, so the SASL context does
      // not depend on the lifetime of the session's credentials. With a certificate `sasl_` stays
      // null, and since no SASL request is then sent, no SASL reply gets past
      // take_expected_reply().
      sasl_ = std::make_unique<sasl::ClientContext>([username = credentials.username]() { return username; },
                                                    [password = credentials.password]() { return password; },
                                                    sasl_mechanism_list(session));
    }

    protocol::client_request<protocol::hello_request_body> hello{};
    // The opaque is kept in a variable because it is needed twice: in the request, and in the
    // `awaited_` entry that the reply is matched against.
    const auto hello_opaque = session.next_opaque();
    hello.opaque(hello_opaque);
    const auto& extra = session.origin_.options().user_agent_extra;
    const auto user_agent = meta::mcbp_user_agent(session.client_id_, session.id_, extra, 250);
    hello.body().user_agent(user_agent);
    hello.body().features(requested_features(session.origin_.options()));
    // the caller's part of the agent as every line shows it; made only when the line is written
    const auto shown_agent = [&]() {
      const auto shown_extra = utils::masked_value("user_agent_extra", extra);
      // When masking changed nothing, the agent already sent to the server is also the one logged;
      // otherwise a second agent is built around the masked text. Only the log differs, the
      // request keeps the caller's value.
      return shown_extra == extra ? user_agent
                                  : meta::mcbp_user_agent(session.client_id_, session.id_, shown_extra, 250);
    };
    TW_LOG_DEBUG("{} user_agent={}, requested_features=[{}]",
                 session.log_prefix(),
                 shown_agent(),
                 feature_names(hello.body().features()));
    send(protocol::client_opcode::hello, hello_opaque, hello.encode_request_packet());

    if (!uses_certificate) {
      protocol::client_request<protocol::sasl_list_mechs_request_body> list_mechs{};
      const auto list_mechs_opaque = session.next_opaque();
      list_mechs.opaque(list_mechs_opaque);
      send(protocol::client_opcode::sasl_list_mechs, list_mechs_opaque, list_mechs.encode_request_packet());

      // The mechanism is picked here from the client's own list, before the server has answered
      // SASL_LIST_MECHS. That is what allows SASL_AUTH to go out in the same batch.
      auto [status, message] = sasl_->start();
      (void)status;
      protocol::client_request<protocol::sasl_auth_request_body> auth{};
      const auto auth_opaque = session.next_opaque();
      auth.opaque(auth_opaque);
      auth.body().mechanism(sasl_->getName());
      auth.body().sasl_data(message);
      send(protocol::client_opcode::sasl_auth, auth_opaque, auth.encode_request_packet());
    }
  } catch (const std::exception& e) {
    // the SASL client refuses the credentials or the mechanism list
    session.flush();
    // HELLO may already be written at this point. Its reply is of no consequence, because fail()
    // sets `stopped_` and handle() then drops whatever arrives.
    return fail(errc::common::authentication_failure,
                fmt::format("unable to start authentication: {}", e.what()),
                logger::level::err);
  }
  session.flush();
}

void
mcbp_session_impl::bootstrap_handler::send(protocol::client_opcode opcode,
                                           std::uint32_t opaque,
                                           std::vector<std::byte>&& frame)
{
  // Each request is recorded in the order it is written, as replies are matched against the front
  // of this queue. A request written to the session directly would have its reply rejected as
  // unexpected. Nothing is flushed here, so callers flush once after their last request.
  awaited_.push_back({ opcode, opaque });
  session_->write(std::move(frame));
}

// Accepts a reply only if both opcode and opaque equal those of the oldest unanswered request,
// which is then removed. Anything else ends the handshake, and the error depends on whether the
// reply skipped a step or matches nothing that was sent. It reads the header only, so the caller
// can still move the message afterwards.
bool
mcbp_session_impl::bootstrap_handler::take_expected_reply(const io::mcbp_message& msg)
{
  const auto opcode_byte = static_cast<std::uint8_t>(msg.header[1]);
  const auto opcode = static_cast<protocol::client_opcode>(opcode_byte);
  // In the key-value protocol the opcode is byte 1 of the header and the opaque takes bytes 12 to
  // 15, for both response magics that handle() lets through.
  const auto opaque = mcbp::load_u32(msg.header.data() + 12);
  if (!awaited_.empty() && awaited_.front().opcode == opcode && awaited_.front().opaque == opaque) {
    awaited_.pop_front();
    return true;
  }
  // An opcode outside the known set is shown as a number, for example 0x0a, since it has no name
  // to print.
  const auto opcode_text =
    protocol::is_known_opcode(opcode_byte) ? fmt::format("{}", opcode) : fmt::format("0x{:02x}", opcode_byte);
  // Finds a reply that belongs to a request still further back in the queue. If HELLO,
  // SASL_LIST_MECHS and SASL_AUTH are waiting and the SASL_AUTH reply comes first, the front does
  // not match but this search does, so it counts as out of order.
  const bool sent_later = std::any_of(awaited_.begin(), awaited_.end(), [opcode, opaque](const auto& awaited) {
    return awaited.opcode == opcode && awaited.opaque == opaque;
  });
  // These requests are sent only by auth_success(), so a reply to one of them before
  // `authenticated_` is set cannot answer anything and is treated as a skipped login. Once
  // authenticated, a stray one, such as one with a wrong opaque, gives protocol_error instead.
  const bool after_authentication = opcode == protocol::client_opcode::get_error_map ||
                                    opcode == protocol::client_opcode::select_bucket ||
                                    opcode == protocol::client_opcode::get_cluster_config;
  if (sent_later || (after_authentication && !authenticated_)) {
    // a server that skips a step (above all the proof of the password) is not trusted
    fail(errc::common::authentication_failure,
         fmt::format("reply out of handshake order: {} (opaque={}) while waiting for {}",
                     opcode_text,
                     opaque,
                     awaited_.empty()
                       ? std::string{ "nothing" }
                       : fmt::format("{} (opaque={})", awaited_.front().opcode, awaited_.front().opaque)),
         logger::level::warn);
  } else {
    fail(errc::network::protocol_error,
         fmt::format("unexpected message during bootstrap: {} (opaque={})", opcode_text, opaque),
         logger::level::warn);
  }
  return false;
}

// Ends the handshake without reporting an outcome. Whichever of stop() and complete() flips the
// flag first wins: after stop(), complete() no longer calls the session's handler. Calling it
// again changes nothing.
void
mcbp_session_impl::bootstrap_handler::stop()
{
  bool expected = false;
  stopped_.compare_exchange_strong(expected, true);
}

void
mcbp_session_impl::bootstrap_handler::complete(std::error_code ec)
{
  bool expected = false;
  // The exchange succeeds for one caller only, so the session hears at most one outcome, however
  // many failures follow.
  if (stopped_.compare_exchange_strong(expected, true)) {
    // The local copy keeps the session alive until the call returns, even if the callback leads to
    // this handler being destroyed.
    auto session = session_;
    session->invoke_bootstrap_handler(ec);
  }
}

// Records a failure without ending the handshake, which is why connection_failed() and
// deadline_passed() can use it alone. fail() pairs it with complete().
void
mcbp_session_impl::bootstrap_handler::note_failure(impl::bootstrap_error error)
{
  if (last_error_) {
    TW_LOG_DEBUG(
      "{} the attempt has failed already, this failure is not kept: {}", session_->log_prefix(), error.message);
  }
  last_error_ = impl::attempt_failure(last_error_, std::move(error));
  // before the outcome is handed on: its owner reads the record from the session's info
  session_->update_info([this](session_info& info) { info.last_bootstrap_error = last_error_; });
}

// The common end of the other failure methods: logs, records, then reports the outcome, in that
// order.
void
mcbp_session_impl::bootstrap_handler::fail(impl::bootstrap_error error, logger::level level, std::string_view log_line)
{
  // The code is copied first because `error` is moved into note_failure() before complete() needs
  // it. The log line comes before that move as well, since it may view the error's message.
  const auto ec = error.ec;
  TW_LOG(level, "{} {}", session_->log_prefix(), log_line.empty() ? std::string_view{ error.message } : log_line);
  note_failure(std::move(error));
  complete(ec);
}

void
mcbp_session_impl::bootstrap_handler::fail(std::error_code ec, std::string message, logger::level level)
{
  const auto info = session_->info();
  fail(impl::bootstrap_error{ ec, std::move(message), info->bootstrap_hostname, info->bootstrap_port }, level);
}

void
mcbp_session_impl::bootstrap_handler::fail_refused(std::error_code ec,
                                                   protocol::client_opcode request,
                                                   std::uint16_t status,
                                                   std::string_view log_line,
                                                   logger::level level)
{
  const auto info = session_->info();
  // `log_line` is only a view. Callers may pass a temporary string, since it lives until this call
  // returns, but the view must not be stored.
  fail(impl::refused_request_failure(ec, info->bootstrap_hostname, info->bootstrap_port, request, status),
       level,
       log_line);
}

void
mcbp_session_impl::bootstrap_handler::fail_sasl(sasl::error result, std::uint32_t opaque)
{
  const auto info = session_->info();
  fail(impl::bootstrap_error{ errc::common::authentication_failure,
                              fmt::format("unable to authenticate: (sasl_code={}, opaque={})", result, opaque),
                              info->bootstrap_hostname,
                              info->bootstrap_port },
       logger::level::err);
}

void
mcbp_session_impl::bootstrap_handler::connection_failed(std::error_code ec)
{
  // Once an outcome has been given or the handshake was stopped, a late I/O error must not alter
  // the recorded result.
  if (stopped_ || !session_) {
    return;
  }
  const auto info = session_->info();
  // Only the record is written. complete() is not called, so `stopped_` stays false and no outcome
  // is reported from here.
  note_failure(impl::handshake_io_failure(info->bootstrap_hostname, info->bootstrap_port, ec));
}

void
mcbp_session_impl::bootstrap_handler::deadline_passed()
{
  if (stopped_ || !session_) {
    return;
  }
  const auto info = session_->info();
  // As with connection_failed(), the failure is recorded but no outcome is reported.
  note_failure(impl::unanswered_node_failure(info->bootstrap_hostname, info->bootstrap_port));
}

bool
mcbp_session_impl::bootstrap_handler::reply_unparsable()
{
  if (stopped_ || !session_) {
    return false;
  }
  const auto info = session_->info();
  // Unlike the two methods above, this one ends the handshake itself; the return value tells the
  // caller whether it did.
  fail(impl::unparsable_reply_failure(info->bootstrap_hostname, info->bootstrap_port), logger::level::warn);
  return true;
}

// Sends what may only follow a successful login. It is reached from the HELLO reply with a
// certificate, and from the SASL replies otherwise. Up to three requests go out in one batch:
// error map, bucket selection and cluster map. The last one's reply completes the handshake.
void
mcbp_session_impl::bootstrap_handler::auth_success()
{
  auto& session = *session_;
  // Set before the requests go out: it lets take_expected_reply() tell a stray reply from a
  // skipped login, and handle_config_push() accept cluster maps.
  authenticated_ = true;
  // Relies on the features stored from the HELLO reply, so that reply has to be processed before
  // this method runs. If xerror was not granted, no error map is requested.
  if (session.supports_feature(protocol::hello_feature::xerror)) {
    protocol::client_request<protocol::get_error_map_request_body> errmap{};
    const auto opaque = session.next_opaque();
    errmap.opaque(opaque);
    errmap.body().version(2);
    send(protocol::client_opcode::get_error_map, opaque, errmap.encode_request_packet());
  }
  // Bucket selection goes ahead of the cluster map request. The server answers in order, so the
  // map is requested with the bucket already selected. Without a bucket name this step is left
  // out.
  if (session.bucket_name_) {
    protocol::client_request<protocol::select_bucket_request_body> select{};
    const auto opaque = session.next_opaque();
    select.opaque(opaque);
    select.body().bucket_name(*session.bucket_name_);
    send(protocol::client_opcode::select_bucket, opaque, select.encode_request_packet());
  }
  protocol::client_request<protocol::get_cluster_config_request_body> config{};
  const auto opaque = session.next_opaque();
  config.opaque(opaque);
  send(protocol::client_opcode::get_cluster_config, opaque, config.encode_request_packet());
  session.flush();
}

// Entry point for each message that arrives during the handshake. Responses must pass
// take_expected_reply() before they are decoded; server requests bypass the queue, as they answer
// nothing.
void
mcbp_session_impl::bootstrap_handler::handle(io::mcbp_message&& msg)
{
  // Requests are sent in batches, so replies can still be on their way after a failure. If HELLO
  // is refused, the two SASL replies behind it end up here and are dropped.
  if (stopped_ || !session_) {
    return;
  }
  const auto magic_byte = static_cast<std::uint8_t>(msg.header[0]);
  switch (magic_byte) {
    case static_cast<std::uint8_t>(protocol::magic::client_response):
    case static_cast<std::uint8_t>(protocol::magic::alt_client_response):
      break;
    case static_cast<std::uint8_t>(protocol::magic::server_request):
      // Server requests with any other opcode are dropped without a reply. Neither kind touches
      // `awaited_`, so a push between two replies does not disturb their order.
      if (static_cast<std::uint8_t>(msg.header[1]) == 0x01) {
        handle_config_push(std::move(msg));
      }
      return;
    default: {
      // the header alone, never the body: it may answer a login step
      TW_LOG_WARNING("{} unexpected magic: {} (opcode={:x}, opaque={}, body of {} bytes){:a}",
                     session_->log_prefix(),
                     static_cast<protocol::magic>(magic_byte),
                     static_cast<std::uint8_t>(msg.header[1]),
                     mcbp::load_u32(msg.header.data() + 12),
                     msg.body.size(),
                     spdlog::to_hex(msg.header.begin(), msg.header.end(), 32));
      // The message is dropped but the handshake goes on: the awaited reply can still arrive, and
      // if it does not, the deadline applies.
      return;
    }
  }
  if (!take_expected_reply(msg)) {
    return;
  }
  // Decoding and the SASL client may throw. std::system_error derives from std::exception, so it
  // must be caught first to keep its own code; any other exception is reported as an
  // authentication failure.
  try {
    handle_response(std::move(msg));
  } catch (const std::system_error& e) {
    fail(e.code(), fmt::format("unable to decode bootstrap reply: {}", e.what()), logger::level::warn);
  } catch (const std::exception& e) {
    fail(errc::common::authentication_failure, fmt::format("unable to authenticate: {}", e.what()), logger::level::err);
  }
}

void
mcbp_session_impl::bootstrap_handler::handle_sasl_result(sasl::error result,
                                                         std::string_view message,
                                                         std::uint32_t opaque,
                                                         bool after_step)
{
  // The client needs no further exchange, so the handshake moves on to the requests that follow
  // login.
  if (result == sasl::error::OK) {
    return auth_success();
  }
  // The client has a response to the server's challenge. It is sent as SASL_STEP, whose reply
  // becomes the only one awaited, since HELLO, SASL_LIST_MECHS and SASL_AUTH have all been
  // answered by now.
  if (result == sasl::error::CONTINUE && !after_step) {
    protocol::client_request<protocol::sasl_step_request_body> step{};
    const auto step_opaque = session_->next_opaque();
    step.opaque(step_opaque);
    step.body().mechanism(sasl_->getName());
    step.body().sasl_data(message);
    send(protocol::client_opcode::sasl_step, step_opaque, step.encode_request_packet());
    session_->flush();
    return;
  }
  fail(errc::common::authentication_failure,
       fmt::format("unable to authenticate: (sasl_code={}, opaque={}, context={})", result, opaque, ""),
       logger::level::err);
}

// Handles one reply already known to answer the oldest request. Each case either returns to wait
// for the next reply, sends further requests, or ends the handshake through fail() or complete().
void
mcbp_session_impl::bootstrap_handler::handle_response(io::mcbp_message&& msg)
{
  auto& session = *session_;
  // Status and opcode are read up front because each case below moves `msg` into its typed
  // response.
  const std::uint16_t status = msg.status();
  const auto opcode_byte = static_cast<std::uint8_t>(msg.header[1]);
  const auto opcode = static_cast<protocol::client_opcode>(opcode_byte);
  // the caller's name, as errors show outside text
  const auto bucket = utils::shown_text(session.bucket_name_.value_or(""));
  const auto status_code = static_cast<key_value_status_code>(status);

  // Limits are checked before the opcode, so they give the same error at any step, login included.
  // Both ends are included: 0x30 to 0x33 map to rate_limited, while 0x34 falls through to the
  // quota check below.
  if (status >= 0x30 && status <= 0x33) {
    return fail(errc::common::rate_limited,
                fmt::format("unable to bootstrap MCBP session (bucket={}, opcode={}, status={}), the user has reached "
                            "rate limit",
                            bucket,
                            opcode,
                            status_code),
                logger::level::debug);
  }
  if (status == 0x34) {
    return fail(errc::common::quota_limited,
                fmt::format("unable to bootstrap MCBP session (bucket={}, opcode={}, status={}), the user has reached "
                            "quota limit",
                            bucket,
                            opcode,
                            status_code),
                logger::level::debug);
  }

  switch (opcode) {
    case protocol::client_opcode::hello: {
      protocol::client_response<protocol::hello_response_body> resp(std::move(msg));
      if (resp.status() != key_value_status_code::success) {
        return fail_refused(errc::network::handshake_failure,
                            opcode,
                            status,
                            fmt::format("unexpected message status during bootstrap: {} (opaque={})",
                                        resp.error_message(),
                                        resp.opaque()),
                            logger::level::warn);
      }
      // Must come before auth_success() below, which asks the session whether xerror was granted.
      session.set_supported_features(resp.body().supported_features());
      TW_LOG_DEBUG("{} supported_features=[{}]", session.log_prefix(), feature_names(resp.body().supported_features()));
      // No SASL request was sent in this case, so a successful HELLO is what lets the handshake
      // continue. Otherwise the SASL replies decide and nothing more is done here.
      if (session.origin_.credentials().uses_certificate()) {
        TW_LOG_DEBUG("{} skip SASL authentication, because TLS certificate was specified", session.log_prefix());
        auth_success();
      }
      return;
    }

    case protocol::client_opcode::sasl_list_mechs: {
      protocol::client_response<protocol::sasl_list_mechs_response_body> resp(std::move(msg));
      if (resp.status() != key_value_status_code::success) {
        // the replies of the login steps are logged by their request and status alone
        return fail_refused(errc::common::authentication_failure, opcode, status, {}, logger::level::warn);
      }
      // Only the status matters. The server's list is not used, because SASL_AUTH was already sent
      // with a mechanism from the client's own list.
      return;
    }

    case protocol::client_opcode::sasl_auth: {
      protocol::client_response<protocol::sasl_auth_response_body> resp(std::move(msg));
      if (resp.status() == key_value_status_code::success) {
        if (sasl_ && sasl_->getName() != "PLAIN") {
          // a SCRAM login is accepted only once the server has proven that it knows the password
          return fail(errc::common::authentication_failure,
                      fmt::format("unable to authenticate: server accepted {} without the proof exchange (opaque={})",
                                  sasl_->getName(),
                                  resp.opaque()),
                      logger::level::err);
        }
        // With PLAIN a success status completes the login, as that mechanism has no further
        // exchange.
        return auth_success();
      }
      if (resp.status() == key_value_status_code::auth_continue) {
        // The reply carries the server's challenge. The client turns it into the next message,
        // which handle_sasl_result() sends on.
        auto [result, message] = sasl_->step(resp.body().value());
        if (result == sasl::error::OK || result == sasl::error::CONTINUE) {
          return handle_sasl_result(result, message, resp.opaque(), false);
        }
        return fail_sasl(result, resp.opaque());
      }
      return fail_refused(errc::common::authentication_failure, opcode, status, {}, logger::level::warn);
    }

    case protocol::client_opcode::sasl_step: {
      protocol::client_response<protocol::sasl_step_response_body> resp(std::move(msg));
      if (resp.status() != key_value_status_code::success) {
        return fail_refused(errc::common::authentication_failure, opcode, status, {}, logger::level::err);
      }
      // A success status alone is not enough: the client still checks the server's final message,
      // and only OK from it counts as a login.
      auto [result, message] = sasl_->step(resp.body().value());
      if (result == sasl::error::OK) {
        return auth_success();
      }
      return fail_sasl(result, resp.opaque());
    }

    case protocol::client_opcode::get_error_map: {
      protocol::client_response<protocol::get_error_map_response_body> resp(std::move(msg));
      if (resp.status() != key_value_status_code::success) {
        return fail_refused(
          errc::network::protocol_error, opcode, status, refused_reply_line(resp), logger::level::warn);
      }
      // The map is built before taking the lock, so `info_mutex_` is held only while the pointer
      // is swapped. Anyone still sharing the previous map keeps it intact.
      auto map = std::make_shared<const mcbp_error_entries>(resp.body().errmap());
      std::scoped_lock lock(session.info_mutex_);
      session.error_map_ = std::move(map);
      return;
    }

    case protocol::client_opcode::select_bucket: {
      protocol::client_response<protocol::select_bucket_response_body> resp(std::move(msg));
      switch (resp.status()) {
        case key_value_status_code::success:
          TW_LOG_DEBUG("{} selected bucket: {}", session.log_prefix(), bucket);
          // Nothing is sent here; the cluster map request already went out in the same batch.
          return;
        // The node does not know the bucket's configuration yet, which is kept apart from
        // no_access below, where the bucket is reported as not found.
        case key_value_status_code::not_found:
          return fail(errc::network::configuration_not_available,
                      fmt::format("kv_engine node does not have configuration propagated yet (opcode={}, status={}, "
                                  "opaque={})",
                                  resp.opcode(),
                                  resp.status(),
                                  resp.opaque()),
                      logger::level::debug);
        case key_value_status_code::no_access:
          return fail(errc::common::bucket_not_found,
                      fmt::format("unable to select bucket: {}, probably the bucket does not exist", bucket),
                      logger::level::debug);
        default:
          return fail_refused(
            errc::common::bucket_not_found, opcode, status, refused_reply_line(resp), logger::level::warn);
      }
    }

    case protocol::client_opcode::get_cluster_config: {
      const auto info = session.info();
      protocol::response_info response_info{};
      // The peer's address and port are passed to the response's constructor together with the
      // message, so they have to be filled in first.
      response_info.peer_address = info->endpoint_address;
      response_info.peer_port = info->endpoint_port;
      protocol::client_response<protocol::get_cluster_config_response_body> resp(std::move(msg), response_info);
      // Runs before the status is looked at, so a configuration text is traced whatever the
      // status. The text is checked for presence before it is dereferenced.
      if (session.origin_.options().dump_configuration && resp.body().config_text()) {
        TW_LOG_TRACE(R"({} configuration from get_cluster_config request (bootstrap, size={}, endpoint="{}:{}"), {})",
                     info->log_prefix,
                     resp.body().config_text()->size(),
                     info->endpoint_address,
                     info->endpoint_port,
                     *resp.body().config_text());
      }
      if (resp.status() == key_value_status_code::success) {
        if (!resp.body().config_text()) {
          // a map that is not JSON is no map: the node is asked again
          TW_LOG_WARNING("{} received a configuration that could not be parsed, retrying", info->log_prefix);
          // Goes straight to complete() rather than fail(), so the outcome carries the code but no
          // failure is recorded for the attempt.
          return complete(errc::network::configuration_not_available);
        }
        const auto& config = resp.body().config();
        // Only a vbucket map that is present but empty is turned down. A configuration with no
        // such map at all is accepted.
        if (config.vbmap && config.vbmap->empty()) {
          TW_LOG_WARNING("{} received a configuration with an empty vbucket map, retrying", info->log_prefix);
          return complete(errc::network::configuration_not_available);
        }
        // The configuration is applied before success is reported, so that whoever hears of the
        // outcome finds it in place.
        session.update_configuration(topology::configuration{ config });
        return complete({});
      }
      if (resp.status() == key_value_status_code::not_found) {
        return fail(errc::network::configuration_not_available,
                    fmt::format("kv_engine node does not have configuration propagated yet (opcode={}, status={}, "
                                "opaque={})",
                                resp.opcode(),
                                resp.status(),
                                resp.opaque()),
                    logger::level::debug);
      }
      // Applies only when the session names no bucket: the server then cannot give a cluster-level
      // map. With a bucket name the same status falls through to the refusal below.
      if (resp.status() == key_value_status_code::no_bucket && !session.bucket_name_) {
        session.supports_gcccp_ = false;
        TW_LOG_WARNING("{} this server does not support GCCCP, open bucket before making any cluster-level command",
                       info->log_prefix);
        // The handshake still succeeds, with a configuration made from this endpoint's address and
        // port in place of one from the server.
        session.update_configuration(
          topology::make_blank_configuration(info->endpoint_address, info->endpoint_port, 0));
        return complete({});
      }
      return fail_refused(errc::network::protocol_error, opcode, status, refused_reply_line(resp), logger::level::warn);
    }

    default:
      return fail(errc::network::protocol_error,
                  fmt::format("unexpected message during bootstrap: {}",
                              protocol::is_known_opcode(opcode_byte) ? std::string{ protocol::to_string(opcode) }
                                                                     : fmt::format("0x{:02x}", opcode_byte)),
                  logger::level::warn);
  }
}

void
mcbp_session_impl::bootstrap_handler::handle_config_push(io::mcbp_message&& msg)
{
  // a push during the handshake is applied like one afterwards, but only from a server that has
  // authenticated the client; the handshake does not advance
  if (!authenticated_) {
    // The notification is dropped and not kept for later. The handshake requests the cluster map
    // itself once login succeeds.
    TW_LOG_DEBUG("{} cluster map notification before authentication, ignored", session_->log_prefix());
    return;
  }
  // Calls the session's method of the same name, not this one. `awaited_` and `stopped_` are left
  // alone, so the handshake still waits for its own cluster map reply.
  session_->handle_config_push(std::move(msg));
}
} // namespace tarnwick::core::io
