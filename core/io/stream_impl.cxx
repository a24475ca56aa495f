/*
 * Holds the state that plain and TLS streams share: the context, the strand, the TLS flag and the
 * id, of which only the id changes after construction.
 */
#include "core/io/stream_impl.hxx"

#include "core/utils/uuid.hxx"

namespace tarnwick::core::io {
stream_impl::stream_impl(asio::io_context& ctx, bool is_tls)
  : ctx_{ ctx }
  , strand_{ asio::make_strand(ctx) }
  , is_tls_{ is_tls }
  , id_{ uuid::to_string(uuid::random()) }
{
}

std::string_view
stream_impl::log_prefix() const noexcept
{
  return is_tls_ ? "tls" : "plain";
}

bool
stream_impl::is_tls() const noexcept
{
  return is_tls_;
}

std::string
stream_impl::id() const
{
  const std::scoped_lock lock(mutex_);
  return id_;
}

// Takes no lock itself: mutex_ is not recursive, and the caller already holds it.
void
stream_impl::renew_id()
{
  id_ = uuid::to_string(uuid::random());
}

asio::io_context&
stream_impl::context() const noexcept
{
  return ctx_;
}

const asio::strand<asio::io_context::executor_type>&
stream_impl::strand() const noexcept
{
  return strand_;
}
} // namespace tarnwick::core::io
