#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace tarnwick::core::meta {
// The build facts the client reports about itself, keys in byte order.
std::map<std::string, std::string>
build_info();

// build_info() as one compact JSON object, numbers and flags typed.
std::string
build_info_json();

// "rev=..., compiler=..., system=..., date=..." on one line.
std::string
build_info_line();

const std::string&
sdk_semver();

std::string
sdk_id();

// "cxx/x.y.z;Platform/cpu", the identity used in reports and spans.
const std::string&
sdk_identifier();

// Normalises a source-control version text such as "1.2.3-beta.1-7-gabc123" into semver form;
// empty when the text is empty, "unknown" or of another form.
std::string
parse_version_text(const std::string& text);

// The "user-agent" header value of an HTTP service session.
std::string
http_user_agent(const std::string& client_id, const std::string& session_id, const std::string& extra);

// The agent JSON of a key-value HELLO request, cut to at most `max_length` bytes (0: no limit).
std::string
mcbp_user_agent(const std::string& client_id,
                const std::string& session_id,
                const std::string& extra,
                std::size_t max_length = 0);
} // namespace tarnwick::core::meta
