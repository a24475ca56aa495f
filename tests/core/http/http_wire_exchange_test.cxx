// The request writer and the response parser against the test cluster's HTTP services over real
// loopback sockets: the server records the bytes it received, and its responses come back in
// whatever pieces the socket delivers.

#include "core/crypto/base64.hxx"
#include "core/io/http_parser.hxx"
#include "core/io/http_request_writer.hxx"
#include "tests/support/test_cluster.hxx"

#include <asio.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace {
using tarnwick::core::io::encode_http_request;
using tarnwick::core::io::http_parser;
using tarnwick::core::io::http_request;
using tarnwick::core::io::http_request_writer_context;
using tarnwick::core::io::http_response;

struct exchange_result
{
  http_response response{};
  // every byte received, and the number of reads it took
  std::string received{};
  std::size_t reads{ 0 };
  bool failure{ false };
};

// One connection to one port; requests are sent one after another on it.
class wire_client
{
public:
  wire_client(std::uint16_t port, std::string username, std::string password)
    : port_text_{ std::to_string(port) }
    , username_{ std::move(username) }
    , password_{ std::move(password) }
  {
    socket_.connect({ asio::ip::address_v4::loopback(), port });
  }

  [[nodiscard]] std::uint16_t local_port() const { return socket_.local_endpoint().port(); }

  // Writes the request and reads until the response is complete; the bytes sent are kept.
  exchange_result exchange(http_request request)
  {
    auto encoded = encode_http_request(request, { "tw-test/1.0", username_, password_, "127.0.0.1", port_text_ });
    EXPECT_TRUE(encoded.has_value());
    std::vector<asio::const_buffer> buffers;
    for (const auto& piece : encoded->pieces) {
      sent_.append(reinterpret_cast<const char*>(piece.data()), piece.size());
      buffers.emplace_back(asio::buffer(piece));
    }
    asio::write(socket_, buffers);

    http_parser parser;
    exchange_result out;
    std::array<char, 16384> buffer{};
    for (;;) {
      asio::error_code ec;
      auto n = socket_.read_some(asio::buffer(buffer), ec);
      if (ec) {
        ADD_FAILURE() << "read: " << ec.message();
        break;
      }
      ++out.reads;
      out.received.append(buffer.data(), n);
      auto result = parser.feed({ buffer.data(), n });
      if (result.failure) {
        out.failure = true;
        break;
      }
      if (result.complete) {
        break;
      }
    }
    out.response = std::move(parser.response);
    return out;
  }

  [[nodiscard]] const std::string& sent() const { return sent_; }

  // True when the server closed its end: the next read sees the end of the stream.
  bool closed_by_peer()
  {
    std::array<char, 16> buffer{};
    asio::error_code ec;
    socket_.read_some(asio::buffer(buffer), ec);
    return ec == asio::error::eof;
  }

private:
  asio::io_context ctx_{};
  asio::ip::tcp::socket socket_{ ctx_ };
  std::string port_text_;
  std::string username_;
  std::string password_;
  std::string sent_{};
};

std::uint16_t
control_port(const tarnwick::test::test_cluster& cluster)
{
  auto url = cluster.control_url();
  return static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
}

nlohmann::json
control(const tarnwick::test::test_cluster& cluster, const std::string& operation, const nlohmann::json& args)
{
  wire_client client{ control_port(cluster), "", "" };
  http_request request;
  request.method = "POST";
  request.path = "/control/" + operation;
  request.headers["content-type"] = "application/json";
  request.body = args.dump();
  auto result = client.exchange(std::move(request));
  EXPECT_EQ(result.response.status_code, 200U) << result.response.body.data();
  return nlohmann::json::parse(result.response.body.data());
}

// The bytes the cluster recorded on the connection that comes from the given local port.
std::string
recorded_bytes(const tarnwick::test::test_cluster& cluster, std::uint16_t client_port)
{
  auto connections = control(cluster, "listConnections", { { "raw", true } });
  for (const auto& c : connections) {
    if (c.at("remote").get<std::string>() == "127.0.0.1:" + std::to_string(client_port)) {
      return tarnwick::core::base64::decode_to_string(c.at("raw").get<std::string>());
    }
  }
  ADD_FAILURE() << "no connection from port " << client_port;
  return {};
}

http_request
quellar_request(const std::string& directive, const std::string& client_context_id)
{
  http_request request;
  request.method = "POST";
  request.path = "/api/v1/request";
  request.headers["content-type"] = "application/json";
  request.headers["client-context-id"] = client_context_id;
  request.headers["connection"] = "keep-alive";
  request.body = nlohmann::json{
    { "statement", "/*tw:" + directive + "*/ SELECT 1" }, { "client_context_id", client_context_id }
  }.dump();
  return request;
}

class HttpWireExchange : public testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    cluster_ = std::make_unique<tarnwick::test::test_cluster>(tarnwick::test::test_cluster_options{ 1 });
  }

  static void TearDownTestSuite() { cluster_.reset(); }

  static std::unique_ptr<tarnwick::test::test_cluster> cluster_;
};

std::unique_ptr<tarnwick::test::test_cluster> HttpWireExchange::cluster_{};

TEST_F(HttpWireExchange, QuellarResponsesParseWhateverTheirFramingAndSplit)
{
  struct framing_case
  {
    const char* name;
    std::string directive;
    bool chunked;
    bool must_close;
  };
  const std::vector<framing_case> cases{
    { "chunked", R"({"rows":3})", true, false },
    { "chunked, one byte per server write", R"({"rows":3,"splitWrites":1})", true, false },
    { "content-length framed", R"({"rows":3,"contentLength":true})", false, false },
    { "content-length framed, one byte per server write",
      R"({"rows":3,"contentLength":true,"splitWrites":1})",
      false,
      false },
    { "connection close", R"({"rows":3,"connectionClose":true,"splitWrites":1})", true, true },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wire_client client{ cluster_->port(0, "tzan"), cluster_->username(), cluster_->password() };
    auto result = client.exchange(quellar_request(c.directive, c.name));
    ASSERT_FALSE(result.failure);
    EXPECT_EQ(result.response.status_code, 200U);
    EXPECT_EQ(result.response.status_message, "OK");
    EXPECT_EQ(result.response.headers.count("transfer-encoding"), c.chunked ? 1U : 0U);
    EXPECT_EQ(result.response.must_close_connection(), c.must_close);
    auto document = nlohmann::json::parse(result.response.body.data());
    EXPECT_EQ(document.at("results").size(), 3U);

    // the same bytes fed one at a time give the same response
    http_parser parser;
    bool complete = false;
    for (char byte : result.received) {
      auto fed = parser.feed({ &byte, 1 });
      ASSERT_FALSE(fed.failure) << fed.error;
      complete = fed.complete;
    }
    EXPECT_TRUE(complete);
    EXPECT_EQ(parser.response.headers, result.response.headers);
    EXPECT_EQ(parser.response.body.data(), result.response.body.data());

    if (c.must_close) {
      EXPECT_TRUE(client.closed_by_peer());
    }
  }
}

TEST_F(HttpWireExchange, ServerReceivesExactlyTheBytesWrittenOnAKeptAliveConnection)
{
  wire_client client{ cluster_->port(0, "tzan"), cluster_->username(), cluster_->password() };
  auto first = client.exchange(quellar_request(R"({"rows":1})", "first"));
  auto second = client.exchange(quellar_request(R"({"rows":2})", "second"));
  EXPECT_EQ(first.response.status_code, 200U);
  EXPECT_EQ(second.response.status_code, 200U);
  EXPECT_EQ(nlohmann::json::parse(second.response.body.data()).at("results").size(), 2U);
  EXPECT_EQ(recorded_bytes(*cluster_, client.local_port()), client.sent());
}

TEST_F(HttpWireExchange, WrongCredentialsAreAnsweredNotMisparsed)
{
  wire_client client{ cluster_->port(0, "tzan"), cluster_->username(), "wrong" };
  auto result = client.exchange(quellar_request(R"({"rows":1})", "auth"));
  ASSERT_FALSE(result.failure);
  EXPECT_EQ(result.response.status_code, 401U);
  EXPECT_EQ(nlohmann::json::parse(result.response.body.data()).at("errors").at(0).at("code"), 20000);
}
} // namespace
