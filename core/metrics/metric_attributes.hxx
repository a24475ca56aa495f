#pragma once

#include "core/topology/service_type.hxx"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tarnwick::core::metrics {
// What a finished operation tells the meter wrapper.
struct metric_attributes
{
  service_type service{};
  std::string operation{};
  std::error_code ec{};
  std::optional<std::string> bucket_name{};
  std::optional<std::string> scope_name{};
  std::optional<std::string> collection_name{};
  // Left unset by commands; the meter wrapper fills them from the configurations it receives.
  std::optional<std::string> cluster_name{};
  std::optional<std::string> cluster_uuid{};

  // The tag map of the observation: service, operation and outcome always, the rest when known.
  [[nodiscard]] std::map<std::string, std::string> encode() const;
};

// The "db.tarnwick.service" value of a service.
[[nodiscard]] std::string_view
service_tag(service_type service);

// "Success", "TarnwickError", "CryptoError", or the error's name in camel case ("RequestCanceled").
[[nodiscard]] std::string
outcome_name(std::error_code ec);
} // namespace tarnwick::core::metrics
