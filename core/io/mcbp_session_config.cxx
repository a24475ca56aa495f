// Cluster maps of a key-value session: acceptance by revision and the listeners.

#include "core/io/mcbp_session_impl.hxx"

#include "core/logger/logger.hxx"
#include "core/mcbp/big_endian.hxx"
#include "core/protocol/byte_text.hxx"
#include "core/protocol/client_opcode.hxx"
#include "core/protocol/client_response.hxx"
#include "core/protocol/cmd_cluster_map_change_notification.hxx"
#include "core/protocol/cmd_get_cluster_config.hxx"
#include "core/protocol/datatype.hxx"
#include "core/protocol/magic.hxx"
#include "core/protocol/parse_config.hxx"
#include "core/protocol/server_request.hxx"
#include "core/utils/json.hxx"

#include <asio/post.hpp>

#include <exception>

namespace tarnwick::core::io {
namespace {
// Absent is lower than any present value.
int
compare_optional(const std::optional<std::int64_t>& a, const std::optional<std::int64_t>& b)
{
  if (!a && !b) {
    return 0;
  }
  if (!a) {
    return -1;
  }
  if (!b) {
    return 1;
  }
  return *a < *b ? -1 : (*a > *b ? 1 : 0);
}

// The epoch decides first and rev only breaks a tie, so epoch 2 rev 1 is newer than epoch 1 rev
// 900. A map without an epoch is older than one that has it, whatever their revs.
int
compare_revisions(const topology::configuration& a, const topology::configuration& b)
{
  if (int c = compare_optional(a.epoch, b.epoch); c != 0) {
    return c;
  }
  return compare_optional(a.rev, b.rev);
}
} // namespace

// The listener hears of maps accepted from now on; a map the session already holds is not replayed
// to it. It must not be null, as the notification calls through it unchecked.
void
mcbp_session_impl::on_configuration_update(std::shared_ptr<config_listener> listener)
{
  std::scoped_lock lock(config_mutex_);
  config_listeners_.emplace_back(std::move(listener));
}

// Maps from replies, pushes and not_my_vbucket responses meet here. A map that passes the checks
// has its nodes completed, replaces the held one and goes to the listeners; a refused one leaves
// the session as it was.
void
mcbp_session_impl::update_configuration(topology::configuration&& config)
{
  if (stopped_) {
    return;
  }
  std::scoped_lock lock(config_mutex_);
  // Only a vbucket map that is present but empty is refused; a configuration with none at all goes
  // on to the checks below.
  if (config.vbmap && config.vbmap->empty()) {
    TW_LOG_DEBUG("{} received a configuration with an empty vbucket map, ignoring", log_prefix());
    return;
  }
  if (config_) {
    const auto& old = *config_;
    // Tested before the revision, so even a newer map is refused if its vbucket count differs, say
    // 64 against 1024. If either side has no vbucket map, the revision alone decides.
    if (old.vbmap && config.vbmap && old.vbmap->size() != config.vbmap->size()) {
      TW_LOG_DEBUG("{} received a configuration with a different number of vbuckets, ignoring", log_prefix());
      return;
    }
    const int order = compare_revisions(config, old);
    if (order == 0) {
      TW_LOG_TRACE("{} received a configuration with identical revision (new={}, old={}), ignoring",
                   log_prefix(),
                   config.rev_str(),
                   old.rev_str());
      return;
    }
    if (order < 0) {
      TW_LOG_DEBUG("{} received a configuration with older revision (new={}, old={}), ignoring",
                   log_prefix(),
                   config.rev_str(),
                   old.rev_str());
      return;
    }
  }
  const auto info = this->info();
  // Must precede the search for this node below, which compares hostnames: a node left with an
  // empty one would not match.
  for (auto& node : config.nodes) {
    if (node.hostname.empty()) {
      node.hostname = info->bootstrap_hostname;
    }
  }
  const bool has_this_node =
    std::any_of(config.nodes.begin(), config.nodes.end(), [](const auto& node) { return node.this_node; });
  // Fallback for a map that marks no node: the node with the hostname and key-value port this
  // session connected to is taken as its own. The port is kept as text, so 11210 is compared as
  // "11210", and either the plain or the TLS port may match. Without a match the map is still
  // accepted, with no node marked.
  if (!has_this_node) {
    for (auto& node : config.nodes) {
      if (node.hostname != info->bootstrap_hostname) {
        continue;
      }
      const bool plain_match =
        node.services_plain.key_value && std::to_string(*node.services_plain.key_value) == info->bootstrap_port;
      const bool tls_match =
        node.services_tls.key_value && std::to_string(*node.services_tls.key_value) == info->bootstrap_port;
      if (plain_match || tls_match) {
        node.this_node = true;
      }
    }
  }
  // A new object is swapped in and the old one is left untouched, so a context() handed out
  // earlier keeps a consistent older map.
  config_ = std::make_shared<const topology::configuration>(std::move(config));
  configured_ = true;
  for (const auto& listener : config_listeners_) {
    // Posted, not called, because config_mutex_ is held here and is not recursive: a listener that
    // called config() directly would deadlock. Each listener gets its own copy to move from, and
    // the captured pointer keeps it alive until then.
    asio::post(executor_, [listener, copy = *config_]() mutable { listener->update_config(std::move(copy)); });
  }
}

void
mcbp_session_impl::handle_config_reply(io::mcbp_message&& msg)
{
  const auto info = this->info();
  protocol::response_info response_info{};
  response_info.peer_address = info->bootstrap_hostname;
  response_info.peer_port = info->bootstrap_port_number;
  try {
    protocol::client_response<protocol::get_cluster_config_response_body> resp(std::move(msg), response_info);
    // Logged before the status check, so a text that came with a failure status is dumped too.
    if (origin_.options().dump_configuration && resp.body().config_text()) {
      TW_LOG_TRACE(R"({} configuration from get_cluster_config response (size={}, endpoint="{}:{}"), {})",
                   info->log_prefix,
                   resp.body().config_text()->size(),
                   info->bootstrap_hostname,
                   info->bootstrap_port_number,
                   *resp.body().config_text());
    }
    if (resp.status() != protocol::key_value_status_code::success) {
      TW_LOG_WARNING(
        "{} unexpected message status: {} (opaque={})", info->log_prefix, resp.error_message(), resp.opaque());
      return;
    }
    if (!resp.body().config_text()) {
      // not a map at all
      return;
    }
    update_configuration(topology::configuration{ resp.body().config() });
  } catch (const std::system_error& e) {
    TW_LOG_DEBUG("{} unable to decode cluster configuration reply: {}", info->log_prefix, e.what());
  }
}

void
mcbp_session_impl::handle_config_push(io::mcbp_message&& msg)
{
  const auto info = this->info();
  protocol::response_info response_info{};
  response_info.peer_address = info->bootstrap_hostname;
  response_info.peer_port = info->bootstrap_port_number;
  try {
    protocol::server_request<protocol::cluster_map_change_notification_request_body> request(std::move(msg),
                                                                                             response_info);
    const auto& body = request.body();
    if (origin_.options().dump_configuration && body.config_text()) {
      TW_LOG_TRACE(R"({} configuration from cluster_map_change_notification request (size={}, endpoint="{}:{}"), {})",
                   info->log_prefix,
                   body.config_text()->size(),
                   info->bootstrap_hostname,
                   info->bootstrap_port_number,
                   *body.config_text());
    }
    if (!body.config()) {
      return;
    }
    const auto& config = *body.config();
    // A push is taken if neither it nor its map names a bucket, or if it names this session's
    // bucket. For a session on "a", a push for "b" is dropped; a session without a bucket takes
    // cluster-level pushes only.
    const bool cluster_level = !config.bucket && body.bucket().empty();
    const bool own_bucket = bucket_name_ && !body.bucket().empty() && *bucket_name_ == body.bucket();
    if (cluster_level || own_bucket) {
      update_configuration(topology::configuration{ config });
    }
  } catch (const std::system_error& e) {
    TW_LOG_DEBUG("{} unable to decode cluster map change notification: {}", info->log_prefix, e.what());
  }
}

// Reads the frame by hand from the header and leaves the message intact for the caller.
void
mcbp_session_impl::handle_not_my_vbucket(const io::mcbp_message& msg)
{
  if (stopped_) {
    return;
  }
  const auto magic_byte = static_cast<std::uint8_t>(msg.header[0]);
  if (magic_byte != static_cast<std::uint8_t>(protocol::magic::client_response) &&
      magic_byte != static_cast<std::uint8_t>(protocol::magic::alt_client_response)) {
    return;
  }
  const auto datatype = mcbp::load_u8(msg.header.data() + 5);
  if (!protocol::has_json_datatype(datatype)) {
    return;
  }
  std::size_t framing_extras = 0;
  std::size_t key_size = 0;
  // The same two header bytes differ by framing: 03 00 means 3 bytes of framing extras and no key
  // in the alternative form, but a 768-byte key in the classic one.
  if (protocol::has_framing_extras(magic_byte)) {
    framing_extras = mcbp::load_u8(msg.header.data() + 2);
    key_size = mcbp::load_u8(msg.header.data() + 3);
  } else {
    key_size = mcbp::load_u16(msg.header.data() + 2);
  }
  const std::size_t extras = mcbp::load_u8(msg.header.data() + 4);
  // Bounded by the bytes held, so a larger length in the header cannot take the view below past
  // the end of the body.
  const std::size_t body_size = std::min<std::size_t>(mcbp::load_u32(msg.header.data() + 8), msg.body.size());
  const std::size_t offset = framing_extras + key_size + extras;
  // The map follows framing extras, key and extras: with 3, 0 and 0 of them in a 1203-byte body,
  // it is the 1200 bytes from offset 3. Stopping on equality skips an empty value, and stopping
  // below it keeps the unsigned subtraction from wrapping.
  if (body_size <= offset) {
    return;
  }
  const auto info = this->info();
  const auto text = protocol::view_of_bytes(msg.body.data() + offset, body_size - offset);
  if (origin_.options().dump_configuration) {
    TW_LOG_TRACE(R"({} configuration from not_my_vbucket response (size={}, endpoint="{}:{}"), {})",
                 info->log_prefix,
                 text.size(),
                 info->bootstrap_hostname,
                 info->bootstrap_port_number,
                 text);
  }
  topology::configuration config{};
  try {
    config = protocol::parse_config(text, info->bootstrap_hostname, info->bootstrap_port_number);
  } catch (const std::exception& e) {
    TW_LOG_DEBUG("{} unable to parse the configuration of a not_my_vbucket response: {}", info->log_prefix, e.what());
    return;
  }
  // Written before the move, while config still has its revision, and before the acceptance
  // checks, so this line does not mean the map was adopted.
  TW_LOG_DEBUG("{} received not_my_vbucket status for {}, opaque={} with config rev={} in the payload",
               info->log_prefix,
               static_cast<protocol::client_opcode>(msg.header[1]),
               mcbp::load_u32(msg.header.data() + 12),
               config.rev_str());
  // Several requests may be answered with the same map; after the first is accepted, the equal
  // revisions of the others make them no-ops.
  update_configuration(std::move(config));
}

// Copies the whole map under the lock, while context() shares a pointer. A returned value does not
// prove that a map was received; has_config() tells that.
std::optional<topology::configuration>
mcbp_session_impl::config() const
{
  std::scoped_lock lock(config_mutex_);
  if (config_) {
    return *config_;
  }
  return topology::configuration{};
}

mcbp_context
mcbp_session_impl::context() const
{
  mcbp_context ctx{};
  if (executor_.running_in_this_thread()) {
    // the thread that replaces both
    ctx.config = config_;
    ctx.supported_features = supported_features_;
  } else {
    // One lock for both pointers, so a replacement cannot fall between reading the map and reading
    // the features.
    std::scoped_lock lock(config_mutex_);
    ctx.config = config_;
    ctx.supported_features = supported_features_;
  }
  // Gives callers a map they can dereference without a null check, even before the first one
  // arrives.
  if (!ctx.config) {
    ctx.config = std::make_shared<const topology::configuration>();
  }
  return ctx;
}

std::size_t
mcbp_session_impl::index() const
{
  std::scoped_lock lock(config_mutex_);
  if (!config_) {
    throw std::runtime_error("no nodes marked as this_node");
  }
  return config_->index_for_this_node();
}
} // namespace tarnwick::core::io
