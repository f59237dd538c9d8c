/*
 * Validates the argument text of a tool call and reduces a provider's reasoning to plain text.
 * Validation parses the text, insists on an object and then walks schema and value together,
 * recursing into alternatives, members and elements; the first mismatch ends the walk and its
 * message is passed up unchanged. The path grows with each member or element, so the message names
 * the exact place. The reasoning part is independent of this and reads several part layouts.
 */
#include "engine/text/tool_args.hpp"

#include <array>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "i18n/language.hpp"
#include "util/text.hpp"

namespace corvane::engine {

CORVANE_TEXT(kToolArgsNotJson, "engine/text.tool_args_not_json",
             "Argumentele nu sunt JSON valid.",
             "The arguments aren't valid JSON.",
             "Gli argomenti non sono JSON valido.",
             "Los argumentos no son JSON válido.");
CORVANE_TEXT(kToolArgsNotObject, "engine/text.tool_args_not_object",
             "Argumentele trebuie să fie un obiect JSON.",
             "The arguments must be a JSON object.",
             "Gli argomenti devono essere un oggetto JSON.",
             "Los argumentos deben ser un objeto JSON.");
CORVANE_TEXT(kSchemaTopLabel, "engine/text.schema_top_label",
             "argumentele",
             "the arguments",
             "gli argomenti",
             "los argumentos");
CORVANE_TEXT(kSchemaNoForm, "engine/text.schema_no_form",
             "{} nu se potrivesc cu niciuna dintre formele permise.",
             "No allowed form matches {}.",
             "Nessuna delle forme consentite corrisponde a {}.",
             "Ninguna de las formas permitidas coincide con {}.");
// The places are filled in order with the label, the declared type and the kind found, so every
// translation must keep that order.
CORVANE_TEXT(kSchemaWrongType, "engine/text.schema_wrong_type",
             "{} trebuie să fie {}, nu {}.",
             "{} must be {}, not {}.",
             "{} deve essere {}, non {}.",
             "{} debe ser {}, no {}.");
CORVANE_TEXT(kSchemaNotAllowed, "engine/text.schema_not_allowed",
             "{} are o valoare care nu e permisă.",
             "{}: this value isn't allowed.",
             "{}: questo valore non è consentito.",
             "{}: este valor no está permitido.");
CORVANE_TEXT(kSchemaRequiredMissing, "engine/text.schema_required_missing",
             "Lipsește argumentul obligatoriu „{}”.",
             "The required argument “{}” is missing.",
             "Manca l'argomento obbligatorio «{}».",
             "Falta el argumento obligatorio «{}».");
CORVANE_TEXT(kSchemaUnknownArgument, "engine/text.schema_unknown_argument",
             "Instrumentul nu are argumentul „{}”.",
             "The tool has no “{}” argument.",
             "Lo strumento non ha l'argomento «{}».",
             "La herramienta no tiene el argumento «{}».");

namespace {

// Alternatives, members and elements each use one level, so an anyOf brings the limit nearer
// although it looks at the same value. Depth 12 itself is still checked; 13 is not.
constexpr std::size_t kMaxDepth = 12;

std::string label_of(std::string_view path) {
  if (path.empty()) return i18n::tr(kSchemaTopLabel);
  static constexpr std::array<std::array<std::string_view, 2>, 4> kQuotes = {{
      {"„", "”"}, {"“", "”"}, {"«", "»"}, {"«", "»"},
  }};
  // The rows must stay in the order of ui_language_index, which picks the quotation marks. An
  // empty path, the argument object as a whole, has returned above with an unquoted label.
  const auto& q = kQuotes[ui_language_index(ui_language_current())];
  return fmt::format("{}{}{}", q[0], path, q[1]);
}

std::string_view kind_name(const json::Value& v) {
  switch (v.type()) {
    case json::Value::value_t::null:
      return "null";
    case json::Value::value_t::boolean:
      return "boolean";
    case json::Value::value_t::number_integer:
    case json::Value::value_t::number_unsigned:
      return "integer";
    case json::Value::value_t::number_float:
      return "number";
    case json::Value::value_t::string:
      return "string";
    case json::Value::value_t::array:
      return "array";
    default:
      return "object";
  }
}

bool type_accepts(std::string_view declared, const json::Value& v) {
  const std::string_view kind = kind_name(v);
  if (declared == kind) return true;
  // A model may write a whole number as 3.0, which is accepted as an integer while 3.5 is not. The
  // finite test is needed because truncating infinity gives infinity again. A declared type
  // outside the known names fits no value.
  if (declared == "integer" && v.is_number_float()) {
    const double d = v.get<double>();
    return std::isfinite(d) && std::trunc(d) == d;
  }
  return declared == "number" && kind == "integer";
}

// JSON equality: an integer never equals a floating number.
bool json_equal(const json::Value& a, const json::Value& b) {
  const bool ai = a.is_number_integer(), bi = b.is_number_integer();
  if (a.is_number() && b.is_number()) {
    if (ai != bi) return false;
    if (ai) {
      if (a.is_number_unsigned() || b.is_number_unsigned()) {
        if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
        // One side is held signed and the other unsigned. The sign is tested before the cast,
        // since -1 cast to 64 unsigned bits would equal 18446744073709551615.
        const auto& neg = a.is_number_unsigned() ? b : a;
        const auto& pos = a.is_number_unsigned() ? a : b;
        return neg.get<std::int64_t>() >= 0 &&
               static_cast<std::uint64_t>(neg.get<std::int64_t>()) == pos.get<std::uint64_t>();
      }
      return a.get<std::int64_t>() == b.get<std::int64_t>();
    }
    return a.get<double>() == b.get<double>();
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!json_equal(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // With equal sizes and unique keys, finding each key of one object in the other is enough;
    // member order doesn't matter.
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto jt = b.find(it.key());
      if (jt == b.end() || !json_equal(*it, *jt)) return false;
    }
    return true;
  }
  return a == b;
}

std::string member_path(std::string_view path, std::string_view key) {
  if (path.empty()) return std::string(key);
  return fmt::format("{}.{}", path, key);
}

}  // namespace

std::optional<std::string> json_schema_check(const json::Value& schema, const json::Value& value,
                                             std::string_view path, std::size_t depth) {
  if (depth > kMaxDepth) return std::nullopt;
  // A schema that isn't an object, such as a plain true or a list, sets no limits here, so the
  // value passes.
  if (!schema.is_object()) return std::nullopt;
  const std::string label = label_of(path);

  // The messages of failed alternatives are dropped for one general message. A match doesn't end
  // the check: the keywords beside anyOf must hold as well. An empty list is ignored.
  if (auto it = schema.find("anyOf"); it != schema.end() && it->is_array() && !it->empty()) {
    bool matched = false;
    for (const auto& alt : *it)
      if (!json_schema_check(alt, value, path, depth + 1)) {
        matched = true;
        break;
      }
    if (!matched) return i18n::tr(kSchemaNoForm, label);
  }
  if (auto it = schema.find("type"); it != schema.end() && it->is_string()) {
    const std::string declared = it->get<std::string>();
    if (!type_accepts(declared, value)) return i18n::tr(kSchemaWrongType, label, declared, kind_name(value));
  }
  if (auto it = schema.find("enum"); it != schema.end() && it->is_array() && !it->empty()) {
    bool allowed = false;
    for (const auto& e : *it)
      if (json_equal(e, value)) {
        allowed = true;
        break;
      }
    if (!allowed) return i18n::tr(kSchemaNotAllowed, label);
  }
  if (value.is_object()) {
    // Runs before the members are looked at, so a missing argument is reported ahead of a wrong
    // one. Only presence counts: a key holding null satisfies it, and its type is judged below.
    if (auto it = schema.find("required"); it != schema.end() && it->is_array()) {
      for (const auto& r : *it) {
        if (!r.is_string()) continue;
        const std::string key = r.get<std::string>();
        if (!value.contains(key)) return i18n::tr(kSchemaRequiredMissing, member_path(path, key));
      }
    }
    if (auto it = schema.find("properties"); it != schema.end() && it->is_object()) {
      // The value's keys are held in ascending byte order.
      for (auto member = value.begin(); member != value.end(); ++member) {
        const std::string mpath = member_path(path, member.key());
        auto declared = it->find(member.key());
        // An undeclared key is refused at the top level even when the tool declares no properties
        // at all inside an empty object. Deeper down, empty properties leave the object free: with
        // {}, "x" is refused at the top but accepted within "meta".
        if (declared != it->end()) {
          if (auto problem = json_schema_check(*declared, *member, mpath, depth + 1)) return problem;
        } else if (path.empty() || !it->empty()) {
          return i18n::tr(kSchemaUnknownArgument, mpath);
        }
      }
    }
  }
  if (value.is_array()) {
    // One schema serves all the elements. The index joins the path, so a fault in the third
    // element's member reads like "rows[2].qty".
    if (auto it = schema.find("items"); it != schema.end()) {
      for (std::size_t i = 0; i < value.size(); ++i)
        if (auto problem = json_schema_check(*it, value[i], fmt::format("{}[{}]", path, i), depth + 1))
          return problem;
    }
  }
  return std::nullopt;
}

std::variant<json::Value, std::string> tool_args_validate(const json::Value& schema, std::string_view args) {
  args = util::trim(args);
  json::Value object = json::Value::object();
  // Blank text skips the parser but not the schema check, so a tool with required arguments still
  // reports the first one missing.
  if (!args.empty()) {
    auto parsed = json::parse(args);
    if (!parsed) return i18n::tr(kToolArgsNotJson);
    if (!parsed.value().is_object()) return i18n::tr(kToolArgsNotObject);
    object = std::move(parsed).value();
  }
  if (auto problem = json_schema_check(schema, object, "", 0)) return std::move(*problem);
  return object;
}

ReasoningText reasoning_text_extract(const std::optional<json::Value>& raw) {
  ReasoningText out;
  if (!raw || !(raw->is_array() || raw->is_object())) return out;
  // Gives the trimmed text under a key; a missing, non-string or blank entry counts as unreadable.
  // The view points into the part, so a copy is returned.
  auto readable = [](const json::Value& part, const char* key) -> std::optional<std::string> {
    auto it = part.find(key);
    if (it == part.end() || !it->is_string()) return std::nullopt;
    const std::string_view t = util::trim(it->get_ref<const std::string&>());
    if (t.empty()) return std::nullopt;
    return std::string(t);
  };
  // The chat-style object has a single readable field, and its absence isn't reported as hidden
  // reasoning.
  if (raw->is_object()) {
    out.reasoning = readable(*raw, "reasoning_content");
    return out;
  }
  std::vector<std::string> texts;
  bool hidden = false;
  for (const auto& part : *raw) {
    if (!part.is_object()) continue;
    auto type_it = part.find("type");
    const std::string type = type_it != part.end() && type_it->is_string() ? type_it->get<std::string>() : "";
    if (type == "redacted_thinking") {
      hidden = true;
    } else if (type == "reasoning") {
      bool any = false;
      if (auto s = part.find("summary"); s != part.end() && s->is_array())
        for (const auto& item : *s)
          if (item.is_object())
            if (auto t = readable(item, "text")) {
              texts.push_back(std::move(*t));
              any = true;
            }
      // A reasoning part whose summary holds no readable text still shows that reasoning took
      // place, so it counts as withheld.
      if (!any) hidden = true;
    } else if (type == "thinking") {
      if (auto t = readable(part, "thinking")) texts.push_back(std::move(*t)); else hidden = true;
    } else {
      // Parts of another type, or with none, count as reasoning only when flagged as a thought; a
      // signature without that flag marks something withheld. Ordinary answer text falls through
      // untouched.
      auto thought = part.find("thought");
      if (thought != part.end() && thought->is_boolean() && thought->get<bool>()) {
        if (auto t = readable(part, "text")) texts.push_back(std::move(*t)); else hidden = true;
      } else if (part.contains("thoughtSignature")) {
        hidden = true;
      }
    }
  }
  if (!texts.empty()) {
    std::string joined;
    for (const auto& t : texts) {
      if (!joined.empty()) joined += "\n\n";
      joined += t;
    }
    out.reasoning = std::move(joined);
  }
  // One readable part outweighs the withheld ones: a redacted part beside a readable one gives the
  // text and leaves this false.
  out.reasoning_hidden = hidden && texts.empty();
  return out;
}

}  // namespace corvane::engine
