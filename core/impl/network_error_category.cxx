#include "core/error_codes.hxx"
#include "core/impl/unknown_error_code_message.hxx"

#include <string>

namespace tarnwick::core::impl {
class network_error_category : public std::error_category
{
public:
  constexpr network_error_category() noexcept = default;

  [[nodiscard]] const char* name() const noexcept override { return "tarnwick.network"; }

  [[nodiscard]] std::string message(int ev) const override
  {
    switch (static_cast<errc::network>(ev)) {
      case errc::network::resolve_failure:
        return "resolve_failure (1001)";
      case errc::network::no_endpoints_left:
        return "no_endpoints_left (1002)";
      case errc::network::handshake_failure:
        return "handshake_failure (1003)";
      case errc::network::protocol_error:
        return "protocol_error (1004)";
      case errc::network::configuration_not_available:
        return "configuration_not_available (1005)";
      case errc::network::cluster_closed:
        return "cluster_closed (1006)";
      case errc::network::end_of_stream:
        return "end_of_stream (1007)";
      case errc::network::need_more_data:
        return "need_more_data (1008)";
      case errc::network::operation_queue_closed:
        return "operation_queue_closed (1009)";
      case errc::network::operation_queue_full:
        return "operation_queue_full (1010)";
      case errc::network::request_already_queued:
        return "request_already_queued (1011)";
      case errc::network::request_cancelled:
        return "request_cancelled (1012)";
      case errc::network::bucket_closed:
        return "bucket_closed (1013)";
    }
    return unknown_error_code_message(name(), ev);
  }
};

namespace {
// Constant-initialised: exists before any code runs and holds no state.
const network_error_category network_category_instance{};
} // namespace

const std::error_category&
network_category() noexcept
{
  return network_category_instance;
}
} // namespace tarnwick::core::impl
