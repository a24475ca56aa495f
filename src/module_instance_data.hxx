#pragma once

#include <napi.h>

namespace norvik {
// Per-environment record: the class constructors the binding needs to create objects later.
// Members are released in reverse order, so the query result constructor goes before the
// connection constructor.
struct ModuleInstanceData
{
  Napi::FunctionReference connectionConstructor;
  Napi::FunctionReference queryResultConstructor;
};

// The record of the calling environment; a fatal error of the process when there is none.
ModuleInstanceData&
moduleInstanceData(Napi::Env env);
} // namespace norvik
