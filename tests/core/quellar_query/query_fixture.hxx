#pragma once

// Queries through a real agent over a real cluster against the test cluster's Quellar endpoint.

#include "tests/core/cluster/cluster_harness.hxx"

#include "core/crypto/base64.hxx"
#include "core/error_codes.hxx"
#include "core/quellar/agent.hxx"
#include "core/quellar/error_codes.hxx"
#include "core/quellar/query_result.hxx"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace tarnwick::test::quellar_query {
using namespace std::chrono_literals;
namespace quellar = core::quellar;
namespace http = ::tarnwick::test::http;
namespace cluster = ::tarnwick::test::cluster;
using json = nlohmann::json;

// What the query callback was given, and on which thread.
struct outcome
{
  std::optional<quellar::query_result> result{};
  quellar::error err{};
  std::thread::id thread{};
};

// One started query: what execute_query returned and a probe of its callback.
struct started_query
{
  quellar::query_start_result started{ tl::unexpected(quellar::error{}) };
  std::shared_ptr<http::once_probe<outcome>> done{ std::make_shared<http::once_probe<outcome>>() };

  // the operation's client context id; empty when it did not start
  [[nodiscard]] std::string id() const { return started ? (*started)->client_context_id() : std::string{}; }
  std::optional<outcome> wait(std::chrono::seconds limit = 30s) const { return done->wait(limit); }
};

inline quellar::query_options
statement(std::string text, std::optional<std::chrono::milliseconds> timeout = {})
{
  quellar::query_options options{};
  options.statement = std::move(text);
  options.timeout = timeout;
  return options;
}

// "/*tw:<directive>*/ <rest>"
inline std::string
directed(const json& directive, const std::string& rest = "SELECT 1")
{
  return "/*tw:" + directive.dump() + "*/ " + rest;
}

// Rows as one JSON array: the server may lay a row out with white space of its choosing.
inline json
as_json(const std::vector<std::string>& rows)
{
  json array = json::array();
  for (const auto& row : rows) {
    array.push_back(json::parse(row));
  }
  return array;
}

class QuellarQueryTest : public cluster::cluster_test
{
protected:
  void SetUp() override
  {
    cluster_test::SetUp();
    ASSERT_EQ(runner_.open(cluster::origin_of(*cluster_, { 0, 1 })), std::error_code{});
    ASSERT_TRUE(http::eventually([this]() { return runner_.configured(); }));
    agent_.emplace(runner_.cluster().io_context(), agent_config(runner_.cluster()));
  }

  static quellar::quellar_agent_config agent_config(const core::cluster& cluster,
                                                    std::chrono::milliseconds query_timeout = 75s)
  {
    return { { cluster }, { 2s, 30s, query_timeout, 75s }, "tw-query-test" };
  }

  started_query run(const quellar::query_options& options) { return run_on(*agent_, options); }

  static started_query run_on(quellar::agent& agent, const quellar::query_options& options)
  {
    started_query query{};
    query.started = agent.execute_query(
      options, [done = query.done](std::optional<quellar::query_result> result, quellar::error err) {
        done->set({ std::move(result), std::move(err), std::this_thread::get_id() });
      });
    return query;
  }

  // Every row until the end; the error that ended the rows otherwise, in `failure`.
  static std::vector<std::string> read_all(quellar::query_result& result, quellar::error& failure)
  {
    using answer =
      std::pair<std::variant<std::monostate, quellar::query_result_row, quellar::query_result_end>, quellar::error>;
    std::vector<std::string> rows;
    for (;;) {
      http::once_probe<answer> next;
      result.next_row([&next](auto row, quellar::error err) { next.set({ std::move(row), std::move(err) }); });
      auto got = next.wait();
      if (!got) {
        ADD_FAILURE() << "next_row never answered after " << rows.size() << " rows";
        return rows;
      }
      if (auto* row = std::get_if<quellar::query_result_row>(&got->first); row != nullptr) {
        rows.push_back(std::move(row->content));
        continue;
      }
      failure = got->second;
      return rows;
    }
  }

  // The requests the analytics service received for one client context id, in order, each with
  // the index of the node that took it.
  static std::vector<std::pair<std::size_t, json>> requests_of(const std::string& client_context_id)
  {
    std::vector<std::pair<std::size_t, json>> found;
    for (const auto& record : http::connections(*cluster_, "analytics")) {
      for (const auto& request : record.at("requests")) {
        if (request.at("headers").value("client-context-id", "") == client_context_id) {
          found.emplace_back(record.at("node").get<std::size_t>(), request);
        }
      }
    }
    return found;
  }

  // Everything the analytics service received on its connections, byte for byte.
  static std::string analytics_bytes()
  {
    std::string all;
    for (const auto& record : http::connections(*cluster_, "analytics", -1, true)) {
      all += core::base64::decode_to_string(record.at("raw").get<std::string>());
    }
    return all;
  }

  // The attempts the endpoint counted for one client context id.
  static int attempts_of(const std::string& client_context_id)
  {
    const auto stats = http::control(*cluster_, "stats");
    return stats.at("quellarAttempts").value(client_context_id, 0);
  }

  // The analytics endpoint of a node as the client's socket names it.
  static std::string analytics_address(std::size_t node)
  {
    return "127.0.0.1:" + std::to_string(cluster_->port(node, "tzan"));
  }

  // declared first: the agent's components go before the cluster they use
  cluster::cluster_runner runner_{};
  std::optional<quellar::agent> agent_{};
};
} // namespace tarnwick::test::quellar_query
