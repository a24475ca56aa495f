#pragma once

// The statement services over the test cluster: a session manager configured with the query and
// analytics ports of the cluster's nodes, and helpers to run a request to its one answer.

#include "../http_session/http_fixture.hxx"

#include "core/io/http_command_dispatch.hxx"
#include "core/operations/document_analytics.hxx"
#include "core/operations/document_query.hxx"
#include "core/topology/capabilities.hxx"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tarnwick::test::service {
using namespace tarnwick::test::http;

template<std::size_t Nodes>
class service_test : public http_cluster_test<Nodes>
{
protected:
  using base = http_cluster_test<Nodes>;

  explicit service_test(std::string client_id)
    : base(std::move(client_id))
  {
  }

  void SetUp() override
  {
    base::SetUp();
    this->options_.idle_http_connection_timeout = std::chrono::seconds(30);
    this->options_.connect_timeout = std::chrono::milliseconds(500);
    this->manager_->set_dispatch_timeout(std::chrono::seconds(10));
  }

  // The nodes with their query and analytics ports, and the cluster capabilities given.
  core::topology::configuration statement_config(const std::vector<std::size_t>& nodes,
                                                 std::set<core::topology::cluster_capability> capabilities = {}) const
  {
    auto config = make_config(*this->cluster_, nodes);
    for (auto& node : config.nodes) {
      const auto index = nodes.at(node.index);
      node.services_plain.query = this->cluster_->port(index, "qryx");
      node.services_tls.query = this->cluster_->port(index, "qryxSSL");
    }
    config.cluster_capabilities = std::move(capabilities);
    return config;
  }

  template<typename Request>
  std::shared_ptr<once_probe<typename Request::response_type>> start(Request request)
  {
    auto probe = std::make_shared<once_probe<typename Request::response_type>>();
    this->manager_->execute(
      std::move(request),
      [probe](typename Request::response_type response) { probe->set(std::move(response)); },
      credentials_of(*this->cluster_));
    return probe;
  }

  // The one answer of the request; a failure when none came or more than one did.
  template<typename Request>
  typename Request::response_type run(Request request, std::chrono::seconds limit = std::chrono::seconds(15))
  {
    auto probe = start(std::move(request));
    auto got = probe->wait(limit);
    if (!got) {
      ADD_FAILURE() << "no answer";
      return {};
    }
    // a second answer would come right after the first
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(probe->calls(), 1);
    return std::move(*got);
  }

  // The next `times` requests to the query service are answered as if their prepared statement
  // were stale (4050); with `close`, the answer also closes its connection.
  void answer_stale(int times, bool close = false) const
  {
    nlohmann::json rule{ { "service", "query" },
                         { "path", "/query/service" },
                         { "status", 404 },
                         { "times", times },
                         { "body", R"({"status":"errors","errors":[{"code":4050,"msg":"stale"}]})" } };
    if (close) {
      rule["connectionClose"] = true;
    }
    control(*this->cluster_, "addHttpRule", rule);
  }

  // The bodies the cluster's "/query/service" received from this test, of one service.
  std::vector<nlohmann::json> received(const std::string& service) const
  {
    std::vector<nlohmann::json> bodies{};
    for (const auto& record : control(*this->cluster_, "queryRequests", { { "service", service } })) {
      bodies.push_back(record.at("body"));
    }
    return bodies;
  }
};

inline core::operations::query_request
query(const std::string& statement)
{
  core::operations::query_request request{};
  request.statement = statement;
  return request;
}

inline core::operations::analytics_request
analytics(const std::string& statement)
{
  core::operations::analytics_request request{};
  request.statement = statement;
  return request;
}
} // namespace tarnwick::test::service
