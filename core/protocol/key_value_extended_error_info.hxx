#pragma once

#include <string>

#include <fmt/core.h>

namespace tarnwick::core {
// The "error" object that a failed key-value response may carry in its JSON value.
struct key_value_extended_error_info
{
  std::string reference{};
  std::string context{};
};
} // namespace tarnwick::core

// "(ref: \"..\", ctx: \"..\")", leaving out an empty half; nothing when both are empty.
template<>
struct fmt::formatter<tarnwick::core::key_value_extended_error_info>
{
  template<typename ParseContext>
  constexpr auto parse(ParseContext& ctx)
  {
    return ctx.begin();
  }

  template<typename FormatContext>
  auto format(const tarnwick::core::key_value_extended_error_info& info, FormatContext& ctx) const
  {
    if (!info.reference.empty() && !info.context.empty()) {
      return fmt::format_to(ctx.out(), "(ref: \"{}\", ctx: \"{}\")", info.reference, info.context);
    }
    if (!info.reference.empty()) {
      return fmt::format_to(ctx.out(), "(ref: \"{}\")", info.reference);
    }
    if (!info.context.empty()) {
      return fmt::format_to(ctx.out(), "(ctx: \"{}\")", info.context);
    }
    return ctx.out();
  }
};
