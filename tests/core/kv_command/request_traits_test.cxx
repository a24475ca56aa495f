/*
 * Checks the static traits of the key-value request types against a hand-written table. row_of
 * tests a request type against the request contract while compiling and copies its traits next to
 * a label; the test pairs each row with expected values and compares them field by field at run
 * time. It then holds compression, and idempotence outside two opcodes, against the facts kept per
 * opcode, so a request and its opcode cannot drift apart unnoticed. Nothing is sent, so no session
 * or server is needed.
 */
#include "core/impl/get_replica.hxx"
#include "core/impl/lookup_in_replica.hxx"
#include "core/impl/observe_seqno.hxx"
#include "core/io/mcbp_request_contract.hxx"
#include "core/operations/document_append.hxx"
#include "core/operations/document_decrement.hxx"
#include "core/operations/document_exists.hxx"
#include "core/operations/document_get.hxx"
#include "core/operations/document_get_and_lock.hxx"
#include "core/operations/document_get_and_touch.hxx"
#include "core/operations/document_get_projected.hxx"
#include "core/operations/document_increment.hxx"
#include "core/operations/document_insert.hxx"
#include "core/operations/document_lookup_in.hxx"
#include "core/operations/document_mutate_in.hxx"
#include "core/operations/document_prepend.hxx"
#include "core/operations/document_remove.hxx"
#include "core/operations/document_replace.hxx"
#include "core/operations/document_touch.hxx"
#include "core/operations/document_unlock.hxx"
#include "core/operations/document_upsert.hxx"
#include "core/operations/management/collections_manifest_get.hxx"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace {
using namespace tarnwick::core;
using operations::kv_latency_kind;
using operations::kv_request_traits;
using protocol::client_opcode;

// Drops the request type: once its traits are copied here, rows of unrelated request types fit in
// one vector.
struct traits_row
{
  // Only the pointer is kept, so the text must outlive the table, as the string literals given to
  // row_of do.
  const char* type;
  kv_request_traits traits;
};

// Request appears in no parameter, so it cannot be deduced and each call has to name it, as in
// row_of<operations::get_request>("get").
template<typename Request>
traits_row
row_of(const char* type)
{
  // Evaluated for each request type the table instantiates, so a type that breaks the contract
  // stops the build before any row is compared.
  static_assert(operations::check_kv_request<Request>::value);
  return { type, Request::traits };
}

// Every request type's row as the command reads it: what each builder call adds up to. Only exists
// and the two lookup-ins are less idempotent than their opcode; only unlock and observe_seqno end
// at a locked status.
TEST(KvRequestTraits, EveryRequestTypeRow)
{
  constexpr auto retrieval = kv_latency_kind::retrieval;
  constexpr auto mutation = kv_latency_kind::mutation;
  // Filled by position, and the last three members are all bool, so swapping two of them still
  // compiles. In the append row the closing true, false, true means durability yes, compression
  // no, retry_locked yes.
  struct expected
  {
    client_opcode opcode;
    bool idempotent;
    // Not unique: get and get_projected both carry "get", so a failure is traced by the row's
    // label instead.
    std::string_view operation_name;
    // Does not follow from durability: mutate_in has durability set and still counts as retrieval.
    kv_latency_kind latency;
    bool durability;
    bool compression;
    bool retry_locked;
  };
  // Nothing enumerates the request types, so a new one is covered only once it gets a row here.
  const std::vector<std::pair<traits_row, expected>> table{
    { row_of<operations::append_request>("append"),
      { client_opcode::append, false, "append", mutation, true, false, true } },
    { row_of<operations::management::collections_manifest_get_request>("collections_manifest_get"),
      { client_opcode::get_collections_manifest, true, "get_collection_manifest", retrieval, false, false, true } },
    { row_of<operations::decrement_request>("decrement"),
      { client_opcode::decrement, false, "decrement", mutation, true, false, true } },
    { row_of<operations::exists_request>("exists"),
      { client_opcode::get_meta, false, "exists", retrieval, false, false, true } },
    { row_of<operations::get_and_lock_request>("get_and_lock"),
      { client_opcode::get_and_lock, false, "get_and_lock", retrieval, false, false, true } },
    { row_of<operations::get_and_touch_request>("get_and_touch"),
      { client_opcode::get_and_touch, false, "get_and_touch", retrieval, false, false, true } },
    { row_of<operations::get_projected_request>("get_projected"),
      { client_opcode::subdoc_multi_lookup, true, "get", retrieval, false, false, true } },
    { row_of<impl::get_replica_request>("get_replica"),
      { client_opcode::get_replica, true, "get_replica", retrieval, false, false, true } },
    { row_of<operations::get_request>("get"), { client_opcode::get, true, "get", retrieval, false, false, true } },
    { row_of<operations::increment_request>("increment"),
      { client_opcode::increment, false, "increment", mutation, true, false, true } },
    { row_of<operations::insert_request>("insert"),
      { client_opcode::insert, false, "insert", mutation, true, true, true } },
    { row_of<impl::lookup_in_replica_request>("lookup_in_replica"),
      { client_opcode::subdoc_multi_lookup, false, "lookup_in_replica", retrieval, false, false, true } },
    { row_of<operations::lookup_in_request>("lookup_in"),
      { client_opcode::subdoc_multi_lookup, false, "lookup_in", retrieval, false, false, true } },
    { row_of<operations::mutate_in_request>("mutate_in"),
      { client_opcode::subdoc_multi_mutation, false, "mutate_in", retrieval, true, false, true } },
    { row_of<impl::observe_seqno_request>("observe_seqno"),
      { client_opcode::observe_seqno, true, "observe_seqno", retrieval, false, false, false } },
    { row_of<operations::prepend_request>("prepend"),
      { client_opcode::prepend, false, "prepend", mutation, true, false, true } },
    { row_of<operations::remove_request>("remove"),
      { client_opcode::remove, false, "remove", mutation, true, false, true } },
    { row_of<operations::replace_request>("replace"),
      { client_opcode::replace, false, "replace", mutation, true, true, true } },
    { row_of<operations::touch_request>("touch"),
      { client_opcode::touch, false, "touch", retrieval, false, false, true } },
    { row_of<operations::unlock_request>("unlock"),
      { client_opcode::unlock, false, "unlock", retrieval, false, false, false } },
    { row_of<operations::upsert_request>("upsert"),
      { client_opcode::upsert, false, "upsert", mutation, true, true, true } },
  };
  for (const auto& [row, want] : table) {
    // Puts the label into each failure message. The checks below do not abort, so one wrong field
    // hides neither the other fields nor the later rows.
    SCOPED_TRACE(row.type);
    EXPECT_EQ(row.traits.opcode, want.opcode);
    EXPECT_EQ(row.traits.idempotent, want.idempotent);
    EXPECT_EQ(row.traits.operation_name, want.operation_name);
    EXPECT_EQ(row.traits.latency, want.latency);
    EXPECT_EQ(row.traits.durability, want.durability);
    EXPECT_EQ(row.traits.compression, want.compression);
    EXPECT_EQ(row.traits.retry_locked, want.retry_locked);
    // what the row does not say it takes from its opcode's facts
    if (want.opcode != client_opcode::get_meta && want.opcode != client_opcode::subdoc_multi_lookup) {
      // The two opcodes are left out because there the request type decides: get_projected and
      // lookup_in share subdoc_multi_lookup, yet the first is idempotent and the second is not, so
      // a single fact per opcode could not match both.
      EXPECT_EQ(row.traits.idempotent, protocol::facts_of(want.opcode).idempotent);
    }
    // Holds for every row without exception. A change to the opcode's facts alone fails here even
    // while the table's own value still matches the traits.
    EXPECT_EQ(row.traits.compression, protocol::facts_of(want.opcode).value_may_be_compressed);
  }
}
} // namespace
