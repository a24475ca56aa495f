#include "core/impl/bootstrap_failure.hxx"

#include "core/error_codes.hxx"
#include "core/io/tls_verify_error.hxx"
#include "core/protocol/status.hxx"
#include "core/quellar/error_codes.hxx"
#include "core/utils/json_streaming_lexer_error.hxx"
#include "core/utils/shown_text.hxx"

#include <asio/error.hpp>
#include <asio/ssl/error.hpp>
#include <fmt/core.h>

#include <array>

namespace tarnwick::core::impl {
namespace {
// host:port, with an IPv6 address in brackets and the host as errors show outside text
std::string
address_text(std::string_view host, std::string_view port)
{
  if (host.find(':') != std::string_view::npos) {
    return fmt::format("[{}]:{}", utils::shown_text(host), port);
  }
  return fmt::format("{}:{}", utils::shown_text(host), port);
}

bool
is_tls_library_failure(std::error_code ec)
{
  return io::is_tls_failure(ec) && ec != asio::ssl::error::stream_truncated;
}
} // namespace

bool
is_core_code(std::error_code ec) noexcept
{
  const std::array<const std::error_category*, 12> own{
    &common_category(),
    &key_value_category(),
    &network_category(),
    &query_category(),
    &analytics_category(),
    &search_category(),
    &view_category(),
    &management_category(),
    &field_level_encryption_category(),
    &streaming_json_lexer_category(),
    &quellar::quellar_category(),
    &quellar::quellar_client_category(),
  };
  for (const auto* category : own) {
    if (ec.category() == *category) {
      return true;
    }
  }
  return false;
}

std::error_code
bootstrap_failure_code(bootstrap_step step, std::error_code ec) noexcept
{
  if (!ec) {
    return ec;
  }
  if (step == bootstrap_step::dns_srv_lookup) {
    // whatever failed (the nameserver's silence included, which as a timeout would read as the
    // query's own deadline), the lookup did; the message keeps why
    return errc::network::resolve_failure;
  }
  if (is_core_code(ec)) {
    return ec;
  }
  if (step == bootstrap_step::resolve) {
    return errc::network::resolve_failure;
  }
  if (is_tls_library_failure(ec)) {
    return errc::network::handshake_failure;
  }
  return errc::network::end_of_stream;
}

bootstrap_error
dns_srv_lookup_failure(const std::string& host,
                       std::string_view nameserver,
                       std::uint16_t nameserver_port,
                       std::error_code ec)
{
  return { bootstrap_failure_code(bootstrap_step::dns_srv_lookup, ec),
           fmt::format(R"(DNS SRV lookup of "{}" at nameserver {} failed: {})",
                       utils::shown_text(host),
                       address_text(nameserver, std::to_string(nameserver_port)),
                       ec.message()),
           host,
           std::nullopt };
}

bootstrap_error
handshake_io_failure(const std::string& host, const std::string& port, std::error_code ec)
{
  const auto code = bootstrap_failure_code(bootstrap_step::handshake_io, ec);
  const auto address = address_text(host, port);
  if (is_tls_library_failure(ec)) {
    return {
      code, fmt::format("the TLS session with {} failed during the bootstrap: {}", address, ec.message()), host, port
    };
  }
  return {
    code, fmt::format("the connection to {} ended during the bootstrap: {}", address, ec.message()), host, port
  };
}

bootstrap_error
unparsable_reply_failure(const std::string& host, const std::string& port)
{
  return { errc::network::protocol_error,
           fmt::format("{} did not answer in the key-value protocol", address_text(host, port)),
           host,
           port };
}

bootstrap_error
refused_request_failure(std::error_code ec,
                        const std::string& host,
                        const std::string& port,
                        protocol::client_opcode request,
                        std::uint16_t status)
{
  const auto status_text = protocol::is_valid_status(status)
                             ? std::string{ protocol::to_string(static_cast<protocol::key_value_status_code>(status)) }
                             : fmt::format("unknown (0x{:02x})", status);
  return { ec,
           fmt::format("{} answered {} with {} during the bootstrap",
                       address_text(host, port),
                       protocol::to_string(request),
                       status_text),
           host,
           port };
}

bootstrap_error
unanswered_node_failure(const std::string& host, const std::string& port)
{
  return { errc::network::no_endpoints_left,
           fmt::format("Reached end of list of bootstrap nodes. (last failure: {} did not answer in time)",
                       address_text(host, port)),
           host,
           port };
}

bootstrap_error
attempt_failure(const std::optional<bootstrap_error>& kept, bootstrap_error next)
{
  if (kept) {
    return *kept;
  }
  return next;
}

bootstrap_error
reported_bootstrap_failure(std::error_code outcome,
                           const std::optional<bootstrap_error>& record,
                           const std::string& host,
                           const std::string& port)
{
  if (record && record->ec == outcome && record->host == host && record->port == port) {
    return *record;
  }
  return { bootstrap_failure_code(bootstrap_step::handshake_io, outcome), outcome.message(), host, port };
}
} // namespace tarnwick::core::impl
