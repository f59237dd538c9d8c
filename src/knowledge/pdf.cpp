/*
 * Turns the bytes of a PDF into page texts by piping them through a helper process and reading
 * back its length-prefixed records. pdf_text_extract checks the file's first bytes, helper_run
 * feeds the helper and collects its output under memory, CPU and wall-clock limits, and
 * reply_parse splits that output into pages or an error text. A failure to start the helper
 * travels up as its own error. A helper that dies, exits with a failure, overruns or talks
 * nonsense yields an empty result, which the caller reports as an unreadable PDF. The one lasting
 * effect on the process is that SIGPIPE is ignored from the first run on.
 */
#include "knowledge/pdf.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <mutex>

#include "knowledge/normalize.hpp"
#include "platform/process.hpp"
#include "util/text.hpp"

#ifndef CORVANE_PDFTEXT_PATH
#error "CORVANE_PDFTEXT_PATH must name the build's PDF text helper"
#endif

namespace corvane::knowledge {

CORVANE_TEXT(kPdfNotPdf, "knowledge.pdf_not_pdf", "Fișierul nu este un PDF valid.", "The file isn't a valid PDF.",
             "Il file non è un PDF valido.", "El archivo no es un PDF válido.");
CORVANE_TEXT(kPdfPassword, "knowledge.pdf_password",
             "PDF-ul este protejat cu parolă. Salvează-l fără parolă și încarcă-l din nou.",
             "The PDF is password-protected. Save it without a password and upload it again.",
             "Il PDF è protetto da password. Salvalo senza password e caricalo di nuovo.",
             "El PDF está protegido con contraseña. Guárdalo sin contraseña y súbelo de nuevo.");
CORVANE_TEXT(kPdfUnreadable, "knowledge.pdf_unreadable",
             "PDF-ul are o structură pe care nu o putem citi. Încearcă să-l salvezi din nou („Print → Save as PDF”).",
             "The PDF has a structure we can't read. Try saving it again (“Print → Save as PDF”).",
             "Il PDF ha una struttura che non riusciamo a leggere. Prova a salvarlo di nuovo («Stampa → Salva come PDF»).",
             "El PDF tiene una estructura que no podemos leer. Prueba a guardarlo de nuevo («Imprimir → Guardar como PDF»).");
// The `{}` takes the helper's own error text, untranslated.
CORVANE_TEXT(kPdfReadError, "knowledge.pdf_read_error", "PDF-ul nu a putut fi citit: {}", "The PDF couldn't be read: {}",
             "Impossibile leggere il PDF: {}", "No se puede leer el PDF: {}");
CORVANE_TEXT(kPdfNoText, "knowledge.pdf_no_text",
             "PDF-ul nu conține text selectabil (probabil e scanat ca imagine). Folosește un PDF cu text sau trece-l întâi prin OCR.",
             "The PDF has no selectable text (it's probably scanned as an image). Use a PDF with text or run it through OCR first.",
             "Il PDF non contiene testo selezionabile (probabilmente è una scansione). Usa un PDF con testo o passalo prima con un OCR.",
             "El PDF no contiene texto seleccionable (probablemente es un escaneo). Usa un PDF con texto o pásalo antes por un OCR.");

namespace fs = std::filesystem;

fs::path pdf_helper_program() {
  return platform::program_beside_self(kPdfHelperProgram, fs::path(CORVANE_PDFTEXT_PATH));
}

PdfHelper pdf_helper_default() { return PdfHelper{pdf_helper_program()}; }

namespace {

using Clock = std::chrono::steady_clock;

// What the helper said: its pages, or its error text.
struct HelperReply {
  // In the order the records arrived. A page without text still has its entry here, because page
  // numbers are later taken from the position.
  std::vector<std::string> pages;
  // When set, the caller reports the error and ignores the pages read so far.
  std::optional<std::string> error;
};

// The helper's records; none when the output is cut off or malformed.
std::optional<HelperReply> reply_parse(std::string_view out) {
  // A record is a word, a space, a decimal length and a newline, then exactly that many bytes.
  // "page 5\nhelloend 0\n" gives one page, "hello", and then the end record. Since the length is
  // known, page text may itself hold newlines or the word "end".
  HelperReply reply;
  while (!out.empty()) {
    const std::size_t nl = out.find('\n');
    if (nl == std::string_view::npos) return std::nullopt;
    const std::string_view head = out.substr(0, nl);
    const std::size_t sp = head.find(' ');
    if (sp == std::string_view::npos) return std::nullopt;
    const std::string_view word = head.substr(0, sp);
    std::size_t len = 0;
    for (char c : head.substr(sp + 1)) {
      // The size test comes before the multiplication, so `len` is at most 2^40 when it is
      // multiplied by ten and can't overflow 64 bits.
      if (c < '0' || c > '9' || len > (std::size_t(1) << 40)) return std::nullopt;
      len = len * 10 + std::size_t(c - '0');
    }
    out.remove_prefix(nl + 1);
    // A length beyond what is left means the output was cut off inside a record.
    if (out.size() < len) return std::nullopt;
    const std::string_view text = out.substr(0, len);
    out.remove_prefix(len);
    // The end record must be the very last thing. Without it, pages received from a helper that
    // stopped halfway would pass for the whole document.
    if (word == "end") return out.empty() ? std::optional<HelperReply>(std::move(reply)) : std::nullopt;
    if (word == "page") {
      reply.pages.emplace_back(text);
    } else if (word == "error") {
      reply.error.emplace(text);
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;  // no end record
}

// One thread serves the three pipes in turn. A blocking write of a large file could wait on a
// helper that is itself waiting for its output to be read.
void nonblocking(int fd) {
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  // The -1 makes a second close harmless, and helper_run reads it as "this pipe is finished".
  fd = -1;
}

// Reads what is there; closes the descriptor at its end or on an error.
void drain(int& fd, std::string* into) {
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      // Without a target the bytes are read and dropped. They still have to be read, or a full
      // pipe would stall the helper.
      if (into) into->append(buf, std::size_t(n));
      continue;
    }
    if (n < 0 && (errno == EINTR)) continue;
    // The pipe is empty for now but still open, so the descriptor stays for the next poll.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    close_fd(fd);
    return;
  }
}

// Sets the limit on the running child from outside, which leaves this process's own limits as they
// are.
void set_limit(pid_t pid, enum __rlimit_resource resource, rlim_t soft, rlim_t hard) {
  const rlimit lim{soft, hard};
  ::prlimit(pid, resource, &lim, nullptr);
}

// The helper's standard output once it has ended; none when it died by a
// signal, exited with a failure, or ran past its time.
Result<std::optional<std::string>> helper_run(std::string_view bytes, const PdfHelper& helper) {
  // A helper that dies before reading everything must not end this process
  // through SIGPIPE.
  static std::once_flag sigpipe_once;
  // The disposition holds for the whole process. A write to a closed pipe now fails with EPIPE,
  // and the loop below answers by closing `in`.
  std::call_once(sigpipe_once, [] { ::signal(SIGPIPE, SIG_IGN); });
  platform::ChildSpec spec{helper.program, {}, std::nullopt, std::nullopt, true};
  auto child = platform::ChildProcess::spawn(spec);
  if (!child) return std::move(child).error();
  // Set before the first byte is written: the helper parses nothing until
  // it has read the whole file.
  set_limit(child->pid(), RLIMIT_AS, rlim_t(helper.address_space), rlim_t(helper.address_space));
  const auto cpu = rlim_t(helper.cpu.count());
  // At the soft limit the kernel sends SIGXCPU, at the hard one SIGKILL: with the default, after
  // 60 and 65 seconds of CPU time.
  set_limit(child->pid(), RLIMIT_CPU, cpu, cpu + 5);
  int in = child->take_stdin();
  int out = child->take_stdout();
  int err = child->take_stderr();
  nonblocking(in);
  nonblocking(out);
  nonblocking(err);
  std::string output;
  std::size_t written = 0;
  if (bytes.empty()) close_fd(in);
  const auto deadline = Clock::now() + helper.wall;
  bool timed_out = false;
  std::optional<platform::ChildExit> exit;
  // Both output pipes must have ended and the exit status must be known. An exit alone may leave
  // unread output in a pipe, and closed pipes alone don't tell success from failure.
  while (out >= 0 || err >= 0 || !exit) {
    if (!exit) exit = child->try_reap();
    if (exit && out < 0 && err < 0) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd fds[4];
    nfds_t count = 0;
    // Only open descriptors are polled, so their positions shift: once `in` is closed, `out` moves
    // from 1 to 0. A -1 marks a pipe that isn't in this round.
    int in_at = -1;
    int out_at = -1;
    int err_at = -1;
    if (in >= 0) {
      in_at = int(count);
      fds[count++] = {in, POLLOUT, 0};
    }
    if (out >= 0) {
      out_at = int(count);
      fds[count++] = {out, POLLIN, 0};
    }
    if (err >= 0) {
      err_at = int(count);
      fds[count++] = {err, POLLIN, 0};
    }
    // Wakes the poll when the helper ends. Its result isn't looked at, as the next round starts by
    // reaping anyway.
    if (!exit) fds[count++] = {child->exit_fd(), POLLIN, 0};
    const int n = ::poll(fds, count, int(std::min<long long>(left, 1000)));
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    if (in_at >= 0 && fds[in_at].revents) {
      // The helper no longer reads. Only the input is given up, since its output may still explain
      // why.
      if (fds[in_at].revents & (POLLERR | POLLHUP)) {
        close_fd(in);
      } else {
        const ssize_t w = ::write(in, bytes.data() + written, bytes.size() - written);
        // The pipe may take only part of the data, so the next write goes on from `written`.
        if (w > 0) written += std::size_t(w);
        // Closing after the last byte is what gives the helper its end of file. Kept open, the
        // helper would wait for more until the deadline.
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == bytes.size()) close_fd(in);
      }
    }
    if (out_at >= 0 && fds[out_at].revents) drain(out, &output);
    if (err_at >= 0 && fds[err_at].revents) drain(err, nullptr);
  }
  close_fd(in);
  close_fd(out);
  close_fd(err);
  // A failed poll also lands here when the helper hasn't been reaped yet.
  if (timed_out || !exit) {
    child->kill_group();
    return std::optional<std::string>{};
  }
  // The helper is done; anything it left in its group goes with it.
  child->kill_group();
  if (!exit->code || *exit->code != 0) return std::optional<std::string>{};
  return std::optional<std::string>{std::move(output)};
}

}  // namespace

Result<std::vector<TextPiece>> pdf_text_extract(std::string_view bytes, const PdfHelper& helper) {
  // The signature must stand at the very first byte. Checking it here saves starting a process for
  // other files.
  if (bytes.size() < 4 || bytes.substr(0, 4) != "%PDF") return app_error_invalid_input(i18n::tr(kPdfNotPdf));
  auto run = helper_run(bytes, helper);
  if (!run) return std::move(run).error();
  std::optional<HelperReply> reply;
  if (*run) reply = reply_parse(**run);
  if (!reply) return app_error_invalid_input(i18n::tr(kPdfUnreadable));
  if (reply->error) {
    const std::string lower = util::ascii_lower(*reply->error);
    // The helper reports a locked file only in words, so the text is searched in lower case:
    // "Encrypted file" matches "encrypt".
    if (lower.find("encrypt") != std::string::npos || lower.find("password") != std::string::npos) {
      return app_error_invalid_input(i18n::tr(kPdfPassword));
    }
    return app_error_invalid_input(i18n::tr(kPdfReadError, util::utf8_lossy(*reply->error)));
  }
  std::vector<TextPiece> pages;
  pages.reserve(reply->pages.size());
  for (std::size_t i = 0; i < reply->pages.size(); ++i) {
    // Numbered by position, so with an empty second page the third one is still page 3.
    pages.push_back(TextPiece{normalize_paragraphs(reply->pages[i]), std::uint32_t(i + 1)});
  }
  return pages;
}

}  // namespace corvane::knowledge
