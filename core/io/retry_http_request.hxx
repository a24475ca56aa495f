#pragma once

namespace tarnwick::core::priv {
// Thrown by a request type's make_response (and so out of the command's handler) to have the
// command encode and send the request again on the same session; the handler then waits for the
// outcome of the resent request. The overall deadline still holds.
struct retry_http_request
{};
} // namespace tarnwick::core::priv
