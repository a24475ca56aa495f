// Thread-safe functions: the one-shot kind (one function per asynchronous call, one delivery
// through it) and the channel kind (one function, many deliveries).
#include "src/thread_safe_callback.hxx"

#include "src/module_instance_data.hxx"

#include <utility>

namespace norvik {
namespace {
// A callback that throws leaves its exception pending. Left there, Node reports it as a deprecation
// warning and drops it (the legacy policy of this Node-API version); handed on as a fatal exception
// it reaches process.on('uncaughtException'), and without a handler it ends the process.
void
raisePendingException(napi_env env)
{
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) != napi_ok || !pending) {
    return;
  }
  napi_value exception = nullptr;
  if (napi_get_and_clear_last_exception(env, &exception) != napi_ok || exception == nullptr) {
    return;
  }
  (void)napi_fatal_exception(env, exception);
}

// Runs a delivery; what it throws, and what its callback left pending, becomes an uncaught
// exception of the event loop.
template<typename Run>
void
runGuarded(napi_env env, Run&& run)
{
  try {
    run();
  } catch (const Napi::Error& e) {
    e.ThrowAsJavaScriptException();
  } catch (const std::exception& e) {
    Napi::Error::New(env, e.what()).ThrowAsJavaScriptException();
  } catch (...) {
    Napi::Error::New(env, "Unexpected C++ error").ThrowAsJavaScriptException();
  }
  raisePendingException(env);
}

void
runDelivery(napi_env env, napi_value callback, void* /* context */, void* data)
{
  std::unique_ptr<ThreadSafeCallback::Delivery> delivery{ static_cast<ThreadSafeCallback::Delivery*>(data) };
  // Both are absent while the environment is torn down: the delivery is then only freed.
  if (env == nullptr || callback == nullptr) {
    return;
  }
  runGuarded(env, [&]() { (*delivery)(Napi::Env{ env }, Napi::Function{ env, callback }); });
}

void
runChannelDelivery(napi_env env, napi_value /* callback */, void* /* context */, void* data)
{
  std::unique_ptr<DeliveryChannel::Delivery> delivery{ static_cast<DeliveryChannel::Delivery*>(data) };
  if (env == nullptr) {
    return;
  }
  runGuarded(env, [&]() { (*delivery)(Napi::Env{ env }); });
}
} // namespace

DeliveryChannel::DeliveryChannel(Napi::Env env, const char* resourceName)
  : env_{ env }
{
  auto& data = moduleInstanceData(env);
  auto name = Napi::String::New(env, resourceName);
  NAPI_THROW_IF_FAILED_VOID(
    env,
    napi_create_threadsafe_function(
      env, nullptr, nullptr, name, 0, 1, nullptr, nullptr, nullptr, runChannelDelivery, &function_));
  // made referenced: only a request in flight holds the event loop
  (void)napi_unref_threadsafe_function(env, function_);
  environment_ = data.state();
  data.keepTeardownFirst(env);
}

DeliveryChannel::~DeliveryChannel()
{
  close();
}

void
DeliveryChannel::deliver(Delivery delivery)
{
  if (function_ == nullptr || !environment_->open.load()) {
    return;
  }
  auto* item = new Delivery{ std::move(delivery) };
  if (napi_call_threadsafe_function(function_, item, napi_tsfn_blocking) != napi_ok) {
    delete item;
  }
}

void
DeliveryChannel::hold()
{
  if (function_ == nullptr) {
    return;
  }
  if (holds_++ == 0) {
    (void)napi_ref_threadsafe_function(env_, function_);
  }
}

void
DeliveryChannel::letGo()
{
  if (function_ == nullptr || holds_ == 0) {
    return;
  }
  if (--holds_ == 0) {
    (void)napi_unref_threadsafe_function(env_, function_);
  }
}

void
DeliveryChannel::close()
{
  auto function = std::exchange(function_, nullptr);
  // a torn-down environment frees its functions itself
  if (function != nullptr && environment_ && environment_->open.load()) {
    napi_release_threadsafe_function(function, napi_tsfn_release);
  }
}

const std::shared_ptr<DeliveryChannel>&
queryDeliveryChannel(Napi::Env env)
{
  auto& data = moduleInstanceData(env);
  if (!data.queryDeliveries) {
    data.queryDeliveries = std::make_shared<DeliveryChannel>(env, "twQueryDelivery");
  }
  return data.queryDeliveries;
}

ThreadSafeCallback::ThreadSafeCallback(Napi::Env env, Napi::Value callback, const char* resourceName)
{
  auto& data = moduleInstanceData(env);
  auto name = Napi::String::New(env, resourceName);
  NAPI_THROW_IF_FAILED_VOID(env,
                            napi_create_threadsafe_function(
                              env, callback, nullptr, name, 0, 1, nullptr, nullptr, nullptr, runDelivery, &function_));
  if (napi_ref_threadsafe_function(env, function_) != napi_ok) {
    napi_release_threadsafe_function(function_, napi_tsfn_release);
    function_ = nullptr;
    NAPI_THROW_VOID(Napi::Error::New(env, "unable to reference the thread-safe function"));
  }
  environment_ = data.state();
  data.keepTeardownFirst(env);
}

ThreadSafeCallback::ThreadSafeCallback(ThreadSafeCallback&& other) noexcept
  : function_{ std::exchange(other.function_, nullptr) }
  , environment_{ std::move(other.environment_) }
{
}

ThreadSafeCallback::~ThreadSafeCallback()
{
  if (function_ != nullptr && environment_ && environment_->open.load()) {
    napi_release_threadsafe_function(function_, napi_tsfn_release);
  }
}

void
ThreadSafeCallback::deliver(Delivery delivery)
{
  auto function = std::exchange(function_, nullptr);
  if (function == nullptr || !environment_ || !environment_->open.load()) {
    return;
  }
  auto* item = new Delivery{ std::move(delivery) };
  if (napi_call_threadsafe_function(function, item, napi_tsfn_blocking) != napi_ok) {
    // Not queued, so the hook will never see it.
    delete item;
  }
  napi_release_threadsafe_function(function, napi_tsfn_release);
}

void
callJs(Napi::Env env, Napi::Function callback, std::initializer_list<napi_value> args)
{
  napi_value receiver = nullptr;
  napi_value result = nullptr;
  if (napi_get_undefined(env, &receiver) != napi_ok) {
    return;
  }
  (void)napi_call_function(env, receiver, callback, args.size(), args.begin(), &result);
}
} // namespace norvik
