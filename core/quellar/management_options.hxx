#pragma once

// What a caller gives and gets from the Quellar database management operations.

#include <chrono>
#include <optional>
#include <string>

namespace tarnwick::core::quellar {
struct create_database_options
{
  std::string database_name{};
  bool if_not_exists{ false };
  // the component's default when absent
  std::optional<std::chrono::milliseconds> timeout{};
};

struct drop_database_options
{
  std::string database_name{};
  bool if_exists{ false };
  std::optional<std::chrono::milliseconds> timeout{};
};

struct list_databases_options
{
  std::optional<std::chrono::milliseconds> timeout{};
};

// One management statement as it is sent.
struct management_request
{
  std::string statement{};
  std::optional<std::chrono::milliseconds> timeout{};
  std::string client_context_id{};
};

// One listed database.
struct database_entry
{
  std::string database_name{};
  bool system_database{ false };
};
} // namespace tarnwick::core::quellar
