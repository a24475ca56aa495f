// The per-environment record and the environment's teardown of its connections and of the
// callbacks that its query results still hold.
#include "src/module_instance_data.hxx"

#include "src/instance.hxx"
#include "src/query_result.hxx"
#include "src/thread_safe_callback.hxx"

#include <vector>

namespace norvik {
namespace {
void
finalizeInstanceData(napi_env /* env */, void* data, void* /* hint */)
{
  delete static_cast<ModuleInstanceData*>(data);
}
} // namespace

ModuleInstanceData::ModuleInstanceData(Napi::Env env)
  : env_{ env }
  , state_{ std::make_shared<EnvironmentState>() }
{
  keepTeardownFirst(env);
}

ModuleInstanceData::~ModuleInstanceData()
{
  if (hookAdded_) {
    napi_remove_env_cleanup_hook(env_, teardown, this);
  }
  // The record goes in its finalizer, while the environment lives; in the teardown the objects
  // made after it are finalized before it. What was left behind since the teardown hook (answers
  // in deliveries that the thread-safe functions dropped, handlers freed with a connection's
  // instance) is deleted now.
  deleteLeftBehind();
}

void
ModuleInstanceData::deleteLeftBehind()
{
  for (auto* reference : state_->takeLeftBehind()) {
    (void)napi_delete_reference(env_, reference);
  }
}

void
ModuleInstanceData::keepTeardownFirst(Napi::Env env)
{
  if (hookAdded_) {
    napi_remove_env_cleanup_hook(env, teardown, this);
    hookAdded_ = false;
  }
  if (napi_add_env_cleanup_hook(env, teardown, this) == napi_ok) {
    hookAdded_ = true;
  }
}

void
ModuleInstanceData::teardown(void* data)
{
  auto* self = static_cast<ModuleInstanceData*>(data);
  self->hookAdded_ = false;
  // From here on completions are dropped instead of queued: no JavaScript runs any more.
  self->state_->open.store(false);
  const std::vector<Instance*> instances{ self->state_->instances.begin(), self->state_->instances.end() };
  for (auto* instance : instances) {
    instance->stopAndJoin();
  }
  // A reference made through Node-API stays until the addon deletes it, and once the environment
  // has been freed nothing can be deleted. The calls still waiting on a query result, which
  // nothing answers now, let go of their callbacks here, while the environment lives, whether or
  // not the result's finalizer runs later in the teardown.
  for (auto* result : self->state_->results) {
    result->letGoOfWaitingCalls();
  }
  // and so do the queries whose answers the joined I/O threads dropped
  self->deleteLeftBehind();
}

void
attachModuleInstanceData(Napi::Env env)
{
  auto* data = new ModuleInstanceData{ env };
  if (napi_set_instance_data(env, data, finalizeInstanceData, nullptr) != napi_ok) {
    delete data;
    napi_fatal_error(
      "norvik::initModule", NAPI_AUTO_LENGTH, "unable to attach the module's instance data", NAPI_AUTO_LENGTH);
  }
}

void
exportClass(Napi::Object exports, const char* name, Napi::Function constructor, Napi::FunctionReference& slot)
{
  slot.Reset();
  slot = Napi::Persistent(constructor);
  exports.Set(name, constructor);
}

ModuleInstanceData&
moduleInstanceData(Napi::Env env)
{
  void* data = nullptr;
  if (napi_get_instance_data(env, &data) != napi_ok || data == nullptr) {
    napi_fatal_error(
      "norvik::moduleInstanceData", NAPI_AUTO_LENGTH, "the module's instance data is missing", NAPI_AUTO_LENGTH);
  }
  return *static_cast<ModuleInstanceData*>(data);
}
} // namespace norvik
