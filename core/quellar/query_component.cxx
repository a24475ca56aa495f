#include "core/quellar/query_component.hxx"

#include "core/http_component.hxx"
#include "core/quellar/pending_query_operation.hxx"

#include <utility>

namespace tarnwick::core::quellar {
class query_component_impl
{
public:
  query_component_impl(asio::io_context& io, http_component http, std::chrono::milliseconds default_timeout)
    : io_{ io }
    , http_{ std::move(http) }
    , default_timeout_{ default_timeout }
  {
  }

  query_start_result execute_query(const query_options& options, query_callback&& callback)
  {
    auto operation = pending_query_operation::create(options, io_, http_, default_timeout_);
    if (!operation) {
      // refused options end like a failed first dispatch: the callback hears of it as well
      callback(std::nullopt, operation.error());
      return tl::unexpected(std::move(operation.error()));
    }
    if (auto err = (*operation)->start(std::move(callback)); err) {
      return tl::unexpected(std::move(err));
    }
    return std::shared_ptr<pending_operation>{ std::move(*operation) };
  }

private:
  asio::io_context& io_;
  http_component http_;
  std::chrono::milliseconds default_timeout_;
};

query_component::query_component(asio::io_context& io, http_component http, std::chrono::milliseconds default_timeout)
  : impl_{ std::make_shared<query_component_impl>(io, std::move(http), default_timeout) }
{
}

query_start_result
query_component::execute_query(const query_options& options, query_callback&& callback)
{
  return impl_->execute_query(options, std::move(callback));
}
} // namespace tarnwick::core::quellar
