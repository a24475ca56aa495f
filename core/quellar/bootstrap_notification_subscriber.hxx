#pragma once

#include "core/impl/bootstrap_error.hxx"

#include <string>

namespace tarnwick::core::quellar {
// Told of every bootstrap outcome by the configuration tracker, outside the tracker's own lock.
class bootstrap_notification_subscriber
{
public:
  virtual ~bootstrap_notification_subscriber() = default;
  virtual void notify_bootstrap_error(const impl::bootstrap_error& error) = 0;
  virtual void notify_bootstrap_success(const std::string& session_id) = 0;

protected:
  bootstrap_notification_subscriber() = default;
  bootstrap_notification_subscriber(const bootstrap_notification_subscriber&) = default;
  bootstrap_notification_subscriber& operator=(const bootstrap_notification_subscriber&) = default;
};
} // namespace tarnwick::core::quellar
