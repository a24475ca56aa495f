#include "core/operations/management/analytics_link_get_all.hxx"

#include "core/management/json_record.hxx"
#include "core/utils/url_codec.hxx"

#include <map>

namespace tarnwick::core::operations::management {
namespace {
using namespace core::management::analytics;
using core::management::json_kind;
using core::management::json_record;

const std::string*
filter(const std::optional<std::string>& value)
{
  return value && !value->empty() ? &*value : nullptr;
}

// "name", and "dataverse" or else "scope"
template<typename Link>
Link
named_link(const json_record& element)
{
  Link link{};
  link.name = element.text("name");
  link.dataverse = element.text(element.find("dataverse") != nullptr ? "dataverse" : "scope");
  return link;
}

encryption_level
encryption_of(const json_record& element)
{
  const auto text = element.text_if_text("encryption");
  if (text == "half") {
    return encryption_level::half;
  }
  if (text == "full") {
    return encryption_level::full;
  }
  return encryption_level::none;
}
} // namespace

std::error_code
analytics_link_get_all_request::validate() const
{
  if (filter(link_name) != nullptr && filter(dataverse_name) == nullptr) {
    return errc::make_error_code(errc::common::invalid_argument);
  }
  return {};
}

core::management::request_parts
analytics_link_get_all_request::parts() const
{
  if (auto ec = validate(); ec) {
    return core::management::refused_parts(ec);
  }
  std::map<std::string, std::string> query{};
  if (const auto* type = filter(link_type); type != nullptr) {
    query.emplace("type", *type);
  }
  const auto* dataverse = filter(dataverse_name);
  const auto* name = filter(link_name);
  segment_path path{ "/analytics/link" };
  if (dataverse != nullptr && dataverse_in_path(*dataverse)) {
    path.text("/").name(*dataverse);
    if (name != nullptr) {
      path.text("/").name(*name);
    }
  } else if (dataverse != nullptr) {
    query.emplace("dataverse", *dataverse);
    if (name != nullptr) {
      query.emplace("name", *name);
    }
  }
  if (!query.empty()) {
    path.text("?").text(utils::build_form_body(query));
  }
  return { std::move(path) };
}

void
read_listed_link(const utils::json::value& element, analytics_link_get_all_response& response)
{
  const json_record link{ element, "link" };
  const auto type = link.text("type");
  // secrets are never read back, whatever the reply holds
  if (type == "tarnwick") {
    auto remote = named_link<tarnwick_remote_link>(link);
    remote.hostname = link.text("activeHostname");
    remote.encryption = encryption_of(link);
    remote.username = link.text_if_text("username");
    remote.certificate = link.text_if_text("certificate");
    remote.client_certificate = link.text_if_text("clientCertificate");
    response.remote_links.push_back(std::move(remote));
  } else if (type == "s3") {
    auto s3 = named_link<s3_external_link>(link);
    s3.access_key_id = link.text("accessKeyId");
    s3.region = link.text("region");
    s3.service_endpoint = link.text_if_text("serviceEndpoint");
    response.s3_links.push_back(std::move(s3));
  } else if (type == "azureblob") {
    auto azure = named_link<azure_blob_external_link>(link);
    azure.account_name = link.text_if_text("accountName");
    azure.blob_endpoint = link.text_if_text("blobEndpoint");
    azure.endpoint_suffix = link.text_if_text("endpointSuffix");
    response.azure_blob_links.push_back(std::move(azure));
  }
}

analytics_link_get_all_response
analytics_link_get_all_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  return decode_link_reply<analytics_link_get_all_response>(
    std::move(ctx),
    encoded,
    link_reply_form::listing,
    { { 24034, errc::make_error_code(errc::analytics::dataverse_not_found) },
      { 24006, errc::make_error_code(errc::analytics::link_not_found) } },
    [](analytics_link_get_all_response& response, const utils::json::value& links) {
      for (const auto& element : links) {
        read_listed_link(element, response);
      }
    });
}
} // namespace tarnwick::core::operations::management
