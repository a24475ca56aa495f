// The cluster's two reports on its connections: the diagnostics report (every session with its
// state, no traffic) and the ping report (one record per pinged endpoint).

#include "core/cluster_impl.hxx"

#include "core/bucket.hxx"
#include "core/diag/diagnostics_report.hxx"
#include "core/diag/ping_collector.hxx"
#include "core/diag/ping_report.hxx"
#include "core/io/http_session_manager.hxx"
#include "core/meta/version.hxx"
#include "core/utils/uuid.hxx"

#include <asio/post.hpp>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace tarnwick::core {
namespace {
// Gathers one ping report. Every reporter it hands out is the collector itself and stands for one
// endpoint; the handler gets the report once: when the last endpoint has reported, or when the
// last reference goes (a ping that reached no endpoint, or one whose reporters were dropped).
class ping_collector_impl
  : public std::enable_shared_from_this<ping_collector_impl>
  , public diag::ping_reporter
  , public diag::ping_collector
{
public:
  ping_collector_impl(std::string report_id, utils::movable_function<void(diag::ping_report)>&& handler)
    : report_{ std::move(report_id), meta::sdk_identifier(), {}, 2 }
    , handler_{ std::move(handler) }
  {
  }
  ping_collector_impl(const ping_collector_impl&) = delete;
  ping_collector_impl& operator=(const ping_collector_impl&) = delete;
  ping_collector_impl(ping_collector_impl&&) = delete;
  ping_collector_impl& operator=(ping_collector_impl&&) = delete;

  ~ping_collector_impl() override
  {
    const std::scoped_lock lock(mutex_);
    deliver();
  }

  std::shared_ptr<diag::ping_reporter> build_reporter() override
  {
    ++outstanding_;
    return shared_from_this();
  }

  void report(diag::endpoint_ping_info&& info) override
  {
    const std::scoped_lock lock(mutex_);
    auto type = info.type;
    report_.services[type].push_back(std::move(info));
    if (--outstanding_ == 0) {
      deliver();
    }
  }

  // Held while endpoints are still being asked: an endpoint that reports at once (a session not
  // bootstrapped) must not deliver the report before the endpoints after it have their reporters.
  void hold() { ++outstanding_; }
  void release()
  {
    const std::scoped_lock lock(mutex_);
    if (--outstanding_ == 0) {
      deliver();
    }
  }

private:
  // under mutex_; records that come later stay here and are never delivered
  void deliver()
  {
    if (handler_) {
      auto handler = std::move(handler_);
      handler_ = nullptr;
      handler(report_);
    }
  }

  std::mutex mutex_{};
  diag::ping_report report_;
  utils::movable_function<void(diag::ping_report)> handler_;
  std::atomic_int32_t outstanding_{ 0 };
};

// Pings the bucket's sessions, opening the bucket first when it is not open; an open that fails
// pings nothing and the report goes out empty.
void
ping_bucket(const std::shared_ptr<cluster_impl>& cluster,
            const std::string& bucket_name,
            const std::shared_ptr<ping_collector_impl>& collector,
            std::optional<std::chrono::milliseconds> timeout)
{
  collector->hold();
  if (auto b = cluster->lookup_bucket(bucket_name); b) {
    b->ping([&collector]() { return collector->build_reporter(); }, timeout);
    return collector->release();
  }
  cluster->open_bucket(bucket_name, [cluster, bucket_name, collector, timeout](std::error_code ec) {
    if (!ec) {
      if (auto b = cluster->lookup_bucket(bucket_name); b) {
        b->ping([&collector]() { return collector->build_reporter(); }, timeout);
      }
    }
    collector->release();
  });
}

const std::set<service_type> all_services{
  service_type::kv,        service_type::views, service_type::query,    service_type::search,
  service_type::analytics, service_type::mgmt,  service_type::eventing,
};
} // namespace

void
cluster_impl::build_diagnostics_report(std::optional<std::string> report_id,
                                       utils::movable_function<void(diag::diagnostics_report)>&& handler)
{
  auto id = report_id ? std::move(*report_id) : uuid::to_string(uuid::random());
  if (stopped_) {
    return handler(diag::diagnostics_report{ std::move(id), meta::sdk_identifier(), {}, 2 });
  }
  asio::post(ctx_, [self = shared_from_this(), id = std::move(id), handler = std::move(handler)]() mutable {
    diag::diagnostics_report report{ std::move(id), meta::sdk_identifier(), {}, 2 };
    std::optional<io::mcbp_session> session;
    std::shared_ptr<io::http_session_manager> manager;
    {
      const std::scoped_lock lock(self->state_mutex_);
      session = self->kv_session_;
      manager = self->session_manager_;
    }
    if (session) {
      report.services[service_type::kv].push_back(session->diag_info());
    }
    self->snapshot_buckets([&report](const std::shared_ptr<bucket>& b) { b->export_diag_info(report.services); });
    // empty after a close that came first: the report then holds what is left
    if (manager) {
      manager->export_diag_info(report.services);
    }
    handler(std::move(report));
  });
}

void
cluster_impl::ping_services(std::optional<std::string> report_id,
                            std::optional<std::string> bucket_name,
                            std::set<service_type> services,
                            std::optional<std::chrono::milliseconds> timeout,
                            utils::movable_function<void(diag::ping_report)>&& handler)
{
  auto id = report_id ? std::move(*report_id) : uuid::to_string(uuid::random());
  if (stopped_) {
    return handler(diag::ping_report{ std::move(id), meta::sdk_identifier(), {}, 2 });
  }
  if (services.empty()) {
    services = all_services;
  }
  asio::post(ctx_,
             [self = shared_from_this(),
              id = std::move(id),
              bucket_name = std::move(bucket_name),
              services = std::move(services),
              timeout,
              handler = std::move(handler)]() mutable {
               auto collector = std::make_shared<ping_collector_impl>(std::move(id), std::move(handler));
               const bool kv = services.count(service_type::kv) > 0;
               if (bucket_name) {
                 // a bucket's ping covers its key-value sessions only
                 if (kv) {
                   ping_bucket(self, *bucket_name, collector, timeout);
                 }
                 return;
               }
               collector->hold();
               std::optional<io::mcbp_session> session;
               std::shared_ptr<io::http_session_manager> manager;
               core::cluster_credentials credentials;
               {
                 const std::scoped_lock lock(self->state_mutex_);
                 session = self->kv_session_;
                 manager = self->session_manager_;
                 credentials = self->origin_.credentials();
               }
               if (kv) {
                 if (session) {
                   session->ping(collector->build_reporter(), timeout);
                 }
                 self->snapshot_buckets([&collector, timeout](const std::shared_ptr<bucket>& b) {
                   b->ping([&collector]() { return collector->build_reporter(); }, timeout);
                 });
               }
               if (manager) {
                 manager->ping(services, timeout, collector, credentials);
               }
               collector->release();
             });
}

} // namespace tarnwick::core
