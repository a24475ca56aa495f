// The scope and collection requests without a session: what each writes (method, path, form
// body, the maxTTL bound) and how each reads a (status, body) pair, the listing's manifest among
// them.

#include "management_encoder.hxx"

#include "core/error_codes.hxx"
#include "core/operations/management/collection_create.hxx"
#include "core/operations/management/collection_drop.hxx"
#include "core/operations/management/collection_update.hxx"
#include "core/operations/management/scope_create.hxx"
#include "core/operations/management/scope_drop.hxx"
#include "core/operations/management/scope_get_all.hxx"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {
using namespace tarnwick;
using namespace tarnwick::core::operations::management;
using test::management::reply;

// Checks the request types on their own, with no cluster. One half goes through write(), which
// encodes a request and flattens the result so that a table row can be compared field by field.
// The other half hands a made-up reply to make_response and compares the error code with the uid
// or manifest read from it. Most tests are tables whose row name goes to SCOPED_TRACE, so a
// failure tells which row broke. The error codes below are shared by those tables, and no state
// passes from one test to the next.
const auto ok = std::error_code{};
const auto invalid = errc::make_error_code(errc::common::invalid_argument);
const auto parsing = errc::make_error_code(errc::common::parsing_failure);
const auto internal = errc::make_error_code(errc::common::internal_server_failure);
const auto bucket_missing = errc::make_error_code(errc::common::bucket_not_found);
const auto scope_missing = errc::make_error_code(errc::common::scope_not_found);
const auto collection_missing = errc::make_error_code(errc::common::collection_not_found);
const auto unsupported = errc::make_error_code(errc::common::unsupported_operation);
const auto not_available = errc::make_error_code(errc::common::feature_not_available);
const auto rate = errc::make_error_code(errc::common::rate_limited);
const auto quota = errc::make_error_code(errc::common::quota_limited);
const auto collection_exists = errc::make_error_code(errc::management::collection_exists);
const auto scope_exists = errc::make_error_code(errc::management::scope_exists);

// A create or an update of tundra.ironworks.orders with the settings given.
template<typename Request>
Request
orders(std::optional<std::int32_t> max_expiry, std::optional<bool> history)
{
  // Both settings are assigned even when they are nullopt, so "not given" stays apart from 0 and
  // from false. The tables depend on that difference.
  Request r{};
  r.bucket_name = "tundra";
  r.scope_name = "ironworks";
  r.collection_name = "orders";
  r.max_expiry = max_expiry;
  r.history = history;
  return r;
}

// Left alone, the defaults give a create with neither setting. To set history without an expiry,
// pass {} first, as in create({}, false).
collection_create_request
create(std::optional<std::int32_t> max_expiry = {}, std::optional<bool> history = {})
{
  return orders<collection_create_request>(max_expiry, history);
}

// The same defaults as create(), for the PATCH side. update() with no arguments is a change that
// sets nothing, which still has to encode.
collection_update_request
update(std::optional<std::int32_t> max_expiry = {}, std::optional<bool> history = {})
{
  return orders<collection_update_request>(max_expiry, history);
}

// What encode_to wrote, or its refusal.
struct written
{
  // Comes first so that a row expecting a refusal can be written as { invalid }; the remaining
  // members then take their empty initialisers.
  std::error_code ec{};
  std::string method{};
  std::string path{};
  // nullopt means that the header is absent, which is what the GET and DELETE rows expect. An
  // empty string would mean a header with no value.
  std::optional<std::string> content_type{};
  std::string body{};
};

// The request is taken by value because encode consumes it by move, so a caller's own object is
// left as it was.
template<typename Request>
written
write(Request request)
{
  test::management::encoder enc{};
  auto [ec, encoded] = enc.encode(std::move(request));
  // The fields are copied whether or not encoding failed. A refused request is therefore seen with
  // whatever the encoder left behind, and the table loop checks that its method and body are
  // empty.
  written w{ ec, encoded.method, encoded.path, std::nullopt, encoded.body };
  // The lookup uses the lower-case name, so the encoder has to store the header key in that form
  // for it to be found.
  if (auto it = encoded.headers.find("content-type"); it != encoded.headers.end()) {
    w.content_type = it->second;
  }
  return w;
}

TEST(CollectionsRequests, MethodsPathsAndFormBodies)
{
  const std::optional<std::string> form{ "application/x-www-form-urlencoded" };
  struct write_case
  {
    std::string name;
    // Held as a function so that building and encoding happen inside the loop, under the row's own
    // trace, rather than while the table is being made.
    std::function<written()> run;
    written expected;
  };
  // Bodies are compared as exact strings, so field order is part of the contract: a create writes
  // name, maxTTL, history, while an update writes history, maxTTL. An unset setting leaves no
  // field at all, whereas 0 and false are written out. The lowest expiry taken is -1; -2 is
  // refused for both kinds.
  const std::vector<write_case> cases{
    { "create with both settings",
      [] { return write(create(3600, true)); },
      { ok,
        "POST",
        "/pools/default/buckets/tundra/scopes/ironworks/collections",
        form,
        "name=orders&maxTTL=3600&history=true" } },
    { "create with the name only",
      [] { return write(create()); },
      { ok, "POST", "/pools/default/buckets/tundra/scopes/ironworks/collections", form, "name=orders" } },
    { "create: -1 is sent",
      [] { return write(create(-1)); },
      { ok, "POST", "/pools/default/buckets/tundra/scopes/ironworks/collections", form, "name=orders&maxTTL=-1" } },
    { "create: 0 is sent, history false counts as set",
      [] { return write(create(0, false)); },
      { ok,
        "POST",
        "/pools/default/buckets/tundra/scopes/ironworks/collections",
        form,
        "name=orders&maxTTL=0&history=false" } },
    { "create: -2 is refused", [] { return write(create(-2)); }, { invalid } },
    { "create: blanks and slashes",
      [] {
        // One request shows both escapes. In the path "a/b" becomes a%2Fb and "s c" becomes s%20c,
        // while in the form body the blank of "my coll" becomes a plus sign.
        auto r = create();
        r.bucket_name = "a/b";
        r.scope_name = "s c";
        r.collection_name = "my coll";
        return write(r);
      },
      { ok, "POST", "/pools/default/buckets/a%2Fb/scopes/s%20c/collections", form, "name=my+coll" } },
    { "update: history before maxTTL",
      [] { return write(update(-1, false)); },
      { ok,
        "PATCH",
        "/pools/default/buckets/tundra/scopes/ironworks/collections/orders",
        form,
        "history=false&maxTTL=-1" } },
    { "update with nothing set is still a form",
      [] { return write(update()); },
      { ok, "PATCH", "/pools/default/buckets/tundra/scopes/ironworks/collections/orders", form, "" } },
    { "update: -2 is refused", [] { return write(update(-2, true)); }, { invalid } },
    { "drop",
      [] {
        collection_drop_request r{};
        r.bucket_name = "tundra";
        r.scope_name = "ironworks";
        // An unescaped slash would add a path segment and address something else; as a%2Fb the
        // name stays one segment.
        r.collection_name = "a/b";
        return write(r);
      },
      { ok, "DELETE", "/pools/default/buckets/tundra/scopes/ironworks/collections/a%2Fb", std::nullopt, "" } },
    { "scope create",
      [] {
        scope_create_request r{};
        r.bucket_name = "tundra";
        // The name travels in the body here, so its blank is written as "+". The drop below puts
        // the same name in the path, where it is written as %20.
        r.scope_name = "tenant one";
        return write(r);
      },
      { ok, "POST", "/pools/default/buckets/tundra/scopes", form, "name=tenant+one" } },
    { "scope drop",
      [] {
        scope_drop_request r{};
        r.bucket_name = "tundra";
        // A drop carries the name in the path alone: the expected body is empty and there is no
        // content type.
        r.scope_name = "tenant one";
        return write(r);
      },
      { ok, "DELETE", "/pools/default/buckets/tundra/scopes/tenant%20one", std::nullopt, "" } },
    { "scope listing",
      [] {
        scope_get_all_request r{};
        // A listing needs just the bucket, and the path ends at "scopes".
        r.bucket_name = "tundra";
        return write(r);
      },
      { ok, "GET", "/pools/default/buckets/tundra/scopes", std::nullopt, "" } },
    { "a name that is empty or a dot names no resource",
      [] {
        scope_drop_request r{};
        r.bucket_name = "tundra";
        // Under the usual URL rules a ".." segment is resolved away and the path would then mean
        // its parent, so the request is refused instead of being escaped.
        r.scope_name = "..";
        return write(r);
      },
      { invalid } },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = c.run();
    EXPECT_EQ(got.ec, c.expected.ec);
    // A refusal row holds nothing but its code, so the loop checks that no method or body was
    // written and skips the field comparison, which would have nothing meaningful to compare with.
    if (c.expected.ec) {
      EXPECT_TRUE(got.method.empty());
      EXPECT_TRUE(got.body.empty());
      continue;
    }
    EXPECT_EQ(got.method, c.expected.method);
    EXPECT_EQ(got.path, c.expected.path);
    EXPECT_EQ(got.content_type, c.expected.content_type);
    EXPECT_EQ(got.body, c.expected.body);
  }
}

// Which requests pass through the bucket's capability check.
TEST(CollectionsRequests, OnlyAHistorySettingAsksForTheBucketsCapability)
{
  // What counts is whether history is set, not its value: create({}, false) asks for the
  // capability just as create(10, true) does. An expiry alone, even -1, asks for none.
  const auto wanted = core::topology::bucket_capability::non_deduped_history;
  EXPECT_EQ(create(10, true).required_bucket_capability(), wanted);
  EXPECT_EQ(create({}, false).required_bucket_capability(), wanted);
  EXPECT_EQ(create(10).required_bucket_capability(), std::nullopt);
  EXPECT_EQ(update({}, false).required_bucket_capability(), wanted);
  EXPECT_EQ(update(-1).required_bucket_capability(), std::nullopt);
}

// Works for any request whose response has a uid. The context passed in is empty, so an error in
// the result comes from reading the reply and not from an earlier failure.
template<typename Request>
std::pair<std::error_code, std::uint64_t>
decode_uid(const Request& request, std::uint32_t status, const std::string& body)
{
  auto response = request.make_response({}, reply(status, body));
  return { response.ctx.ec, response.uid };
}

// How each change type reads a (status, body) pair: (code, uid).
using decoder = std::function<std::pair<std::error_code, std::uint64_t>(std::uint32_t, const std::string&)>;
// Each decoder wraps one request type behind the same signature, which lets a single table mix
// them. The requests carry default or fixed names; the rows vary the status and the body alone.
const decoder create_collection = [](auto s, const auto& b) { return decode_uid(create(), s, b); };
const decoder update_collection = [](auto s, const auto& b) { return decode_uid(update(), s, b); };
// The drop request is left default-constructed, with nothing filled in, because it is never
// encoded here, just asked to read a reply.
const decoder drop_collection = [](auto s, const auto& b) { return decode_uid(collection_drop_request{}, s, b); };
const decoder create_scope = [](auto s, const auto& b) { return decode_uid(scope_create_request{}, s, b); };
const decoder drop_scope = [](auto s, const auto& b) { return decode_uid(scope_drop_request{}, s, b); };

// (type, status, body) -> (code, uid).
TEST(CollectionsRequests, ChangeReplies)
{
  // Matches the collection pattern and the scope pattern at once, to show which one a request
  // tries first. An update or a drop answers collection_missing, a create answers scope_missing,
  // since the collection it would make cannot be what is missing.
  const std::string both =
    R"({"errors":{"_":"Collection with name \"c\" in scope \"s\" is not found; Scope with name \"s\" is not found"}})";
  struct reply_case
  {
    std::string name;
    // Chooses the request type that reads the reply. The same status and body may give another
    // code for another type: the missing-scope text with a 404 is scope_missing for a scope drop
    // but bucket_missing for a scope create.
    decoder decode;
    std::uint32_t status;
    std::string body;
    std::error_code ec;
    // Zero for each failing row, but also a valid uid, as the "uid 0" row shows. The error code,
    // not the uid, tells success from failure.
    std::uint64_t uid;
  };
  // The uid is a string of hexadecimal digits: "1f" is 1*16+15 = 31. Sixteen f's fill 64 bits
  // exactly, and one more digit is a parsing failure rather than a wrapped value. A sign, an empty
  // string or a JSON number fails likewise. Success means status 200 alone: 201 for a create and
  // 204 for a drop are read as internal failures even though they are in the 2xx range.
  const std::vector<reply_case> cases{
    { "uid 1f", create_collection, 200, R"({"uid":"1f"})", ok, 31 },
    { "uid 0", drop_scope, 200, R"({"uid":"0"})", ok, 0 },
    { "uid ff", update_collection, 200, R"({"uid":"ff"})", ok, 255 },
    { "uid of 64 bits", create_scope, 200, R"({"uid":"ffffffffffffffff"})", ok, 0xffffffffffffffffULL },
    { "uid beyond 64 bits", create_scope, 200, R"({"uid":"10000000000000000"})", parsing, 0 },
    { "uid not hexadecimal", drop_collection, 200, R"({"uid":"12g"})", parsing, 0 },
    { "uid with a sign", drop_collection, 200, R"({"uid":"-1"})", parsing, 0 },
    { "uid empty", drop_collection, 200, R"({"uid":""})", parsing, 0 },
    { "uid a number", create_collection, 200, R"({"uid":31})", parsing, 0 },
    { "no uid", create_collection, 200, R"({})", parsing, 0 },
    { "not an object", create_collection, 200, R"(["1f"])", parsing, 0 },
    { "not JSON", create_collection, 200, "uid=1f", parsing, 0 },
    { "create: exists",
      create_collection,
      400,
      R"({"errors":{"_":"Collection with name \"orders\" already exists"}})",
      collection_exists,
      0 },
    { "create: other 400", create_collection, 400, R"({"errors":{"maxTTL":"bad"}})", invalid, 0 },
    { "create: missing scope",
      create_collection,
      404,
      R"({"errors":{"_":"Scope with name \"s\" is not found"}})",
      scope_missing,
      0 },
    { "create: a 404 never names the collection", create_collection, 404, both, scope_missing, 0 },
    { "create: other 404", create_collection, 404, "Requested resource not found.", bucket_missing, 0 },
    { "create: 201", create_collection, 201, R"({"uid":"1"})", internal, 0 },
    { "create: 429 limit", create_collection, 429, "Limit(s) exceeded [num_concurrent_requests]", rate, 0 },
    { "create: 429 collections",
      create_collection,
      429,
      "Maximum number of collections has been reached for scope \"s\"",
      quota,
      0 },
    { "create: 429 otherwise", create_collection, 429, "slow down", internal, 0 },
    { "update: 400", update_collection, 400, R"({"errors":{"history":"x"}})", invalid, 0 },
    { "update: both patterns", update_collection, 404, both, collection_missing, 0 },
    { "update: scope",
      update_collection,
      404,
      R"({"errors":{"_":"Scope with name \"s\" is not found"}})",
      scope_missing,
      0 },
    { "update: bucket", update_collection, 404, "Requested resource not found.", bucket_missing, 0 },
    { "drop: 400", drop_collection, 400, "Deleting _default collection is not allowed", unsupported, 0 },
    { "drop: both patterns", drop_collection, 404, both, collection_missing, 0 },
    { "drop: 204", drop_collection, 204, "", internal, 0 },
    { "scope create: exists",
      create_scope,
      400,
      R"({"errors":{"_":"Scope with name \"s\" already exists"}})",
      scope_exists,
      0 },
    { "scope create: exists wins over the version text",
      create_scope,
      400,
      R"(Scope with name "s" already exists; Not allowed on this version of cluster)",
      scope_exists,
      0 },
    { "scope create: version", create_scope, 400, "Not allowed on this version of cluster", not_available, 0 },
    { "scope create: other 400", create_scope, 400, R"({"errors":{"name":"bad"}})", invalid, 0 },
    { "scope create: a 404 is the bucket's",
      create_scope,
      404,
      R"({"errors":{"_":"Scope with name \"s\" is not found"}})",
      bucket_missing,
      0 },
    { "scope drop: missing",
      drop_scope,
      404,
      R"({"errors":{"_":"Scope with name \"s\" is not found"}})",
      scope_missing,
      0 },
    { "scope drop: bucket", drop_scope, 404, "Requested resource not found.", bucket_missing, 0 },
    { "scope drop: 400", drop_scope, 400, "Deleting _default scope is not allowed", unsupported, 0 },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A decoder returns both values from one reading, so a row that fails must also leave the uid
    // at zero.
    const auto [ec, uid] = c.decode(c.status, c.body);
    EXPECT_EQ(ec, c.ec) << ec.message();
    EXPECT_EQ(uid, c.uid);
  }
}

// The refusal patterns read as written: "Collection with name .+ is not found" and its kin need a
// name between the two texts, on one line, in the case the service writes; a body that no pattern
// takes falls to the status's own rule.
TEST(CollectionsRequests, RefusalPatternsAsWritten)
{
  struct pattern_case
  {
    std::string name;
    // Needed per row because the fallback differs with the status and the patterns tried differ
    // with the request type.
    decoder decode;
    std::uint32_t status;
    std::string body;
    std::error_code ec;
  };
  // In the "no name" rows two blanks stand side by side with nothing between them, so ".+" has no
  // character to take. In the "later end" row it takes " is not found; Scope with name s" and the
  // second " is not found" closes the match. With a line break in place of the semicolon it cannot
  // cross over, the collection pattern fails and the scope pattern matches. Unmatched bodies fall
  // to invalid for a 400 and to bucket_missing for a 404.
  const std::vector<pattern_case> cases{
    { "collection exists", create_collection, 400, "Collection with name c already exists", collection_exists },
    { "collection exists, lower case", create_collection, 400, "collection with name c already exists", invalid },
    { "collection exists, no name", create_collection, 400, "Collection with name  already exists", invalid },
    { "collection exists, split", create_collection, 400, "Collection with name c\n already exists", invalid },
    { "collection exists, upper case", create_collection, 400, "COLLECTION WITH NAME C ALREADY EXISTS", invalid },
    { "collection missing", update_collection, 404, "Collection with name c is not found", collection_missing },
    { "collection missing, no name", update_collection, 404, "Collection with name  is not found", bucket_missing },
    { "collection missing, lower case", drop_collection, 404, "collection with name c is not found", bucket_missing },
    // as the pattern searches: ".+" may take the first " is not found" when another follows
    { "collection missing, a later end",
      drop_collection,
      404,
      "Collection with name  is not found; Scope with name s is not found",
      collection_missing },
    { "collection missing, no name, then scope",
      drop_collection,
      404,
      "Collection with name  is not found\nScope with name s is not found",
      scope_missing },
    { "scope missing", drop_scope, 404, "Scope with name s is not found", scope_missing },
    { "scope missing, no name", drop_scope, 404, "Scope with name  is not found", bucket_missing },
    { "scope missing, lower case", update_collection, 404, "scope with name s is not found", bucket_missing },
    { "scope missing, other case", create_collection, 404, "Scope with name s Is Not Found", bucket_missing },
    { "scope exists", create_scope, 400, "Scope with name s already exists", scope_exists },
    { "scope exists, no name", create_scope, 400, "Scope with name  already exists", invalid },
    { "scope exists, lower case", create_scope, 400, "scope with name s already exists", invalid },
    { "version text, lower case", create_scope, 400, "not allowed on this version of cluster", invalid },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the code alone; the uid of a failed reply is covered by the table in ChangeReplies.
    EXPECT_EQ(c.decode(c.status, c.body).first, c.ec);
  }
}

// An error already in the context passes through; nothing of the reply is read.
TEST(CollectionsRequests, AnErrorAlreadyThereIsKept)
{
  // The reply handed in is a good one, status 200 with uid 5. A uid of 0 in the response therefore
  // proves that the body was left unread.
  core::http_error_context ctx{};
  ctx.ec = errc::make_error_code(errc::network::cluster_closed);
  auto created = create().make_response(std::move(ctx), reply(200, R"({"uid":"5"})"));
  EXPECT_EQ(created.ctx.ec, errc::make_error_code(errc::network::cluster_closed));
  EXPECT_EQ(created.uid, 0U);
  // The first context was moved from, so the listing gets one of its own. It also holds an error
  // of another category, to show that the kind of error does not matter.
  core::http_error_context other{};
  other.ec = not_available;
  auto listed = scope_get_all_request{}.make_response(std::move(other), reply(200, R"({"uid":"1","scopes":[]})"));
  EXPECT_EQ(listed.ctx.ec, not_available);
  EXPECT_TRUE(listed.manifest.scopes.empty());
  // The body offers uid "1", so a zero here again shows that the manifest was not filled.
  EXPECT_EQ(listed.manifest.uid, 0U);
}

TEST(CollectionsRequests, ScopeListingReadsTheManifest)
{
  // The body is one JSON text joined from adjacent literals. It mixes ordinary entries with the
  // odd ones checked below: an unknown member "extra", a collection with no maxTTL, a fractional
  // maxTTL and a null history.
  const auto listed = scope_get_all_request{}.make_response(
    {},
    reply(
      200,
      R"({"uid":"1a","scopes":[{"name":"_default","uid":"0","collections":[{"name":"_default","uid":"0"}]},)"
      R"({"name":"ironworks","uid":"8","extra":1,"collections":[{"name":"hovels","uid":"9","maxTTL":3600,"history":true},)"
      R"({"name":"abalones","uid":"a","maxTTL":12.7,"history":null}]}]})"));
  // Fatal, as are the two size checks below, because the later lines index into the vectors and
  // would read past their ends if the manifest had not been filled.
  ASSERT_FALSE(listed.ctx.ec) << listed.ctx.ec.message();
  // Manifest, scope and collection uids are hexadecimal strings as well: "1a" is 1*16+10 = 26.
  EXPECT_EQ(listed.manifest.uid, 0x1aU);
  ASSERT_EQ(listed.manifest.scopes.size(), 2U);
  const auto& ironworks = listed.manifest.scopes[1];
  EXPECT_EQ(ironworks.name, "ironworks");
  EXPECT_EQ(ironworks.uid, 8U);
  ASSERT_EQ(ironworks.collections.size(), 2U);
  EXPECT_EQ(ironworks.collections[0].name, "hovels");
  EXPECT_EQ(ironworks.collections[0].uid, 9U);
  EXPECT_EQ(ironworks.collections[0].max_expiry, 3600);
  EXPECT_EQ(ironworks.collections[0].history, true);
  // The fraction of 12.7 is dropped, giving 12, rather than the whole listing being refused.
  EXPECT_EQ(ironworks.collections[1].max_expiry, 12);
  // A null history reads the same as one that is absent: the optional stays empty instead of
  // becoming false.
  EXPECT_EQ(ironworks.collections[1].history, std::nullopt);
  // The _default collection has no maxTTL in the body, and that reads as 0.
  EXPECT_EQ(listed.manifest.scopes[0].collections[0].max_expiry, 0);

  // An empty scopes array is a valid manifest. The table below shows the neighbouring cases that
  // are not: no uid, or an object where the array belongs.
  const auto empty = scope_get_all_request{}.make_response({}, reply(200, R"({"uid":"7","scopes":[]})"));
  EXPECT_FALSE(empty.ctx.ec);
  EXPECT_EQ(empty.manifest.uid, 7U);
  EXPECT_TRUE(empty.manifest.scopes.empty());

  struct refusal
  {
    std::uint32_t status;
    std::string body;
    std::error_code ec;
  };
  // One bad leaf spoils the whole manifest: a history of "yes" deep inside an otherwise good
  // listing is a parsing failure. The status is judged before the body, so a 404 with a
  // well-formed listing is still bucket_missing, and a 500 that is not JSON is internal, not
  // parsing.
  for (const auto& c : std::vector<refusal>{
         { 200, "not json", parsing },
         { 200, R"([])", parsing },
         { 200, R"({"scopes":[]})", parsing },
         { 200, R"({"uid":"1","scopes":{}})", parsing },
         { 200, R"({"uid":"1","scopes":[{"name":"s","uid":"1"}]})", parsing },
         { 200, R"({"uid":"1","scopes":[{"name":1,"uid":"1","collections":[]}]})", parsing },
         { 200,
           R"({"uid":"1","scopes":[{"name":"s","uid":"1","collections":[{"name":"c","uid":"2","history":"yes"}]}]})",
           parsing },
         { 404, R"({"uid":"1","scopes":[]})", bucket_missing },
         { 400, "", unsupported },
         { 500, "not json either", internal },
       }) {
    SCOPED_TRACE(c.body);
    const auto got = scope_get_all_request{}.make_response({}, reply(c.status, c.body));
    EXPECT_EQ(got.ctx.ec, c.ec) << got.ctx.ec.message();
    // No half-read manifest may escape: whatever was read before the bad part was met, the caller
    // gets no scopes and a uid of zero.
    EXPECT_TRUE(got.manifest.scopes.empty());
    EXPECT_EQ(got.manifest.uid, 0U);
  }
}
} // namespace
