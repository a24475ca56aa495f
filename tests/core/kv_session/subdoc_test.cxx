/*
 * Runs sub-document lookups, mutations and projected reads against a live test cluster and
 * compares the decoded replies with what the node holds. A test writes its documents through the
 * cluster's control URL and lists commands in the caller's order; lookup or mutate sorts them for
 * the wire, sends them under a fresh opaque and maps the reply's entries back. The stored side is
 * read through the control URL too, so it does not depend on the session under test. One cluster
 * serves the suite, while each test resets it first and then opens its own session.
 */
#include "session_harness.hxx"

#include "core/document_id.hxx"
#include "core/error_codes.hxx"
#include "core/impl/projected_document.hxx"
#include "core/impl/subdoc/command.hxx"
#include "core/impl/subdoc/lookup_in_fields.hxx"
#include "core/impl/subdoc/lookup_in_macro.hxx"
#include "core/impl/subdoc/mutate_in_fields.hxx"
#include "core/impl/subdoc/sent_order.hxx"
#include "core/protocol/client_request.hxx"
#include "core/protocol/client_response.hxx"
#include "core/protocol/cmd_lookup_in.hxx"
#include "core/protocol/cmd_mutate_in.hxx"
#include "core/protocol/hello_feature.hxx"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

using namespace tarnwick;
using namespace tarnwick::core::protocol;
using tarnwick::core::document_id;
using tarnwick::core::impl::subdoc::command;
using tarnwick::test::cluster_control;
namespace doc_flag = tarnwick::core::impl::subdoc::doc_flag;
namespace path_flag = tarnwick::core::impl::subdoc::path_flag;

namespace {
std::vector<std::byte>
bytes_of(const std::string& text)
{
  const auto* data = reinterpret_cast<const std::byte*>(text.data());
  // Pointers do not convert to std::byte, so these braces pick the iterator-range constructor and
  // copy the text rather than making a two-element vector.
  return { data, data + text.size() };
}

std::string
text_of(const std::vector<std::byte>& bytes)
{
  // Built from pointer and length, so a zero byte inside a value does not cut the text short.
  return { reinterpret_cast<const char*>(bytes.data()), bytes.size() };
}

// Builds one command in the form a caller gives it, before order_for_sending has worked on it.
// Lookups leave the value out, which yields an empty byte vector.
command
spec(subdoc_opcode opcode, const std::string& path, std::uint8_t flags = 0, const std::string& value = {})
{
  return { opcode, path, bytes_of(value), flags, 0 };
}

// A lookup's result at two levels: ec and status judge the whole request, while result holds each
// path's own error. A missing path therefore leaves ec empty and shows in status and in result.
struct lookup_outcome
{
  std::error_code ec{};
  key_value_status_code status{};
  std::uint64_t cas{ 0 };
  // what the reply carried, before the results are matched to the specs
  std::size_t entries{ 0 };
  // Fields in the caller's order, although first_error_index inside counts in sent order.
  core::impl::subdoc::lookup_in_fields result{};
};

// The mutation counterpart, with the partition uuid and sequence number that the reply's body
// carries for the write.
struct mutation_outcome
{
  std::error_code ec{};
  key_value_status_code status{};
  std::uint64_t cas{ 0 };
  std::uint64_t partition_uuid{ 0 };
  std::uint64_t sequence_number{ 0 };
  core::impl::subdoc::mutate_in_fields result{};
};

// The body most tests store. The expected numbers and texts below derive from it: age 5 plus a
// counter of 10 gives 15, and tags[1] is "b". The JSON library keeps object keys sorted, so
// expected output reads address, age, name, tags whatever the order here.
const nlohmann::json document = { { "name", "n" },
                                  { "age", 5 },
                                  { "address", { { "city", "Oslo" }, { "zip", "0150" } } },
                                  { "tags", { "a", "b", "c" } } };

// The bodies against the test cluster's sub-document engine over one bootstrapped session.
class KvSubdoc : public ::testing::Test
{
protected:
  static void SetUpTestSuite() { cluster_ = std::make_unique<test::test_cluster>(test::test_cluster_options{ 1 }); }
  // Ends the cluster with the suite instead of leaving it to the destruction of statics at program
  // exit.
  static void TearDownTestSuite() { cluster_.reset(); }

  void SetUp() override
  {
    // The cluster still holds what the previous test stored, so it is reset before the new session
    // does its handshake.
    cluster_control(cluster_->control_url(), "reset");
    open();
  }

  void TearDown() override { session_.stop(retry_reason::do_not_retry); }

  // Also called in the middle of a test to bootstrap again with other grants. A failed ASSERT here
  // returns from open only: gtest skips the test body when that happens during SetUp, but a test
  // calling open itself runs on.
  void open()
  {
    session_ = test::open_bucket_session(io_.ctx(), *cluster_);
    // in_default puts a collection uid on each id, so the session must have been granted
    // collections.
    ASSERT_TRUE(session_.supports_feature(hello_feature::collections));
  }

  // Takes a JSON array with one object per document: key and value, plus flags, xattrs or deleted
  // where a test needs them. The control reply is dropped, so a test that wants the new cas from
  // it has to call setDocuments itself.
  static void seed(const nlohmann::json& documents)
  {
    cluster_control(cluster_->control_url(), "setDocuments", { { "documents", documents } });
  }

  // The node's own view of a document, with cas, flags, expiry and the deleted mark, which the
  // replies are checked against.
  static nlohmann::json stored(const std::string& key)
  {
    return cluster_control(cluster_->control_url(), "getDocument", { { "key", key } });
  }

  static document_id in_default(const std::string& key)
  {
    document_id id{ "default", "_default", "_default", key };
    // 0 is the uid of the default collection, and setting it here spares the tests a lookup of the
    // id by name.
    id.collection_uid(0);
    return id;
  }

  // ResponseBody must be named by the caller, while RequestBody is deduced. It blocks the test
  // thread until the I/O thread delivers the reply or round_trip gives up.
  template<typename ResponseBody, typename RequestBody>
  std::pair<std::error_code, client_response<ResponseBody>> send(client_request<RequestBody>& request)
  {
    const auto opaque = session_.next_opaque();
    // The same opaque goes into the packet and into the subscription. If they differed, the reply
    // would find no handler and the call would end in unambiguous_timeout after 10 s.
    request.opaque(opaque);
    auto [ec, msg] = test::round_trip(session_, opaque, request.encode_request_packet(false));
    // After a timeout msg is a default-constructed message, and the response is built from that.
    return { ec, client_response<ResponseBody>(std::move(msg)) };
  }

  // Sends the caller's specs as encode_to does: numbered, sorted, binary bit by the grant.
  lookup_outcome lookup(const std::string& key, std::vector<command> specs, std::uint8_t doc_flags = 0)
  {
    // Reorders this function's own copy of specs. That sorted copy must serve both the request and
    // the assembling below, because the reply's entries are matched to the specs as they were
    // sent.
    core::impl::subdoc::order_for_sending(specs, session_.supports_feature(hello_feature::subdoc_binary_xattr));
    client_request<lookup_in_request_body> request;
    request.body().id(in_default(key));
    request.body().doc_flags(doc_flags);
    EXPECT_FALSE(request.body().specs(specs));
    auto [ec, reply] = send<lookup_in_response_body>(request);
    const auto& entries = reply.body().fields();
    // entries.size() is taken from the raw reply, so a refused request shows as 0 entries whatever
    // the assembled fields hold.
    return {
      ec, reply.status(), reply.cas(), entries.size(), core::impl::subdoc::assemble_lookup_in_fields(specs, entries)
    };
  }

  // Works like lookup, with a hook: fill gets the request once id and specs are set and before it
  // is encoded, so a test can add cas, document flags, expiry, user flags or durability. Left out,
  // the mutation goes with the body's defaults.
  mutation_outcome mutate(const std::string& key,
                          std::vector<command> specs,
                          const std::function<void(client_request<mutate_in_request_body>&)>& fill = {})
  {
    core::impl::subdoc::order_for_sending(specs, session_.supports_feature(hello_feature::subdoc_binary_xattr));
    client_request<mutate_in_request_body> request;
    request.body().id(in_default(key));
    EXPECT_FALSE(request.body().specs(specs));
    // An empty std::function tests false here; calling it would throw.
    if (fill) {
      fill(request);
    }
    auto [ec, reply] = send<mutate_in_response_body>(request);
    return { ec,
             reply.status(),
             reply.cas(),
             reply.body().partition_uuid(),
             reply.body().sequence_number(),
             core::impl::subdoc::assemble_mutate_in_fields(specs, reply.body().fields()) };
  }

  static std::unique_ptr<test::test_cluster> cluster_;
  test::io_thread io_{};
  // Declared after io_ and so destroyed before it, while the I/O context the session was opened on
  // still exists.
  core::io::mcbp_session session_{};
};
std::unique_ptr<test::test_cluster> KvSubdoc::cluster_{};

// Mixes attributes and body paths so that sent order differs from the caller's: entries 1, 3 and 6
// are attributes and go first, followed by 0, 2, 4 and 5. The fields must still come back as 0 to
// 6.
TEST_F(KvSubdoc, LookupResultsComeBackInTheCallersOrder)
{
  seed(
    { { { "key", "k" }, { "value", document }, { "flags", 7 }, { "xattrs", { { "meta", { { "owner", "x" } } } } } } });
  const auto cas_text = core::impl::subdoc::to_string(core::impl::subdoc::lookup_in_macro::cas);
  const auto r = lookup("k",
                        { spec(subdoc_opcode::get, "name"),
                          spec(subdoc_opcode::get, cas_text, path_flag::xattr),
                          spec(subdoc_opcode::exists, "missing"),
                          spec(subdoc_opcode::get, "meta.owner", path_flag::xattr),
                          spec(subdoc_opcode::get, "nope"),
                          spec(subdoc_opcode::exists, "address.city"),
                          spec(subdoc_opcode::get, "$document.flags", path_flag::xattr) });
  // Failed paths are not an error of the request, so ec stays empty although the status below
  // reports a failure.
  ASSERT_FALSE(r.ec) << r.ec.message();
  // a failed path (the missing exists among them) makes the status a multi-path failure
  EXPECT_EQ(r.status, key_value_status_code::subdoc_multi_path_failure);
  // The control reply gives the cas as text, which stoull reads in base 10.
  EXPECT_EQ(r.cas, std::stoull(stored("k").at("cas").get<std::string>()));
  ASSERT_FALSE(r.result.ec);
  const auto& f = r.result.fields;
  ASSERT_EQ(f.size(), 7U);
  const char* paths[] = { "name", "$document.CAS", "missing", "meta.owner", "nope", "address.city", "$document.flags" };
  for (std::size_t i = 0; i < f.size(); ++i) {
    EXPECT_EQ(f[i].path, paths[i]);
    // Position and original_index must agree, which shows the sorting was fully undone.
    EXPECT_EQ(f[i].original_index, i);
  }
  EXPECT_EQ(text_of(f[0].value), R"("n")");
  // The macro yields a quoted JSON string with 0x and 16 zero-padded hex digits: a cas of 255
  // would read "0x00000000000000ff".
  EXPECT_EQ(text_of(f[1].value), fmt::format(R"("0x{:016x}")", r.cas));
  // For exists, a missing path is an answer and not an error: ec is empty and the value is false,
  // while status still keeps path_not_found. The get of "nope" below turns the same status into an
  // error.
  EXPECT_FALSE(f[2].ec);
  EXPECT_FALSE(f[2].exists);
  EXPECT_EQ(f[2].status, key_value_status_code::subdoc_path_not_found);
  EXPECT_EQ(text_of(f[2].value), "false");
  EXPECT_EQ(text_of(f[3].value), R"("x")");
  EXPECT_EQ(f[4].ec, errc::key_value::path_not_found);
  EXPECT_TRUE(f[5].exists);
  EXPECT_EQ(text_of(f[5].value), "true");
  EXPECT_EQ(text_of(f[6].value), "7");
  // sent order: the three attributes, then name, missing, nope, address.city
  EXPECT_EQ(r.result.first_error_index, 5U);
  // "missing" stands at 4 in that order, ahead of "nope" at 5, but as an exists it does not count
  // as the first error.
  EXPECT_EQ(r.result.first_error_path, "nope");
}

// Tells the whole-request outcomes apart: full success, partial failure, the tombstone variants of
// both, and a document that cannot be reached. Only the last kind sets ec, and its reply carries
// no entries.
TEST_F(KvSubdoc, MultiPathStatuses)
{
  seed({ { { "key", "live" }, { "value", document } },
         { { "key", "tomb" }, { "value", "" }, { "deleted", true }, { "xattrs", { { "_t", 1 } } } } });
  // ec is the request's error, and fields is the number of entries in the raw reply, not of
  // assembled results.
  struct status_case
  {
    const char* name;
    const char* key;
    std::vector<command> specs;
    std::uint8_t doc_flags;
    key_value_status_code status;
    std::error_code ec;
    std::size_t fields;
  };
  const status_case cases[] = {
    { "every path found", "live", { spec(subdoc_opcode::get, "age") }, 0, key_value_status_code::success, {}, 1 },
    { "a path missing",
      "live",
      { spec(subdoc_opcode::get, "age"), spec(subdoc_opcode::get, "x") },
      0,
      key_value_status_code::subdoc_multi_path_failure,
      {},
      2 },
    { "a tombstone reached",
      "tomb",
      { spec(subdoc_opcode::get, "_t", path_flag::xattr) },
      doc_flag::access_deleted,
      key_value_status_code::subdoc_success_deleted,
      {},
      1 },
    { "a path missing in a tombstone",
      "tomb",
      { spec(subdoc_opcode::get, "_u", path_flag::xattr) },
      doc_flag::access_deleted,
      key_value_status_code::subdoc_multi_path_failure_deleted,
      {},
      1 },
    { "a tombstone without access deleted",
      "tomb",
      { spec(subdoc_opcode::get, "_t", path_flag::xattr) },
      0,
      key_value_status_code::not_found,
      errc::key_value::document_not_found,
      0 },
    { "a missing document",
      "none",
      { spec(subdoc_opcode::get, "a") },
      0,
      key_value_status_code::not_found,
      errc::key_value::document_not_found,
      0 },
  };
  // Lookups change nothing, so the rows share the two documents seeded once above.
  for (const auto& c : cases) {
    const auto r = lookup(c.key, c.specs, c.doc_flags);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.ec, c.ec) << c.name;
    EXPECT_EQ(r.entries, c.fields) << c.name;
  }
}

// Runs each combination of document flags against a missing, a live or a deleted document, then
// compares the reply with the state the node is left in.
TEST_F(KvSubdoc, MutationDocumentFlags)
{
  struct flags_case
  {
    const char* name;
    const char* state; // "none", "live" or "tomb"
    std::uint8_t doc_flags;
    std::vector<command> specs;
    key_value_status_code status;
    // Looked at only in rows whose status is one of the two successes.
    bool deleted_after;
  };
  const auto body = spec(subdoc_opcode::dict_upsert, "a", 0, "1");
  // Rows that leave a tombstone write this attribute; rows that work on a live body, or try to,
  // write the body path above.
  const auto attribute = spec(subdoc_opcode::dict_upsert, "_t", path_flag::xattr, "1");
  const flags_case cases[] = {
    { "replace of a missing document", "none", 0, { body }, key_value_status_code::not_found, false },
    { "mkdoc creates it", "none", doc_flag::mkdoc, { body }, key_value_status_code::success, false },
    { "add creates it", "none", doc_flag::add, { body }, key_value_status_code::success, false },
    { "add on a live document", "live", doc_flag::add, { body }, key_value_status_code::exists, false },
    { "a tombstone's attributes with access deleted",
      "tomb",
      doc_flag::access_deleted,
      { attribute },
      key_value_status_code::subdoc_success_deleted,
      true },
    { "created as deleted",
      "none",
      doc_flag::add | doc_flag::create_as_deleted,
      { attribute },
      key_value_status_code::subdoc_success_deleted,
      true },
    { "revived",
      "tomb",
      doc_flag::access_deleted | doc_flag::revive_document,
      { body },
      key_value_status_code::success,
      false },
    { "revive of a living document",
      "live",
      doc_flag::access_deleted | doc_flag::revive_document,
      { body },
      key_value_status_code::subdoc_can_only_revive_deleted_documents,
      false },
  };
  for (const auto& c : cases) {
    // All rows use the key "f", so each needs a clean start: the document that the mkdoc row
    // creates would make the following add row fail with exists.
    cluster_control(cluster_->control_url(), "reset");
    // "none" matches neither branch and leaves the key absent.
    if (std::string{ c.state } == "live") {
      seed({ { { "key", "f" }, { "value", document } } });
    } else if (std::string{ c.state } == "tomb") {
      seed({ { { "key", "f" }, { "value", "" }, { "deleted", true } } });
    }
    const auto r = mutate("f", c.specs, [&](auto& request) { request.body().doc_flags(c.doc_flags); });
    EXPECT_EQ(r.status, c.status) << c.name;
    // Read in refused rows as well, where the key may not exist, so its members are touched only
    // inside the success branch.
    const auto after = stored("f");
    if (r.status == key_value_status_code::success || r.status == key_value_status_code::subdoc_success_deleted) {
      EXPECT_FALSE(r.ec) << c.name;
      EXPECT_EQ(after.at("deleted").get<bool>(), c.deleted_after) << c.name;
      // The cas in the reply has to be the one the document now has.
      EXPECT_EQ(std::stoull(after.at("cas").get<std::string>()), r.cas) << c.name;
    } else {
      EXPECT_TRUE(r.ec) << c.name;
    }
  }
}

// The first failing path in sent order fails the mutation, and the document is left as it was.
TEST_F(KvSubdoc, MutationFirstFailure)
{
  seed({ { { "key", "m" }, { "value", document } } });
  const auto before = stored("m");
  // Sent order is _x, a, name, age, since the attribute moves to the front. The dict_add meets an
  // existing "name" and fails at index 2, before the counter.
  const auto r = mutate("m",
                        { spec(subdoc_opcode::dict_upsert, "a", 0, "1"),
                          spec(subdoc_opcode::dict_upsert, "_x", path_flag::xattr, "1"),
                          spec(subdoc_opcode::dict_add, "name", 0, R"("again")"),
                          spec(subdoc_opcode::counter, "age", 0, "1") });
  EXPECT_EQ(r.status, key_value_status_code::subdoc_multi_path_failure);
  EXPECT_EQ(r.result.ec, errc::key_value::path_exists);
  EXPECT_EQ(r.result.first_error_index, 2U);
  EXPECT_EQ(r.result.first_error_path, "name");
  // There is one field per spec even though the mutation failed, and the index used below is the
  // caller's.
  ASSERT_EQ(r.result.fields.size(), 4U);
  EXPECT_EQ(r.result.fields[2].status, key_value_status_code::subdoc_path_exists);
  // An unchanged cas shows that neither _x nor a, both sent ahead of the failing path, was
  // written.
  EXPECT_EQ(stored("m").at("cas"), before.at("cas"));

  const auto counted =
    mutate("m", { spec(subdoc_opcode::dict_upsert, "a", 0, "1"), spec(subdoc_opcode::counter, "age", 0, "10") });
  ASSERT_EQ(counted.status, key_value_status_code::success);
  ASSERT_FALSE(counted.result.ec);
  // 5 + 10 = 15; had the counter of the failed mutation been applied, this would read 16.
  EXPECT_EQ(text_of(counted.result.fields[1].value), "15");
}

// Follows one document through several mutations, each relying on the state the last one left, so
// the order of the steps matters.
TEST_F(KvSubdoc, MutationCasExpiryFlagsTokenAndDurability)
{
  // Calls setDocuments directly because the reply holds the cas that the next steps need.
  const auto cas = std::stoull(cluster_control(cluster_->control_url(),
                                               "setDocuments",
                                               { { "documents", { { { "key", "c" }, { "value", document } } } } })
                                 .at("documents")
                                 .at(0)
                                 .at("cas")
                                 .get<std::string>());
  const auto upsert = std::vector<command>{ spec(subdoc_opcode::dict_upsert, "a", 0, "1") };
  // A wrong cas is refused with exists and changes nothing, so the original cas is still good for
  // the next mutation.
  EXPECT_EQ(mutate("c", upsert, [&](auto& r) { r.cas(cas + 1); }).status, key_value_status_code::exists);

  // Taken before the mutation, so the node's absolute expiry, its own later time plus 100, cannot
  // be below now + 100.
  const auto now =
    std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const auto first = mutate("c", upsert, [&](auto& r) {
    r.cas(cas);
    r.body().expiry(100);
    // The two low bytes differ, so a mistake in byte order would show in the stored flags.
    r.body().user_flags(0x0102);
    r.body().preserve_expiry();
    r.body().durability(durability_level::majority, 1800);
  });
  ASSERT_EQ(first.status, key_value_status_code::success);
  auto after = stored("c");
  EXPECT_EQ(after.at("flags").get<std::uint32_t>(), 0x0102U);
  EXPECT_GE(after.at("expiry").get<std::int64_t>(), now + 100);
  EXPECT_EQ(after.at("durability"), nlohmann::json({ { "level", 1 }, { "timeout", 1800 } }));
  EXPECT_NE(first.partition_uuid, 0U);
  EXPECT_NE(first.sequence_number, 0U);

  // kept by the preserve-expiry frame, cleared without it
  ASSERT_EQ(mutate("c", upsert, [](auto& r) { r.body().preserve_expiry(); }).status, key_value_status_code::success);
  EXPECT_GE(stored("c").at("expiry").get<std::int64_t>(), now + 100);
  const auto second = mutate("c", upsert);
  ASSERT_EQ(second.status, key_value_status_code::success);
  EXPECT_EQ(stored("c").at("expiry").get<std::int64_t>(), 0);
  EXPECT_EQ(second.partition_uuid, first.partition_uuid);
  // Two successful mutations follow first, the one that preserves the expiry and this one, hence +
  // 2.
  EXPECT_EQ(second.sequence_number, first.sequence_number + 2);
  // The two later upserts set no user flags, and the stored ones survive.
  EXPECT_EQ(stored("c").at("flags").get<std::uint32_t>(), 0x0102U);
}

// Without the grants, user flags and create-as-deleted are refused by the node; the bodies send
// what they are given, so the request's encoding is what keeps them out.
TEST_F(KvSubdoc, GrantsSwitchedOff)
{
  // Grants are settled in the handshake, so the running session would keep its old ones; it is
  // stopped and a new one opened after the node's answer has changed.
  session_.stop(retry_reason::do_not_retry);
  cluster_control(cluster_->control_url(), "setHello", { { "refuse", { 0x17, 0x21 } } });
  open();
  EXPECT_FALSE(session_.supports_feature(hello_feature::subdoc_create_as_deleted));
  EXPECT_FALSE(session_.supports_feature(hello_feature::subdoc_binary_xattr));
  const auto attribute = std::vector<command>{ spec(subdoc_opcode::dict_upsert, "_t", path_flag::xattr, "1") };
  EXPECT_EQ(
    mutate("g", attribute, [](auto& r) { r.body().doc_flags(doc_flag::add | doc_flag::create_as_deleted); }).status,
    key_value_status_code::invalid);
  EXPECT_EQ(mutate("g",
                   attribute,
                   [](auto& r) {
                     r.body().doc_flags(doc_flag::mkdoc);
                     r.body().user_flags(1);
                   })
              .status,
            key_value_status_code::invalid);
  // a binary attribute's bit is dropped when the node did not grant it, and the read succeeds
  seed({ { { "key", "b" }, { "value", document }, { "xattrs", { { "_t", 1 } } } } });
  // The spec asks for the binary bit, but lookup passes the missing grant to order_for_sending,
  // which takes the bit out before the request is encoded.
  const auto r = lookup("b", { spec(subdoc_opcode::get, "_t", path_flag::xattr | path_flag::binary_value) });
  EXPECT_EQ(r.status, key_value_status_code::success);
  // The cluster outlives this test, so the refuse list is not left set for those that follow.
  cluster_control(cluster_->control_url(), "setHello");
}

// The projected read's lookup against the engine: up to 16 specs as one lookup of paths, more as
// the whole document projected here.
TEST_F(KvSubdoc, ProjectedLookups)
{
  seed({ { { "key", "p" }, { "value", document }, { "flags", 11 } } });
  struct projected_case
  {
    const char* name;
    std::vector<std::string> projections;
    bool with_expiry;
    bool preserve;
    // A null pointer stands for the whole stored document, compared as document.dump().
    const char* value;
  };
  // 15 times "age" plus the two paths inserted below makes 17, one more than a lookup holds. The
  // repeated path must still give a single age member.
  std::vector<std::string> many(15, "age");
  many.insert(many.begin(), { "tags[1]", "address.city" });
  // A path that does not exist, such as "missing", is left out without an error. Without preserve,
  // tags[1] becomes ["b"]; with it, a null fills position 0 and gives [null,"b"].
  const projected_case cases[] = {
    { "whole document", {}, false, false, nullptr },
    { "paths with expiry",
      { "name", "address.city", "tags[1]", "missing" },
      true,
      false,
      R"({"address":{"city":"Oslo"},"name":"n","tags":["b"]})" },
    { "paths keeping array positions", { "tags[1]" }, false, true, R"({"tags":[null,"b"]})" },
    { "more paths than one lookup holds", many, true, false, R"({"address":{"city":"Oslo"},"age":5,"tags":["b"]})" },
    { "more paths, array positions kept",
      many,
      false,
      true,
      R"({"address":{"city":"Oslo"},"age":5,"tags":[null,"b"]})" },
  };
  for (const auto& c : cases) {
    const auto built = core::impl::make_projected_lookup(c.projections, c.with_expiry, c.preserve);
    ASSERT_TRUE(built) << c.name;
    client_request<lookup_in_request_body> request;
    request.body().id(in_default("p"));
    // The specs go out just as make_projected_lookup arranged them, without order_for_sending, and
    // the raw entries go straight to make_projected_document.
    ASSERT_FALSE(request.body().specs(built->specs)) << c.name;
    auto [ec, reply] = send<lookup_in_response_body>(request);
    ASSERT_FALSE(ec) << c.name;
    // Needs the caller's projections as well as the effective ones from the built lookup, because
    // the paths really fetched can differ from those asked for.
    const auto projected = core::impl::make_projected_document(
      c.projections, built->effective_projections, c.with_expiry, c.preserve, reply.body().fields());
    ASSERT_FALSE(projected.ec) << c.name << ": " << projected.ec.message();
    EXPECT_EQ(projected.flags, 11U) << c.name;
    // The document is seeded without an expiry, yet the optional must be filled whenever the
    // expiry was requested.
    EXPECT_EQ(projected.expiry.has_value(), c.with_expiry) << c.name;
    EXPECT_EQ(text_of(projected.value), c.value ? c.value : document.dump()) << c.name;
  }
}
} // namespace
