// ThreadSanitizer settings of the logger tests.
//
// The logging library is a system library built without instrumentation. When its worker thread
// drops the last reference to an asynchronous logger (the reference a queued record holds), the
// decrement happens in that uninstrumented code, so the sanitizer misses the reference count's
// synchronisation and reports the logger's destruction as racing with the logging threads'
// earlier releases. Only reports that pass through the asynchronous logger's own shared-pointer
// control block are silenced.
extern "C" __attribute__((visibility("default"))) const char*
__tsan_default_suppressions()
{
  return "race:_Sp_counted_ptr_inplace<spdlog::async_logger\n";
}
