// HTTP sessions to a node the map names "::1": over TCP and over TLS verified against the
// cluster's CA, the request reaches the IPv6 listener with the host header in brackets (the
// cluster answers 400 to the unbracketed form), through the round robin and a preferred node.

#include "http_fixture.hxx"

#include "core/error_codes.hxx"
#include "core/io/http_message.hxx"
#include "core/io/http_session.hxx"
#include "core/io/http_session_manager.hxx"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {
using namespace tarnwick;
using namespace tarnwick::test::http;
using core::io::http_session;

class HttpSessionIpv6 : public http_cluster_test<1>
{
protected:
  HttpSessionIpv6()
    : http_cluster_test("client-6")
  {
  }

  void SetUp() override
  {
    http_cluster_test::SetUp();
    options_.connect_timeout = std::chrono::milliseconds(2000);
    baseline_ = last_connection_id(*cluster_);
  }

  // The map of node 0 with every node named by the IPv6 loopback.
  static core::topology::configuration ipv6_config()
  {
    auto config = make_config(*cluster_, { 0 });
    for (auto& node : config.nodes) {
      node.hostname = "::1";
    }
    return config;
  }

  // A connected session checked out for search, or null.
  std::shared_ptr<http_session> check_out(const std::string& preferred)
  {
    auto [ec, session] = manager_->check_out(core::service_type::search, credentials_of(*cluster_), preferred);
    if (ec || !session) {
      ADD_FAILURE() << "check_out: " << ec.message();
      return nullptr;
    }
    if (!session->is_connected() && !connect(session)) {
      ADD_FAILURE() << "no connection to " << session->hostname() << " port " << session->port();
      return nullptr;
    }
    return session;
  }

  static std::pair<std::error_code, std::uint32_t> ping(const std::shared_ptr<http_session>& session)
  {
    core::io::http_request request{};
    request.type = core::service_type::search;
    request.method = "GET";
    request.path = "/api/ping";
    request.headers["connection"] = "keep-alive";
    once_probe<std::pair<std::error_code, std::uint32_t>> done;
    session->write_and_subscribe(request, [&done](std::error_code ec, core::io::http_response&& response) {
      done.set({ ec, response.status_code });
    });
    using result = std::pair<std::error_code, std::uint32_t>;
    return done.wait().value_or(result{ errc::make_error_code(errc::common::unambiguous_timeout), 0U });
  }
};

TEST_F(HttpSessionIpv6, RequestsReachTheLoopbackWithABracketedHost)
{
  if (!cluster_->has_ipv6()) {
    GTEST_SKIP() << "the machine has no IPv6 loopback (::1)";
  }
  struct row
  {
    bool tls;
    // empty: the round robin picks the node; else the preferred node as the map names it
    bool preferred;
  };
  const std::vector<row> rows{ { false, false }, { false, true }, { true, false }, { true, true } };
  for (const auto& r : rows) {
    const auto port = cluster_->port(0, r.tls ? "ftsSSL" : "fts");
    SCOPED_TRACE(std::string(r.tls ? "tls" : "plain") + (r.preferred ? " preferred node" : " round robin"));
    const auto before = last_connection_id(*cluster_);
    options_.enable_tls = r.tls;
    configure(ipv6_config());
    auto session = check_out(r.preferred ? "::1:" + std::to_string(port) : std::string{});
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->hostname(), "::1");
    EXPECT_EQ(session->remote_address(), "[::1]:" + std::to_string(port));
    EXPECT_EQ(session->log_prefix(), "[client-6/" + session->id() + "] <::1:" + std::to_string(port) + ">");

    const auto [ec, status] = ping(session);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(status, 200U);

    const auto records = connections(*cluster_, "search", before, true);
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].at("family"), "IPv6");
    EXPECT_EQ(records[0].at("tls"), r.tls);
    EXPECT_TRUE(records[0].at("errors").empty()) << records[0].at("errors").dump();
    const auto raw = core::base64::decode_to_string(records[0].at("raw").get<std::string>());
    EXPECT_EQ(raw.rfind("GET /api/ping HTTP/1.1\r\nhost: [::1]:" + std::to_string(port) + "\r\n", 0), 0U) << raw;
    manager_->close_all_sessions();
    session->stop();
    renew_manager();
  }
}
} // namespace
