/*
 * Forwards calls on a cluster handle to one shared implementation, so copies of a handle act on
 * the same connection and buckets. The pointer is the only state kept here, and it is empty in a
 * moved-from handle. What such a handle does depends on the call: those that can carry an error
 * answer cluster_closed at once on the caller's thread, while opening, closing, snapshots and the
 * two reports return without running their handler. A stopped cluster is a different case: its
 * implementation still exists and answers for itself.
 */
#include "core/cluster.hxx"

#include "core/cluster_impl.hxx"
#include "core/diag/diagnostics_report.hxx"
#include "core/diag/ping_report.hxx"
#include "core/error_codes.hxx"

#include <fmt/format.h>

#include <stdexcept>

namespace tarnwick::core {
// Shared ownership is required, not just convenient: the implementation gives shared_from_this()
// to its callbacks, which keeps it alive past the last handle while work is pending.
cluster::cluster(asio::io_context& ctx)
  : impl_{ std::make_shared<cluster_impl>(ctx) }
{
}

void
cluster::open_in_background(const core::origin& origin, utils::movable_function<void(std::error_code)>&& handler)
{
  if (impl_) {
    impl_->open_in_background(origin, std::move(handler));
  }
}

void
cluster::open(core::origin origin, utils::movable_function<void(std::error_code)>&& handler)
{
  if (impl_) {
    impl_->open(std::move(origin), std::move(handler));
  }
}

void
cluster::close(utils::movable_function<void()>&& handler)
{
  if (impl_) {
    impl_->close(std::move(handler));
  }
}

utils::close_hooks::subscription
cluster::on_close(utils::close_hooks::hook&& hook) const
{
  // The hook is dropped without a call here. A caller that has to know this uses try_on_close,
  // which answers nullopt in the same case.
  if (!impl_) {
    return {};
  }
  return impl_->on_close(std::move(hook));
}

std::optional<utils::close_hooks::subscription>
cluster::try_on_close(utils::close_hooks::hook&& hook) const
{
  if (!impl_) {
    return std::nullopt;
  }
  return impl_->try_on_close(std::move(hook));
}

std::pair<std::error_code, core::origin>
cluster::origin() const
{
  if (!impl_) {
    // The origin beside the error is a default one, so callers test the code before they use it.
    return { errc::make_error_code(errc::network::cluster_closed), {} };
  }
  return impl_->origin();
}

std::pair<std::error_code, std::shared_ptr<io::http_session_manager>>
cluster::http_session_manager() const
{
  if (!impl_) {
    return { errc::make_error_code(errc::network::cluster_closed), nullptr };
  }
  return impl_->http_session_manager();
}

asio::io_context&
cluster::io_context() const
{
  // A reference has no value for "absent", hence an exception where the neighbouring accessors
  // return cluster_closed.
  if (!impl_) {
    // a moved-from handle has no context to hand out
    throw std::logic_error("cluster handle without implementation");
  }
  return impl_->io_context();
}

void
cluster::build_diagnostics_report(std::optional<std::string> report_id,
                                  utils::movable_function<void(diag::diagnostics_report)>&& handler) const
{
  if (impl_) {
    impl_->build_diagnostics_report(std::move(report_id), std::move(handler));
  }
}

void
cluster::ping_services(std::optional<std::string> report_id,
                       std::optional<std::string> bucket_name,
                       std::set<service_type> services,
                       std::optional<std::chrono::milliseconds> timeout,
                       utils::movable_function<void(diag::ping_report)>&& handler) const
{
  if (impl_) {
    impl_->ping_services(
      std::move(report_id), std::move(bucket_name), std::move(services), timeout, std::move(handler));
  }
}

std::string
cluster::to_string() const
{
  if (!impl_) {
    return fmt::format("#<cluster:{} impl=(none), use_count=(none)>", fmt::ptr(this));
  }
  // The count covers pending callbacks that own the implementation as well as handles: two handles
  // and one bucket still bootstrapping give at least 3. Other threads can change it before the
  // line is logged.
  return fmt::format("#<cluster:{} impl={}, use_count={}>", fmt::ptr(this), fmt::ptr(impl_.get()), impl_.use_count());
}

void
cluster::open_bucket(const std::string& bucket_name, utils::movable_function<void(std::error_code)>&& handler)
{
  if (!impl_) {
    return handler(errc::make_error_code(errc::network::cluster_closed));
  }
  impl_->open_bucket(bucket_name, std::move(handler));
}

std::shared_ptr<bucket>
cluster::lookup_bucket(const std::string& bucket_name) const
{
  // Null stands for an empty handle as well as for a bucket that is not open; a lookup never opens
  // one.
  return impl_ ? impl_->lookup_bucket(bucket_name) : nullptr;
}

void
cluster::release_bucket(const std::string& bucket_name, utils::movable_function<void(std::error_code)>&& handler)
{
  if (!impl_) {
    return handler(errc::make_error_code(errc::network::cluster_closed));
  }
  impl_->release_bucket(bucket_name, std::move(handler));
}

void
cluster::with_bucket_configuration(
  const std::string& bucket_name,
  utils::movable_function<void(std::error_code, std::shared_ptr<const topology::configuration>)>&& handler)
{
  if (!impl_) {
    return handler(errc::make_error_code(errc::network::cluster_closed), nullptr);
  }
  impl_->with_bucket_configuration(bucket_name, std::move(handler));
}

void
cluster::snapshot_buckets(const std::function<void(std::shared_ptr<bucket>)>& handler) const
{
  if (impl_) {
    // Passed by reference because the handler is used only during this call, once per bucket.
    impl_->snapshot_buckets(handler);
  }
}

std::error_code
cluster::direct_dispatch(const std::string& bucket_name, std::shared_ptr<mcbp::queue_request> request)
{
  // The request is neither queued nor cancelled on this path: the returned code is the only sign
  // of the refusal.
  if (!impl_) {
    return errc::make_error_code(errc::network::cluster_closed);
  }
  return impl_->direct_dispatch(bucket_name, std::move(request));
}

std::error_code
cluster::direct_re_queue(const std::string& bucket_name, std::shared_ptr<mcbp::queue_request> request, bool is_retry)
{
  if (!impl_) {
    return errc::make_error_code(errc::network::cluster_closed);
  }
  return impl_->direct_re_queue(bucket_name, std::move(request), is_retry);
}
} // namespace tarnwick::core
