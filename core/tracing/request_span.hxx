#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace tarnwick::tracing {
// One traced operation: tagged while it runs, ended once when it completes.
class request_span
{
public:
  request_span() = default;
  request_span(std::string name, std::shared_ptr<request_span> parent)
    : name_{ std::move(name) }
    , parent_{ std::move(parent) }
  {
  }
  request_span(const request_span&) = default;
  request_span(request_span&&) = default;
  request_span& operator=(const request_span&) = default;
  request_span& operator=(request_span&&) = default;
  virtual ~request_span() = default;

  virtual void add_tag(const std::string& name, const std::string& value) = 0;
  virtual void add_tag(const std::string& name, std::uint64_t value) = 0;
  virtual void end() = 0;

  // False when the span ignores its tags, so callers can skip building costly tag values.
  [[nodiscard]] virtual bool uses_tags() const { return true; }

  [[nodiscard]] const std::string& name() const noexcept { return name_; }

  [[nodiscard]] const std::shared_ptr<request_span>& parent() const noexcept { return parent_; }

private:
  std::string name_{};
  std::shared_ptr<request_span> parent_{};
};
} // namespace tarnwick::tracing
