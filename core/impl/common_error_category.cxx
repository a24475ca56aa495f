#include "core/error_codes.hxx"
#include "core/impl/unknown_error_code_message.hxx"

#include <string>

namespace tarnwick::core::impl {
class common_error_category : public std::error_category
{
public:
  constexpr common_error_category() noexcept = default;

  [[nodiscard]] const char* name() const noexcept override { return "tarnwick.common"; }

  [[nodiscard]] std::string message(int ev) const override
  {
    switch (static_cast<errc::common>(ev)) {
      case errc::common::request_canceled:
        return "request_canceled (2)";
      case errc::common::invalid_argument:
        return "invalid_argument (3)";
      case errc::common::service_not_available:
        return "service_not_available (4)";
      case errc::common::internal_server_failure:
        return "internal_server_failure (5)";
      case errc::common::authentication_failure:
        return "authentication_failure (6). Possible reasons: incorrect authentication configuration, bucket doesn't "
               "exist or bucket may be hibernated.";
      case errc::common::temporary_failure:
        return "temporary_failure (7)";
      case errc::common::parsing_failure:
        return "parsing_failure (8)";
      case errc::common::cas_mismatch:
        return "cas_mismatch (9)";
      case errc::common::bucket_not_found:
        return "bucket_not_found (10)";
      case errc::common::collection_not_found:
        return "collection_not_found (11)";
      case errc::common::unsupported_operation:
        return "unsupported_operation (12)";
      case errc::common::ambiguous_timeout:
        return "ambiguous_timeout (13)";
      case errc::common::unambiguous_timeout:
        return "unambiguous_timeout (14)";
      case errc::common::feature_not_available:
        return "feature_not_available (15)";
      case errc::common::scope_not_found:
        return "scope_not_found (16)";
      case errc::common::index_not_found:
        return "index_not_found (17)";
      case errc::common::index_exists:
        return "index_exists (18)";
      case errc::common::encoding_failure:
        return "encoding_failure (19)";
      case errc::common::decoding_failure:
        return "decoding_failure (20)";
      case errc::common::rate_limited:
        return "rate_limited (21)";
      case errc::common::quota_limited:
        return "quota_limited (22)";
    }
    return unknown_error_code_message(name(), ev);
  }
};

namespace {
// Constant-initialised: exists before any code runs and holds no state.
const common_error_category common_category_instance{};
} // namespace

const std::error_category&
common_category() noexcept
{
  return common_category_instance;
}
} // namespace tarnwick::core::impl
