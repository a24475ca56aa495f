// The foreground open: one key-value session of the cluster's own bootstraps, and the open
// answers only once the cluster has its first configuration. No configuration tracker and no
// retries: a failed step closes the cluster before the handler hears of it.

#include "core/cluster_impl.hxx"

#include "core/error_codes.hxx"
#include "core/impl/dns_srv_tracker.hxx"
#include "core/io/http_session_manager.hxx"
#include "core/logger/logger.hxx"
#include "core/meta/version.hxx"
#include "core/metrics/app_telemetry_reporter.hxx"
#include "core/tls/foreground_tls.hxx"
#include "core/topology/configuration.hxx"
#include "core/utils/join_strings.hxx"
#include "core/utils/secret_masking.hxx"

#include <asio/post.hpp>

namespace tarnwick::core {
namespace {
using open_handler = utils::movable_function<void(std::error_code)>;
} // namespace

void
cluster_impl::open(core::origin origin, open_handler&& handler)
{
  if (stopped_) {
    return handler(errc::make_error_code(errc::network::cluster_closed));
  }
  if (auto ec = adopt_origin(std::move(origin)); ec) {
    return handler(ec);
  }
  TW_LOG_DEBUG("open cluster, id: \"{}\", core version: \"{}\", connection string: {}, {}",
               id_,
               meta::sdk_semver(),
               utils::masked_url(origin_.connection_string()),
               origin_.to_json());
  wire_observers();
  // as in the background open: without it every HTTP request would meet a dispatch deadline of 0
  session_manager_->set_dispatch_timeout(origin_.options().dispatch_timeout);
  session_manager_->set_opening_options(origin_.options());
  if (!origin_.options().enable_dns_srv) {
    return do_open(std::move(handler));
  }
  auto [hostname, tracker] = next_dns_srv_tracker();
  asio::post(ctx_,
             [self = shared_from_this(),
              tracker = std::move(tracker),
              hostname = std::move(hostname),
              handler = std::move(handler)]() mutable {
               tracker->get_srv_nodes([self, hostname = std::move(hostname), handler = std::move(handler)](
                                        impl::dns_srv_tracker::node_list nodes, std::error_code ec) mutable {
                 if (ec) {
                   return self->close([ec, handler = std::move(handler)]() mutable { handler(ec); });
                 }
                 if (!nodes.empty()) {
                   std::vector<std::string> quoted;
                   {
                     const std::scoped_lock lock(self->state_mutex_);
                     self->origin_.set_nodes(std::move(nodes));
                     quoted = self->origin_.quoted_hostnames();
                   }
                   TW_LOG_INFO("replace list of bootstrap nodes with addresses from DNS SRV of \"{}\": [{}]",
                               hostname,
                               utils::join_strings(quoted, ", "));
                 }
                 self->do_open(std::move(handler));
               });
             });
}

void
cluster_impl::do_open(open_handler&& handler)
{
  if (auto ec = tls::configure_foreground_tls(tls_context_, origin_, id_); ec) {
    return close([ec, handler = std::move(handler)]() mutable { handler(ec); });
  }
  io::mcbp_session session;
  std::optional<io::mcbp_session> replaced;
  {
    const std::scoped_lock lock(state_mutex_);
    // after the close task (a close during the DNS SRV step) a session made now would never stop
    if (!torn_down_) {
      if (origin_.options().enable_tls) {
        session = io::mcbp_session(id_, {}, ctx_, tls_context_, origin_, dns_srv_tracker_);
      } else {
        session = io::mcbp_session(id_, {}, ctx_, origin_, dns_srv_tracker_);
      }
      replaced = std::exchange(kv_session_, session);
    }
  }
  if (!session) {
    return handler(errc::make_error_code(errc::network::cluster_closed));
  }
  // A second open replaces the session of the first, which nothing would stop otherwise.
  if (replaced) {
    replaced->stop(retry_reason::do_not_retry);
  }
  session.bootstrap(
    [self = shared_from_this(), id = session.id(), handler = std::move(handler)](
      std::error_code ec, const topology::configuration& config) mutable {
      self->on_foreground_bootstrap(ec, id, config, std::move(handler));
    },
    false);
}

void
cluster_impl::on_foreground_bootstrap(std::error_code ec,
                                      const std::string& session_id,
                                      const topology::configuration& config,
                                      open_handler&& handler)
{
  std::optional<io::mcbp_session> session;
  std::shared_ptr<io::http_session_manager> manager;
  if (!ec) {
    const std::scoped_lock lock(state_mutex_);
    if (kv_session_ && kv_session_->id() == session_id) {
      session = kv_session_;
    }
    manager = session_manager_;
  }
  if (ec || !session || !manager) {
    // a close that took the session first leaves nothing to open: cluster_closed then
    if (!ec) {
      ec = errc::make_error_code(errc::network::cluster_closed);
    }
    return close([ec, handler = std::move(handler)]() mutable { handler(ec); });
  }
  std::string network;
  std::vector<std::string> quoted;
  bool replaced = false;
  cluster_options options;
  {
    const std::scoped_lock lock(state_mutex_);
    auto& configured = origin_.options().network;
    if (configured == "auto") {
      configured = config.select_network(session->bootstrap_hostname());
    }
    network = configured;
    if (network != "default") {
      origin_.set_nodes_from_config(config);
      quoted = origin_.quoted_hostnames();
      replaced = true;
    }
    options = origin_.options();
  }
  if (network == "default") {
    TW_LOG_DEBUG("{} detected network is \"{}\"", session->log_prefix(), utils::masked_value("network", network));
  } else {
    TW_LOG_INFO("{} detected network is \"{}\"", session->log_prefix(), utils::masked_value("network", network));
  }
  if (replaced) {
    TW_LOG_INFO("replace list of bootstrap nodes with addresses of alternative network \"{}\": [{}]",
                utils::masked_value("network", network),
                utils::join_strings(quoted, ","));
  }
  manager->apply_cluster_config(config, options);
  session->on_configuration_update(manager);
  std::shared_ptr<app_telemetry_reporter> reporter;
  {
    const std::scoped_lock lock(state_mutex_);
    reporter = app_telemetry_reporter_;
  }
  if (reporter) {
    session->on_configuration_update(reporter);
    reporter->update_config(config);
  }
  // Only this session's own stop empties the member: a later open may have replaced it.
  // Weak: the session must not keep the cluster alive.
  session->on_stop([weak = weak_from_this(), id = session->id()]() {
    auto self = weak.lock();
    if (!self) {
      return;
    }
    const std::scoped_lock lock(self->state_mutex_);
    if (self->kv_session_ && self->kv_session_->id() == id) {
      self->kv_session_.reset();
    }
  });
  handler({});
}
} // namespace tarnwick::core
