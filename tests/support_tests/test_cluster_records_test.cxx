// The C++ access to the test cluster's request records and control operations.

#include "tests/support/loopback_exchange.hxx"
#include "tests/support/test_cluster.hxx"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tarnwick::test {
namespace {
// One cluster of two nodes serves all the tests here, so what one test sends would show up in the
// next one's records.
class test_cluster_records : public ::testing::Test
{
protected:
  static void SetUpTestSuite() { cluster_ = new test_cluster(test_cluster_options{ 2, false, { "--no-fixtures" } }); }
  static void TearDownTestSuite()
  {
    delete cluster_;
    cluster_ = nullptr;
  }
  // The exact record counts below depend on this reset.
  void SetUp() override { cluster_->control("reset"); }

  static test_cluster* cluster_;
};
test_cluster* test_cluster_records::cluster_ = nullptr;

TEST_F(test_cluster_records, a_record_holds_the_request_as_sent_and_the_answer_status)
{
  const auto port = cluster_->port(1, "mgmt");
  // The length is given because the text holds a zero byte: without it the string would end after
  // 9 bytes, not 11. The byte 0xff is not valid UTF-8, so the record takes the base64 path in
  // http_requests.
  const std::string body{ "enabled=\xff\x00!", 11 };
  const auto answer = loopback_exchange(port,
                                        "POST /settings/developerPreview?x=%41 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                        "Content-Type: application/x-www-form-urlencoded\r\nX-Two: 2\r\nx-two: 3\r\n"
                                        "content-length: 11\r\nconnection: close\r\n\r\n" +
                                          body);
  ASSERT_EQ(answer.rfind("HTTP/1.1 401 ", 0), 0U) << answer;

  const auto records = cluster_->http_requests();
  // Must be an ASSERT, since front() on an empty vector is undefined.
  ASSERT_EQ(records.size(), 1U);
  const auto& r = records.front();
  EXPECT_EQ(r.node, 1U);
  EXPECT_EQ(r.service, "mgmt");
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/settings/developerPreview");
  EXPECT_EQ(r.query, "x=%41");
  // A list of pairs rather than a map, so that order, case and the repeated X-Two are all
  // compared.
  const std::vector<std::pair<std::string, std::string>> headers{
    { "Host", "127.0.0.1" },    { "Content-Type", "application/x-www-form-urlencoded" },
    { "X-Two", "2" },           { "x-two", "3" },
    { "content-length", "11" }, { "connection", "close" },
  };
  EXPECT_EQ(r.headers, headers);
  EXPECT_EQ(r.body, body) << "a body that is not UTF-8 comes back byte for byte";
  EXPECT_EQ(r.body_size, 11U);
  EXPECT_FALSE(r.rule);
  EXPECT_EQ(r.status, 401);
}

TEST_F(test_cluster_records, filters_rules_and_reset)
{
  // Each rule serves one request. The first GET of /pools/default, to node 0, uses up the 503, and
  // the second, to node 1, gets the cluster's own 401.
  cluster_->control("addHttpRule",
                    { { "service", "mgmt" }, { "path", "/pools/default" }, { "times", 1 }, { "status", 503 } });
  cluster_->control("addHttpRule", { { "service", "mgmt" }, { "path", "/x" }, { "times", 1 }, { "close", true } });
  for (const auto node : { 0, 1 }) {
    loopback_exchange(cluster_->port(static_cast<std::size_t>(node), "mgmt"),
                      "GET /pools/default HTTP/1.1\r\nhost: h\r\nconnection: close\r\n\r\n");
  }
  loopback_exchange(cluster_->port(0, "mgmt"), "GET /x HTTP/1.1\r\nhost: h\r\nconnection: close\r\n\r\n");
  loopback_exchange(cluster_->port(0, "tzan"), "GET /admin/ping HTTP/1.1\r\nhost: h\r\nconnection: close\r\n\r\n");

  const auto all = cluster_->http_requests();
  // Two requests from the loop, one for /x and one for the ping. The control calls are not among
  // them, and the indexes below follow the order of sending.
  ASSERT_EQ(all.size(), 4U);
  EXPECT_TRUE(all[0].rule);
  EXPECT_EQ(all[0].status, 503);
  EXPECT_FALSE(all[1].rule);
  EXPECT_EQ(all[1].status, 401);
  EXPECT_TRUE(all[2].rule);
  EXPECT_FALSE(all[2].status.has_value()) << "closed before any answer";
  // The port key "tzan" and the record's service name "analytics" mean the same service.
  EXPECT_EQ(all[3].service, "analytics");

  // The filter's members are node, service, method and path, in that order. Node 1 took one
  // request, the second of the loop.
  EXPECT_EQ(cluster_->http_requests({ 1, std::nullopt, std::nullopt, std::nullopt }).size(), 1U);
  EXPECT_EQ(cluster_->http_requests({ std::nullopt, "mgmt", "GET", "/pools/default" }).size(), 2U);
  EXPECT_EQ(cluster_->http_requests({ 0, "analytics", std::nullopt, std::nullopt }).size(), 1U);
  // The control calls are POSTs themselves, so this also shows that they leave no record.
  EXPECT_TRUE(cluster_->http_requests({ std::nullopt, std::nullopt, "POST", std::nullopt }).empty());

  cluster_->control("reset");
  EXPECT_TRUE(cluster_->http_requests().empty());
}

TEST_F(test_cluster_records, a_refused_control_operation_throws)
{
  // Covers an unknown operation, then a known one with a bucket that does not exist. A JSON parse
  // error would not pass, as nlohmann's exceptions do not derive from std::runtime_error.
  EXPECT_THROW(cluster_->control("noSuchOperation"), std::runtime_error);
  EXPECT_THROW(cluster_->control("setBucket", { { "name", "nope" } }), std::runtime_error);
}
} // namespace
} // namespace tarnwick::test
