/*
 * Composes the fallback text that the error categories return for values they do not know, such as
 * "tarnwick.view." followed by the number.
 */
#include "core/impl/unknown_error_code_message.hxx"

namespace tarnwick::core::impl {
std::string
unknown_error_code_message(std::string_view category_name, int value)
{
  std::string message{ "FIXME: unknown error code (recompile with newer library): " };
  message.append(category_name);
  message.push_back('.');
  message.append(std::to_string(value));
  return message;
}
} // namespace tarnwick::core::impl
