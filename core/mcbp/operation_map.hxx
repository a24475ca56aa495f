#pragma once

#include <memory>

namespace tarnwick::core {
namespace mcbp {
class queue_request;
} // namespace mcbp

// The table of requests awaiting a reply in a key-value session; a cancelled request removes
// itself from it.
class operation_map
{
public:
  virtual ~operation_map() = default;

  virtual void remove_request(const std::shared_ptr<mcbp::queue_request>& request) = 0;

protected:
  operation_map() = default;
  operation_map(const operation_map&) = default;
  operation_map& operator=(const operation_map&) = default;
};
} // namespace tarnwick::core
