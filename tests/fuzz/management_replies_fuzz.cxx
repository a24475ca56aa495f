// Replies of the bucket, cluster and analytics management requests: whatever the status and the body,
// make_response returns a record and raises nothing; an error already in the context passes
// through; a parsing failure leaves every data field at its default; a success comes only from
// a status the type accepts, and what it read is consistent with the body.

#include "core/error_codes.hxx"
#include "core/management/analytics_link_reply.hxx"
#include "core/management/bucket_settings.hxx"
#include "core/management/eventing_error.hxx"
#include "core/management/eventing_function.hxx"
#include "core/management/eventing_status.hxx"
#include "core/management/json_record.hxx"
#include "core/management/rbac_json.hxx"
#include "core/operations/management/analytics_dataset_create.hxx"
#include "core/operations/management/analytics_dataset_drop.hxx"
#include "core/operations/management/analytics_dataset_get_all.hxx"
#include "core/operations/management/analytics_dataverse_create.hxx"
#include "core/operations/management/analytics_dataverse_drop.hxx"
#include "core/operations/management/analytics_get_pending_mutations.hxx"
#include "core/operations/management/analytics_index_create.hxx"
#include "core/operations/management/analytics_index_drop.hxx"
#include "core/operations/management/analytics_index_get_all.hxx"
#include "core/operations/management/analytics_link_connect.hxx"
#include "core/operations/management/analytics_link_create.hxx"
#include "core/operations/management/analytics_link_drop.hxx"
#include "core/operations/management/analytics_link_get_all.hxx"
#include "core/operations/management/bucket_create.hxx"
#include "core/operations/management/bucket_describe.hxx"
#include "core/operations/management/bucket_drop.hxx"
#include "core/operations/management/bucket_flush.hxx"
#include "core/operations/management/bucket_get.hxx"
#include "core/operations/management/bucket_get_all.hxx"
#include "core/operations/management/bucket_update.hxx"
#include "core/operations/management/change_password.hxx"
#include "core/operations/management/cluster_describe.hxx"
#include "core/operations/management/cluster_developer_preview_enable.hxx"
#include "core/operations/management/eventing_deploy_function.hxx"
#include "core/operations/management/eventing_drop_function.hxx"
#include "core/operations/management/eventing_get_all_functions.hxx"
#include "core/operations/management/eventing_get_function.hxx"
#include "core/operations/management/eventing_get_status.hxx"
#include "core/operations/management/eventing_pause_function.hxx"
#include "core/operations/management/eventing_upsert_function.hxx"
#include "core/operations/management/group_drop.hxx"
#include "core/operations/management/group_get.hxx"
#include "core/operations/management/group_get_all.hxx"
#include "core/operations/management/group_upsert.hxx"
#include "core/operations/management/role_get_all.hxx"
#include "core/operations/management/search_get_stats.hxx"
#include "core/operations/management/search_index_analyze_document.hxx"
#include "core/operations/management/search_index_control.hxx"
#include "core/operations/management/search_index_drop.hxx"
#include "core/operations/management/search_index_get.hxx"
#include "core/operations/management/search_index_get_all.hxx"
#include "core/operations/management/search_index_get_documents_count.hxx"
#include "core/operations/management/search_index_upsert.hxx"
#include "core/operations/management/user_drop.hxx"
#include "core/operations/management/user_get.hxx"
#include "core/operations/management/user_get_all.hxx"
#include "core/operations/management/user_upsert.hxx"
#include "core/operations/management/view_index_drop.hxx"
#include "core/operations/management/view_index_get.hxx"
#include "core/operations/management/view_index_get_all.hxx"
#include "core/operations/management/view_index_upsert.hxx"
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
  // The body is parsed here apart from any request, so the reader sees each input whatever status
  // was drawn. A body with no JSON value has nothing to convert and ends the function.
  const auto value = json_of(body);
  if (!value) {
    return;
  }
  // Only reply_shape_error is caught. Any other exception, such as a type error from the JSON
  // library, leaves the function and ends the run, which is how "nothing else" is enforced.
  try {
    const auto settings = value->get<core::management::bucket::bucket_settings>();
    // This check comes before the name is read because `at` on a value that is no object throws an
    // exception the handler below does not take.
    check(value->is_object(), "settings come only from an object");
    check(settings.name == value->at("name").get<std::string>(), "the name is the one of the body");
  } catch (const core::management::reply_shape_error&) {
  }
}

// Runs one request type against the fuzzed reply and returns the typed response, so callers test
// only what is particular to that type. A request needs a make_response callable on a const
// object, and its response needs a ctx member. Requests are mostly passed default-constructed; a
// caller fills in fields only where its checks depend on them.
template<typename Request>
auto
decode(const Request& request, std::uint32_t status, const std::string& body, std::error_code already)
{
  core::http_error_context ctx{};
  ctx.ec = already;
  // A fixed marker that has to come back in the response. It shows that make_response hands on the
  // context it was given instead of building a fresh one, on failures as well as successes.
  ctx.client_context_id = "fuzz";
  // The context is moved away here, so the checks below look at response.ctx and must not go back
  // to ctx.
  auto response = request.make_response(std::move(ctx), tarnwick::fuzz::http_reply(status, body));
  check(response.ctx.client_context_id == "fuzz", "the context is kept");
  // With an earlier error, no status or body may replace it: a 404 reply after a timeout must
  // still report the timeout. Without one, nothing is asked here, since the right code depends on
  // the request type.
  if (already) {
    check(response.ctx.ec == already, "an error already there passes through");
  }
  return response;
}

// Picks one bucket or cluster request by type, 0 to 7 by case and anything else by the default.
// The checks are implications written as disjunctions: `!ok(r) || X` means that a success requires
// X, and `ok(r) || Y` means that a failure requires Y. For a create that succeeds on a 404,
// `!ok(r)` and both status tests are false, so the check fails. They run one way only: a 200 that
// ends in an error breaks none of them.
void
check_one(int type, std::uint32_t status, const std::string& body, std::error_code already)
{
  const auto parsing = errc::make_error_code(errc::common::parsing_failure);
  const auto ok = [&](const auto& response) { return !response.ctx.ec; };
  switch (type) {
    case 0: {
      auto r = decode(bucket_create_request{}, status, body, already);
      check(!ok(r) || status == 200 || status == 202, "create succeeds on 200 and 202 only");
      // The two message checks cover different mistakes: the first forbids text left over from a
      // body that could not be read, the second forbids text taken from a reply with another
      // status, such as a 500.
      check(r.ctx.ec != parsing || r.error_message.empty(), "no message with a parsing failure");
      check(r.error_message.empty() || status == 400, "messages come from a 400");
      break;
    }
    case 1: {
      auto r = decode(bucket_update_request{}, status, body, already);
      check(!ok(r) || status == 200 || status == 202, "update succeeds on 200 and 202 only");
      // Create and update accept the same statuses, so this check is what tells their error
      // mapping apart: a refusal text that means an existing bucket for a create must not be
      // mapped that way for an update.
      check(r.ctx.ec != errc::management::bucket_exists, "update never reports an existing bucket");
      check(r.bucket.name.empty(), "update reads no settings");
      break;
    }
    case 2: {
      auto r = decode(bucket_get_request{}, status, body, already);
      check(!ok(r) || status == 200, "get succeeds on 200 only");
      check(ok(r) || r.bucket.name.empty(), "a failed get holds no settings");
      if (ok(r)) {
        // The body is parsed a second time and compared with the record, so the expected name does
        // not come from the code under test. It relies on a success implying a body that parses
        // and has a string name; `at` and `get` throw when the name is absent or of another type.
        check(json_of(body)->at("name").get<std::string>() == r.bucket.name, "the name is the body's");
      }
      break;
    }
    case 3: {
      auto r = decode(bucket_get_all_request{}, status, body, already);
      check(!ok(r) || status == 200, "get all succeeds on 200 only");
      check(ok(r) || r.buckets.empty(), "a failed get all holds no buckets");
      if (ok(r)) {
        // For an array, size() is the number of elements, so two elements with the same name must
        // still give two records: none may be merged, skipped or added.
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
      // The text is searched for in the raw body, not in a parsed field, so it may stand anywhere
      // in the reply. A 400 without it has to end in some other error.
      check(r.ctx.ec != errc::management::bucket_not_flushable ||
              (status == 400 && body.find("Flush is disabled") != std::string::npos),
            "not flushable only when the 400 says so");
      break;
    }
    case 6: {
      auto r = decode(bucket_describe_request{}, status, body, already);
      check(!ok(r) || status == 200, "describe: 200 only");
      check(ok(r) || r.info.server_groups.empty(), "a failed describe is empty");
      // Counts the nodes filed under groups, to compare them with the total the record reports.
      // After a failed describe the map is empty, so the loop adds nothing and the comparison
      // below holds with 0.
      std::uint64_t nodes = 0;
      for (const auto& [name, group] : r.info.server_groups) {
        // The name is held twice, as the map key and inside the group, and each node repeats it
        // once more. All three must agree, or a lookup by key would return a group that calls
        // itself something else.
        check(name == group.name, "a group is filed under its name");
        for (const auto& node : group.nodes) {
          check(node.server_group == name, "a node names its group");
          ++nodes;
        }
      }
      // An inequality because an entry may be counted without being filed in a group: 3 entries
      // with 2 filed nodes pass, while 2 entries with 3 filed nodes mean that one was filed twice
      // or made up.
      check(nodes <= r.info.number_of_nodes, "no more nodes than entries");
      for (const auto& capability : r.info.bucket_capabilities) {
        // Normalising a name that is already normalised must change nothing, so a difference here
        // means that a raw name reached the record.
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
    // The entry point sends types 0 to 8 here, so 8 is the value that lands in this branch.
    default:
      check(decode(cluster_developer_preview_enable_request{}, status, body, already).ctx.ec || status == 200,
            "developer preview: 200 only");
      break;
  }
}

// The search index requests on the same reply: a success only from a 200 whose "status" is "ok"
// (stats: from any 200), and nothing read into a failure but the reply's texts.
void
check_search_replies(std::uint32_t status, const std::string& body, std::error_code already)
{
  const auto ok = [](const auto& response) { return !response.ctx.ec; };
  // Decides from the body alone whether the service said ok. The tests are ordered so that
  // `contains` and `at` run only on an object. Comparing the JSON value directly with "ok" is
  // false for a number or null and does not throw, so no type test is needed. The callers put the
  // status first, so the body is parsed again only for a successful 200.
  const auto said_ok = [&body]() {
    const auto value = json_of(body);
    return value && value->is_object() && value->contains("status") && value->at("status") == "ok";
  };
  {
    search_index_upsert_request request{};
    // The index gets a name because the success check below demands a non-empty r.name; a default
    // request would have none to give.
    request.index.name = "i";
    auto r = decode(request, status, body, already);
    check(!ok(r) || (status == 200 && said_ok() && !r.name.empty()), "upsert: a 200 saying ok only");
    check(ok(r) || (r.name.empty() && r.uuid.empty()), "a failed upsert names no index");
  }
  {
    auto r = decode(search_index_get_request{}, status, body, already);
    check(!ok(r) || (status == 200 && said_ok()), "get: a 200 saying ok only");
    check(ok(r) || r.index.name.empty(), "a failed get holds no definition");
  }
  {
    auto r = decode(search_index_get_all_request{}, status, body, already);
    check(!ok(r) || (status == 200 && said_ok()), "get all: a 200 saying ok only");
    check(ok(r) || (r.indexes.empty() && r.impl_version.empty()), "a failed get all holds no definitions");
  }
  check(!ok(decode(search_index_drop_request{}, status, body, already)) || (status == 200 && said_ok()),
        "drop: a 200 saying ok only");
  check(!ok(decode(search_index_control_query_request{}, status, body, already)) || (status == 200 && said_ok()),
        "control: a 200 saying ok only");
  {
    auto r = decode(search_get_stats_request{}, status, body, already);
    // An equality, unlike the one-way checks around it: a 200 must succeed even if its body is
    // empty or not JSON. With status 200, body "{" and no earlier error, the request has to
    // succeed and stats has to be "{" unchanged.
    check(ok(r) == (status == 200 && !already), "service stats: every 200 and nothing else");
    check(ok(r) ? r.stats == body : r.stats.empty(), "service stats: the body of a 200");
  }
  {
    auto r = decode(search_index_get_stats_request{}, status, body, already);
    check(ok(r) == (status == 200 && !already), "index stats: every 200 and nothing else");
    check(ok(r) ? r.stats == body : r.stats.empty(), "index stats: the body of a 200");
  }
  {
    auto r = decode(search_index_get_documents_count_request{}, status, body, already);
    check(!ok(r) || (status == 200 && said_ok()), "count: a 200 saying ok only");
    // The count is a plain number with no separate absent state, so a failure must leave it at 0
    // rather than at a value read before the error was found.
    check(ok(r) || r.count == 0, "a failed count is 0");
  }
  {
    auto r = decode(search_index_analyze_document_request{}, status, body, already);
    // Saying ok is not enough here: a reply with status ok but nothing to show as analysis must be
    // an error, not a success with an empty text.
    check(!ok(r) || (status == 200 && said_ok() && !r.analysis.empty()), "analyze: a 200 saying ok only");
    check(ok(r) || r.analysis.empty(), "a failed analysis holds none");
  }
}

// The access-control replies, every type over the same input: success only from the status the
// type accepts, nothing read with a failure, refusal messages only from a 400, and the records
// as their readers promise them (no empty narrowing, no password, a user's own roles among its
// effective ones).
bool
narrowing_holds(const core::management::rbac::role& r)
{
  // A narrowing is either absent or has text. A present but empty string fails, so users of a role
  // can test for presence alone. The three fields are judged separately; nothing here requires a
  // bucket when a scope is set.
  const auto absent_or_filled = [](const auto& text) { return !text || !text->empty(); };
  return absent_or_filled(r.bucket) && absent_or_filled(r.scope) && absent_or_filled(r.collection);
}

// Holds for a default-constructed user too, with no password and 0 roles against 0, so it can be
// applied to a response without asking first whether the request succeeded.
void
check_user(const core::management::rbac::user_and_metadata& user)
{
  check(!user.password, "a password is never read");
  // Only the sizes are compared: 2 own roles with 1 effective role fail, but 2 own roles with 2
  // unrelated effective ones would pass.
  check(user.roles.size() <= user.effective_roles.size(), "a user's own roles are among its effective ones");
  for (const auto& r : user.effective_roles) {
    check(narrowing_holds(r), "no empty bucket, scope or collection");
  }
}

void
check_rbac(std::uint32_t status, const std::string& body, std::error_code already)
{
  namespace rbac = core::management::rbac;
  const auto ok = [](const auto& response) { return !response.ctx.ec; };
  const auto parsing = errc::make_error_code(errc::common::parsing_failure);
  const auto invalid = errc::make_error_code(errc::common::invalid_argument);
  // The braced list copies the two error codes out of the temporary responses, so they outlive the
  // responses during the loop. Both elements must have the same type for the list to be deduced.
  for (const auto& r : { decode(group_drop_request{}, status, body, already).ctx.ec,
                         decode(user_drop_request{}, status, body, already).ctx.ec }) {
    check(r || status == 200, "drop: 200 only");
  }
  // One way only: a 404 may carry another error, for instance one that was in the context before,
  // but this error may not come from any other status.
  check(decode(group_drop_request{}, status, body, already).ctx.ec != errc::management::group_not_found ||
          status == 404,
        "no group only on a 404");
  {
    auto r = decode(group_get_request{}, status, body, already);
    check(!ok(r) || status == 200, "group get: 200 only");
    check(ok(r) || (r.group.name.empty() && r.group.roles.empty()), "a failed group get holds no group");
    if (ok(r)) {
      // The expected name is the body's "id", not anything from the request, which is
      // default-constructed here.
      check(json_of(body)->at("id").get<std::string>() == r.group.name, "the group is the body's");
    }
  }
  {
    auto r = decode(group_get_all_request{}, status, body, already);
    check(!ok(r) || status == 200, "group get all: 200 only");
    check(ok(r) || r.groups.empty(), "a failed listing holds no group");
    if (ok(r)) {
      check(json_of(body)->size() == r.groups.size(), "one group per element");
    }
  }
  {
    auto r = decode(user_get_request{}, status, body, already);
    check(!ok(r) || status == 200, "user get: 200 only");
    check(ok(r) || (r.user.username.empty() && r.user.effective_roles.empty()), "a failed user get holds no user");
    // Applied after failures as well. The check above then requires effective_roles to be empty,
    // so the size comparison in check_user also forces the user's own roles to be empty.
    check_user(r.user);
  }
  {
    auto r = decode(user_get_all_request{}, status, body, already);
    check(!ok(r) || status == 200, "user get all: 200 only");
    check(ok(r) || r.users.empty(), "a failed listing holds no user");
    if (ok(r)) {
      check(json_of(body)->size() == r.users.size(), "one user per element");
    }
    for (const auto& user : r.users) {
      check_user(user);
    }
  }
  // Groups and users share the rule, so their error lists are copied out and tested in one loop.
  // The checks that also need the error code follow below, for the user upsert.
  for (const auto& errors : { decode(group_upsert_request{}, status, body, already).errors,
                              decode(user_upsert_request{}, status, body, already).errors }) {
    check(errors.empty() || status == 400, "refusal messages come from a 400");
  }
  {
    auto r = decode(user_upsert_request{}, status, body, already);
    check(!ok(r) || status == 200, "upsert: 200 only");
    // This also covers an error from before: the context then keeps its timeout, which is not
    // invalid_argument, so a 400 full of messages must still leave errors empty.
    check(r.errors.empty() || r.ctx.ec == invalid, "messages go with invalid_argument");
    check(r.ctx.ec != parsing || r.errors.empty(), "no messages with a parsing failure");
  }
  {
    auto r = decode(role_get_all_request{}, status, body, already);
    check(!ok(r) || status == 200, "role listing: 200 only");
    check(ok(r) || r.roles.empty(), "a failed listing holds no role");
    for (const auto& role : r.roles) {
      check(narrowing_holds(role), "no empty bucket, scope or collection");
    }
  }
  {
    auto r = decode(change_password_request{}, status, body, already);
    check(!ok(r) || status == 200, "change password: 200 only");
    check(r.ctx.ec != errc::common::feature_not_available ||
            (status == 400 && body.find("Not allowed on this version of cluster") != std::string::npos),
          "not available only when the 400 says so");
  }
  // Runs the user reader directly on the body, so it is reached on inputs whose status makes
  // user_get_request fail before reading. Valid JSON that is no object, such as a number, must be
  // refused with reply_shape_error; another exception type is not caught.
  if (const auto value = json_of(body); value) {
    try {
      check_user(value->get<rbac::user_and_metadata>());
      check(value->is_object(), "a user comes only from an object");
    } catch (const core::management::reply_shape_error&) {
    }
  }
}

// The analytics link replies: a success is an empty 200 (not for a statement), a JSON object whose
// status is "success", or a 200 listing array; a failed listing holds no link; no listed link
// carries a secret.
void
check_link_reply(int type, std::uint32_t status, const std::string& body, std::error_code already)
{
  using namespace core::management::analytics;
  const auto value = json_of(body);
  // Here the value is converted with `get`, which throws on a non-string, so is_string has to come
  // before it. The HTTP status plays no part: a 500 whose body says "success" satisfies this
  // condition.
  const bool says_success = value && value->is_object() && value->contains("status") &&
                            value->at("status").is_string() && value->at("status").get<std::string>() == "success";
  // Create, drop and the listing accept this as success. Connect does not, because it is sent as a
  // statement and a statement's answer has to state its status.
  const bool empty_200 = status == 200 && body.empty();
  // The type is reduced to four branches, so each value from 0 to 19 tests one link request next
  // to its other checks: 9 gives 1, the connect request, and 19 gives 3, the listing.
  switch (type % 4) {
    case 0: {
      auto r = decode(analytics_link_create_request<s3_external_link>{}, status, body, already);
      check(r.ctx.ec || empty_200 || says_success, "create: success only when the reply says so");
      break;
    }
    case 1: {
      auto r = decode(analytics_link_connect_request{}, status, body, already);
      check(r.ctx.ec || says_success, "connect: success only from a success status");
      break;
    }
    case 2: {
      auto r = decode(analytics_link_drop_request{}, status, body, already);
      check(r.ctx.ec || empty_200 || says_success, "drop: success only when the reply says so");
      break;
    }
    default: {
      auto r = decode(analytics_link_get_all_request{}, status, body, already);
      check(r.ctx.ec || empty_200 || says_success || (status == 200 && value && value->is_array()),
            "listing: success only from a 200 array or a success status");
      check(!r.ctx.ec || (r.remote_links.empty() && r.s3_links.empty() && r.azure_blob_links.empty()),
            "a failed listing holds no link");
      // The link loops need no test for success, since the check above makes the lists empty after
      // a failure.
      for (const auto& link : r.remote_links) {
        check(!link.password && !link.client_key, "no remote secret read back");
      }
      for (const auto& link : r.s3_links) {
        // The two secrets are tested differently because the key is a plain string, where empty
        // means not read, while the token is optional and has to be absent.
        check(link.secret_access_key.empty() && !link.session_token, "no S3 secret read back");
      }
      for (const auto& link : r.azure_blob_links) {
        check(!link.account_key && !link.shared_access_signature && !link.connection_string,
              "no Azure secret read back");
      }
      break;
    }
  }
}

// The analytics statement replies: a success only with the status "success"; a parsing failure
// keeps nothing but the context; a code rule decides only when the reply holds its code; listed
// records only with a success. Pending mutations: counts only from a 200.
template<typename Response>
void
check_statement_reply(const Response& r, std::uint32_t rule_code, std::error_code rule_ec)
{
  const auto parsing = errc::make_error_code(errc::common::parsing_failure);
  // With an error in the context the status is free, so a reply that names its own failure may
  // keep that text. Without one, only "success" is accepted.
  check(r.ctx.ec || r.status == "success", "a success says so");
  check(r.ctx.ec != parsing || (r.status.empty() && r.errors.empty()), "a parsing failure keeps nothing");
  check(r.errors.empty() || r.status != "success", "problems only from a failure");
  // Looks through the whole list, since the deciding problem need not be the first. For a
  // dataverse create, dataverse_exists is accepted only if some problem has code 24039; a list
  // holding just 24034 fails the check.
  bool holds_rule_code = false;
  for (const auto& problem : r.errors) {
    holds_rule_code = holds_rule_code || problem.code == rule_code;
  }
  check(r.ctx.ec != rule_ec || holds_rule_code, "a rule's code only when the reply holds it");
}

// Pairs each statement request with the one problem code that may lead to its specific error, and
// leaves the comparison to check_statement_reply. A code changed in a request's mapping has to be
// changed here as well.
void
check_analytics(int type, std::uint32_t status, const std::string& body, std::error_code already)
{
  using errc::analytics;
  // Generic because the expected errors come from two enumerations: the dataverse and dataset
  // rules use the analytics one, the index rules the common one.
  const auto ec = [](auto e) { return errc::make_error_code(e); };
  switch (type) {
    case 0:
      check_statement_reply(
        decode(analytics_dataverse_create_request{}, status, body, already), 24039, ec(analytics::dataverse_exists));
      break;
    case 1:
      check_statement_reply(
        decode(analytics_dataverse_drop_request{}, status, body, already), 24034, ec(analytics::dataverse_not_found));
      break;
    case 2:
      check_statement_reply(
        decode(analytics_dataset_create_request{}, status, body, already), 24040, ec(analytics::dataset_exists));
      break;
    case 3:
      check_statement_reply(
        decode(analytics_dataset_drop_request{}, status, body, already), 24025, ec(analytics::dataset_not_found));
      break;
    case 4: {
      auto r = decode(analytics_dataset_get_all_request{}, status, body, already);
      // A listing has no problem code of its own to pass. With 0 as the rule code,
      // dataset_not_found is refused unless the reply itself lists a problem with code 0.
      check_statement_reply(r, 0, ec(analytics::dataset_not_found));
      check(r.datasets.empty() || !r.ctx.ec, "datasets only from a success");
      break;
    }
    case 5:
      check_statement_reply(
        decode(analytics_index_create_request{}, status, body, already), 24048, ec(errc::common::index_exists));
      break;
    case 6:
      check_statement_reply(
        decode(analytics_index_drop_request{}, status, body, already), 24047, ec(errc::common::index_not_found));
      break;
    case 7: {
      auto r = decode(analytics_index_get_all_request{}, status, body, already);
      check_statement_reply(r, 0, ec(errc::common::index_not_found));
      check(r.indexes.empty() || !r.ctx.ec, "indexes only from a success");
      break;
    }
    default: {
      // Kept out of check_statement_reply because its rule is the reverse: a successful reply here
      // is a 200 with an empty status, where a statement must say "success".
      auto r = decode(analytics_get_pending_mutations_request{}, status, body, already);
      check(!r.ctx.ec || r.stats.empty(), "counts only from a success");
      check(r.ctx.ec || (status == 200 && r.status.empty() && r.errors.empty()), "a success is a 200");
      for (const auto& [key, count] : r.stats) {
        // Each count is filed under one joined key, so a key without a dot would have lost either
        // the dataverse or the dataset.
        check(key.find('.') != std::string::npos, "a key names dataverse and dataset");
      }
      break;
    }
  }
}

// Scopes, collections and query indexes: a change holds a uid only when it succeeded, a failed
// listing holds nothing, and an index statement succeeds exactly when the service said "success".
void
check_collections_and_indexes(int type, std::uint32_t status, const std::string& body, std::error_code already)
{
  const auto ok = [&](const auto& response) { return !response.ctx.ec; };
  // The uid is tested against 0 because it has no absent state. A success may still hold 0; only a
  // failure with another value is refused.
  const auto uid_only_on_success = [&](const auto& r) {
    check(ok(r) || r.uid == 0, "a failed change holds no uid");
    check(!ok(r) || status == 200, "a change succeeds on 200 only");
  };
  const auto said_success = [&](const auto& r) {
    // An equality, so it also covers an error that was there before: the request then fails, and
    // r.status may not say "success" even if the body does. The HTTP status is not looked at,
    // unlike in the two listings below.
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
      // One way only, unlike said_success: a reply that says "success" may still fail, for
      // instance when its status is not 200.
      check(!ok(r) || (status == 200 && r.status == "success"), "a listing succeeds on a 200 success only");
      break;
    }
    // Reached with type 10, the highest value the entry point passes.
    default: {
      auto r = decode(query_index_get_all_deferred_request{}, status, body, already);
      check(ok(r) || r.index_names.empty(), "a failed listing holds no name");
      check(!ok(r) || (status == 200 && r.status == "success"), "a listing succeeds on a 200 success only");
      break;
    }
  }
}

// The eventing and design document replies: an action succeeds only on a success status and
// without an error body, a refusal by name carries the service's account, a failed read holds
// nothing, and what is kept of a listing belongs to what was asked for.
void
check_eventing_and_design_documents(std::uint32_t status, const std::string& body, std::error_code already)
{
  // The whole 2xx range counts, so 204 and 299 are accepted and 300 is not.
  const auto success = status >= 200 && status < 300;
  // Takes any eventing request whose response has an error member. A problem read from the body
  // must set the context's error even on a 200, so a caller that looks only at ctx.ec does not
  // miss it.
  const auto action = [&](auto request) {
    auto r = decode(request, status, body, already);
    check(!r.error || r.ctx.ec, "a problem comes with an error");
    check(r.ctx.ec || success, "an action succeeds on a success status only");
  };
  action(eventing_deploy_function_request{});
  action(eventing_pause_function_request{});
  action(eventing_drop_function_request{});
  action(eventing_upsert_function_request{});
  auto got = decode(eventing_get_function_request{}, status, body, already);
  check(!got.ctx.ec || got.function.name.empty(), "a failed get holds no function");
  eventing_get_all_functions_request all{};
  // Bucket and scope are set so that there is something to filter by. A function of bucket "b" in
  // scope "t" must be left out of the result, while one in "b" and "s" may stay.
  all.bucket = "b";
  all.scope = "s";
  auto listed = decode(all, status, body, already);
  check(!listed.ctx.ec || listed.functions.empty(), "a failed listing holds no function");
  for (const auto& f : listed.functions) {
    check(f.function_scope.bucket == "b" && f.function_scope.scope == "s", "only the requested scope is kept");
  }
  auto state = decode(eventing_get_status_request{}, status, body, already);
  check(!state.ctx.ec || (state.status.functions.empty() && state.status.num_eventing_nodes == 0),
        "a failed status holds nothing");
  // The result is discarded: the only question is whether a body of unexpected shape raises
  // something other than reply_shape_error.
  if (const auto value = json_of(body); value) {
    try {
      (void)core::management::eventing_error_from_body(*value);
    } catch (const core::management::reply_shape_error&) {
    }
  }

  check(decode(view_index_drop_request{}, status, body, already).ctx.ec || status == 200, "drop: 200 only");
  // 201 is not among the preferred statuses of the entry point, so it is reached only when the
  // status is drawn from 0 to 999.
  check(decode(view_index_upsert_request{}, status, body, already).ctx.ec || status == 200 || status == 201,
        "upsert: 200 and 201 only");
  view_index_get_request get{};
  get.bucket_name = "b";
  // The name is set so that a success can be tied to the request. After a failure nothing is asked
  // of the document.
  get.document_name = "d";
  auto document = decode(get, status, body, already);
  check(document.ctx.ec || document.document.name == "d", "a document read is the one asked for");
  view_index_get_all_request ddocs{};
  ddocs.bucket_name = "b";
  ddocs.ns = core::design_document_namespace::production;
  auto documents = decode(ddocs, status, body, already);
  check(!documents.ctx.ec || documents.design_documents.empty(), "a failed listing holds no document");
  for (const auto& d : documents.design_documents) {
    // Applies to each row that was kept: a development document, or a row without a revision, must
    // not appear in a production listing.
    check(d.ns == core::design_document_namespace::production && d.rev.has_value(), "production rows with revisions");
  }
}
} // namespace

// Turns one fuzzer input into a request choice, a status, an optional earlier error and a body,
// then runs the checks on them. Everything is local and derived from the bytes, so the same input
// repeats the same checks.
extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  FuzzedDataProvider input(data, size);
  // FuzzedDataProvider takes integers from the end of the data, so this choice is the last byte:
  // 29 gives 29 % 20 = 9. The order of the draws and their ranges fix how a saved input is read;
  // changing either gives existing corpus files another meaning.
  const int type = input.ConsumeIntegralInRange<int>(0, 19);
  // Half of the draws use statuses the requests treat specially, which a uniform draw from 0 to
  // 999 would seldom hit. The other half keeps unexpected values in play, including 0.
  const auto status = input.ConsumeBool() ? input.PickValueInArray<std::uint32_t>({ 200, 202, 400, 404, 429, 500 })
                                          : input.ConsumeIntegralInRange<std::uint32_t>(0, 999);
  // One value in 16, so most inputs get past the earlier error and reach the decoding. Exhausted
  // data yields the lowest value, so an empty input has type 0, status 0, an empty body and this
  // flag set.
  const bool failed_before = input.ConsumeIntegralInRange<int>(0, 15) == 0;
  // Drawn last because it takes whatever is left. As the control values come from the end, the
  // body is the front of the input, and a sample reply can serve as a seed with a few bytes
  // appended.
  const auto body = input.ConsumeRemainingBytesAsString();
  const auto already = failed_before ? errc::make_error_code(errc::common::ambiguous_timeout) : std::error_code{};
  // Types 9 to 19 become 0 to 10 for the two functions below. In check_analytics 8, 9 and 10 share
  // the default; in check_collections_and_indexes only 10 reaches it. A new case there needs a
  // higher upper bound in the draw above.
  if (type <= 8) {
    check_one(type, status, body, already);
  } else {
    check_analytics(type - 9, status, body, already);
    check_collections_and_indexes(type - 9, status, body, already);
  }
  // From here on the checks run for each input whatever its type, so one body is tried against
  // many readers. Only the link check still uses the type.
  check_settings_reader(body);
  check_search_replies(status, body, already);
  check_rbac(status, body, already);
  check_link_reply(type, status, body, already);
  check_eventing_and_design_documents(status, body, already);
  return 0;
}
