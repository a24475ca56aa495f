#pragma once

#include "src/environment_state.hxx"

#include <napi.h>

#include <memory>

namespace norvik {
class DeliveryChannel;

// Per-environment record: the class constructors the binding needs to create objects later, and
// the connection instances still held by JavaScript objects, which the environment's teardown (a
// worker ending, the process exiting) closes and whose I/O threads it joins; the teardown then lets
// go of the callbacks that the query results still hold.
class ModuleInstanceData
{
public:
  explicit ModuleInstanceData(Napi::Env env);
  ModuleInstanceData(const ModuleInstanceData&) = delete;
  ModuleInstanceData& operator=(const ModuleInstanceData&) = delete;
  // Members are released in reverse order, so the query result constructor goes before the
  // connection constructor.
  ~ModuleInstanceData();

  Napi::FunctionReference connectionConstructor;
  Napi::FunctionReference queryResultConstructor;
  // (callback, first, second) => a microtask that calls callback(first, second); made when first
  // needed (deferredCall in query_result.cxx).
  Napi::FunctionReference deferredCall;
  // (request_id, warnings, and the five metrics) => the object QueryResult's metadata() answers;
  // made when first needed (metadataObject in query_result.cxx).
  Napi::FunctionReference metadataObject;
  // The channel every query's completion and rows travel through; made when first needed
  // (queryDeliveryChannel in thread_safe_callback.cxx).
  std::shared_ptr<DeliveryChannel> queryDeliveries;

  [[nodiscard]] const std::shared_ptr<EnvironmentState>& state() const noexcept { return state_; }

  // Node runs an environment's cleanup hooks newest first, and every thread-safe function adds
  // one that frees it. The teardown joins the I/O threads that may still call those functions, so
  // it moves its own hook behind each newly created function.
  void keepTeardownFirst(Napi::Env env);

private:
  static void teardown(void* data);
  // Deletes the references left to the environment (EnvironmentState::leaveBehind) so far.
  void deleteLeftBehind();

  napi_env env_;
  std::shared_ptr<EnvironmentState> state_;
  bool hookAdded_{ false };
};

// Creates the calling environment's record and hands it to the environment.
void
attachModuleInstanceData(Napi::Env env);

// Stores the class's constructor in the record's slot (deleting one stored before) and sets it on
// the exports under its name.
void
exportClass(Napi::Object exports, const char* name, Napi::Function constructor, Napi::FunctionReference& slot);

// The record of the calling environment; a fatal error of the process when there is none.
ModuleInstanceData&
moduleInstanceData(Napi::Env env);
} // namespace norvik
