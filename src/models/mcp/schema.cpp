/*
 * Turns an MCP server's tool list into what a language model can be offered: names, parameter
 * summaries and a simplified input schema. mcp_tools_from_list drives the listing and names the
 * tools through one shared set of used names. The schema rewrite is a separate path:
 * mcp_input_schema_normalize gathers the definitions, then SchemaWalk rewrites node by node,
 * merging allOf, anyOf and references before it filters and repairs each result. Definitions are
 * held as pointers into the given schema, which must stay alive and unchanged during the walk.
 */
#include "models/mcp/schema.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "base/log.hpp"
#include "models/mcp/digest.hpp"
#include "util/fold.hpp"
#include "util/http_token.hpp"
#include "util/text.hpp"
#include "util/text_cut.hpp"

namespace corvane {
namespace {

constexpr std::string_view kModule = "mcp";
constexpr std::size_t kSlugMax = 20;
constexpr std::size_t kLlmNameMax = 64;
// 55 kept bytes, one underscore and 8 hex digits make exactly 64, the limit above.
constexpr std::size_t kHashedKeep = 55;
constexpr std::size_t kMaxDepth = 6;

// Takes a whole code point, so a letter outside ASCII fails the test instead of being judged by
// one of its bytes.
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

void strip_underscores(std::string& s, bool front) {
  while (!s.empty() && s.back() == '_') s.pop_back();
  if (front) {
    const auto first = s.find_first_not_of('_');
    s.erase(0, first == std::string::npos ? s.size() : first);
  }
}

// The members of a node the rewrite keeps (step 10); every other member is
// dropped, so the working copy of a node holds only these.
enum Member : std::uint8_t {
  kType,
  kEnum,
  kFormat,
  kMinimum,
  kMaximum,
  kMinItems,
  kMaxItems,
  kItems,
  kAnyOf,
  kRequired,
  kProperties,
  kDescription,
  kMemberCount
};
// Must follow the order of Member: member_of casts the index found here to a Member, and filter
// uses a Member as an index into this table.
constexpr std::string_view kMemberNames[kMemberCount] = {"type",     "enum",  "format",   "minimum",
                                                         "maximum",  "minItems", "maxItems", "items",
                                                         "anyOf",    "required", "properties", "description"};

std::optional<Member> member_of(std::string_view key) {
  for (std::uint8_t m = 0; m < kMemberCount; ++m)
    if (kMemberNames[m] == key) return static_cast<Member>(m);
  return std::nullopt;
}

bool text_is(const json::Value* v, std::string_view text) {
  return v && v->is_string() && v->get_ref<const std::string&>() == text;
}

// The working copy of a node's kept members: each one the node's own
// (borrowed, not copied) until a step replaces or changes it.
class Members {
 public:
  // Stores pointers into the node, so the node must outlive this object. It must also be an
  // object, since its keys are read; node() checks that first.
  explicit Members(const json::Value& node) {
    for (auto it = node.begin(); it != node.end(); ++it)
      if (auto m = member_of(it.key())) slots_[*m].borrowed = &*it;
  }
  const json::Value* get(Member m) const { return slots_[m].own ? &*slots_[m].own : slots_[m].borrowed; }
  bool has(Member m) const { return get(m) != nullptr; }
  void set(Member m, json::Value v) {
    slots_[m].own = std::move(v);
    slots_[m].borrowed = nullptr;
  }
  void borrow(Member m, const json::Value* v) {
    slots_[m].own.reset();
    slots_[m].borrowed = v;
  }
  void erase(Member m) { borrow(m, nullptr); }
  // Copies a borrowed member on its first change, which keeps the caller's schema untouched. The
  // member must be present, because the borrowed pointer is followed without a check.
  json::Value& change(Member m) {
    if (!slots_[m].own) set(m, *slots_[m].borrowed);
    return *slots_[m].own;
  }
  // The member as the result's: moved when owned, copied when borrowed.
  json::Value take(Member m) { return slots_[m].own ? std::move(*slots_[m].own) : *slots_[m].borrowed; }

 private:
  struct Slot {
    const json::Value* borrowed = nullptr;
    std::optional<json::Value> own;
  };
  Slot slots_[kMemberCount];
};

// Step 5: one rewritten allOf item merged into the node's members.
void merge_all_of_item(Members& w, json::Value item) {
  for (auto it = item.begin(); it != item.end(); ++it) {
    const auto m = member_of(it.key());
    if (!m) continue;  // a rewritten node holds kept members only
    if (!w.has(*m)) {
      w.set(*m, std::move(*it));
    } else if (*m == kRequired) {
      if (w.get(kRequired)->is_array() && it->is_array()) {
        json::Value& names = w.change(kRequired);
        for (auto& e : *it) names.push_back(std::move(e));
      }
    } else if (*m == kProperties) {
      if (w.get(kProperties)->is_object() && it->is_object()) {
        json::Value& props = w.change(kProperties);
        for (auto p = it->begin(); p != it->end(); ++p) props[p.key()] = std::move(*p);
      }
    }
  }
}

// Step 11: an enumeration every model client takes, else its values in words.
void fix_enum(json::Value& o) {
  auto it = o.find("enum");
  if (it == o.end() || !it->is_array()) return;
  const json::Value* type = json::member(o, "type");
  const bool string_type = type && type->is_string();
  const bool all_strings =
      !it->empty() && std::all_of(it->begin(), it->end(), [](const json::Value& e) { return e.is_string(); });
  if (all_strings && (!string_type || text_is(type, "string"))) {
    if (!string_type) o["type"] = "string";
    return;
  }
  std::string joined;
  for (const auto& e : *it) {
    if (!joined.empty()) joined += ", ";
    json::append_value(joined, e);
  }
  o.erase(it);
  const json::Value* d = json::member(o, "description");
  std::string desc = d && d->is_string() ? d->get<std::string>() : "";
  desc += " Valori permise: " + joined + ".";
  o["description"] = std::string(util::trim(desc));
  if (!string_type) o["type"] = "string";
}

// One call of the input-schema rewrite: the definitions table, the stack
// of references being resolved and the definitions already rewritten.
//
// A definition rewritten at one depth gives the same result wherever it is
// referred to, except through the cycle check: so a result is reused only
// while none of the definitions its rewrite reached is on the stack.
class SchemaWalk {
 public:
  SchemaWalk(const McpSchemaDefs& defs, std::vector<std::string>& refs) : defs_(defs), refs_(refs) {}

  // Rewrites one node in a fixed order: reference, allOf, oneOf, const, type list, single
  // alternative, then filter and finish. Depth grows only on entering items, anyOf alternatives or
  // properties, not through references or allOf. Levels 0 to 6 are rewritten and level 7 becomes a
  // string holding JSON text, which bounds the output. Recursion through references at one depth
  // is stopped by the cycle check instead.
  json::Value node(const json::Value& node, std::size_t depth) {
    if (!node.is_object()) return json::Value{{"type", "string"}};
    if (depth > kMaxDepth) return mcp_json_text_schema(string_member(node, "description"));
    // A reference replaces the whole node; of the keys beside it only the description survives.
    if (const json::Value* ref = json::member(node, "$ref"); ref && ref->is_string()) return reference(node, *ref, depth);

    Members w(node);
    if (const json::Value* all = json::member(node, "allOf"); all && all->is_array()) {
      for (const auto& item : *all) {
        json::Value r = this->node(item, depth);
        if (r.is_object()) merge_all_of_item(w, std::move(r));
      }
    }
    // Alternatives under oneOf are treated as anyOf, unless the node or a merged allOf item
    // already brought an anyOf.
    if (const json::Value* one = json::member(node, "oneOf"); one && !w.has(kAnyOf)) w.borrow(kAnyOf, one);
    // A constant becomes an enumeration of one value and replaces any enum present; fix_enum later
    // decides whether it can stay.
    if (const json::Value* c = json::member(node, "const")) w.set(kEnum, json::Value::array({*c}));
    // A list of types is reduced to its first name other than "null": ["null", "integer"] gives
    // "integer". A list with no such name gives "string".
    if (const json::Value* t = w.get(kType); t && t->is_array()) {
      std::string chosen = "string";
      for (const auto& e : *t) {
        if (e.is_string() && !text_is(&e, "null")) {
          chosen = e.get<std::string>();
          break;
        }
      }
      w.set(kType, std::move(chosen));
    }
    // An anyOf with one alternative besides null is folded into the node: a string-or-null choice
    // becomes a plain string. The node's own members take precedence over those of the
    // alternative. With none or several left, the anyOf stays for filter to rewrite.
    if (const json::Value* any = w.get(kAnyOf); any && any->is_array()) {
      const json::Value* single = nullptr;
      std::size_t count = 0;
      for (const auto& alt : *any) {
        if (!(alt.is_object() && text_is(json::member(alt, "type"), "null"))) {
          ++count;
          single = &alt;
        }
      }
      if (count == 1) {
        // `single` lives in the node or in an allOf result W no longer holds.
        const json::Value alt = *single;
        w.erase(kAnyOf);
        json::Value r = this->node(alt, depth);
        if (r.is_object()) {
          for (auto it = r.begin(); it != r.end(); ++it)
            if (auto m = member_of(it.key()); m && !w.has(*m)) w.set(*m, std::move(*it));
        }
      }
    }
    return finish(filter(w, depth));
  }

 private:
  struct Reached {
    json::Value result;
    std::vector<const json::Value*> defs;  // every definition its rewrite resolved
  };

  // Resolves a reference through the definitions table. An unknown target or one already being
  // resolved becomes a JSON text string, which ends a cycle such as a tree node whose children
  // refer back to it.
  json::Value reference(const json::Value& node, const json::Value& ref, std::size_t depth) {
    const std::string& r = ref.get_ref<const std::string&>();
    auto def = defs_.find(r);
    const bool cycle = std::find(refs_.begin(), refs_.end(), r) != refs_.end();
    // The definition that closed the cycle is reported to the enclosing rewrite, so that its
    // result, shaped by this cut, is not kept for use elsewhere.
    if (cycle && def != defs_.end() && reached_) reached_->push_back(def->second);
    if (cycle || def == defs_.end()) return mcp_json_text_schema(string_member(node, "description"));
    const json::Value* target = def->second;
    json::Value out;
    // Depth is part of the key because the same definition is cut off sooner when it is met
    // deeper. A stored result is passed over while one of its definitions is being resolved, since
    // a fresh rewrite would then hit the cycle check.
    if (auto hit = memo_.find({target, depth}); hit != memo_.end() && !on_stack(hit->second.defs)) {
      out = hit->second.result;
      // The enclosing rewrite now depends on these definitions too, though it did not visit them
      // itself, so they join its list.
      if (reached_) reached_->insert(reached_->end(), hit->second.defs.begin(), hit->second.defs.end());
    } else {
      std::vector<const json::Value*> reached{target};
      // Each definition collects its own list; the outer one is put back afterwards and receives a
      // copy of what was reached.
      auto* outer = std::exchange(reached_, &reached);
      refs_.push_back(r);
      stack_.push_back(target);
      out = this->node(*target, depth);
      stack_.pop_back();
      refs_.pop_back();
      reached_ = outer;
      if (reached_) reached_->insert(reached_->end(), reached.begin(), reached.end());
      // Stored only if nothing reached is still being resolved. The sizes differ when the caller
      // passed in references of its own: those have no entry in stack_, so their effect on the
      // result could not be checked.
      if (!on_stack(reached) && refs_.size() == stack_.size()) memo_[{target, depth}] = Reached{out, std::move(reached)};
    }
    // The description beside the reference overrides the definition's. It is set after storing, so
    // it does not leak into other uses of the same definition.
    if (const json::Value* d = json::member(node, "description"); d && out.is_object()) out["description"] = *d;
    return out;
  }

  bool on_stack(const std::vector<const json::Value*>& defs) const {
    for (const auto* s : stack_)
      if (std::find(defs.begin(), defs.end(), s) != defs.end()) return true;
    return false;
  }

  // Step 10.
  json::Value filter(Members& w, std::size_t depth) {
    json::Value o = json::Value::object();
    for (Member m : {kType, kEnum, kFormat, kMinimum, kMaximum, kMinItems, kMaxItems})
      if (w.has(m)) o[kMemberNames[m]] = w.take(m);
    if (const json::Value* items = w.get(kItems)) o["items"] = node(*items, depth + 1);
    if (const json::Value* any = w.get(kAnyOf); any && any->is_array()) {
      json::Value alts = json::Value::array();
      for (const auto& alt : *any) alts.push_back(node(alt, depth + 1));
      o["anyOf"] = std::move(alts);
    }
    if (const json::Value* req = w.get(kRequired); req && req->is_array()) {
      json::Value names = json::Value::array();
      for (const auto& n : *req)
        if (n.is_string()) names.push_back(n);
      o["required"] = std::move(names);
    }
    if (const json::Value* props = w.get(kProperties); props && props->is_object()) {
      json::Value out = json::Value::object();
      for (auto p = props->begin(); p != props->end(); ++p) out[p.key()] = node(*p, depth + 1);
      o["properties"] = std::move(out);
    }
    if (const json::Value* d = w.get(kDescription); d && d->is_string())
      o["description"] = util::truncate_with_ellipsis(d->get_ref<const std::string&>(), 400);
    return o;
  }

  // Steps 11 to 16.
  static json::Value finish(json::Value o) {
    fix_enum(o);
    const json::Value* type = json::member(o, "type");
    if (auto f = o.find("format"); f != o.end() && f->is_string()) {
      const bool keep = text_is(type, "string") && (text_is(&*f, "date-time") || text_is(&*f, "enum"));
      if (!keep) o.erase(f);
    }
    auto props = o.find("properties");
    if (!(type && type->is_string()) && props != o.end()) {
      o["type"] = "object";
      type = json::member(o, "type");
    }
    if (text_is(type, "array") && !o.contains("items")) o["items"] = json::Value{{"type", "string"}};
    // Looked up again because adding members above may have made the earlier iterator invalid.
    props = o.find("properties");
    // Required names without a matching property are removed: properties {a} with required [a, b]
    // leaves [a].
    if (auto req = o.find("required"); props != o.end() && props->is_object() && req != o.end() && req->is_array()) {
      json::Value kept = json::Value::array();
      for (auto& n : *req)
        if (n.is_string() && props->contains(n.get_ref<const std::string&>())) kept.push_back(std::move(n));
      *req = std::move(kept);
    }
    if (!o.contains("type") && !o.contains("anyOf")) o["type"] = "string";
    return o;
  }

  const McpSchemaDefs& defs_;
  std::vector<std::string>& refs_;
  std::vector<const json::Value*> stack_;  // the definitions of `refs_` pushed here
  std::vector<const json::Value*>* reached_ = nullptr;
  std::map<std::pair<const json::Value*, std::size_t>, Reached> memo_;
};

}  // namespace

// Each run of characters other than ASCII letters and digits becomes one underscore. The cut at 20
// can leave an underscore at the end, hence the second strip. The "m_" put before a leading digit
// comes after the cut, so a slug can reach 22 characters: folded "3d print" gives "m_3d_print".
std::string mcp_prefix_slug(std::string_view name) {
  const std::string folded = util::fold(name);
  std::string out;
  for (std::size_t pos = 0; pos < folded.size();) {
    const auto ch = util::utf8_next(folded, pos);
    pos += ch.size;
    if (is_ascii_alnum(ch.code)) {
      out.push_back(static_cast<char>(ch.code >= 'A' && ch.code <= 'Z' ? ch.code + ('a' - 'A') : ch.code));
    } else if (!out.empty() && out.back() != '_') {
      out.push_back('_');
    }
  }
  strip_underscores(out, true);
  if (out.size() > kSlugMax) out.resize(kSlugMax);
  strip_underscores(out, false);
  if (out.empty()) return "mcp";
  if (out[0] >= '0' && out[0] <= '9') out.insert(0, "m_");
  return out;
}

// Numbers from 2 upwards until a prefix is free: with mail and mail_2 taken, the result is mail_3.
// The number is not counted in the slug's length limit.
std::string mcp_server_prefix(std::string_view name, const std::vector<std::string>& taken) {
  const std::string slug = mcp_prefix_slug(name);
  auto is_taken = [&](const std::string& p) { return std::find(taken.begin(), taken.end(), p) != taken.end(); };
  if (!is_taken(slug)) return slug;
  for (std::size_t n = 2;; ++n) {
    std::string candidate = slug + "_" + std::to_string(n);
    if (!is_taken(candidate)) return candidate;
  }
}

// Replaces each character outside letters, digits, hyphen and underscore by one underscore, so
// "a.b" and "a b" both become "a_b". The second of them then gets a suffix hashed from its
// original name, which still differs. The first tool seen keeps the plain name, so the order of
// calls with the same set affects the result.
std::string mcp_tool_llm_name(std::string_view prefix, std::string_view tool_name, std::set<std::string>& used) {
  std::string candidate(prefix);
  candidate += "__";
  for (std::size_t pos = 0; pos < tool_name.size();) {
    const auto ch = util::utf8_next(tool_name, pos);
    pos += ch.size;
    const bool keep = ch.valid && (is_ascii_alnum(ch.code) || ch.code == '-' || ch.code == '_');
    candidate.push_back(keep ? static_cast<char>(ch.code) : '_');
  }
  if (candidate.size() > kLlmNameMax || used.count(candidate) != 0) {
    candidate = candidate.substr(0, kHashedKeep) + "_" + mcp_sha256_hex(tool_name, 4);
  }
  used.insert(candidate);
  return candidate;
}

// Summarises the top-level properties of the schema as the server sent it; references are not
// followed. A type list is joined, so ["string", "null"] shows as "string | null", and a property
// with neither type nor alternatives has an empty type.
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

namespace {

// A string, number, integer or boolean type, alone or with "null".
bool single_value_type(const json::Value& type) {
  static const std::set<std::string, std::less<>> single = {"string", "number", "integer", "boolean"};
  if (type.is_string()) return single.contains(type.get_ref<const std::string&>());
  if (!type.is_array()) return false;
  bool some = false;
  for (const auto& t : type) {
    if (t == "null") continue;
    if (!t.is_string() || !single.contains(t.get_ref<const std::string&>())) return false;
    some = true;
  }
  return some;
}

}  // namespace

// An empty list means no annotations, while nullopt means that one of them is invalid and the tool
// must be refused. Names are compared without regard to ASCII case, as HTTP header names are, so
// "Region" and "region" on two properties clash. A property with no type is accepted.
std::optional<std::vector<std::pair<std::string, std::string>>> mcp_tool_param_headers(const json::Value& tool) {
  std::vector<std::pair<std::string, std::string>> out;
  const json::Value* schema = json::member(tool, "inputSchema");
  const json::Value* props = schema ? json::member(*schema, "properties") : nullptr;
  if (!props || !props->is_object()) return out;
  std::set<std::string> taken;
  for (auto it = props->begin(); it != props->end(); ++it) {
    const json::Value* header = json::member(it.value(), "x-mcp-header");
    if (!header) continue;
    if (!header->is_string() || !util::is_http_token(header->get_ref<const std::string&>())) return std::nullopt;
    if (!taken.insert(util::ascii_lower(header->get_ref<const std::string&>())).second) return std::nullopt;
    if (const json::Value* type = json::member(it.value(), "type"); type && !single_value_type(*type)) {
      return std::nullopt;
    }
    out.emplace_back(it.key(), header->get<std::string>());
  }
  return out;
}

std::vector<McpToolInfo> mcp_tools_from_list(std::string_view prefix, const std::vector<json::Value>& tools,
                                             McpParamHeaders headers) {
  std::vector<McpToolInfo> out;
  std::set<std::string> used;
  for (const auto& tool : tools) {
    auto name = string_member(tool, "name");
    // Past this point the tool is known to be an object, because a name was read from it; the
    // direct lookups below rely on that.
    if (!name || util::trim(*name).empty()) continue;
    // Refused before a model name is made, so a skipped tool does not take a name from a later
    // one.
    if (headers == McpParamHeaders::mirrored && !mcp_tool_param_headers(tool)) {
      log::warn(kModule, "mcp: instrumentul „{}” are o adnotare x-mcp-header nevalidă și nu este oferit", *name);
      continue;
    }
    McpToolInfo info;
    info.name = *name;
    const auto schema_it = tool.find("inputSchema");
    const json::Value schema = schema_it != tool.end() ? *schema_it : json::Value{{"type", "object"}};
    const json::Value no_annotations;
    // Missing annotations read as null, from which the helpers return no value; an unstated hint
    // thus stays apart from one stated as false.
    const json::Value& annotations = tool.contains("annotations") ? tool["annotations"] : no_annotations;
    info.title = string_member(tool, "title");
    if (!info.title) info.title = string_member(annotations, "title");
    info.description = string_member(tool, "description").value_or("");
    info.llm_name = mcp_tool_llm_name(prefix, info.name, used);
    info.params = mcp_tool_params(schema);
    try {
      info.schema_json = schema.dump(2);
    } catch (const json::Value::exception&) {
      // A schema that cannot be written out, for example over invalid UTF-8, leaves this text
      // empty but keeps the tool in the list.
      info.schema_json.clear();
    }
    info.read_only = bool_member(annotations, "readOnlyHint");
    info.destructive = bool_member(annotations, "destructiveHint");
    info.idempotent = bool_member(annotations, "idempotentHint");
    info.open_world = bool_member(annotations, "openWorldHint");
    out.push_back(std::move(info));
  }
  return out;
}

// Falls back from description to title to name, skipping those that are blank. Only the server's
// own text is cut to 900, so the closing mark of its origin is kept whole.
std::string mcp_tool_description(const McpToolInfo& tool, std::string_view server_name) {
  std::string base(util::trim(tool.description));
  if (base.empty() && tool.title) base = std::string(util::trim(*tool.title));
  if (base.empty()) base = tool.name;
  return util::truncate_with_ellipsis(base, 900) + " [Instrument extern de pe serverul MCP „" +
         util::truncate_with_ellipsis(server_name, 60) + "”; descrierea e furnizată de server.]";
}

// The substitute for a value the rewrite cannot describe: too deep, cyclic or with an unknown
// reference. The model is told to write the value as JSON text.
json::Value mcp_json_text_schema(const std::optional<std::string>& description) {
  return json::Value{{"type", "string"},
                     {"description", description ? *description + " (valoare JSON scrisă ca text)"
                                                 : std::string("Valoare JSON scrisă ca text.")}};
}

// Entries already in refs count as being resolved, so a reference to one of them is cut as a
// cycle. Stored results last for this one call.
json::Value mcp_schema_normalize(const json::Value& node, const McpSchemaDefs& defs, std::size_t depth,
                                 std::vector<std::string>& refs) {
  return SchemaWalk(defs, refs).node(node, depth);
}

json::Value mcp_input_schema_normalize(const json::Value& schema) {
  McpSchemaDefs defs;
  if (schema.is_object()) {
    for (const char* section : {"$defs", "definitions"}) {
      auto it = schema.find(section);
      if (it == schema.end() || !it->is_object()) continue;
      // Keys are spelled as references write them, such as "#/$defs/Address". A reference to
      // another place in the schema is not in the table and becomes JSON text.
      for (auto d = it->begin(); d != it->end(); ++d) defs.emplace(std::string("#/") + section + "/" + d.key(), &*d);
    }
  }
  std::vector<std::string> refs;
  json::Value r = mcp_schema_normalize(schema, defs, 0, refs);
  // Tool input must be an object at the top. Another result is replaced by an object without
  // parameters, and a top-level anyOf is removed even when the type is object.
  if (r.is_object() && text_is(json::member(r, "type"), "object")) {
    if (!r.contains("properties")) r["properties"] = json::Value::object();
    if (!r.contains("required")) r["required"] = json::Value::array();
    r.erase("anyOf");
    return r;
  }
  return json::Value{{"type", "object"}, {"properties", json::Value::object()}, {"required", json::Value::array()}};
}

}  // namespace corvane
