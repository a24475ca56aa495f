#pragma once

// Runs a request type's encode_to as the HTTP command does, without a session.

#include "core/cluster_options.hxx"
#include "core/io/http_message.hxx"
#include "core/io/http_request_contract.hxx"
#include "core/query_cache.hxx"
#include "core/topology/configuration.hxx"

#include <memory>
#include <system_error>
#include <utility>

namespace tarnwick::test::management {
struct encoder
{
  core::cluster_options options{};
  core::query_cache cache{};
  std::shared_ptr<core::topology::configuration> config = std::make_shared<core::topology::configuration>();

  template<typename Request>
  std::pair<std::error_code, core::io::http_request> encode(Request request)
  {
    core::operations::http_command_context context{ config, options, cache, "127.0.0.1", 8091 };
    core::io::http_request encoded{};
    auto ec = request.encode_to(encoded, context);
    return { ec, std::move(encoded) };
  }
};

// The response the decoder sees for a status and a body.
inline core::io::http_response
reply(std::uint32_t status, std::string body)
{
  core::io::http_response response{};
  response.status_code = status;
  response.body.append(body);
  return response;
}
} // namespace tarnwick::test::management
