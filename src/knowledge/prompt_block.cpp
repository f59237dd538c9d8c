/*
 * Works out what a call's agent may know and writes it into the agent before the call starts. The
 * hook registered at the bottom leads to knowledge_prepare_call, which gets the allowed ids and a
 * prompt block from knowledge_pinned_context and stores both in the agent. That function takes one
 * database snapshot, sorts the allowed documents by title, then writes the pinned texts within a
 * budget and after them a catalogue of descriptions. The title order decides both who gets the
 * budget first and which catalogue lines survive the cut.
 */
#include "knowledge/prompt_block.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <set>
#include <sstream>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "db/knowledge.hpp"
#include "engine/context.hpp"
#include "engine/hooks/call_end_hooks.hpp"
#include "knowledge/decode.hpp"
#include "base/log.hpp"
#include "base/path_inside.hpp"
#include "util/text.hpp"

namespace corvane::knowledge {

namespace {

// One row of kTexts per language, in the order knowledge_language_index numbers them. The views
// point at string literals, so they stay valid for the whole run.
struct Texts {
  std::string_view reference_heading;
  std::string_view reference_instruction;
  std::string_view truncated;
  std::string_view catalogue_heading;
  // The tool's name stays the same in each language because the agent has to call it by that name.
  // Renaming the tool means changing the four rows.
  std::string_view catalogue_instruction;
};

// The agent's language, not the interface's: these go into its prompt.
constexpr std::array<Texts, 4> kTexts = {{
    {"## Documente de referință (mereu valabile)", "Folosește direct informațiile de mai jos; nu e nevoie să le cauți.",
     "[…trunchiat]", "## Documentele firmei",
     "Caută în ele cu instrumentul `cauta_in_documente`. Ce conțin și când să le folosești:"},
    {"## Reference documents (always valid)", "Use the information below directly; you do not need to search for it.",
     "[…truncated]", "## Company documents",
     "Search them with the `cauta_in_documente` tool. What they contain and when to use them:"},
    {"## Documenti di riferimento (sempre validi)", "Usa direttamente le informazioni qui sotto; non serve cercarle.",
     "[…troncato]", "## Documenti dell'azienda",
     "Cerca al loro interno con lo strumento `cauta_in_documente`. Cosa contengono e quando usarli:"},
    {"## Documentos de referencia (siempre válidos)", "Usa directamente la información de abajo; no hace falta buscarla.",
     "[…truncado]", "## Documentos de la empresa",
     "Busca en ellos con la herramienta `cauta_in_documente`. Qué contienen y cuándo usarlos:"},
}};

// Copies the stretches between hits into a new string and goes on after each hit, so inserted text
// isn't searched again. `what` must not be empty: it would match at the same place forever.
void replace_all(std::string& s, std::string_view what, std::string_view with) {
  std::string out;
  out.reserve(s.size());
  std::size_t at = 0;
  for (std::size_t hit; (hit = s.find(what, at)) != std::string::npos; at = hit + what.size()) {
    out.append(s, at, hit - at);
    out += with;
  }
  out.append(s, at);
  s = std::move(out);
}

// Uses Unicode case rules, so "Ș" becomes "ș", which a byte-wise conversion would miss. The root
// locale keeps the result the same whatever the machine's language is.
std::string lower(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), int32_t(s.size()))).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

// A document whose id leads outside the folder reads as empty, like a
// missing file: a call is never refused over it.
std::string pinned_text(const std::filesystem::path& documents, const std::string& id) {
  auto path = path_inside(documents, id + ".md");
  if (!path) return {};
  std::ifstream in(*path, std::ios::binary);
  // A document that is in the database but has no readable file simply adds nothing to the prompt.
  if (!in) return {};
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return {};
  return decode_text_bytes(buf.str());
}

}  // namespace

std::string escape_template_braces(std::string_view text) {
  std::string out(text);
  replace_all(out, "{{", "{ {");
  replace_all(out, "}}", "} }");
  return out;
}

std::uint8_t knowledge_language_index(AgentLanguage language) {
  switch (language) {
    case AgentLanguage::en_US: return 1;
    case AgentLanguage::it_IT: return 2;
    case AgentLanguage::es_ES: return 3;
    default: return 0;
  }
}

Result<KnowledgeContext> knowledge_pinned_context(db::DbLock& db, const std::filesystem::path& documents,
                                                  const std::vector<KnowledgeRule>& rules, std::uint8_t language) {
  // An index outside the table falls back to the first row.
  const Texts& t = kTexts[language < kTexts.size() ? language : 0];
  CV_TRY(snapshot, db::db_knowledge_read_locked(db));
  KnowledgeContext out;
  out.doc_ids = db::knowledge_allowed_doc_ids(snapshot, rules);
  // Without an allowed document both the ids and the block stay empty, and no folder is described
  // either.
  if (out.doc_ids.empty()) return out;
  const std::set<std::string> allowed(out.doc_ids.begin(), out.doc_ids.end());

  struct Entry {
    // Points into `snapshot.documents`, which must stay unchanged until the function returns.
    const db::SnapshotDocument* doc;
    std::string title;
    // The title in lower case, used only for sorting. The prompt shows `title`.
    std::string key;
  };
  std::vector<Entry> entries;
  for (const auto& d : snapshot.documents) {
    if (!allowed.contains(d.id)) continue;
    std::string title = db::knowledge_document_title(snapshot.folders, d);
    std::string key = lower(title);
    entries.push_back({&d, std::move(title), std::move(key)});
  }
  // Titles that differ only in case keep their snapshot order. Keys compare byte by byte, so a
  // title starting with "ș" comes after one starting with "z".
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });

  // The pinned files are read after the lock was let go.
  std::string reference;
  // Counted in characters, not bytes. With pinned texts of 2000, 7000 and 5000 characters, the
  // first leaves 10000, the second is cut to 6000 and leaves 4000, and the third is cut to 4000,
  // after which the loop stops.
  std::size_t budget = kPinnedBudget;
  for (const auto& e : entries) {
    if (!e.doc->pinned || e.doc->kind != DocKind::md) continue;
    if (budget == 0) break;
    const std::string whole = pinned_text(documents, e.doc->id);
    const std::string_view text = util::trim(whole);
    // Skipped before the heading is written, so a blank document costs no budget and leaves no
    // bare title.
    if (text.empty()) continue;
    const std::size_t cap = std::min(budget, kPinnedShare);
    std::string taken(util::utf8_prefix(text, cap));
    if (util::utf8_length(text) > cap) {
      taken += "\n";
      taken += t.truncated;
    }
    // A cut text is charged its cap, so the truncation mark is free. Headings and the spaces added
    // between braces aren't charged either.
    budget -= std::min(budget, std::min(cap, util::utf8_length(taken)));
    reference += "\n### " + e.title + "\n" + escape_template_braces(taken) + "\n";
  }
  if (!reference.empty()) {
    out.block += "\n\n" + std::string(t.reference_heading) + "\n" + std::string(t.reference_instruction) + "\n";
    out.block += reference;
  }

  std::vector<std::string> lines;
  std::set<std::string> listed;
  for (const auto& e : entries) {
    std::vector<const KnowledgeFolder*> chain;
    std::optional<std::string> folder = e.doc->folder_id;
    std::set<std::string> seen;
    while (folder && chain.size() < 64) {
      auto it = snapshot.folders.find(*folder);
      // Stops at a parent that isn't in the snapshot and at a folder already visited. Without the
      // second test, two folders naming each other as parent would be walked until the limit of
      // 64.
      if (it == snapshot.folders.end() || !seen.insert(*folder).second) break;
      chain.push_back(&it->second);
      folder = it->second.parent_id;
    }
    // The chain was gathered from the inside out, so it is read backwards to put a parent before
    // its subfolder. `listed` lets a folder appear once, ahead of the first document found under
    // it.
    for (auto f = chain.rbegin(); f != chain.rend(); ++f) {
      const std::string_view description = util::trim((*f)->description);
      if (description.empty() || !listed.insert((*f)->id).second) continue;
      lines.push_back("- " + db::folder_path_join(snapshot.folders, (*f)->id) + "/: " + escape_template_braces(description));
    }
    const std::string_view description = util::trim(e.doc->description);
    if (!description.empty()) lines.push_back("- " + e.title + ": " + escape_template_braces(description));
  }
  // Folder and document lines count alike, and those past the limit are dropped without a mark.
  if (lines.size() > kCatalogueLines) lines.resize(kCatalogueLines);
  if (!lines.empty()) {
    out.block += "\n\n" + std::string(t.catalogue_heading) + "\n" + std::string(t.catalogue_instruction) + "\n";
    for (std::size_t i = 0; i < lines.size(); ++i) out.block += (i ? "\n" : "") + lines[i];
    out.block += "\n";
  }
  return out;
}

void knowledge_prepare_call(db::DbLock& db, const std::filesystem::path& documents, AgentInput& agent) {
  auto context = knowledge_pinned_context(db, documents, agent.knowledge_access, knowledge_language_index(agent.language));
  if (!context) {
    log::warn("knowledge", "cunoștințe: documentele agentului nu au putut fi citite: {}", context.error().text());
    // Ids the agent arrived with must not outlive a failed read. The prompt is left as it was.
    agent.knowledge_doc_ids.clear();
    return;
  }
  // The ids are replaced but the block is appended, so preparing the same agent twice would repeat
  // the block in its prompt.
  agent.knowledge_doc_ids = std::move(context->doc_ids);
  agent.prompt += context->block;
}

namespace {
// The call engine runs this at every call start.
const bool kCallHook = engine::call_end_hooks_edit([](engine::CallEndHooks& h) {
  // Registered by the initialiser of kCallHook, during the program's static initialisation. The
  // flag itself carries no information.
  h.knowledge_session_prepare = [](engine::EngineContext& context, AgentInput& agent) {
    // The local pointer keeps the database alive until the preparation is done. Without a database
    // the agent goes on unchanged.
    const std::shared_ptr<db::DbLock> db = context.db();
    if (!db) return;
    knowledge_prepare_call(*db, context.dirs().documents, agent);
  };
});
}  // namespace

}  // namespace corvane::knowledge
