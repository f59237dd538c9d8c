/*
 * Supplies the container tests with headers, a bundle writer, a reader sink and two bridges to
 * Python. write_bundle puts a manifest and files into a container, and open_bundle reads one into
 * a RecordingSink, whose fields the test then compares. outcome and err give errors the same JSON
 * form, so expected and actual results can be compared as strings. bundle_tool and
 * bundle_tool_argon2 bring in results computed outside our own code.
 */
#pragma once
// Bundles for the container tests: written by our writer or by the
// independent tool, opened by our reader into a recording sink.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/fake_provider.hpp"
#include "common/file_bytes.hpp"
#include "common/temp_dir.hpp"
#include "i18n/language.hpp"
#include "transfer/container.hpp"
#include "transfer/crypto.hpp"

namespace corvane::testing {

// Keeps what the reader handed over.
struct RecordingSink final : transfer::EntrySink {
  std::string manifest;
  std::vector<std::pair<std::string, std::string>> files;
  // The bytes arrive by reference, and the sink wipes them once it has its copy; the copy must
  // therefore come first.
  Status take_manifest(std::vector<std::uint8_t>& bytes) override {
    manifest.assign(bytes.begin(), bytes.end());
    transfer::staging_wipe(bytes);
    return {};
  }
  // Entries are added in the order they arrive and never cleared, so a sink used for a second open
  // would still hold the files of the first.
  Status take_file(std::string_view name, std::uint64_t, const transfer::ByteSource& content) override {
    std::string data;
    // Content longer than 5000 bytes needs several calls, so the source has to carry on where it
    // stopped. A count of 0 marks the end.
    char buf[5000];
    for (;;) {
      // An error from the source leaves the method here, so a partly read file is never recorded.
      CV_TRY(n, content(buf, sizeof buf));
      if (n == 0) break;
      data.append(buf, n);
    }
    files.emplace_back(std::string(name), std::move(data));
    return {};
  }
};

// Small cost numbers keep key derivation quick in tests.
inline transfer::KdfParams fast_kdf() { return {8192, 1, 1}; }

inline transfer::Header plain_header() {
  transfer::Header h;
  h.format = 1;
  h.schema = 23;
  h.app_version = "1.0.0";
  h.created_at = 1765970000000;
  h.compression = "gzip";
  return h;
}

// Differs from plain_header in the encryption member alone.
inline transfer::Header encrypted_header() {
  auto h = plain_header();
  h.encryption = transfer::encryption_new(fast_kdf()).value();
  return h;
}


// Writes a bundle with our writer; files are (entry name, content).
inline Status write_bundle(const std::filesystem::path& out, const transfer::Header& header,
                           const std::string& manifest,
                           const std::vector<std::pair<std::string, std::string>>& files,
                           std::optional<std::string_view> password) {
  // The order matters: create, then data.json, then the files, then finish. Any failing step
  // returns at once, and the container is then left unfinished.
  CV_TRY(w, transfer::container_create(out, header, password));
  CV_CHECK(transfer::container_write_entry(w, "data.json", manifest));
  int i = 0;
  for (const auto& [name, content] : files) {
    // Sources are numbered src-0, src-1 and so on beside the output, since an entry name may
    // contain folders that do not exist there. A second call with the same parent folder writes
    // over them.
    auto src = out.parent_path() / ("src-" + std::to_string(i++));
    write_file(src, content);
    CV_CHECK(transfer::container_write_entry_from_file(w, name, src, name));
  }
  return transfer::container_finish(w);
}

inline Result<transfer::Header> open_bundle(const std::filesystem::path& p, std::optional<std::string_view> pw,
                                            RecordingSink& sink) {
  return transfer::container_open(p, pw, sink);
}

// The error record's JSON, or "ok".
inline std::string outcome(const Result<transfer::Header>& r) { return r ? std::string("ok") : r.error().to_json(); }

inline std::string err(std::string_view code, std::string_view message) {
  return AppError{std::string(code), std::string(message)}.to_json();
}

// Runs the independent tool; `spec` goes to its standard input.
inline nlohmann::json bundle_tool(const std::string& args, const std::string& stdin_text = "") {
  TempFolder tmp("bundle-tool");
  auto in = tmp.path / "in.json";
  // popen opens the pipe for reading only, so the input goes through a file. The temporary folder
  // must live until the tool has finished.
  write_file(in, stdin_text);
  std::string cmd = "/usr/bin/python3 " + tests_folder() + "/peers/bundle_tool.py " + args + " < " + in.string();
  FILE* pipe = popen(cmd.c_str(), "r");
  std::string out;
  char buf[65536];
  for (std::size_t n; pipe && (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  if (pipe) pclose(pipe);
  // The false turns parse exceptions off: bad output gives a discarded value, and the next line
  // then shows the raw text. The same happens when the pipe did not open, because out is then
  // empty.
  auto j = nlohmann::json::parse(out, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << out;
  return j;
}

}  // namespace corvane::testing

namespace corvane::testing {

// Argon2id computed by the reference library (python3-argon2).
inline std::string bundle_tool_argon2(const std::string& password, const std::string& salt,
                                      const transfer::KdfParams& p) {
  // The hash is asked for as hex, so that raw bytes need not pass through Python's text output; 32
  // bytes arrive as 64 digits.
  std::string cmd = "/usr/bin/python3 -c \"import argon2.low_level as a,sys; sys.stdout.write(a.hash_secret_raw(b'" +
                    password + "', b'" + salt + "', time_cost=" + std::to_string(p.t) +
                    ", memory_cost=" + std::to_string(p.m_kib) + ", parallelism=" + std::to_string(p.p) +
                    ", hash_len=32, type=a.Type.ID, version=19).hex())\"";
  FILE* pipe = popen(cmd.c_str(), "r");
  std::string hex;
  char buf[256];
  for (std::size_t n; pipe && (n = fread(buf, 1, sizeof buf, pipe)) > 0;) hex.append(buf, n);
  if (pipe) pclose(pipe);
  std::string out;
  // Two digits make one byte, so "0f" becomes 15. With no output from the tool the result is an
  // empty string.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace corvane::testing
