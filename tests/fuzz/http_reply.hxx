#pragma once

// What the fuzz targets of the HTTP services share: a buffered reply of a status and a body, as
// the session hands it to a request's make_response.

#include "core/io/http_message.hxx"

#include <cstdint>
#include <string>

namespace tarnwick::fuzz {
inline core::io::http_response
http_reply(std::uint32_t status, const std::string& body)
{
  core::io::http_response response{};
  response.status_code = status;
  response.body.append(body);
  response.body.finish();
  return response;
}
} // namespace tarnwick::fuzz
