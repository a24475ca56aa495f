#include "core/io/http_session_manager.hxx"

#include "core/error_codes.hxx"
#include "core/io/http_context.hxx"
#include "core/io/http_session.hxx"
#include "core/logger/logger.hxx"
#include "core/utils/shown_text.hxx"

#include <asio/post.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <stdexcept>

namespace tarnwick::core::io {
namespace {
bool
same_credentials(const cluster_credentials& a, const cluster_credentials& b)
{
  return a.username == b.username && a.password == b.password && a.certificate_path == b.certificate_path &&
         a.key_path == b.key_path && a.allowed_sasl_mechanisms == b.allowed_sasl_mechanisms;
}

// Removes empty entries and those of the session; the removed sessions go to `removed`, so
// that the caller drops them after releasing its lock (a last reference stops the session, and
// its stop callback takes the lock again). Sessions are told apart by address: an entry holds its
// session alive, so no other session can share the address while it is listed.
void
remove_session(std::vector<std::shared_ptr<http_session>>& list,
               const http_session* session,
               std::vector<std::shared_ptr<http_session>>& removed)
{
  bool found = false;
  for (auto& entry : list) {
    if (!entry) {
      found = true;
    } else if (entry.get() == session) {
      removed.emplace_back(std::move(entry));
      found = true;
    }
  }
  if (found) {
    // the entries moved out are empty now; the others keep their order
    list.erase(std::remove(list.begin(), list.end(), nullptr), list.end());
  }
}

// remove_session for a caller that holds the session itself: no entry can be its last
// reference, so they are dropped at once.
void
erase_held_session(std::vector<std::shared_ptr<http_session>>& list, const std::shared_ptr<http_session>& held)
{
  list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& entry) { return !entry || entry == held; }),
             list.end());
}

void
remove_empty(std::vector<std::shared_ptr<http_session>>& list)
{
  list.erase(std::remove(list.begin(), list.end(), nullptr), list.end());
}
} // namespace

http_session_manager::http_session_manager(std::string client_id, asio::io_context& ctx, asio::ssl::context& tls)
  : client_id_{ std::move(client_id) }
  , ctx_{ ctx }
  , tls_{ tls }
{
}

http_session_manager::~http_session_manager() = default;

void
http_session_manager::set_tracer(std::shared_ptr<tracing::tracer_wrapper> tracer)
{
  tracer_ = std::move(tracer);
}

void
http_session_manager::set_meter(std::shared_ptr<metrics::meter_wrapper> meter)
{
  meter_ = std::move(meter);
}

std::shared_ptr<tracing::tracer_wrapper>
http_session_manager::tracer() const
{
  return tracer_;
}

std::shared_ptr<metrics::meter_wrapper>
http_session_manager::meter() const
{
  return meter_;
}

void
http_session_manager::set_app_telemetry_meter(std::shared_ptr<app_telemetry_meter> meter)
{
  app_telemetry_meter_ = std::move(meter);
}

void
http_session_manager::set_dispatch_timeout(std::chrono::milliseconds timeout)
{
  dispatch_timeout_ = timeout.count();
}

void
http_session_manager::set_opening_options(const cluster_options& options)
{
  std::scoped_lock lock(config_mutex_);
  if (!configured_) {
    options_ = options;
  }
}

std::chrono::milliseconds
http_session_manager::dispatch_timeout() const
{
  return std::chrono::milliseconds{ dispatch_timeout_.load() };
}

std::optional<impl::bootstrap_error>
http_session_manager::bootstrap_error() const
{
  std::scoped_lock lock(stored_bootstrap_error_mutex_);
  return stored_bootstrap_error_;
}

std::shared_ptr<const topology::configuration>
http_session_manager::config_snapshot() const
{
  std::scoped_lock lock(config_mutex_);
  return config_snapshot_;
}

std::size_t
http_session_manager::busy_count(service_type type) const
{
  std::scoped_lock lock(sessions_mutex_);
  auto it = busy_sessions_.find(type);
  return it == busy_sessions_.end() ? 0 : it->second.size();
}

std::size_t
http_session_manager::idle_count(service_type type) const
{
  std::scoped_lock lock(sessions_mutex_);
  auto it = idle_sessions_.find(type);
  return it == idle_sessions_.end() ? 0 : it->second.size();
}

std::size_t
http_session_manager::pending_count(service_type type) const
{
  std::scoped_lock lock(sessions_mutex_);
  auto it = pending_sessions_.find(type);
  return it == pending_sessions_.end() ? 0 : it->second.size();
}

std::shared_ptr<http_session>
http_session_manager::open_http_session(service_type type,
                                        const cluster_credentials& credentials,
                                        const std::string& hostname,
                                        std::uint16_t port,
                                        const std::string& node_uuid)
{
  http_context context{ options_, query_cache_, hostname, port };
  std::shared_ptr<http_session> session;
  if (options_.enable_tls) {
    session = std::make_shared<http_session>(
      type, client_id_, node_uuid, ctx_, tls_, credentials, hostname, std::to_string(port), std::move(context));
  } else {
    session = std::make_shared<http_session>(
      type, client_id_, node_uuid, ctx_, credentials, hostname, std::to_string(port), std::move(context));
  }
  session->on_stop([type, raw = session.get(), self = shared_from_this()]() {
    std::vector<std::shared_ptr<http_session>> removed;
    {
      std::scoped_lock lock(self->sessions_mutex_);
      remove_session(self->busy_sessions_[type], raw, removed);
      remove_session(self->idle_sessions_[type], raw, removed);
      // a stopped session is of no use to anyone: a node that is down must not grow this list
      remove_session(self->pending_sessions_[type], raw, removed);
    }
  });
  return session;
}

std::pair<std::string, std::uint16_t>
http_session_manager::split_host_port(const std::string& address)
{
  const auto colon = address.rfind(':');
  if (colon == std::string::npos || colon + 1 == address.size()) {
    return { {}, 0 };
  }
  const std::string rest = address.substr(colon + 1);
  const char* begin = rest.c_str();
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(begin, &end, 10);
  if (end == begin) {
    throw std::invalid_argument("split_host_port: port is not a number");
  }
  if (errno == ERANGE || value > 0xffffffffUL || rest.find('-') != std::string::npos) {
    throw std::out_of_range("split_host_port: port out of range");
  }
  return { address.substr(0, colon), static_cast<std::uint16_t>(value & 0xffffU) };
}

http_session_manager::node_endpoint
http_session_manager::next_node_endpoint(service_type type)
{
  std::scoped_lock lock(config_mutex_);
  const auto n = config_.nodes.size();
  for (std::size_t attempt = 0; attempt < n; ++attempt) {
    std::size_t i = 0;
    {
      std::scoped_lock rr(round_robin_mutex_);
      i = round_robin_index_;
      round_robin_index_ = (i + 1) % n;
    }
    if (i >= n) {
      continue;
    }
    const auto& node = config_.nodes[i];
    const auto port = node.port_or(options_.network, type, options_.enable_tls, 0);
    if (port != 0) {
      return { node.node_uuid, port, node.hostname_for(options_.network) };
    }
  }
  return {};
}

http_session_manager::node_endpoint
http_session_manager::find_node_endpoint(service_type type, const std::string& preferred_node)
{
  std::scoped_lock lock(config_mutex_);
  const auto [host, port] = split_host_port(preferred_node);
  for (const auto& node : config_.nodes) {
    if (node.hostname_for(options_.network) == host &&
        node.port_or(options_.network, type, options_.enable_tls, 0) == port) {
      return { node.node_uuid, port, host };
    }
  }
  return {};
}

http_session_manager::node_endpoint
http_session_manager::pick_node_endpoint(service_type type, const std::string& undesired_node)
{
  std::vector<node_endpoint> candidates;
  {
    std::scoped_lock lock(config_mutex_);
    for (const auto& node : config_.nodes) {
      auto endpoint = node.endpoint(options_.network, type, options_.enable_tls);
      if (endpoint && *endpoint != undesired_node) {
        candidates.push_back({ node.node_uuid,
                               node.port_or(options_.network, type, options_.enable_tls, 0),
                               node.hostname_for(options_.network) });
      }
    }
  }
  if (candidates.empty()) {
    return {};
  }
  std::mt19937 gen{ std::random_device{}() };
  std::uniform_int_distribution<std::size_t> dist(0, candidates.size() - 1);
  return candidates[dist(gen)];
}

std::pair<std::error_code, std::shared_ptr<http_session>>
http_session_manager::check_out(service_type type,
                                const cluster_credentials& credentials,
                                std::string preferred_node,
                                const std::string& undesired_node)
{
  std::string preferred_uuid;
  if (preferred_node.empty() && !undesired_node.empty()) {
    if (auto endpoint = pick_node_endpoint(type, undesired_node); endpoint.port != 0) {
      preferred_node = fmt::format("{}:{}", endpoint.hostname, endpoint.port);
      preferred_uuid = endpoint.node_uuid;
    }
  }
  std::pair<std::string, std::uint16_t> preferred{};
  if (!preferred_node.empty()) {
    try {
      preferred = split_host_port(preferred_node);
    } catch (const std::logic_error&) {
      // a node text whose port is not a number names no node
      return { errc::make_error_code(errc::common::invalid_argument), nullptr };
    }
  }

  // sessions given up here are released after the lock (see remove_session)
  std::vector<std::shared_ptr<http_session>> dropped;
  std::unique_lock lock(sessions_mutex_);
  if (closed_) {
    // close_all_sessions has taken the lists: a session opened now would never be stopped
    return { errc::make_error_code(errc::common::request_canceled), nullptr };
  }
  auto& idle = idle_sessions_[type];
  // the busy and pending lists are not walked here: they are only read by check-in and stop,
  // which drop empty entries as they go
  remove_empty(idle);

  std::shared_ptr<http_session> session;
  while (!idle.empty()) {
    auto candidate = idle.end();
    for (auto it = idle.begin(); it != idle.end(); ++it) {
      if (!same_credentials((*it)->credentials(), credentials)) {
        continue;
      }
      if (preferred_node.empty() || (*it)->remote_address() == preferred_node ||
          ((*it)->hostname() == preferred.first && (*it)->port() == std::to_string(preferred.second))) {
        candidate = it;
        break;
      }
    }
    if (candidate == idle.end()) {
      if (!preferred_node.empty() && std::any_of(idle.begin(), idle.end(), [&](const auto& s) {
            return same_credentials(s->credentials(), credentials);
          })) {
        // there are idle sessions, but none to the named node: open one there
        session = open_http_session(type, credentials, preferred.first, preferred.second, preferred_uuid);
      }
      break;
    }
    auto taken = std::move(*candidate);
    idle.erase(candidate);
    if (taken->cancel_idle() && !taken->is_stopped()) {
      session = std::move(taken);
      break;
    }
    TW_LOG_TRACE("{} Idle timer has expired for \"{}:{}\".  Attempting to select another session.",
                 taken->log_prefix(),
                 taken->hostname(),
                 taken->port());
    dropped.emplace_back(std::move(taken));
  }

  if (!session) {
    auto endpoint = preferred_node.empty() ? next_node_endpoint(type) : find_node_endpoint(type, preferred_node);
    if (endpoint.port == 0) {
      lock.unlock();
      return { errc::make_error_code(errc::common::service_not_available), nullptr };
    }
    session = open_http_session(type, credentials, endpoint.hostname, endpoint.port, endpoint.node_uuid);
  }
  if (session->is_connected()) {
    busy_sessions_[type].push_back(session);
  } else {
    pending_sessions_[type].push_back(session);
  }
  lock.unlock();
  return { {}, session };
}

std::optional<std::chrono::milliseconds>
http_session_manager::idle_timeout_if_kept(const std::shared_ptr<http_session>& session)
{
  std::scoped_lock lock(config_mutex_);
  if (!session->keep_alive()) {
    return std::nullopt;
  }
  // a pool in steady use looks its node up once a configuration
  if (session->listed_in_configuration() != config_generation_) {
    if (!config_.has_node(
          options_.network, session->type(), options_.enable_tls, session->hostname(), session->port())) {
      return std::nullopt;
    }
    session->listed_in_configuration(config_generation_);
  }
  return options_.idle_http_connection_timeout;
}

void
http_session_manager::check_in(service_type type, std::shared_ptr<http_session> session)
{
  if (!session) {
    return;
  }
  if (!session->is_connected()) {
    TW_LOG_DEBUG("{} HTTP session never connected.  Skipping check-in", session->log_prefix());
    // nobody uses it any more; stopping it also takes it off the lists
    asio::post(session->get_executor(), [session]() { session->stop(); });
    return;
  }
  const auto idle_timeout = idle_timeout_if_kept(session);
  if (!idle_timeout) {
    asio::post(session->get_executor(), [session]() { session->stop(); });
    return;
  }
  if (session->is_stopped()) {
    return;
  }
  session->set_idle(*idle_timeout);
  TW_LOG_DEBUG("{} put HTTP session back to idle connections", session->log_prefix());
  {
    std::scoped_lock lock(sessions_mutex_);
    idle_sessions_[type].push_back(session);
    erase_held_session(busy_sessions_[type], session);
    erase_held_session(pending_sessions_[type], session);
  }
}

void
http_session_manager::apply_cluster_config(const topology::configuration& config, const cluster_options& options)
{
  std::size_t start = 0;
  if (config.nodes.size() >= 2) {
    std::mt19937 gen{ std::random_device{}() };
    std::uniform_int_distribution<std::size_t> dist(0, config.nodes.size() - 1);
    start = dist(gen);
  }
  {
    std::scoped_lock lock(config_mutex_, round_robin_mutex_);
    options_ = options;
    round_robin_index_ = start;
    config_ = config;
    config_snapshot_ = std::make_shared<const topology::configuration>(config_);
    ++config_generation_;
    allow_fast_fail_ = false;
  }
  {
    // under the queue's lock, so work deferred from now on is dispatched at once instead
    std::scoped_lock lock(deferred_queue_mutex_);
    configured_ = true;
  }
  drain_deferred_queue(bootstrap_result{});
}

void
http_session_manager::update_config(topology::configuration config)
{
  std::vector<std::shared_ptr<http_session>> removed;
  {
    std::scoped_lock lock(config_mutex_, sessions_mutex_, round_robin_mutex_);
    config_ = std::move(config);
    config_snapshot_ = std::make_shared<const topology::configuration>(config_);
    ++config_generation_;
    if (!config_.nodes.empty() && round_robin_index_ >= config_.nodes.size()) {
      round_robin_index_ = 0;
    }
    for (auto& [type, list] : idle_sessions_) {
      for (auto it = list.begin(); it != list.end();) {
        if (*it &&
            !config_.has_node(options_.network, (*it)->type(), options_.enable_tls, (*it)->hostname(), (*it)->port())) {
          removed.emplace_back(std::move(*it));
          it = list.erase(it);
        } else {
          ++it;
        }
      }
    }
  }
  drain_deferred_queue(bootstrap_result{});
}

void
http_session_manager::notify_bootstrap_error(const impl::bootstrap_error& error)
{
  TW_LOG_DEBUG("Received bootstrap error notification. code={}, ec_message={}, message={}, allow_fast_fail={}.",
               error.ec.value(),
               error.ec.message(),
               error.message,
               allow_fast_fail_ ? "true" : "false");
  if (!allow_fast_fail_) {
    return;
  }
  // Kept for every request until a bootstrap succeeds, each of which takes a copy: its host as
  // errors show it, one longer than DNS allows by its start and size and with what a terminal would
  // act on escaped (the message already shows it so). An SRV answer may name any bytes.
  auto kept = error;
  if (kept.host) {
    kept.host = utils::shown_text(*kept.host);
  }
  {
    std::scoped_lock lock(deferred_queue_mutex_, stored_bootstrap_error_mutex_);
    if (!allow_fast_fail_) {
      return;
    }
    stored_bootstrap_error_ = kept;
  }
  // outside the locks: a callback may issue new work
  drain_deferred_queue(bootstrap_result{ std::move(kept) });
}

void
http_session_manager::notify_bootstrap_success(const std::string& session_id)
{
  TW_LOG_DEBUG("Received successful bootstrap notification.  Session={}.", session_id);
  std::scoped_lock lock(stored_bootstrap_error_mutex_);
  allow_fast_fail_ = false;
  stored_bootstrap_error_.reset();
}

void
http_session_manager::add_to_deferred_queue(deferred_callback&& callback)
{
  std::scoped_lock lock(deferred_queue_mutex_);
  deferred_queue_.emplace_back(std::move(callback));
}

http_session_manager::defer_outcome
http_session_manager::try_defer(deferred_callback& callback, std::optional<impl::bootstrap_error>& error)
{
  std::scoped_lock lock(deferred_queue_mutex_);
  if (closed_) {
    // the close has drained the queue for the last time
    return defer_outcome::failed;
  }
  if (configured_) {
    return defer_outcome::configured;
  }
  {
    std::scoped_lock inner(stored_bootstrap_error_mutex_);
    if (stored_bootstrap_error_) {
      error = stored_bootstrap_error_;
      return defer_outcome::failed;
    }
  }
  deferred_queue_.emplace_back(std::move(callback));
  return defer_outcome::queued;
}

void
http_session_manager::drain_deferred_queue(bootstrap_result result)
{
  std::deque<deferred_callback> queue;
  {
    std::scoped_lock lock(deferred_queue_mutex_);
    std::swap(queue, deferred_queue_);
  }
  if (queue.empty()) {
    return;
  }
  TW_LOG_TRACE("Draining deferred operation queue, size={}", queue.size());
  while (!queue.empty()) {
    auto callback = std::move(queue.front());
    queue.pop_front();
    if (callback) {
      callback(result);
    }
  }
}

http_session_manager::defer_outcome
http_session_manager::defer_or_run(deferred_callback& callback, std::optional<impl::bootstrap_error>& error)
{
  const auto outcome = try_defer(callback, error);
  if (outcome == defer_outcome::configured) {
    // configured meanwhile: dispatched now
    callback(bootstrap_result{});
  }
  return outcome;
}

std::pair<std::error_code, std::shared_ptr<http_session>>
http_session_manager::take_session(service_type type,
                                   const cluster_credentials& credentials,
                                   const dispatch_nodes& nodes)
{
  auto [ec, session] = check_out(type, credentials, nodes.preferred, nodes.undesired);
  if (!ec && drop_if_closed(session)) {
    return { errc::make_error_code(errc::common::request_canceled), nullptr };
  }
  return { ec, std::move(session) };
}

void
http_session_manager::close_all_sessions()
{
  {
    // under the queue's lock: nothing is queued after the drain below
    std::scoped_lock lock(deferred_queue_mutex_);
    closed_ = true;
  }
  drain_deferred_queue(bootstrap_result{ errc::make_error_code(errc::common::request_canceled) });
  std::map<service_type, session_list> busy;
  std::map<service_type, session_list> idle;
  std::map<service_type, session_list> pending;
  {
    std::scoped_lock lock(sessions_mutex_);
    closed_ = true;
    std::swap(busy, busy_sessions_);
    std::swap(idle, idle_sessions_);
    std::swap(pending, pending_sessions_);
  }
  for (auto& [type, list] : idle) {
    for (auto& session : list) {
      if (session) {
        session->cancel_idle();
        // an idle connection is not left for the server to time out
        session->stop();
      }
    }
  }
  for (auto* lists : { &busy, &pending }) {
    for (auto& [type, list] : *lists) {
      for (auto& session : list) {
        if (session) {
          session->stop();
        }
      }
    }
  }
}

void
http_session_manager::connect_then_callback(
  std::shared_ptr<http_session> session,
  const std::string& preferred_node,
  std::chrono::steady_clock::time_point first_deadline,
  std::chrono::steady_clock::time_point second_deadline,
  utils::movable_function<void(std::error_code, std::shared_ptr<http_session>)>&& callback)
{
  auto self = shared_from_this();
  auto* raw = session.get();
  // The session runs this continuation itself, so it holds the session weakly: a session that
  // never finishes its cycle (its I/O context stopped) is not kept alive by its own callback.
  raw->connect([self,
                weak = std::weak_ptr<http_session>(session),
                preferred_node,
                first_deadline,
                second_deadline,
                callback = std::move(callback)]() mutable {
    auto session = weak.lock();
    if (!session) {
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    const bool late = now > first_deadline || now > second_deadline;
    const auto type = session->type();
    if (session->is_connected()) {
      if (late) {
        session->stop();
        return;
      }
      self->mark_busy(session);
      callback({}, std::move(session));
      return;
    }
    if (late) {
      // the deadlines answer the caller
      session->stop();
      return;
    }
    if (session->is_stopped() || self->closed_) {
      // stopped by the close (or whoever stopped it): the caller hears of it now, not at a deadline
      session->stop();
      callback(errc::make_error_code(errc::common::request_canceled), nullptr);
      return;
    }
    session->stop();
    const auto endpoint = self->choose_node_endpoint(type, preferred_node);
    if (endpoint.port == 0) {
      callback(errc::make_error_code(errc::common::service_not_available), nullptr);
      return;
    }
    auto next =
      self->open_pending_session(type, session->credentials(), endpoint.hostname, endpoint.port, endpoint.node_uuid);
    if (!next) {
      return;
    }
    self->connect_then_callback(std::move(next), preferred_node, first_deadline, second_deadline, std::move(callback));
  });
}

std::chrono::milliseconds
http_session_manager::idle_connection_timeout() const
{
  std::scoped_lock lock(config_mutex_);
  return options_.idle_http_connection_timeout;
}

std::chrono::milliseconds
http_session_manager::default_timeout(service_type type) const
{
  std::scoped_lock lock(config_mutex_);
  try {
    return options_.default_timeout_for(type);
  } catch (const std::runtime_error&) {
    // a type beyond the known services: its encoder refuses it before any timer matters
    return options_.management_timeout;
  }
}

http_session_manager::node_endpoint
http_session_manager::choose_node_endpoint(service_type type, const std::string& preferred_node)
{
  try {
    return preferred_node.empty() ? next_node_endpoint(type) : find_node_endpoint(type, preferred_node);
  } catch (const std::logic_error&) {
    // a node text whose port is not a number names no node
    return {};
  }
}

bool
http_session_manager::drop_if_closed(const std::shared_ptr<http_session>& session)
{
  // close_all_sessions sets the flag under the sessions lock before it takes the lists: a session
  // listed before that is stopped by the close, one listed after it sees the flag here
  if (!closed_) {
    return false;
  }
  session->stop();
  return true;
}

void
http_session_manager::mark_busy(const std::shared_ptr<http_session>& session)
{
  const auto type = session->type();
  std::scoped_lock lock(sessions_mutex_);
  busy_sessions_[type].push_back(session);
  erase_held_session(pending_sessions_[type], session);
}

std::shared_ptr<http_session>
http_session_manager::open_pending_session(service_type type,
                                           const cluster_credentials& credentials,
                                           const std::string& hostname,
                                           std::uint16_t port,
                                           const std::string& node_uuid)
{
  auto session = open_http_session(type, credentials, hostname, port, node_uuid);
  {
    std::scoped_lock lock(sessions_mutex_);
    if (!closed_) {
      pending_sessions_[type].push_back(session);
      return session;
    }
  }
  // closed meanwhile: nobody else would ever stop it
  session->stop();
  return nullptr;
}
} // namespace tarnwick::core::io
