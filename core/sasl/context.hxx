#pragma once

namespace tarnwick::core::sasl {
// Base of the SASL contexts.
class Context
{
public:
  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  Context(Context&&) = delete;
  Context& operator=(Context&&) = delete;
  virtual ~Context() = default;
};
} // namespace tarnwick::core::sasl
