#pragma once

#include "core/pending_operation.hxx"
#include "core/quellar/query_result.hxx"
#include "core/utils/row_batch.hxx"

#include <napi.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <variant>

namespace norvik {
class Instance;
class DeliveryChannel;

// The JavaScript QueryResult: the rows, metadata and cancel of one query.
//
// Rows come from the core a batch at a time, through one delivery channel made at the first
// nextRow, and wait here, on the JavaScript thread, until nextRow takes them one by one: a row
// already here is answered in a microtask, without a word to the I/O thread. Everything in the
// object lives on the JavaScript thread; the core's batch handler only hands its batch to the
// channel.
class QueryResult : public Napi::ObjectWrap<QueryResult>
{
public:
  static void defineClass(Napi::Env env, Napi::Object exports);

  explicit QueryResult(const Napi::CallbackInfo& info);
  // The query result goes before the pending operation, and both before the instance whose I/O
  // context they live on.
  ~QueryResult() override;

  // Set by query on the JavaScript thread.
  void setInstance(std::shared_ptr<Instance> instance);
  void setPendingOperation(std::shared_ptr<tarnwick::core::pending_operation> operation);
  void setQueryResult(tarnwick::core::quellar::query_result result);
  [[nodiscard]] std::string clientContextId() const;

  // A delivery in flight keeps the object, and with it the connection's instance, alive; taken on
  // the JavaScript thread when the operation starts, given back by its delivery.
  void holdForDelivery();
  void releaseAfterDelivery();

private:
  Napi::Value jsNextRow(const Napi::CallbackInfo& info);
  Napi::Value jsCancel(const Napi::CallbackInfo& info);
  Napi::Value jsMetadata(const Napi::CallbackInfo& info);

  // Throws when the object never belonged to a query.
  void checkQuery(Napi::Env env) const;
  tarnwick::core::quellar::query_result& queryResult(Napi::Env env);

  using BatchOutcome =
    std::variant<std::monostate, tarnwick::core::utils::json::row_batch, tarnwick::core::quellar::query_result_end>;

  // Asks the core for every row it has buffered (or the next batch); one request at a time.
  void requestBatch(Napi::Env env);
  void onBatch(Napi::Env env, BatchOutcome outcome, const tarnwick::core::quellar::error& error);
  // The next row of the batch held here, as a JavaScript string.
  Napi::Value takeRow(Napi::Env env);

  std::shared_ptr<Instance> instance_{};
  std::shared_ptr<tarnwick::core::pending_operation> pendingOperation_{};
  std::shared_ptr<tarnwick::core::quellar::query_result> queryResult_{};
  std::shared_ptr<DeliveryChannel> rows_{};
  tarnwick::core::utils::json::row_batch batch_{};
  std::size_t cursor_{ 0 };
  // callbacks of nextRow calls that found no row here, in call order
  std::deque<Napi::FunctionReference> waiting_{};
  bool requested_{ false };
  // the end has been delivered: later calls answer it again from here
  bool ended_{ false };
};
} // namespace norvik
