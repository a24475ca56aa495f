#pragma once

// What a bootstrap failure reported by the resolver, a socket or the TLS library is told as: one
// of the core's own codes, saying what happened, and a message that names the host and the
// nameserver as errors show outside text (utils::shown_text: a host longer than DNS allows by its
// start and size, control characters and bytes that are no UTF-8 escaped; `host` keeps it whole)
// and keeps the lower layer's own text. The numbers of those layers overlap the core's (an end of file is 2,
// the number of request_canceled), so none of them goes on as it came. Also which failure a
// session keeps of an attempt, and which one its owner is told. No I/O here.

#include "core/impl/bootstrap_error.hxx"
#include "core/protocol/client_opcode.hxx"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tarnwick::core::impl {
// Where a bootstrap failed.
enum class bootstrap_step
{
  // the DNS SRV lookup of the connection string's single host
  dns_srv_lookup,
  // the resolution of a bootstrap node's host name
  resolve,
  // a read or a write of the key-value handshake, on an established connection
  handshake_io,
};

// True for the codes of the core's own categories (common, key-value, network, the services',
// the JSON lexer's, Quellar's).
[[nodiscard]] bool
is_core_code(std::error_code ec) noexcept;

// Every failure of the DNS SRV lookup becomes resolve_failure. For the other steps a code of the
// core's own categories, or none, is kept as it is, and any other becomes:
// - for the resolution: resolve_failure;
// - for the handshake's reads and writes: handshake_failure when the TLS library failed (an
//   alert, such as a node refusing the client certificate); otherwise end_of_stream, for the
//   connection is gone (an end of file, a reset, a broken pipe, a TLS peer that closed without
//   saying so).
[[nodiscard]] std::error_code
bootstrap_failure_code(bootstrap_step step, std::error_code ec) noexcept;

// The DNS SRV lookup of `host` at the nameserver failed with `ec`: the host alone in `host`.
[[nodiscard]] bootstrap_error
dns_srv_lookup_failure(const std::string& host,
                       std::string_view nameserver,
                       std::uint16_t nameserver_port,
                       std::error_code ec);

// A read or a write of the handshake with host:port failed with `ec`.
[[nodiscard]] bootstrap_error
handshake_io_failure(const std::string& host, const std::string& port, std::error_code ec);

// host:port answered the handshake with bytes that are no key-value frames (another service on
// that port, an HTTP server for instance).
[[nodiscard]] bootstrap_error
unparsable_reply_failure(const std::string& host, const std::string& port);

// host:port answered the handshake's `request` with `status`, which ends the handshake with `ec`:
// told by the request's and the status's names (a status of no table by its number), none of the
// reply's bytes.
[[nodiscard]] bootstrap_error
refused_request_failure(std::error_code ec,
                        const std::string& host,
                        const std::string& port,
                        protocol::client_opcode request,
                        std::uint16_t status);

// host:port took the connection, or the TLS handshake, or the key-value handshake, and said
// nothing before its deadline: no_endpoints_left, as the end of the node list says, naming it.
[[nodiscard]] bootstrap_error
unanswered_node_failure(const std::string& host, const std::string& port);

// The failure an attempt (one connection and its handshake) keeps, given the one it has kept so
// far and the one that came now: its first. What follows the first failure comes of it (a write
// after the node's TLS alert meets a reset connection, a deadline passes while the session is
// already reconnecting) and would hide what happened.
[[nodiscard]] bootstrap_error
attempt_failure(const std::optional<bootstrap_error>& kept, bootstrap_error next);

// What the owner of a session whose bootstrap ended with `outcome` is told, given the session's
// record of its last failed attempt and the node it tried last (host:port): the record when it is
// this outcome's (the same code) and that node's, since a record of another code or node is an
// earlier attempt's; otherwise the outcome in the core's own code with its own words, naming the
// node.
[[nodiscard]] bootstrap_error
reported_bootstrap_failure(std::error_code outcome,
                           const std::optional<bootstrap_error>& record,
                           const std::string& host,
                           const std::string& port);
} // namespace tarnwick::core::impl
