#include "transfer/bundle/plan.hpp"

#include <limits>
#include <unordered_map>

#include "db/settings.hpp"
#include "local_models/catalog.hpp"
#include "local_models/runtime.hpp"
#include "transfer/bundle/checks.hpp"
#include "transfer/bundle/dump.hpp"
#include "transfer/bundle/lookups.hpp"
#include "util/mask.hpp"

namespace corvane::transfer {

namespace texts {
CORVANE_TEXT(kPlanChangedHere, "transfer.plan.changed_here",
             "Modificat pe acest calculator după export: versiunea de aici se suprascrie.",
             "Changed on this computer after the export: the version here will be overwritten.",
             "Modificato su questo computer dopo l'esportazione: la versione qui verrà sovrascritta.",
             "Modificado en este ordenador después de la exportación: la versión de aquí se sobrescribirá.");
CORVANE_TEXT(kPlanNumberExists, "transfer.plan.number_exists",
             "Numărul există deja aici („{}”); se înlocuiește cu cel din fișier.",
             "The number already exists here (“{}”); it will be replaced with the one from the file.",
             "Il numero esiste già qui («{}»); verrà sostituito con quello del file.",
             "El número ya existe aquí («{}»); se sustituirá por el del archivo.");
CORVANE_TEXT(kPlanSamePrefix, "transfer.plan.same_prefix",
             "Un server de aici are același prefix: serverul importat primește un prefix nou.",
             "A server here has the same prefix: the imported server gets a new prefix.",
             "Un server qui ha lo stesso prefisso: il server importato riceve un nuovo prefisso.",
             "Un servidor de aquí tiene el mismo prefijo: el servidor importado recibe un prefijo nuevo.");
CORVANE_TEXT(kPlanTwilioSipReplaced, "transfer.plan.twilio_sip_replaced",
             "Conexiunea Twilio prin SIP de aici se înlocuiește cu cea din fișier.",
             "The Twilio SIP connection here will be replaced with the one from the file.",
             "La connessione Twilio via SIP di qui verrà sostituita con quella del file.",
             "La conexión de Twilio por SIP de aquí se sustituirá por la del archivo.");
CORVANE_TEXT(kPlanTelnyxReplaced, "transfer.plan.telnyx_replaced",
             "Conexiunea Telnyx de aici se înlocuiește cu cea din fișier.",
             "The Telnyx connection here will be replaced with the one from the file.",
             "La connessione Telnyx di qui verrà sostituita con quella del file.",
             "La conexión de Telnyx de aquí se sustituirá por la del archivo.");
CORVANE_TEXT(kPlanZadarmaReplaced, "transfer.plan.zadarma_replaced",
             "Conexiunea Zadarma de aici se înlocuiește cu cea din fișier.",
             "The Zadarma connection here will be replaced with the one from the file.",
             "La connessione Zadarma di qui verrà sostituita con quella del file.",
             "La conexión de Zadarma de aquí se sustituirá por la del archivo.");
CORVANE_TEXT(kPlanOtherTwilioAccount, "transfer.plan.other_twilio_account",
             "Aici e conectat alt cont Twilio ({}); se înlocuiește.",
             "Another Twilio account is connected here ({}); it will be replaced.",
             "Qui è collegato un altro account Twilio ({}); verrà sostituito.",
             "Aquí hay conectada otra cuenta de Twilio ({}); se sustituirá.");
CORVANE_TEXT(kPlanTwilioAccount, "transfer.plan.twilio_account", "Contul Twilio {}", "Twilio account {}",
             "Account Twilio {}", "Cuenta de Twilio {}");
}  // namespace texts

namespace {

struct Compared {
  std::string_view table;
  ImportItemKind kind;
};
constexpr Compared kCompared[] = {{"agents", ImportItemKind::agent},
                                  {"mcp_servers", ImportItemKind::mcp_server},
                                  {"sip_accounts", ImportItemKind::sip_account},
                                  {"numbers", ImportItemKind::number},
                                  {"documents", ImportItemKind::document}};

std::string text_member(const BundleRow& row, const char* key) {
  const auto* s = row.is_object() ? json::string_member(row, key) : nullptr;
  return s ? *s : std::string();
}

std::int64_t updated_at_value(const BundleRow& row) {
  const auto* v = json::member(row, "updated_at");
  if (!v || !v->is_number_integer()) return 0;
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0 : static_cast<std::int64_t>(u);
  }
  return v->get<std::int64_t>();
}

// The local rows by the value of one member (text), each list in rowid
// order; a rule needs the first row whose id differs from the bundle row's,
// so two rows per value are enough.
using FirstRows = std::unordered_map<std::string, std::vector<const BundleRow*>>;

FirstRows first_rows_by(const std::vector<BundleRow>& local, const char* member) {
  FirstRows out;
  for (const auto& l : local) {
    auto& list = out[text_member(l, member)];
    if (list.size() < 2) list.push_back(&l);
  }
  return out;
}

const BundleRow* first_other(const FirstRows& index, const std::string& value, const std::string& id) {
  auto it = index.find(value);
  if (it == index.end()) return nullptr;
  for (const auto* l : it->second) {
    if (row_id_text(*l) != id) return l;
  }
  return nullptr;
}

// The detail of a table rule that fires for `row`, if any; `index` holds
// the local rows by sid (numbers), prefix (MCP servers) or kind (SIP).
std::optional<std::string> table_rule(std::string_view table, const BundleRow& row, const std::string& id,
                                      const FirstRows& index) {
  if (table == "numbers") {
    if (const auto* l = first_other(index, text_member(row, "sid"), id)) {
      return i18n::tr(texts::kPlanNumberExists, row_label("numbers", *l));
    }
  } else if (table == "mcp_servers") {
    if (first_other(index, text_member(row, "prefix"), id)) return i18n::tr(texts::kPlanSamePrefix);
  } else if (table == "sip_accounts") {
    const auto* kind = json::string_member(row, "kind");
    if (!kind) return std::nullopt;
    const i18n::Text* text = *kind == "twilio"   ? &texts::kPlanTwilioSipReplaced
                             : *kind == "telnyx"  ? &texts::kPlanTelnyxReplaced
                             : *kind == "zadarma" ? &texts::kPlanZadarmaReplaced
                                                  : nullptr;
    if (!text) return std::nullopt;
    // A local row whose kind is not a string never matches.
    auto it = index.find(*kind);
    if (it == index.end()) return std::nullopt;
    for (const auto* l : it->second) {
      const auto* k = json::string_member(*l, "kind");
      if (k && row_id_text(*l) != id) return i18n::tr(*text);
    }
  }
  return std::nullopt;
}

Status plan_table(db::Connection& conn, const Bundle& bundle, const Compared& c, std::vector<ImportItem>& items,
                  std::vector<ImportItem>& removed) {
  CV_TRY(local, table_dump_rows(conn, c.table));
  const char* rule_member = c.table == "numbers" ? "sid" : c.table == "mcp_servers" ? "prefix" : "kind";
  const FirstRows index = first_rows_by(local, rule_member);
  std::unordered_map<std::string, const BundleRow*> by_id;
  by_id.reserve(local.size());
  for (const auto& l : local) by_id.emplace(row_id_text(l), &l);
  static const std::vector<BundleRow> kNone;
  auto it = bundle.tables.find(std::string(c.table));
  const auto& rows = it == bundle.tables.end() ? kNone : it->second;
  std::unordered_map<std::string, bool> bundle_ids;
  bundle_ids.reserve(rows.size());
  for (const auto& row : rows) {
    ImportItem item;
    item.kind = c.kind;
    item.id = row_id_text(row);
    item.label = row_label(c.table, row);
    bundle_ids.emplace(item.id, true);
    auto here = by_id.find(item.id);
    if (here == by_id.end()) {
      item.action = ImportAction::add;
    } else if (rows_equal_except_updated_at(*here->second, row)) {
      item.action = ImportAction::same;
    } else if (updated_at_value(*here->second) > updated_at_value(row)) {
      item.action = ImportAction::conflict;
      item.detail = i18n::tr(texts::kPlanChangedHere);
    } else {
      item.action = ImportAction::update;
    }
    if (auto detail = table_rule(c.table, row, item.id, index)) {
      item.action = ImportAction::conflict;
      item.detail = std::move(detail);
    }
    items.push_back(std::move(item));
  }
  for (const auto& l : local) {
    std::string id = row_id_text(l);
    if (bundle_ids.count(id)) continue;
    removed.push_back(ImportItem{c.kind, std::move(id), row_label(c.table, l), ImportAction::remove, std::nullopt});
  }
  return {};
}

Status plan_twilio(db::Connection& conn, const Bundle& bundle, std::vector<ImportItem>& items) {
  const json::Value account = settings_value_json(bundle, "twilio.account_sid");
  if (!account.is_string()) return {};
  const auto& theirs = account.get_ref<const std::string&>();
  CV_TRY(stored, db::settings_private_text(conn, "twilio.account_sid"));
  std::string here;
  if (stored) {
    if (auto v = json_text_value(*stored); v && v->is_string()) here = v->get<std::string>();
  }
  ImportItem item;
  item.kind = ImportItemKind::twilio;
  item.id = "twilio";
  item.label = i18n::tr(texts::kPlanTwilioAccount, secret_mask(theirs));
  if (here.empty()) {
    item.action = ImportAction::add;
  } else if (here == theirs) {
    item.action = ImportAction::same;
  } else {
    item.action = ImportAction::conflict;
    item.detail = i18n::tr(texts::kPlanOtherTwilioAccount, secret_mask(here));
  }
  items.push_back(std::move(item));
  return {};
}

}  // namespace

bool rows_equal_except_updated_at(const BundleRow& local, const BundleRow& bundled) {
  BundleRow a = local;
  BundleRow b = bundled;
  if (a.is_object()) a.erase("updated_at");
  if (b.is_object()) b.erase("updated_at");
  return a == b;
}

std::set<std::string> vault_key_set(const SecretVault& vault) {
  std::set<std::string> out;
  if (auto keys = secret_keys_list(vault)) out.insert(keys->begin(), keys->end());
  return out;
}

Status import_plan_items(db::DbLock& db, const Bundle& bundle, std::vector<ImportItem>& items,
                         std::vector<ImportItem>& removed) {
  return db::with_db(db, [&](db::Connection& conn) -> Status {
    for (const auto& c : kCompared) CV_CHECK(plan_table(conn, bundle, c, items, removed));
    return plan_twilio(conn, bundle, items);
  });
}

Result<ImportPreview> bundle_import_plan(db::DbLock& db, const SecretVault& vault, const DataDirs& dirs,
                                         const StagedBundle& staged) {
  ImportPreview p;
  CV_CHECK(import_plan_items(db, staged.bundle, p.items, p.removed_on_replace));
  const auto keys = vault_key_set(vault);
  const Bundle& b = staged.bundle;
  if (b.secrets) {
    for (const auto& [key, value] : *b.secrets) p.secrets_included.push_back(secret_key_label(key, b));
  } else {
    for (const auto& key : chatgpt_secret_keys_drop(b.secret_accounts)) {
      if (!keys.empty() && keys.count(key)) continue;
      p.missing_keys.push_back(secret_key_label(key, b));
    }
  }
  std::set<std::string> installed;
  for (const auto& m : local_models::local_models_installed_list(dirs.models)) installed.insert(m.id);
  for (const auto& m : b.local_models) {
    if (installed.count(m.id)) continue;
    p.missing_models.push_back(
        MissingModel{m.id, m.name, !m.imported && local_models::local_catalog_find(m.id) != nullptr});
  }
  const bool needs_chatgpt = b.chatgpt_connected || !agents_using_provider(b.tables, "chatgpt").empty();
  p.chatgpt_reconnect = needs_chatgpt && !keys.count("provider:chatgpt");
  p.telephony = bundle_telephony(b);
  p.file = staged.file;
  p.migrated_from = staged.migrated_from;
  p.source_os = b.source_os;
  p.with_calls = b.with_calls;
  p.with_recordings = b.with_recordings;
  p.with_secrets = b.secrets.has_value();
  p.counts = bundle_counts(b, staged.files);
  p.checks = import_checks(b);
  return p;
}

}  // namespace corvane::transfer
