#include "core/io/mcbp_session.hxx"

#include "core/io/mcbp_session_impl.hxx"

#include <utility>

namespace tarnwick::core::io {
mcbp_session::mcbp_session(std::string client_id,
                           std::string node_uuid,
                           asio::io_context& ctx,
                           origin origin,
                           std::shared_ptr<impl::bootstrap_state_listener> state_listener,
                           std::optional<std::string> bucket_name,
                           std::vector<protocol::hello_feature> known_features)
  : impl_{ std::make_shared<mcbp_session_impl>(std::move(client_id),
                                               std::move(node_uuid),
                                               ctx,
                                               std::move(origin),
                                               std::move(state_listener),
                                               std::move(bucket_name),
                                               std::move(known_features)) }
{
}

mcbp_session::mcbp_session(std::string client_id,
                           std::string node_uuid,
                           asio::io_context& ctx,
                           asio::ssl::context& tls,
                           origin origin,
                           std::shared_ptr<impl::bootstrap_state_listener> state_listener,
                           std::optional<std::string> bucket_name,
                           std::vector<protocol::hello_feature> known_features)
  : impl_{ std::make_shared<mcbp_session_impl>(std::move(client_id),
                                               std::move(node_uuid),
                                               ctx,
                                               tls,
                                               std::move(origin),
                                               std::move(state_listener),
                                               std::move(bucket_name),
                                               std::move(known_features)) }
{
}

void
mcbp_session::bootstrap(bootstrap_handler&& handler, bool retry_on_bucket_not_found)
{
  impl_->bootstrap(std::move(handler), retry_on_bucket_not_found);
}

void
mcbp_session::stop(retry_reason reason)
{
  impl_->stop(reason);
}

void
mcbp_session::on_stop(utils::movable_function<void()> handler)
{
  impl_->on_stop(std::move(handler));
}

void
mcbp_session::on_configuration_update(std::shared_ptr<config_listener> listener)
{
  impl_->on_configuration_update(std::move(listener));
}

void
mcbp_session::set_bootstrap_notification_subscriber(std::shared_ptr<quellar::background_bootstrap_listener> subscriber)
{
  impl_->set_bootstrap_notification_subscriber(std::move(subscriber));
}

std::uint32_t
mcbp_session::next_opaque()
{
  return impl_->next_opaque();
}

std::vector<std::byte>&
mcbp_session::frame_buffer()
{
  return mcbp_session_impl::frame_buffer();
}

void
mcbp_session::write_and_flush(std::vector<std::byte>&& frame)
{
  impl_->write_and_flush(std::move(frame));
}

void
mcbp_session::write_and_subscribe(std::uint32_t opaque, std::vector<std::byte>&& frame, command_handler&& handler)
{
  impl_->write_and_subscribe(opaque, std::move(frame), std::move(handler));
}

void
mcbp_session::write_and_subscribe(const std::shared_ptr<mcbp::queue_request>& request,
                                  const std::shared_ptr<response_handler>& handler)
{
  impl_->write_and_subscribe(request, handler);
}

bool
mcbp_session::cancel(std::uint32_t opaque, std::error_code ec, retry_reason reason)
{
  return impl_->cancel(opaque, ec, reason);
}

void
mcbp_session::handle_not_my_vbucket(const io::mcbp_message& msg)
{
  impl_->handle_not_my_vbucket(msg);
}

std::optional<key_value_error_map_info>
mcbp_session::decode_error_code(std::uint16_t status) const
{
  return impl_->decode_error_code(status);
}

std::shared_ptr<const mcbp_session_info>
mcbp_session::info() const
{
  return impl_->info();
}

const std::string&
mcbp_session::id() const
{
  return impl_->id();
}

std::string
mcbp_session::node_uuid() const
{
  return impl_->node_uuid();
}

std::string
mcbp_session::log_prefix() const
{
  return impl_->log_prefix();
}

std::string
mcbp_session::bootstrap_address() const
{
  return impl_->bootstrap_address();
}

std::string
mcbp_session::bootstrap_hostname() const
{
  return impl_->bootstrap_hostname();
}

std::string
mcbp_session::bootstrap_port() const
{
  return impl_->bootstrap_port();
}

std::uint16_t
mcbp_session::bootstrap_port_number() const
{
  return impl_->bootstrap_port_number();
}

std::string
mcbp_session::remote_address() const
{
  return impl_->remote_address();
}

std::string
mcbp_session::local_address() const
{
  return impl_->local_address();
}

std::optional<impl::bootstrap_error>
mcbp_session::last_bootstrap_error() const
{
  return impl_->last_bootstrap_error();
}

bool
mcbp_session::is_bootstrapped() const
{
  return impl_->is_bootstrapped();
}

bool
mcbp_session::is_stopped() const
{
  return impl_->is_stopped();
}

endpoint_state
mcbp_session::state() const
{
  return impl_->state();
}

std::optional<topology::configuration>
mcbp_session::config() const
{
  return impl_->config();
}

mcbp_context
mcbp_session::context() const
{
  return impl_->context();
}

bool
mcbp_session::has_config() const
{
  return impl_->has_config();
}

std::size_t
mcbp_session::index() const
{
  return impl_->index();
}

void
mcbp_session::ping(std::shared_ptr<diag::ping_reporter> reporter, std::optional<std::chrono::milliseconds> timeout)
{
  impl_->ping(std::move(reporter), timeout);
}

diag::endpoint_diag_info
mcbp_session::diag_info() const
{
  return impl_->diag_info();
}

std::optional<std::uint32_t>
mcbp_session::get_collection_uid(const std::string& collection_path) const
{
  return impl_->get_collection_uid(collection_path);
}

void
mcbp_session::update_collection_uid(const std::string& collection_path, std::uint32_t uid)
{
  impl_->update_collection_uid(collection_path, uid);
}

std::vector<protocol::hello_feature>
mcbp_session::supported_features() const
{
  return impl_->supported_features();
}

bool
mcbp_session::supports_feature(protocol::hello_feature feature) const
{
  return impl_->supports_feature(feature);
}

bool
mcbp_session::supports_gcccp() const
{
  return impl_->supports_gcccp();
}
} // namespace tarnwick::core::io
