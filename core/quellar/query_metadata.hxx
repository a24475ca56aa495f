#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::core::quellar {
struct query_warning
{
  std::int32_t code{ 0 };
  std::string message{};
};

struct query_metrics
{
  std::chrono::nanoseconds elapsed_time{};
  std::chrono::nanoseconds execution_time{};
  std::uint64_t result_count{ 0 };
  std::uint64_t result_size{ 0 };
  std::uint64_t processed_objects{ 0 };
};

// What a query's response says about it besides its rows.
struct query_metadata
{
  std::string request_id{};
  std::vector<query_warning> warnings{};
  query_metrics metrics{};
};
} // namespace tarnwick::core::quellar
