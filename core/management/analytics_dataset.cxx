#include "core/management/analytics_dataset.hxx"

namespace tarnwick::core::management::analytics {
dataset
read_dataset(const utils::json::value& element)
{
  const json_record record{ element, "dataset" };
  return {
    record.text("DatasetName"), record.text("DataverseName"), record.text("LinkName"), record.text("BucketName")
  };
}
} // namespace tarnwick::core::management::analytics
