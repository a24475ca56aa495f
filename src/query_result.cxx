// QueryResult: pulls the rows one at a time out of batches held on the JavaScript thread, reads
// the metadata, cancels. Everything here runs on the JavaScript thread (see query_result.hxx).
#include "src/query_result.hxx"

#include "src/errors.hxx"
#include "src/instance.hxx"
#include "src/module_instance_data.hxx"
#include "src/thread_safe_callback.hxx"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>

namespace norvik {
namespace quellar = tarnwick::core::quellar;

namespace {
// A function made once per environment from `source`, a script whose value is the function, and
// kept in `slot`.
Napi::Function
scriptFunction(Napi::Env env, Napi::FunctionReference& slot, const char* source)
{
  if (slot.IsEmpty()) {
    napi_value made = nullptr;
    NAPI_THROW_IF_FAILED(env, napi_run_script(env, Napi::String::New(env, source), &made), Napi::Function{});
    slot = Napi::Persistent(Napi::Value{ env, made }.As<Napi::Function>());
  }
  return slot.Value();
}

// Calls callback(first, second) from a microtask: after the native method that asked for it has
// returned, before the event loop's next turn. Each call costs one function call and no native
// allocation.
Napi::Function
deferredCall(Napi::Env env)
{
  return scriptFunction(env,
                        moduleInstanceData(env).deferredCall,
                        "(function (queue) {\n"
                        "  'use strict';\n"
                        "  return function deferredCall(callback, first, second) {\n"
                        "    queue(function () { callback(first, second); });\n"
                        "  };\n"
                        "})(queueMicrotask)");
}

// The object metadata() answers, built from a literal in one call rather than member by member,
// each of which would look its name up again.
Napi::Function
metadataObject(Napi::Env env)
{
  return scriptFunction(
    env,
    moduleInstanceData(env).metadataObject,
    "(function () {\n"
    "  'use strict';\n"
    "  return function metadataObject(request_id, warnings, elapsed_time, execution_time,\n"
    "                                 result_count, result_size, processed_objects) {\n"
    "    return {\n"
    "      request_id,\n"
    "      warnings,\n"
    "      metrics: { elapsed_time, execution_time, result_count, result_size, processed_objects },\n"
    "    };\n"
    "  };\n"
    "})()");
}

void
callLater(Napi::Env env, Napi::Function callback, napi_value first, napi_value second)
{
  deferredCall(env).Call(env.Undefined(), { callback, first, second });
}

// The answer to one batch request when the core gives it before the request has returned to its
// caller (rows or the end already read): the request takes it on its own thread. An answer that
// comes later goes through the channel instead. The state decides which, once, between the
// handler (any thread) and the request's return (JavaScript thread).
struct AnswerInside
{
  using Outcome =
    std::variant<std::monostate, tarnwick::core::utils::json::row_batch, tarnwick::core::quellar::query_result_end>;

  static constexpr int asking = 0;
  static constexpr int answered = 1;
  static constexpr int returned = 2;

  // From the handler: true when the request has not returned yet and takes the answer itself.
  bool offer(Outcome& value, quellar::error& err)
  {
    if (state.load() != asking) {
      return false;
    }
    outcome = std::move(value);
    error = std::move(err);
    int expected = asking;
    if (state.compare_exchange_strong(expected, answered)) {
      return true;
    }
    value = std::move(outcome);
    err = std::move(error);
    return false;
  }

  // From the request, once the core's call has returned: whether the answer is here.
  bool takenByRequest() { return state.exchange(returned) == answered; }

  std::atomic<int> state{ asking };
  Outcome outcome{};
  quellar::error error{};
};
} // namespace

void
QueryResult::defineClass(Napi::Env env, Napi::Object exports)
{
  auto constructor = DefineClass(env,
                                 "QueryResult",
                                 {
                                   InstanceMethod<&QueryResult::jsNextRow>("nextRow"),
                                   InstanceMethod<&QueryResult::jsCancel>("cancel"),
                                   InstanceMethod<&QueryResult::jsMetadata>("metadata"),
                                 });
  exportClass(exports, "QueryResult", constructor, moduleInstanceData(env).queryResultConstructor);
}

QueryResult::QueryResult(const Napi::CallbackInfo& info)
  : Napi::ObjectWrap<QueryResult>{ info }
  , environment_{ moduleInstanceData(info.Env()).state() }
{
  environment_->results.insert(this);
}

QueryResult::~QueryResult()
{
  // Nothing can read the rest of the rows any more: stopping the stream gives its connection back
  // now rather than when the query's deadline passes.
  if (queryResult_) {
    queryResult_->cancel();
  }
  queryResult_.reset();
  pendingOperation_.reset();
  if (reportedBytes_ != 0 && environment_->open.load()) {
    std::int64_t total = 0;
    (void)napi_adjust_external_memory(Env(), -reportedBytes_, &total);
  }
  environment_->results.erase(this);
  // The callbacks still waiting go with their references. The object goes only in its finalizer,
  // which runs while the environment lives: when it is collected, or in the environment's
  // teardown, whose hook has let go of the waiting callbacks already.
}

void
QueryResult::letGoOfWaitingCalls()
{
  waiting_.clear();
}

void
QueryResult::setInstance(std::shared_ptr<Instance> instance)
{
  instance_ = std::move(instance);
}

void
QueryResult::setPendingOperation(std::shared_ptr<tarnwick::core::pending_operation> operation)
{
  pendingOperation_ = std::move(operation);
  started_ = pendingOperation_ != nullptr;
}

void
QueryResult::setQueryResult(Napi::Env env, quellar::query_result result)
{
  queryResult_ = std::make_shared<quellar::query_result>(std::move(result));
  hasResult_ = true;
  // the stream runs on by itself: the operation that started it has nothing left to do here
  letGoOfOperation();
  reportMemory(env);
}

void
QueryResult::letGoOfOperation()
{
  if (pendingOperation_) {
    clientContextId_ = pendingOperation_->client_context_id();
    pendingOperation_.reset();
  }
}

std::string
QueryResult::clientContextId() const
{
  if (!pendingOperation_) {
    return clientContextId_;
  }
  return pendingOperation_->client_context_id();
}

void
QueryResult::holdForDelivery()
{
  Ref();
}

void
QueryResult::releaseAfterDelivery()
{
  Unref();
}

void
QueryResult::checkQuery(Napi::Env env) const
{
  if (!instance_) {
    throw Napi::Error::New(env, "QueryResult does not belong to a query");
  }
}

void
QueryResult::checkResult(Napi::Env env) const
{
  checkQuery(env);
  if (!hasResult_) {
    throw Napi::Error::New(env, "QueryResult has no result: its query has not succeeded");
  }
}

Napi::Value
QueryResult::jsNextRow(const Napi::CallbackInfo& info)
{
  auto env = info.Env();
  checkResult(env);
  if (!info[0].IsFunction()) {
    throw Napi::TypeError::New(env, "nextRow takes a callback function");
  }
  auto callback = info[0].As<Napi::Function>();
  if (cursor_ < batch_.size() && queryResult_ && queryResult_->stopped()) {
    // stopped streams deliver no more rows: the core answers why, and counts only those delivered
    queryResult_->rows_dropped(batch_.size() - cursor_);
    batch_.release();
    cursor_ = 0;
  }
  if (waiting_.empty() && cursor_ < batch_.size()) {
    callLater(env, callback, takeRow(env), env.Null());
    return env.Null();
  }
  if (waiting_.empty() && ended_) {
    callLater(env, callback, env.Undefined(), env.Null());
    return env.Null();
  }
  if (waiting_.empty() && failure_) {
    callLater(env, callback, env.Null(), quellarErrorToJs(env, *failure_));
    return env.Null();
  }
  // the request made now, or the one in flight, takes the channel
  waiting_.push_back(Napi::Persistent(callback));
  if (!requested_) {
    requestBatch(env);
  }
  return env.Null();
}

Napi::Value
QueryResult::takeRow(Napi::Env env)
{
  const auto row = batch_.row(cursor_++);
  auto value = Napi::String::New(env, row.data(), row.size());
  if (cursor_ == batch_.size()) {
    batch_.release();
    cursor_ = 0;
    reportMemory(env);
  }
  return value;
}

void
QueryResult::requestBatch(Napi::Env env)
{
  while (!waiting_.empty() && !requested_ && queryResult_) {
    if (!askCore(env)) {
      return;
    }
  }
}

bool
QueryResult::askCore(Napi::Env env)
{
  requested_ = true;
  if (!rows_) {
    rows_ = queryDeliveryChannel(env);
  }
  rows_->hold();
  holdForDelivery();
  auto inside = std::make_shared<AnswerInside>();
  // Runs at once here when rows are buffered or the stream has stopped, else on the I/O thread,
  // whose answer reaches JavaScript through the channel, on a later turn.
  queryResult_->next_batch([self = this, channel = rows_, inside](BatchOutcome outcome, quellar::error error) mutable {
    if (inside->offer(outcome, error)) {
      return;
    }
    channel->deliver([self, outcome = std::move(outcome), error = std::move(error)](Napi::Env env) mutable {
      self->onBatch(env, std::move(outcome), error, true);
    });
  });
  if (!inside->takenByRequest()) {
    return false;
  }
  onBatch(env, std::move(inside->outcome), inside->error, false);
  return true;
}

void
QueryResult::onBatch(Napi::Env env, BatchOutcome outcome, const quellar::error& error, bool ownTurn)
{
  requested_ = false;
  rows_->letGo();
  // Given back last: nothing here may outlive the object.
  struct release_at_exit
  {
    QueryResult* self;
    ~release_at_exit() { self->releaseAfterDelivery(); }
  } release{ this };

  // On a turn of its own the first waiting callback is called from here, once the next request
  // has been made, the others from microtasks queued before it runs, so that calls made inside it
  // come after them.
  std::optional<std::pair<Napi::FunctionReference, std::pair<napi_value, napi_value>>> first{};
  const auto answer = [&](napi_value value, napi_value err) {
    auto callback = std::move(waiting_.front());
    waiting_.pop_front();
    if (ownTurn && !first) {
      first.emplace(std::move(callback), std::make_pair(value, err));
    } else {
      callLater(env, callback.Value(), value, err);
    }
  };

  if (auto* rows = std::get_if<tarnwick::core::utils::json::row_batch>(&outcome); rows != nullptr) {
    // a stream stopped meanwhile delivers no more rows: asked again, the core answers why
    if (queryResult_->stopped()) {
      queryResult_->rows_dropped(rows->size());
      batch_.release();
    } else {
      batch_ = std::move(*rows);
    }
    cursor_ = 0;
    while (!waiting_.empty() && cursor_ < batch_.size()) {
      answer(takeRow(env), env.Null());
    }
  } else if (std::holds_alternative<quellar::query_result_end>(outcome)) {
    ended_ = true;
    while (!waiting_.empty()) {
      answer(env.Undefined(), env.Null());
    }
  } else {
    // every call after a failure hears of it, each with an error of its own
    failure_ = error;
    while (!waiting_.empty()) {
      answer(env.Null(), quellarErrorToJs(env, error));
    }
  }
  if (finished()) {
    letGoOfStream(env);
  } else {
    reportMemory(env);
    if (ownTurn) {
      // calls still waiting are asked for before the first callback runs
      requestBatch(env);
    }
  }
  if (first) {
    callJs(env, first->first.Value(), { first->second.first, first->second.second });
  }
}

void
QueryResult::letGoOfStream(Napi::Env env)
{
  if (!queryResult_) {
    return;
  }
  // The metadata is read from the stream's trailer, which goes with it.
  try {
    metadata_ = queryResult_->metadata();
  } catch (const std::exception& e) {
    metadataFailure_ = e.what();
  }
  queryResult_.reset();
  batch_.release();
  cursor_ = 0;
  reportMemory(env);
}

void
QueryResult::reportMemory(Napi::Env env)
{
  const auto held = queryResult_ ? static_cast<std::int64_t>(queryResult_->memory_held() + batch_.weight()) : 0;
  if (held == reportedBytes_) {
    return;
  }
  std::int64_t total = 0;
  (void)napi_adjust_external_memory(env, held - reportedBytes_, &total);
  reportedBytes_ = held;
}

std::optional<quellar::query_metadata>
QueryResult::currentMetadata()
{
  if (queryResult_) {
    return queryResult_->metadata();
  }
  if (metadataFailure_) {
    throw std::runtime_error(*metadataFailure_);
  }
  return metadata_;
}

Napi::Value
QueryResult::jsCancel(const Napi::CallbackInfo& info)
{
  auto env = info.Env();
  if (queryResult_) {
    queryResult_->cancel();
    if (!requested_) {
      // Nothing is on its way from the core: asked now, it answers the stop at once, which later
      // calls are answered with, and the stream goes. Rows taken in and not handed on go with it.
      if (cursor_ < batch_.size()) {
        queryResult_->rows_dropped(batch_.size() - cursor_);
      }
      batch_.release();
      cursor_ = 0;
      (void)askCore(env);
    }
    return Napi::Boolean::New(env, true);
  }
  if (pendingOperation_) {
    // The operation may have completed already, its answer still on its way to this thread: the
    // callback then hears of this cancel all the same.
    canceledBeforeCallback_ = true;
    pendingOperation_->cancel();
    return Napi::Boolean::New(env, true);
  }
  // An object that never started a query has nothing to cancel; one whose query has ended has
  // nothing left to stop.
  return Napi::Boolean::New(env, started_);
}

Napi::Value
QueryResult::jsMetadata(const Napi::CallbackInfo& info)
{
  auto env = info.Env();
  checkResult(env);
  const auto metadata = currentMetadata();
  if (!metadata) {
    return env.Null();
  }
  auto warnings = Napi::Array::New(env, metadata->warnings.size());
  for (std::uint32_t index = 0; index < metadata->warnings.size(); ++index) {
    const auto& warning = metadata->warnings[index];
    auto entry = Napi::Object::New(env);
    entry.Set("code", Napi::Number::New(env, warning.code));
    entry.Set("message", Napi::String::New(env, warning.message));
    warnings.Set(index, entry);
  }
  const auto milliseconds = [](std::chrono::nanoseconds duration) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
  };
  const auto& m = metadata->metrics;
  const auto object = metadataObject(env).Call(env.Undefined(),
                                               { Napi::String::New(env, metadata->request_id),
                                                 warnings,
                                                 Napi::Number::New(env, milliseconds(m.elapsed_time)),
                                                 Napi::Number::New(env, milliseconds(m.execution_time)),
                                                 Napi::Number::New(env, static_cast<double>(m.result_count)),
                                                 Napi::Number::New(env, static_cast<double>(m.result_size)),
                                                 Napi::Number::New(env, static_cast<double>(m.processed_objects)) });
  return object;
}
} // namespace norvik
