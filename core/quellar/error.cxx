/*
 * Carries a code, a message and a JSON context that is allocated only on first write access.
 * Copies get a context of their own, so filling one leaves the other alone. Reading the context of
 * an error that has none answers one shared empty object.
 */
#include "core/quellar/error.hxx"

#include "core/quellar/error_codes.hxx"

#include <nlohmann/json.hpp>

#include <utility>

namespace tarnwick::core::quellar {
namespace {
std::unique_ptr<utils::json::value>
empty_context()
{
  return std::make_unique<utils::json::value>(utils::json::value::object());
}
} // namespace

error::error() = default;

error::error(std::error_code code, std::string text)
  : ec{ code }
  , message{ std::move(text) }
{
}

error::error(const error& other)
  : ec{ other.ec }
  , message{ other.message }
  , properties{ other.properties }
  , ctx_{ other.ctx_ ? std::make_unique<utils::json::value>(*other.ctx_) : nullptr }
{
}

error::error(error&& other) noexcept = default;

error&
error::operator=(const error& other)
{
  if (this != &other) {
    // The copy is made first, so if it throws the target keeps its old value; the move that
    // follows cannot throw.
    error copy{ other };
    *this = std::move(copy);
  }
  return *this;
}

error&
error::operator=(error&& other) noexcept = default;

error::~error() = default;

utils::json::value&
error::ctx()
{
  if (!ctx_) {
    ctx_ = empty_context();
  }
  return *ctx_;
}

const utils::json::value&
error::ctx() const
{
  if (!ctx_) {
    static const utils::json::value empty = utils::json::value::object();
    return empty;
  }
  return *ctx_;
}

std::string
error::message_with_ctx() const
{
  const auto& context = ctx();
  if (context.empty()) {
    return message;
  }
  std::string text{ message };
  if (!text.empty()) {
    text.push_back(' ');
  }
  // Message "Failed" with the member http_status "401" gives: Failed {"http_status":"401"}.
  text.append(utils::json::json_to_text(context));
  return text;
}

error
canceled_by_caller()
{
  return error{ client_errc::canceled, "The query operation was canceled by the caller." };
}
} // namespace tarnwick::core::quellar
