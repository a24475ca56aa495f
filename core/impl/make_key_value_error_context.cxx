#include "core/impl/make_key_value_error_context.hxx"

#include <utility>

namespace tarnwick::core::impl {
key_value_error_context
make_key_value_error_context(std::error_code ec, const document_id& id)
{
  key_value_error_context ctx{};
  key_value_error_context_writer::fill(ctx, ec, id);
  return ctx;
}

subdocument_error_context
make_subdocument_error_context(const key_value_error_context& context,
                               std::error_code ec,
                               std::optional<std::string> first_error_path,
                               std::optional<std::size_t> first_error_index,
                               bool deleted)
{
  subdocument_error_facts facts{ context.facts() };
  facts.ec = ec;
  facts.first_error_path = std::move(first_error_path);
  facts.first_error_index = first_error_index;
  facts.deleted = deleted;
  return subdocument_error_context{ std::move(facts) };
}
} // namespace tarnwick::core::impl
