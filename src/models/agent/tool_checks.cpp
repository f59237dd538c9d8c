/*
 * Validates the tools of an agent and decides which masked header secrets a test draft may keep.
 * Both jobs rest on cutting a URL into scheme and authority: the validation looks for placeholders
 * there, and the draft check compares those parts with the saved tool. The cutting works on views
 * into the caller's text and copies nothing. Validation also tidies the list in place, while the
 * draft check only empties header values.
 */
#include "models/agent/tool_checks.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "util/ids.hpp"
#include "util/mask.hpp"
#include "util/text.hpp"

namespace corvane {

namespace texts {
// The four wordings stand in the order Romanian, English, Italian, Spanish, and each needs the
// same number of "{}" as the call that fills it.
CORVANE_TEXT(kToolNameInvalid, "agent.tool_name_invalid",
             "Numele instrumentului „{}” poate conține doar litere mici, cifre și „_”.",
             "The tool name “{}” can only contain lowercase letters, digits and “_”.",
             "Il nome dello strumento «{}» può contenere solo lettere minuscole, cifre e «_».",
             "El nombre de la herramienta «{}» solo puede contener letras minúsculas, cifras y «_».");
CORVANE_TEXT(kToolNameReserved, "agent.tool_name_reserved", "„{}” este rezervat pentru un instrument integrat.",
             "“{}” is reserved for a built-in tool.", "«{}» è riservato a uno strumento integrato.",
             "«{}» está reservado para una herramienta integrada.");
CORVANE_TEXT(kToolNameTaken, "agent.tool_name_taken", "Există deja un instrument numit „{}”.",
             "There's already a tool named “{}”.", "Esiste già uno strumento chiamato «{}».",
             "Ya existe una herramienta llamada «{}».");
CORVANE_TEXT(kToolUrlNotHttp, "agent.tool_url_not_http", "Instrumentul „{}” are nevoie de un URL http(s).",
             "The tool “{}” needs an http(s) URL.", "Lo strumento «{}» ha bisogno di un URL http(s).",
             "La herramienta «{}» necesita una URL http(s).");
CORVANE_TEXT(kToolUrlPlaceholderOrigin, "agent.tool_url_placeholder_origin",
             "URL-ul instrumentului „{}” nu poate avea variabile în protocol sau în numele serverului.",
             "The URL of the tool “{}” can't have placeholders in its scheme or host.",
             "L'URL dello strumento «{}» non può avere segnaposto nello schema o nell'host.",
             "La URL de la herramienta «{}» no puede tener marcadores en el esquema ni en el host.");
// The first "{}" takes the parameter and the second the tool, in every language; a wording that
// needs them the other way round would swap the names.
CORVANE_TEXT(kToolParamInvalid, "agent.tool_param_invalid",
             "Parametrul „{}” al instrumentului „{}” poate conține doar litere mici, cifre și „_”.",
             "The parameter “{}” of the tool “{}” can only contain lowercase letters, digits and “_”.",
             "Il parametro «{}» dello strumento «{}» può contenere solo lettere minuscole, cifre e «_».",
             "El parámetro «{}» de la herramienta «{}» solo puede contener letras minúsculas, cifras y «_».");
}  // namespace texts

namespace {

// These names are valid identifiers themselves, so only this list keeps an agent's own tool from
// taking one. A new built-in tool has to be added here.
constexpr std::array<std::string_view, 5> kBuiltInToolNames = {
    "schimba_limba", "inchide_apelul", "transfera_apelul", "cauta_localitate", "cauta_in_documente"};

// Both members point into the URL that was cut, so that text must outlive this value.
struct UrlOrigin {
  std::string_view scheme;     // empty when the text has no "://"
  std::string_view authority;  // user, host and port
};

UrlOrigin url_origin(std::string_view url) {
  url = util::trim(url);
  UrlOrigin o;
  std::string_view rest = url;
  if (auto sep = url.find("://"); sep != std::string_view::npos) {
    o.scheme = url.substr(0, sep);
    rest = url.substr(sep + 3);
  }
  o.authority = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
  return o;
}

// Drops the user part and the port: "me@host:81" becomes "host". The last "@" is the divider, so
// an earlier one stays in the user part.
std::string_view host_of(std::string_view authority) {
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // A bracketed IPv6 address has colons of its own and must be handled before the cut at ":":
  // "[::1]:80" gives "[::1]", where the plain cut would leave "[". Without a closing bracket the
  // whole rest is returned.
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    return close == std::string_view::npos ? authority : authority.substr(0, close + 1);
  }
  return authority.substr(0, std::min(authority.find(':'), authority.size()));
}

// One brace of either kind is enough, so a half-written placeholder counts as well.
bool has_brace(std::string_view s) { return s.find_first_of("{}") != std::string_view::npos; }

}  // namespace

bool tool_identifier_valid(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  // Only digits are barred from the front: "_1" passes and "1_" does not.
  if (text.front() >= '0' && text.front() <= '9') return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

bool tool_url_origin_has_placeholder(std::string_view url) {
  UrlOrigin o = url_origin(url);
  return has_brace(o.scheme) || has_brace(o.authority);
}

// Changes are made as the loop goes, so after a failure the tools before the bad one keep their
// trimmed names and new ids.
Status agent_tools_check(std::vector<ToolDef>& tools) {
  std::set<std::string> names;
  for (auto& tool : tools) {
    // Trimming comes first so that the later checks see the name that is kept: "a" and "a " count
    // as the same name.
    tool.name = std::string(util::trim(tool.name));
    if (!tool_identifier_valid(tool.name)) return app_error_invalid_input(i18n::tr(texts::kToolNameInvalid, tool.name));
    if (std::find(kBuiltInToolNames.begin(), kBuiltInToolNames.end(), tool.name) != kBuiltInToolNames.end())
      return app_error_invalid_input(i18n::tr(texts::kToolNameReserved, tool.name));
    // `insert` reports false when the name is already in the set. Disabled tools take part too.
    if (!names.insert(tool.name).second) return app_error_invalid_input(i18n::tr(texts::kToolNameTaken, tool.name));
    if (tool.kind == ToolKind::http) {
      std::string_view url = util::trim(tool.url);
      // A disabled tool may have an empty or unfinished URL, but the placeholder check below
      // applies to it as well. The prefixes are compared in lower case only.
      if (tool.enabled && !url.starts_with("http://") && !url.starts_with("https://"))
        return app_error_invalid_input(i18n::tr(texts::kToolUrlNotHttp, tool.name));
      // Arguments fill placeholders: one in the scheme or host would let the
      // model choose where the tool's headers (secrets included) are sent.
      if (tool_url_origin_has_placeholder(url))
        return app_error_invalid_input(i18n::tr(texts::kToolUrlPlaceholderOrigin, tool.name));
    }
    if (util::trim(tool.id).empty()) tool.id = uuid_v4_text();
    // Parameter names are not trimmed, so one with a space around it is refused.
    for (const auto& param : tool.params)
      if (!tool_identifier_valid(param.name))
        return app_error_invalid_input(i18n::tr(texts::kToolParamInvalid, param.name, tool.name));
  }
  return {};
}

bool tool_url_same_origin(std::string_view saved_url, std::string_view draft_url) {
  UrlOrigin a = url_origin(saved_url), b = url_origin(draft_url);
  // Testing the saved scheme is enough, since an empty draft scheme can't equal one that isn't
  // empty. An authority with a placeholder never matches, not even itself, because its final host
  // is unknown.
  if (a.scheme.empty() || has_brace(a.authority) || has_brace(b.authority)) return false;
  return util::ascii_lower(a.scheme) == util::ascii_lower(b.scheme) &&
         util::ascii_lower(host_of(a.authority)) == util::ascii_lower(host_of(b.authority));
}

std::size_t test_draft_restrict_secrets(const std::vector<ToolDef>& saved, std::vector<ToolDef>& draft) {
  std::size_t emptied = 0;
  for (auto& tool : draft) {
    auto backing = std::find_if(saved.begin(), saved.end(), [&](const ToolDef& s) { return s.id == tool.id; });
    // The test for `end()` must come first, as `backing` can't be dereferenced when no saved tool
    // has this id.
    const bool same = backing != saved.end() && tool_url_same_origin(backing->url, tool.url);
    if (same) continue;
    for (auto& header : tool.headers) {
      // Plain headers and secrets typed afresh in the draft stay as they are; only a mask form is
      // emptied, and the header itself remains in the list.
      if (!header.secret || !header_value_is_masked(util::trim(header.value))) continue;
      header.value.clear();
      ++emptied;
    }
  }
  return emptied;
}

}  // namespace corvane
