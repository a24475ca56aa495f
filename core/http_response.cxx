#include "core/http_response.hxx"

#include "core/error_codes.hxx"
#include "core/io/http_message.hxx"

namespace tarnwick::core {
struct http_response_impl
{
  io::http_streaming_response response;
};

http_response::http_response(io::http_streaming_response response)
  : impl_{ std::make_shared<http_response_impl>(http_response_impl{ std::move(response) }) }
{
}

std::uint32_t
http_response::status_code() const
{
  return impl_ ? impl_->response.status_code() : 0;
}

const std::map<std::string, std::string>&
http_response::headers() const
{
  static const std::map<std::string, std::string> none{};
  return impl_ ? impl_->response.headers() : none;
}

void
http_response::next_body_chunk(utils::movable_function<void(std::string, std::error_code)>&& callback)
{
  if (!impl_) {
    callback({}, errc::make_error_code(errc::common::request_canceled));
    return;
  }
  impl_->response.body().next(std::move(callback));
}

void
http_response::close()
{
  if (impl_) {
    impl_->response.body().cancel(errc::make_error_code(errc::common::request_canceled));
  }
}

std::uint64_t
http_response::content_length() const
{
  return io::content_length(headers());
}
} // namespace tarnwick::core
