#pragma once
// The data folder of the export checks: two agents, a pdf document with its
// 1,234-byte file and a web page, a finished call with a 200,000-byte
// recording, a live call with a 500-byte one, three secrets and the ChatGPT
// sign-in.
#include "transfer_export/export_world.hpp"

namespace corvane::transfer_test {

struct Scenario {
  std::string pdf = random_bytes(1234, 5);
  std::string recording = random_bytes(200000, 6);

  void fill(World& w) {
    const auto& d = w.dirs();
    write_file(d.documents / "doc1.pdf", pdf);
    write_file(d.recordings / "c1.wav", recording);
    write_file(d.recordings / "live1.wav", random_bytes(500, 7));
    w.exec("INSERT INTO agents (id, name, stt, llm, tts, created_at, updated_at) VALUES "
           "('a1', 'Recepție', '{}', '{}', '{}', 1, 1), ('a2', 'Vânzări', '{}', '{}', '{}', 2, 2);"
           "INSERT INTO documents (id, name, kind, source, created_at, updated_at) VALUES "
           "('doc1', 'Prețuri', 'pdf', '/home/ana/Documente/preturi.pdf', 1, 1),"
           "('doc2', 'Site', 'url', 'https://example.invalid/a', 1, 1);"
           "INSERT INTO calls (id, source, status, started_at, recording_path) VALUES "
           "('c1', 'sip', 'resolved', 1000, '" + (d.recordings / "c1.wav").string() + "'),"
           "('live1', 'sip', 'live', 2000, '" + (d.recordings / "live1.wav").string() + "');");
    w.secret("provider:openai", "sk-one");
    w.secret("sip:s1:password", "pw-two");
    w.secret("alerts:telegram_token", "tg-three");
    w.secret("provider:chatgpt", "{\"refresh\":\"r\"}");
    w.secret("chatgpt:registration", "reg");
    w.secret("chatgpt:host_id", "host");
  }
};

}  // namespace corvane::transfer_test
