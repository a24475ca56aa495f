#include "core/cluster_impl.hxx"

#include "core/error_codes.hxx"
#include "core/impl/bootstrap_error.hxx"
#include "core/impl/bootstrap_failure.hxx"
#include "core/impl/dns_srv_tracker.hxx"
#include "core/io/config_tracker.hxx"
#include "core/io/http_session_manager.hxx"
#include "core/logger/logger.hxx"
#include "core/meta/version.hxx"
#include "core/metrics/app_telemetry_meter.hxx"
#include "core/metrics/app_telemetry_reporter.hxx"
#include "core/metrics/logging_meter.hxx"
#include "core/metrics/meter_wrapper.hxx"
#include "core/metrics/noop_meter.hxx"
#include "core/tls/background_trust.hxx"
#include "core/tls/client_certificate.hxx"
#include "core/tls/file_load_failure.hxx"
#include "core/tls/tls_context.hxx"
#include "core/tracing/noop_tracer.hxx"
#include "core/tracing/threshold_logging_tracer.hxx"
#include "core/tracing/tracer_wrapper.hxx"
#include "core/utils/deadline.hxx"
#include "core/utils/join_strings.hxx"
#include "core/utils/uuid.hxx"

#include <asio/error.hpp>
#include <asio/post.hpp>

namespace tarnwick::core {
namespace {
// The one pause between attempts of every failed step of the background open.
constexpr std::chrono::milliseconds retry_delay{ 500 };
} // namespace

cluster_impl::cluster_impl(asio::io_context& ctx)
  : id_{ uuid::to_string(uuid::random()) }
  , ctx_{ ctx }
  , work_guard_{ asio::make_work_guard(ctx) }
  , tls_context_{ tls::make_tls_context() }
  , session_manager_{ std::make_shared<io::http_session_manager>(id_, ctx_, tls_context_) }
  , close_hooks_{ std::make_shared<utils::close_hooks>(ctx_) }
  , app_telemetry_meter_{ std::make_shared<app_telemetry_meter>() }
  , retry_timer_{ ctx_ }
{
}

cluster_impl::~cluster_impl() = default;

void
cluster_impl::open_in_background(core::origin origin, utils::movable_function<void(std::error_code)>&& handler)
{
  if (stopped_) {
    return handler(errc::make_error_code(errc::network::cluster_closed));
  }
  if (background_open_started_) {
    TW_LOG_DEBUG("Background open already started for cluster, id: \"{}\"", id_);
    return handler({});
  }
  if (auto ec = adopt_origin(std::move(origin)); ec) {
    return handler(ec);
  }
  TW_LOG_DEBUG(
    "open cluster in background, id: \"{}\", core version: \"{}\", {}", id_, meta::sdk_semver(), origin_.to_json());
  wire_observers();
  session_manager_->set_dispatch_timeout(origin_.options().dispatch_timeout);
  session_manager_->set_opening_options(origin_.options());
  const auto ec = start_background_open();
  background_open_started_ = true;
  // A trust file, trust text or client certificate that cannot be read is the caller's to mend:
  // told now, not at a deadline, while the open goes on trying it.
  handler(ec);
}

std::error_code
cluster_impl::start_background_open()
{
  if (auto ec = configure_tls_context(); ec) {
    backoff_then_retry(retry_delay, [self = shared_from_this()]() { (void)self->start_background_open(); });
    return ec;
  }
  if (origin_.options().enable_dns_srv) {
    do_background_dns_srv_open();
  } else {
    do_background_open();
  }
  return {};
}

std::error_code
cluster_impl::configure_tls_context()
{
  // TLS 1.2 is forbidden here, so only TLS 1.3 remains; a retried attempt configures the same
  // context again (option bits only accumulate, and the client certificate is loaded again).
  const auto& options = origin_.options();
  const auto& security = options.security_options;
  std::string message;
  auto trust_failure = tls::configure_background_trust(tls_context_, options, id_);
  if (!trust_failure && security.trust_only_pem_file && !security.trust_only_nimbra &&
      options.trust_certificate.empty()) {
    // a trust file was asked for, and the name given names none
    const auto ec = std::make_error_code(std::errc::no_such_file_or_directory);
    trust_failure =
      tls::trust_failure{ ec, tls::describe_file_load_failure("trust file", options.trust_certificate, ec) };
  }
  if (trust_failure) {
    message = std::move(trust_failure->message);
  } else if (auto failure = tls::load_client_certificate(tls_context_, origin_.credentials(), id_); failure) {
    message = std::move(failure->message);
  } else {
    return {};
  }
  // Requests waiting for the bootstrap, and those made until the files can be read (or for good,
  // with a trust text that holds no certificate), fail with it.
  const impl::bootstrap_error bootstrap_failure{
    errc::make_error_code(errc::common::invalid_argument), std::move(message), std::nullopt, std::nullopt
  };
  TW_LOG_DEBUG("[{}] {}; waiting for {}ms before retrying.", id_, bootstrap_failure.message, retry_delay.count());
  if (auto manager = http_session_manager().second; manager) {
    manager->notify_bootstrap_error(bootstrap_failure);
  }
  return bootstrap_failure.ec;
}

std::error_code
cluster_impl::adopt_origin(core::origin&& origin)
{
  if (origin.nodes().empty()) {
    // Nothing to connect to: the cluster ends here as a closed one, with nothing started. Its close
    // hooks run now (none is held yet), so that a query made on it later is refused inside the
    // call, with nothing armed or kept, as on a cluster whose close task has run; without its work
    // guard the I/O thread returns.
    stopped_ = true;
    {
      const std::scoped_lock lock(state_mutex_);
      torn_down_ = true;
    }
    close_hooks_->run();
    work_guard_.reset();
    return errc::make_error_code(errc::common::invalid_argument);
  }
  const std::scoped_lock lock(state_mutex_);
  origin_ = std::move(origin);
  return {};
}

std::pair<std::string, std::shared_ptr<impl::dns_srv_tracker>>
cluster_impl::next_dns_srv_tracker()
{
  const std::scoped_lock lock(state_mutex_);
  // each retried attempt asks the next bootstrap node
  auto hostname = origin_.next_address().first;
  dns_srv_tracker_ =
    std::make_shared<impl::dns_srv_tracker>(ctx_, hostname, origin_.options().dns_config, origin_.options().enable_tls);
  return { std::move(hostname), dns_srv_tracker_ };
}

void
cluster_impl::wire_observers()
{
  // An application's tracer or meter wins; else the logging ones when switched on, else no-ops.
  const auto& options = origin_.options();
  std::shared_ptr<::tarnwick::tracing::request_tracer> tracer = options.tracer;
  if (!tracer && options.enable_tracing) {
    tracer = std::make_shared<tracing::threshold_logging_tracer>(ctx_, options.tracing_options);
  }
  if (!tracer) {
    tracer = std::make_shared<tracing::noop_tracer>();
  }
  tracer_ = tracing::tracer_wrapper::create(std::move(tracer));
  tracer_->start();

  std::shared_ptr<::tarnwick::metrics::meter> meter = options.meter;
  if (!meter && options.enable_metrics) {
    meter = std::make_shared<metrics::logging_meter>(ctx_, options.metrics_emit_interval);
  }
  if (!meter) {
    meter = std::make_shared<metrics::noop_meter>();
  }
  meter_ = metrics::meter_wrapper::create(std::move(meter));
  meter_->start();

  session_manager_->set_tracer(tracer_);
  session_manager_->set_meter(meter_);
  app_telemetry_meter_->set_agent_extra(options.user_agent_extra);
  session_manager_->set_app_telemetry_meter(app_telemetry_meter_);
  auto reporter =
    std::make_shared<app_telemetry_reporter>(app_telemetry_meter_, options, origin_.credentials(), ctx_, tls_context_);
  const std::scoped_lock lock(state_mutex_);
  app_telemetry_reporter_ = std::move(reporter);
}

void
cluster_impl::do_background_dns_srv_open()
{
  auto [hostname, tracker] = next_dns_srv_tracker();
  asio::post(ctx_, [self = shared_from_this(), tracker = std::move(tracker), hostname = hostname]() mutable {
    tracker->get_srv_nodes(
      [self, hostname = std::move(hostname)](impl::dns_srv_tracker::node_list nodes, std::error_code ec) mutable {
        if (self->stopped_) {
          return;
        }
        if (ec) {
          if (auto manager = self->http_session_manager().second; manager) {
            // in the core's own code, naming the host and the nameserver: the socket's or the
            // resolver's numbers would read as other failures
            io::dns::dns_config dns{};
            {
              const std::scoped_lock lock(self->state_mutex_);
              dns = self->origin_.options().dns_config;
            }
            manager->notify_bootstrap_error(impl::dns_srv_lookup_failure(hostname, dns.nameserver(), dns.port(), ec));
          }
          TW_LOG_DEBUG("[{}] waiting for {}ms before retrying DNS query.", self->id_, retry_delay.count());
          self->backoff_then_retry(retry_delay, [self]() { self->do_background_dns_srv_open(); });
          return;
        }
        if (!nodes.empty()) {
          std::vector<std::string> quoted;
          {
            const std::scoped_lock lock(self->state_mutex_);
            self->origin_.set_nodes(std::move(nodes));
            quoted = self->origin_.quoted_hostnames();
          }
          TW_LOG_INFO("[{}] Replace list of bootstrap nodes with addresses from DNS SRV of \"{}\": [{}]",
                      self->id_,
                      hostname,
                      utils::join_strings(quoted, ", "));
        }
        self->do_background_open();
      });
  });
}

void
cluster_impl::do_background_open()
{
  std::shared_ptr<io::cluster_config_tracker> tracker;
  std::shared_ptr<io::http_session_manager> manager;
  {
    const std::scoped_lock lock(state_mutex_);
    if (torn_down_) {
      // the close task has run: a tracker made now would never be closed
      return;
    }
    tracker = std::make_shared<io::cluster_config_tracker>(id_, origin_, ctx_, tls_context_, dns_srv_tracker_);
    config_tracker_ = tracker;
    manager = session_manager_;
  }
  tracker->register_bootstrap_notification_subscriber(manager);
  create_cluster_sessions();
}

void
cluster_impl::create_cluster_sessions()
{
  if (stopped_) {
    return;
  }
  std::shared_ptr<io::cluster_config_tracker> tracker;
  {
    const std::scoped_lock lock(state_mutex_);
    tracker = config_tracker_;
  }
  if (!tracker) {
    return;
  }
  // The tracker keeps its handler until the bootstrap ends: a weak reference, so the two never
  // keep each other alive.
  tracker->create_sessions([self = shared_from_this(),
                            weak_tracker = std::weak_ptr(tracker)](std::error_code ec,
                                                                   const topology::configuration& config,
                                                                   const cluster_options& options) {
    auto tracker = weak_tracker.lock();
    if (!tracker || self->stopped_) {
      return;
    }
    if (ec) {
      TW_LOG_DEBUG("[{}] Waiting for {}ms before retrying to create cluster sessions.", self->id_, retry_delay.count());
      self->backoff_then_retry(retry_delay, [self]() { self->create_cluster_sessions(); });
      return;
    }
    auto manager = self->http_session_manager().second;
    if (!manager) {
      return;
    }
    manager->apply_cluster_config(config, options);
    tracker->register_config_listener(manager);
    std::shared_ptr<app_telemetry_reporter> reporter;
    {
      const std::scoped_lock lock(self->state_mutex_);
      reporter = self->app_telemetry_reporter_;
    }
    if (reporter) {
      tracker->register_config_listener(reporter);
      reporter->update_config(config);
    }
    tracker->register_state_listener();
  });
}

void
cluster_impl::backoff_then_retry(std::chrono::milliseconds delay, retry_callback&& callback)
{
  // a new deadline cancels the wait still pending: the newest retry wins
  retry_timer_.expires_at(utils::saturating_deadline(delay));
  retry_timer_.async_wait([self = shared_from_this(), callback = std::move(callback)](std::error_code ec) mutable {
    if (ec == asio::error::operation_aborted || self->stopped_) {
      return;
    }
    if (ec) {
      TW_LOG_WARNING("[{}] Retry callback received error ec={}.", self->id_, ec.message());
    }
    callback();
  });
}

void
cluster_impl::close(utils::movable_function<void()>&& handler)
{
  if (stopped_.exchange(true)) {
    return handler();
  }
  // Everything stops in one task on the I/O thread. The context is never stopped here: releasing
  // the work guard lets the stops that this task posts run through before run() returns, so
  // sessions, their operations and the session manager cannot keep each other alive.
  asio::post(ctx_, [self = shared_from_this(), handler = std::move(handler)]() mutable {
    // First what runs on top of the sessions: queries and their streams end with their own
    // errors, and nothing of theirs stays armed, before the sessions under them are stopped.
    self->close_hooks_->run();
    std::shared_ptr<io::cluster_config_tracker> tracker;
    std::shared_ptr<io::http_session_manager> manager;
    std::optional<io::mcbp_session> kv_session;
    {
      const std::scoped_lock lock(self->state_mutex_);
      self->torn_down_ = true;
      tracker = self->config_tracker_;
      manager = std::move(self->session_manager_);
      kv_session.swap(self->kv_session_);
    }
    // outside the lock: the session's stop handler takes it
    if (kv_session) {
      kv_session->stop(retry_reason::do_not_retry);
    }
    if (tracker) {
      tracker->close();
      tracker->unregister_bootstrap_notification_subscriber(manager);
    }
    self->retry_timer_.cancel();
    self->close_buckets();
    if (manager) {
      manager->close_all_sessions();
      manager.reset();
    }
    self->work_guard_.reset();
    if (auto tracer = std::move(self->tracer_); tracer) {
      tracer->stop();
    }
    if (auto meter = std::move(self->meter_); meter) {
      meter->stop();
    }
    self->app_telemetry_meter_->disable();
    std::shared_ptr<app_telemetry_reporter> reporter;
    {
      const std::scoped_lock lock(self->state_mutex_);
      reporter = std::move(self->app_telemetry_reporter_);
    }
    if (reporter) {
      reporter->stop();
    }
    handler();
  });
}

utils::close_hooks::subscription
cluster_impl::on_close(utils::close_hooks::hook&& hook)
{
  return close_hooks_->add(std::move(hook));
}

std::optional<utils::close_hooks::subscription>
cluster_impl::try_on_close(utils::close_hooks::hook&& hook)
{
  return close_hooks_->try_add(std::move(hook));
}

std::pair<std::error_code, core::origin>
cluster_impl::origin() const
{
  if (stopped_) {
    return { errc::make_error_code(errc::network::cluster_closed), {} };
  }
  const std::scoped_lock lock(state_mutex_);
  return { {}, origin_ };
}

std::pair<std::error_code, std::shared_ptr<io::http_session_manager>>
cluster_impl::http_session_manager() const
{
  if (stopped_) {
    return { errc::make_error_code(errc::network::cluster_closed), nullptr };
  }
  const std::scoped_lock lock(state_mutex_);
  return { {}, session_manager_ };
}
} // namespace tarnwick::core
