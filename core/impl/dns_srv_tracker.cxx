#include "core/impl/dns_srv_tracker.hxx"

#include "core/config_listener.hxx"
#include "core/error_codes.hxx"
#include "core/logger/logger.hxx"
#include "core/topology/configuration.hxx"
#include "core/utils/join_strings.hxx"

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <fmt/format.h>

#define TW_SRV_LOG(function, lvl, ...)                                                                                 \
  TW_LOG_AT("core/impl/dns_srv_tracker",                                                                               \
            __LINE__,                                                                                                  \
            "tarnwick::core::impl::dns_srv_tracker::" function,                                                        \
            ::tarnwick::core::logger::level::lvl,                                                                      \
            __VA_ARGS__)

namespace tarnwick::core::impl {
namespace {
// Owns the tracker for the refresh and puts it back to idle however the refresh ends, also when its
// lookup is dropped unrun or a listener throws, so that a later failure can start the next one.
class refresh_scope
{
public:
  refresh_scope(std::shared_ptr<dns_srv_tracker> tracker, std::atomic_bool& flag)
    : tracker_{ std::move(tracker) }
    , flag_{ &flag }
  {
  }
  refresh_scope(refresh_scope&& other) noexcept
    : tracker_{ std::move(other.tracker_) }
    , flag_{ std::exchange(other.flag_, nullptr) }
  {
  }
  refresh_scope(const refresh_scope&) = delete;
  refresh_scope& operator=(const refresh_scope&) = delete;
  refresh_scope& operator=(refresh_scope&&) = delete;
  ~refresh_scope()
  {
    if (flag_ != nullptr) {
      flag_->store(false);
    }
  }

  [[nodiscard]] dns_srv_tracker& tracker() const { return *tracker_; }

private:
  std::shared_ptr<dns_srv_tracker> tracker_;
  std::atomic_bool* flag_;
};
} // namespace

dns_srv_tracker::dns_srv_tracker(asio::io_context& ctx, std::string address, io::dns::dns_config config, bool use_tls)
  : ctx_{ ctx }
  , dns_client_{ ctx }
  , address_{ std::move(address) }
  , config_{ std::move(config) }
  , use_tls_{ use_tls }
  , service_{ use_tls ? "_tarnwicks" : "_tarnwick" }
{
}

void
dns_srv_tracker::get_srv_nodes(nodes_handler&& handler)
{
  TW_SRV_LOG("get_srv_nodes",
             debug,
             R"(Query DNS-SRV: address="{}", service="{}", nameserver="{}:{}")",
             address_,
             service_,
             config_.nameserver(),
             config_.port());
  dns_client_.lookup_srv(
    address_,
    service_,
    config_,
    [self = shared_from_this(), handler = std::move(handler)](io::dns::dns_srv_response&& resp) mutable {
      if (resp.ec) {
        TW_SRV_LOG("get_srv_nodes",
                   warn,
                   R"(failed to fetch DNS SRV records for "{}" ({}), assuming that cluster is listening this address)",
                   self->address_,
                   resp.ec.message());
        return handler({}, resp.ec);
      }
      if (resp.targets.empty()) {
        if (self->address_ != "localhost") {
          TW_SRV_LOG("get_srv_nodes",
                     warn,
                     R"(DNS SRV query returned 0 records for "{}", assuming that cluster is listening this address)",
                     self->address_);
        }
        return handler({}, {});
      }
      node_list nodes;
      nodes.reserve(resp.targets.size());
      for (auto& target : resp.targets) {
        nodes.emplace_back(std::move(target.hostname), std::to_string(target.port));
      }
      handler(std::move(nodes), {});
    });
}

void
dns_srv_tracker::do_dns_refresh()
{
  get_srv_nodes(
    [scope = refresh_scope{ shared_from_this(), refresh_in_progress_ }](node_list nodes, std::error_code ec) mutable {
      // idle again when this returns, not only once the lookup lets go of its handler
      const refresh_scope done{ std::move(scope) };
      auto& self = done.tracker();
      if (ec) {
        TW_SRV_LOG("do_dns_refresh", warn, "unable to perform DNS-SRV refresh: {}", ec.message());
        return;
      }
      if (nodes.empty()) {
        return;
      }
      std::set<std::shared_ptr<config_listener>, std::owner_less<>> listeners;
      {
        const std::scoped_lock lock(self.config_listeners_mutex_);
        listeners = self.config_listeners_;
      }
      if (listeners.empty()) {
        return;
      }
      const auto config = topology::make_blank_configuration(nodes, self.use_tls_, true);
      std::vector<std::string> quoted;
      quoted.reserve(nodes.size());
      for (const auto& [host, port] : nodes) {
        quoted.push_back(fmt::format(R"("{}:{}")", host, port));
      }
      TW_SRV_LOG("do_dns_refresh",
                 debug,
                 R"(generated configuration from DNS-SRV response "{}": [{}])",
                 self.address_,
                 utils::join_strings(quoted, ", "));
      for (const auto& listener : listeners) {
        listener->update_config(config);
      }
    });
}

void
dns_srv_tracker::report_bootstrap_error(const std::string& endpoint, std::error_code ec)
{
  if (!ec || ec == errc::common::request_canceled) {
    return;
  }
  {
    const std::scoped_lock lock(known_endpoints_mutex_);
    known_endpoints_.erase(endpoint);
    if (!known_endpoints_.empty()) {
      return;
    }
  }
  bool idle = false;
  if (!refresh_in_progress_.compare_exchange_strong(idle, true)) {
    return;
  }
  TW_SRV_LOG("report_bootstrap_error",
             debug,
             R"(all nodes failed to bootstrap, triggering DNS-SRV refresh, ec={}, last endpoint="{}")",
             ec.message(),
             endpoint);
  asio::post(ctx_, [self = shared_from_this()]() { self->do_dns_refresh(); });
}

void
dns_srv_tracker::report_bootstrap_success(const std::vector<std::string>& endpoints)
{
  std::set<std::string> known(endpoints.begin(), endpoints.end());
  const std::scoped_lock lock(known_endpoints_mutex_);
  known_endpoints_.swap(known);
}

void
dns_srv_tracker::register_config_listener(std::shared_ptr<config_listener> listener)
{
  const std::scoped_lock lock(config_listeners_mutex_);
  config_listeners_.insert(std::move(listener));
}

void
dns_srv_tracker::unregister_config_listener(std::shared_ptr<config_listener> listener)
{
  const std::scoped_lock lock(config_listeners_mutex_);
  config_listeners_.erase(listener);
}
} // namespace tarnwick::core::impl
