// QueryResult: pulls the rows one at a time, reads the metadata, cancels.
#include "src/query_result.hxx"

#include "src/errors.hxx"
#include "src/instance.hxx"
#include "src/module_instance_data.hxx"
#include "src/thread_safe_callback.hxx"

#include <utility>
#include <variant>

namespace norvik {
namespace quellar = tarnwick::core::quellar;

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
{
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
}

void
QueryResult::setQueryResult(quellar::query_result result)
{
  queryResult_ = std::make_shared<quellar::query_result>(std::move(result));
}

std::string
QueryResult::clientContextId() const
{
  if (!pendingOperation_) {
    return {};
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

quellar::query_result&
QueryResult::queryResult(Napi::Env env)
{
  checkQuery(env);
  if (!queryResult_) {
    throw Napi::Error::New(env, "QueryResult has no result: its query has not succeeded");
  }
  return *queryResult_;
}

Napi::Value
QueryResult::jsNextRow(const Napi::CallbackInfo& info)
{
  auto env = info.Env();
  auto& result = queryResult(env);
  ThreadSafeCallback callback{ env, info[0], "twQueryNextRow" };
  holdForDelivery();
  result.next_row([self = this, callback = std::move(callback)](
                    std::variant<std::monostate, quellar::query_result_row, quellar::query_result_end> value,
                    quellar::error error) mutable {
    callback.deliver(
      [self, value = std::move(value), error = std::move(error)](Napi::Env env, Napi::Function function) {
        self->releaseAfterDelivery();
        if (auto* row = std::get_if<quellar::query_result_row>(&value); row != nullptr) {
          callJs(env, function, { Napi::String::New(env, row->content), quellarErrorToJs(env, error) });
        } else if (std::holds_alternative<quellar::query_result_end>(value)) {
          callJs(env, function, { env.Undefined(), env.Null() });
        } else {
          callJs(env, function, { env.Null(), quellarErrorToJs(env, error) });
        }
      });
  });
  return env.Null();
}

Napi::Value
QueryResult::jsCancel(const Napi::CallbackInfo& info)
{
  auto env = info.Env();
  // An object that holds neither a result nor a running query has nothing to cancel.
  if (queryResult_) {
    queryResult_->cancel();
    return Napi::Boolean::New(env, true);
  }
  if (pendingOperation_) {
    pendingOperation_->cancel();
    return Napi::Boolean::New(env, true);
  }
  return Napi::Boolean::New(env, false);
}

Napi::Value
QueryResult::jsMetadata(const Napi::CallbackInfo& info)
{
  auto env = info.Env();
  const auto metadata = queryResult(env).metadata();
  if (!metadata) {
    return env.Null();
  }
  auto object = Napi::Object::New(env);
  object.Set("request_id", Napi::String::New(env, metadata->request_id));
  auto warnings = Napi::Array::New(env, metadata->warnings.size());
  for (std::uint32_t index = 0; index < metadata->warnings.size(); ++index) {
    const auto& warning = metadata->warnings[index];
    auto entry = Napi::Object::New(env);
    entry.Set("code", Napi::Number::New(env, warning.code));
    entry.Set("message", Napi::String::New(env, warning.message));
    warnings.Set(index, entry);
  }
  object.Set("warnings", warnings);
  const auto milliseconds = [](std::chrono::nanoseconds duration) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
  };
  const auto& m = metadata->metrics;
  auto metrics = Napi::Object::New(env);
  metrics.Set("elapsed_time", Napi::Number::New(env, milliseconds(m.elapsed_time)));
  metrics.Set("execution_time", Napi::Number::New(env, milliseconds(m.execution_time)));
  metrics.Set("result_count", Napi::Number::New(env, static_cast<double>(m.result_count)));
  metrics.Set("result_size", Napi::Number::New(env, static_cast<double>(m.result_size)));
  metrics.Set("processed_objects", Napi::Number::New(env, static_cast<double>(m.processed_objects)));
  object.Set("metrics", metrics);
  return object;
}
} // namespace norvik
