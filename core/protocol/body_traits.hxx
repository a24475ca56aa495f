#pragma once

#include "core/protocol/client_opcode.hxx"

#include <type_traits>

namespace tarnwick::core::protocol::detail {
// Whether `Body::opcode` names a client_opcode.
template<typename Body, typename = void>
struct has_body_opcode : std::false_type
{
};

template<typename Body>
struct has_body_opcode<Body, std::void_t<decltype(Body::opcode)>>
  : std::is_same<std::remove_cv_t<decltype(Body::opcode)>, client_opcode>
{
};

// Whether the expression type `Op<Body>` is well-formed and is `Expected`.
template<typename Expected, template<typename> class Op, typename Body, typename = void>
struct yields : std::false_type
{
};

template<typename Expected, template<typename> class Op, typename Body>
struct yields<Expected, Op, Body, std::void_t<Op<Body>>> : std::is_same<Op<Body>, Expected>
{
};
} // namespace tarnwick::core::protocol::detail
