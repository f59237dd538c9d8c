// The model catalogue: its rows and sizes, lookups, texts per language,
// labels of installed models, import ids, the knowledge base's embedding
// value, the download addresses and the hooks the readiness checks read.
#include <gtest/gtest.h>

#include <fstream>

#include "common/temp_dir.hpp"
#include "i18n/language.hpp"
#include "local_models/catalog.hpp"
#include "local_models/runtime.hpp"

namespace corvane::local_models {
namespace {

namespace fs = std::filesystem;

// Sets the interface language for the lifetime of the object. The destructor goes back to 0 and
// not to the language that was set before, so after a nested Lang ends the outer one no longer
// applies.
struct Lang {
  explicit Lang(std::uint8_t l) { ui_language_set(l); }
  ~Lang() { ui_language_set(std::uint8_t(0)); }
};

TEST(Catalogue, HasTheTwentyTwoRowsInOrder) {
  const std::vector<std::string_view> expected = {
      "whisper-large-v3-turbo", "whisper-large-v3-turbo-q5_0", "whisper-medium", "whisper-small", "whisper-base",
      "piper-ro_RO-mihai-medium", "piper-en_US-lessac-medium", "piper-en_US-amy-medium", "supertonic-3",
      "kokoro-82m-v1", "orpheus-3b", "sesame-csm-1b", "xtts-v2", "e5-multilingual-small", "ollama:bge-m3",
      "ollama:nomic-embed-text", "ollama:gemma4:e4b", "ollama:gemma4:12b", "ollama:qwen3.5:9b",
      "ollama:llama3.1:8b", "ollama:qwen3.5:4b", "ollama:gemma3:4b"};
  std::vector<std::string_view> ids;
  for (const CatalogEntry& e : local_catalog_entries()) ids.push_back(e.id);
  EXPECT_EQ(ids, expected);
  // The invariants of the three kinds of rows.
  for (const CatalogEntry& e : local_catalog_entries()) {
    // An Ollama row is fetched by tag from its server, so it lists no files and has to state its
    // size itself. A row that is still to come has no files either and states its size for the
    // same reason.
    if (e.engine == ModelEngine::ollama) {
      EXPECT_TRUE(e.ollama_tag && e.files.empty() && e.size_bytes > 0) << e.id;
    } else if (e.coming_soon) {
      EXPECT_TRUE(e.engine == ModelEngine::none && e.files.empty() && e.size_bytes > 0) << e.id;
    } else {
      // The stored size is 0 here because the size of a downloadable row is computed from its
      // files. A number in both places could drift apart.
      EXPECT_TRUE(!e.files.empty() && e.size_bytes == 0 && !e.ollama_tag) << e.id;
    }
    for (const CatalogFile& f : e.files) {
      // A SHA-256 digest is 32 bytes, which makes 64 hexadecimal characters. The digest is
      // optional, so a file without one is accepted here.
      if (f.sha256) EXPECT_EQ(f.sha256->size(), 64u) << e.id;
    }
  }
}

TEST(Catalogue, SizesAreTheSumOfTheFiles) {
  const std::pair<std::string_view, std::uint64_t> cases[] = {
      {"whisper-base", 147951465},       {"piper-ro_RO-mihai-medium", 63228148},
      {"e5-multilingual-small", 487724985}, {"piper-en_US-lessac-medium", 63206179},
      {"xtts-v2", 1876049523},            {"ollama:qwen3.5:4b", 3324173757},
  };
  // The last case is an Ollama row without files, so its size must come from the row's own field
  // and not from a sum, which would be 0.
  for (const auto& [id, size] : cases) {
    const CatalogEntry* e = local_catalog_find(id);
    ASSERT_TRUE(e) << id;
    EXPECT_EQ(catalog_entry_size(*e), size) << id;
  }
}

TEST(Catalogue, FindIsExact) {
  EXPECT_TRUE(local_catalog_find("whisper-base"));
  // Other case, a blank at either end, a mere prefix and the empty string all miss. Callers have
  // to trim an id before the lookup.
  for (std::string_view id : {"Whisper-base", "whisper-base ", " whisper-base", "whisper", ""}) {
    EXPECT_FALSE(local_catalog_find(id)) << "'" << id << "'";
  }
}

TEST(Catalogue, TextsFollowTheInterfaceLanguage) {
  const CatalogEntry& mihai = *local_catalog_find("piper-ro_RO-mihai-medium");
  // Number 0 is Romanian, 1 English, 2 Italian and 3 Spanish. The 7 stands for a number without
  // texts of its own, which falls back to Romanian.
  const std::tuple<std::uint8_t, std::string_view, std::string_view> cases[] = {
      {0, "Mihai (română)", "Nativă"}, {1, "Mihai (Romanian)", "Native"}, {2, "Mihai (rumeno)", "Nativa"},
      {3, "Mihai (rumano)", "Nativa"}, {7, "Mihai (română)", "Nativă"},
  };
  for (const auto& [lang, name, quality] : cases) {
    // Made inside the loop, so the language goes back to 0 before the next case sets its own.
    Lang l(lang);
    CatalogLabels labels = local_catalog_labels(mihai);
    EXPECT_EQ(labels.name, name) << int(lang);
    EXPECT_EQ(labels.ro_quality, quality) << int(lang);
  }
  Lang en(1);
  EXPECT_EQ(local_catalog_labels(*local_catalog_find("whisper-base")).description,
            "OpenAI Whisper base, GGML format. The smallest; lower accuracy, suited to less powerful computers.");
  EXPECT_EQ(local_catalog_labels(*local_catalog_find("ollama:nomic-embed-text")).ro_quality, "Limited");
  // Rows without a label have none in any language.
  for (std::uint8_t lang : {0, 1, 2, 3}) {
    // When the first of these ends the language is 0, and the English set by en above is gone.
    // Nothing after the loop may rely on it.
    Lang l(lang);
    for (std::string_view id : {"xtts-v2", "ollama:gemma4:e4b", "ollama:gemma4:12b", "ollama:qwen3.5:9b",
                                "ollama:llama3.1:8b", "ollama:qwen3.5:4b", "ollama:gemma3:4b"}) {
      EXPECT_EQ(local_catalog_labels(*local_catalog_find(id)).ro_quality, "") << id;
    }
  }
}

TEST(Catalogue, InterfaceRecordOfARow) {
  Lang en(1);
  // This row can't be downloaded yet, so its record has the remote status and no path, while the
  // size still comes from the row for display.
  LocalModel m = local_model_of(*local_catalog_find("orpheus-3b"));
  EXPECT_EQ(m.id, "orpheus-3b");
  EXPECT_EQ(m.kind, LocalModelKind::tts);
  EXPECT_EQ(m.name, "Orpheus 3B (no Romanian)");
  EXPECT_EQ(m.size_bytes, 2363760768u);
  EXPECT_TRUE(m.coming_soon);
  EXPECT_EQ(m.status, LocalModelStatus::remote);
  EXPECT_FALSE(m.path);
}

TEST(Catalogue, FileAddressesUseTheBuiltInOrOverriddenHosts) {
  const CatalogFile& whisper = local_catalog_find("whisper-base")->files.at(0);
  // An empty set of overrides gives the built-in host.
  EXPECT_EQ(catalog_file_url(whisper, {}),
            "https://huggingface.co/ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/"
            "ggml-base.bin");
  const CatalogFile& kokoro = local_catalog_find("kokoro-82m-v1")->files.at(0);
  // One base ends in a slash and the other doesn't, and both must join with exactly one. The part
  // after the host stays the same, so a replacement host needs the same folder layout as the
  // original.
  const BaseOverrides bases{{"model_hub", "http://127.0.0.1:9/"}, {"model_releases", "http://127.0.0.1:8"}};
  EXPECT_EQ(catalog_file_url(kokoro, bases),
            "http://127.0.0.1:8/k2-fsa/sherpa-onnx/releases/download/tts-models/kokoro-multi-lang-v1_0.tar.bz2");
  EXPECT_EQ(catalog_file_url(whisper, bases),
            "http://127.0.0.1:9/ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/"
            "ggml-base.bin");
  EXPECT_EQ(espeak_archive_url(bases), "http://127.0.0.1:8/k2-fsa/sherpa-onnx/releases/download/tts-models/"
                                       "espeak-ng-data.zip");
}

// The catalogue name wins when the id is in the catalogue and the model wasn't imported, because
// it follows the interface language. Otherwise the name stored in the marker is shown.
TEST(ModelLabel, CatalogueNameUnlessImported) {
  Lang en(1);
  Marker m;
  m.id = "piper-ro_RO-mihai-medium";
  m.name = "Mine";
  EXPECT_EQ(local_model_label(m), "Mihai (Romanian)");
  m.imported = true;
  EXPECT_EQ(local_model_label(m), "Mine");
  m.imported = false;
  // Not marked as imported, but the id isn't in the catalogue, so there is no other name to show
  // than the marker's.
  m.id = "import-piper-voce";
  EXPECT_EQ(local_model_label(m), "Mine");
}

TEST(ImportId, LowerCasedFolderSafeAndFreeNumbered) {
  testing::TempFolder models;
  EXPECT_EQ(local_import_id(models.path, "piper", "ro_RO-mihai-medium"), "import-piper-ro_ro-mihai-medium");
  // The letter Ă is two bytes but becomes a single underscore, and the blank becomes one too, so
  // Ăla Model turns into _la_model.
  EXPECT_EQ(local_import_id(models.path, "whisper", "Ăla Model"), "import-whisper-_la_model");
  EXPECT_EQ(local_import_id(models.path, "piper", "Voce"), "import-piper-voce");
  // An existing folder is what makes an id taken. The numbering starts at 2, since the plain id
  // counts as the first.
  fs::create_directories(models.path / "import-piper-voce");
  EXPECT_EQ(local_import_id(models.path, "piper", "Voce"), "import-piper-voce-2");
  fs::create_directories(models.path / "import-piper-voce-2");
  // Lower-casing comes before the search for a free id. VOCE therefore meets the two folders of
  // voce and gets number 3 instead of a folder that differs in case alone.
  EXPECT_EQ(local_import_id(models.path, "piper", "VOCE"), "import-piper-voce-3");
}

TEST(EmbeddingSetting, E5IdOrServerTag) {
  EXPECT_EQ(embedding_model_setting_value(*local_catalog_find("e5-multilingual-small")), "e5-multilingual-small");
  EXPECT_EQ(embedding_model_setting_value(*local_catalog_find("ollama:bge-m3")), "ollama:bge-m3");
  // Rows that don't make embeddings have no value for this setting, whether they are speech models
  // or chat models on the same Ollama server.
  EXPECT_EQ(embedding_model_setting_value(*local_catalog_find("whisper-base")), std::nullopt);
  EXPECT_EQ(embedding_model_setting_value(*local_catalog_find("ollama:qwen3.5:4b")), std::nullopt);
  // This is a copy, so the shared catalogue row stays as it is. The :latest suffix is dropped,
  // which gives both spellings of the tag one setting value.
  CatalogEntry latest = *local_catalog_find("ollama:bge-m3");
  latest.ollama_tag = "bge-m3:latest";
  EXPECT_EQ(embedding_model_setting_value(latest), "ollama:bge-m3");
}

TEST(CatalogueHooks, ReadMarkersNamesAndRecommendations) {
  Lang en(1);
  testing::TempFolder models;
  auto rt = local_models_runtime_new(models.path, nullptr, provider_http_client_new());
  Marker m;
  m.id = "import-piper-voce";
  m.kind = LocalModelKind::tts;
  m.engine = "piper";
  m.name = "Voce";
  m.language = "ro-RO";
  // The marker ends up in a folder named after the model's id, which is where the hook looks for
  // it below.
  ASSERT_TRUE(ready_marker_write(*rt, m));
  LocalCatalogueHooks hooks = local_catalogue_hooks_make();
  auto read = hooks.installed_read(models.path / "import-piper-voce");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->id, "import-piper-voce");
  // The hook reports the engine as the kind, piper here, and not the tts kind stored in the
  // marker.
  EXPECT_EQ(read->kind, "piper");
  EXPECT_EQ(read->language, "ro-RO");
  EXPECT_FALSE(hooks.installed_read(models.path / "nothing"));
  EXPECT_EQ(hooks.display_name("supertonic-3"), "Supertonic 3 (10 Romanian voices)");
  // Display names come from the catalogue alone. The imported model has a name in its marker, but
  // this hook returns none for it.
  EXPECT_FALSE(hooks.display_name("import-piper-voce"));
  EXPECT_TRUE(hooks.recommended("whisper-large-v3-turbo"));
  EXPECT_FALSE(hooks.recommended("whisper-base"));
  // Server models are listed by their bare tag, without the ollama: prefix that the catalogue id
  // carries.
  EXPECT_EQ(hooks.recommended_server_models(), std::vector<std::string>{"qwen3.5:4b"});
}

}  // namespace
}  // namespace corvane::local_models
