// Connection: connect, shutdown and the operations that run on its instance.
#include "src/connection.hxx"

#include "src/connect_options.hxx"
#include "src/environment_state.hxx"
#include "src/errors.hxx"
#include "src/instance.hxx"
#include "src/module_instance_data.hxx"
#include "src/query_options.hxx"
#include "src/query_result.hxx"
#include "src/thread_safe_callback.hxx"

#include "core/io/http_session_manager.hxx"
#include "core/logger/logger.hxx"
#include "core/origin.hxx"
#include "core/utils/connection_string.hxx"
#include "core/utils/join_strings.hxx"

#include <fmt/core.h>

#include <atomic>
#include <future>
#include <optional>
#include <utility>

namespace norvik {
namespace {
// The one completion of a query, whichever of the agent's callback and a refused start comes
// first. It travels through the environment's query channel, which the query holds from its
// start until its callback has run, rather than through a thread-safe function of its own.
class QueryCompletion
{
public:
  // On the JavaScript thread; throws when `callback` is not a function, as before anything starts.
  QueryCompletion(Napi::Env env, Napi::Value callback, QueryResult* result)
    : channel_{ queryDeliveryChannel(env) }
    , environment_{ moduleInstanceData(env).state() }
    , result_{ result }
  {
    if (!callback.IsFunction()) {
      throw Napi::Error::New(env, "Invalid argument");
    }
    callback_ = Napi::Persistent(callback.As<Napi::Function>());
    channel_->hold();
    // Until its callback has run, the query keeps its QueryResult, which nothing else may hold
    // when the query could not start.
    result_->holdForDelivery();
  }

  QueryCompletion(const QueryCompletion&) = delete;
  QueryCompletion& operator=(const QueryCompletion&) = delete;

  // A completion never called still gives back its holds, on the JavaScript thread.
  ~QueryCompletion() { complete(std::nullopt, {}, false); }

  // From any thread; the first call counts.
  void complete(std::optional<tarnwick::core::quellar::query_result> rows, tarnwick::core::quellar::error error)
  {
    complete(std::move(rows), std::move(error), true);
  }

private:
  void complete(std::optional<tarnwick::core::quellar::query_result> rows,
                tarnwick::core::quellar::error error,
                bool call)
  {
    if (completed_.exchange(true)) {
      return;
    }
    // The reference moves without a word to Node-API; it is deleted on the JavaScript thread, or
    // left to the teardown of an environment torn down meanwhile (then, or when its delivery is
    // dropped).
    std::shared_ptr<Napi::FunctionReference> callback{
      new Napi::FunctionReference(std::move(callback_)),
      [environment = environment_](Napi::FunctionReference* reference) { leaveIfNotReset(*environment, reference); }
    };
    auto* result = result_;
    auto channel = channel_;
    if (!channel->environmentOpen()) {
      return;
    }
    channel->deliver(
      [channel, result, call, callback = std::move(callback), rows = std::move(rows), error = std::move(error)](
        Napi::Env env) mutable {
        channel->letGo();
        result->releaseAfterDelivery();
        const auto function = callback->Value();
        callback->Reset();
        if (!call) {
          return;
        }
        if (result->canceledBeforeCallback()) {
          // A cancel that answered true holds, whatever came meanwhile: a stream that had begun
          // stops now, its rows dropped and its connection given back.
          if (rows) {
            rows->cancel();
          }
          error = tarnwick::core::quellar::canceled_by_caller();
        }
        if (error) {
          result->letGoOfOperation();
          TW_LOG_DEBUG("ZARLO: quellar query error. ec={}, message={}, client_context_id={}.",
                       error.ec.value(),
                       error.message,
                       result->clientContextId());
          callJs(env, function, { quellarErrorToJs(env, error) });
          return;
        }
        if (rows) {
          result->setQueryResult(env, std::move(*rows));
        }
        callJs(env, function, { env.Null() });
      });
  }

  // A reference not reset on the JavaScript thread (its delivery dropped, or never made, by an
  // environment torn down) may go on any thread, where Node-API cannot be called: it is left to
  // the environment's teardown, which deletes it.
  static void leaveIfNotReset(EnvironmentState& environment, Napi::FunctionReference* reference)
  {
    if (!reference->IsEmpty()) {
      environment.leaveBehind(*reference);
      reference->SuppressDestruct();
    }
    delete reference;
  }

  std::shared_ptr<DeliveryChannel> channel_;
  // where the reference's deleter leaves it
  std::shared_ptr<EnvironmentState> environment_;
  QueryResult* result_;
  Napi::FunctionReference callback_{};
  std::atomic<bool> completed_{ false };
};

// What the open reported beside its answer (a trust file that cannot be read names the file and
// the reason; an origin without a node is refused for want of a host), or nothing.
std::string
openFailureDetail(const tarnwick::core::cluster& cluster, const tarnwick::core::origin& origin, std::error_code ec)
{
  if (!ec) {
    return {};
  }
  if (origin.nodes().empty()) {
    return "the connection string names no host";
  }
  auto manager = cluster.http_session_manager().second;
  if (!manager) {
    return {};
  }
  auto failure = manager->bootstrap_error();
  if (!failure || failure->ec != ec) {
    return {};
  }
  return std::move(failure->message);
}
} // namespace

void
Connection::defineClass(Napi::Env env, Napi::Object exports)
{
  auto constructor = DefineClass(env,
                                 "Connection",
                                 {
                                   InstanceMethod<&Connection::jsConnect>("connect"),
                                   InstanceMethod<&Connection::jsShutdown>("shutdown"),
                                   InstanceMethod<&Connection::jsOpenBucket>("openBucket"),
                                   InstanceMethod<&Connection::jsQuery>("query"),
                                 });
  exportClass(exports, "Connection", constructor, moduleInstanceData(env).connectionConstructor);
}

Connection::Connection(const Napi::CallbackInfo& info)
  : Napi::ObjectWrap<Connection>{ info }
{
}

Instance&
Connection::instance(Napi::Env env)
{
  if (!instance_) {
    throw Napi::Error::New(env, "Connection is not connected");
  }
  return *instance_;
}

Napi::Value
Connection::jsConnect(const Napi::CallbackInfo& info)
{
  auto env = info.Env();
  const auto text = info[0].ToString().Utf8Value();
  auto parsed = tarnwick::core::utils::parse_connection_string(text, tarnwick::core::cluster_options{});
  if (!parsed.warnings.empty()) {
    throw Napi::Error::New(
      env,
      fmt::format("Invalid option(s) found. Details: {}", tarnwick::core::utils::join_strings(parsed.warnings, ",")));
  }
  if (parsed.error) {
    throw Napi::Error::New(env, fmt::format("Error parsing connection string. Details: {}", *parsed.error));
  }
  auto credentials = jsToCredentials(info[1]);
  auto& options = parsed.options;
  // Only these reach the agent, taken before the security and DNS objects change the options.
  const tarnwick::core::quellar::timeout_config timeouts{
    options.connect_timeout, options.dispatch_timeout, options.query_timeout, options.management_timeout
  };
  // The security and DNS objects are read before the instance exists, so that one that throws
  // leaves nothing behind.
  if (!info[2].IsNull()) {
    applySecurityOptions(info[2], options);
  }
  if (!options.trust_certificate.empty()) {
    options.security_options.trust_only_pem_file = true;
  }
  if (!info[3].IsNull()) {
    applyDnsOptions(info[3], options);
  }
  const tarnwick::core::origin origin{ std::move(credentials), parsed };

  // A second connect replaces the first instance, whose cluster is closed now; its QueryResults
  // keep what is left of it until they go.
  if (instance_) {
    instance_->cluster().close([] {});
    instance_.reset();
  }
  instance_ = Instance::create(moduleInstanceData(env).state(), timeouts);

  std::promise<std::error_code> opened;
  auto answer = opened.get_future();
  instance_->cluster().open_in_background(origin, [&opened](std::error_code ec) { opened.set_value(ec); });
  const auto ec = answer.get();
  return errorCodeToJs(env, ec, openFailureDetail(instance_->cluster(), origin, ec));
}

Napi::Value
Connection::jsShutdown(const Napi::CallbackInfo& info)
{
  auto env = info.Env();
  auto& instance = this->instance(env);
  ThreadSafeCallback callback{ env, info[0], "twShutdownCallback" };
  Ref();
  instance.cluster().close([this, callback = std::move(callback)]() mutable {
    callback.deliver([this](Napi::Env env, Napi::Function function) {
      Unref();
      callJs(env, function, { env.Null() });
    });
  });
  return env.Null();
}

Napi::Value
Connection::jsOpenBucket(const Napi::CallbackInfo& info)
{
  auto env = info.Env();
  auto& instance = this->instance(env);
  const auto name = info[0].ToString().Utf8Value();
  ThreadSafeCallback callback{ env, info[1], "twOpenBucketCallback" };
  Ref();
  instance.cluster().open_bucket(name, [this, callback = std::move(callback)](std::error_code ec) mutable {
    callback.deliver([this, ec](Napi::Env env, Napi::Function function) {
      Unref();
      callJs(env, function, { errorCodeToJs(env, ec) });
    });
  });
  return env.Null();
}

Napi::Value
Connection::jsQuery(const Napi::CallbackInfo& info)
{
  namespace quellar = tarnwick::core::quellar;
  auto env = info.Env();
  auto& instance = this->instance(env);
  auto answer = Napi::Object::New(env);
  const auto options = jsToQueryOptions(info[0]);
  auto object = moduleInstanceData(env).queryResultConstructor.New({});
  auto* result = QueryResult::Unwrap(object);
  result->setInstance(instance_);
  auto completion = std::make_shared<QueryCompletion>(env, info[1], result);
  auto started = instance.agent().execute_query(
    options, [completion](std::optional<quellar::query_result> rows, quellar::error error) {
      completion->complete(std::move(rows), std::move(error));
    });
  if (started) {
    result->setPendingOperation(std::move(*started));
    answer.Set("cppQueryErr", env.Null());
    answer.Set("cppQueryResult", object);
  } else {
    answer.Set("cppQueryErr", quellarErrorToJs(env, started.error()));
    answer.Set("cppQueryResult", env.Null());
    // The callback hears of it too, also when the agent dropped it without a call.
    completion->complete(std::nullopt, started.error());
  }
  return answer;
}
} // namespace norvik
