/*
 * Renders the JavaScript that routes a call and publishes it through Twilio's Serverless API. The
 * deployment works down a chain of resources that build on one another: service, environment and
 * function, then version, build and deployment. Its lasting state is the account, which a
 * successful save replaces, so the local copy of the resources is read again before a new SID is
 * used. Recorded SIDs let a later run resume where an earlier one stopped, and the digest, saved
 * last, marks the chain as finished.
 */
#include "telephony/sip/provision/function.hpp"

#include "json/escape.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "telephony/sip/provision/helpers.hpp"
#include "telephony/sip/provision/record.hpp"
#include "telephony/sip/provision/resources.hpp"

namespace corvane::telephony::provision {

namespace texts {
// clang-format off
CORVANE_TEXT(kLabelService, "provision.function.service",
             "Serviciul Twilio Functions", "Twilio Functions service", "Servizio Twilio Functions",
             "Servicio Twilio Functions");
CORVANE_TEXT(kLabelEnvironment, "provision.function.environment",
             "Mediul funcției", "Function environment", "Ambiente della funzione", "Entorno de la función");
CORVANE_TEXT(kLabelFunction, "provision.function.function",
             "Funcția", "The function", "La funzione", "La función");
CORVANE_TEXT(kLabelVersion, "provision.function.version",
             "Codul funcției", "Function code", "Codice della funzione", "Código de la función");
CORVANE_TEXT(kLabelBuild, "provision.function.build",
             "Build-ul funcției", "Function build", "Build della funzione", "Build de la función");
CORVANE_TEXT(kLabelDeployment, "provision.function.deployment",
             "Publicarea funcției", "Function deployment", "Pubblicazione della funzione",
             "Publicación de la función");
CORVANE_TEXT(kNoFunctionDomain, "provision.function.no_domain",
             "Twilio nu a întors domeniul funcției.", "Twilio didn't return the function's domain.",
             "Twilio non ha restituito il dominio della funzione.", "Twilio no ha devuelto el dominio de la función.");
CORVANE_TEXT(kBuildFailed, "provision.function.build_failed",
             "Build-ul funcției Twilio a eșuat (vezi Twilio Console → Functions).",
             "The Twilio function build failed (see Twilio Console → Functions).",
             "La build della funzione Twilio non è riuscita (vedi Twilio Console → Functions).",
             "La build de la función de Twilio ha fallado (consulta Twilio Console → Functions).");
CORVANE_TEXT(kBuildTimeout, "provision.function.build_timeout",
             "Build-ul funcției Twilio nu s-a terminat în 3 minute. Reîncearcă.",
             "The Twilio function build didn't finish within 3 minutes. Try again.",
             "La build della funzione Twilio non è terminata entro 3 minuti. Riprova.",
             "La build de la función de Twilio no ha terminado en 3 minutos. Vuelve a intentarlo.");
CORVANE_TEXT(kAlreadyPublished, "provision.function.already_published",
             "deja publicată (https://{}{})", "already published (https://{}{})", "già pubblicata (https://{}{})",
             "ya publicada (https://{}{})");
CORVANE_TEXT(kPublished, "provision.function.published",
             "publicată la https://{}{}", "published at https://{}{}", "pubblicata su https://{}{}",
             "publicada en https://{}{}");
// clang-format on
}  // namespace texts

namespace {

using twilio::Async;
using Form = std::vector<std::pair<std::string, std::string>>;

// The template around the four values; every byte is part of the digest.
constexpr std::string_view kHead =
    "// Corvane: apelurile numerelor Twilio ajung prin SIP la aplicația Corvane înregistrată\n"
    "// (fără tunel). Generat de aplicație; modificările se pierd la următoarea conectare.\n";
// The fixed body reads SIP_URI, RING_TIMEOUT and FUNCTION_PATH, which the renderer declares above
// it. The first request for a call answers with a Dial to the SIP address; when that Dial ends,
// Twilio requests the action address with step=after and DialCallStatus. The fallback number fb
// travels in that address and is dropped unless it is a plus, a digit from 1 to 9 and 6 to 14 more
// digits. esc must replace the ampersand first, or the entities it has just written would be
// escaped again.
constexpr std::string_view kHelpers = R"JS(
function esc(value) {
  return String(value)
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;");
}

function reply(callback, twiml) {
  const doc = '<?xml version="1.0" encoding="UTF-8"?><Response>' + twiml + "</Response>";
  if (typeof Twilio !== "undefined" && Twilio.Response) {
    const response = new Twilio.Response();
    response.appendHeader("Content-Type", "text/xml");
    response.setBody(doc);
    return callback(null, response);
  }
  return callback(null, doc);
}

exports.handler = function (context, event, callback) {
  const param = (name) => (event && event[name] !== undefined && event[name] !== null ? String(event[name]) : "");
  const fb = /^\+[1-9][0-9]{6,14}$/.test(param("fb")) ? param("fb") : "";
  if (param("step") === "after") {
    // Apel preluat de agent și încheiat: nimic de făcut. Altfel (aplicația oprită, respins,
    // fără răspuns): numărul de rezervă sau respingere.
    const status = param("DialCallStatus");
    if (status === "completed" || status === "answered") return reply(callback, "");
    return reply(callback, fb ? "<Dial>" + esc(fb) + "</Dial>" : '<Reject reason="busy"/>');
  }
  // ForwardedFrom: pus de Twilio doar la apelurile redirecționate, dacă operatorul care redirecționează
  // îl transmite. Lipsă = apel direct: antetul nu se mai trimite (nu riscăm un antet SIP gol).
  const forwardedFrom = param("ForwardedFrom").slice(0, 32);
  let headers =
    "X-Corvane-ParentSid=" + encodeURIComponent(param("CallSid")) +
    "&X-Corvane-To=" + encodeURIComponent(param("To")) +
    "&X-Corvane-From=" + encodeURIComponent(param("From"));
  if (forwardedFrom) headers += "&X-Corvane-ForwardedFrom=" + encodeURIComponent(forwardedFrom);
  const action = FUNCTION_PATH + "?step=after" + (fb ? "&fb=" + encodeURIComponent(fb) : "");
  return reply(
    callback,
    '<Dial answerOnBridge="true" timeout="' + RING_TIMEOUT + '" action="' + esc(action) + '">' +
      "<Sip>" + esc(SIP_URI + "?" + headers) + "</Sip></Dial>"
  );
};
)JS";

std::string service_url(const twilio::TwilioServerlessClient& c, std::string_view path = {}) {
  std::string url = c.serverless_base + "/v1/Services";
  url += path;
  return url;
}

// One path part for a recorded SID, slash included. A missing SID is read as empty text, so it
// must be recorded before the address is used.
std::string segment(const std::optional<std::string>& sid) {
  return "/" + twilio::twilio_path_segment(sid.value_or(""));
}

}  // namespace

std::string twilio_function_source_render(std::string_view user, std::string_view domain, int ring_timeout_s,
                                          std::string_view path) {
  std::string out(kHead);
  out += "const SIP_URI = " + json::quoted("sip:" + std::string(user) + "@" + std::string(domain)) + ";\n";
  out += "const RING_TIMEOUT = " + std::to_string(ring_timeout_s) + ";\n";
  out += "const FUNCTION_PATH = " + json::quoted(path) + ";\n";
  out += kHelpers;
  return out;
}

// Both the deployment and twilio_function_outdated hash this text, so changing a default used here
// makes functions already deployed count as outdated.
std::string twilio_function_source(std::string_view domain) {
  return twilio_function_source_render(kSipUser, domain, kRingTimeoutS, kFunctionPath);
}

std::string twilio_function_address(std::string_view function_domain) {
  return "https://" + std::string(function_domain) + std::string(kFunctionPath);
}

Async<Result<std::string>> twilio_function_deploy(runtime::Runtime& rt, twilio::TwilioServerlessClient client,
                                                  SipAccount& account) {
  const auto db = client.db;
  // A copy, not a view: the saves below replace the account, and r keeps the old values until it
  // is assigned again.
  TwilioSipResources r = account.config.twilio.value_or(TwilioSipResources{});
  if (!r.domain_name) co_return app_error_new(codes::internal, "domeniul lipsește");
  const std::string source = twilio_function_source(*r.domain_name);
  const std::string digest = sha256_hex(source);

  // The service: kept while Twilio has it, else made anew (which forgets
  // everything deployed in the old one).
  bool service_ok = false;
  if (r.service_sid) {
    auto check = twilio_resource_exists(client.rest, service_url(client, segment(r.service_sid)),
                                        texts::kLabelService);
    auto exists = co_await std::move(check);
    // An error other than a missing resource stops here; taking it for a missing one would create
    // a second service while the recorded one may still exist.
    if (!exists) co_return std::move(exists).error();
    service_ok = exists.value();
  }
  if (!service_ok) {
    // Twilio wants a UniqueName that no other service of the account bears, hence the random end,
    // for example corvane-3fa9c1.
    std::string unique = "corvane-" + short_random_suffix();
    Form form{{"UniqueName", unique}, {"FriendlyName", "Corvane"}, {"IncludeCredentials", "false"},
              {"UiEditable", "false"}};
    auto post = twilio::twilio_post_form_json(client.rest, service_url(client), std::move(form), texts::kLabelService);
    auto made = co_await std::move(post);
    if (!made) co_return std::move(made).error();
    auto sid = twilio_sid_of(made.value());
    if (!sid) co_return std::move(sid).error();
    // The lambda owns copies of the SID and the name because it runs later, on a blocking thread.
    // If the save fails, deleting the new service is attempted, so that it does not stay at Twilio
    // unrecorded.
    auto save = account_record_created(
        rt, db, account,
        [sid = sid.value(), unique](db::DbLock& d, const SipAccount& a) {
          return sip_account_set_service(d, a, sid, unique);
        },
        client.rest, service_url(client, "/" + twilio::twilio_path_segment(sid.value())), texts::kLabelService);
    Status saved = co_await std::move(save);
    if (!saved) co_return std::move(saved).error();
  }

  // Read again because a new service changed the account, and SIDs from the old service must not
  // be used under the new one.
  r = account.config.twilio.value_or(TwilioSipResources{});
  // The digest is saved after the deployment, so a match means the whole chain once ran to its
  // end. The domain is required as well, since the answer shows it.
  if (r.code_hash && *r.code_hash == digest && r.function_domain) {
    co_return i18n::tr(texts::kAlreadyPublished, *r.function_domain, kFunctionPath);
  }
  const std::string service = service_url(client, segment(r.service_sid));

  // The environment supplies both the SID that the deployment needs and the function's public host
  // name; if either is missing, one is created.
  if (!r.environment_sid || !r.function_domain) {
    auto post = twilio::twilio_post_form_json(client.rest, service + "/Environments",
                                              Form{{"UniqueName", "production"}}, texts::kLabelEnvironment);
    auto made = co_await std::move(post);
    if (!made) co_return std::move(made).error();
    auto sid = twilio_sid_of(made.value());
    if (!sid) co_return std::move(sid).error();
    const std::string url = service + "/Environments/" + twilio::twilio_path_segment(sid.value());
    auto domain = json_text_member(made.value(), "domain_name");
    // Without a domain no function address can be formed. The environment is not recorded yet, so
    // its deletion is tried here; a later run would know nothing of it and would ask for another
    // one named production in the same service.
    if (!domain) {
      auto drop = drop_unrecorded(client.rest, url, texts::kLabelEnvironment);
      co_await std::move(drop);
      co_return app_error_with_message(codes::provider, i18n::tr(texts::kNoFunctionDomain));
    }
    auto save = account_record_created(
        rt, db, account,
        [sid = sid.value(), d = *domain](db::DbLock& lock, const SipAccount& a) {
          return sip_account_set_environment(lock, a, sid, d);
        },
        client.rest, url, texts::kLabelEnvironment);
    Status saved = co_await std::move(save);
    if (!saved) co_return std::move(saved).error();
    r = account.config.twilio.value_or(TwilioSipResources{});
  }

  // A recorded function is reused; a changed source becomes a new version under it, not a second
  // function.
  if (!r.function_sid) {
    auto post = twilio::twilio_post_form_json(client.rest, service + "/Functions",
                                              Form{{"FriendlyName", std::string(kSipUser)}}, texts::kLabelFunction);
    auto made = co_await std::move(post);
    if (!made) co_return std::move(made).error();
    auto sid = twilio_sid_of(made.value());
    if (!sid) co_return std::move(sid).error();
    auto save = account_record_created(
        rt, db, account,
        [sid = sid.value()](db::DbLock& lock, const SipAccount& a) { return sip_account_set_function(lock, a, sid); },
        client.rest, service + "/Functions/" + twilio::twilio_path_segment(sid.value()), texts::kLabelFunction);
    Status saved = co_await std::move(save);
    if (!saved) co_return std::move(saved).error();
    r = account.config.twilio.value_or(TwilioSipResources{});
  }

  // A new version of the source: the text fields first, then the file.
  HttpMultipart upload;
  // Protected visibility makes Twilio check its own signature on requests to the function. Path
  // must be the same constant that twilio_function_address and the source's action address use, or
  // calls would be sent to a path the function does not serve.
  upload.text("Path", std::string(kFunctionPath))
      .text("Visibility", "protected")
      .file("Content", std::string(kFunctionFileName), "application/javascript", source);
  std::string version_url = client.upload_base + "/v1/Services" + segment(r.service_sid) + "/Functions" +
                            segment(r.function_sid) + "/Versions";
  // The multipart request returns plain text, so the JSON is parsed here, and a malformed body
  // becomes an unexpected-answer error.
  auto send = twilio::twilio_request_text(client.rest, HttpRequest::post(std::move(version_url)).multipart(upload),
                                          texts::kLabelVersion);
  auto sent = co_await std::move(send);
  if (!sent) co_return std::move(sent).error();
  auto version = json::parse(sent.value());
  if (!version) co_return twilio::twilio_unexpected_error(texts::kLabelVersion, version.error().message);
  auto version_sid = twilio_sid_of(version.value());
  if (!version_sid) co_return std::move(version_sid).error();

  // A version serves no calls by itself: the build packs it for the Node runtime, and the
  // deployment then puts that build into the environment.
  auto build_post = twilio::twilio_post_form_json(
      client.rest, service + "/Builds",
      Form{{"FunctionVersions", version_sid.value()}, {"Runtime", std::string(kFunctionRuntime)}},
      texts::kLabelBuild);
  auto build = co_await std::move(build_post);
  if (!build) co_return std::move(build).error();
  auto build_sid = twilio_sid_of(build.value());
  if (!build_sid) co_return std::move(build_sid).error();
  // Taken after Twilio accepted the build, so the time spent uploading does not count towards the
  // limit.
  const runtime::TimePoint started = rt.clock().now();

  // The build runs at Twilio; its status is asked every poll interval.
  const std::string status_url = service + "/Builds/" + twilio::twilio_path_segment(build_sid.value()) + "/Status";
  // Asks first and sleeps afterwards, so a finished build costs no wait. The limit is checked
  // after the status, so a completion seen late still counts. Were the limit 180 s and the
  // interval 5 s, an unfinished answer at exactly 180 s would sleep once more, and one at 185 s
  // would give up.
  for (;;) {
    auto poll = twilio::twilio_get_json(client.rest, status_url, texts::kLabelBuild);
    auto answer = co_await std::move(poll);
    if (!answer) co_return std::move(answer).error();
    // A missing or non-text status becomes empty and, like other unknown words, is treated as a
    // build still running; the time limit ends such a wait.
    const std::string status = json_text_member(answer.value(), "status").value_or("");
    if (status == "completed") break;
    if (status == "failed") co_return app_error_with_message(codes::provider, i18n::tr(texts::kBuildFailed));
    if (rt.clock().now() - started > client.build_wait_limit) {
      co_return app_error_with_message(codes::timeout, i18n::tr(texts::kBuildTimeout));
    }
    co_await runtime::sleep_for(rt.clock(), client.build_poll_interval);
  }

  auto deploy = twilio::twilio_post_form_json(client.rest,
                                              service + "/Environments" + segment(r.environment_sid) + "/Deployments",
                                              Form{{"BuildSid", build_sid.value()}}, texts::kLabelDeployment);
  auto deployed = co_await std::move(deploy);
  if (!deployed) co_return std::move(deployed).error();

  // Saved once the deployment has succeeded: an earlier failure leaves the digest unmatched, and
  // the next run repeats version, build and deployment. account_record has no deletion attached,
  // so a failed save leaves the live build in place.
  auto save = account_record(rt, db, account, [sid = build_sid.value(), digest](db::DbLock& lock, const SipAccount& a) {
    return sip_account_set_build(lock, a, sid, digest);
  });
  Status saved = co_await std::move(save);
  if (!saved) co_return std::move(saved).error();
  co_return i18n::tr(texts::kPublished, *r.function_domain, kFunctionPath);
}

}  // namespace corvane::telephony::provision
