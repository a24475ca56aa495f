/*
 * Reads index statement answers and catalogue entries out of JSON, and reduces the error entries
 * of a failed statement to one error code. For a create or a drop, all entries are gone through
 * first and noted in entry_flags; decide then picks by a fixed precedence, so the order of the
 * entries does not matter among the flags. When no condition was noted, the HTTP status and body
 * give the code.
 */
#include "core/management/query_index.hxx"

#include "core/error_codes.hxx"
#include "core/management/error_helpers.hxx"
#include "core/management/json_record.hxx"

namespace tarnwick::core::management::query {
namespace {
constexpr std::string_view index_limit_reached{
  "Limit for number of indexes that can be created per scope has been reached"
};

// What the entries of a refused create or drop say, flag by flag; a flag once set stays set.
struct entry_flags
{
  bool index{ false };
  bool bucket{ false };
  bool collection{ false };
  bool scope{ false };
  bool credentials{ false };
  std::optional<std::error_code> limit{};

  // A missing keyspace is taken for the bucket unless the message says "missing_collection", so a
  // 12003 entry with that text ends as collection_not_found and one without it as
  // bucket_not_found.
  void missing_keyspace(std::string_view message)
  {
    if (text_contains(message, "missing_collection")) {
      collection = true;
    } else {
      bucket = true;
    }
  }

  void credentials_of(std::string_view message)
  {
    if (text_contains(message, "User does not have credentials")) {
      credentials = true;
    }
  }

  // The codes that mean the same to a create and a drop: a missing keyspace or scope, refused
  // credentials. False, and nothing noted, for any other code.
  bool keyspace_or_credentials(const query_error_entry& entry)
  {
    switch (entry.code) {
      case 12003:
        missing_keyspace(entry.message);
        return true;
      case 12021:
        scope = true;
        return true;
      case 13014:
        // The entry counts as handled even when its message lacks the credentials phrase. No flag
        // is set then, and if nothing else was noted the HTTP status decides.
        credentials_of(entry.message);
        return true;
      default:
        return false;
    }
  }

  // index first, then bucket, collection, scope, credentials and a limit
  [[nodiscard]] std::error_code decide(std::error_code index_code,
                                       bool ignore_index,
                                       std::uint32_t http_status,
                                       std::string_view body) const
  {
    if (index) {
      // An ignored index condition makes the whole statement a success, and the flags below are
      // not looked at.
      return ignore_index ? std::error_code{} : index_code;
    }
    if (bucket) {
      return errc::make_error_code(errc::common::bucket_not_found);
    }
    if (collection) {
      return errc::make_error_code(errc::common::collection_not_found);
    }
    if (scope) {
      return errc::make_error_code(errc::common::scope_not_found);
    }
    if (credentials) {
      return errc::make_error_code(errc::common::authentication_failure);
    }
    if (limit) {
      return *limit;
    }
    // an answer that did not succeed is an error, with entries or without
    return error_code_for_http_status(http_status, body);
  }
};
} // namespace

index_statement_reply
read_index_statement_reply(const utils::json::value& reply)
{
  const json_record record{ reply, "reply" };
  index_statement_reply result{};
  result.status = record.text("status");
  // On success "errors" is not read at all, so a malformed one cannot make a successful answer
  // throw.
  if (result.succeeded()) {
    return result;
  }
  record.each("errors", false, [&result](const utils::json::value& element) {
    const json_record entry{ element, "error entry" };
    // The unsigned check has to come first, since number_as takes any number and cuts it to fit:
    // without it a code of 1.5 would be read as 1 and -1 as the largest 64-bit value. With it both
    // throw.
    result.errors.push_back(
      { number_as<std::uint64_t>(entry.required("code", json_kind::unsigned_integer), "code"), entry.text("msg") });
  });
  return result;
}

query_index
read_query_index(const utils::json::value& entry)
{
  const json_record record{ entry, "index" };
  query_index index{};
  index.type = record.text("using");
  index.name = record.text("name");
  index.state = record.text("state");
  index.is_primary = record.optional_boolean("is_primary").value_or(false);
  index.condition = record.optional_text("condition");
  index.partition = record.optional_text("partition");
  record.each("index_key", true, [&index](const utils::json::value& key) {
    index.index_key.push_back(text_of(key, "index_key"));
  });
  // The meaning of "keyspace_id" depends on "bucket_id". With keyspace "a" alone, "a" is the
  // bucket and scope and collection stay unset; with bucket "a", scope "s" and keyspace "c", "c"
  // is the collection. An empty "bucket_id" is treated like an absent one.
  auto bucket_id = record.optional_text("bucket_id").value_or(std::string{});
  auto scope_id = record.optional_text("scope_id").value_or(std::string{});
  auto keyspace_id = record.optional_text("keyspace_id").value_or(std::string{});
  if (bucket_id.empty()) {
    index.bucket_name = std::move(keyspace_id);
  } else {
    index.bucket_name = std::move(bucket_id);
    index.scope_name = std::move(scope_id);
    index.collection_name = std::move(keyspace_id);
  }
  return index;
}

std::error_code
index_create_error(const std::vector<query_error_entry>& errors,
                   bool ignore_if_exists,
                   std::uint32_t http_status,
                   std::string_view body)
{
  entry_flags flags{};
  for (const auto& entry : errors) {
    if (flags.keyspace_or_credentials(entry)) {
      continue;
    }
    switch (entry.code) {
      case 4300:
        flags.index = true;
        break;
      case 5000:
        // Code 5000 does not settle the condition by itself, so the message text does. The three
        // tests are independent: one message may note several conditions, and decide's order then
        // chooses between them.
        if (line_holds_in_order(entry.message, "Index ", "already exist")) {
          flags.index = true;
        }
        if (text_contains(entry.message, "Bucket Not Found")) {
          flags.bucket = true;
        }
        if (text_contains(entry.message, index_limit_reached)) {
          // the one answer that tells a caller the scope holds as many indexes as it may
          flags.limit = errc::make_error_code(errc::common::quota_limited);
        }
        break;
      default:
        flags.limit = query_index_limit_error(entry.code, entry.message);
        break;
    }
  }
  return flags.decide(errc::make_error_code(errc::common::index_exists), ignore_if_exists, http_status, body);
}

std::error_code
index_drop_error(const std::vector<query_error_entry>& errors,
                 bool ignore_if_does_not_exist,
                 std::uint32_t http_status,
                 std::string_view body)
{
  entry_flags flags{};
  for (const auto& entry : errors) {
    if (flags.keyspace_or_credentials(entry)) {
      continue;
    }
    switch (entry.code) {
      case 5000:
        if (line_holds_in_order(entry.message, "Index ", "Not Found")) {
          flags.index = true;
        }
        break;
      case 12004:
      case 12016:
        // These two codes mean a missing index whatever the message says, unlike 5000 above. With
        // ignore_if_does_not_exist set, a drop answered by 12004 therefore ends without an error.
        flags.index = true;
        break;
      default:
        flags.limit = query_index_limit_error(entry.code, entry.message);
        break;
    }
  }
  return flags.decide(
    errc::make_error_code(errc::common::index_not_found), ignore_if_does_not_exist, http_status, body);
}

std::optional<std::error_code>
limit_error_in_body(std::string_view body) noexcept
{
  try {
    // A body that is no JSON or has no text "status" throws here and ends in the catch below,
    // which this noexcept function needs. A "success" body yields no entries and so no limit.
    const auto reply = read_index_statement_reply(utils::json::parse_json_text(body));
    std::optional<std::error_code> limit{};
    for (const auto& entry : reply.errors) {
      limit = query_index_limit_error(entry.code, entry.message);
    }
    return limit;
  } catch (...) {
    return std::nullopt;
  }
}

std::error_code
index_limit_or_status_error(const std::vector<query_error_entry>& errors,
                            std::uint32_t http_status,
                            std::string_view body)
{
  std::optional<std::error_code> limit{};
  for (const auto& entry : errors) {
    // Each pass replaces the result of the one before, so the last entry decides. With no entries
    // the limit stays empty and the status rule applies.
    limit = query_index_limit_error(entry.code, entry.message);
  }
  return limit ? *limit : error_code_for_http_status(http_status, body);
}
} // namespace tarnwick::core::management::query
