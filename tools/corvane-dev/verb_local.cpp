// corvane-dev local [--lang ro|en|it|es] VERB ...
// The local model store from a shell (language default ro):
//   folder-name ID              the model folder's name of an id
//   speed-label FACTOR          the measured-speed label of a factor
//   catalog                     ID KIND ENGINE SIZE NAME RO_QUALITY per row,
//                               tab-separated (engine "-" when none)
//   fetch URL DEST [SIZE [SHA256]]
//                               fetches one file as a model download does
//                               (partial file, resume, checks; hosts may be
//                               any https or loopback http address): a line
//                               per report, "downloading DONE TOTAL" or
//                               "verifying DONE TOTAL" ("-" for an unknown
//                               total), then "ok N", N the finished file's
//                               bytes
//   espeak-unpack ZIP SHARED    installs the espeak-ng data archive
//   piper-prepare FOLDER        prepares a downloaded Piper voice
//   unpack kokoro|supertonic ARCHIVE FOLDER
//                               unpacks a downloaded model archive
// Those last ones print "ok". A failure prints the error record, exit 1.
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "dev_lang.hpp"
#include "dev_verbs.hpp"
#include "local_models/catalog.hpp"
#include "local_models/download.hpp"
#include "local_models/prepare.hpp"
#include "local_models/runtime.hpp"
#include "runtime/runtime.hpp"

namespace corvane::dev {
namespace {

namespace lm = local_models;
namespace fs = std::filesystem;

int usage() {
  std::fprintf(stderr,
               "usage: corvane-dev local %s folder-name ID | speed-label FACTOR | catalog |\n"
               "       fetch URL DEST [SIZE [SHA256]] | espeak-unpack ZIP SHARED | piper-prepare FOLDER |\n"
               "       unpack kokoro|supertonic ARCHIVE FOLDER\n",
               kLangUsage);
  return 2;
}

std::optional<std::uint64_t> number(const std::string& text) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

int status_out(const Status& s) {
  if (!s) return print_error_record(s.error());
  std::printf("ok\n");
  return 0;
}

int catalog() {
  for (const lm::CatalogEntry& e : lm::local_catalog_entries()) {
    const lm::CatalogLabels labels = lm::local_catalog_labels(e);
    const std::string_view engine = lm::model_engine_name(e.engine);
    std::printf("%s\n", fmt::format("{}\t{}\t{}\t{}\t{}\t{}", e.id, json::enum_text(e.kind),
                                    engine.empty() ? std::string_view("-") : engine, lm::catalog_entry_size(e),
                                    labels.name, labels.ro_quality)
                            .c_str());
  }
  return 0;
}

int fetch(const std::vector<std::string>& args) {
  if (args.size() < 3 || args.size() > 5) return usage();
  lm::DownloadItem item;
  item.url = args[1];
  item.destination = args[2];
  if (args.size() >= 4) {
    item.size = number(args[3]);
    if (!item.size) return usage();
  }
  if (args.size() == 5) item.sha256 = args[4];
  runtime::Runtime rt;
  HttpClient http = provider_http_client_new();
  auto report = [](bool verifying, std::uint64_t done, std::optional<std::uint64_t> total) {
    std::printf("%s %llu %s\n", verifying ? "verifying" : "downloading", static_cast<unsigned long long>(done),
                total ? std::to_string(*total).c_str() : "-");
    std::fflush(stdout);
  };
  const lm::DownloadPlan plan{item};
  Status done = rt.block_on(lm::download_model_files(rt, http, plan, runtime::CancelToken{}, report),
                            {runtime::current_language_override()});
  if (!done) return print_error_record(done.error());
  std::error_code ec;
  const auto size = fs::file_size(item.destination, ec);
  if (ec) return print_error_record(app_error_from_io(ec));
  std::printf("ok %llu\n", static_cast<unsigned long long>(size));
  return 0;
}

const DevVerb reg{"local", "local model store: folder names, catalogue, fetch, unpack, voice preparation",
                  [](const std::vector<std::string>& in) {
                    std::vector<std::string> args = in;
                    if (!lang_option_take(args)) return usage();
                    if (args.empty()) return usage();
                    const std::string& verb = args[0];
                    if (verb == "folder-name" && args.size() == 2) {
                      std::printf("%s\n", lm::model_folder_name(args[1]).c_str());
                      return 0;
                    }
                    if (verb == "speed-label" && args.size() == 2) {
                      char* end = nullptr;
                      const float f = std::strtof(args[1].c_str(), &end);
                      if (!end || *end) return usage();
                      std::printf("%s\n", lm::local_speed_text(f).c_str());
                      return 0;
                    }
                    if (verb == "catalog" && args.size() == 1) return catalog();
                    if (verb == "fetch") return fetch(args);
                    if (verb == "espeak-unpack" && args.size() == 3) {
                      return status_out(lm::espeak_data_unpack(args[1], args[2]));
                    }
                    if (verb == "piper-prepare" && args.size() == 2) {
                      auto prepared = lm::piper_voice_prepare(args[1]);
                      return status_out(prepared ? Status{} : Status(prepared.error()));
                    }
                    if (verb == "unpack" && args.size() == 4) {
                      if (args[1] == "kokoro") return status_out(lm::kokoro_archive_unpack(args[2], args[3]));
                      if (args[1] == "supertonic") return status_out(lm::supertonic_archive_unpack(args[2], args[3]));
                    }
                    return usage();
                  }};

}  // namespace
}  // namespace corvane::dev
