#pragma once

// The server side of a key-value handshake for scripted-server tests: answers HELLO, SASL PLAIN,
// the error map, bucket selection, the cluster map and NOOP as a server that follows the
// handshake does. Tests change single answers around it.

#include "../../support/scripted_kv_server.hxx"
#include "session_harness.hxx"

#include "core/cluster_credentials.hxx"

#include <fmt/core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::test {
struct scripted_handshake
{
  // answer with magic 0x18 and a server-duration entry, as a server does once tracing is granted
  bool alt_magic{ false };
  // xerror, select_bucket, json, tracing
  std::vector<std::uint16_t> granted{ 0x07, 0x08, 0x0b, 0x0f };
  // the port the cluster map gives the node; set once the server listens
  std::shared_ptr<std::atomic<std::uint16_t>> port{ std::make_shared<std::atomic<std::uint16_t>>(0) };

  [[nodiscard]] bytes hello_reply(const scripted_kv_server::frame& request) const
  {
    bytes features;
    for (const auto id : granted) {
      features.push_back(static_cast<std::byte>(id >> 8U));
      features.push_back(static_cast<std::byte>(id & 0xffU));
    }
    return scripted_kv_server::reply(request, 0, features, alt_magic);
  }

  // A successful cluster-map reply under `opaque`.
  [[nodiscard]] bytes config_reply(std::uint32_t opaque) const
  {
    scripted_kv_server::frame request{};
    request.opcode = 0xb5;
    request.opaque = opaque;
    const auto config =
      fmt::format(R"({{"rev":1,"nodesExt":[{{"services":{{"kv":{}}},"thisNode":true}}]}})", port->load());
    return scripted_kv_server::reply(request, 0, from_text(config), alt_magic, 0x01);
  }

  // What a server that follows the handshake answers; nothing to frames it does not know.
  [[nodiscard]] bytes operator()(const scripted_kv_server::frame& request) const
  {
    switch (request.opcode) {
      case 0x1f:
        return hello_reply(request);
      case 0x20:
        return scripted_kv_server::reply(request, 0, from_text("PLAIN"), alt_magic);
      case 0xfe:
        return scripted_kv_server::reply(
          request,
          0,
          from_text(
            R"({"version":2,"revision":1,"errors":{"86":{"name":"ETMPFAIL","desc":"try again","attrs":["temp"]}}})"),
          alt_magic,
          0x01);
      case 0xb5:
        return config_reply(request.opaque);
      case 0x21:
      case 0x89:
      case 0x0a:
        return scripted_kv_server::reply(request, 0, {}, alt_magic);
      default:
        return {};
    }
  }
};

// PLAIN credentials (a scripted server takes any).
inline core::cluster_credentials
scripted_credentials()
{
  core::cluster_credentials credentials{};
  credentials.username = "Quartermaster";
  credentials.password = "password";
  credentials.allowed_sasl_mechanisms = std::vector<std::string>{ "PLAIN" };
  return credentials;
}

// A scripted server answering like `handshake` except where `answer` returns something.
inline std::unique_ptr<scripted_kv_server>
start_scripted_server(const scripted_handshake& handshake,
                      std::function<std::optional<bytes>(const scripted_kv_server::frame&)> answer = {})
{
  auto server = std::make_unique<scripted_kv_server>(
    [handshake, answer = std::move(answer)](const scripted_kv_server::frame& request) {
      if (answer) {
        if (auto out = answer(request); out) {
          return *out;
        }
      }
      return handshake(request);
    });
  handshake.port->store(server->port());
  return server;
}
// A session to a scripted server, not yet bootstrapped.
inline core::io::mcbp_session
scripted_session(asio::io_context& ctx, const scripted_kv_server& server)
{
  return core::io::mcbp_session("client",
                                "",
                                ctx,
                                make_origin("127.0.0.1", server.port(), scripted_credentials()),
                                nullptr,
                                std::string{ "default" });
}

} // namespace tarnwick::test
