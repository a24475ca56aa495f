/*
 * Counts request outcomes and latencies per node and bucket, and writes them out as labelled text
 * lines. The meter forwards its calls to an implementation that either records or does nothing,
 * and enable and disable swap one for the other. Callers ask value_recorder for a shared recorder
 * and update it through atomics, without a lock. generate_report puts a new recording
 * implementation in place, hands it the current node names and renders the old one, so counts
 * start again from zero. A recorder kept across a swap remains usable, but what it counts later
 * reaches no report.
 */
#include "core/metrics/app_telemetry_meter.hxx"

#include "core/logger/logger.hxx"
#include "core/meta/version.hxx"
#include "core/topology/configuration.hxx"
#include "core/utils/json.hxx"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <limits>
#include <mutex>

namespace tarnwick::core {
// The meter calls this under its own lock: shared for value_recorder and update_config, exclusive
// where the implementation is replaced or reported. Several threads can therefore be inside
// value_recorder at once, and an implementation with state must guard it itself.
class app_telemetry_meter_impl
{
public:
  virtual ~app_telemetry_meter_impl() = default;
  [[nodiscard]] virtual bool enabled() const = 0;
  [[nodiscard]] virtual std::map<std::string, app_telemetry_address> node_names() const = 0;
  virtual void set_node_names(std::map<std::string, app_telemetry_address> names) = 0;
  // Not const, because the recording implementation locks its mutex to answer.
  [[nodiscard]] virtual bool nothing_to_report() = 0;
  virtual void update_config(const topology::configuration& config) = 0;
  [[nodiscard]] virtual std::shared_ptr<app_telemetry_value_recorder> value_recorder(std::string_view node_uuid,
                                                                                     std::string_view bucket_name) = 0;
  virtual void generate_report(std::vector<std::byte>& output, const std::string& agent) = 0;
};

namespace {
// As the last bound it is matched by any duration, so the "+Inf" bucket counts every recorded
// value.
constexpr std::int64_t infinity = std::numeric_limits<std::int64_t>::max();

// Bounds are inclusive upper limits in milliseconds, in ascending order, and labels[i] is the
// printed form of bounds[i], so the two must be changed together. Both arrays have room for the
// longest shape; entries from size onwards are padding.
struct histogram_shape
{
  const char* name;
  std::size_t size;
  std::array<std::int64_t, 7> bounds;
  std::array<const char*, 7> labels;
};

constexpr histogram_shape
kv_shape(const char* name)
{
  return { name, 7, { 1, 10, 100, 500, 1000, 2500, infinity }, { "1", "10", "100", "500", "1000", "2500", "+Inf" } };
}

// Six buckets are in use. The seventh bound and label only fill the arrays and are not read, since
// the loops stop at size.
constexpr histogram_shape
service_shape(const char* name)
{
  return {
    name, 6, { 100, 1000, 10000, 30000, 75000, infinity, 0 }, { "100", "1000", "10000", "30000", "75000", "+Inf", "" }
  };
}

// indexed by app_telemetry_latency - 1
constexpr std::array<histogram_shape, 8> histogram_shapes{
  kv_shape("sdk_kv_retrieval_duration_milliseconds"),
  kv_shape("sdk_kv_mutation_nondurable_duration_milliseconds"),
  histogram_shape{ "sdk_kv_mutation_durable_duration_milliseconds",
                   7,
                   { 10, 100, 500, 1000, 2000, 10000, infinity },
                   { "10", "100", "500", "1000", "2000", "10000", "+Inf" } },
  service_shape("sdk_query_duration_milliseconds"),
  service_shape("sdk_search_duration_milliseconds"),
  service_shape("sdk_analytics_duration_milliseconds"),
  service_shape("sdk_management_duration_milliseconds"),
  service_shape("sdk_eventing_duration_milliseconds"),
};

// indexed by app_telemetry_counter
constexpr std::array<const char*, 19> counter_names{
  "",
  "sdk_kv_r_timedout",
  "sdk_kv_r_canceled",
  "sdk_kv_r_total",
  "sdk_query_r_timedout",
  "sdk_query_r_canceled",
  "sdk_query_r_total",
  "sdk_search_r_timedout",
  "sdk_search_r_canceled",
  "sdk_search_r_total",
  "sdk_analytics_r_timedout",
  "sdk_analytics_r_canceled",
  "sdk_analytics_r_total",
  "sdk_management_r_timedout",
  "sdk_management_r_canceled",
  "sdk_management_r_total",
  "sdk_eventing_r_timedout",
  "sdk_eventing_r_canceled",
  "sdk_eventing_r_total",
};

// Buckets are cumulative: each holds the number of values at or below its bound. The members are
// separate atomics, so a reader running beside a writer can see the count already raised and a
// bucket not yet.
struct histogram
{
  std::array<std::atomic<std::uint64_t>, 7> buckets{};
  std::atomic<std::int64_t> sum{ 0 };
  std::atomic<std::uint64_t> count{ 0 };
};

// Formats into a temporary buffer and adds its bytes at the end of output, keeping what is already
// there. The format string is checked against the arguments at compile time, so it has to be a
// constant.
template<typename... Args>
void
append(std::vector<std::byte>& output, fmt::format_string<Args...> format, Args&&... args)
{
  fmt::memory_buffer text;
  fmt::format_to(std::back_inserter(text), format, std::forward<Args>(args)...);
  const auto* begin = reinterpret_cast<const std::byte*>(text.data());
  output.insert(output.end(), begin, begin + text.size());
}

// Holds the numbers of one node and bucket pair. Request threads may update it while a report
// renders it, which is why its counters are atomics.
class default_app_telemetry_value_recorder final : public app_telemetry_value_recorder
{
public:
  default_app_telemetry_value_recorder(std::string node_uuid, std::string bucket_name)
    : node_uuid_{ std::move(node_uuid) }
    , bucket_name_{ std::move(bucket_name) }
  {
  }

  void record_latency(app_telemetry_latency kind, std::int64_t milliseconds) override
  {
    const auto index = static_cast<std::size_t>(kind);
    // Rejects none, whose index - 1 would wrap around, and end, which is 9 against 8 shapes. Other
    // kinds use slot index - 1 in both arrays.
    if (index < 1 || index > histogram_shapes.size()) {
      return;
    }
    const auto& shape = histogram_shapes[index - 1];
    auto& h = histograms_[index - 1];
    h.count.fetch_add(1);
    h.sum.fetch_add(milliseconds);
    // There is no break at the first match, which is what makes the buckets cumulative. A
    // kv_retrieval of 120 ms raises the buckets 500, 1000, 2500 and +Inf and leaves 1, 10 and 100
    // alone; one of exactly 100 ms counts in "100" too.
    for (std::size_t i = 0; i < shape.size; ++i) {
      if (milliseconds <= shape.bounds[i]) {
        h.buckets[i].fetch_add(1);
      }
    }
  }

  void update_counter(app_telemetry_counter kind) override
  {
    const auto index = static_cast<std::size_t>(kind);
    // Slot 0 belongs to none and stays unused; end is 19, the size of the array, and is refused.
    if (index >= 1 && index < counters_.size()) {
      counters_[index].fetch_add(1);
    }
  }

  // Reads the values without resetting them; a fresh start comes from generate_report replacing
  // the whole implementation. Counters at zero and histograms without values give no lines, so an
  // idle recorder adds nothing to output.
  void render(std::vector<std::byte>& output,
              const app_telemetry_address& address,
              const std::string& agent,
              std::uint64_t timestamp) const
  {
    // the labels after node_uuid, shared by counter lines and histogram blocks
    std::string labels;
    if (!address.node.empty()) {
      labels += fmt::format(",node=\"{}\"", address.node);
    }
    // An absent alternate name and an empty one are treated alike: the label is left out.
    if (address.alt_node && !address.alt_node->empty()) {
      labels += fmt::format(",alt_node=\"{}\"", *address.alt_node);
    }
    if (!bucket_name_.empty()) {
      labels += fmt::format(",bucket=\"{}\"", bucket_name_);
    }
    // Starts at 1 because slot 0 has no metric name.
    for (std::size_t i = 1; i < counters_.size(); ++i) {
      const auto value = counters_[i].load();
      if (value != 0) {
        append(output,
               "{}{{node_uuid=\"{}\"{},agent={}}} {} {}\n",
               counter_names[i],
               node_uuid_,
               labels,
               agent,
               value,
               timestamp);
      }
    }
    // Has no leading comma, so it can follow the le label in bucket lines and stand alone in the
    // sum and count lines.
    const auto label_text = fmt::format("node_uuid=\"{}\"{},agent={}", node_uuid_, labels, agent);
    for (std::size_t k = 0; k < histograms_.size(); ++k) {
      const auto& h = histograms_[k];
      const auto count = h.count.load();
      if (count == 0) {
        continue;
      }
      const auto& shape = histogram_shapes[k];
      // Prints the buckets as stored, since record_latency has already accumulated them; adding
      // them up here would count values twice.
      for (std::size_t i = 0; i < shape.size; ++i) {
        append(output, "{}_bucket{{le=\"{}\",{}}} {}\n", shape.name, shape.labels[i], label_text, h.buckets[i].load());
      }
      append(output, "{}_sum{{{}}} {}\n", shape.name, label_text, static_cast<std::uint64_t>(h.sum.load()));
      append(output, "{}_count{{{}}} {}\n", shape.name, label_text, count);
    }
  }

private:
  std::string node_uuid_;
  std::string bucket_name_;
  // Indexed directly by app_telemetry_counter, so its size must match counter_names, which render
  // walks with the same index.
  std::array<std::atomic<std::uint64_t>, 19> counters_{};
  // Indexed by app_telemetry_latency - 1, in step with histogram_shapes.
  std::array<histogram, 8> histograms_{};
};

// Keeps no state, so one instance can serve all nodes, buckets and threads.
class null_app_telemetry_value_recorder final : public app_telemetry_value_recorder
{
public:
  void record_latency(app_telemetry_latency /* kind */, std::int64_t /* milliseconds */) override {}
  void update_counter(app_telemetry_counter /* kind */) override {}
};

class default_app_telemetry_meter_impl final : public app_telemetry_meter_impl
{
public:
  [[nodiscard]] bool enabled() const override { return true; }

  // Returns the addresses of the nodes in the latest configuration only. names_ can also hold
  // nodes that have since left, and filtering through node_uuids_ stops them from being carried
  // into the next reporting period.
  [[nodiscard]] std::map<std::string, app_telemetry_address> node_names() const override
  {
    std::map<std::string, app_telemetry_address> current;
    for (const auto& uuid : node_uuids_) {
      if (const auto it = names_.find(uuid); it != names_.end()) {
        current.emplace(uuid, it->second);
      }
    }
    return current;
  }

  // Appends to node_uuids_ without clearing it, so it is meant for a newly made implementation, as
  // in generate_report. The ids are copied before names is moved from.
  void set_node_names(std::map<std::string, app_telemetry_address> names) override
  {
    for (const auto& [uuid, address] : names) {
      node_uuids_.push_back(uuid);
    }
    names_ = std::move(names);
  }

  [[nodiscard]] bool nothing_to_report() override
  {
    const std::scoped_lock lock(mutex_);
    return recorders_.empty();
  }

  // Replaces the list of current nodes but merges into names_. A node that leaves the
  // configuration thus keeps its address until the next report, where its remaining counts still
  // need their labels.
  void update_config(const topology::configuration& config) override
  {
    node_uuids_.clear();
    for (const auto& node : config.nodes) {
      app_telemetry_address address{ node.hostname, std::nullopt };
      // The alternate name is set only from an "external" entry with a hostname; otherwise it
      // stays nullopt and render omits the label.
      if (const auto external = node.alternate_addresses.find("external");
          external != node.alternate_addresses.end() && !external->second.hostname.empty()) {
        address.alt_node = external->second.hostname;
      }
      names_[node.node_uuid] = std::move(address);
      node_uuids_.push_back(node.node_uuid);
    }
  }

  // Returns the same recorder for the same node and bucket until the implementation is replaced.
  // The maps use std::less<>, so the look-ups take the string views directly and strings are made
  // only for a new entry.
  [[nodiscard]] std::shared_ptr<app_telemetry_value_recorder> value_recorder(std::string_view node_uuid,
                                                                             std::string_view bucket_name) override
  {
    const std::scoped_lock lock(mutex_);
    auto node = recorders_.find(node_uuid);
    if (node != recorders_.end()) {
      if (const auto found = node->second.find(bucket_name); found != node->second.end()) {
        return found->second;
      }
    }
    // made before anything is inserted, so a recorder that cannot be allocated leaves no entry
    auto recorder =
      std::make_shared<default_app_telemetry_value_recorder>(std::string{ node_uuid }, std::string{ bucket_name });
    // The iterator from the first look-up is reused: a known node gains a bucket, an unknown one
    // first gets an empty inner map.
    if (node == recorders_.end()) {
      node = recorders_.try_emplace(std::string{ node_uuid }).first;
    }
    node->second.try_emplace(std::string{ bucket_name }, recorder);
    return recorder;
  }

  void generate_report(std::vector<std::byte>& output, const std::string& agent) override
  {
    // Taken once, so all counter lines of a report carry the same time.
    const auto timestamp = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count());
    const std::scoped_lock lock(mutex_);
    for (const auto& [uuid, buckets] : recorders_) {
      const auto name = names_.find(uuid);
      // A node missing from names_ gets an empty address, and its lines then carry the node_uuid
      // without node labels.
      const auto address = name == names_.end() ? app_telemetry_address{} : name->second;
      for (const auto& [bucket, recorder] : buckets) {
        recorder->render(output, address, agent, timestamp);
      }
    }
  }

private:
  // Guards recorders_, because the meter's shared lock lets several threads ask for recorders at
  // the same time.
  std::mutex mutex_{};
  std::map<std::string,
           std::map<std::string, std::shared_ptr<default_app_telemetry_value_recorder>, std::less<>>,
           std::less<>>
    recorders_{};
  std::map<std::string, app_telemetry_address> names_{};
  std::vector<std::string> node_uuids_{};
};

// Stands in while telemetry is disabled, so callers still get a recorder and need no null check.
// Its nothing_to_report answer of true also makes the meter's generate_report return early.
class null_app_telemetry_meter_impl final : public app_telemetry_meter_impl
{
public:
  [[nodiscard]] bool enabled() const override { return false; }
  [[nodiscard]] std::map<std::string, app_telemetry_address> node_names() const override { return {}; }
  void set_node_names(std::map<std::string, app_telemetry_address> /* names */) override {}
  [[nodiscard]] bool nothing_to_report() override { return true; }
  void update_config(const topology::configuration& /* config */) override {}
  [[nodiscard]] std::shared_ptr<app_telemetry_value_recorder> value_recorder(
    std::string_view /* node_uuid */,
    std::string_view /* bucket_name */) override
  {
    return recorder_;
  }
  void generate_report(std::vector<std::byte>& /* output */, const std::string& /* agent */) override {}

private:
  // Made once and shared by all callers, so asking for a recorder allocates nothing while
  // disabled.
  std::shared_ptr<null_app_telemetry_value_recorder> recorder_{ std::make_shared<null_app_telemetry_value_recorder>() };
};

// Builds the HELLO agent JSON without a length limit and keeps its "a" member; the ids are
// discarded with the rest, so nil ones will do. The result is JSON text, quotes and escapes
// included, which render places directly after agent=.
[[nodiscard]] std::string
agent_text(const std::string& extra)
{
  static const std::string nil_uuid{ "00000000-0000-0000-0000-000000000000" };
  const auto user_agent = utils::json::parse_json_text(meta::mcbp_user_agent(nil_uuid, nil_uuid, extra));
  return utils::json::json_to_text(user_agent.at("a"));
}
} // namespace

// Starts out recording; a client that wants no telemetry has to call disable.
app_telemetry_meter::app_telemetry_meter()
  : agent_{ agent_text({}) }
  , impl_{ std::make_unique<default_app_telemetry_meter_impl>() }
{
}

app_telemetry_meter::~app_telemetry_meter() = default;

// Does nothing when already enabled, which preserves the counts gathered so far. A new
// implementation knows no nodes, so its lines lack node labels until update_config is called.
void
app_telemetry_meter::enable()
{
  const std::unique_lock lock(mutex_);
  if (impl_->enabled()) {
    return;
  }
  TW_LOG_DEBUG("Enable app telemetry meter.");
  impl_ = std::make_unique<default_app_telemetry_meter_impl>();
  enabled_.store(true, std::memory_order_relaxed);
}

// Counts not yet reported are dropped with the old implementation; the log line says whether there
// were any, so it must come before the replacement.
void
app_telemetry_meter::disable()
{
  const std::unique_lock lock(mutex_);
  if (!impl_->enabled()) {
    return;
  }
  TW_LOG_DEBUG("Disable app telemetry meter.  {}",
               utils::json::json_to_text(utils::json::value{ { "nothing_to_report", impl_->nothing_to_report() } }));
  impl_ = std::make_unique<null_app_telemetry_meter_impl>();
  enabled_.store(false, std::memory_order_relaxed);
}

void
app_telemetry_meter::set_agent_extra(const std::string& extra)
{
  // The agent text goes through the JSON reader, which takes UTF-8 only: an extra text of other
  // bytes leaves the agent as it was rather than fail the cluster's set-up.
  try {
    // agent_text throws before the assignment takes place, so a failure leaves the former value
    // intact.
    agent_ = agent_text(extra);
  } catch (const utils::json::parse_error& e) {
    TW_LOG_DEBUG("app telemetry keeps its agent text, the extra text is unusable: {}", e.what());
  }
}

void
app_telemetry_meter::update_config(const topology::configuration& config)
{
  // The shared lock keeps impl_ from being replaced while the call is running.
  const std::shared_lock lock(mutex_);
  impl_->update_config(config);
}

std::shared_ptr<app_telemetry_value_recorder>
app_telemetry_meter::value_recorder(std::string_view node_uuid, std::string_view bucket_name)
{
  const std::shared_lock lock(mutex_);
  return impl_->value_recorder(node_uuid, bucket_name);
}

// Appends to output, or leaves it untouched when there is nothing to report. The exclusive lock
// keeps value_recorder callers out until the swap and the rendering are done.
void
app_telemetry_meter::generate_report(std::vector<std::byte>& output)
{
  const std::unique_lock lock(mutex_);
  // Also covers the disabled state: without this return the exchange below would install a
  // recording implementation and turn telemetry back on while enabled_ still said false.
  if (impl_->nothing_to_report()) {
    return;
  }
  auto finished = std::exchange(impl_, std::make_unique<default_app_telemetry_meter_impl>());
  // The new implementation would otherwise have no addresses until the next update_config, and its
  // first report would lack node labels.
  impl_->set_node_names(finished->node_names());
  finished->generate_report(output, agent_);
}
} // namespace tarnwick::core
