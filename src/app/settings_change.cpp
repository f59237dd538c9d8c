/*
 * Checks a settings patch, saves the result and carries the change to the rest of the program. A
 * patch is cleaned and checked as a whole, laid over the current settings and stored; the
 * differences between old and new values then decide which reactions run. Changes run one at a
 * time under the state's change mutex, while the installed reactions sit in a separate slot with
 * its own lock. The same code shows desktop notifications when their switch is on, and turns one
 * the desktop refuses into a notice for the interface pages.
 */
#include "app/settings_change.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "db/access.hpp"
#include "db/module_keys.hpp"
#include "db/readers.hpp"
#include "db/settings.hpp"
#include "base/app_id.hpp"
#include "app/events.hpp"
#include "app/language_reactions.hpp"
#include "base/log.hpp"
#include "app/tray.hpp"
#include "platform/autostart.hpp"
#include "platform/notifications.hpp"
#include "timezone/timezone.hpp"
#include "util/locale_language.hpp"
#include "util/mask.hpp"
#include "util/datetime.hpp"
#include "util/text.hpp"

namespace corvane {

namespace texts {
// The four wordings are Romanian, English, Italian and Spanish, in that order. Each carries its
// own "{}", which takes the argument passed to i18n::tr.
CORVANE_TEXT(kTimezoneUnknown, "settings.timezone_unknown",
             "Fusul orar „{}” nu e cunoscut.", "The time zone “{}” isn't known.",
             "Il fuso orario «{}» non è riconosciuto.", "La zona horaria «{}» no se reconoce.");
// The limit is written out in the wording and again in patch_checked, so a new limit has to change
// both. The same goes for the lower port bound below.
CORVANE_TEXT(kRetentionTooLong, "settings.retention_too_long",
             "Retenția poate fi de cel mult 3650 de zile (10 ani).", "Retention can be at most 3650 days (10 years).",
             "La conservazione può durare al massimo 3650 giorni (10 anni).",
             "La conservación puede durar como máximo 3650 días (10 años).");
CORVANE_TEXT(kPortRange, "settings.port_range",
             "Portul serverului local trebuie să fie între 1024 și 65535.",
             "The local server port must be between 1024 and 65535.",
             "La porta del server locale deve essere tra 1024 e 65535.",
             "El puerto del servidor local debe estar entre 1024 y 65535.");
CORVANE_TEXT(kPublicUrlInvalid, "settings.public_url_invalid",
             "URL-ul public trebuie să fie o adresă https:// validă.", "The public URL must be a valid https:// address.",
             "L'URL pubblico deve essere un indirizzo https:// valido.",
             "La URL pública debe ser una dirección https:// válida.");
CORVANE_TEXT(kLocalLlmUrlInvalid, "settings.local_llm_url_invalid",
             "Adresa serverului LLM local trebuie să înceapă cu http:// sau https://.",
             "The local LLM server address must start with http:// or https://.",
             "L'indirizzo del server LLM locale deve iniziare con http:// o https://.",
             "La dirección del servidor LLM local debe empezar por http:// o https://.");
CORVANE_TEXT(kRatesInvalid, "settings.rates_invalid",
             "Tarifele trebuie să fie numere pozitive.", "Rates must be positive numbers.",
             "Le tariffe devono essere numeri positivi.", "Las tarifas deben ser números positivos.");
CORVANE_TEXT(kPhoneInvalid, "settings.phone_invalid",
             "Scrie numărul de telefon cu prefixul țării, de exemplu +40 7xx xxx xxx.",
             "Write the phone number with the country code, for example +40 7xx xxx xxx.",
             "Scrivi il numero di telefono con il prefisso internazionale, ad esempio +40 7xx xxx xxx.",
             "Escribe el número de teléfono con el prefijo internacional, por ejemplo +40 7xx xxx xxx.");
CORVANE_TEXT(kNotificationFailed, "settings.notification_failed",
             "Notificarea nu a putut fi afișată: {}", "Couldn't show the notification: {}",
             "Impossibile mostrare la notifica: {}", "No se ha podido mostrar la notificación: {}");
CORVANE_TEXT(kAutostartFailed, "settings.autostart_failed",
             "Nu am putut schimba pornirea automată: {}", "Couldn't change automatic startup: {}",
             "Impossibile modificare l'avvio automatico: {}", "No se ha podido cambiar el inicio automático: {}");
CORVANE_TEXT(kNotificationTestBody, "settings.notification_test_body",
             "Notificările funcționează. Așa vei afla când un agent transferă un apel.",
             "Notifications are working. This is how you'll know when an agent transfers a call.",
             "Le notifiche funzionano. Così saprai quando un agente trasferisce una chiamata.",
             "Las notificaciones funcionan. Así sabrás cuándo un agente transfiere una llamada.");
}  // namespace texts

namespace {

constexpr std::string_view kLogModule = "commands/settings";

// A static inside a function is built on first use, so a module can install its reaction however
// early it runs.
std::mutex& reactions_mu() {
  static std::mutex m;
  return m;
}
SettingsReactions& reactions_slot() {
  static SettingsReactions r;
  return r;
}
// Hands out a copy, so the reactions run with the lock released and may edit the slot themselves.
// An edit made meanwhile counts from the next change on.
SettingsReactions reactions() {
  std::lock_guard lock(reactions_mu());
  return reactions_slot();
}

// Trimmed of white space, then every trailing '/' removed.
std::string trim_url(std::string_view text) {
  std::string s(util::trim(text));
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Without a spawn function the job runs to its end on the calling thread, and the change lock is
// then still held around it.
void run_in_background(const App& app, std::function<void()> job) {
  if (app.spawn) {
    app.spawn(std::move(job));
  } else {
    job();
  }
}

AppError state_missing() { return app_error_new(codes::internal, "application state missing"); }

// The checked and cleaned patch, key by key in the declaration order of
// Settings; the first failing rule's error.
Result<SettingsPatch> patch_checked(SettingsPatch p) {
  // "auto" is a setting of its own and skips the lookup of known zones. The trimmed name is what
  // gets stored.
  if (p.timezone) {
    std::string tz(util::trim(*p.timezone));
    if (tz != "auto") {
      if (!timezone_known(tz)) {
        return app_error_invalid_input(i18n::tr(texts::kTimezoneUnknown, tz));
      }
    }
    p.timezone = std::move(tz);
  }
  // 3650 passes, 3651 is refused.
  if (p.retention_days && *p.retention_days > 3650) {
    return app_error_invalid_input(i18n::tr(texts::kRetentionTooLong));
  }
  if (p.server_port && *p.server_port < 1024) return app_error_invalid_input(i18n::tr(texts::kPortRange));
  // A patch field of this kind can be left alone, cleared or set. Text that is blank after
  // trimming turns into a clear, so no empty string is stored as an address.
  if (p.public_url.is_set()) {
    std::string url = trim_url(p.public_url.value);
    if (url.empty()) {
      p.public_url.state = json::Patch<std::string>::State::clear;
    } else if (url.rfind("https://", 0) != 0 || !is_http_url(url)) {
      return app_error_invalid_input(i18n::tr(texts::kPublicUrlInvalid));
    } else {
      p.public_url.value = std::move(url);
    }
  }
  if (p.local_llm_endpoint) {
    std::string url = trim_url(*p.local_llm_endpoint);
    if (!is_http_url(url)) return app_error_invalid_input(i18n::tr(texts::kLocalLlmUrlInvalid));
    p.local_llm_endpoint = std::move(url);
  }
  if (p.pricing) {
    for (const auto& rate : *p.pricing) {
      // The finite test has to be there, because NaN < 0 is false and NaN would pass as a rate.
      // Zero is allowed.
      if (!std::isfinite(rate.usd) || rate.usd < 0) return app_error_invalid_input(i18n::tr(texts::kRatesInvalid));
    }
  }
  if (p.alert_phone.is_set()) {
    std::string phone(util::trim(p.alert_phone.value));
    if (phone.empty()) {
      p.alert_phone.state = json::Patch<std::string>::State::clear;
    } else {
      // The normalised form replaces what was typed, so later readers see one spelling of the
      // number.
      auto normal = db::normalize_phone(phone);
      if (!normal) return app_error_invalid_input(i18n::tr(texts::kPhoneInvalid));
      p.alert_phone.value = std::move(*normal);
    }
  }
  return p;
}

// settings_apply with the change lock already held.
Result<Settings> apply_held(const App& app, const SettingsPatch& patch) {
  AppState& state = *app.state;
  // The copy taken here is what each step below compares with, since saving replaces the settings
  // held by the state.
  const Settings old = app_state_settings(state);
  CV_TRY(now, settings_merge_patch(old, patch));
  // Done before the save: when the system refuses the change, the call ends here and the stored
  // settings keep the old value.
  if (old.autostart != now.autostart) CV_CHECK(autostart_set(app, now.autostart));
  CV_CHECK(app_state_save_settings(state, now));
  if (old.language != now.language) {
    // The language has to be switched before the menu is rebuilt, or the tray would be worded in
    // the old one.
    ui_language_set(now.language);
    if (app.shell) tray_menu_refresh(*app.shell);
  }
  if (old.keep_in_tray != now.keep_in_tray && app.shell) CV_CHECK(tray_sync(*app.shell, now.keep_in_tray));
  if (old.test_retention != now.test_retention) {
    // Notes when test retention was switched, in either direction. The write comes before the
    // retention pass is started below.
    const std::int64_t at = now_ms();
    CV_CHECK(db::with_db(*state.db, [&](db::Connection& c) {
      return db::settings_set_private<std::int64_t>(c, db::keys::kTestsSince, at);
    }));
  }
  const SettingsReactions r = reactions();
  if (old.language != now.language) language_reactions_run(app);
  if ((old.retention_days != now.retention_days || old.test_retention != now.test_retention) && r.retention_pass) {
    // The job may outlive this call, so it owns copies of the app handle and the function. A
    // failed pass is only logged, since the settings are already saved, and the pages are told of
    // changed calls only when something was removed.
    run_in_background(app, [app, pass = r.retention_pass] {
      auto removed = pass(app);
      if (!removed) {
        log::warn(kLogModule, "retenție: {}", removed.error().text());
      } else if (*removed != 0) {
        events_emit_data_changed(app, DataEntity::calls, std::nullopt);
      }
    });
  }
  if (old.server_port != now.server_port && r.server_restart) {
    // The port is captured by value, so the restart uses the one saved by this change even if
    // another change follows before the job runs.
    run_in_background(app, [app, port = now.server_port, restart = r.server_restart] { restart(app, port); });
  }
  // Called on each applied change, even when no field differs; it gets both versions and compares
  // them itself.
  if (r.tunnel_apply_setting) r.tunnel_apply_setting(app, old, now);
  // Sent after the save, so a page that reads the settings again on this event gets the new ones.
  // Jobs handed to spawn may still be running.
  events_emit_data_changed(app, DataEntity::settings, std::nullopt);
  return now;
}

}  // namespace

void settings_reactions_install(SettingsReactions r) {
  std::lock_guard lock(reactions_mu());
  // Replaces the whole set: a member left empty in r removes the reaction installed before. To
  // change one, use settings_reactions_edit.
  reactions_slot() = std::move(r);
}

void settings_reactions_edit(const std::function<void(SettingsReactions&)>& edit) {
  std::lock_guard lock(reactions_mu());
  // Runs with the lock held, so edit must not install or edit reactions or apply settings; each of
  // these takes the same non-recursive mutex and would block.
  edit(reactions_slot());
}

bool is_http_url(std::string_view text) {
  std::string_view rest;
  if (text.rfind("https://", 0) == 0) {
    rest = text.substr(8);
  } else if (text.rfind("http://", 0) == 0) {
    rest = text.substr(7);
  } else {
    return false;
  }
  if (rest.empty() || rest.front() == '/') return false;
  for (std::size_t i = 0; i < rest.size();) {
    // Steps by whole UTF-8 characters, so white space outside ASCII can be recognised too. Bytes
    // that don't decode are passed over, not refused.
    const util::Utf8Char c = util::utf8_next(rest, i);
    if (c.valid && util::is_white_space(c.code)) return false;
    i += c.size;
  }
  return true;
}

Result<Settings> settings_merge_patch(const Settings& current, const SettingsPatch& patch) {
  // The check works on its own copy of the patch, and nothing is laid over the settings until each
  // rule has passed.
  CV_TRY(checked, patch_checked(patch));
  return settings_patch_apply(current, checked);
}

Status autostart_set(const App& app, bool enabled) {
  // A missing service is an error here, because the user asked for a change. autostart_sync
  // returns quietly in the same case.
  if (!app.autostart) return app_error_new(codes::internal, i18n::tr(texts::kAutostartFailed, "no autostart service"));
  Status st = app.autostart->set_enabled(enabled);
  if (!st) return app_error_new(codes::internal, i18n::tr(texts::kAutostartFailed, st.error().message));
  return {};
}

void autostart_sync(const App& app, bool wanted) {
  if (!app.autostart) return;
  auto on = app.autostart->is_enabled();
  if (!on) {
    log::warn(kLogModule, "autostart: {}", on.error().message);
    return;
  }
  // Leaves a matching entry alone, so it isn't rewritten on each sync.
  if (*on == wanted) return;
  if (Status st = autostart_set(app, wanted); !st) log::warn(kLogModule, "autostart: {}", st.error().message);
}

Result<bool> notification_show(const App& app, NotificationKind kind, NoticeWords words) {
  if (!app.state) return state_missing();
  const Settings s = app_state_settings(*app.state);
  bool on = true;
  switch (kind) {
    case NotificationKind::transfer: on = s.notify_transfer; break;
    // Errors and availability changes share one switch; a test has none and is shown whatever the
    // settings say.
    case NotificationKind::error:
    case NotificationKind::availability: on = s.notify_error; break;
    case NotificationKind::new_call: on = s.notify_new_call; break;
    case NotificationKind::test: on = true; break;
  }
  // False means switched off, which callers can tell from a failure. No page is told either.
  if (!on) return false;
  // Both texts are made now because words is moved into the page notice further down.
  const std::string title = i18n::phrase_text(words.title);
  const std::string body = i18n::phrase_text(words.body);
  // A missing notification service counts as a failed show, so the notice still takes the road to
  // the pages.
  Status st = app.notifications ? app.notifications->show(title, body)
                                : Status(app_error_with_message(codes::internal, i18n::tr(texts::kNoNotificationServer)));
  if (st) return true;
  // What the desktop couldn't show goes to the interface pages too: one in
  // a browser that lets it show notifications shows it there.
  // A page that can't show it as the browser's own shows it in the page
  // (a test notification excepted: the test reports its own outcome; an
  // availability change is also on every page's availability pill).
  if (words.caller && s.mask_numbers) words.caller = phone_mask(*words.caller);
  PageNotice notice;
  notice.words = std::move(words);
  // Transfers and new calls both reach the pages as "info".
  notice.kind = kind == NotificationKind::error          ? "error"
                : kind == NotificationKind::availability ? "availability"
                : kind == NotificationKind::test         ? "test"
                                                         : "info";
  notice.at_ms = now_ms();
  // The pages keep an error or an event until the owner dismisses it, the
  // program with them: a page opened or reloaded later shows it too.
  const bool kept = kind != NotificationKind::availability && kind != NotificationKind::test;
  // What keep returns is sent on, not the notice built above, so the pages get it as it was
  // stored.
  if (kept) notice = app.state->page_notices.keep(std::move(notice));
  events_emit(app, "notification:show", json::to_value(page_notice_shown(notice, kept)));
  // Still an error after the pages were told: the result speaks of the desktop, and a caller such
  // as the notification test needs to know.
  return app_error_new(codes::internal, i18n::tr(texts::kNotificationFailed, st.error().message));
}

Result<bool> notification_show(const App& app, NotificationKind kind, std::string_view title, std::string_view body) {
  return notification_show(app, kind, notice_words_from(title, body));
}

void notification_dismissed_emit(const App& app, std::uint64_t id) {
  json::Value gone = json::Value::object();
  gone["id"] = id;
  events_emit(app, "notification:dismissed", gone);
}

Result<Settings> settings_apply(const App& app, const SettingsPatch& patch) {
  if (!app.state) return state_missing();
  // Taken before the current settings are read. Of two overlapping patches, one for the port and
  // one for the language, the second is laid over the result of the first and neither is lost.
  std::lock_guard serial(app.state->settings.change_mutex());
  return apply_held(app, patch);
}

Result<Settings> settings_init_language(const App& app, const std::vector<std::string>& system) {
  if (!app.state) return state_missing();
  // Held across the check, so two first-run calls choose once.
  std::lock_guard serial(app.state->settings.change_mutex());
  CV_TRY(has_row, db::db_setting_exists_language(*app.state->db));
  // An existing row is kept whatever the system prefers, so a language chosen earlier survives
  // later starts.
  if (has_row) return app_state_settings(*app.state);
  SettingsPatch patch;
  patch.language = static_cast<UiLanguage>(ui_language_from_locales(system));
  // Calls apply_held directly because the change mutex is already held; settings_apply would take
  // it a second time.
  return apply_held(app, patch);
}
}  // namespace corvane
