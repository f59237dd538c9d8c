/*
 * Maps the JSON keys of the outside answers to record fields, one binding per record, and reads a
 * model list or a pull line from text. A field marked json::Default may be missing and then keeps
 * its default value, while an unmarked one must be there. Nested records are read through their
 * own bindings.
 */
#include "models/local_models/server_records.hpp"

namespace corvane::local_models {

// Answers of outside services: only these keys are read, all others skipped.
CORVANE_JSON_FIELDS(OllamaDetails, "OllamaDetails",
                    json::field<&OllamaDetails::family>("family", json::Default),
                    json::field<&OllamaDetails::families>("families", json::Default))
CORVANE_JSON_REGISTER(OllamaDetails);

// Only the name is required: a model listed without size or details reads as size 0 and empty
// details.
CORVANE_JSON_FIELDS(OllamaModel, "OllamaModel",
                    json::field<&OllamaModel::name>("name"),
                    json::field<&OllamaModel::size>("size", json::Default),
                    json::field<&OllamaModel::details>("details", json::Default))
CORVANE_JSON_REGISTER(OllamaModel);

// An answer of {} reads as an empty model list, not as an error.
CORVANE_JSON_FIELDS(Tags, "Tags",
                    json::field<&Tags::models>("models", json::Default))
CORVANE_JSON_REGISTER(Tags);

CORVANE_JSON_FIELDS(PullLine, "PullLine",
                    json::field<&PullLine::status>("status", json::Default),
                    json::field<&PullLine::digest>("digest", json::Default),
                    json::field<&PullLine::total>("total", json::Default),
                    json::field<&PullLine::completed>("completed", json::Default),
                    json::field<&PullLine::error>("error", json::Default))
CORVANE_JSON_REGISTER(PullLine);

Result<Tags> parse_ollama_tags(std::string_view body) { return json::read_text<Tags>(body); }
Result<PullLine> parse_pull_line(std::string_view line) { return json::read_text<PullLine>(line); }

// The key is required here, so an answer without embeddings fails instead of passing as zero
// vectors.
CORVANE_JSON_FIELDS(Resp, "Resp",
                    json::field<&Resp::embeddings>("embeddings"))
CORVANE_JSON_REGISTER(Resp);

// An asset is of use only with both its name and its download address; the digest may be absent.
CORVANE_JSON_FIELDS(ReleaseAsset, "ReleaseAsset",
                    json::field<&ReleaseAsset::name>("name"),
                    json::field<&ReleaseAsset::browser_download_url>("browser_download_url"),
                    json::field<&ReleaseAsset::digest>("digest", json::Default))
CORVANE_JSON_REGISTER(ReleaseAsset);

CORVANE_JSON_FIELDS(Release, "Release",
                    json::field<&Release::assets>("assets", json::Default))
CORVANE_JSON_REGISTER(Release);

}  // namespace corvane::local_models
