#include "core/management/analytics_link_records.hxx"

#include "core/error_codes.hxx"
#include "core/utils/url_codec.hxx"

#include <map>

namespace tarnwick::core::management::analytics {
namespace {
using form_pairs = std::map<std::string, std::string>;

std::error_code
refused()
{
  return errc::make_error_code(errc::common::invalid_argument);
}

// "dataverse" and "name" go in the form unless the path carries them.
form_pairs
named_form(std::string_view type, const std::string& dataverse, const std::string& name)
{
  form_pairs form{ { "type", std::string{ type } } };
  if (!dataverse_in_path(dataverse)) {
    form.emplace("dataverse", dataverse);
    form.emplace("name", name);
  }
  return form;
}

void
add_if_set(form_pairs& form, const char* key, const std::optional<std::string>& value)
{
  if (value) {
    form.emplace(key, *value);
  }
}
} // namespace

std::string_view
to_string(encryption_level level) noexcept
{
  switch (level) {
    case encryption_level::half:
      return "half";
    case encryption_level::full:
      return "full";
    case encryption_level::none:
      break;
  }
  return "none";
}

std::error_code
tarnwick_remote_link::validate() const
{
  if (dataverse.empty() || name.empty() || hostname.empty()) {
    return refused();
  }
  const bool password_pair = username && password;
  const bool no_password = !username && !password;
  const bool certificate_pair = client_certificate && client_key;
  const bool no_certificate = !client_certificate && !client_key;
  if (encryption == encryption_level::full) {
    // a trusted certificate, and one way of signing in: a password or a client certificate
    const bool one_way = (password_pair && no_certificate) || (certificate_pair && no_password);
    return certificate && one_way ? std::error_code{} : refused();
  }
  // a client certificate is of use over full encryption only
  return password_pair && no_certificate ? std::error_code{} : refused();
}

std::string
tarnwick_remote_link::encode_form() const
{
  auto form = named_form("tarnwick", dataverse, name);
  form.emplace("hostname", hostname);
  form.emplace("encryption", std::string{ to_string(encryption) });
  // whatever is set is sent, over any encryption level
  add_if_set(form, "username", username);
  add_if_set(form, "password", password);
  add_if_set(form, "certificate", certificate);
  add_if_set(form, "clientCertificate", client_certificate);
  add_if_set(form, "clientKey", client_key);
  return utils::build_form_body(form);
}

std::error_code
s3_external_link::validate() const
{
  if (dataverse.empty() || name.empty() || access_key_id.empty() || secret_access_key.empty() || region.empty()) {
    return refused();
  }
  return {};
}

std::string
s3_external_link::encode_form() const
{
  auto form = named_form("s3", dataverse, name);
  form.emplace("accessKeyId", access_key_id);
  form.emplace("secretAccessKey", secret_access_key);
  form.emplace("region", region);
  add_if_set(form, "sessionToken", session_token);
  add_if_set(form, "serviceEndpoint", service_endpoint);
  return utils::build_form_body(form);
}

std::error_code
azure_blob_external_link::validate() const
{
  if (dataverse.empty() || name.empty()) {
    return refused();
  }
  if (connection_string || (account_name && (account_key || shared_access_signature))) {
    return {};
  }
  return refused();
}

std::string
azure_blob_external_link::encode_form() const
{
  auto form = named_form("azureblob", dataverse, name);
  // one way of signing in: a connection string hides the account, an account key the signature
  if (connection_string) {
    form.emplace("connectionString", *connection_string);
  } else if (account_name) {
    form.emplace("accountName", *account_name);
    if (account_key) {
      form.emplace("accountKey", *account_key);
    } else {
      add_if_set(form, "sharedAccessSignature", shared_access_signature);
    }
  }
  add_if_set(form, "blobEndpoint", blob_endpoint);
  add_if_set(form, "endpointSuffix", endpoint_suffix);
  return utils::build_form_body(form);
}

operations::segment_path
link_endpoint(std::string_view dataverse, std::string_view link_name)
{
  if (!dataverse_in_path(dataverse)) {
    return operations::segment_path{ "/analytics/link" };
  }
  operations::segment_path path{ "/analytics/link/" };
  path.name(dataverse).text("/").name(link_name);
  return path;
}
} // namespace tarnwick::core::management::analytics
