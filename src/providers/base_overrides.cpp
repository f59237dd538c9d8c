/*
 * Turns the JSON object held in an environment variable into a map of replacement base addresses.
 * Each entry passes a key check, a type check and an address check in that order, and one that
 * fails is left out with a line saying why, while the others stay. Parsing only collects those
 * lines; the function that reads the environment logs them.
 */
#include "providers/base_overrides.hpp"

#include <cstdlib>

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "json/value.hpp"
#include "base/log.hpp"
#include "providers/ids.hpp"

namespace corvane {

namespace {

bool loopback_host(const boost::urls::url_view& u) {
  switch (u.host_type()) {
    case boost::urls::host_type::ipv4:
      return u.host_ipv4_address().is_loopback();
    case boost::urls::host_type::ipv6:
      return u.host_ipv6_address().is_loopback();
    case boost::urls::host_type::name: {
      std::string host = u.encoded_host().decode();
      // The cast matters because tolower is undefined for negative char values.
      for (auto& c : host) c = char(std::tolower(static_cast<unsigned char>(c)));
      return host == "localhost" || host == "localhost.";
    }
    default:
      return false;
  }
}

// Empty when the address may be used, else why not.
std::string address_problem(std::string_view text) {
  // The absolute form needs a scheme and allows no fragment, so "localhost:8080/#x" fails here.
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return "nu este o adresă URL absolută";
  const auto& u = *parsed;
  if (u.encoded_host().empty()) return "adresa nu are gazdă";
  if (u.has_userinfo()) return "adresa conține date de autentificare";
  if (u.scheme_id() == boost::urls::scheme::https) return {};
  if (u.scheme_id() == boost::urls::scheme::http) {
    if (loopback_host(u)) return {};
    return "http este permis doar pentru adrese locale (loopback)";
  }
  return "schema trebuie să fie https (sau http pe o adresă locală)";
}

}  // namespace

BaseOverridesRead base_overrides_parse(std::string_view json_text) {
  BaseOverridesRead out;
  auto parsed = json::parse(json_text);
  // value() is read only after ok() holds; a JSON array or number ends here just like broken text.
  if (!parsed.ok() || !parsed.value().is_object()) {
    out.dropped.push_back(fmt::format("{} nu este un obiect JSON; este ignorată", kProviderBasesVariable));
    return out;
  }
  for (const auto& [key, value] : parsed.value().items()) {
    const bool own_key = key == kChatgptAuthBaseKey || key == kGithubBaseKey || key == kModelHubBaseKey ||
                         key == kModelReleasesBaseKey;
    if (!own_key && !provider_lookup(key)) {
      out.dropped.push_back(fmt::format("{}: furnizorul „{}” nu există; intrarea este ignorată",
                                        kProviderBasesVariable, key));
      continue;
    }
    // Must come before get_ref below, which needs a string.
    if (!value.is_string()) {
      out.dropped.push_back(fmt::format("{}: valoarea pentru „{}” nu este text; intrarea este ignorată",
                                        kProviderBasesVariable, key));
      continue;
    }
    const auto& text = value.get_ref<const std::string&>();
    if (std::string why = address_problem(text); !why.empty()) {
      out.dropped.push_back(fmt::format("{}: adresa pentru „{}” este refuzată ({}); intrarea este ignorată",
                                        kProviderBasesVariable, key, why));
      continue;
    }
    // The text is kept exactly as given; a trailing "/" is not removed here.
    out.bases.emplace(key, text);
  }
  return out;
}

BaseOverrides base_overrides_from_environment() {
  // getenv needs a null-terminated name, which a string_view doesn't promise, hence the
  // std::string.
  const char* raw = std::getenv(std::string(kProviderBasesVariable).c_str());
  if (!raw || !*raw) return {};
  auto read = base_overrides_parse(raw);
  for (const auto& line : read.dropped) log::write(log::Level::warn, "providers", line);
  if (!read.bases.empty()) {
    std::string ids;
    // The map is sorted, so ids appear in alphabetical order, such as "chatgpt_auth, github". The
    // addresses stay out of the log.
    for (const auto& [id, _] : read.bases) ids += (ids.empty() ? "" : ", ") + id;
    log::write(log::Level::warn, "providers",
               fmt::format("Adrese de furnizori înlocuite din {} (doar pentru teste): {}", kProviderBasesVariable, ids));
  }
  // A member of a local isn't moved implicitly on return; without std::move the map would be
  // copied.
  return std::move(read.bases);
}

}  // namespace corvane
