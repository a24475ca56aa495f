#include "core/http_response.hxx"

#include "core/error_codes.hxx"
#include "core/io/http_message.hxx"

#include <deque>
#include <mutex>

namespace tarnwick::core {
// A body from a session, or one held in memory.
struct http_response_impl
{
  io::http_streaming_response response{};
  struct held_body
  {
    std::uint32_t status{ 0 };
    std::mutex mutex{};
    std::deque<std::string> pieces{};
    bool closed{ false };
  };
  std::unique_ptr<held_body> held{};
};

http_response::http_response(io::http_streaming_response response)
  : impl_{ std::make_shared<http_response_impl>() }
{
  impl_->response = std::move(response);
}

http_response
http_response::from_pieces(std::uint32_t status, std::vector<std::string> pieces)
{
  http_response made{};
  made.impl_ = std::make_shared<http_response_impl>();
  made.impl_->held = std::make_unique<http_response_impl::held_body>();
  made.impl_->held->status = status;
  for (auto& piece : pieces) {
    if (!piece.empty()) {
      made.impl_->held->pieces.emplace_back(std::move(piece));
    }
  }
  return made;
}

std::uint32_t
http_response::status_code() const
{
  if (impl_ && impl_->held) {
    return impl_->held->status;
  }
  return impl_ ? impl_->response.status_code() : 0;
}

const std::map<std::string, std::string>&
http_response::headers() const
{
  static const std::map<std::string, std::string> none{};
  return impl_ && !impl_->held ? impl_->response.headers() : none;
}

void
http_response::next_body_chunk(utils::movable_function<void(std::string, std::error_code)>&& callback)
{
  if (!impl_) {
    callback({}, errc::make_error_code(errc::common::request_canceled));
    return;
  }
  if (auto* held = impl_->held.get(); held != nullptr) {
    std::string piece{};
    bool closed = false;
    {
      std::scoped_lock lock(held->mutex);
      closed = held->closed;
      if (!closed && !held->pieces.empty()) {
        piece = std::move(held->pieces.front());
        held->pieces.pop_front();
      }
    }
    callback(std::move(piece), closed ? errc::make_error_code(errc::common::request_canceled) : std::error_code{});
    return;
  }
  impl_->response.body().next(std::move(callback));
}

void
http_response::close()
{
  if (!impl_) {
    return;
  }
  if (auto* held = impl_->held.get(); held != nullptr) {
    std::scoped_lock lock(held->mutex);
    held->closed = true;
    return;
  }
  impl_->response.body().cancel(errc::make_error_code(errc::common::request_canceled));
}

std::uint64_t
http_response::content_length() const
{
  return io::content_length(headers());
}
} // namespace tarnwick::core
