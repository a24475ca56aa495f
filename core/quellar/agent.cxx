#include "core/quellar/agent.hxx"

#include "core/logger/logger.hxx"

#include <utility>

namespace tarnwick::core::quellar {
class agent_impl
{
public:
  agent_impl(asio::io_context& io, quellar_agent_config config)
    : io_{ io }
    , config_{ std::move(config) }
    , http_{ io_, config_.shim.cluster }
    , query_{ io_, http_, config_.timeouts.query_timeout }
    , management_{ http_, config_.timeouts.management_timeout }
  {
    TW_LOG_DEBUG("creating new quellar cluster agent: {}", to_string(config_));
  }

  query_component& query() { return query_; }
  management_component& management() { return management_; }
  http_component& http() { return http_; }

private:
  asio::io_context& io_;
  quellar_agent_config config_;
  http_component http_;
  query_component query_;
  management_component management_;
};

agent::agent(asio::io_context& io, quellar_agent_config config)
  : impl_{ std::make_shared<agent_impl>(io, std::move(config)) }
{
}

query_start_result
agent::execute_query(const query_options& options, query_callback&& callback)
{
  return impl_->query().execute_query(options, std::move(callback));
}

management_result
agent::create_database(const create_database_options& options, management_component::status_callback&& callback)
{
  return impl_->management().create_database(options, std::move(callback));
}

management_result
agent::drop_database(const drop_database_options& options, management_component::status_callback&& callback)
{
  return impl_->management().drop_database(options, std::move(callback));
}

management_result
agent::list_databases(const list_databases_options& options, management_component::list_callback&& callback)
{
  return impl_->management().list_databases(options, std::move(callback));
}

tl::expected<std::shared_ptr<pending_operation>, bootstrap_result>
agent::send_raw_http(const http_request& request, http_component::streaming_callback&& callback)
{
  return impl_->http().do_http_request(request, std::move(callback));
}

tl::expected<std::shared_ptr<pending_operation>, std::error_code>
agent::send_raw_http_buffered(const http_request& request, http_component::buffered_callback&& callback)
{
  return impl_->http().do_http_request_buffered(request, std::move(callback));
}
} // namespace tarnwick::core::quellar
