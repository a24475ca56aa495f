#pragma once

#include "core/pending_operation.hxx"
#include "core/quellar/query_result.hxx"

#include <napi.h>

#include <memory>
#include <string>

namespace norvik {
class Instance;

// The JavaScript QueryResult: the rows, metadata and cancel of one query.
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

  std::shared_ptr<Instance> instance_{};
  std::shared_ptr<tarnwick::core::pending_operation> pendingOperation_{};
  std::shared_ptr<tarnwick::core::quellar::query_result> queryResult_{};
};
} // namespace norvik
