#pragma once

#include "core/impl/bootstrap_error.hxx"
#include "core/quellar/bootstrap_notification_subscriber.hxx"

#include <memory>
#include <string>

namespace tarnwick::core::quellar {
// The configuration tracker's side of bootstrap notifications: key-value sessions of a background
// bootstrap report their failures here, and the tracker fans them out to its subscribers.
class background_bootstrap_listener
{
public:
  virtual ~background_bootstrap_listener() = default;
  virtual void notify_bootstrap_error(const impl::bootstrap_error& error) = 0;
  virtual void notify_bootstrap_success(const std::string& session_id) = 0;
  virtual void register_bootstrap_notification_subscriber(
    std::shared_ptr<bootstrap_notification_subscriber> subscriber) = 0;
  virtual void unregister_bootstrap_notification_subscriber(
    std::shared_ptr<bootstrap_notification_subscriber> subscriber) = 0;

protected:
  background_bootstrap_listener() = default;
  background_bootstrap_listener(const background_bootstrap_listener&) = default;
  background_bootstrap_listener& operator=(const background_bootstrap_listener&) = default;
};
} // namespace tarnwick::core::quellar
