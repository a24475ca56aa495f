// How a bucket takes a newer cluster map and keeps one key-value session per data node of it.

#include "core/backoff_calculator.hxx"
#include "core/bucket_impl.hxx"
#include "core/error_codes.hxx"
#include "core/logger/logger.hxx"
#include "core/topology/service_type.hxx"

#include <asio/error.hpp>
#include <asio/post.hpp>

#include <tuple>

namespace tarnwick::core {
namespace {
// Compares the address the session was opened for, the same pair address_of builds, so a node
// counts as unchanged only when both host and port agree.
bool
matches(const io::mcbp_session& session, const std::string& host, std::uint16_t port)
{
  return session.bootstrap_hostname() == host && session.bootstrap_port_number() == port;
}

// A map without a partition map does not replace one that has it, unless forced.
bool
should_accept(const topology::configuration* current, const topology::configuration& next, const std::string& prefix)
{
  if (current == nullptr) {
    TW_LOG_DEBUG("{} initialize configuration rev={}", prefix, next.rev_str());
    return true;
  }
  if (next.force) {
    TW_LOG_DEBUG("{} forced to accept configuration rev={}", prefix, next.rev_str());
    return true;
  }
  if (!next.vbmap) {
    TW_LOG_DEBUG(
      "{} will not update the configuration old={} -> new={}, because new config does not have partition map",
      prefix,
      current->rev_str(),
      next.rev_str());
    return false;
  }
  if (next > *current) {
    TW_LOG_DEBUG("{} will update the configuration old={} -> new={}", prefix, current->rev_str(), next.rev_str());
    return true;
  }
  return false;
}
} // namespace

bucket_impl::node_address
bucket_impl::address_of(const topology::configuration::node& node) const
{
  return { node.hostname_for(network_), node.port_or(network_, service_type::kv, origin_.options().enable_tls, 0) };
}

void
bucket_impl::update_config(topology::configuration config)
{
  if (closed_) {
    // nothing follows a map once the bucket is closed
    return;
  }
  // Keeps the accepted map alive past the lock: listeners read this object even if another thread
  // replaces config_ meanwhile. Left null, it marks a map refused for its empty partition map.
  std::shared_ptr<const topology::configuration> accepted{};
  bool nodes_changed = false;
  {
    const std::scoped_lock lock(config_mutex_);
    // Tested ahead of should_accept, so not even a forced map gets in with an empty partition map.
    // A map with no partition map at all is a different case and can still become the first one.
    if (config.vbmap && config.vbmap->empty()) {
      if (config_) {
        TW_LOG_WARNING(
          "{} will not update the configuration old={} -> new={}, because new config has an empty partition map",
          log_prefix_,
          config_->rev_str(),
          config.rev_str());
      } else {
        TW_LOG_WARNING("{} will not initialize configuration rev={} because config has an empty partition map",
                       log_prefix_,
                       config.rev_str());
      }
    } else if (should_accept(config_.get(), config, log_prefix_)) {
      if (config_) {
        // The lists are compared in order, since sessions_ is keyed by position: the same two
        // nodes swapped count as a change. address_of reads network_, which is why this runs under
        // config_mutex_.
        const auto endpoints = [this](const topology::configuration& c) {
          std::vector<std::tuple<std::string, std::optional<std::uint16_t>, std::optional<std::uint16_t>, node_address>>
            out{};
          for (const auto& node : c.nodes) {
            out.emplace_back(
              node.hostname, node.services_plain.key_value, node.services_tls.key_value, address_of(node));
          }
          return out;
        };
        nodes_changed = endpoints(*config_) != endpoints(config);
      } else {
        nodes_changed = true;
      }
      // Moves from config, so the endpoint comparison has to be finished by now.
      accepted = std::make_shared<const topology::configuration>(std::move(config));
      config_ = accepted;
      // Set after config_ and under the same lock, so whoever sees the flag and then takes
      // config_mutex_ finds a map.
      configured_ = true;
    } else {
      // A map that is merely not newer ends here, with no poll and no listener call.
      return;
    }
  }
  if (!accepted) {
    // asks for a usable map at once unless a poll is already due
    poll_config(errc::make_error_code(errc::network::configuration_not_available));
    return;
  }
  std::vector<std::shared_ptr<config_listener>> listeners{};
  {
    const std::scoped_lock lock(config_listeners_mutex_);
    listeners = config_listeners_;
  }
  // without a lock: a listener may call back into the bucket
  for (const auto& listener : listeners) {
    listener->update_config(*accepted);
  }
  // The locks were released for the listeners, so closed_ is read again. sync_sessions works from
  // config_ as it is now, which may already be newer than the map accepted above; the sessions
  // then follow the newer one.
  if (nodes_changed) {
    const std::scoped_lock lock(config_mutex_, sessions_mutex_);
    if (!closed_) {
      sync_sessions();
    }
  }
}

io::mcbp_session
bucket_impl::open_node_session(const topology::configuration::node& node,
                               const node_address& address,
                               std::size_t ordinal)
{
  // The copied options get the bucket's own network, so that the session resolves addresses the
  // way address_of does even if the options left the choice open.
  auto options = origin_.options();
  options.network = network_;
  auto session = make_session(node.node_uuid, origin{ origin_.credentials(), address.first, address.second, options });
  // The callback holds the bucket and its own copy of the session until the handshake ends,
  // whether or not sessions_ still has that session by then.
  session.bootstrap(
    [self = shared_from_this(), session, ordinal](std::error_code ec, const topology::configuration& config) mutable {
      self->on_node_session_bootstrap(session, ordinal, ec, config);
    },
    true);
  return session;
}

void
bucket_impl::on_node_session_bootstrap(io::mcbp_session& session,
                                       std::size_t ordinal,
                                       std::error_code ec,
                                       const topology::configuration& config)
{
  if (ec) {
    TW_LOG_WARNING(R"({} failed to bootstrap session="{}", address="{}:{}", index={}, ec={})",
                   session.log_prefix(),
                   session.id(),
                   session.bootstrap_hostname(),
                   session.bootstrap_port(),
                   ordinal,
                   ec.message());
    // Removal comes first because it needs the id, and the session is moved away right after. The
    // true flag makes the node wait out its back-off instead of being retried at once.
    remove_session(session.id(), true);
    post_stop(std::move(session));
    return;
  }
  if (closed_) {
    post_stop(std::move(session));
    return;
  }
  {
    const std::scoped_lock lock(sessions_mutex_);
    // Success ends the run of failures: a later failure of this address starts again from the
    // shortest delay.
    restart_backoff_.erase({ session.bootstrap_hostname(), session.bootstrap_port_number() });
  }
  // Adopted before its map is applied and before the queue is drained, so commands released by the
  // drain meet a session whose later maps and stop already reach the bucket.
  adopt_session(session);
  update_config(config);
  drain_deferred_queue({});
}

// Reads restart_backoff_, so sessions_mutex_ must be held. An entry outlives its delay to keep the
// failure count; only a successful bootstrap erases it.
bool
bucket_impl::restart_delayed(const node_address& address, std::chrono::steady_clock::time_point now) const
{
  const auto it = restart_backoff_.find(address);
  return it != restart_backoff_.end() && now < it->second.not_before;
}

// Builds the new set by moving over the sessions whose address is still in the map and opening the
// rest. With a, b, c at 0, 1, 2 and a new map of b, d, the result is b at 0 and d at 1, while a
// and c stay behind and are stopped.
void
bucket_impl::sync_sessions()
{
  if (!config_) {
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  const auto rev = config_->rev_str();
  std::map<std::size_t, io::mcbp_session> fresh{};
  std::size_t ordinal = 0;
  for (const auto& node : config_->nodes) {
    const auto address = address_of(node);
    const auto& [host, port] = address;
    // A node without a key-value port takes no ordinal, so positions count key-value nodes only.
    if (port == 0) {
      continue;
    }
    bool preserved = false;
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
      if (matches(it->second, host, port)) {
        TW_LOG_DEBUG(R"({} rev={}, preserve session="{}", address="{}:{}", index={}->{})",
                     log_prefix_,
                     rev,
                     it->second.id(),
                     host,
                     port,
                     it->first,
                     ordinal);
        fresh.emplace(ordinal, std::move(it->second));
        // Erasing invalidates the iterator, hence the break. It also keeps one session from
        // serving two map entries.
        sessions_.erase(it);
        preserved = true;
        break;
      }
    }
    // a node backing off after a failed bootstrap comes back through its restart timer
    if (!preserved && !restart_delayed(address, now)) {
      auto session = open_node_session(node, address, ordinal);
      TW_LOG_DEBUG(R"({} rev={}, add session="{}", address="{}:{}", index={})",
                   log_prefix_,
                   rev,
                   session.id(),
                   host,
                   port,
                   ordinal);
      fresh.emplace(ordinal, std::move(session));
    }
    // Advances even when a backing-off node got no session, so the nodes after it keep their
    // positions: with the middle one of three waiting, the keys are 0 and 2.
    ++ordinal;
  }
  // After the swap, fresh holds the sessions no node claimed. Being out of sessions_, they are not
  // found by remove_session when they stop, so no restart follows.
  sessions_.swap(fresh);
  for (auto& [index, session] : fresh) {
    TW_LOG_DEBUG(R"({} rev={}, drop session="{}", address="{}:{}", index={})",
                 log_prefix_,
                 rev,
                 session.id(),
                 session.bootstrap_hostname(),
                 session.bootstrap_port(),
                 index);
    post_stop(std::move(session));
  }
}

// Takes sessions_mutex_ itself, so it must not be called with that lock held. An id that is no
// longer in the set schedules nothing.
void
bucket_impl::remove_session(const std::string& id, bool failed_bootstrap)
{
  const std::scoped_lock lock(sessions_mutex_);
  std::optional<node_address> removed{};
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (it->second.id() != id) {
      ++it;
      continue;
    }
    TW_LOG_DEBUG(R"({} removed session id="{}", address="{}", bootstrap_address="{}:{}")",
                 log_prefix_,
                 id,
                 it->second.remote_address(),
                 it->second.bootstrap_hostname(),
                 it->second.bootstrap_port());
    removed = node_address{ it->second.bootstrap_hostname(), it->second.bootstrap_port_number() };
    it = sessions_.erase(it);
  }
  if (!removed || closed_) {
    return;
  }
  if (!failed_bootstrap) {
    // Posted, not called: restart_sessions locks config_mutex_ and sessions_mutex_, and the latter
    // is held here, so a direct call would lock it twice.
    asio::post(ctx_, [self = shared_from_this()]() { self->restart_sessions(); });
    return;
  }
  static const auto backoff =
    exponential_backoff_calculator(failed_bootstrap_first_delay, failed_bootstrap_max_delay, 2.0);
  auto& entry = restart_backoff_[*removed];
  // The count is passed before it is raised, so the first failure asks for step 0. Failures in a
  // row wait 500, 1000, 2000, 4000 and then 5000 ms.
  const auto delay = backoff(entry.failures++);
  // Fixed before the timer starts, so that the address is no longer delayed when the timer fires;
  // restart_delayed already answers false at the exact instant.
  entry.not_before = std::chrono::steady_clock::now() + delay;
  TW_LOG_DEBUG(R"({} restart of address="{}:{}" in {}ms)", log_prefix_, removed->first, removed->second, delay.count());
  restart_timers_.start(ctx_, delay, [self = shared_from_this()]() { self->restart_sessions(); });
}

void
bucket_impl::restart_sessions()
{
  const std::scoped_lock lock(config_mutex_, sessions_mutex_);
  if (closed_) {
    return;
  }
  sync_sessions();
}
} // namespace tarnwick::core
