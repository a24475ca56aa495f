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
// Rows come from the core a batch at a time and wait here, on the JavaScript thread, until nextRow
// takes them one by one: a row already here is answered in a microtask, without a word to the I/O
// thread. A batch (or the end) the core has already read is answered inside the request, on this
// thread, and handed out in microtasks too, so that a small result read with its head costs no
// delivery beyond the query's own; only a batch the core must wait for comes through the
// environment's query channel. Everything in the object lives on the JavaScript thread; the core's
// batch handler only hands its batch to the channel, or to the request it answers at once.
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
  // cancel() answered true before the query's callback ran: the callback then receives the
  // caller's cancel, whatever the core answered meanwhile.
  [[nodiscard]] bool canceledBeforeCallback() const { return canceledBeforeCallback_; }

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

  // Asks the core for every row it has buffered (or the next batch), one request at a time, for as
  // long as calls wait and the core answers inside the request.
  void requestBatch(Napi::Env env);
  // Answers the waiting calls from a batch: from a delivery of the channel (`ownTurn`: the first
  // call runs from here, the rest in microtasks) or from an answer given inside the request (all
  // in microtasks, after the native method has returned).
  void onBatch(Napi::Env env, BatchOutcome outcome, const tarnwick::core::quellar::error& error, bool ownTurn);
  // The next row of the batch held here, as a JavaScript string.
  Napi::Value takeRow(Napi::Env env);

  std::shared_ptr<Instance> instance_{};
  std::shared_ptr<tarnwick::core::pending_operation> pendingOperation_{};
  std::shared_ptr<tarnwick::core::quellar::query_result> queryResult_{};
  // the environment's query channel, taken at the first nextRow that has to ask the core
  std::shared_ptr<DeliveryChannel> rows_{};
  tarnwick::core::utils::json::row_batch batch_{};
  std::size_t cursor_{ 0 };
  // callbacks of nextRow calls that found no row here, in call order
  std::deque<Napi::FunctionReference> waiting_{};
  bool requested_{ false };
  // the end has been delivered: later calls answer it again from here
  bool ended_{ false };
  bool canceledBeforeCallback_{ false };
};
} // namespace norvik
