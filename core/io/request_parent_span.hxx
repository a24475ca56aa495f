#pragma once

#include <type_traits>
#include <utility>

namespace tarnwick::core::operations {
namespace detail {
// A parent span, for the types that carry one.
template<typename R, typename = void>
struct has_parent_span : std::false_type
{
};
template<typename R>
struct has_parent_span<R, std::void_t<decltype(std::declval<const R&>().parent_span)>> : std::true_type
{
};
} // namespace detail

// True when R carries the span its command's span is a child of.
template<typename R>
inline constexpr bool has_parent_span_v = detail::has_parent_span<R>::value;
} // namespace tarnwick::core::operations
