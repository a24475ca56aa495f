#pragma once

#include "core/management/json_record.hxx"

#include <string>

namespace tarnwick::core::management::analytics {
// One dataset as the analytics metadata lists it.
struct dataset
{
  std::string name{};
  std::string dataverse_name{};
  std::string link_name{};
  std::string bucket_name{};
};

// "DatasetName", "DataverseName", "LinkName" and "BucketName", each a text; other members are
// ignored. Throws reply_shape_error.
[[nodiscard]] dataset
read_dataset(const utils::json::value& element);
} // namespace tarnwick::core::management::analytics
