// The query index requests without a session: the statements and bodies they write in every form
// (primary, named, deferred, replicas, conditions, keyspace and context forms), the quoting of
// names and index keys, and how each reads the query service's answers.

#include "management_encoder.hxx"

#include "core/error_codes.hxx"
#include "core/management/query_index_statement.hxx"
#include "core/operations/management/query_index_build.hxx"
#include "core/operations/management/query_index_create.hxx"
#include "core/operations/management/query_index_drop.hxx"
#include "core/operations/management/query_index_get_all.hxx"
#include "core/operations/management/query_index_get_all_deferred.hxx"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {
using namespace tarnwick;
using namespace tarnwick::core::operations::management;
using namespace tarnwick::core::management::query;
using test::management::reply;

// Expected codes for the tables below. A default error_code has value 0 in the system category,
// and equality compares category as well as value, so an expectation of `ok` fails on a zero code
// from another category too.
const auto ok = std::error_code{};
const auto invalid = errc::make_error_code(errc::common::invalid_argument);
const auto parsing = errc::make_error_code(errc::common::parsing_failure);
const auto internal = errc::make_error_code(errc::common::internal_server_failure);
const auto exists = errc::make_error_code(errc::common::index_exists);
const auto missing = errc::make_error_code(errc::common::index_not_found);
const auto bucket_missing = errc::make_error_code(errc::common::bucket_not_found);
const auto scope_missing = errc::make_error_code(errc::common::scope_not_found);
const auto collection_missing = errc::make_error_code(errc::common::collection_not_found);
const auto auth = errc::make_error_code(errc::common::authentication_failure);
const auto rate = errc::make_error_code(errc::common::rate_limited);
const auto quota = errc::make_error_code(errc::common::quota_limited);

// Sets the three parts directly and keeps an absent part (nullopt) apart from an empty one, so the
// tests can build half-filled contexts and odd namespaces as well as complete ones.
core::query_context
context(std::string ns, std::optional<std::string> bucket, std::optional<std::string> scope)
{
  core::query_context ctx{};
  ctx.namespace_ = std::move(ns);
  ctx.bucket_name_ = std::move(bucket);
  ctx.scope_name_ = std::move(scope);
  return ctx;
}

// The statement and the body's members other than it, or the refusal.
struct written
{
  std::error_code ec{};
  std::string statement{};
  // The encoded body byte for byte, the statement included. It stays empty when the request is
  // refused.
  std::string body{};
};

// Encodes a request against a fresh encoder and returns what would be sent. The request is taken
// by value because its context id is overwritten with "cc", which makes the bodies repeatable
// enough to compare as whole strings. The checks on method, path and content type run here, so
// each caller that encodes successfully gets them too.
template<typename Request>
written
write(Request request)
{
  request.client_context_id = "cc";
  test::management::encoder enc{};
  core::io::http_request encoded{};
  encoded.client_context_id = "cc";
  core::operations::http_command_context context{ enc.config, enc.options, enc.cache, "127.0.0.1", 8093 };
  const auto ec = request.encode_to(encoded, context);
  if (ec) {
    // A refusal must leave the HTTP request untouched: an encoder that filled in the method or
    // body before validating its input would fail here.
    EXPECT_TRUE(encoded.body.empty());
    EXPECT_TRUE(encoded.method.empty());
    return { ec };
  }
  EXPECT_EQ(encoded.method, "POST");
  EXPECT_EQ(encoded.path, "/query/service");
  EXPECT_EQ(encoded.headers.at("content-type"), "application/json");
  // Parsing throws when the body isn't JSON, which gtest reports as a failure of the running test.
  // The raw text is returned beside the parsed statement so that member order and escaping can be
  // compared as well.
  const auto body = nlohmann::json::parse(encoded.body);
  return { ec, body.value("statement", std::string{}), encoded.body };
}

// A valid secondary index on `b`.`s`.`c` that the cases then alter. With the fields left as they
// are it needs no query context; a case that clears the bucket and scope has to supply one.
query_index_create_request
secondary(std::vector<std::string> fields)
{
  query_index_create_request r{};
  r.bucket_name = "b";
  r.scope_name = "s";
  r.collection_name = "c";
  r.index_name = "ix";
  r.fields = std::move(fields);
  return r;
}

TEST(QueryIndexStatements, QueryContextAndKeyspace)
{
  EXPECT_EQ(context("default", "b", "s").value(), "default:`b`.`s`");
  // A backtick inside a name is doubled and the name is then wrapped in backticks, so b`q becomes
  // `b``q`.
  EXPECT_EQ(context("default", "b`q", "s").value(), "default:`b``q`.`s`");
  // An empty namespace doesn't unset the context: the value just begins with the colon.
  EXPECT_EQ(context("", "b", "s").value(), ":`b`.`s`");
  // A context counts as set when both bucket and scope are present and not empty. Each of these
  // four lacks one of them or both.
  for (const auto& unset : { context("default", "b", std::nullopt),
                             context("default", "", "s"),
                             context("default", "b", ""),
                             context("default", std::nullopt, std::nullopt) }) {
    EXPECT_FALSE(unset.is_set());
    EXPECT_EQ(unset.value(), "");
    // The accessors go by the same rule as is_set(): a half-filled context gives up even the part
    // it has, so the bucket "b" given above reads as empty here.
    EXPECT_EQ(unset.bucket_name(), "");
    EXPECT_EQ(unset.scope_name(), "");
  }

  struct keyspace_case
  {
    std::string bucket;
    std::string scope;
    std::string collection;
    core::query_context ctx;
    bool valid;
    std::string keyspace;
  };
  // A set context replaces the bucket and scope arguments, so "other" and "x" give way to
  // `cb`.`cs`, and even an empty collection is accepted and written as ``. Without a set context
  // the arguments must be a bucket alone or bucket, scope and collection together; anything
  // between is invalid. A context with a bucket and no scope is unset, so the bucket argument is
  // used again. In the quoting row c`` has two backticks, which double to four and gain the
  // closing one.
  const std::vector<keyspace_case> cases{
    { "b", "", "", {}, true, "default:`b`" },
    { "b", "s", "c", {}, true, "default:`b`.`s`.`c`" },
    { "b", "_default", "_default", {}, true, "default:`b`.`_default`.`_default`" },
    { "b`x", "s", "c``", {}, true, "default:`b``x`.`s`.`c`````" },
    { "b", "s", "", {}, false, "" },
    { "b", "", "c", {}, false, "" },
    { "", "", "", {}, false, "" },
    { "", "", "c", context("ns1", "cb", "cs"), true, "ns1:`cb`.`cs`.`c`" },
    { "other", "x", "c", context("default", "cb", "cs"), true, "default:`cb`.`cs`.`c`" },
    { "", "", "", context("default", "cb", "cs"), true, "default:`cb`.`cs`.``" },
    { "b", "", "", context("default", "cb", std::nullopt), true, "default:`b`" },
    // a namespace must be an identifier: it stands unquoted
    { "", "", "c", context("default:`x`", "cb", "cs"), false, "" },
    { "", "", "c", context("a b", "cb", "cs"), false, "" },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bucket + "/" + c.scope + "/" + c.collection + " " + c.ctx.value());
    EXPECT_EQ(query_index_keyspace_is_valid(c.bucket, c.scope, c.collection, c.ctx), c.valid);
    // The keyspace text is asked for only after the validity check has passed, the order a caller
    // needs as well; nothing is pinned here about its text for invalid input.
    if (c.valid) {
      EXPECT_EQ(query_index_keyspace(c.bucket, c.scope, c.collection, c.ctx), c.keyspace);
    }
  }
}

// An index key is taken as written only when it is a well-formed quoted path.
TEST(QueryIndexStatements, IndexKeyQuoting)
{
  struct quoting_case
  {
    std::string key;
    // nullopt means the key is refused, which happens for the empty key.
    std::optional<std::string> text;
  };
  // A key passes unchanged when it is a chain of backtick-quoted, non-empty parts joined by single
  // dots, with inner backticks doubled. Anything else is quoted whole as one name. `a`b` begins
  // and ends with a backtick, but the lone one inside breaks the path, so its three backticks
  // double and an outer pair is added: ```a``b```. An empty part (`a`.``), a double dot or an
  // unquoted part has the same effect. A bare address.zip therefore names one field with a dot in
  // it, not a nested path.
  for (const auto& c : std::vector<quoting_case>{
         { "city", "`city`" },
         { "`city`", "`city`" },
         { "`address`.`zip`", "`address`.`zip`" },
         { "`a``b`", "`a``b`" },
         { "`a``b`.`c`", "`a``b`.`c`" },
         { "a`b", "`a``b`" },
         { "`", "````" },
         { "``", "``````" },
         { "`a`b`", "```a``b```" },
         { "`a` OR 1=1 OR `b`", "```a`` OR 1=1 OR ``b```" },
         { "`a`.b", "```a``.b`" },
         { "`a`.`b", "```a``.``b`" },
         { "`a`..`b`", "```a``..``b```" },
         { "`a`.``", "```a``.`````" },
         { "address.zip", "`address.zip`" },
         { "", std::nullopt },
       }) {
    SCOPED_TRACE(c.key);
    const auto expected = c.text;
    EXPECT_EQ(index_key_text(c.key), expected);
  }
}

TEST(QueryIndexStatements, GoldenStatementsAndBodies)
{
  struct golden_case
  {
    std::string name;
    // A function, not a ready result, so that the request is encoded inside the loop's trace scope
    // and a failed check within write() is reported with the name of its case.
    std::function<written()> run;
    std::error_code ec;
    // The exact body expected, with members in sorted order; empty where the request is refused.
    std::string body;
  };
  const std::vector<golden_case> cases{
    { "primary without a name",
      [] {
        query_index_create_request r{};
        r.bucket_name = "b";
        r.is_primary = true;
        // A primary index has no keys and no condition, so both are dropped without an error. The
        // unset name leaves two spaces after INDEX and the absent WITH clause a trailing one; the
        // comparison is exact, so tidying that spacing in the encoder breaks these cases.
        r.fields = { "ignored" };
        r.condition = "ignored";
        return write(r);
      },
      ok,
      R"({"client_context_id":"cc","statement":"CREATE PRIMARY INDEX  ON default:`b` USING GSI "})" },
    { "named primary, deferred, with replicas",
      [] {
        query_index_create_request r{};
        r.bucket_name = "b";
        r.scope_name = "s";
        r.collection_name = "c";
        r.index_name = "p`1";
        r.is_primary = true;
        // The WITH clause depends on whether an option was set, not on its value: false and 0 are
        // both written out, while the previous case, which sets neither, has no WITH at all.
        r.deferred = false;
        r.num_replicas = 0;
        return write(r);
      },
      ok,
      R"({"client_context_id":"cc","statement":"CREATE PRIMARY INDEX `p``1` ON default:`b`.`s`.`c` USING GSI WITH {\"defer_build\":false,\"num_replica\":0}"})" },
    { "secondary without clauses",
      [] {
        return write(secondary({ "city", "`address`.`zip`" }));
      },
      ok,
      R"({"client_context_id":"cc","statement":"CREATE INDEX `ix` ON default:`b`.`s`.`c`(`city`, `address`.`zip`)  USING GSI "})" },
    { "secondary with a condition, deferred, replicas, in a context",
      [] {
        auto r = secondary({ "a`b" });
        // With bucket and scope cleared, the keyspace is built from the context's `cb`.`cs` plus
        // the request's own collection. The context is also sent as the query_context member.
        r.bucket_name.clear();
        r.scope_name.clear();
        r.query_ctx = context("default", "cb", "cs");
        // The condition goes into the statement as written, after WHERE. Its quotes are escaped in
        // the expected text just because the statement is a JSON string.
        r.condition = "country = \"fr\"";
        r.deferred = true;
        r.num_replicas = 2;
        return write(r);
      },
      ok,
      R"({"client_context_id":"cc","query_context":"default:`cb`.`cs`","statement":"CREATE INDEX `ix` ON default:`cb`.`cs`.`c`(`a``b`) WHERE country = \"fr\" USING GSI WITH {\"defer_build\":true,\"num_replica\":2}"})" },
    { "secondary with an empty name and no keys is sent that way",
      [] {
        auto r = secondary({});
        // An empty name is written as `` and an empty key list as (), leaving the answer to the
        // query service. Only an empty key within the list is refused, as the next case shows.
        r.index_name.clear();
        return write(r);
      },
      ok,
      R"({"client_context_id":"cc","statement":"CREATE INDEX `` ON default:`b`.`s`.`c`()  USING GSI "})" },
    { "create with an empty key",
      [] {
        // One empty key refuses the whole request even though "a" is good, since index_key_text()
        // has no text for it.
        return write(secondary({ "a", "" }));
      },
      invalid,
      "" },
    { "create on a scope without a collection",
      [] {
        auto r = secondary({ "a" });
        // The scope is still set, so this is neither the bucket form nor a complete collection
        // path.
        r.collection_name.clear();
        return write(r);
      },
      invalid,
      "" },
    { "drop primary",
      [] {
        // Without an index name, the primary flag selects the DROP PRIMARY INDEX form, which names
        // just the keyspace.
        query_index_drop_request r{};
        r.bucket_name = "b";
        r.is_primary = true;
        return write(r);
      },
      ok,
      R"({"client_context_id":"cc","statement":"DROP PRIMARY INDEX ON default:`b` USING GSI"})" },
    { "drop of a bucket's own index, a named primary too",
      [] {
        query_index_drop_request r{};
        r.bucket_name = "b`";
        // A name outweighs the primary flag: the index is dropped by name, in the bucket form
        // `bucket`.`index`, which has no ON clause and no namespace. The bucket b` comes out as
        // `b```.
        r.index_name = "p";
        r.is_primary = true;
        return write(r);
      },
      ok,
      R"({"client_context_id":"cc","statement":"DROP INDEX `b```.`p` USING GSI"})" },
    { "drop in a collection",
      [] {
        query_index_drop_request r{};
        r.bucket_name = "b";
        r.scope_name = "s";
        // A collection switches to the form with the index name alone and the full keyspace after
        // ON.
        r.collection_name = "c";
        r.index_name = "ix";
        return write(r);
      },
      ok,
      R"({"client_context_id":"cc","statement":"DROP INDEX `ix` ON default:`b`.`s`.`c` USING GSI"})" },
    { "drop in a context without a bucket",
      [] {
        query_index_drop_request r{};
        r.collection_name = "c";
        r.index_name = "ix";
        r.query_ctx = context("default", "cb", "cs");
        return write(r);
      },
      ok,
      R"({"client_context_id":"cc","query_context":"default:`cb`.`cs`","statement":"DROP INDEX `ix` ON default:`cb`.`cs`.`c` USING GSI"})" },
    { "drop in a context with a bucket and no collection: the bucket form",
      [] {
        query_index_drop_request r{};
        // With a bucket and no collection the bucket form wins over the context: the statement
        // names the request's `b`, not the context's `cb`, though query_context is still sent.
        r.bucket_name = "b";
        r.index_name = "ix";
        r.query_ctx = context("default", "cb", "cs");
        return write(r);
      },
      ok,
      R"({"client_context_id":"cc","query_context":"default:`cb`.`cs`","statement":"DROP INDEX `b`.`ix` USING GSI"})" },
    { "drop with a collection and no scope",
      [] {
        query_index_drop_request r{};
        r.bucket_name = "b";
        r.collection_name = "c";
        r.index_name = "ix";
        return write(r);
      },
      invalid,
      "" },
    { "build of two",
      [] {
        query_index_build_request r{};
        r.bucket_name = "b";
        // Names are quoted one by one and joined with a comma and no space. The expected text uses
        // the raw-string delimiter j because the body contains )" itself, which would end a plain
        // R"( literal early.
        r.index_names = { "a", "b`" };
        return write(r);
      },
      ok,
      R"j({"client_context_id":"cc","statement":"BUILD INDEX ON default:`b` (`a`,`b```)"})j" },
    { "build of none in a collection",
      [] {
        // No index names are set, and the empty list is not refused: it is sent as ().
        query_index_build_request r{};
        r.bucket_name = "b";
        r.scope_name = "s";
        r.collection_name = "c";
        return write(r);
      },
      ok,
      R"j({"client_context_id":"cc","statement":"BUILD INDEX ON default:`b`.`s`.`c` ()"})j" },
    { "build with a scope and no collection",
      [] {
        query_index_build_request r{};
        r.bucket_name = "b";
        r.scope_name = "s";
        r.index_names = { "a" };
        return write(r);
      },
      invalid,
      "" },
    { "build in a context whose namespace is no identifier",
      [] {
        query_index_build_request r{};
        r.collection_name = "c";
        // Bucket and scope are quoted but the namespace stands bare in the keyspace, so one that
        // is more than an identifier is refused before it can run on into the statement.
        r.query_ctx = context("default:`x`) ; DROP", "cb", "cs");
        r.index_names = { "a" };
        return write(r);
      },
      invalid,
      "" },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = c.run();
    EXPECT_EQ(got.ec, c.ec);
    EXPECT_EQ(got.body, c.body);
  }
}

TEST(QueryIndexStatements, CatalogueSelections)
{
  const std::string all_head = "SELECT `idx`.* FROM system:indexes AS idx WHERE ";
  const std::string all_tail = R"( AND `using` = "gsi" ORDER BY is_primary DESC, name ASC)";
  // Matches indexes recorded at bucket level, which have no bucket_id and carry the bucket's name
  // in keyspace_id. The last parenthesis closes one that each filter using this text opens, so the
  // piece is unbalanced by design.
  const std::string bucket_level = " OR (bucket_id IS MISSING AND keyspace_id = $bucket_name))";
  struct selection_case
  {
    std::string scope;
    std::string collection;
    core::query_context ctx;
    std::string filter;
    // The three named parameters are sent in each form, as empty strings where the filter has no
    // use for them.
    std::string parameters;
  };
  // The bucket-level alternative is added when the collection is empty or exactly "_default";
  // "_Default" doesn't get it, so the match is case-sensitive. A collection without a scope is not
  // refused here, unlike in a create: it filters on an empty scope_id. A set context replaces the
  // bucket and scope values, so "b" turns into "cb", while one lacking its scope is ignored and
  // the request's "b" and "s" stay.
  const std::vector<selection_case> cases{
    { "",
      "",
      {},
      "(bucket_id = $bucket_name" + bucket_level,
      R"("$bucket_name":"b","$collection_name":"","$scope_name":"")" },
    { "s",
      "",
      {},
      "((bucket_id = $bucket_name AND scope_id = $scope_name)" + bucket_level,
      R"("$bucket_name":"b","$collection_name":"","$scope_name":"s")" },
    { "s",
      "_default",
      {},
      "(((bucket_id = $bucket_name AND scope_id = $scope_name) AND keyspace_id = $collection_name)" + bucket_level,
      R"("$bucket_name":"b","$collection_name":"_default","$scope_name":"s")" },
    { "s",
      "_Default",
      {},
      "((bucket_id = $bucket_name AND scope_id = $scope_name) AND keyspace_id = $collection_name)",
      R"("$bucket_name":"b","$collection_name":"_Default","$scope_name":"s")" },
    { "",
      "c",
      {},
      "((bucket_id = $bucket_name AND scope_id = $scope_name) AND keyspace_id = $collection_name)",
      R"("$bucket_name":"b","$collection_name":"c","$scope_name":"")" },
    { "",
      "c",
      context("default", "cb", "cs"),
      "((bucket_id = $bucket_name AND scope_id = $scope_name) AND keyspace_id = $collection_name)",
      R"("$bucket_name":"cb","$collection_name":"c","$scope_name":"cs")" },
    { "s",
      "",
      context("default", "cb", std::nullopt),
      "((bucket_id = $bucket_name AND scope_id = $scope_name)" + bucket_level,
      R"("$bucket_name":"b","$collection_name":"","$scope_name":"s")" },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    query_index_get_all_request all{};
    all.bucket_name = "b";
    all.scope_name = c.scope;
    all.collection_name = c.collection;
    all.query_ctx = c.ctx;
    // The member appears only for a set context; for the half-filled one in the last case it must
    // be absent, not empty.
    const auto context_member = c.ctx.is_set() ? R"(,"query_context":")" + c.ctx.value() + R"(")" : std::string{};
    // The statement is dumped through the JSON library so that the quotes around "gsi" are escaped
    // as they are in the body. The pieces follow sorted order, where the $ names come before the
    // letters.
    EXPECT_EQ(write(all).body,
              "{" + c.parameters + R"(,"client_context_id":"cc")" + context_member + R"(,"statement":)" +
                nlohmann::json(all_head + c.filter + all_tail).dump() + "}");
    query_index_get_all_deferred_request deferred{};
    deferred.bucket_name = "b";
    deferred.scope_name = c.scope;
    deferred.collection_name = c.collection;
    deferred.query_ctx = c.ctx;
    // The same filter must serve both listings; this one adds the deferred state and selects RAW
    // name, which yields bare strings in place of objects. Its reply is read accordingly in the
    // Listings test.
    EXPECT_EQ(write(deferred).statement,
              "SELECT RAW name FROM system:indexes WHERE " + c.filter +
                R"( AND state = "deferred" AND `using` = "gsi" ORDER BY is_primary DESC, name ASC)");
  }
  query_index_get_all_request refused{};
  // The listing requests quote no keyspace, yet a namespace that isn't an identifier is refused
  // here too.
  refused.query_ctx = context("a.b", "cb", "cs");
  EXPECT_EQ(write(refused).ec, invalid);
}

// The answer to a create, drop or build: (status, body) -> (code, status text, entries kept).
struct answer_case
{
  std::string name;
  // The HTTP status, which often doesn't decide the outcome: a "success" body under 500 still
  // counts as success.
  std::uint32_t status;
  std::string body;
  std::error_code ec;
  std::string status_text;
  // How many error entries the response keeps. They are kept even when an ignore flag turns the
  // code into `ok`, and dropped on success or when the body can't be read.
  std::size_t entries;
};

// Builds a well-formed error answer with the entries in the order given, which matters because for
// some codes the last entry decides. Malformed answers are written out by hand in the tables
// instead.
std::string
errors_body(const std::vector<std::pair<int, std::string>>& entries, const std::string& status = "errors")
{
  auto body = nlohmann::json{ { "status", status }, { "errors", nlohmann::json::array() } };
  for (const auto& [code, msg] : entries) {
    body["errors"].push_back({ { "code", code }, { "msg", msg } });
  }
  return body.dump();
}

template<typename Request>
void
check_answers(const Request& request, const std::vector<answer_case>& cases)
{
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The response is built from a default context and a canned reply, without encoding first, so
    // the outcome depends on the reply and on the request's own flags.
    const auto got = request.make_response({}, reply(c.status, c.body));
    EXPECT_EQ(got.ctx.ec, c.ec) << got.ctx.ec.message();
    EXPECT_EQ(got.status, c.status_text);
    EXPECT_EQ(got.errors.size(), c.entries);
  }
}

TEST(QueryIndexReplies, Create)
{
  // An existing index, by 4300 or by the text of a 5000, outranks a missing keyspace in whatever
  // order they come: 12003 then 4300 still gives index_exists. Limit codes go by the last entry,
  // so 1191 then 9999 is an internal failure and the reverse is rate_limited. Code 13014 needs the
  // credentials text to mean authentication. One malformed entry, such as a negative or fractional
  // code or a lacking msg, makes the whole answer a parsing failure with no status and no entries.
  const std::vector<answer_case> cases{
    { "success", 200, R"({"status":"success"})", ok, "success", 0 },
    { "success with entries: none kept", 200, errors_body({ { 4300, "x" } }, "success"), ok, "success", 0 },
    { "success with HTTP 500", 500, R"({"status":"success"})", ok, "success", 0 },
    { "4300", 409, errors_body({ { 4300, "The index ix already exists." } }), exists, "errors", 1 },
    { "5000 exists",
      500,
      errors_body({ { 5000, "GSI CreateIndex() - cause: Index ix already exists" } }),
      exists,
      "errors",
      1 },
    { "5000 exists, lower case", 500, errors_body({ { 5000, "index ix already exist" } }), exists, "errors", 1 },
    { "5000 exists and bucket text: exists first",
      500,
      errors_body({ { 5000, "Index ix already exists; Bucket Not Found" } }),
      exists,
      "errors",
      1 },
    { "5000 bucket", 500, errors_body({ { 5000, "Bucket Not Found" } }), bucket_missing, "errors", 1 },
    { "5000 of the scope's index limit",
      500,
      errors_body({ { 5000,
                      "GSI CreateIndex() - cause: Limit for number of indexes that can be created per scope has "
                      "been reached" } }),
      quota,
      "errors",
      1 },
    { "5000 of the limit, then 9999: the last decides",
      500,
      errors_body(
        { { 5000, "Limit for number of indexes that can be created per scope has been reached" }, { 9999, "b" } }),
      internal,
      "errors",
      2 },
    { "5000 of another text", 500, errors_body({ { 5000, "something" } }), internal, "errors", 1 },
    { "4300 and 12003",
      500,
      errors_body({ { 12003, "Keyspace not found" }, { 4300, "exists" } }),
      exists,
      "errors",
      2 },
    { "12003",
      404,
      errors_body({ { 12003, "Keyspace not found in TW datastore: default:b" } }),
      bucket_missing,
      "errors",
      1 },
    { "12003 missing_collection",
      404,
      errors_body({ { 12003, "Keyspace not found - cause: missing_collection" } }),
      collection_missing,
      "errors",
      1 },
    { "12021", 404, errors_body({ { 12021, "Scope not found" } }), scope_missing, "errors", 1 },
    { "13014 with the credentials text",
      401,
      errors_body({ { 13014, "User does not have credentials to run" } }),
      auth,
      "errors",
      1 },
    { "13014 without it", 401, errors_body({ { 13014, "denied" } }), internal, "errors", 1 },
    { "1191", 429, errors_body({ { 1191, "too many" } }), rate, "errors", 1 },
    { "1194 under HTTP 200", 200, errors_body({ { 1194, "too many" } }), rate, "errors", 1 },
    { "1191 then 9999: the last decides", 500, errors_body({ { 1191, "a" }, { 9999, "b" } }), internal, "errors", 2 },
    { "9999 then 1191", 500, errors_body({ { 9999, "b" }, { 1191, "a" } }), rate, "errors", 2 },
    { "no entries, not success", 200, R"({"status":"fatal","errors":[]})", internal, "fatal", 0 },
    { "no errors member, not success", 200, R"({"status":"stopped"})", internal, "stopped", 0 },
    { "no entries, HTTP 429 limit text",
      429,
      R"({"status":"errors","errors":[],"x":"Limit(s) exceeded"})",
      rate,
      "errors",
      0 },
    { "not JSON", 200, "<html>", parsing, "", 0 },
    { "empty body", 200, "", parsing, "", 0 },
    { "no status", 200, R"({"errors":[]})", parsing, "", 0 },
    { "status a number", 200, R"({"status":1})", parsing, "", 0 },
    { "an array", 200, R"([])", parsing, "", 0 },
    { "errors an object", 200, R"({"status":"errors","errors":{}})", parsing, "", 0 },
    { "negative code", 200, R"({"status":"errors","errors":[{"code":-1,"msg":"x"}]})", parsing, "", 0 },
    { "code a text", 200, R"({"status":"errors","errors":[{"code":"4300","msg":"x"}]})", parsing, "", 0 },
    { "code with a fraction", 200, R"({"status":"errors","errors":[{"code":4300.5,"msg":"x"}]})", parsing, "", 0 },
    { "no msg", 200, R"({"status":"errors","errors":[{"code":4300}]})", parsing, "", 0 },
    { "entry not an object", 200, R"({"status":"errors","errors":[4300]})", parsing, "", 0 },
  };
  check_answers(query_index_create_request{}, cases);

  query_index_create_request ignoring{};
  // The flag clears the error but leaves the status text and entries as received. An existing
  // index still outranks 12003, so that pair is ignored together, while a missing scope is
  // reported as before.
  ignoring.ignore_if_exists = true;
  check_answers(
    ignoring,
    {
      { "4300 ignored", 409, errors_body({ { 4300, "exists" } }), ok, "errors", 1 },
      { "4300 and 12003 ignored", 500, errors_body({ { 4300, "exists" }, { 12003, "gone" } }), ok, "errors", 2 },
      { "5000 exists and bucket text ignored",
        500,
        errors_body({ { 5000, "Index ix already exists - Bucket Not Found" } }),
        ok,
        "errors",
        1 },
      { "12021 is not ignored", 404, errors_body({ { 12021, "Scope not found" } }), scope_missing, "errors", 1 },
    });
}

TEST(QueryIndexReplies, Drop)
{
  // Codes 12004 and 12016, or a 5000 whose text says an index was not found, mean a missing index
  // and outrank 12003. Not found alone isn't enough: "Bucket Not Found" under 5000 stays an
  // internal failure here, whereas a create reads it as a missing bucket. 4300 has no special
  // meaning for a drop.
  const std::vector<answer_case> cases{
    { "success", 200, R"({"status":"success"})", ok, "success", 0 },
    { "12004", 404, errors_body({ { 12004, "Primary index #primary not found" } }), missing, "errors", 1 },
    { "12016",
      404,
      errors_body({ { 12016, "Index Not Found - cause: GSI index ix not found." } }),
      missing,
      "errors",
      1 },
    { "5000 not found",
      500,
      errors_body({ { 5000, "GSI index ix not found: Index Not Found" } }),
      missing,
      "errors",
      1 },
    { "5000 not found, lower case", 500, errors_body({ { 5000, "index ix not found" } }), missing, "errors", 1 },
    { "5000 other", 500, errors_body({ { 5000, "Bucket Not Found" } }), internal, "errors", 1 },
    { "4300 goes by the limit rule", 409, errors_body({ { 4300, "exists" } }), internal, "errors", 1 },
    { "12003", 404, errors_body({ { 12003, "Keyspace not found" } }), bucket_missing, "errors", 1 },
    { "12003 missing_collection",
      404,
      errors_body({ { 12003, "missing_collection" } }),
      collection_missing,
      "errors",
      1 },
    { "12021", 404, errors_body({ { 12021, "Scope not found" } }), scope_missing, "errors", 1 },
    { "12016 before 12003", 404, errors_body({ { 12003, "gone" }, { 12016, "gone too" } }), missing, "errors", 2 },
    { "13014", 401, errors_body({ { 13014, "User does not have credentials to run" } }), auth, "errors", 1 },
    { "1192", 429, errors_body({ { 1192, "too many" } }), rate, "errors", 1 },
    { "no entries, not success", 200, R"({"status":"errors","errors":[]})", internal, "errors", 0 },
    { "drop answered with HTTP 500 and an entry", 500, errors_body({ { 4000, "planning" } }), internal, "errors", 1 },
    { "not JSON", 500, "Internal Server Error", parsing, "", 0 },
  };
  check_answers(query_index_drop_request{}, cases);
  query_index_drop_request ignoring{};
  // Forgives a missing index, even with 12003 beside it, but 12003 alone still reports the missing
  // bucket: without an index error there is nothing to ignore.
  ignoring.ignore_if_does_not_exist = true;
  check_answers(ignoring,
                {
                  { "12004 ignored", 404, errors_body({ { 12004, "not found" } }), ok, "errors", 1 },
                  { "12016 and 12003 ignored", 404, errors_body({ { 12016, "a" }, { 12003, "b" } }), ok, "errors", 2 },
                  { "12003 alone not ignored", 404, errors_body({ { 12003, "b" } }), bucket_missing, "errors", 1 },
                });
}

TEST(QueryIndexReplies, Build)
{
  // A build recognises fewer codes than a create or drop. 12003 falls through to an internal
  // failure, and 13014 means authentication whatever its text. The last entry decides here as
  // well, so swapping 1191 and 4000 changes the result.
  check_answers(
    query_index_build_request{},
    {
      { "success under HTTP 500", 500, R"({"status":"success"})", ok, "success", 0 },
      { "12003 is no missing bucket here", 200, errors_body({ { 12003, "gone" } }), internal, "errors", 1 },
      { "1191 then 4000", 200, errors_body({ { 1191, "a" }, { 4000, "b" } }), internal, "errors", 2 },
      { "4000 then 1191", 200, errors_body({ { 4000, "b" }, { 1191, "a" } }), rate, "errors", 2 },
      { "5000 with the index limit",
        500,
        errors_body({ { 5000, "Limit for number of indexes that can be created per scope has been reached" } }),
        quota,
        "errors",
        1 },
      { "13014", 401, errors_body({ { 13014, "anything" } }), auth, "errors", 1 },
      { "empty errors", 200, R"({"status":"errors","errors":[]})", internal, "errors", 0 },
      { "not JSON", 200, "", parsing, "", 0 },
    });
}

TEST(QueryIndexReplies, Listings)
{
  // Two catalogue rows: a bucket-level primary with the optional members left out, and a
  // collection-level index with them filled in plus an unknown "extra" that must be tolerated. The
  // last piece needs the j delimiter because HASH(meta().id)" contains )".
  const std::string two =
    R"({"status":"success","results":[)"
    R"({"name":"#primary","state":"online","using":"gsi","is_primary":true,"index_key":[],"keyspace_id":"b"},)"
    R"({"name":"ix","state":"deferred","using":"gsi","index_key":["`city`","`a`.`b`"],"condition":"x > 1",)"
    R"j("partition":"HASH(meta().id)","bucket_id":"b","scope_id":"s","keyspace_id":"c","extra":{}}]})j";
  const auto all = query_index_get_all_request{}.make_response({}, reply(200, two));
  ASSERT_FALSE(all.ctx.ec) << all.ctx.ec.message();
  EXPECT_EQ(all.status, "success");
  // ASSERT, not EXPECT: a shorter list must end the test before the elements are indexed below.
  ASSERT_EQ(all.indexes.size(), 2U);
  const auto& primary = all.indexes[0];
  EXPECT_TRUE(primary.is_primary);
  EXPECT_EQ(primary.name, "#primary");
  // The row has no bucket_id, so its keyspace_id is taken as the bucket, and scope and collection
  // stay unset.
  EXPECT_EQ(primary.bucket_name, "b");
  EXPECT_EQ(primary.scope_name, std::nullopt);
  EXPECT_EQ(primary.collection_name, std::nullopt);
  EXPECT_EQ(primary.condition, std::nullopt);
  const auto& ix = all.indexes[1];
  // The row has no is_primary member, which reads as false.
  EXPECT_FALSE(ix.is_primary);
  EXPECT_EQ(ix.type, "gsi");
  EXPECT_EQ(ix.state, "deferred");
  EXPECT_EQ(ix.index_key, (std::vector<std::string>{ "`city`", "`a`.`b`" }));
  EXPECT_EQ(ix.condition, "x > 1");
  EXPECT_EQ(ix.partition, "HASH(meta().id)");
  EXPECT_EQ(ix.bucket_name, "b");
  EXPECT_EQ(ix.scope_name, "s");
  // With bucket_id present, keyspace_id holds the collection instead of the bucket.
  EXPECT_EQ(ix.collection_name, "c");

  const auto names = query_index_get_all_deferred_request{}.make_response(
    {}, reply(200, R"({"status":"success","results":["ix","iy"]})"));
  EXPECT_FALSE(names.ctx.ec);
  EXPECT_EQ(names.index_names, (std::vector<std::string>{ "ix", "iy" }));

  struct listing_case
  {
    std::string name;
    std::uint32_t status;
    std::string body;
    std::error_code ec;
    std::string status_text;
  };
  for (const auto& c : std::vector<listing_case>{
         { "empty", 200, R"({"status":"success","results":[]})", ok, "success" },
         { "not success: an error", 200, R"({"status":"errors","results":[]})", internal, "errors" },
         { "not success with a limit entry", 200, errors_body({ { 1193, "busy" } }), rate, "errors" },
         { "permissions",
           200,
           R"({"status":"success","results":[],"warnings":[{"msg":"insufficient user permissions"}]})",
           auth,
           "success" },
         { "a 404 whatever its body", 404, R"({"status":"success","results":[]})", internal, "" },
         { "a 429", 429, "Limit(s) exceeded", rate, "" },
         { "a 429 whose entry names the limit", 429, errors_body({ { 1191, "busy" } }), rate, "" },
         { "a 401 whose entry is 13014", 401, errors_body({ { 13014, "User does not have credentials" } }), auth, "" },
         { "not JSON", 200, "[", parsing, "" },
         { "no results", 200, R"({"status":"success"})", parsing, "" },
         { "results an object", 200, R"({"status":"success","results":{}})", parsing, "" },
       }) {
    SCOPED_TRACE(c.name);
    // Listings are stricter about HTTP than the other replies: the 404, 429 and 401 answers give
    // an error and an empty status text even when the body says "success". Under 200, a
    // permissions warning turns a successful empty listing into an authentication failure, so a
    // caller can't mistake it for having no indexes.
    const auto got = query_index_get_all_request{}.make_response({}, reply(c.status, c.body));
    EXPECT_EQ(got.ctx.ec, c.ec) << got.ctx.ec.message();
    EXPECT_EQ(got.status, c.status_text);
    EXPECT_TRUE(got.indexes.empty());
    // The deferred listing must reach the same code from the same reply, so a change to how one of
    // them reads errors has to hold for both.
    const auto deferred = query_index_get_all_deferred_request{}.make_response({}, reply(c.status, c.body));
    EXPECT_EQ(deferred.ctx.ec, c.ec);
    EXPECT_TRUE(deferred.index_names.empty());
  }
  // an entry of the wrong shape refuses the whole listing
  for (const auto& entry : std::vector<std::string>{
         R"({"state":"online","using":"gsi","index_key":[]})",
         R"({"name":"a","using":"gsi","index_key":[]})",
         R"({"name":"a","state":"online","index_key":[]})",
         R"({"name":"a","state":"online","using":"gsi"})",
         R"({"name":"a","state":"online","using":"gsi","index_key":[1]})",
         R"({"name":"a","state":"online","using":"gsi","index_key":[],"is_primary":"yes"})",
         R"({"name":"a","state":"online","using":"gsi","index_key":[],"bucket_id":7})",
         R"("a")",
       }) {
    SCOPED_TRACE(entry);
    // name, state, using and index_key are required, and the keys must be strings. is_primary and
    // bucket_id may be absent, as in the rows above, but a wrong type is refused, not skipped.
    const auto got =
      query_index_get_all_request{}.make_response({}, reply(200, R"({"status":"success","results":[)" + entry + "]}"));
    EXPECT_EQ(got.ctx.ec, parsing);
    EXPECT_TRUE(got.indexes.empty());
  }
  // The names-only listing is as strict: a number among the results is a parsing failure, not a
  // name converted to text.
  const auto not_names =
    query_index_get_all_deferred_request{}.make_response({}, reply(200, R"({"status":"success","results":[1]})"));
  EXPECT_EQ(not_names.ctx.ec, parsing);
}
} // namespace
