#pragma once

// What the fuzz targets of the HTTP services share: a buffered reply of a status and a body, as
// the session hands it to a request's make_response, and a body read as JSON.

#include "core/io/http_message.hxx"
#include "core/utils/json.hxx"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <optional>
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

// The text as JSON, or nothing when it is none.
inline std::optional<core::utils::json::value>
json_of(const std::string& text)
{
  try {
    return core::utils::json::parse_json_text(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}
} // namespace tarnwick::fuzz
