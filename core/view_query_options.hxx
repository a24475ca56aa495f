#pragma once

namespace tarnwick::core {
// Where a design document lives: development ones carry the "dev_" prefix on the server.
enum class design_document_namespace
{
  development = 0,
  production = 1,
};

enum class view_scan_consistency
{
  not_bounded = 0,
  update_after = 1,
  request_plus = 2,
};

enum class view_sort_order
{
  ascending = 0,
  descending = 1,
};

enum class view_on_error
{
  resume = 0,
  stop = 1,
};
} // namespace tarnwick::core
