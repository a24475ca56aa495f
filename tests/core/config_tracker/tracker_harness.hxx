#pragma once

// A configuration tracker opened against the test cluster, and what the tests observe of it: the
// maps its listeners receive, its bootstrap notifications and the cluster's own connection records.

#include "../../support/io_thread.hxx"
#include "../../support/log_capture.hxx"
#include "../../support/test_cluster.hxx"
#include "../kv_session/cluster_control.hxx"

#include "core/error_codes.hxx"
#include "core/io/config_tracker.hxx"
#include "core/origin.hxx"
#include "core/quellar/bootstrap_notification_subscriber.hxx"
#include "core/utils/connection_string.hxx"

#include <asio/post.hpp>
#include <asio/ssl/context.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::test {
// Records the revisions of the maps it receives.
class recording_listener : public core::config_listener
{
public:
  void update_config(core::topology::configuration config) override
  {
    const std::scoped_lock lock(mutex_);
    revisions_.push_back(config.rev_str());
  }

  [[nodiscard]] std::vector<std::string> revisions() const
  {
    const std::scoped_lock lock(mutex_);
    return revisions_;
  }

private:
  mutable std::mutex mutex_{};
  std::vector<std::string> revisions_{};
};

class recording_subscriber : public core::quellar::bootstrap_notification_subscriber
{
public:
  void notify_bootstrap_error(const core::impl::bootstrap_error& error) override
  {
    const std::scoped_lock lock(mutex_);
    errors_.push_back(error);
  }

  void notify_bootstrap_success(const std::string& session_id) override
  {
    const std::scoped_lock lock(mutex_);
    successes_.push_back(session_id);
  }

  [[nodiscard]] std::vector<core::impl::bootstrap_error> errors() const
  {
    const std::scoped_lock lock(mutex_);
    return errors_;
  }

  [[nodiscard]] std::vector<std::string> successes() const
  {
    const std::scoped_lock lock(mutex_);
    return successes_;
  }

private:
  mutable std::mutex mutex_{};
  std::vector<core::impl::bootstrap_error> errors_{};
  std::vector<std::string> successes_{};
};

struct sessions_outcome
{
  std::error_code ec{};
  core::topology::configuration config{};
  core::cluster_options options{};
};

// Polls `done` every 20 ms for up to `limit`; true once it held.
inline bool
eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

inline core::cluster_options
tracker_options(std::chrono::milliseconds poll_interval = std::chrono::milliseconds{ 100 })
{
  core::cluster_options options{};
  options.config_poll_interval = poll_interval;
  options.preserve_bootstrap_nodes_order = true;
  options.bootstrap_timeout = std::chrono::milliseconds{ 5000 };
  options.connect_timeout = std::chrono::milliseconds{ 1000 };
  return options;
}

inline core::origin
tracker_origin(const test_cluster& cluster,
               const std::string& connection_string,
               core::cluster_options options = tracker_options(),
               std::string password = {})
{
  core::cluster_credentials credentials{};
  credentials.username = cluster.username();
  credentials.password = password.empty() ? cluster.password() : std::move(password);
  return core::origin{ credentials, core::utils::parse_connection_string(connection_string, std::move(options)) };
}

// The cluster's records of key-value connections (open and closed since the last reset).
inline std::vector<nlohmann::json>
kv_connections(const test_cluster& cluster)
{
  std::vector<nlohmann::json> out{};
  for (const auto& c : cluster_control(cluster.control_url(), "listConnections")) {
    if (c.value("service", "") == "kv") {
      out.push_back(c);
    }
  }
  return out;
}

// Open key-value connections per node, as the cluster counts them.
inline std::vector<int>
live_kv_per_node(const test_cluster& cluster)
{
  std::vector<int> out{};
  const auto stats = cluster_control(cluster.control_url(), "stats");
  for (const auto& counts : stats.at("liveConnections")) {
    out.push_back(counts.value("kv", 0) + counts.value("kvSSL", 0));
  }
  return out;
}

inline int
opcode_count(const nlohmann::json& connection, const std::string& opcode)
{
  return connection.at("opcodes").value(opcode, 0);
}

// Waits until `sessions` key-value connections are open and each has been polled at least once
// beyond its handshake's own fetch of the map: the tracker polls only bootstrapped sessions.
inline bool
each_session_polled(const test_cluster& cluster, std::size_t sessions)
{
  return eventually([&cluster, sessions] {
    std::size_t polled = 0;
    std::size_t open = 0;
    for (const auto& c : kv_connections(cluster)) {
      if (c.at("open").get<bool>()) {
        ++open;
        polled += opcode_count(c, "0xb5") >= 2 ? 1 : 0;
      }
    }
    return open == sessions && polled == sessions;
  });
}

// One tracker per test on its own I/O thread.
class tracker_under_test
{
public:
  explicit tracker_under_test(core::origin origin)
    : tracker_{
      std::make_shared<core::io::cluster_config_tracker>("tracker-test", std::move(origin), io_.ctx(), tls_, nullptr)
    }
  {
    tracker_->register_bootstrap_notification_subscriber(subscriber_);
  }

  ~tracker_under_test() { close(); }

  tracker_under_test(const tracker_under_test&) = delete;
  tracker_under_test& operator=(const tracker_under_test&) = delete;
  tracker_under_test(tracker_under_test&&) = delete;
  tracker_under_test& operator=(tracker_under_test&&) = delete;

  // create_sessions; the listener joins once the handler has run, as the cluster does it.
  std::future<sessions_outcome> open()
  {
    auto promise = std::make_shared<std::promise<sessions_outcome>>();
    auto future = promise->get_future();
    tracker_->create_sessions(
      [promise, tracker = tracker_, listener = listener_](
        std::error_code ec, const core::topology::configuration& config, const core::cluster_options& options) {
        if (!ec) {
          tracker->register_config_listener(listener);
        }
        promise->set_value({ ec, config, options });
      });
    return future;
  }

  sessions_outcome open_and_wait()
  {
    auto future = open();
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "create_sessions did not complete";
      return { errc::common::unambiguous_timeout };
    }
    return future.get();
  }

  // Closes on the I/O thread, where the cluster closes it.
  void close()
  {
    if (!tracker_) {
      return;
    }
    std::promise<void> closed;
    asio::post(io_.ctx(), [&closed, tracker = tracker_]() {
      tracker->close();
      closed.set_value();
    });
    closed.get_future().wait();
    tracker_->unregister_bootstrap_notification_subscriber(subscriber_);
    tracker_.reset();
  }

  core::io::cluster_config_tracker& tracker() { return *tracker_; }

  recording_listener& listener() { return *listener_; }

  recording_subscriber& subscriber() { return *subscriber_; }

  asio::io_context& ctx() { return io_.ctx(); }

private:
  io_thread io_{};
  asio::ssl::context tls_{ asio::ssl::context::tls_client };
  std::shared_ptr<recording_listener> listener_{ std::make_shared<recording_listener>() };
  std::shared_ptr<recording_subscriber> subscriber_{ std::make_shared<recording_subscriber>() };
  std::shared_ptr<core::io::cluster_config_tracker> tracker_;
};

// The messages of `records` that contain `text`.
inline std::vector<std::string>
lines_with(const std::vector<log_capture::record>& records, const std::string& text)
{
  std::vector<std::string> out{};
  for (const auto& r : records) {
    if (r.message.find(text) != std::string::npos) {
      out.push_back(r.message);
    }
  }
  return out;
}
} // namespace tarnwick::test
