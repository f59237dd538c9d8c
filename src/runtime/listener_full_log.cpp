/*
 * Turns what a full listener did into log lines, merging repeats into counters. A choice made by
 * room_choose becomes a RoomAction through room_action; full() then either counts that action or
 * writes a line naming it with the totals so far, and eased() writes the line that ends the
 * episode. Both work under mu_ on the same counters, and whichever writes a line leaves them at
 * zero, so a total is reported once. eased() stays silent until full() has written a line. The
 * texts come first: a phrase for each action, then the whole lines.
 */
#include "runtime/listener_full_log.hpp"

#include "base/log.hpp"
#include "i18n/text.hpp"

namespace corvane::runtime {

CORVANE_TEXT(kRoomClosedSentNothing, "room.closed_sent_nothing",
             "am închis o conexiune care nu trimisese nimic din cerere",
             "closed a connection that had sent nothing of its request",
             "ho chiuso una connessione che non aveva inviato nulla della richiesta",
             "he cerrado una conexión que no había enviado nada de su petición");
CORVANE_TEXT(kRoomClosedSlowest, "room.closed_slowest",
             "am închis conexiunea care înainta cel mai încet",
             "closed the connection making the least progress",
             "ho chiuso la connessione che avanzava più lentamente",
             "he cerrado la conexión que avanzaba más despacio");
CORVANE_TEXT(kRoomClosedIdle, "room.closed_idle",
             "am închis o conexiune care aștepta între două cereri",
             "closed a connection waiting between two requests",
             "ho chiuso una connessione in attesa tra due richieste",
             "he cerrado una conexión que esperaba entre dos peticiones");
CORVANE_TEXT(kRoomClosedInFlight, "room.closed_in_flight",
             "am închis o cerere în curs, ținută peste timpul ei sau oprită",
             "closed a request under way, held past its time or stalled",
             "ho chiuso una richiesta in corso, tenuta oltre il suo tempo o ferma",
             "he cerrado una petición en curso, retenida más allá de su tiempo o detenida");
CORVANE_TEXT(kRoomClosedNewcomer, "room.closed_newcomer",
             "am închis conexiunea nouă, toate fiind ocupate",
             "closed the new connection, every place being taken",
             "ho chiuso la nuova connessione, tutti i posti essendo occupati",
             "he cerrado la conexión nueva, al estar ocupados todos los sitios");
CORVANE_TEXT(kRoomClosedWaitingFull, "room.closed_waiting_full",
             "am închis conexiunea nouă, prea multe așteptând deja un loc",
             "closed the new connection, too many already waiting for a place",
             "ho chiuso la nuova connessione, troppe in attesa di un posto",
             "he cerrado la conexión nueva, demasiadas esperando ya un sitio");
CORVANE_TEXT(kRoomQueued, "room.queued",
             "conexiunile noi așteaptă să se elibereze un loc",
             "new connections wait for a place to come free",
             "le nuove connessioni aspettano che si liberi un posto",
             "las conexiones nuevas esperan a que quede libre un sitio");
CORVANE_TEXT(kRoomHeldBack, "room.held_back",
             "conexiunile noi rămân în coada sistemului până se eliberează un loc, prea multe așteptând deja",
             "new connections stay in the system's listen queue until a place comes free, too many already waiting",
             "le nuove connessioni restano nella coda del sistema finché non si libera un posto, troppe già in attesa",
             "las conexiones nuevas se quedan en la cola del sistema hasta que quede libre un sitio, demasiadas "
             "esperando ya");
// The last {} takes one of the action phrases above, so those start in lower case and carry no
// full stop.
CORVANE_TEXT(kRoomFull, "room.full",
             "{}: plin ({} conexiuni), {}",
             "{}: full ({} connections), {}",
             "{}: pieno ({} connessioni), {}",
             "{}: lleno ({} conexiones), {}");
// The values are passed in one order for every language: listener, connections held, action,
// times, closed, in flight, refused. A translation has to keep its {} in that order, or the
// numbers land beside the wrong words.
CORVANE_TEXT(kRoomFullAgain, "room.full_again",
             "{}: plin ({} conexiuni), {}; încă {} ori plin de la mesajul anterior ({} conexiuni închise pentru a "
             "face loc, din care {} cu o cerere în curs, {} conexiuni noi închise fără răspuns)",
             "{}: full ({} connections), {}; full {} more times since the previous message ({} connections closed to "
             "make room, {} of them with a request under way, {} new connections closed unanswered)",
             "{}: pieno ({} connessioni), {}; pieno altre {} volte dal messaggio precedente ({} connessioni chiuse per "
             "fare posto, di cui {} con una richiesta in corso, {} nuove connessioni chiuse senza risposta)",
             "{}: lleno ({} conexiones), {}; lleno {} veces más desde el mensaje anterior ({} conexiones cerradas para "
             "hacer sitio, {} de ellas con una petición en curso, {} conexiones nuevas cerradas sin respuesta)");
CORVANE_TEXT(kRoomEased, "room.eased",
             "{}: din nou loc pentru conexiunile noi",
             "{}: room again for new connections",
             "{}: di nuovo posto per le nuove connessioni",
             "{}: de nuevo hay sitio para las conexiones nuevas");
CORVANE_TEXT(kRoomEasedAfter, "room.eased_after",
             "{}: din nou loc pentru conexiunile noi; de la mesajul anterior încă {} ori plin ({} conexiuni închise "
             "pentru a face loc, din care {} cu o cerere în curs, {} conexiuni noi închise fără răspuns)",
             "{}: room again for new connections; full {} more times since the previous message ({} connections "
             "closed to make room, {} of them with a request under way, {} new connections closed unanswered)",
             "{}: di nuovo posto per le nuove connessioni; pieno altre {} volte dal messaggio precedente ({} "
             "connessioni chiuse per fare posto, di cui {} con una richiesta in corso, {} nuove connessioni chiuse "
             "senza risposta)",
             "{}: de nuevo hay sitio para las conexiones nuevas; lleno {} veces más desde el mensaje anterior ({} "
             "conexiones cerradas para hacer sitio, {} de ellas con una petición en curso, {} conexiones nuevas "
             "cerradas sin respuesta)");

// The clock is kept by reference and has to outlive the log.
ListenerFullLog::ListenerFullLog(std::string module, std::string listener, Clock& clock)
    : module_(std::move(module)), listener_(std::move(listener)), clock_(clock) {}

namespace {

// The log is written in its own language, whatever the interface's.
constexpr auto kLogLanguage = static_cast<std::uint8_t>(UiLanguage::Ro);

// The switch has no default, so a compiler that checks enum switches can point out a RoomAction
// added without a phrase. The return after it serves only a value outside the enumerators.
const i18n::Text& action_text(RoomAction what) {
  switch (what) {
    case RoomAction::closed_sent_nothing:
      return kRoomClosedSentNothing;
    case RoomAction::closed_slowest:
      return kRoomClosedSlowest;
    case RoomAction::closed_idle:
      return kRoomClosedIdle;
    case RoomAction::closed_in_flight:
      return kRoomClosedInFlight;
    case RoomAction::closed_newcomer:
      return kRoomClosedNewcomer;
    case RoomAction::closed_waiting_full:
      return kRoomClosedWaitingFull;
    case RoomAction::queued:
      return kRoomQueued;
    case RoomAction::held_back:
      return kRoomHeldBack;
  }
  return kRoomQueued;
}

// The slowest counts as a request under way because room_choose gives that reason only to a
// connection reading a head or a body, or writing an answer.
bool in_flight(RoomAction what) { return what == RoomAction::closed_slowest || what == RoomAction::closed_in_flight; }

// Takes in all that in_flight() does, so in_flight_ never exceeds closed_ and the line can say "of
// them". Newcomers turned away are counted apart, by refuses(); queued and held_back close nothing
// and add only to times_.
bool closes_for_room(RoomAction what) {
  return what == RoomAction::closed_sent_nothing || what == RoomAction::closed_idle || in_flight(what);
}

bool refuses(RoomAction what) {
  return what == RoomAction::closed_newcomer || what == RoomAction::closed_waiting_full;
}

}  // namespace

RoomAction room_action(const RoomChoice& choice) {
  using P = ConnectionProgress::Phase;
  // The phase the choice was judged on, not the connection's present one, which reads closing once
  // take_for_room has taken it.
  const bool request = choice.phase == P::head || choice.phase == P::body || choice.phase == P::writing;
  switch (choice.why) {
    case RoomVictim::sent_nothing:
      return RoomAction::closed_sent_nothing;
    case RoomVictim::slowest:
      return RoomAction::closed_slowest;
    // One reason covers two cases, a connection idle between requests and a request held too long
    // or stalled; only the phase tells them apart.
    case RoomVictim::held_longest:
      return request ? RoomAction::closed_in_flight : RoomAction::closed_idle;
  }
  return RoomAction::closed_slowest;
}

void ListenerFullLog::full(std::size_t held, RoomAction what) {
  std::lock_guard lock(mu_);
  const TimePoint now = clock_.now();
  // Noted even when no line follows, since eased() measures its quiet time from the latest full
  // moment, not from the latest line.
  last_full_ = now;
  if (last_line_ && now - *last_line_ < kListenerFullLogPeriod) {
    ++times_;
    closed_ += closes_for_room(what) ? 1 : 0;
    in_flight_ += in_flight(what) ? 1 : 0;
    refused_ += refuses(what) ? 1 : 0;
    return;
  }
  const std::string_view action = i18n::pick(action_text(what), kLogLanguage);
  // Each counted event raises times_, so zero here means the other counters are zero too.
  if (times_ == 0) {
    log::warn(module_, "{}", i18n::tr_in(kLogLanguage, kRoomFull, listener_, held, action));
  } else {
    log::warn(module_, "{}",
              i18n::tr_in(kLogLanguage, kRoomFullAgain, listener_, held, action, times_, closed_, in_flight_, refused_));
  }
  last_line_ = now;
  times_ = closed_ = in_flight_ = refused_ = 0;
  // Set only when a line was written: fullness that was merely counted after an eased line brings
  // no second one.
  unended_.store(true, std::memory_order_release);
}

void ListenerFullLog::eased() {
  // Read without the lock, so newcomers arriving in calm times don't contend for mu_.
  if (!unended_.load(std::memory_order_acquire)) return;
  std::lock_guard lock(mu_);
  // Asked again under the lock, as another thread may have written the line meanwhile; last_full_
  // may only be read here too. Full last at 10.0 s, a newcomer placed at 10.4 s says nothing, one
  // at 11.0 s writes the line.
  if (!unended_.load(std::memory_order_acquire) || clock_.now() - last_full_ < kListenerEasedAfter) return;
  unended_.store(false, std::memory_order_release);
  if (times_ == 0) {
    log::info(module_, "{}", i18n::tr_in(kLogLanguage, kRoomEased, listener_));
    return;
  }
  log::info(module_, "{}", i18n::tr_in(kLogLanguage, kRoomEasedAfter, listener_, times_, closed_, in_flight_, refused_));
  // last_line_ stays as it was: an eased line doesn't open a new period, so a listener that fills
  // again soon after is still only counted until the period from its last full line is over.
  times_ = closed_ = in_flight_ = refused_ = 0;
}

}  // namespace corvane::runtime
