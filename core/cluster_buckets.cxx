// The cluster's registry of open buckets: opening, lookup, release, configuration access and the
// hand-over of pre-encoded key-value requests.

#include "core/bucket.hxx"
#include "core/cluster_impl.hxx"
#include "core/error_codes.hxx"
#include "core/impl/dns_srv_tracker.hxx"
#include "core/io/http_session_manager.hxx"
#include "core/logger/logger.hxx"
#include "core/mcbp/queue_request.hxx"
#include "core/metrics/app_telemetry_reporter.hxx"
#include "core/metrics/meter_wrapper.hxx"
#include "core/tracing/tracer_wrapper.hxx"

#include <optional>
#include <vector>

namespace tarnwick::core {
// Registers the bucket under the lock and bootstraps it after the lock is released. An entry in
// the map therefore means registered, not ready: a second open of the same name answers success at
// once, even while the first bootstrap is running. A failed bootstrap removes its own entry, so a
// later open of that name starts afresh.
void
cluster_impl::open_bucket(const std::string& bucket_name, utils::movable_function<void(std::error_code)>&& handler)
{
  if (stopped_) {
    return handler(errc::make_error_code(errc::network::cluster_closed));
  }
  std::shared_ptr<bucket> opened{};
  std::shared_ptr<io::http_session_manager> manager{};
  std::shared_ptr<app_telemetry_reporter> reporter{};
  // answered after the registry's lock is released: the handler may call back into the cluster
  std::optional<std::error_code> answer_now{};
  {
    const std::scoped_lock lock(bucket_mutex_);
    // tested again under the lock: the close task takes the map under it, so a bucket inserted
    // here is either found by close or never made
    if (stopped_) {
      answer_now = errc::make_error_code(errc::network::cluster_closed);
    } else if (bucket_map_.count(bucket_name) > 0) {
      answer_now = std::error_code{};
    } else {
      core::origin origin{};
      std::shared_ptr<impl::dns_srv_tracker> dns_srv_tracker{};
      std::vector<protocol::hello_feature> known_features{};
      {
        // state_mutex_ is taken inside bucket_mutex_ here. Code that needs both at once must keep
        // this order, or two threads can deadlock; the bootstrap callback below takes them one
        // after the other.
        const std::scoped_lock state_lock(state_mutex_);
        origin = origin_;
        dns_srv_tracker = dns_srv_tracker_;
        manager = session_manager_;
        reporter = app_telemetry_reporter_;
        // after a foreground open the bucket starts from what the cluster's own session knows
        if (kv_session_ && kv_session_->has_config()) {
          known_features = kv_session_->supported_features();
          if (auto config = kv_session_->config(); config) {
            // Changes the local copy only; origin_ keeps its own nodes.
            origin.set_nodes_from_config(*config);
          }
        }
      }
      opened = std::make_shared<bucket>(id_,
                                        ctx_,
                                        tls_context_,
                                        tracer_,
                                        meter_,
                                        bucket_name,
                                        std::move(origin),
                                        std::move(known_features),
                                        std::move(dns_srv_tracker));
      opened->set_app_telemetry_meter(app_telemetry_meter_);
      // Entered before the bootstrap starts, so concurrent opens of one name end up with one
      // bucket.
      bucket_map_.emplace(bucket_name, opened);
      if (tracer_) {
        opened->on_configuration_update(tracer_);
      }
      if (meter_) {
        opened->on_configuration_update(meter_);
      }
      if (reporter) {
        opened->on_configuration_update(reporter);
      }
    }
  }
  if (answer_now) {
    return handler(*answer_now);
  }
  // Registered before the bootstrap, so the listener is in place when the first configuration
  // arrives. The pointer is tested because the cluster may have no session manager.
  if (manager) {
    opened->on_configuration_update(manager);
  }
  // The callback owns the cluster but holds the bucket weakly: the bucket keeps this callback, and
  // a strong reference back to itself could form a cycle.
  opened->bootstrap(
    [self = shared_from_this(), bucket_name, weak = std::weak_ptr(opened), handler = std::move(handler)](
      std::error_code ec, const topology::configuration& config) mutable {
      if (!ec) {
        // a cluster session that cannot fetch a map without a bucket leaves the HTTP services to
        // learn the cluster from the bucket's map
        std::shared_ptr<io::http_session_manager> manager{};
        std::optional<cluster_options> options{};
        {
          // Manager and options are copied under the lock and used after it, so the manager's work
          // does not run while state_mutex_ is held.
          const std::scoped_lock lock(self->state_mutex_);
          if (self->kv_session_ && !self->kv_session_->supports_gcccp()) {
            manager = self->session_manager_;
            options = self->origin_.options();
          }
        }
        if (manager && options) {
          manager->apply_cluster_config(config, *options);
        }
      }
      if (ec) {
        std::shared_ptr<bucket> failed{};
        {
          const std::scoped_lock lock(self->bucket_mutex_);
          // The name alone is not enough: if this bucket was released and the name opened again
          // meanwhile, the map holds a newer bucket, the pointers differ and that entry stays. An
          // expired weak pointer gives null, which matches no stored bucket.
          if (const auto it = self->bucket_map_.find(bucket_name);
              it != self->bucket_map_.end() && it->second == weak.lock()) {
            // Moved out so that the bucket outlives its entry and is closed without the lock;
            // closing may end work whose handlers call back into the registry.
            failed = std::move(it->second);
            self->bucket_map_.erase(it);
          }
        }
        // work deferred on the bucket ends now with the close, not at its deadline
        if (failed) {
          failed->close();
        }
        TW_LOG_DEBUG(R"([{}] unable to open bucket "{}": {})", self->id_, bucket_name, ec.message());
      }
      // Runs last, so a handler that opens the same name again finds the failed entry gone.
      handler(ec);
    });
}

// The caller becomes a co-owner, so the bucket object stays valid even if another thread releases
// it meanwhile. It may still be bootstrapping.
std::shared_ptr<bucket>
cluster_impl::lookup_bucket(const std::string& bucket_name) const
{
  const std::scoped_lock lock(bucket_mutex_);
  if (const auto it = bucket_map_.find(bucket_name); it != bucket_map_.end()) {
    return it->second;
  }
  return nullptr;
}

// Takes the bucket out of the map first, so new lookups miss it, then closes it without the lock.
// A name that is not open answers success too, so a second release is not an error.
void
cluster_impl::release_bucket(const std::string& bucket_name, utils::movable_function<void(std::error_code)>&& handler)
{
  if (stopped_) {
    return handler(errc::make_error_code(errc::network::cluster_closed));
  }
  std::shared_ptr<bucket> released{};
  {
    const std::scoped_lock lock(bucket_mutex_);
    if (const auto it = bucket_map_.find(bucket_name); it != bucket_map_.end()) {
      released = std::move(it->second);
      bucket_map_.erase(it);
    }
  }
  if (released) {
    released->close();
  }
  handler({});
}

void
cluster_impl::with_bucket_configuration(
  const std::string& bucket_name,
  utils::movable_function<void(std::error_code, std::shared_ptr<const topology::configuration>)>&& handler)
{
  if (stopped_) {
    return handler(errc::make_error_code(errc::network::cluster_closed), nullptr);
  }
  if (auto b = lookup_bucket(bucket_name); b) {
    return b->with_configuration(std::move(handler));
  }
  // The open reports only a code, so the callback looks the bucket up again by name.
  open_bucket(bucket_name,
              [self = shared_from_this(), bucket_name, handler = std::move(handler)](std::error_code ec) mutable {
                if (ec) {
                  return handler(ec, nullptr);
                }
                if (auto b = self->lookup_bucket(bucket_name); b) {
                  return b->with_configuration(std::move(handler));
                }
                // released between its open and this answer
                handler(errc::make_error_code(errc::common::bucket_not_found), nullptr);
              });
}

// Works on a copy of the list, so the handler runs without the lock and may open or release
// buckets. A bucket released after the copy is still passed to it.
void
cluster_impl::snapshot_buckets(const std::function<void(std::shared_ptr<bucket>)>& handler) const
{
  std::vector<std::shared_ptr<bucket>> buckets{};
  {
    const std::scoped_lock lock(bucket_mutex_);
    buckets.reserve(bucket_map_.size());
    for (const auto& [name, b] : bucket_map_) {
      buckets.push_back(b);
    }
  }
  for (auto& b : buckets) {
    handler(std::move(b));
  }
}

// An error returned here means that the request was not taken. An empty code may only mean that
// the bucket is being opened: if that open fails, the error reaches the request through cancel.
std::error_code
cluster_impl::direct_dispatch(const std::string& bucket_name, std::shared_ptr<mcbp::queue_request> request)
{
  if (stopped_) {
    return errc::make_error_code(errc::network::cluster_closed);
  }
  // Tested before the lookup, so no bucket is ever opened under an empty name from here.
  if (bucket_name.empty()) {
    return errc::make_error_code(errc::common::invalid_argument);
  }
  if (auto b = lookup_bucket(bucket_name); b) {
    return b->direct_dispatch(std::move(request));
  }
  open_bucket(bucket_name, [self = shared_from_this(), bucket_name, request](std::error_code ec) mutable {
    if (ec) {
      request->cancel(ec);
      return;
    }
    static_cast<void>(self->direct_dispatch(bucket_name, std::move(request)));
  });
  return {};
}

// Takes the same path as direct_dispatch. The callback carries is_retry along, so the flag is
// unchanged when the request has to wait for an open.
std::error_code
cluster_impl::direct_re_queue(const std::string& bucket_name,
                              std::shared_ptr<mcbp::queue_request> request,
                              bool is_retry)
{
  if (stopped_) {
    return errc::make_error_code(errc::network::cluster_closed);
  }
  if (bucket_name.empty()) {
    return errc::make_error_code(errc::common::invalid_argument);
  }
  if (auto b = lookup_bucket(bucket_name); b) {
    return b->direct_re_queue(std::move(request), is_retry);
  }
  open_bucket(bucket_name, [self = shared_from_this(), bucket_name, request, is_retry](std::error_code ec) mutable {
    if (ec) {
      request->cancel(ec);
      return;
    }
    static_cast<void>(self->direct_re_queue(bucket_name, std::move(request), is_retry));
  });
  return {};
}

// Relies on stopped_ being set beforehand: an open that gets the lock after the swap then sees the
// flag and adds nothing to the emptied map.
void
cluster_impl::close_buckets()
{
  std::map<std::string, std::shared_ptr<bucket>> buckets{};
  {
    const std::scoped_lock lock(bucket_mutex_);
    // Swapping leaves the map empty, so a second call closes nothing, and the buckets are closed
    // without the lock.
    buckets.swap(bucket_map_);
  }
  for (auto& [name, b] : buckets) {
    b->close();
  }
}
} // namespace tarnwick::core
