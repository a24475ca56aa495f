#pragma once

#include <napi.h>

#include <memory>

namespace norvik {
class Instance;

// The JavaScript Connection: one cluster, its I/O thread and its Quellar agent once connected.
class Connection : public Napi::ObjectWrap<Connection>
{
public:
  static void defineClass(Napi::Env env, Napi::Object exports);

  explicit Connection(const Napi::CallbackInfo& info);

private:
  Napi::Value jsConnect(const Napi::CallbackInfo& info);
  Napi::Value jsShutdown(const Napi::CallbackInfo& info);
  Napi::Value jsOpenBucket(const Napi::CallbackInfo& info);
  Napi::Value jsQuery(const Napi::CallbackInfo& info);

  // Throws when connect has not succeeded.
  Instance& instance(Napi::Env env);

  // Shared with the QueryResults of its queries; the last holder ends it.
  std::shared_ptr<Instance> instance_{};
};
} // namespace norvik
