#pragma once

// Calls the test cluster's control interface (POST {control}/control/<operation>, JSON in and out).

#include <nlohmann/json.hpp>

#include <string>

namespace tarnwick::test {
nlohmann::json
cluster_control(const std::string& control_url,
                const std::string& operation,
                const nlohmann::json& arguments = nlohmann::json::object());
} // namespace tarnwick::test
