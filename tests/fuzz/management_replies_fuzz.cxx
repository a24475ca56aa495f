// Replies of the bucket and cluster management requests: whatever the status and the body,
// make_response returns a record and raises nothing; an error already in the context passes
// through; a parsing failure leaves every data field at its default; a success comes only from
// a status the type accepts, and what it read is consistent with the body.

#include "core/error_codes.hxx"
#include "core/management/bucket_settings.hxx"
#include "core/management/json_record.hxx"
#include "core/operations/management/bucket_create.hxx"
#include "core/operations/management/bucket_describe.hxx"
#include "core/operations/management/bucket_drop.hxx"
#include "core/operations/management/bucket_flush.hxx"
#include "core/operations/management/bucket_get.hxx"
#include "core/operations/management/bucket_get_all.hxx"
#include "core/operations/management/bucket_update.hxx"
#include "core/operations/management/cluster_describe.hxx"
#include "core/operations/management/cluster_developer_preview_enable.hxx"
#include "core/utils/json.hxx"
#include "tests/fuzz/fuzz_check.hxx"

// scopes, collections and query indexes
#include "core/operations/management/collection_create.hxx"
#include "core/operations/management/collection_drop.hxx"
#include "core/operations/management/collection_update.hxx"
#include "core/operations/management/query_index_build.hxx"
#include "core/operations/management/query_index_create.hxx"
#include "core/operations/management/query_index_drop.hxx"
#include "core/operations/management/query_index_get_all.hxx"
#include "core/operations/management/query_index_get_all_deferred.hxx"
#include "core/operations/management/scope_create.hxx"
#include "core/operations/management/scope_drop.hxx"
#include "core/operations/management/scope_get_all.hxx"
#include "tests/fuzz/http_reply.hxx"

#include <fuzzer/FuzzedDataProvider.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace {
using namespace tarnwick;
using namespace tarnwick::core::operations::management;
using tarnwick::fuzz::check;
using tarnwick::fuzz::json_of;

// The record reader on its own: a settings record or a shape error, nothing else.
void
check_settings_reader(const std::string& body)
{
  const auto value = json_of(body);
  if (!value) {
    return;
  }
  try {
    const auto settings = value->get<core::management::bucket::bucket_settings>();
    check(value->is_object(), "settings come only from an object");
    check(settings.name == value->at("name").get<std::string>(), "the name is the one of the body");
  } catch (const core::management::reply_shape_error&) {
  }
}

template<typename Request>
auto
decode(const Request& request, std::uint32_t status, const std::string& body, std::error_code already)
{
  core::http_error_context ctx{};
  ctx.ec = already;
  ctx.client_context_id = "fuzz";
  auto response = request.make_response(std::move(ctx), tarnwick::fuzz::http_reply(status, body));
  check(response.ctx.client_context_id == "fuzz", "the context is kept");
  if (already) {
    check(response.ctx.ec == already, "an error already there passes through");
  }
  return response;
}

void
check_one(int type, std::uint32_t status, const std::string& body, std::error_code already)
{
  const auto parsing = errc::make_error_code(errc::common::parsing_failure);
  const auto ok = [&](const auto& response) { return !response.ctx.ec; };
  switch (type) {
    case 0: {
      auto r = decode(bucket_create_request{}, status, body, already);
      check(!ok(r) || status == 200 || status == 202, "create succeeds on 200 and 202 only");
      check(r.ctx.ec != parsing || r.error_message.empty(), "no message with a parsing failure");
      check(r.error_message.empty() || status == 400, "messages come from a 400");
      break;
    }
    case 1: {
      auto r = decode(bucket_update_request{}, status, body, already);
      check(!ok(r) || status == 200 || status == 202, "update succeeds on 200 and 202 only");
      check(r.ctx.ec != errc::management::bucket_exists, "update never reports an existing bucket");
      check(r.bucket.name.empty(), "update reads no settings");
      break;
    }
    case 2: {
      auto r = decode(bucket_get_request{}, status, body, already);
      check(!ok(r) || status == 200, "get succeeds on 200 only");
      check(ok(r) || r.bucket.name.empty(), "a failed get holds no settings");
      if (ok(r)) {
        check(json_of(body)->at("name").get<std::string>() == r.bucket.name, "the name is the body's");
      }
      break;
    }
    case 3: {
      auto r = decode(bucket_get_all_request{}, status, body, already);
      check(!ok(r) || status == 200, "get all succeeds on 200 only");
      check(ok(r) || r.buckets.empty(), "a failed get all holds no buckets");
      if (ok(r)) {
        check(json_of(body)->size() == r.buckets.size(), "one record per element");
      }
      break;
    }
    case 4:
      check(decode(bucket_drop_request{}, status, body, already).ctx.ec || status == 200, "drop: 200 only");
      break;
    case 5: {
      auto r = decode(bucket_flush_request{}, status, body, already);
      check(!ok(r) || status == 200, "flush: 200 only");
      check(r.ctx.ec != errc::management::bucket_not_flushable ||
              (status == 400 && body.find("Flush is disabled") != std::string::npos),
            "not flushable only when the 400 says so");
      break;
    }
    case 6: {
      auto r = decode(bucket_describe_request{}, status, body, already);
      check(!ok(r) || status == 200, "describe: 200 only");
      check(ok(r) || r.info.server_groups.empty(), "a failed describe is empty");
      std::uint64_t nodes = 0;
      for (const auto& [name, group] : r.info.server_groups) {
        check(name == group.name, "a group is filed under its name");
        for (const auto& node : group.nodes) {
          check(node.server_group == name, "a node names its group");
          ++nodes;
        }
      }
      check(nodes <= r.info.number_of_nodes, "no more nodes than entries");
      for (const auto& capability : r.info.bucket_capabilities) {
        check(normalize_capability_name(capability) == capability, "capabilities are normalised");
      }
      break;
    }
    case 7: {
      auto r = decode(cluster_describe_request{}, status, body, already);
      check(!ok(r) || status == 200, "cluster describe: 200 only");
      check(ok(r) || (r.info.nodes.empty() && r.info.buckets.empty() && r.info.services.empty()),
            "a failed describe is empty");
      break;
    }
    default:
      check(decode(cluster_developer_preview_enable_request{}, status, body, already).ctx.ec || status == 200,
            "developer preview: 200 only");
      break;
  }
}

// Scopes, collections and query indexes: a change holds a uid only when it succeeded, a failed
// listing holds nothing, and an index statement succeeds exactly when the service said "success".
void
check_collections_and_indexes(int type, std::uint32_t status, const std::string& body, std::error_code already)
{
  const auto ok = [&](const auto& response) { return !response.ctx.ec; };
  const auto uid_only_on_success = [&](const auto& r) {
    check(ok(r) || r.uid == 0, "a failed change holds no uid");
    check(!ok(r) || status == 200, "a change succeeds on 200 only");
  };
  const auto said_success = [&](const auto& r) {
    check(ok(r) == (r.status == "success"), "success exactly when the service says so");
    check(r.status == "success" || !r.errors.empty() || r.ctx.ec, "an answer that failed is an error");
    check(r.status != "success" || r.errors.empty(), "a success holds no entries");
  };
  switch (type) {
    case 0:
      uid_only_on_success(decode(collection_create_request{}, status, body, already));
      break;
    case 1:
      uid_only_on_success(decode(collection_update_request{}, status, body, already));
      break;
    case 2:
      uid_only_on_success(decode(collection_drop_request{}, status, body, already));
      break;
    case 3:
      uid_only_on_success(decode(scope_create_request{}, status, body, already));
      break;
    case 4:
      uid_only_on_success(decode(scope_drop_request{}, status, body, already));
      break;
    case 5: {
      auto r = decode(scope_get_all_request{}, status, body, already);
      check(ok(r) || (r.manifest.scopes.empty() && r.manifest.uid == 0), "a failed listing holds no manifest");
      break;
    }
    case 6:
      said_success(decode(query_index_create_request{}, status, body, already));
      break;
    case 7:
      said_success(decode(query_index_drop_request{}, status, body, already));
      break;
    case 8:
      said_success(decode(query_index_build_request{}, status, body, already));
      break;
    case 9: {
      auto r = decode(query_index_get_all_request{}, status, body, already);
      check(ok(r) || r.indexes.empty(), "a failed listing holds no index");
      check(!ok(r) || (status == 200 && r.status == "success"), "a listing succeeds on a 200 success only");
      break;
    }
    default: {
      auto r = decode(query_index_get_all_deferred_request{}, status, body, already);
      check(ok(r) || r.index_names.empty(), "a failed listing holds no name");
      check(!ok(r) || (status == 200 && r.status == "success"), "a listing succeeds on a 200 success only");
      break;
    }
  }
}
} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  FuzzedDataProvider input(data, size);
  const int type = input.ConsumeIntegralInRange<int>(0, 19);
  const auto status = input.ConsumeBool() ? input.PickValueInArray<std::uint32_t>({ 200, 202, 400, 404, 429, 500 })
                                          : input.ConsumeIntegralInRange<std::uint32_t>(0, 999);
  const bool failed_before = input.ConsumeIntegralInRange<int>(0, 15) == 0;
  const auto body = input.ConsumeRemainingBytesAsString();
  const auto already = failed_before ? errc::make_error_code(errc::common::ambiguous_timeout) : std::error_code{};
  if (type <= 8) {
    check_one(type, status, body, already);
  } else {
    check_collections_and_indexes(type - 9, status, body, already);
  }
  check_settings_reader(body);
  return 0;
}
