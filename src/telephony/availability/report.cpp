/*
 * Turns the collected snapshot into the availability report without going back to the application
 * state. Each number passes through layers: the path its calls take, Media Streams or SIP, gives a
 * state, a reason and a suggested action; the agent, the take-calls setting and the schedule may
 * then replace them; the counts over the numbers choose the overall level. The view of a SIP
 * connection is built earlier, while the snapshot is collected, and is only looked up here. When
 * several problems apply, the order of the checks decides which one the user reads, so moving a
 * check changes the report.
 */
#include "telephony/availability/report.hpp"

#include <fmt/format.h>

#include "i18n/text.hpp"
#include "telephony/routes/routing.hpp"
#include "telephony/sip/account_texts.hpp"
#include "telephony/sip/store.hpp"
#include "util/text.hpp"

namespace corvane::telephony {

namespace texts {
// Each text has a key followed by its Romanian, English, Italian and Spanish wording. Placeholders
// are filled by position, so a translation has to keep the same number of them in the same order.
CORVANE_TEXT(kLabelManual, "availability.label_manual", "URL public · Media Streams", "Public URL · Media Streams",
             "URL pubblico · Media Streams", "URL pública · Media Streams");
CORVANE_TEXT(kLabelTunnel, "availability.label_tunnel", "Tunel · Media Streams", "Tunnel · Media Streams",
             "Tunnel · Media Streams", "Túnel · Media Streams");
CORVANE_TEXT(kServerDown, "availability.server_down", "Serverul local al aplicației nu rulează: {}",
             "The app's local server isn't running: {}", "Il server locale dell'app non è in esecuzione: {}",
             "El servidor local de la aplicación no está en marcha: {}");
// Fills the placeholder of the server and tunnel texts when no error message was recorded.
CORVANE_TEXT(kUnknownReason, "availability.unknown_reason", "motiv necunoscut.", "unknown reason.", "motivo sconosciuto.",
             "motivo desconocido.");
CORVANE_TEXT(kStreamNumberError, "availability.stream_number_error",
             "Twilio nu a primit adresa aplicației pentru acest număr.",
             "Twilio didn't receive the app's address for this number.",
             "Twilio non ha ricevuto l'indirizzo dell'app per questo numero.",
             "Twilio no ha recibido la dirección de la aplicación para este número.");
CORVANE_TEXT(kManualAddress, "availability.manual_address", "Apelurile vin prin URL-ul public setat manual.",
             "Calls arrive through the manually set public URL.",
             "Le chiamate arrivano tramite l'URL pubblico impostato manualmente.",
             "Las llamadas llegan por la URL pública configurada manualmente.");
CORVANE_TEXT(kTunnelStopped, "availability.tunnel_stopped", "Tunelul public e oprit: pornește-l din Numere și SIP.",
             "The public tunnel is off: start it in Numbers & SIP.",
             "Il tunnel pubblico è spento: avvialo da Numeri e SIP.",
             "El túnel público está apagado: inícialo en Números y SIP.");
CORVANE_TEXT(kTunnelDownloading, "availability.tunnel_downloading", "Se descarcă tunelul public (cloudflared)…",
             "Downloading the public tunnel (cloudflared)…", "Download del tunnel pubblico (cloudflared)…",
             "Descargando el túnel público (cloudflared)…");
CORVANE_TEXT(kTunnelStarting, "availability.tunnel_starting", "Tunelul public pornește…", "The public tunnel is starting…",
             "Il tunnel pubblico si sta avviando…", "El túnel público se está iniciando…");
CORVANE_TEXT(kTunnelRunning, "availability.tunnel_running", "Tunelul public rulează.", "The public tunnel is running.",
             "Il tunnel pubblico è attivo.", "El túnel público está en marcha.");
CORVANE_TEXT(kTunnelError, "availability.tunnel_error", "Tunelul public s-a oprit: {}", "The public tunnel stopped: {}",
             "Il tunnel pubblico si è fermato: {}", "El túnel público se ha detenido: {}");
CORVANE_TEXT(kNoSipConnection, "availability.no_sip_connection", "Numărul nu e legat de nicio conexiune SIP.",
             "The number isn't linked to any SIP connection.", "Il numero non è collegato a nessuna connessione SIP.",
             "El número no está vinculado a ninguna conexión SIP.");
CORVANE_TEXT(kSipGone, "availability.sip_gone", "Conexiunea SIP a numărului nu mai există.",
             "The number's SIP connection no longer exists.", "La connessione SIP del numero non esiste più.",
             "La conexión SIP del número ya no existe.");
CORVANE_TEXT(kSipOff, "availability.sip_off", "Conexiunea SIP „{}” e oprită.", "SIP connection “{}” is turned off.",
             "La connessione SIP «{}» è disattivata.", "La conexión SIP «{}» está desactivada.");
CORVANE_TEXT(kSipNoServer, "availability.sip_no_server", "Conexiunea SIP „{}” nu are server.",
             "SIP connection “{}” has no server.", "La connessione SIP «{}» non ha un server.",
             "La conexión SIP «{}» no tiene servidor.");
CORVANE_TEXT(kTwilioIncomplete, "availability.twilio_incomplete",
             "Conexiunea SIP Twilio nu e completă: reia „Conectează prin SIP” din Numere și SIP.",
             "The Twilio SIP connection isn't complete: run “Connect over SIP” again in Numbers & SIP.",
             "La connessione SIP Twilio non è completa: ripeti «Connetti tramite SIP» da Numeri e SIP.",
             "La conexión SIP de Twilio no está completa: repite «Conectar por SIP» en Números y SIP.");
CORVANE_TEXT(kTelnyxIncomplete, "availability.telnyx_incomplete",
             "Conexiunea Telnyx nu e completă: apasă „Reia conectarea” la Telnyx în Numere și SIP.",
             "The Telnyx connection isn't complete: click “Reconnect” on Telnyx in Numbers & SIP.",
             "La connessione Telnyx non è completa: premi «Ricollega» su Telnyx in Numeri e SIP.",
             "La conexión de Telnyx no está completa: pulsa «Reconectar» en Telnyx en Números y SIP.");
CORVANE_TEXT(kZadarmaIncomplete, "availability.zadarma_incomplete",
             "Conexiunea Zadarma nu e completă: apasă „Reia conectarea” la Zadarma în Numere și SIP.",
             "The Zadarma connection isn't complete: click “Reconnect” on Zadarma in Numbers & SIP.",
             "La connessione Zadarma non è completa: premi «Ricollega» su Zadarma in Numeri e SIP.",
             "La conexión de Zadarma no está completa: pulsa «Reconectar» en Zadarma en Números y SIP.");
CORVANE_TEXT(kTelnyxNumberError, "availability.telnyx_number_error",
             "Numărul nu a putut fi legat în Telnyx de conexiunea aplicației.",
             "The number couldn't be linked to the app's connection in Telnyx.",
             "Non è stato possibile collegare il numero alla connessione dell'app in Telnyx.",
             "No se ha podido vincular el número a la conexión de la aplicación en Telnyx.");
CORVANE_TEXT(kZadarmaNumberError, "availability.zadarma_number_error",
             "Numărul nu a putut fi îndreptat în Zadarma spre login-ul SIP al aplicației.",
             "The number couldn't be pointed to the app's SIP login in Zadarma.",
             "Non è stato possibile indirizzare il numero al login SIP dell'app in Zadarma.",
             "No se ha podido dirigir el número al usuario SIP de la aplicación en Zadarma.");
CORVANE_TEXT(kTwilioNumberError, "availability.twilio_number_error",
             "Twilio nu a fost configurat să trimită apelurile acestui număr la aplicație.",
             "Twilio hasn't been set up to send this number's calls to the app.",
             "Twilio non è stato configurato per inviare all'app le chiamate di questo numero.",
             "Twilio no se ha configurado para enviar a la aplicación las llamadas de este número.");
CORVANE_TEXT(kSipNotRunning, "availability.sip_not_running", "Conexiunea SIP nu rulează.",
             "The SIP connection isn't running.", "La connessione SIP non è attiva.",
             "La conexión SIP no está en marcha.");
CORVANE_TEXT(kSipRetrying, "availability.sip_retrying", "Se reîncearcă pornirea conexiunii…",
             "Retrying to start the connection…", "Nuovo tentativo di avvio della connessione…",
             "Reintentando iniciar la conexión…");
// Begins with a space because it is appended directly to the text of a start failure.
CORVANE_TEXT(kRetryScheduled, "availability.retry_scheduled", " Reîncerc automat.", " Retrying automatically.",
             " Riprovo automaticamente.", " Reintento automáticamente.");
CORVANE_TEXT(kRegistering, "availability.registering", "Se înregistrează la {}…", "Registering with {}…",
             "Registrazione su {}…", "Registrándose en {}…");
CORVANE_TEXT(kRegisteredTwilio, "availability.registered_twilio", "Conectat: înregistrat la Twilio.",
             "Connected: registered with Twilio.", "Connesso: registrato su Twilio.", "Conectado: registrado en Twilio.");
CORVANE_TEXT(kRegisteredGeneric, "availability.registered_generic", "Conectat: înregistrat la {}.",
             "Connected: registered with {}.", "Connesso: registrato su {}.", "Conectado: registrado en {}.");
CORVANE_TEXT(kRegisteredTelnyx, "availability.registered_telnyx", "Conectat: înregistrat la Telnyx ({}).",
             "Connected: registered with Telnyx ({}).", "Connesso: registrato su Telnyx ({}).",
             "Conectado: registrado en Telnyx ({}).");
CORVANE_TEXT(kRegisteredZadarma, "availability.registered_zadarma", "Conectat: înregistrat la Zadarma ({}).",
             "Connected: registered with Zadarma ({}).", "Connesso: registrato su Zadarma ({}).",
             "Conectado: registrado en Zadarma ({}).");
CORVANE_TEXT(kRegistrationFailed, "availability.registration_failed", "Înregistrarea SIP a eșuat: {}",
             "SIP registration failed: {}", "Registrazione SIP non riuscita: {}", "El registro SIP ha fallado: {}");
CORVANE_TEXT(kRegistrationFailedBare, "availability.registration_failed_bare", "Înregistrarea a eșuat.",
             "Registration failed.", "Registrazione non riuscita.", "El registro ha fallado.");
CORVANE_TEXT(kNoAgent, "availability.no_agent", "Fără agent: apelurile nu sunt preluate.",
             "No agent: calls aren't being answered.", "Nessun agente: le chiamate non vengono accettate.",
             "Sin agente: las llamadas no se atienden.");
CORVANE_TEXT(kAgentDeleted, "availability.agent_deleted", "Agentul numărului a fost șters: alege altul.",
             "The number's agent was deleted: choose another one.", "L'agente del numero è stato eliminato: scegline un altro.",
             "El agente del número se ha eliminado: elige otro.");
CORVANE_TEXT(kAgentPaused, "availability.agent_paused", "Agentul „{}” e în pauză.", "Agent “{}” is paused.",
             "L'agente «{}» è in pausa.", "El agente «{}» está en pausa.");
CORVANE_TEXT(kTakeCallsOff, "availability.take_calls_off", "„Preia apeluri” e oprit pe acest calculator.",
             "“Take calls” is off on this computer.", "«Accetta chiamate» è disattivato su questo computer.",
             "«Atender llamadas» está desactivado en este ordenador.");
CORVANE_TEXT(kOutsideSchedule, "availability.outside_schedule", "În afara programului{}.", "Outside the schedule{}.",
             "Fuori dall'orario{}.", "Fuera del horario{}.");
// The space belongs to the name, so a schedule without one reads “Outside the schedule.” with no
// gap before the full stop.
CORVANE_TEXT(kScheduleName, "availability.schedule_name", " („{}”)", " (“{}”)", " («{}»)", " («{}»)");
// Also begins with a space: it follows a complete sentence saying why the number is off.
CORVANE_TEXT(kFallbackSuffix, "availability.fallback_suffix", " Apelurile merg la {}.", " Calls go to {}.",
             " Le chiamate vanno a {}.", " Las llamadas van a {}.");
CORVANE_TEXT(kNoNumbers, "availability.no_numbers", "Nu ai niciun număr în aplicație: importă unul din Numere și SIP.",
             "You don't have any numbers in the app: import one in Numbers & SIP.",
             "Non hai nessun numero nell'app: importane uno da Numeri e SIP.",
             "No tienes ningún número en la aplicación: importa uno en Números y SIP.");
CORVANE_TEXT(kNoNumberHasAgent, "availability.no_number_has_agent",
             "Niciun număr nu are agent: alege un agent pentru număr în Numere și SIP.",
             "No number has an agent: choose an agent for the number in Numbers & SIP.",
             "Nessun numero ha un agente: scegli un agente per il numero in Numeri e SIP.",
             "Ningún número tiene agente: elige un agente para el número en Números y SIP.");
CORVANE_TEXT(kAllOff, "availability.all_off", "Numerele cu agent sunt oprite: agent în pauză sau în afara programului.",
             "Numbers with an agent are off: agent paused or outside the schedule.",
             "I numeri con un agente sono spenti: agente in pausa o fuori orario.",
             "Los números con agente están apagados: agente en pausa o fuera del horario.");
CORVANE_TEXT(kTakeCallsOffSummary, "availability.take_calls_off_summary", "Oprit · acest calculator nu preia apeluri.",
             "Off · this computer isn't taking calls.", "Spento · questo computer non accetta chiamate.",
             "Apagado · este ordenador no atiende llamadas.");
CORVANE_TEXT(kOneReady, "availability.one_ready", "Numărul {} primește apeluri.", "Number {} is receiving calls.",
             "Il numero {} riceve chiamate.", "El número {} recibe llamadas.");
CORVANE_TEXT(kAllReady, "availability.all_ready", "Toate cele {} numere cu agent primesc apeluri.",
             "All {} numbers with an agent are receiving calls.", "Tutti i {} numeri con un agente ricevono chiamate.",
             "Los {} números con agente reciben llamadas.");
CORVANE_TEXT(kPausedAppendix, "availability.paused_appendix", " Oprite intenționat: {}.", " Turned off on purpose: {}.",
             " Spenti di proposito: {}.", " Apagados a propósito: {}.");
// The singular text takes the total and the reason; the plural one below takes the number of lines
// down before them.
CORVANE_TEXT(kPartialOne, "availability.partial_one", "Un număr din {} nu poate primi apeluri: {}",
             "One of {} numbers can't receive calls: {}", "Uno dei {} numeri non può ricevere chiamate: {}",
             "Uno de los {} números no puede recibir llamadas: {}");
CORVANE_TEXT(kPartialMany, "availability.partial_many", "{} din {} numere nu pot primi apeluri: {}",
             "{} of {} numbers can't receive calls: {}", "{} numeri su {} non possono ricevere chiamate: {}",
             "{} de {} números no pueden recibir llamadas: {}");
CORVANE_TEXT(kOfflineMany, "availability.offline_many", "Niciun număr nu poate primi apeluri. {}",
             "No number can receive calls. {}", "Nessun numero può ricevere chiamate. {}",
             "Ningún número puede recibir llamadas. {}");
// Romanian needs three forms: “un număr”, “2 numere”, “20 de numere”. The other three languages
// use the same plural in both of the last two.
CORVANE_TEXT(kCountOne, "availability.count_one", "un număr", "one number", "un numero", "un número");
CORVANE_TEXT(kCountFew, "availability.count_few", "{} numere", "{} numbers", "{} numeri", "{} números");
CORVANE_TEXT(kCountMany, "availability.count_many", "{} de numere", "{} numbers", "{} numeri", "{} números");
}  // namespace texts

namespace {

using services::PublicUrlSource;
using services::TunnelPhase;

// What the call path alone says about a number, before its agent, the take-calls setting and the
// schedule are considered.
struct PathResult {
  std::string path;
  std::string label;
  NumberReadiness state = NumberReadiness::down;
  std::string reason;
  std::optional<AvailabilityAction> action;
};

// The server is checked first, because without it a stream call can't be answered whatever the
// tunnel is doing. The number's own error comes next, then the address: a manual URL gives ready
// without a look at the tunnel phase, and only otherwise does the tunnel decide.
PathResult stream_path(const numbers::NumberRecord& n, const AvailabilityInputs& in) {
  PathResult r;
  r.path = "stream";
  r.label = i18n::tr(in.url_source == PublicUrlSource::manual ? texts::kLabelManual : texts::kLabelTunnel);
  // Fills in the verdict and returns a copy of r, which already carries the path and label set
  // above, so each branch can end in one statement.
  auto set = [&r](NumberReadiness s, std::string reason, std::optional<AvailabilityAction> a) {
    r.state = s;
    r.reason = std::move(reason);
    r.action = a;
    return r;
  };
  if (!in.server_running) {
    return set(NumberReadiness::down, i18n::tr(texts::kServerDown, in.server_error ? *in.server_error : i18n::tr(texts::kUnknownReason)),
               AvailabilityAction::open_numbers);
  }
  if (n.status == NumberStatus::error) return set(NumberReadiness::down, i18n::tr(texts::kStreamNumberError), AvailabilityAction::retry);
  if (in.url_source == PublicUrlSource::manual) return set(NumberReadiness::ready, i18n::tr(texts::kManualAddress), std::nullopt);
  switch (in.tunnel_phase) {
    case TunnelPhase::stopped:
      return set(NumberReadiness::down, i18n::tr(texts::kTunnelStopped), AvailabilityAction::open_numbers);
    case TunnelPhase::downloading:
      return set(NumberReadiness::connecting, i18n::tr(texts::kTunnelDownloading), std::nullopt);
    case TunnelPhase::starting:
      return set(NumberReadiness::connecting, i18n::tr(texts::kTunnelStarting), std::nullopt);
    case TunnelPhase::running:
      // A tunnel that runs but has no URL yet offers no address for calls, so it still counts as
      // connecting.
      if (!in.tunnel_has_url) return set(NumberReadiness::connecting, i18n::tr(texts::kTunnelStarting), std::nullopt);
      return set(NumberReadiness::ready, i18n::tr(texts::kTunnelRunning), std::nullopt);
    case TunnelPhase::error:
      break;
  }
  // The error phase leaves the switch and ends here. Retry fits, since the retry command launches
  // a tunnel found in this phase.
  return set(NumberReadiness::down, i18n::tr(texts::kTunnelError, in.tunnel_error ? *in.tunnel_error : i18n::tr(texts::kUnknownReason)),
             AvailabilityAction::retry);
}

// Goes from the stored configuration to the live state: link, connection, enabled, server,
// completeness, the number's own error, and only then the registration. A connection that is
// switched off therefore reads as off even if a status is still present. Configuration problems
// lead the user to open_numbers; a user agent that isn't running or failed to register suggests
// retry.
PathResult sip_path(const numbers::NumberRecord& n, const AvailabilityInputs& in) {
  PathResult r;
  r.path = "sip";
  r.label = "SIP";
  auto set = [&r](NumberReadiness s, std::string reason, std::optional<AvailabilityAction> a) {
    r.state = s;
    r.reason = std::move(reason);
    r.action = a;
    return r;
  };
  const auto down_open = AvailabilityAction::open_numbers;
  if (!n.sip_account_id) return set(NumberReadiness::down, i18n::tr(texts::kNoSipConnection), down_open);
  auto it = in.sip.find(*n.sip_account_id);
  // The number still holds the id of a connection that isn't in the snapshot.
  if (it == in.sip.end()) return set(NumberReadiness::down, i18n::tr(texts::kSipGone), down_open);
  const SipAccountView& c = it->second;
  // The label is chosen before the checks below can return, so a connection that is off or
  // incomplete is still named by its provider, or by its own label when generic.
  switch (c.kind) {
    case SipAccountKind::twilio: r.label = "SIP · Twilio"; break;
    case SipAccountKind::telnyx: r.label = "SIP · Telnyx"; break;
    case SipAccountKind::zadarma: r.label = "SIP · Zadarma"; break;
    case SipAccountKind::generic: r.label = "SIP · " + c.label; break;
  }
  if (!c.enabled) return set(NumberReadiness::down, i18n::tr(texts::kSipOff, c.label), down_open);
  if (c.server.empty()) return set(NumberReadiness::down, i18n::tr(texts::kSipNoServer, c.label), down_open);
  if (!c.complete && c.kind != SipAccountKind::generic) {
    const auto& text = c.kind == SipAccountKind::twilio   ? texts::kTwilioIncomplete
                       : c.kind == SipAccountKind::telnyx ? texts::kTelnyxIncomplete
                                                          : texts::kZadarmaIncomplete;
    return set(NumberReadiness::down, i18n::tr(text), down_open);
  }
  if (n.status == NumberStatus::error) {
    const auto& text = c.kind == SipAccountKind::telnyx    ? texts::kTelnyxNumberError
                       : c.kind == SipAccountKind::zadarma ? texts::kZadarmaNumberError
                                                           : texts::kTwilioNumberError;
    return set(NumberReadiness::down, i18n::tr(text), down_open);
  }
  // Without a status there is no registration to judge, so the recorded start failure explains the
  // state. One being retried counts as connecting and offers no action, because the attempt is
  // already under way; with no failure recorded, the connection simply isn't running.
  if (!c.status) {
    if (!c.start_failure) return set(NumberReadiness::down, i18n::tr(texts::kSipNotRunning), AvailabilityAction::retry);
    const SipStartFailureView& f = *c.start_failure;
    if (f.retrying) return set(NumberReadiness::connecting, i18n::tr(texts::kSipRetrying), std::nullopt);
    // The raw message is the fallback when the helper gives no error text for it.
    std::string text = sip::sip_start_error_text(f.message, f.vault_error, false).error.value_or(f.message);
    if (f.retry_scheduled) text += i18n::tr(texts::kRetryScheduled);
    return set(NumberReadiness::down, std::move(text), AvailabilityAction::retry);
  }
  switch (c.status->state) {
    case SipRegState::disabled:
      return set(NumberReadiness::down, i18n::tr(texts::kSipNotRunning), AvailabilityAction::retry);
    case SipRegState::registering:
      return set(NumberReadiness::connecting, i18n::tr(texts::kRegistering, c.server), std::nullopt);
    case SipRegState::registered: {
      std::string text;
      switch (c.kind) {
        case SipAccountKind::twilio: text = i18n::tr(texts::kRegisteredTwilio); break;
        case SipAccountKind::generic: text = i18n::tr(texts::kRegisteredGeneric, c.server); break;
        case SipAccountKind::telnyx: text = i18n::tr(texts::kRegisteredTelnyx, c.server); break;
        case SipAccountKind::zadarma: text = i18n::tr(texts::kRegisteredZadarma, c.server); break;
      }
      return set(NumberReadiness::ready, std::move(text), std::nullopt);
    }
    case SipRegState::error:
      break;
  }
  // The error state leaves the switch and ends here; without a detail from the registration, a
  // general sentence takes its place.
  return set(NumberReadiness::down,
             i18n::tr(texts::kRegistrationFailed, c.status->error ? *c.status->error : i18n::tr(texts::kRegistrationFailedBare)),
             AvailabilityAction::retry);
}

// A fixed agent decides alone: if its id isn't found the result is null and the forward rules
// aren't tried. Without a fixed agent, the first rule whose agent exists wins, so rules naming a
// deleted agent and then an existing one give the second; unknown_agent_id comes last. The pointer
// leads into in.agents, so it is valid only while the snapshot exists and that map keeps the
// entry.
const AgentBrief* answering_agent(const numbers::NumberRecord& n, const AvailabilityInputs& in) {
  auto find = [&in](const std::string& id) -> const AgentBrief* {
    auto it = in.agents.find(id);
    return it == in.agents.end() ? nullptr : &it->second;
  };
  if (n.agent_id) return find(*n.agent_id);
  for (const auto& rule : n.forward_rules.rules) {
    if (auto* a = find(rule.agent_id)) return a;
  }
  if (n.forward_rules.unknown_agent_id) return find(*n.forward_rules.unknown_agent_id);
  return nullptr;
}

}  // namespace

// Reduces an account to what the report needs, with the status and start failure read for it. The
// complete flag depends on the kind: a generic connection has no provider set-up to finish and
// counts as complete, while the others need the values checked below.
SipAccountView sip_account_view_build(const sip::SipAccount& account, std::optional<sip::SipRegStatus> status,
                                      std::optional<SipStartFailureView> start_failure) {
  SipAccountView v;
  v.label = account.label;
  v.server = account.config.server;
  v.enabled = account.enabled;
  v.kind = account.kind;
  const auto& cfg = account.config;
  switch (account.kind) {
    case SipAccountKind::generic:
      v.complete = true;
      break;
    case SipAccountKind::telnyx:
      // The chain tests each optional before reading through it, so an account without a Telnyx
      // record is incomplete rather than an invalid access. An empty connection_id counts as none.
      v.complete = cfg.telnyx && cfg.telnyx->connection_id && !cfg.telnyx->connection_id->empty();
      break;
    case SipAccountKind::zadarma:
      v.complete = !cfg.username.empty();
      break;
    case SipAccountKind::twilio:
      // All four values have to be present; a set-up that stopped partway leaves the connection
      // incomplete, and the report then asks for it to be run again.
      v.complete = cfg.twilio && cfg.twilio->domain_sid && cfg.twilio->registration_mapping_sid && cfg.twilio->build_sid &&
                   cfg.twilio->function_domain;
      break;
  }
  v.status = std::move(status);
  v.start_failure = std::move(start_failure);
  return v;
}

// Starts from the path's verdict and lets the later conditions overwrite it. Precedence runs: no
// agent, agent paused, calls not taken on this computer, path not ready, outside the schedule. A
// paused agent on a broken connection therefore reads as paused, not down.
NumberAvailability number_availability_build(const numbers::NumberRecord& n, const AvailabilityInputs& in) {
  // A number bought from another provider still takes the SIP path when its route says so.
  const bool sip = n.provider == NumberProvider::sip || n.route == NumberRoute::sip;
  PathResult path = sip ? sip_path(n, in) : stream_path(n, in);
  NumberAvailability line;
  line.number_id = n.id;
  line.e164 = n.e164;
  line.label = n.label;
  line.agent_id = n.agent_id;
  line.path = path.path;
  line.path_label = path.label;
  line.state = path.state;
  line.reason = path.reason;
  line.action = path.action;
  const AgentBrief* agent = answering_agent(n, in);
  // The name may belong to an agent found through a forward rule, while agent_id above is the
  // number's own and stays empty in that case.
  if (agent) line.agent_name = agent->name;
  const std::string suffix = n.fallback_number && !n.fallback_number->empty()
                                 ? i18n::tr(texts::kFallbackSuffix, *n.fallback_number)
                                 : std::string();
  // For a number that is off on purpose there is nothing to repair, so the path's action is
  // dropped. The fallback number is mentioned only in these reasons, not for a path that is down
  // or a missing agent.
  auto off = [&line, &suffix](std::string reason) {
    line.state = NumberReadiness::paused;
    line.reason = std::move(reason) + suffix;
    line.action = std::nullopt;
  };
  if (!agent) {
    line.state = NumberReadiness::no_agent;
    // An id that led to no agent is reported as deleted; without an id, neither the rules nor
    // unknown_agent_id gave an existing agent.
    line.reason = i18n::tr(n.agent_id ? texts::kAgentDeleted : texts::kNoAgent);
    line.action = AvailabilityAction::open_numbers;
  } else if (agent->paused) {
    off(i18n::tr(texts::kAgentPaused, agent->name));
  } else if (!in.takes_calls) {
    off(i18n::tr(texts::kTakeCallsOff));
  } else if (path.state != NumberReadiness::ready) {
    // The path's result stands.
  } else if (!number_schedule_is_open(n.schedule, in.zone, in.now)) {
    // Reached only with a ready path, so a broken connection is still reported as broken outside
    // the schedule, where it can be repaired before the number opens again. A name made only of
    // spaces counts as no name.
    const std::string_view name = util::trim(n.schedule.name);
    off(i18n::tr(texts::kOutsideSchedule, name.empty() ? std::string() : i18n::tr(texts::kScheduleName, name)));
  }
  return line;
}

// Follows the Romanian rule, where the last two digits decide: 2 to 19 and 101 to 119 take the
// plain plural, while 20, 100 and 120 take the one with “de”. The value 1 is handled first,
// because 101 also leaves 1 as its remainder but needs the plural. The paused count passed in by
// the report is above zero.
std::string numbers_count_text(std::uint64_t n) {
  if (n == 1) return i18n::tr(texts::kCountOne);
  const std::uint64_t r = n % 100;
  return i18n::tr(r >= 1 && r <= 19 ? texts::kCountFew : texts::kCountMany, n);
}

// Builds a line for each number, counts the lines by state, and derives one level, reason and
// action from the counts. The early returns deal with no usable number and with numbers that are
// all off on purpose; past them at least one number is ready, connecting or down. The reason
// quotes the first line in the relevant state, so it follows the order of the number list.
Availability availability_checks(const AvailabilityInputs& in) {
  Availability a;
  a.active_calls = in.active_calls;
  a.takes_calls = in.takes_calls;
  a.checked_at = std::chrono::duration_cast<std::chrono::milliseconds>(in.now.time_since_epoch()).count();
  a.numbers.reserve(in.numbers.size());
  std::uint32_t ready = 0, connecting = 0, down = 0, paused = 0;
  const NumberAvailability *first_down = nullptr, *first_connecting = nullptr, *first_ready = nullptr;
  // The list is complete before the next loop takes pointers into it; a push_back that made the
  // vector grow would leave such pointers dangling.
  for (const auto& n : in.numbers) a.numbers.push_back(number_availability_build(n, in));
  for (const auto& line : a.numbers) {
    switch (line.state) {
      case NumberReadiness::ready: ++ready; if (!first_ready) first_ready = &line; break;
      case NumberReadiness::connecting: ++connecting; if (!first_connecting) first_connecting = &line; break;
      case NumberReadiness::down: ++down; if (!first_down) first_down = &line; break;
      case NumberReadiness::paused: ++paused; break;
      // Not counted anywhere: a number without an agent affects neither the total nor the level
      // while others have one.
      case NumberReadiness::no_agent: break;
    }
  }
  if (in.takes_calls) {
    for (const auto& [id, c] : in.sip) {
      // Takes the largest count among the registered connections. With 2 on one and 3 on another
      // the result is 3, not 5, since a sum could count the same device twice.
      if (c.status && c.status->state == SipRegState::registered) a.other_devices = std::max(a.other_devices, c.status->other_devices);
    }
  }
  // Only numbers that should be taking calls now form the total; paused ones stay apart. One
  // ready, two down and one paused give a total of 3.
  const std::uint32_t total = ready + connecting + down;
  // Here each number lacks an agent or there are no numbers at all, and the reason tells the two
  // apart.
  if (total + paused == 0) {
    a.level = AvailabilityLevel::unconfigured;
    a.action = AvailabilityAction::open_numbers;
    a.reason = i18n::tr(in.numbers.empty() ? texts::kNoNumbers : texts::kNoNumberHasAgent);
    return a;
  }
  if (total == 0) {
    a.level = AvailabilityLevel::offline;
    // Marks the silence as chosen, which keeps the notice step from timing it as a loss.
    a.intentional = true;
    a.action = AvailabilityAction::open_numbers;
    // When the paused lines share one reason, it is shown as it stands; otherwise a general
    // sentence replaces it. The comparison includes the fallback suffix, so two numbers with the
    // same paused agent but different fallback numbers already count as different.
    const std::string* common = nullptr;
    bool same = true;
    for (const auto& line : a.numbers) {
      if (line.state != NumberReadiness::paused) continue;
      if (!common) common = &line.reason;
      else if (*common != line.reason) same = false;
    }
    a.reason = same && common ? *common : i18n::tr(texts::kAllOff);
    // The switch on this computer outranks the reasons of the single numbers, some of which may
    // name a paused agent instead. The action is cleared as well, because the page of numbers
    // doesn't hold the cause.
    if (!in.takes_calls) {
      a.reason = i18n::tr(texts::kTakeCallsOffSummary);
      a.action = std::nullopt;
    }
    return a;
  }
  // One line that a retry may help is enough to offer retry for the whole report. With one
  // connection lacking a server and another in a registration error, the user is offered retry; if
  // the first were the only problem, it would be open_numbers.
  bool retry = false;
  for (const auto& line : a.numbers) {
    if (line.state == NumberReadiness::down && line.action == AvailabilityAction::retry) retry = true;
  }
  const AvailabilityAction down_action = retry ? AvailabilityAction::retry : AvailabilityAction::open_numbers;
  if (connecting == 0 && down == 0) {
    a.level = AvailabilityLevel::online;
    // With nothing connecting or down and a total above zero, ready is at least 1, so first_ready
    // is set. Three ready and two paused read “All 3 numbers with an agent are receiving calls.
    // Turned off on purpose: 2 numbers.”
    a.reason = ready == 1 ? i18n::tr(texts::kOneReady, first_ready->e164) : i18n::tr(texts::kAllReady, ready);
    if (paused > 0) a.reason += i18n::tr(texts::kPausedAppendix, numbers_count_text(paused));
  } else if (down > 0 && ready > 0) {
    // Tested before connecting, so one ready, one down and one connecting give partial, with “One
    // of 3 numbers” in the reason: the connecting number is part of the total but not of the count
    // that can't receive calls.
    a.level = AvailabilityLevel::partial;
    a.action = down_action;
    a.reason = down == 1 ? i18n::tr(texts::kPartialOne, total, first_down->reason)
                         : i18n::tr(texts::kPartialMany, down, total, first_down->reason);
  } else if (connecting > 0) {
    // Covers ready numbers beside connecting ones, and down numbers beside connecting ones when
    // none is ready. No action is offered while something is still coming up, even if another line
    // is down.
    a.level = AvailabilityLevel::connecting;
    a.reason = first_connecting->reason;
  } else {
    // What remains is a total made only of down lines, so first_down is set. A single one gives
    // its own reason; for several, the first reason follows the general sentence. The intentional
    // flag keeps its earlier value here, which lets the notice step time the loss.
    a.level = AvailabilityLevel::offline;
    a.action = down_action;
    a.reason = down == 1 ? first_down->reason : i18n::tr(texts::kOfflineMany, first_down->reason);
  }
  return a;
}

// Compares the reports as JSON text after giving the copy the other's checked_at. That time moves
// on with each refresh, so without this step two otherwise equal reports would differ and the
// status event would go out every time. A field left out of the JSON form isn't compared.
bool availability_same(const Availability& a, const Availability& b) {
  Availability x = a;
  x.checked_at = b.checked_at;
  return json::to_text(x) == json::to_text(b);
}

}  // namespace corvane::telephony
