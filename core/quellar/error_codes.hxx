#pragma once

// The codes the Quellar client reports to its caller: server outcomes (errc) and client outcomes
// (client_errc). The binding picks the JavaScript error's property names by the category name, so
// the two names are part of the module's contract.

#include <cstdint>
#include <string>
#include <system_error>

namespace tarnwick::core::quellar {
enum class errc : std::uint8_t
{
  // the response did not have the expected form
  generic_quellar_error = 1,
  // HTTP 401 with server errors, or server code 20000
  invalid_credential = 2,
  // the deadline passed, a core timeout, or server code 21002
  timeout = 3,
  // any other server error
  query_error = 4,
};

enum class client_errc : std::uint8_t
{
  canceled = 1,
  invalid_argument = 2,
  cluster_closed = 3,
};

// "tarnwick.core.quellar.errc". Messages are the bare enumerator names, chosen by the low 8 bits
// of the value.
class quellar_error_category : public std::error_category
{
public:
  [[nodiscard]] const char* name() const noexcept override;
  [[nodiscard]] std::string message(int ev) const override;
};

// "tarnwick.core.quellar.client_errc", messages as above.
class quellar_client_error_category : public std::error_category
{
public:
  [[nodiscard]] const char* name() const noexcept override;
  [[nodiscard]] std::string message(int ev) const override;
};

// The one instance of each; category identity is its address.
[[nodiscard]] const quellar_error_category&
quellar_category() noexcept;

[[nodiscard]] const quellar_client_error_category&
quellar_client_category() noexcept;

[[nodiscard]] inline std::error_code
make_error_code(errc e) noexcept
{
  return { static_cast<int>(e), quellar_category() };
}

[[nodiscard]] inline std::error_code
make_error_code(client_errc e) noexcept
{
  return { static_cast<int>(e), quellar_client_category() };
}

// The core's timeouts, cancels, closed cluster and bad arguments in Quellar terms; every other
// code, success included, is returned unchanged.
[[nodiscard]] std::error_code
map_core_error(std::error_code ec) noexcept;
} // namespace tarnwick::core::quellar

namespace std {
template<>
struct is_error_code_enum<tarnwick::core::quellar::errc> : true_type
{
};

template<>
struct is_error_code_enum<tarnwick::core::quellar::client_errc> : true_type
{
};
} // namespace std
