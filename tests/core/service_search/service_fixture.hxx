#pragma once

// The suites of the search and view requests: a session manager over a one-node test cluster
// whose search and views services answer the requests, and a way to read what those services
// received.

#include "../http_session/http_fixture.hxx"

#include "core/error_codes.hxx"
#include "core/io/http_command_dispatch.hxx"
#include "core/operations/search_request.hxx"
#include "core/operations/view_query_request.hxx"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace tarnwick::test::service {
namespace http = tarnwick::test::http;
using json = nlohmann::json;

class service_test : public http::http_cluster_test<1>
{
protected:
  service_test()
    : http_cluster_test("client-svc")
  {
  }

  void SetUp() override
  {
    http_cluster_test::SetUp();
    manager_->set_dispatch_timeout(std::chrono::seconds(10));
  }

  // Search and views of node 0.
  core::topology::configuration service_config() const
  {
    auto config = http::make_config(*cluster_, { 0 });
    config.nodes[0].services_plain.views = cluster_->port(0, "tapi");
    config.nodes[0].services_tls.views = cluster_->port(0, "tapiSSL");
    return config;
  }

  template<typename Request>
  typename Request::response_type run(Request request)
  {
    auto probe = std::make_shared<http::once_probe<typename Request::response_type>>();
    manager_->execute(
      std::move(request),
      [probe](typename Request::response_type response) { probe->set(std::move(response)); },
      http::credentials_of(*cluster_));
    auto got = probe->wait(std::chrono::seconds(30));
    if (!got) {
      ADD_FAILURE() << "no response";
      return {};
    }
    EXPECT_EQ(probe->calls(), 1);
    return std::move(*got);
  }

  // The request a service received with this client context id (method, path, headers, body);
  // null when none did.
  json received(const std::string& service, const std::string& client_context_id) const
  {
    for (const auto& record : http::connections(*cluster_, service)) {
      for (const auto& request : record.at("requests")) {
        const auto& headers = request.at("headers");
        if (headers.contains("client-context-id") && headers.at("client-context-id") == client_context_id) {
          return request;
        }
      }
    }
    return nullptr;
  }

  // Each request is answered with invalid_argument and never reaches the service.
  template<typename Case>
  void expect_refused(std::vector<Case>& cases, const std::string& service)
  {
    int n = 0;
    for (auto& c : cases) {
      SCOPED_TRACE(c.name);
      const auto id = "refused-" + std::to_string(n++);
      c.request.client_context_id = id;
      const auto response = run(std::move(c.request));
      EXPECT_EQ(response.ctx.ec, errc::make_error_code(errc::common::invalid_argument));
      EXPECT_TRUE(received(service, id).is_null());
    }
  }

  static core::operations::search_request search(const std::string& index,
                                                 const std::string& query = R"({"match_all":{}})")
  {
    core::operations::search_request request{};
    request.index_name = index;
    request.query = query;
    return request;
  }

  static core::operations::document_view_request view(const std::string& document, const std::string& name)
  {
    core::operations::document_view_request request{};
    request.bucket_name = "default";
    request.document_name = document;
    request.view_name = name;
    return request;
  }
};
} // namespace tarnwick::test::service
