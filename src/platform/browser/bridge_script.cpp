/*
 * Holds the JavaScript that gives a page window.corvaneBridge and the two functions that serve it:
 * one completes the script, the other puts its tag into an HTML page. In the page, a call to
 * invoke() first goes through connect(), which opens the socket only after proves() has checked
 * the address against the page's key; callers share that one attempt through `opened`. Each
 * command then waits in `pending` under its id until a reply with the same id settles it, while
 * events go to the listeners by name. When the socket closes, the waiting commands are rejected
 * and watch() tries connect() again, once a second after a failure.
 */
#include "platform/browser/bridge_script.hpp"

#include <cstdint>
#include <utility>

#include <nlohmann/json.hpp>

#include "i18n/language.hpp"
#include "i18n/text.hpp"

namespace corvane::shell {

// Shown when the address has proved the key but the WebSocket closes before its onopen ran, so
// `up` is still false in onclose. The rejection reaches whoever awaited connect(), invoke()
// included, and watch() keeps trying. A proof that fails earlier never gets here: connect() then
// throws the text named after the connection state.
CORVANE_TEXT(kBridgeFailed, "shell.bridge_failed",
             "Legătura cu Corvane nu s-a putut deschide.",
             "The connection to Corvane couldn't be opened.",
             "Non è stato possibile aprire la connessione a Corvane.",
             "No se pudo abrir la conexión con Corvane.");
// Goes to every command in `pending`, and to every `late` promise in `left`, when the socket
// closes. It doesn't say whether the command ran: the answer was bound to that one socket session
// and can't arrive over the next. Ids come from `next`, which keeps counting across reconnections,
// so a reply on a new socket can't settle an older command by mistake.
CORVANE_TEXT(kBridgeClosed, "shell.bridge_closed",
             "Legătura cu Corvane s-a închis.",
             "The connection to Corvane was closed.",
             "La connessione a Corvane si è chiusa.",
             "La conexión con Corvane se cerró.");
// Belongs to the state "lost", which proves() leads to by returning null: the fetch failed or took
// over 4000 ms, the session header wasn't "proof", or the proof wasn't whole hexadecimal bytes. An
// upload whose proof fails also uses it when the state isn't one of the three that down() counts,
// because states such as "open" have no text here.
CORVANE_TEXT(kBridgeLost, "shell.bridge_lost",
             "Corvane nu răspunde.",
             "Corvane isn't answering.",
             "Corvane non risponde.",
             "Corvane no responde.");
// Belongs to the state "restarted": the program answered, but its proof doesn't verify under the
// page's key. start() draws a new random token each time, so a page holding key A that asks a
// program now holding key B gets false, and downState() picks this since its token isn't empty.
// Asking again can't cure it; the page needs the new key, through reopen() or the address
// fragment.
CORVANE_TEXT(kBridgeRestarted, "shell.bridge_restarted",
             "Corvane a fost repornit: deschide adresa nouă pe care a afișat-o la pornire.",
             "Corvane was restarted: open the new address it printed when it started.",
             "Corvane è stato riavviato: apri il nuovo indirizzo che ha mostrato all'avvio.",
             "Corvane se ha reiniciado: abre la dirección nueva que mostró al iniciarse.");
// Belongs to the state "keyless": the program answered with a well-formed proof, but the page's
// token is empty, so proves() returns false without verifying. This happens in a tab opened at the
// bare address with no key in its sessionStorage. If nothing answers, the result is null, which
// downState() tests first, so such a page shows "lost" instead.
CORVANE_TEXT(kBridgeKeyless, "shell.bridge_keyless",
             "Deschide adresa pe care a afișat-o Corvane la pornire, cu cheia de la capătul ei.",
             "Open the address Corvane printed when it started, with the key at its end.",
             "Apri l'indirizzo che Corvane ha mostrato all'avvio, con la chiave alla fine.",
             "Abre la dirección que Corvane mostró al iniciarse, con la clave al final.");
// The error each command ends with when the page calls leave(). Nothing is sent to the program, so
// the command isn't cancelled, and the text has to leave open that it may still happen. The entry
// moves from `pending` to `left` under the same id; a reply that comes later finds it there and
// settles the `late` promise carried by this error.
CORVANE_TEXT(kBridgeLeft, "shell.bridge_left",
             "Nu mai aștepți; Corvane o poate face totuși când răspunde",
             "You stopped waiting; Corvane may still carry it out when it answers",
             "Hai smesso di attendere; Corvane potrebbe comunque eseguirlo quando risponde",
             "Dejaste de esperar; Corvane aún puede llevarlo a cabo cuando responda");
// The braces are filled in the page by text(), with the name of the chosen file, so they must
// reach the script unfilled. Used when the request itself fails, or when the answer is refused
// without a JSON record that has a message: a plain "unauthorized" doesn't parse as JSON and ends
// here, while a record with its own message is thrown as it came.
CORVANE_TEXT(kUploadFailed, "shell.upload_failed",
             "Fișierul „{}” nu a putut fi încărcat.",
             "The file \"{}\" couldn't be uploaded.",
             "Non è stato possibile caricare il file \"{}\".",
             "No se pudo subir el archivo \"{}\".");

namespace {

// The page side of the bridge in browser mode: the same window.corvaneBridge
// as the desktop window, carried over the /ipc WebSocket. The token comes
// from the address fragment and is kept out of the visible address.
constexpr std::string_view kBridgeScript = R"JS((() => {
  if (window.corvaneBridge) return;
  // An address Corvane printed ends in its key (#t=…); one the page opened
  // for itself after a restart may carry the route to show (&at=…) and the
  // unsaved work it held (&draft=…). The key and the work are taken out of
  // the visible address at once.
  const KEY = /^[0-9a-f]{64}$/;
  const fragment = () => new URLSearchParams(location.hash.replace(/^#/, ''));
  const routeOf = (hash) => (hash.startsWith('#/') ? hash : '');
  let route = routeOf(location.hash);
  const takeFragment = () => {
    const params = fragment();
    const key = params.get('t');
    if (key === null) return null;
    const at = params.get('at');
    if (at && at.startsWith('/')) route = '#' + at;
    const draft = params.get('draft');
    if (draft) sessionStorage.setItem('corvane.draft', draft);
    history.replaceState(history.state, '', location.pathname + location.search + route);
    return key;
  };
  const fresh = takeFragment();
  let token = (fresh !== null && KEY.test(fresh) ? fresh : '') || sessionStorage.getItem('corvane.t') || '';
  if (fresh !== null && KEY.test(fresh)) sessionStorage.setItem('corvane.t', token);
  // The bridge's own texts in the four languages, picked by the page's
  // language when shown.
  const TEXTS = /*TEXTS*/{};
  const text = (id, arg) => {
    const forms = TEXTS[id] || {};
    return (forms[document.documentElement.lang] || forms.ro || id).replace('{}', arg === undefined ? '' : arg);
  };
  const listeners = new Map();
  const pending = new Map();
  // Commands no longer waited for: the program may still carry them out,
  // and its late answer settles the `late` promise they ended with.
  const left = new Map();
  let next = 0;
  let socket = null;
  let opened = null;
  const deliver = (name, payload) => {
    const s = listeners.get(name);
    if (s) for (const fn of Array.from(s)) { try { fn(payload); } catch (e) { console.error(e); } }
  };
  // The connection as the page shows it (event "bridge:connection"):
  // "connecting" until the first answer, "open", "silent" (the socket is
  // open but the program has said nothing for a while: it hangs), "lost"
  // (nothing answers at this address as Corvane), "restarted" (Corvane
  // answers there but doesn't know this page's key: it was started again)
  // or "keyless" (the page has no key).
  let state = 'connecting';
  const setState = (now) => {
    if (state === now) return;
    state = now;
    deliver('bridge:connection', { state });
  };
  let leaving = false;
  addEventListener('pagehide', () => { leaving = true; });
  const hex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  const bytesOf = (h) => (/^(?:[0-9a-f]{2})+$/.test(h) ? new Uint8Array(h.match(/../g).map((x) => parseInt(x, 16))) : null);
  const utf8 = (s) => new TextEncoder().encode(s);
  // Whether the program at this address proves it knows a key, without the
  // key leaving the page: it answers a fresh challenge with its HMAC under
  // the key. True, false (Corvane answers but with another key), or null
  // (nothing answers, or not as Corvane).
  async function proves(key) {
    const challenge = hex(crypto.getRandomValues(new Uint8Array(32)));
    const stop = new AbortController();
    const late = setTimeout(() => stop.abort(), 4000);
    let res;
    try {
      res = await fetch(`/__corvane/session?c=${challenge}`, { cache: 'no-store', credentials: 'omit', redirect: 'error', signal: stop.signal });
    } catch {
      return null;
    } finally {
      clearTimeout(late);
    }
    if (res.headers.get('X-Corvane-Session') !== 'proof') return null;
    const proof = bytesOf(res.headers.get('X-Corvane-Proof') || '');
    if (!proof) return null;
    if (!KEY.test(key)) return false;
    try {
      const k = await crypto.subtle.importKey('raw', utf8(key), { name: 'HMAC', hash: 'SHA-256' }, false, ['verify']);
      // verify compares in constant time
      return await crypto.subtle.verify('HMAC', k, proof, utf8(challenge));
    } catch {
      return null;
    }
  }
  // What an address the browser is handed carries instead of the key: the
  // HMAC-SHA256 of the one thing it opens ("recording:" and its name, ...)
  // under the key, in hex. Good for that alone while this launch lasts, and
  // no proof of the key (a challenge is hexadecimal alone). Empty without
  // a key.
  let signing = null;
  async function capability(subject) {
    if (!KEY.test(token)) return '';
    if (!signing || signing.key !== token) {
      signing = { key: token, k: crypto.subtle.importKey('raw', utf8(token), { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']) };
    }
    return hex(new Uint8Array(await crypto.subtle.sign('HMAC', await signing.k, utf8(subject))));
  }
  const downState = (known) => (known === null ? 'lost' : token ? 'restarted' : 'keyless');
  // While the connection is down, the address is asked once a second: the
  // page connects again as soon as it proves it knows this page's key.
  let watching = false;
  function watch() {
    if (watching || leaving) return;
    watching = true;
    const look = () => {
      if (leaving) return;
      connect().then(() => { watching = false; }, () => setTimeout(look, 1000));
    };
    look();
  }
  // The time of the program's last word; it speaks every few seconds.
  let heard = 0;
  const SILENCE = 4500;
  const WAIT = 10000;
  let late = 0;
  setInterval(() => {
    const now = Date.now();
    if (socket && state === 'open' && now - heard > SILENCE) setState('silent');
    let n = 0;
    for (const [, p] of pending) if (now - p.at > WAIT) n++;
    if (n !== late) {
      late = n;
      deliver('bridge:waiting', { count: n });
    }
  }, 250);
  function openSocket() {
    return new Promise((resolve, reject) => {
      const ws = new WebSocket(`ws://${location.host}/ipc?t=${encodeURIComponent(token)}`);
      let up = false;
      ws.onopen = () => {
        up = true;
        socket = ws;
        heard = Date.now();
        resolve(ws);
        setState('open');
      };
      ws.onclose = () => {
        opened = null;
        socket = null;
        for (const [, p] of pending) p.reject({ code: 'internal', message: text('closed') });
        pending.clear();
        // their answers can't come now: whether they were carried out, the
        // page reads again once it is back; what waits for them stops
        for (const [, l] of left) l.reject({ code: 'internal', message: text('closed') });
        left.clear();
        if (!up) reject({ code: 'internal', message: text('failed') });
        watch();
      };
      // A frame holds one message, or an array of events sent close together.
      ws.onmessage = (m) => {
        heard = Date.now();
        if (state === 'silent') setState('open');
        const got = JSON.parse(m.data);
        for (const msg of Array.isArray(got) ? got : [got]) {
          if (msg.event !== undefined) {
            deliver(msg.event, msg.payload);
            continue;
          }
          const p = pending.get(msg.id);
          if (!p) {
            const late = left.get(msg.id);
            left.delete(msg.id);
            if (late) { if (msg.error) late.reject(msg.error); else late.resolve(msg.result); }
            continue;
          }
          pending.delete(msg.id);
          if (msg.error) p.reject(msg.error); else p.resolve(msg.result);
        }
      };
    });
  }
  // The socket, opened only once the address has proved it knows the key:
  // nothing, the key included, goes to a stranger holding the port.
  function connect() {
    if (opened) return opened;
    const attempt = (async () => {
      const known = await proves(token);
      if (known !== true) {
        setState(downState(known));
        throw { code: 'internal', message: text(state) };
      }
      return openSocket();
    })();
    opened = attempt;
    attempt.catch(() => {
      if (opened === attempt) opened = null;
      watch();
    });
    return attempt;
  }
  const down = () => state === 'lost' || state === 'restarted' || state === 'keyless';
  // Takes a key that the program at this address knows (from the address
  // it printed, pasted into the page). Never passed between tabs: another
  // page of this address may be a stranger's, served while Corvane was down.
  async function adopt(key) {
    if ((await proves(key)) !== true) return false;
    token = key;
    sessionStorage.setItem('corvane.t', key);
    connect().catch(() => {});
    return true;
  }
  // The printed address put into this tab's address bar changes only the
  // fragment: its key is taken as a pasted one, the route and what the page
  // holds stay.
  addEventListener('hashchange', () => {
    const key = takeFragment();
    if (key === null) {
      route = routeOf(location.hash);
      return;
    }
    if (KEY.test(key)) adopt(key);
  });
  const bridge = {
    mode: 'browser',
    invoke(cmd, args) {
      if (down() && !opened) return Promise.reject({ code: 'internal', message: text(state) });
      const id = ++next;
      return connect().then((ws) => new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject, at: Date.now() });
        ws.send(JSON.stringify({ id, cmd, args: args === undefined ? {} : args }));
      }));
    },
    listen(name, fn) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(fn);
      if (!down()) connect().catch(() => {});
      return () => { const s = listeners.get(name); if (s) s.delete(fn); };
    },
    connection() { return state; },
    // Commands waiting longer than the page waits without a word.
    waiting() { return late; },
    // Stops waiting for every command then waiting, the newer ones with
    // those that waited long (the program answers none of them meanwhile):
    // each ends with an error saying so, which carries the promise of its
    // late answer (`late`).
    leave() {
      for (const [id, p] of Array.from(pending)) {
        pending.delete(id);
        const late = new Promise((resolve, reject) => left.set(id, { resolve, reject }));
        late.catch(() => {});
        p.reject({ code: 'internal', message: text('left'), late });
      }
      late = 0;
      deliver('bridge:waiting', { count: 0 });
    },
    // An address Corvane printed: this one's with a new key is taken in
    // place (the page keeps what it shows); another is opened at the route
    // shown here, with `draft` (text) when given. False when it is no such
    // address, or its key isn't the running program's.
    reopen(address, draft) {
      let url;
      try { url = new URL(String(address).trim()); } catch { return Promise.resolve(false); }
      const key = new URLSearchParams(url.hash.replace(/^#/, '')).get('t') || '';
      if (!KEY.test(key) || !/^http:\/\/127\.0\.0\.1:\d+$/.test(url.origin)) return Promise.resolve(false);
      if (url.origin !== location.origin) {
        const there = new URLSearchParams({ t: key });
        if (route) there.set('at', route.slice(1));
        if (typeof draft === 'string' && draft) there.set('draft', draft);
        location.assign(`${url.origin}/#${there}`);
        return Promise.resolve(true);
      }
      return adopt(key);
    },
    // A recording's address carries its own capability, never the key: a
    // media element asks it again on its own (seeking, after the program
    // stopped).
    async recordingUrl(name) {
      return `/recordings/${encodeURIComponent(name)}?cap=${await capability(`recording:${name}`)}`;
    },
  };
  // The file dialogs of browser mode (absent while a dialog script answers
  // them): a chosen file is posted to the staging folder, which answers its
  // path, once the address has proved it is this page's program; a saved
  // file is fetched once as a download.
  if (/*FILES*/false) {
    bridge.files = Object.freeze({
      async upload(file) {
        if ((await proves(token)) !== true) throw { code: 'internal', message: text(down() ? state : 'lost') };
        let res;
        try {
          const cap = await capability(`upload:${file.name}`);
          res = await fetch(`/uploads?name=${encodeURIComponent(file.name)}&cap=${cap}`,
            { method: 'POST', body: file, headers: { 'Content-Type': 'application/octet-stream' } });
        } catch {
          throw { code: 'io', message: text('upload', file.name) };
        }
        const got = await res.json().catch(() => null);
        if (!res.ok || !got || typeof got.path !== 'string') {
          throw got && got.message ? got : { code: 'io', message: text('upload', file.name) };
        }
        return got.path;
      },
      async download(path) {
        const a = document.createElement('a');
        a.href = `/downloads?path=${encodeURIComponent(path)}&cap=${await capability(`download:${path}`)}`;
        a.download = path.split('/').pop();
        a.hidden = true;
        document.body.appendChild(a);
        a.click();
        a.remove();
      },
    });
  }
  Object.freeze(bridge);
  Object.defineProperty(window, 'corvaneBridge', { value: bridge });
})();
)JS";

}  // namespace

// Completes the script by replacing two marks in a copy of kBridgeScript. The shell calls it once
// at start and keeps the result, so `browser_files` is settled for the whole run: true when there
// is a staging folder and no dialog script.
std::string bridge_script(bool browser_files) {
  nlohmann::json texts = nlohmann::json::object();
  // The ids are a contract with the script: each must equal the string given to text() there.
  // "lost", "restarted" and "keyless" must also equal the state names, because the script calls
  // text(state). An id missing here raises no error; the page would show the bare id.
  const std::pair<const char*, const i18n::Text*> entries[] = {
      {"failed", &kBridgeFailed}, {"closed", &kBridgeClosed}, {"upload", &kUploadFailed},
      {"lost", &kBridgeLost},     {"restarted", &kBridgeRestarted}, {"keyless", &kBridgeKeyless},
      {"left", &kBridgeLeft}};
  for (const auto& [id, t] : entries) {
    nlohmann::json forms = nlohmann::json::object();
    // One form per language, keyed by its code, for the four language numbers 0 to 3. The page
    // looks the code up by an exact match with the lang attribute of the document and falls back
    // to the form under "ro", so lang="de" shows the Romanian text.
    for (std::uint8_t lang = 0; lang < 4; ++lang) forms[std::string(ui_language_code(lang))] = std::string(i18n::pick(*t, lang));
    texts[id] = std::move(forms);
  }
  std::string out(kBridgeScript);
  const std::string_view texts_mark = "/*TEXTS*/{}";
  // The mark takes in the empty braces after the comment, so that the object replaces them instead
  // of standing beside them. dump() escapes the quotes inside the texts, which makes the result
  // valid as a JavaScript literal. If the mark in the script is edited and no longer matches,
  // find() returns npos and replace() throws std::out_of_range.
  out.replace(out.find(texts_mark), texts_mark.size(), texts.dump());
  const std::string_view files_mark = "/*FILES*/false";
  // Turns the condition around bridge.files into a constant. With false the property is never
  // added, so a page can tell by its absence that it has no upload() and download(). The choice
  // has to be in the script text, since the bridge is frozen right after that block.
  out.replace(out.find(files_mark), files_mark.size(), browser_files ? "true" : "false");
  return out;
}

// Takes the page by value and edits that copy, so a caller can move a large body in. The shell
// uses it for answers that carry a security policy; other files go out unchanged.
std::string with_bridge_script(std::string html) {
  // Built on the first call and kept. The tag has neither async nor defer, so the browser runs the
  // bridge before it goes on to the scripts after it, which may then use window.corvaneBridge at
  // once.
  static const std::string tag = std::string("<script src=\"") + std::string(kBridgePath) + "\"></script>";
  auto head = html.find("<head>");
  // Only the exact lower-case tag without attributes matches; any other spelling takes the branch
  // below.
  if (head != std::string::npos) {
    // 6 is the length of "<head>". In "<!doctype html><head><title>" the tag is found at 15, so
    // the script goes in at 21, just before <title>.
    html.insert(head + 6, tag);
  } else {
    // With no such tag, the script becomes the very first thing in the text, which still puts it
    // ahead of every script of the page.
    html.insert(0, tag);
  }
  return html;
}

}  // namespace corvane::shell
