#include "core/impl/make_key_value_error_context.hxx"

#include <utility>

namespace tarnwick::core::impl {
key_value_error_context
make_key_value_error_context(std::error_code ec, const document_id& id)
{
  return { {}, ec, {}, {}, 0, {}, id.key(), id.bucket(), id.scope(), id.collection(), 0, {}, 0, {}, {} };
}

subdocument_error_context
make_subdocument_error_context(const key_value_error_context& context,
                               std::error_code ec,
                               std::optional<std::string> first_error_path,
                               std::optional<std::size_t> first_error_index,
                               bool deleted)
{
  return { context.operation_id(),
           ec,
           context.last_dispatched_to(),
           context.last_dispatched_from(),
           context.retry_attempts(),
           context.retry_reasons(),
           context.id(),
           context.bucket(),
           context.scope(),
           context.collection(),
           context.opaque(),
           context.status_code(),
           context.cas(),
           context.error_map_info(),
           context.extended_error_info(),
           std::move(first_error_path),
           first_error_index,
           deleted };
}
} // namespace tarnwick::core::impl
