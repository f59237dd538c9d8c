/*
 * Writes call history to a CSV file in two layers. csv_call_of first cuts each call record down to
 * the fields the file shows, and calls_csv_write then turns those into text, one record at a time.
 * Record joins the fields through csv_field_append, which decides on the apostrophe and the
 * quotes, and the finished line goes to CsvFile, which gathers bytes and hands them to the system
 * in larger blocks. The column order lives in two places that must agree: the header list and the
 * sequence of field calls for a row. Call close on the CsvFile afterwards to learn of a late
 * failure, since the destructor can't report one.
 */
#include "commands/calls/csv.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "db/calls_list.hpp"
#include "i18n/language.hpp"
#include "i18n/text.hpp"
#include "base/app_error.hpp"
#include "util/datetime.hpp"

namespace corvane::commands {

namespace texts {
// After the key, the wordings come in the order Romanian, English, Italian, Spanish. A new column
// needs its text here, an entry in header_texts and a field call at the same position in
// calls_csv_write.
CORVANE_TEXT(kCsvId, "calls_csv.id", "ID", "ID", "ID", "ID");
CORVANE_TEXT(kCsvDate, "calls_csv.date", "Data", "Date", "Data", "Fecha");
CORVANE_TEXT(kCsvCaller, "calls_csv.caller", "Număr apelant", "Caller number", "Numero del chiamante",
             "Número de quien llama");
CORVANE_TEXT(kCsvCallerCalls, "calls_csv.caller_calls", "Apeluri de la acest număr", "Calls from this number",
             "Chiamate da questo numero", "Llamadas desde este número");
CORVANE_TEXT(kCsvCalled, "calls_csv.called", "Număr apelat", "Called number", "Numero chiamato", "Número llamado");
CORVANE_TEXT(kCsvForwarded, "calls_csv.forwarded", "Redirecționat de la", "Forwarded from", "Inoltrata da",
             "Desviada desde");
CORVANE_TEXT(kCsvAgent, "calls_csv.agent", "Agent", "Agent", "Agente", "Agente");
CORVANE_TEXT(kCsvEngine, "calls_csv.engine", "Motor", "Engine", "Motore", "Motor");
CORVANE_TEXT(kCsvSource, "calls_csv.source", "Sursă", "Source", "Origine", "Origen");
CORVANE_TEXT(kCsvStatus, "calls_csv.status", "Rezultat", "Outcome", "Esito", "Resultado");
CORVANE_TEXT(kCsvVerdict, "calls_csv.verdict", "Verdict", "Verdict", "Verdetto", "Veredicto");
CORVANE_TEXT(kCsvVerdictReason, "calls_csv.verdict_reason", "Motivul verdictului", "Verdict reason",
             "Motivo del verdetto", "Motivo del veredicto");
CORVANE_TEXT(kCsvDuration, "calls_csv.duration", "Durată (s)", "Duration (s)", "Durata (s)", "Duración (s)");
CORVANE_TEXT(kCsvCost, "calls_csv.cost", "Cost (USD)", "Cost (USD)", "Cost (USD)", "Cost (USD)");
CORVANE_TEXT(kCsvSummary, "calls_csv.summary", "Rezumat", "Summary", "Riepilogo", "Resumen");

CORVANE_TEXT(kCsvModeHybrid, "calls_csv.mode_hybrid", "Hibrid", "Hybrid", "Ibrido", "Híbrido");
CORVANE_TEXT(kCsvModeLocal, "calls_csv.mode_local", "Local", "Local", "Locale", "Local");
CORVANE_TEXT(kCsvModeCloud, "calls_csv.mode_cloud", "Cloud", "Cloud", "Cloud", "Cloud");

CORVANE_TEXT(kCsvSourceTwilio, "calls_csv.source_twilio", "Telefon (Twilio)", "Phone (Twilio)", "Telefono (Twilio)",
             "Teléfono (Twilio)");
CORVANE_TEXT(kCsvSourceSip, "calls_csv.source_sip", "Telefon (SIP)", "Phone (SIP)", "Telefono (SIP)",
             "Teléfono (SIP)");
CORVANE_TEXT(kCsvSourceTestVoice, "calls_csv.source_test_voice", "Test vocal", "Voice test", "Prova vocale",
             "Prueba de voz");
CORVANE_TEXT(kCsvSourceTestChat, "calls_csv.source_test_chat", "Test chat", "Chat test", "Prova in chat",
             "Prueba en chat");

CORVANE_TEXT(kCsvStatusLive, "calls_csv.status_live", "În apel", "On a call", "In chiamata", "En llamada");
CORVANE_TEXT(kCsvStatusResolved, "calls_csv.status_resolved", "Rezolvat", "Resolved", "Risolta", "Resuelta");
CORVANE_TEXT(kCsvStatusTransferred, "calls_csv.status_transferred", "Transferat", "Transferred", "Trasferita",
             "Transferida");
CORVANE_TEXT(kCsvStatusError, "calls_csv.status_error", "Eroare", "Error", "Errore", "Error");
CORVANE_TEXT(kCsvStatusHangup, "calls_csv.status_hangup", "Închis de client", "Caller hung up",
             "Chiusa dal chiamante", "Colgada por quien llama");
}  // namespace texts

namespace {

// Written to the file directly, not as part of the first field. Spreadsheet programs use it to
// recognise UTF-8; without it accented letters may be read in a local code page.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The order here is the column order. Nothing ties it to the field calls in calls_csv_write, so
// moving an entry in one place alone puts values under the wrong header.
const std::array<const i18n::Text*, 15>& header_texts() {
  static const std::array<const i18n::Text*, 15> h = {
      &texts::kCsvId,       &texts::kCsvDate,     &texts::kCsvCaller,        &texts::kCsvCallerCalls,
      &texts::kCsvCalled,   &texts::kCsvForwarded, &texts::kCsvAgent,        &texts::kCsvEngine,
      &texts::kCsvSource,   &texts::kCsvStatus,   &texts::kCsvVerdict,       &texts::kCsvVerdictReason,
      &texts::kCsvDuration, &texts::kCsvCost,     &texts::kCsvSummary};
  return h;
}

const i18n::Text& mode_text(EngineMode m) {
  switch (m) {
    case EngineMode::hybrid: return texts::kCsvModeHybrid;
    case EngineMode::local: return texts::kCsvModeLocal;
    case EngineMode::cloud: return texts::kCsvModeCloud;
  }
  // Reached only by a value outside the enumerators above. The switch has no default, which lets
  // the compiler warn when a new enumerator isn't handled.
  return texts::kCsvModeHybrid;
}

const i18n::Text& source_text(CallSource s) {
  switch (s) {
    case CallSource::twilio: return texts::kCsvSourceTwilio;
    case CallSource::sip: return texts::kCsvSourceSip;
    case CallSource::test_voice: return texts::kCsvSourceTestVoice;
    case CallSource::test_chat: return texts::kCsvSourceTestChat;
  }
  return texts::kCsvSourceTwilio;
}

const i18n::Text& status_text(CallStatus s) {
  switch (s) {
    case CallStatus::live: return texts::kCsvStatusLive;
    case CallStatus::resolved: return texts::kCsvStatusResolved;
    case CallStatus::transferred: return texts::kCsvStatusTransferred;
    case CallStatus::error: return texts::kCsvStatusError;
    case CallStatus::hangup: return texts::kCsvStatusHangup;
  }
  return texts::kCsvStatusLive;
}

// Call it right after the failed system call: any library call in between may change errno.
std::error_code last_error() { return {errno, std::system_category()}; }

// The result points into the optional's string, so it must not outlive it. A missing value and an
// empty string both become an empty field.
std::string_view opt_text(const std::optional<std::string>& s) { return s ? std::string_view(*s) : std::string_view(); }

// One record: the fields joined by commas, then a line feed.
class Record {
 public:
  // Clearing keeps the string's capacity, so rows can reuse one string. It also means that only
  // one Record at a time may use a given string.
  explicit Record(std::string& out) : out_(out) { out_.clear(); }
  void field(std::string_view text) {
    // A flag is needed because an empty first field adds nothing to out_: the fields "" and "a"
    // must give ",a", which a test for an empty string would get wrong.
    if (!first_) out_ += ',';
    first_ = false;
    csv_field_append(out_, text);
  }
  // The view is into the shared string and holds only until the next Record clears it, so write it
  // out first.
  std::string_view end() {
    out_ += '\n';
    return out_;
  }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace

// write keeps the buffer within kBufferBytes, so this one reservation is enough for the life of
// the file.
CsvFile::CsvFile(int fd) : fd_(fd) { buffer_.reserve(kBufferBytes); }

// The source is left with -1, so its destructor neither flushes nor closes the descriptor that now
// belongs to the new object.
CsvFile::CsvFile(CsvFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)) {}

// An error from this last flush is lost. After close the descriptor is -1 and nothing happens
// here.
CsvFile::~CsvFile() {
  if (fd_ >= 0) {
    (void)flush();
    ::close(fd_);
  }
}

Result<CsvFile> CsvFile::create(const std::string& path) {
  // O_CLOEXEC keeps the descriptor from being inherited by programs the process starts. The mode
  // applies only to a newly created file and is narrowed by the umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return app_error_from_io(last_error());
  return CsvFile(fd);
}

// The system may accept fewer bytes than asked. If 5000 of 8192 go out, the view is advanced by
// 5000 and the loop tries the remaining 3192.
std::error_code CsvFile::write_out(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      // A signal interrupted the call before anything was written, so the same bytes are tried
      // again.
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code CsvFile::write(std::string_view bytes) {
  if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
  // With 8000 bytes waiting, 192 more still fit exactly, while 300 more would make 8300 and force
  // a flush first. Flushing before a direct write also keeps the bytes in order.
  if (buffer_.size() + bytes.size() > kBufferBytes) {
    if (auto ec = flush()) return ec;
  }
  // What can't fit an empty buffer goes out directly.
  if (bytes.size() >= kBufferBytes) return write_out(bytes);
  buffer_.append(bytes);
  return {};
}

std::error_code CsvFile::flush() {
  if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
  if (buffer_.empty()) return {};
  auto ec = write_out(buffer_);
  // What failed to go out is dropped: the file keeps what was written.
  buffer_.clear();
  return ec;
}

std::error_code CsvFile::close() {
  if (fd_ < 0) return {};
  std::error_code ec = flush();
  // The descriptor is given up before the result is known, so a failed close is never repeated on
  // a number the system may have reused. A flush error takes precedence over a close error.
  if (::close(std::exchange(fd_, -1)) != 0 && !ec) ec = last_error();
  return ec;
}

// The record is taken by value so its strings can be moved out; pass it with std::move to avoid
// copying them.
CsvCall csv_call_of(CallRecord v, std::optional<std::uint64_t> caller_calls) {
  return CsvCall{.id = std::move(v.id),
                 .started_at = v.started_at,
                 .from_number = std::move(v.from_number),
                 .caller_calls = caller_calls,
                 .to_number = std::move(v.to_number),
                 .forwarded_from = std::move(v.forwarded_from),
                 .agent_name = std::move(v.agent_name),
                 .mode = v.mode,
                 .source = v.source,
                 .status = v.status,
                 .outcome = v.outcome,
                 .outcome_reason = std::move(v.outcome_reason),
                 .duration_ms = v.duration_ms,
                 .cost_usd = v.cost_usd,
                 .summary = std::move(v.summary)};
}

bool csv_field_is_formula(std::string_view f) {
  if (f.empty()) return false;
  switch (f[0]) {
    case '=':
    case '@':
    case '\t':
    case '\r': return true;
    case '+':
    // The size is tested first, so a lone "+" or "-" counts as a formula without reading past the
    // end. Only the second character matters: "-3+A1" is not taken for one.
    case '-': return f.size() < 2 || f[1] < '0' || f[1] > '9';
    default: return false;
  }
}

void csv_field_append(std::string& out, std::string_view field) {
  // Decided on the raw text, before a quote can hide its first character. The apostrophe goes
  // inside the quotes, so =SUM(1,2) is written as "'=SUM(1,2)".
  const bool formula = csv_field_is_formula(field);
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    if (formula) out += '\'';
    out.append(field);
    return;
  }
  out += '"';
  if (formula) out += '\'';
  for (char ch : field) {
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
}

// Division truncates toward zero, so negative values are first shifted to a remainder of 0 to 999.
// For -1500, q = -1 and r = -500 become -2 and 500; q is even, so the result stays -2.
std::int64_t csv_duration_seconds(std::int64_t ms) {
  std::int64_t q = ms / 1000;
  std::int64_t r = ms % 1000;
  if (r < 0) {  // floor division for negative lengths
    q -= 1;
    r += 1000;
  }
  // Testing for "not 0" also catches negative odd numbers, whose remainder is -1: -2500 becomes q
  // = -3, r = 500 and rounds to -2.
  if (r > 500 || (r == 500 && q % 2 != 0)) ++q;
  return q;
}

Status calls_csv_write(CsvFile& out, const std::vector<CsvCall>& views, std::int32_t tz_offset_min) {
  // Read once, so the headers and the enum words picked with it stay in one language for the whole
  // export.
  const std::uint8_t lang = ui_language_current();
  if (auto ec = out.write(kByteOrderMark)) return app_error_from_io(ec);

  std::string line;
  auto put = [&](std::string_view record) -> Status {
    if (auto ec = out.write(record)) return app_error_from_csv(ec.message());
    return {};
  };
  {
    // The block ends this Record before the rows start using the same string.
    Record header(line);
    for (const i18n::Text* t : header_texts()) header.field(i18n::pick(*t, lang));
    CV_CHECK(put(header.end()));
  }
  std::string number;
  for (const CsvCall& c : views) {
    Record r(line);
    r.field(c.id);
    r.field(format_datetime_local(c.started_at, tz_offset_min));
    r.field(opt_text(c.from_number));
    // Cleared before each use so that a missing value gives an empty field instead of the previous
    // number. A real zero is still written as 0.
    number.clear();
    if (c.caller_calls) fmt::format_to(std::back_inserter(number), "{}", *c.caller_calls);
    r.field(number);
    r.field(opt_text(c.to_number));
    r.field(opt_text(c.forwarded_from));
    r.field(c.agent_name);
    r.field(c.mode ? i18n::pick(mode_text(*c.mode), lang) : std::string_view());
    r.field(i18n::pick(source_text(c.source), lang));
    r.field(i18n::pick(status_text(c.status), lang));
    r.field(db::call_outcome_label(c.outcome));
    r.field(opt_text(c.outcome_reason));
    number.clear();
    if (c.duration_ms) fmt::format_to(std::back_inserter(number), "{}", csv_duration_seconds(*c.duration_ms));
    r.field(number);
    number.clear();
    // Four decimals with a point as separator, whatever the locale: 0.01234 gives 0.0123.
    if (c.cost_usd) fmt::format_to(std::back_inserter(number), "{:.4f}", *c.cost_usd);
    r.field(number);
    r.field(opt_text(c.summary));
    CV_CHECK(put(r.end()));
  }
  // Rows may still be waiting in the buffer, and their write errors show up only here. The file
  // stays open for the caller to close.
  if (auto ec = out.flush()) return app_error_from_io(ec);
  return {};
}

}  // namespace corvane::commands
