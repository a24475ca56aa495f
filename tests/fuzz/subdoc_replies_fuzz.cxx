// Sub-document replies and the projected read's path engine. A reply of either multi-path
// command decodes or is refused as a protocol error, never reads outside its frame and never
// holds more entries than a request has specs; its entries match any spec list or refuse it; a
// path that parses prints back to a path that parses to the same steps, and looks up and inserts
// into a document without failing other than by its error codes.

#include "core/error_codes.hxx"
#include "core/impl/make_key_value_error_context.hxx"
#include "core/impl/projected_document.hxx"
#include "core/impl/projection_path.hxx"
#include "core/impl/subdoc/lookup_in_fields.hxx"
#include "core/impl/subdoc/mutate_in_fields.hxx"
#include "core/impl/subdoc/sent_order.hxx"
#include "core/io/mcbp_message.hxx"
#include "core/operations/document_lookup_in.hxx"
#include "core/operations/document_mutate_in.hxx"
#include "core/protocol/client_response.hxx"
#include "core/protocol/cmd_lookup_in.hxx"
#include "core/protocol/cmd_mutate_in.hxx"
#include "core/protocol/subdoc_specs.hxx"
#include "core/utils/json.hxx"
#include "tests/fuzz/fuzz_check.hxx"

#include <fuzzer/FuzzedDataProvider.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

namespace {
using namespace tarnwick::core;
using tarnwick::fuzz::check;

// A response frame of `opcode` around the fuzzer's header fields and body.
io::mcbp_message
frame_of(FuzzedDataProvider& provider, std::uint8_t opcode)
{
  io::mcbp_message msg;
  // ConsumeBytes returns fewer bytes than asked once the input runs out. Copying only what came
  // back keeps the transform inside the header, whose remaining bytes stay as msg was built.
  const auto header = provider.ConsumeBytes<std::uint8_t>(msg.header.size());
  std::transform(header.begin(), header.end(), msg.header.begin(), [](auto b) { return std::byte{ b }; });
  const auto body = provider.ConsumeBytes<std::uint8_t>(provider.ConsumeIntegralInRange<std::size_t>(0, 4096));
  std::vector<std::byte> bytes(body.size());
  std::transform(body.begin(), body.end(), bytes.begin(), [](auto b) { return std::byte{ b }; });
  // mostly a reply of the command, with a body length that often fits
  if (provider.ConsumeBool()) {
    // When the flag is false both bytes stay arbitrary, so the decoder also meets frames that are
    // no reply of this command.
    msg.header[0] = std::byte{ 0x81 };
    msg.header[1] = std::byte{ opcode };
  }
  if (provider.ConsumeBool()) {
    // The length goes into bytes 8 to 11 with the highest byte first, each cast keeping the low
    // eight bits: a body of 300 bytes is written as 0, 0, 1, 44. Without this step the header's
    // length is arbitrary and may disagree with the body.
    const auto size = static_cast<std::uint32_t>(bytes.size());
    msg.header[8] = static_cast<std::byte>(size >> 24U);
    msg.header[9] = static_cast<std::byte>(size >> 16U);
    msg.header[10] = static_cast<std::byte>(size >> 8U);
    msg.header[11] = static_cast<std::byte>(size);
  }
  msg.body.assign(bytes.begin(), bytes.end());
  return msg;
}

// Draws 1 to 16 specs, never an empty list. The opcode is cast from any byte, so values that name
// no known operation are tried as well.
std::vector<impl::subdoc::command>
specs_of(FuzzedDataProvider& provider)
{
  std::vector<impl::subdoc::command> specs(provider.ConsumeIntegralInRange<std::size_t>(1, 16));
  for (auto& spec : specs) {
    spec.opcode = static_cast<protocol::subdoc_opcode>(provider.ConsumeIntegral<std::uint8_t>());
    spec.flags = provider.ConsumeIntegral<std::uint8_t>();
    spec.path = provider.ConsumeRandomLengthString(8);
  }
  // Comes after the loop because it works on the whole list, which must be filled in by then.
  impl::subdoc::order_for_sending(specs, provider.ConsumeBool());
  return specs;
}

// Builds the response inside the caller's holder and returns a pointer into it, valid only while
// the holder lives and is not filled again. A std::system_error must carry the protocol error and
// gives null; an exception of another type is not caught and ends the run as a failure.
template<typename Body>
const Body*
decoded(std::optional<protocol::client_response<Body>>& holder, io::mcbp_message&& msg)
{
  try {
    holder.emplace(std::move(msg));
  } catch (const std::system_error& e) {
    check(e.code() == tarnwick::errc::network::protocol_error, "a refused reply is a protocol error");
    return nullptr;
  }
  return &holder->body();
}

void
check_lookup(FuzzedDataProvider& provider)
{
  auto msg = frame_of(provider, 0xd0);
  // Taken before the message is moved into decoded, after which its body can no longer be relied
  // on.
  const std::size_t body_size = msg.body.size();
  std::optional<protocol::client_response<protocol::lookup_in_response_body>> holder;
  const auto* body = decoded(holder, std::move(msg));
  if (body == nullptr) {
    return;
  }
  check(body->fields().size() <= protocol::max_subdoc_specs, "no more entries than a request has specs");
  std::size_t total = 0;
  for (const auto& entry : body->fields()) {
    // An entry counts as 6 bytes plus its value: values of 3 and 0 bytes give 15, which a body of
    // 14 could not have held. Summing over all entries also catches values that overlap.
    total += 6 + entry.value.size();
  }
  check(total <= body_size, "the entries lie inside the reply");
  const auto specs = specs_of(provider);
  operations::lookup_in_request request{};
  request.specs = specs;
  const auto response = request.make_response(impl::make_key_value_error_context({}, request.id), *holder);
  check(response.fields.empty() || response.fields.size() == specs.size(), "a lookup answers every spec or none");
  // Gets the same entries without the status or error context that make_response sees, so the
  // matching is tested by itself.
  const auto result = impl::subdoc::assemble_lookup_in_fields(specs, body->fields());
  if (result.ec) {
    // With two specs, three entries may be refused; one entry may not, and must still give two
    // fields below.
    check(body->fields().size() > specs.size(), "only surplus entries refuse a lookup reply");
    return;
  }
  check(result.fields.size() == specs.size(), "one field per requested path");
  for (std::size_t i = 0; i < result.fields.size(); ++i) {
    // The specs went through order_for_sending, so this shows that the result is back in the order
    // the caller gave.
    check(result.fields[i].original_index == i, "fields in the caller's order");
  }
}

void
check_mutation(FuzzedDataProvider& provider)
{
  auto msg = frame_of(provider, 0xd1);
  std::optional<protocol::client_response<protocol::mutate_in_response_body>> holder;
  const auto* body = decoded(holder, std::move(msg));
  if (body == nullptr) {
    return;
  }
  check(body->fields().size() <= protocol::max_subdoc_specs, "no more entries than a request has specs");
  const auto specs = specs_of(provider);
  operations::mutate_in_request request{};
  request.specs = specs;
  request.store_semantics = impl::subdoc::store_semantics::insert;
  const auto response = request.make_response(impl::make_key_value_error_context({}, request.id), *holder);
  // Holds in one direction only: a failed index needs an error, while an error may come without an
  // index.
  check(response.ctx.ec() || response.ctx.first_error_index() == std::nullopt, "a mutation with a failed path fails");
  const auto result = impl::subdoc::assemble_mutate_in_fields(specs, body->fields());
  // A mutation entry names its spec by index: with three specs, 2 is the last valid index and 3 is
  // foreign.
  const bool foreign = std::any_of(
    body->fields().begin(), body->fields().end(), [&](const auto& entry) { return entry.index >= specs.size(); });
  if (foreign) {
    // One foreign entry refuses the whole reply, however many of the others match, and no partial
    // fields are left.
    check(result.ec == tarnwick::errc::network::protocol_error && result.fields.empty(),
          "an entry for a spec not sent refuses the reply");
    return;
  }
  // Counted by specs and not by entries, so a reply that leaves out a spec still gives a field for
  // it.
  check(result.fields.size() == specs.size(), "one field per requested path");
  check(result.first_error_index.has_value() == (result.first_error_path.has_value()),
        "a failure names its path and index together");
  if (result.first_error_index) {
    check(*result.first_error_index < specs.size(), "the failed index is one of the paths asked");
  }
}

// Writes the steps back as path text for check_paths to parse again. A name gets a dot before it
// unless it comes first, and an index gets none: a, b, 1, c becomes a.b[1].c.
std::string
print(const impl::projection_path& path)
{
  std::string out;
  for (const auto& step : path) {
    if (step.is_index) {
      out += "[" + std::to_string(step.index) + "]";
    } else {
      out += (out.empty() ? "" : ".") + step.name;
    }
  }
  return out;
}

bool
same_steps(const impl::projection_path& a, const impl::projection_path& b)
{
  // The form of std::equal with both ends gives false for paths of different length, so neither is
  // read past its end.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.is_index == y.is_index && x.name == y.name && x.index == y.index;
  });
}

void
check_paths(FuzzedDataProvider& provider)
{
  const auto text = provider.ConsumeRandomLengthString(64);
  const auto parsed = impl::parse_projection_path(text);
  if (!parsed) {
    check(parsed.error() == tarnwick::errc::common::invalid_argument, "a malformed path is an invalid argument");
    return;
  }
  check(!parsed->empty(), "a path has steps");
  const auto again = impl::parse_projection_path(print(*parsed));
  // The first operand guards the dereference: a printed path that is refused fails the check.
  check(again && same_steps(*again, *parsed), "a printed path parses to the same steps");

  // Parsed once and shared by every later run, so it must stay const. Its nested arrays, null and
  // empty array give paths of several shapes something to meet; f[1][0], for one, leads to 4.
  static const auto document =
    utils::json::parse_json_text(R"({"a":{"b":[1,{"c":2}],"d":"e"},"f":[[3],[4,5]],"g":null,"h":[]})");
  const auto found = impl::lookup_projection(document, *parsed);
  // Starts as an empty object, so whatever containers the path needs have to be made by the
  // insert.
  auto target = utils::json::value::object();
  const bool preserve = provider.ConsumeBool();
  // A path the document lacks inserts 1 instead, so the insert runs for every path that parses.
  const auto ec = impl::insert_projection(target, *parsed, found.value_or(utils::json::value(1)), preserve);
  check(!ec || ec == tarnwick::errc::key_value::path_mismatch || ec == tarnwick::errc::common::invalid_argument,
        "an insert fails only by its codes");
  // Indexes below -1 are left out of the search that follows: a[-1] is looked up again, a[-2] is
  // not.
  const bool addressable =
    std::all_of(parsed->begin(), parsed->end(), [](const auto& step) { return !step.is_index || step.index >= -1; });
  // Only with preserve is the value expected at the very position the path names.
  if (!ec && preserve && addressable) {
    check(impl::lookup_projection(target, *parsed).has_value(), "a value inserted at kept positions is found again");
  }
}

void
check_projection(FuzzedDataProvider& provider)
{
  std::vector<std::string> projections(provider.ConsumeIntegralInRange<std::size_t>(0, 20));
  for (auto& projection : projections) {
    projection = provider.ConsumeRandomLengthString(12);
  }
  const bool with_expiry = provider.ConsumeBool();
  const bool preserve = provider.ConsumeBool();
  const auto lookup = impl::make_projected_lookup(projections, with_expiry, preserve);
  if (!lookup) {
    return;
  }
  check(lookup->specs.size() <= protocol::max_subdoc_specs, "a projected read is one lookup");
  // With three specs this draws 0 to 4 entries, so replies that are short, exact and one too long
  // all reach make_projected_document.
  std::vector<protocol::lookup_in_response_body::entry> fields(
    provider.ConsumeIntegralInRange<std::size_t>(0, lookup->specs.size() + 1));
  for (auto& field : fields) {
    field.status = static_cast<protocol::key_value_status_code>(provider.PickValueInArray({ 0x00, 0xc0, 0xc1, 0xcd }));
    const auto value = provider.ConsumeRandomLengthString(32);
    // Points into the loop's own string, so the bytes are copied into the field before that string
    // goes away.
    const auto* data = reinterpret_cast<const std::byte*>(value.data());
    field.value.assign(data, data + value.size());
  }
  // The effective projections come from the lookup whose specs sized the fields, so the two have
  // to be passed on together.
  const auto document =
    impl::make_projected_document(projections, lookup->effective_projections, with_expiry, preserve, fields);
  // An error must leave the value empty; an empty value without an error is not ruled out.
  check(!document.ec || document.value.empty(), "a failed projection has no value");
}
} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  FuzzedDataProvider provider(data, size);
  // Drawn first, as it decides how the rest of the input is read. Changing the range or the order
  // of draws gives saved inputs another meaning.
  switch (provider.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      check_lookup(provider);
      break;
    case 1:
      check_mutation(provider);
      break;
    case 2:
      check_paths(provider);
      break;
    default:
      check_projection(provider);
      break;
  }
  return 0;
}
