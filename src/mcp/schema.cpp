/*
 * Turns the tool listing of an MCP server into names, parameters and input schemas for a language
 * model. mcp_tools_from_list builds the tool records from the raw schemas, while
 * mcp_input_schema_normalize gathers the top-level definitions and starts the recursive rewrite in
 * mcp_schema_normalize. That rewrite inlines references, folds allOf, oneOf and const into simpler
 * members, copies the supported members through filter_members, which recurses into the children,
 * and then repairs the result. The order matters, because the filter drops the members that the
 * earlier steps consume.
 */
#include "mcp/schema.hpp"

#include <algorithm>

#include "mcp/digest.hpp"
#include "util/fold.hpp"
#include "util/text.hpp"
#include "util/text_cut.hpp"

namespace corvane {
namespace {

constexpr std::size_t kSlugMax = 20;
constexpr std::size_t kLlmNameMax = 64;
// 55 kept characters and one underscore leave 8 of the 64 in kLlmNameMax for the hash.
constexpr std::size_t kHashedKeep = 55;
constexpr std::size_t kMaxDepth = 6;

bool is_ascii_alnum(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::optional<std::string> string_member(const json::Value& v, const char* key) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<bool> bool_member(const json::Value& v, const char* key) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(key);
  if (it == v.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

bool has_string_type(const json::Value& o) { return o.contains("type") && o["type"].is_string(); }

void strip_underscores(std::string& s, bool front) {
  while (!s.empty() && s.back() == '_') s.pop_back();
  if (front) {
    const auto first = s.find_first_not_of('_');
    s.erase(0, first == std::string::npos ? s.size() : first);
  }
}

// Step 5: one rewritten allOf item merged into the node's members.
void merge_all_of_item(json::Value& w, const json::Value& item) {
  for (auto it = item.begin(); it != item.end(); ++it) {
    // The node's own members win over the item's, with two exceptions: required lists are joined,
    // and a property in the item replaces one of the same name. With several items, the first to
    // bring a type therefore sets it, while the last to bring a property defines it.
    const std::string& key = it.key();
    if (key == "required") {
      if (!w.contains(key)) {
        w[key] = *it;
      } else if (w[key].is_array() && it->is_array()) {
        for (const auto& e : *it) w[key].push_back(e);
      }
    } else if (key == "properties") {
      if (!w.contains(key)) {
        w[key] = *it;
      } else if (w[key].is_object() && it->is_object()) {
        for (auto p = it->begin(); p != it->end(); ++p) w[key][p.key()] = *p;
      }
    } else if (!w.contains(key)) {
      w[key] = *it;
    }
  }
}

// Step 11: an enumeration every model client takes, else its values in words.
void fix_enum(json::Value& o) {
  auto it = o.find("enum");
  if (it == o.end() || !it->is_array()) return;
  const bool all_strings =
      !it->empty() && std::all_of(it->begin(), it->end(), [](const json::Value& e) { return e.is_string(); });
  // A missing type is acceptable here because it is filled in below; string values under a type
  // such as integer are not, and go into the description.
  const bool type_ok = !has_string_type(o) || o["type"] == "string";
  if (all_strings && type_ok) {
    if (!has_string_type(o)) o["type"] = "string";
    return;
  }
  // For type integer and enum [1, 2], the enum goes away, the type stays integer and the
  // description ends in "Valori permise: 1, 2.", so the model still sees the limits.
  std::string joined;
  for (const auto& e : *it) {
    if (!joined.empty()) joined += ", ";
    joined += json::dump(e);
  }
  o.erase("enum");
  std::string desc = o.contains("description") && o["description"].is_string() ? o["description"].get<std::string>() : "";
  desc += " Valori permise: " + joined + ".";
  // The trim removes the leading space that remains when there was no description before.
  o["description"] = std::string(util::trim(desc));
  if (!has_string_type(o)) o["type"] = "string";
}

json::Value filter_members(const json::Value& w, const McpSchemaDefs& defs, std::size_t depth,
                           std::vector<std::string>& refs) {
  json::Value o = json::Value::object();
  for (auto it = w.begin(); it != w.end(); ++it) {
    const std::string& key = it.key();
    // This is a list of what passes: a member not named in this chain, such as
    // additionalProperties or pattern, is dropped. So is a listed one of the wrong shape, for
    // example a required that is not an array.
    if (key == "type" || key == "enum" || key == "format" || key == "minimum" || key == "maximum" ||
        key == "minItems" || key == "maxItems") {
      o[key] = *it;
    } else if (key == "items") {
      // Moving into items, anyOf alternatives or properties adds one to the depth; the rewrites
      // within one node keep it unchanged.
      o[key] = mcp_schema_normalize(*it, defs, depth + 1, refs);
    } else if (key == "anyOf" && it->is_array()) {
      json::Value alts = json::Value::array();
      for (const auto& alt : *it) alts.push_back(mcp_schema_normalize(alt, defs, depth + 1, refs));
      o[key] = std::move(alts);
    } else if (key == "required" && it->is_array()) {
      json::Value names = json::Value::array();
      for (const auto& n : *it)
        if (n.is_string()) names.push_back(n);
      o[key] = std::move(names);
    } else if (key == "properties" && it->is_object()) {
      json::Value props = json::Value::object();
      for (auto p = it->begin(); p != it->end(); ++p) props[p.key()] = mcp_schema_normalize(*p, defs, depth + 1, refs);
      o[key] = std::move(props);
    } else if (key == "description" && it->is_string()) {
      o[key] = util::truncate_with_ellipsis(it->get_ref<const std::string&>(), 400);
    }
  }
  return o;
}

}  // namespace

std::string mcp_prefix_slug(std::string_view name) {
  const std::string folded = util::fold(name);
  std::string out;
  for (std::size_t pos = 0; pos < folded.size();) {
    const auto ch = util::utf8_next(folded, pos);
    pos += ch.size;
    if (is_ascii_alnum(ch.code)) {
      // Other characters collapse into one underscore per run, and none is written at the start:
      // "Acme -- CRM!" becomes "acme_crm_" here and "acme_crm" after the strip.
      out.push_back(static_cast<char>(ch.code >= 'A' && ch.code <= 'Z' ? ch.code + ('a' - 'A') : ch.code));
    } else if (!out.empty() && out.back() != '_') {
      out.push_back('_');
    }
  }
  strip_underscores(out, true);
  if (out.size() > kSlugMax) out.resize(kSlugMax);
  // The cut may have landed right after an underscore, so the end is stripped again.
  strip_underscores(out, false);
  if (out.empty()) return "mcp";
  // Keeps a slug from starting with a digit: "365 mail" gives "m_365_mail". This comes after the
  // cut, so a result can be two characters longer than kSlugMax.
  if (out[0] >= '0' && out[0] <= '9') out.insert(0, "m_");
  return out;
}

std::string mcp_server_prefix(std::string_view name, const std::vector<std::string>& taken) {
  const std::string slug = mcp_prefix_slug(name);
  auto is_taken = [&](const std::string& p) { return std::find(taken.begin(), taken.end(), p) != taken.end(); };
  if (!is_taken(slug)) return slug;
  // With "crm" and "crm_2" taken the result is "crm_3". The loop ends because taken is finite.
  for (std::size_t n = 2;; ++n) {
    std::string candidate = slug + "_" + std::to_string(n);
    if (!is_taken(candidate)) return candidate;
  }
}

std::string mcp_tool_llm_name(std::string_view prefix, std::string_view tool_name, std::set<std::string>& used) {
  std::string candidate(prefix);
  candidate += "__";
  for (std::size_t pos = 0; pos < tool_name.size();) {
    const auto ch = util::utf8_next(tool_name, pos);
    pos += ch.size;
    // Each decoded character gives one output character, so a two-byte letter becomes a single
    // underscore. Case is kept, unlike in the slug.
    const bool keep = ch.valid && (is_ascii_alnum(ch.code) || ch.code == '-' || ch.code == '_');
    candidate.push_back(keep ? static_cast<char>(ch.code) : '_');
  }
  // With prefix "crm", the tools "get.user" and "get user" both map to "crm__get_user". The first
  // keeps that name; the second gets a hash of its original name, where the two still differ. The
  // order of the listing therefore decides which tool has the plain name.
  if (candidate.size() > kLlmNameMax || used.count(candidate) != 0) {
    candidate = candidate.substr(0, kHashedKeep) + "_" + mcp_sha256_hex(tool_name, 4);
  }
  used.insert(candidate);
  return candidate;
}

std::vector<McpToolParam> mcp_tool_params(const json::Value& schema) {
  std::vector<McpToolParam> params;
  if (!schema.is_object()) return params;
  std::vector<std::string> required;
  if (auto it = schema.find("required"); it != schema.end() && it->is_array()) {
    for (const auto& r : *it)
      if (r.is_string()) required.push_back(r.get<std::string>());
  }
  auto props = schema.find("properties");
  if (props == schema.end() || !props->is_object()) return params;
  for (auto it = props->begin(); it != props->end(); ++it) {
    McpToolParam p;
    p.name = it.key();
    const json::Value& v = *it;
    if (auto t = string_member(v, "type")) {
      p.type = *t;
    } else if (v.is_object() && v.contains("type") && v["type"].is_array()) {
      // A type list ["string", "null"] is shown as "string | null"; entries that are not strings
      // are skipped.
      for (const auto& t : v["type"]) {
        if (!t.is_string()) continue;
        if (!p.type.empty()) p.type += " | ";
        p.type += t.get<std::string>();
      }
    } else if (v.is_object() && (v.contains("anyOf") || v.contains("oneOf"))) {
      p.type = "variante";
    }
    p.description = string_member(v, "description").value_or("");
    p.required = std::find(required.begin(), required.end(), p.name) != required.end();
    params.push_back(std::move(p));
  }
  return params;
}

std::vector<McpToolInfo> mcp_tools_from_list(std::string_view prefix, const std::vector<json::Value>& tools) {
  std::vector<McpToolInfo> out;
  std::set<std::string> used;
  for (const auto& tool : tools) {
    auto name = string_member(tool, "name");
    // A tool without a usable name is left out. Since string_member gives none for anything but an
    // object, the member lookups below can rely on tool being one.
    if (!name || util::trim(*name).empty()) continue;
    McpToolInfo info;
    info.name = *name;
    const auto schema_it = tool.find("inputSchema");
    // A tool that declares no input schema is treated as taking an object without parameters.
    const json::Value schema = schema_it != tool.end() ? *schema_it : json::Value{{"type", "object"}};
    // A null value makes the member helpers return none, so the annotation lookups need no
    // separate check.
    const json::Value no_annotations;
    const json::Value& annotations = tool.contains("annotations") ? tool["annotations"] : no_annotations;
    info.title = string_member(tool, "title");
    if (!info.title) info.title = string_member(annotations, "title");
    info.description = string_member(tool, "description").value_or("");
    info.llm_name = mcp_tool_llm_name(prefix, info.name, used);
    info.params = mcp_tool_params(schema);
    try {
      info.schema_json = schema.dump(2);
    } catch (const json::Value::exception&) {
      // A schema that cannot be serialised costs the tool its schema text, not its place in the
      // list.
      info.schema_json.clear();
    }
    // A hint that is missing or not a boolean stays none, which keeps "not stated" apart from
    // false.
    info.read_only = bool_member(annotations, "readOnlyHint");
    info.destructive = bool_member(annotations, "destructiveHint");
    info.idempotent = bool_member(annotations, "idempotentHint");
    info.open_world = bool_member(annotations, "openWorldHint");
    out.push_back(std::move(info));
  }
  return out;
}

std::string mcp_tool_description(const McpToolInfo& tool, std::string_view server_name) {
  std::string base(util::trim(tool.description));
  if (base.empty() && tool.title) base = std::string(util::trim(*tool.title));
  if (base.empty()) base = tool.name;
  // The base text is cut before the note is appended, so a long description cannot push out the
  // statement that the server supplied it.
  return util::truncate_with_ellipsis(base, 900) + " [Instrument extern de pe serverul MCP „" +
         util::truncate_with_ellipsis(server_name, 60) + "”; descrierea e furnizată de server.]";
}

json::Value mcp_json_text_schema(const std::optional<std::string>& description) {
  return json::Value{{"type", "string"},
                     {"description", description ? *description + " (valoare JSON scrisă ca text)"
                                                 : std::string("Valoare JSON scrisă ca text.")}};
}

json::Value mcp_schema_normalize(const json::Value& node, const McpSchemaDefs& defs, std::size_t depth,
                                 std::vector<std::string>& refs) {
  if (!node.is_object()) return json::Value{{"type", "string"}};
  const auto description = string_member(node, "description");
  // The root is at depth 0, so levels 0 to 6 are kept: in a chain of nested arrays, the items node
  // at depth 7 turns into JSON text.
  if (depth > kMaxDepth) return mcp_json_text_schema(description);

  if (auto ref = string_member(node, "$ref")) {
    // refs holds the references being expanded on the current path. A tree node whose children
    // refer back to it is expanded once, and the inner reference becomes JSON text; without this
    // test the recursion would not end, because following a reference does not add depth.
    if (std::find(refs.begin(), refs.end(), *ref) != refs.end()) return mcp_json_text_schema(description);
    auto def = defs.find(*ref);
    if (def == defs.end()) return mcp_json_text_schema(description);
    refs.push_back(*ref);
    json::Value r = mcp_schema_normalize(def->second, defs, depth, refs);
    // Removed after the expansion so that a sibling property can use the same definition in full.
    refs.pop_back();
    // A description beside the reference is more specific than the definition's own and replaces
    // it.
    if (node.contains("description") && r.is_object()) r["description"] = node["description"];
    return r;
  }

  json::Value w = node;
  if (auto all = w.find("allOf"); all != w.end()) {
    const json::Value items = std::move(*all);
    w.erase("allOf");
    if (items.is_array()) {
      for (const auto& item : items) {
        // Items are normalized before the merge, so a reference inside an item is already inlined
        // when its members are copied.
        json::Value r = mcp_schema_normalize(item, defs, depth, refs);
        if (r.is_object()) merge_all_of_item(w, r);
      }
    }
  }
  if (auto one = w.find("oneOf"); one != w.end()) {
    json::Value alts = std::move(*one);
    w.erase("oneOf");
    // An anyOf already present is kept and the oneOf is discarded.
    if (!w.contains("anyOf")) w["anyOf"] = std::move(alts);
  }
  if (auto c = w.find("const"); c != w.end()) {
    json::Value value = std::move(*c);
    w.erase("const");
    // The single value then follows the enum rules: "a" stays an enum of one, while 5 moves into
    // the description.
    w["enum"] = json::Value::array({std::move(value)});
  }
  if (auto t = w.find("type"); t != w.end() && t->is_array()) {
    // The first type other than null is chosen: ["null", "integer"] gives "integer", and ["null"]
    // alone falls back to "string".
    std::string chosen = "string";
    for (const auto& e : *t) {
      if (e.is_string() && e != "null") {
        chosen = e.get<std::string>();
        break;
      }
    }
    *t = chosen;
  }
  if (auto any = w.find("anyOf"); any != w.end() && any->is_array()) {
    const json::Value* single = nullptr;
    std::size_t count = 0;
    for (const auto& alt : *any) {
      const bool is_null = alt.is_object() && alt.contains("type") && alt["type"] == "null";
      if (!is_null) {
        ++count;
        single = &alt;
      }
    }
    // An optional value written as a string alternative and a null alternative becomes a plain
    // string. With two or more real alternatives, anyOf stays as it is.
    if (count == 1) {
      // Copied first, because single points into the array that the erase destroys.
      const json::Value alt = *single;
      w.erase("anyOf");
      json::Value r = mcp_schema_normalize(alt, defs, depth, refs);
      if (r.is_object()) {
        // Members beside anyOf win, so a description on the outer node is not replaced by the
        // alternative's.
        for (auto it = r.begin(); it != r.end(); ++it)
          if (!w.contains(it.key())) w[it.key()] = *it;
      }
    }
  }

  json::Value o = filter_members(w, defs, depth, refs);
  // Must precede the format check, since it can set the string type that the check asks for.
  fix_enum(o);
  if (auto f = o.find("format"); f != o.end() && f->is_string()) {
    // A format such as int64 is removed, and so is any format on a node that still has no type.
    const bool keep = o.contains("type") && o["type"] == "string" && (*f == "date-time" || *f == "enum");
    if (!keep) o.erase("format");
  }
  if (!has_string_type(o) && o.contains("properties")) o["type"] = "object";
  if (o.contains("type") && o["type"] == "array" && !o.contains("items")) o["items"] = json::Value{{"type", "string"}};
  if (o.contains("properties") && o["properties"].is_object() && o.contains("required") && o["required"].is_array()) {
    json::Value kept = json::Value::array();
    // Names without a matching property are removed: required ["a", "b"] with a lone property "a"
    // becomes ["a"].
    for (const auto& n : o["required"])
      if (n.is_string() && o["properties"].contains(n.get<std::string>())) kept.push_back(n);
    o["required"] = std::move(kept);
  }
  // The last resort, after the object and array repairs had their chance: an empty node {} becomes
  // a string.
  if (!o.contains("type") && !o.contains("anyOf")) o["type"] = "string";
  return o;
}

json::Value mcp_input_schema_normalize(const json::Value& schema) {
  McpSchemaDefs defs;
  if (schema.is_object()) {
    for (const char* section : {"$defs", "definitions"}) {
      auto it = schema.find(section);
      if (it == schema.end() || !it->is_object()) continue;
      // Keys are built in the form a reference uses, such as "#/$defs/Address", so the lookup is a
      // plain string match. A reference to any other place in the schema finds nothing and becomes
      // JSON text.
      for (auto d = it->begin(); d != it->end(); ++d) defs.emplace(std::string("#/") + section + "/" + d.key(), *d);
    }
  }
  std::vector<std::string> refs;
  json::Value r = mcp_schema_normalize(schema, defs, 0, refs);
  // The result has to be an object with both properties and required present. Any other root, such
  // as a plain string, is replaced by an object that takes no parameters.
  if (r.is_object() && r.contains("type") && r["type"] == "object") {
    if (!r.contains("properties")) r["properties"] = json::Value::object();
    if (!r.contains("required")) r["required"] = json::Value::array();
    r.erase("anyOf");
    return r;
  }
  return json::Value{{"type", "object"}, {"properties", json::Value::object()}, {"required", json::Value::array()}};
}

}  // namespace corvane
