#pragma once

#include "core/origin.hxx"

#include <memory>
#include <system_error>
#include <utility>

namespace tarnwick::core {
namespace io {
class http_session_manager;
} // namespace io

// What the HTTP component needs of its cluster: the session manager and the origin, each with
// cluster_closed once the cluster has been closed.
class http_component_cluster
{
public:
  virtual ~http_component_cluster() = default;

  [[nodiscard]] virtual std::pair<std::error_code, std::shared_ptr<io::http_session_manager>> http_session_manager()
    const = 0;
  [[nodiscard]] virtual std::pair<std::error_code, core::origin> origin() const = 0;

protected:
  http_component_cluster() = default;
  http_component_cluster(const http_component_cluster&) = default;
  http_component_cluster& operator=(const http_component_cluster&) = default;
};
} // namespace tarnwick::core
