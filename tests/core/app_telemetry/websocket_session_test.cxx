#include "core/metrics/websocket_session.hxx"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
TEST(AppTelemetrySession, UpgradeRequest)
{
  struct request
  {
    tarnwick::core::telemetry_endpoint endpoint;
    tarnwick::core::cluster_credentials credentials;
    std::string text;
  };
  const std::vector<request> cases{
    { { "h", "8091", "/telemetry", "n" },
      { "user", "pass" },
      "GET /telemetry HTTP/1.1\r\nAuthorization: Basic dXNlcjpwYXNz\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Host: h:8091\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: KEY\r\n\r\n" },
    // no path asks for the root; empty credentials still send the header, with a lone colon
    { { "127.0.0.1", "80", "", "" },
      {},
      "GET / HTTP/1.1\r\nAuthorization: Basic Og==\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Host: 127.0.0.1:80\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: KEY\r\n\r\n" },
    // an IPv6 literal is bracketed in the host header
    { { "::1", "8091", "/t", "n" },
      { "u", "p" },
      "GET /t HTTP/1.1\r\nAuthorization: Basic dTpw\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Host: [::1]:8091\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: KEY\r\n\r\n" },
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tarnwick::core::websocket_session::handshake_request(c.endpoint, c.credentials, "KEY"), c.text);
  }
}
} // namespace
