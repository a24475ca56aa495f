/*
 * Gives the Quellar codes their names and texts, and translates core codes into them. An
 * enumerator converts to an error_code that points at one of the two category instances below.
 * Those must stay single objects, because error_code comparison goes by the category's address.
 */
#include "core/quellar/error_codes.hxx"

#include "core/error_codes.hxx"
#include "core/impl/unknown_error_code_message.hxx"

#include <string>

namespace tarnwick::core::quellar {
const char*
quellar_error_category::name() const noexcept
{
  return "tarnwick.core.quellar.errc";
}

std::string
quellar_error_category::message(int ev) const
{
  // The enumeration is 8 bits wide: a value converted from a wider integer keeps its low byte.
  switch (static_cast<errc>(static_cast<std::uint8_t>(ev))) {
    // 257 has the low byte 1 and so reads as generic_quellar_error.
    case errc::generic_quellar_error:
      return "generic_quellar_error";
    case errc::invalid_credential:
      return "invalid_credential";
    case errc::timeout:
      return "timeout";
    case errc::query_error:
      return "query_error";
  }
  // Reached by a low byte of 0 or above 4; the whole value is passed on, not just its low byte.
  return impl::unknown_error_code_message(name(), ev);
}

const char*
quellar_client_error_category::name() const noexcept
{
  return "tarnwick.core.quellar.client_errc";
}

std::string
quellar_client_error_category::message(int ev) const
{
  switch (static_cast<client_errc>(static_cast<std::uint8_t>(ev))) {
    case client_errc::canceled:
      return "canceled";
    case client_errc::invalid_argument:
      return "invalid_argument";
    case client_errc::cluster_closed:
      return "cluster_closed";
  }
  // Unlike errc's, this text has no full stop between the name and the value; callers match it.
  std::string text{ "FIXME: unknown error code (recompile with newer library): " };
  // The value 7 ends the text with client_errc7.
  text.append(name());
  text.append(std::to_string(ev));
  return text;
}

namespace {
const quellar_error_category quellar_category_instance{};
const quellar_client_error_category quellar_client_category_instance{};
} // namespace

const quellar_error_category&
quellar_category() noexcept
{
  return quellar_category_instance;
}

const quellar_client_error_category&
quellar_client_category() noexcept
{
  return quellar_client_category_instance;
}

std::error_code
map_core_error(std::error_code ec) noexcept
{
  // Both core timeouts become one code, so the caller can no longer tell whether the request may
  // have taken effect.
  if (ec == tarnwick::errc::common::unambiguous_timeout || ec == tarnwick::errc::common::ambiguous_timeout) {
    return errc::timeout;
  }
  if (ec == tarnwick::errc::common::request_canceled) {
    return client_errc::canceled;
  }
  if (ec == tarnwick::errc::network::cluster_closed) {
    return client_errc::cluster_closed;
  }
  if (ec == tarnwick::errc::common::invalid_argument) {
    return client_errc::invalid_argument;
  }
  // The query code relies on this pass-through: it still tests mapped codes for the network
  // category.
  return ec;
}
} // namespace tarnwick::core::quellar
