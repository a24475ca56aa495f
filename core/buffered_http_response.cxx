/*
 * Gives read access to a collected HTTP response that copies of a handle share through one
 * pointer. A handle without a response reads as status 0, no headers and an empty body.
 */
#include "core/buffered_http_response.hxx"

#include "core/io/http_message.hxx"

namespace tarnwick::core {
struct buffered_http_response_impl
{
  io::http_response response;
};

buffered_http_response::buffered_http_response(io::http_response response)
  : impl_{ std::make_shared<buffered_http_response_impl>(buffered_http_response_impl{ std::move(response) }) }
{
}

std::uint32_t
buffered_http_response::status_code() const
{
  return impl_ ? impl_->response.status_code : 0;
}

const std::map<std::string, std::string>&
buffered_http_response::headers() const
{
  // Static because the method returns a reference: the empty map has to outlive the call.
  static const std::map<std::string, std::string> none{};
  return impl_ ? impl_->response.headers : none;
}

std::string
buffered_http_response::body() const
{
  return impl_ ? impl_->response.body.data() : std::string{};
}

std::uint64_t
buffered_http_response::content_length() const
{
  return io::content_length(headers());
}
} // namespace tarnwick::core
