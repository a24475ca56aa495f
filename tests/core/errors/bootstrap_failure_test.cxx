// How a bootstrap failure of the resolver, a socket or the TLS library is told: the core code
// each step gives each kind of failure, the codes that are already the core's, and the messages
// that name the host and keep the lower layer's words; which failure an attempt keeps, and which
// one the owner of a session that failed is told.

#include "core/impl/bootstrap_failure.hxx"

#include "core/error_codes.hxx"
#include "core/io/dns_name_check.hxx"
#include "core/io/tls_verify_error.hxx"
#include "core/quellar/error_codes.hxx"
#include "core/utils/json_streaming_lexer_error.hxx"

#include <asio/error.hpp>
#include <asio/ssl/error.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {
using tarnwick::core::impl::bootstrap_error;
using tarnwick::core::impl::bootstrap_failure_code;
using tarnwick::core::impl::bootstrap_step;
namespace errc = tarnwick::errc;

const std::error_code alert_certificate_required{ static_cast<int>(
                                                    ERR_PACK(ERR_LIB_SSL, 0, SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED)),
                                                  asio::error::get_ssl_category() };
const std::error_code verify_failed{ X509_V_ERR_CERT_HAS_EXPIRED, tarnwick::core::io::tls_verify_category() };

TEST(BootstrapFailure, ForeignCodesBecomeTheCoreCodeOfTheirStep)
{
  struct row
  {
    const char* name;
    std::error_code given;
    // for the DNS SRV lookup, the resolution, the handshake's reads and writes
    std::error_code dns_srv, resolve, handshake_io;
  };
  const std::error_code resolve = errc::network::resolve_failure;
  const std::error_code end = errc::network::end_of_stream;
  const std::error_code tls = errc::network::handshake_failure;
  const std::vector<row> rows{
    // the numbers that reached JavaScript as they came: 111, 2 (as invalid_credential), 32
    { "refused", asio::error::connection_refused, resolve, resolve, end },
    { "end of file", asio::error::eof, resolve, resolve, end },
    { "broken pipe", asio::error::broken_pipe, resolve, resolve, end },
    { "reset", asio::error::connection_reset, resolve, resolve, end },
    { "unreachable", asio::error::host_unreachable, resolve, resolve, end },
    { "host not found", asio::error::host_not_found, resolve, resolve, end },
    { "generic invalid argument", std::make_error_code(std::errc::invalid_argument), resolve, resolve, end },
    { "name DNS cannot carry", tarnwick::core::io::dns::dns_name_error::label_too_long, resolve, resolve, end },
    { "TLS alert", alert_certificate_required, resolve, resolve, tls },
    { "certificate verification", verify_failed, resolve, resolve, tls },
    // a TLS peer that closed its socket without closing the session has ended the connection
    { "TLS stream truncated", asio::ssl::error::stream_truncated, resolve, resolve, end },
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(bootstrap_failure_code(bootstrap_step::dns_srv_lookup, r.given), r.dns_srv);
    EXPECT_EQ(bootstrap_failure_code(bootstrap_step::resolve, r.given), r.resolve);
    EXPECT_EQ(bootstrap_failure_code(bootstrap_step::handshake_io, r.given), r.handshake_io);
  }
}

// The DNS SRV lookup failed, whatever the code says; the others keep the core's codes.
TEST(BootstrapFailure, CoreCodesAndSuccessAreKeptButByTheDnsSrvLookup)
{
  const std::vector<std::error_code> kept{
    {},
    errc::common::unambiguous_timeout,
    errc::common::request_canceled,
    errc::common::authentication_failure,
    errc::network::protocol_error,
    errc::network::no_endpoints_left,
    errc::key_value::document_not_found,
    errc::streaming_json_lexer::garbage_trailing,
    tarnwick::core::quellar::errc::timeout,
  };
  for (const auto& ec : kept) {
    SCOPED_TRACE(ec.message());
    for (const auto step : { bootstrap_step::resolve, bootstrap_step::handshake_io }) {
      EXPECT_EQ(bootstrap_failure_code(step, ec), ec);
    }
    EXPECT_EQ(bootstrap_failure_code(bootstrap_step::dns_srv_lookup, ec),
              ec ? std::error_code{ errc::network::resolve_failure } : std::error_code{});
  }
}

TEST(BootstrapFailure, MessagesNameTheHostAndKeepTheLowerLayersWords)
{
  using tarnwick::core::impl::dns_srv_lookup_failure;
  using tarnwick::core::impl::handshake_io_failure;
  using tarnwick::core::impl::refused_request_failure;
  using tarnwick::core::impl::unanswered_node_failure;
  using tarnwick::core::impl::unparsable_reply_failure;
  using tarnwick::core::protocol::client_opcode;
  struct row
  {
    const char* name;
    tarnwick::core::impl::bootstrap_error made;
    std::error_code code;
    std::string message;
    std::optional<std::string> host, port;
  };
  const auto refused = std::error_code{ asio::error::connection_refused };
  const std::string long_host = std::string(64, 'n') + "." + std::string(300, 'm');
  // a name an SRV answer may give: a terminal's escapes and bytes that are no UTF-8
  const std::string srv_host = "evil\n\x1b[31mFAKE\x1b[0m.f\xff\xfeg";
  const auto invalid = std::make_error_code(std::errc::invalid_argument);
  const std::vector<row> rows{
    { "DNS SRV lookup",
      dns_srv_lookup_failure("db.example", "127.0.0.1", 5353, refused),
      errc::network::resolve_failure,
      "DNS SRV lookup of \"db.example\" at nameserver 127.0.0.1:5353 failed: " + refused.message(),
      "db.example",
      std::nullopt },
    { "DNS SRV lookup at an IPv6 nameserver, timed out",
      dns_srv_lookup_failure("db.example", "::1", 53, errc::common::unambiguous_timeout),
      errc::network::resolve_failure,
      "DNS SRV lookup of \"db.example\" at nameserver [::1]:53 failed: unambiguous_timeout (14)",
      "db.example",
      std::nullopt },
    // the message keeps the start of a name longer than DNS allows, and its size
    { "DNS SRV lookup of a host beyond any DNS name",
      dns_srv_lookup_failure(long_host, "127.0.0.1", 53, tarnwick::core::io::dns::dns_name_error::label_too_long),
      errc::network::resolve_failure,
      "DNS SRV lookup of \"" + std::string(64, 'n') + "… (365 bytes)\" at nameserver 127.0.0.1:53 failed: a label of " +
        "the name is longer than the 63 bytes DNS allows",
      long_host,
      std::nullopt },
    // outside text is escaped where a message quotes it, and stays whole in `host`
    { "DNS SRV lookup at a nameserver given with control characters",
      dns_srv_lookup_failure("db.example", "127.0.0.1\x1b[2J\n", 53, invalid),
      errc::network::resolve_failure,
      R"(DNS SRV lookup of "db.example" at nameserver 127.0.0.1\x1b[2J\n:53 failed: )" + invalid.message(),
      "db.example",
      std::nullopt },
    { "another protocol at a host an SRV answer named",
      unparsable_reply_failure(srv_host, "11210"),
      errc::network::protocol_error,
      R"(evil\n\x1b[31mFAKE\x1b[0m.f\xff\xfeg:11210 did not answer in the key-value protocol)",
      srv_host,
      "11210" },
    { "a node an SRV answer named that never answered",
      unanswered_node_failure(srv_host, "11210"),
      errc::network::no_endpoints_left,
      R"(Reached end of list of bootstrap nodes. (last failure: evil\n\x1b[31mFAKE\x1b[0m.f\xff\xfeg:11210 did not answer in time))",
      srv_host,
      "11210" },
    { "handshake read ended",
      handshake_io_failure("node-a", "11210", asio::error::eof),
      errc::network::end_of_stream,
      "the connection to node-a:11210 ended during the bootstrap: " + std::error_code{ asio::error::eof }.message(),
      "node-a",
      "11210" },
    { "TLS alert during the handshake",
      handshake_io_failure("::1", "11207", alert_certificate_required),
      errc::network::handshake_failure,
      "the TLS session with [::1]:11207 failed during the bootstrap: " + alert_certificate_required.message(),
      "::1",
      "11207" },
    // the host stays whole in `host`; errors show it by the same rule (utils::shown_text)
    { "handshake with a host beyond any DNS name",
      handshake_io_failure(long_host, "11210", asio::error::eof),
      errc::network::end_of_stream,
      "the connection to " + std::string(64, 'n') +
        "… (365 bytes):11210 ended during the bootstrap: " + std::error_code{ asio::error::eof }.message(),
      long_host,
      "11210" },
    { "another protocol at a host beyond any DNS name",
      unparsable_reply_failure(long_host, "11210"),
      errc::network::protocol_error,
      std::string(64, 'n') + "… (365 bytes):11210 did not answer in the key-value protocol",
      long_host,
      "11210" },
    { "another protocol",
      unparsable_reply_failure("node-a", "11210"),
      errc::network::protocol_error,
      "node-a:11210 did not answer in the key-value protocol",
      "node-a",
      "11210" },
    // the request and the status by their names, nothing of the reply
    { "configuration request refused",
      refused_request_failure(
        errc::network::protocol_error, "node-a", "11210", client_opcode::get_cluster_config, 0x24),
      errc::network::protocol_error,
      "node-a:11210 answered get_cluster_config (0xb5) with no_access (0x24) during the bootstrap",
      "node-a",
      "11210" },
    { "a status of no table, at an IPv6 node",
      refused_request_failure(errc::common::authentication_failure, "::1", "11207", client_opcode::sasl_auth, 0x7f),
      errc::common::authentication_failure,
      "[::1]:11207 answered sasl_auth (0x21) with unknown (0x7f) during the bootstrap",
      "::1",
      "11207" },
    { "a node that never answered",
      unanswered_node_failure("node-a", "11210"),
      errc::network::no_endpoints_left,
      "Reached end of list of bootstrap nodes. (last failure: node-a:11210 did not answer in time)",
      "node-a",
      "11210" },
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.made.ec, r.code) << r.made.ec.message();
    EXPECT_EQ(r.made.message, r.message);
    EXPECT_EQ(r.made.host, r.host);
    EXPECT_EQ(r.made.port, r.port);
  }
}
// Whatever follows an attempt's first failure comes of it and does not replace it: the node's TLS
// alert stays what the attempt is told by when the write after it meets a reset connection.
TEST(BootstrapFailure, AnAttemptKeepsItsFirstFailure)
{
  using tarnwick::core::impl::attempt_failure;
  using tarnwick::core::impl::handshake_io_failure;
  using tarnwick::core::impl::unanswered_node_failure;
  const auto alert = handshake_io_failure("node-a", "11207", alert_certificate_required);
  const auto reset = handshake_io_failure("node-a", "11207", asio::error::connection_reset);
  const auto broken_pipe = handshake_io_failure("node-a", "11207", asio::error::broken_pipe);
  const auto end_of_file = handshake_io_failure("node-a", "11207", asio::error::eof);
  const auto silent = unanswered_node_failure("node-a", "11207");
  struct row
  {
    const char* name;
    std::vector<bootstrap_error> in_order;
    bootstrap_error kept;
  };
  const std::vector<row> rows{
    { "one failure", { end_of_file }, end_of_file },
    { "the TLS alert read, then a write reset", { alert, reset }, alert },
    { "the TLS alert read, then a write on a broken pipe", { alert, broken_pipe }, alert },
    { "a write reset, then the TLS alert read", { reset, alert }, reset },
    { "an end of file, then the handshake's deadline", { end_of_file, silent }, end_of_file },
    { "the handshake's deadline, then a failed write", { silent, broken_pipe, alert }, silent },
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::optional<bootstrap_error> kept{};
    for (const auto& failure : r.in_order) {
      kept = attempt_failure(kept, failure);
    }
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->ec, r.kept.ec) << kept->message;
    EXPECT_EQ(kept->message, r.kept.message);
  }
}

// The session's record is what the owner hears only when it is the outcome's and names the node
// the session tried last, the one that failed; a record of another code or node is an earlier
// attempt's, and the outcome is told in its own words, naming the node.
TEST(BootstrapFailure, TheOwnerIsToldTheRecordOnlyOfTheOutcomeAtTheNodeThatFailed)
{
  using tarnwick::core::impl::reported_bootstrap_failure;
  const std::error_code auth = errc::common::authentication_failure;
  const std::error_code protocol = errc::network::protocol_error;
  const bootstrap_error at_b{ auth, "node-b:11210 refused the login", "node-b", "11210" };
  const bootstrap_error at_a{ auth, "node-a:11210 refused the login", "node-a", "11210" };
  const bootstrap_error at_b_tls_port{ auth, "node-b:11207 refused the login", "node-b", "11207" };
  const bootstrap_error ended_at_b{ errc::network::end_of_stream, "the connection ended", "node-b", "11210" };
  const bootstrap_error without_node{ auth, "refused the login", std::nullopt, std::nullopt };
  struct row
  {
    const char* name;
    std::error_code outcome;
    std::optional<bootstrap_error> record;
    // the record itself, or the outcome's own words naming node-b:11210 in this code
    bool record_told;
    std::error_code code;
  };
  const std::vector<row> rows{
    { "the record of the outcome at the node", auth, at_b, true, auth },
    { "an earlier attempt's record of the same code at another node", auth, at_a, false, auth },
    { "a record of the same code at another port of the node", auth, at_b_tls_port, false, auth },
    { "a record that names no node", auth, without_node, false, auth },
    { "a record of another code at the node", auth, ended_at_b, false, auth },
    { "no record", protocol, std::nullopt, false, protocol },
    // a code of a lower layer is never told as it came
    { "no record, an outcome in the socket's code",
      asio::error::eof,
      std::nullopt,
      false,
      errc::network::end_of_stream },
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto told = reported_bootstrap_failure(r.outcome, r.record, "node-b", "11210");
    EXPECT_EQ(told.ec, r.code) << told.message;
    EXPECT_EQ(told.message, r.record_told ? r.record->message : r.outcome.message());
    EXPECT_EQ(told.host, std::optional<std::string>{ "node-b" });
    EXPECT_EQ(told.port, std::optional<std::string>{ "11210" });
  }
}
} // namespace
