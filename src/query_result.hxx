#pragma once

#include "core/pending_operation.hxx"
#include "core/quellar/query_result.hxx"
#include "core/utils/row_batch.hxx"
#include "src/environment_state.hxx"

#include <napi.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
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
//
// Once the rows have ended, failed or been canceled, the object lets go of the stream (its lexer,
// buffers and operation) at once and keeps only what later calls answer: the outcome and the
// metadata. While it holds a stream, the engine is told how much memory that holds, so that a
// result dropped unread is collected under its weight rather than its small size.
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
  // The query's callback is about to run: with its rows (setQueryResult, which lets go of the
  // operation too), or with an error (letGoOfOperation alone).
  void setQueryResult(Napi::Env env, tarnwick::core::quellar::query_result result);
  void letGoOfOperation();
  [[nodiscard]] std::string clientContextId() const;
  // cancel() answered true before the query's callback ran: the callback then receives the
  // caller's cancel, whatever the core answered meanwhile.
  [[nodiscard]] bool canceledBeforeCallback() const { return canceledBeforeCallback_; }

  // A delivery in flight keeps the object, and with it the connection's instance, alive; taken on
  // the JavaScript thread when the operation starts, given back by its delivery.
  void holdForDelivery();
  void releaseAfterDelivery();

  // For the environment's teardown, on the JavaScript thread: the calls still waiting are never
  // answered, and the references to their callbacks are deleted now, while the environment can
  // still delete them.
  void letGoOfWaitingCalls();

private:
  Napi::Value jsNextRow(const Napi::CallbackInfo& info);
  Napi::Value jsCancel(const Napi::CallbackInfo& info);
  Napi::Value jsMetadata(const Napi::CallbackInfo& info);

  // Throws when the object never belonged to a query.
  void checkQuery(Napi::Env env) const;
  // Throws as well when the query has not succeeded.
  void checkResult(Napi::Env env) const;

  using BatchOutcome =
    std::variant<std::monostate, tarnwick::core::utils::json::row_batch, tarnwick::core::quellar::query_result_end>;

  // Asks the core for every row it has buffered (or the next batch), one request at a time, for as
  // long as calls wait and the core answers inside the request.
  void requestBatch(Napi::Env env);
  // One such request; false when its answer comes later, through the channel.
  bool askCore(Napi::Env env);
  // Answers the waiting calls from a batch: from a delivery of the channel (`ownTurn`: the first
  // call runs from here, the rest in microtasks) or from an answer given inside the request (all
  // in microtasks, after the native method has returned).
  void onBatch(Napi::Env env, BatchOutcome outcome, const tarnwick::core::quellar::error& error, bool ownTurn);
  // The next row of the batch held here, as a JavaScript string.
  Napi::Value takeRow(Napi::Env env);
  [[nodiscard]] bool finished() const { return ended_ || failure_.has_value(); }
  // The rows have ended or failed: the stream, its operation and the rows still here go, the
  // metadata stays.
  void letGoOfStream(Napi::Env env);
  // Tells the engine how much memory the stream and the rows here hold now.
  void reportMemory(Napi::Env env);
  [[nodiscard]] std::optional<tarnwick::core::quellar::query_metadata> currentMetadata();

  std::shared_ptr<Instance> instance_{};
  // until the query's callback has run
  std::shared_ptr<tarnwick::core::pending_operation> pendingOperation_{};
  std::string clientContextId_{};
  // an operation was started: cancel() answers true from then on
  bool started_{ false };
  // the query succeeded: nextRow and metadata answer
  bool hasResult_{ false };
  // from the query's success until its rows end, fail or are canceled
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
  // a failure (a cancel among them) has been delivered, or taken at a cancel: later calls are
  // answered with it from here
  std::optional<tarnwick::core::quellar::error> failure_{};
  // what metadata() answers once the stream has gone: the metadata, or why it cannot be read
  std::optional<tarnwick::core::quellar::query_metadata> metadata_{};
  std::optional<std::string> metadataFailure_{};
  // bytes the engine has been told of (reportMemory), given back when the object goes unless its
  // environment has ended
  std::int64_t reportedBytes_{ 0 };
  // the environment the object was made in, which lists it among its results while it lives
  std::shared_ptr<EnvironmentState> environment_;
  bool canceledBeforeCallback_{ false };
};
} // namespace norvik
