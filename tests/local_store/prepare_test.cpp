// Preparing fetched files: the download plan of a row, a Piper voice's
// configuration, metadata and tokens, the espeak-ng data ZIP, and the
// Kokoro and Supertonic archives (links, unsafe names and stray members
// never land in the folder).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "common/fake_provider.hpp"
#include "common/temp_dir.hpp"
#include "archives.hpp"
#include "files.hpp"
#include "i18n/language.hpp"
#include "local_models/prepare.hpp"
#include "local_models/runtime.hpp"

namespace corvane::local_models {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::make_tar_bz2;
using testing::make_zip;
using testing::TarMember;
using testing::ZipEntry;
// Runs the preparation functions on small fixtures built in temporary folders and compares what
// they leave on disk, byte for byte where that matters. The sections follow a voice or model from
// its parsed configuration through metadata, tokens and unpacked archives to the plan of what
// still has to be fetched. Archive tests build a ZIP or tar.bz2, unpack it and compare the whole
// folder listing, so a stray file fails them as surely as a missing one. Expected messages depend
// on the UI language, which is shared by the tests of one process.
constexpr auto read = testing::read_file;
// Creates the parent folders itself, so tests can name deep paths directly, and replaces what an
// earlier step left there.
constexpr auto write = testing::write_file;


// ------------------------------------------------------------ Piper configuration

PiperConfig config_of(std::string_view text) {
  // A refused text is recorded as a failure, yet the caller still gets an empty configuration, so
  // its remaining checks run instead of dereferencing a missing value.
  auto c = piper_voice_config_read(text);
  EXPECT_TRUE(c) << (c ? "" : c.error().text());
  return c ? *c : PiperConfig{};
}

// Every odd entry of the phoneme map serves a token rule: "ab" has two characters, "ă" has two
// ids, "b" has none, and the space and "_" share id 3. The integer `length_scale` must still read
// as a float, and `piper_version` is present without being checked.
constexpr std::string_view kVoiceJson = R"({
  "audio": {"sample_rate": 22050, "quality": "medium"},
  "espeak": {"voice": "ro"},
  "language": {"code": "ro_RO", "family": "ro", "name_english": "Romanian"},
  "num_speakers": 1,
  "phoneme_id_map": {"a": [14], "ab": [20], "ă": [15, 99], "b": [], " ": [3], "_": [3]},
  "inference": {"noise_scale": 0.667, "length_scale": 1, "noise_w": 0.8},
  "piper_version": "1.0.0"
})";

TEST(PiperConfig, ReadsTheRecordAndRefusesWhatTheEngineCantSpeak) {
  // The refusals below are compared with English text, so the language is fixed first.
  ui_language_set(UiLanguage::En);
  PiperConfig c = config_of(kVoiceJson);
  EXPECT_EQ(c.audio.sample_rate, 22050u);
  EXPECT_EQ(c.espeak->voice, "ro");
  EXPECT_EQ(c.language->code, "ro_RO");
  EXPECT_FLOAT_EQ(*c.inference->length_scale, 1.0f);
  // Both texts are well-formed JSON. The first lacks the espeak voice, the second names another
  // phoneme system, and each has a complete message of its own.
  const std::pair<std::string_view, std::string_view> refused[] = {
      {R"({"audio":{"sample_rate":1},"phoneme_id_map":{}})",
       "The Piper voice configuration doesn't specify the espeak voice."},
      {R"({"audio":{"sample_rate":1},"espeak":{"voice":"en"},"phoneme_id_map":{},"phoneme_type":"text"})",
       "The Piper voice uses a phoneme system other than espeak; it isn't supported."},
  };
  for (const auto& [text, message] : refused) {
    auto r = piper_voice_config_read(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().code, codes::invalid_input);
    EXPECT_EQ(r.error().message, message);
  }
  // Three ways to be malformed: `sample_rate` missing, the key `audio` given twice, and text after
  // the closing brace. The repeated key is refused rather than letting one of the two values win.
  // Only the start of the message is compared, since the rest varies with the fault.
  for (std::string_view text : {R"({"audio":{},"espeak":{"voice":"en"},"phoneme_id_map":{}})",
                                R"({"audio":{"sample_rate":1},"audio":{"sample_rate":2},"espeak":{"voice":"en"},)"
                                R"("phoneme_id_map":{}})",
                                R"({"audio":{"sample_rate":1},"espeak":{"voice":"en"},"phoneme_id_map":{}} x)"}) {
    auto r = piper_voice_config_read(text);
    ASSERT_FALSE(r) << text;
    EXPECT_TRUE(r.error().message.starts_with("The Piper voice configuration file (.onnx.json) is invalid: "))
        << r.error().message;
  }
  // Naming espeak explicitly is accepted just like leaving `phoneme_type` out, as kVoiceJson does.
  EXPECT_TRUE(piper_voice_config_read(
      R"({"audio":{"sample_rate":1},"espeak":{"voice":"en"},"phoneme_id_map":{},"phoneme_type":"espeak"})"));
  // PiperPrepare below expects a Romanian message without setting the language, so English must
  // not leak out of this test.
  ui_language_set(UiLanguage::Ro);
}

TEST(PiperMetadata, SevenEntriesWithTheirDefaults) {
  PiperConfig c = config_of(kVoiceJson);
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // The order is part of the expectation: the checks below reach the language at index 2 and the
  // speaker count at index 5.
  EXPECT_EQ(piper_metadata_entries(c), (Pairs{{"model_type", "vits"}, {"comment", "piper"}, {"language", "Romanian"},
                                             {"voice", "ro"}, {"has_espeak", "1"}, {"n_speakers", "1"},
                                             {"sample_rate", "22050"}}));
  // Zero speakers is written as 1, and a configuration without a language gives "Unknown".
  c.num_speakers = 0;
  c.language.reset();
  auto e = piper_metadata_entries(c);
  EXPECT_EQ(e[2].second, "Unknown");
  EXPECT_EQ(e[5].second, "1");
  // A language record with an empty name counts like none at all: the code "xx" isn't used in its
  // place.
  c.language = PiperLanguage{"xx", ""};
  c.num_speakers = 4;
  e = piper_metadata_entries(c);
  EXPECT_EQ(e[2].second, "Unknown");
  EXPECT_EQ(e[5].second, "4");
}

TEST(PiperMetadata, ProtobufBytesOfTheEntries) {
  // 0x72 is protobuf field 14 with a length-delimited value (14 * 8 + 2 = 114). The 6 bytes inside
  // are the key as field 1 (0a 01 k) and the value as field 2 (12 01 v), three bytes each. The
  // explicit length 8 fixes how many bytes the expected string has.
  EXPECT_EQ(onnx_metadata_props({{"k", "v"}}), std::string("\x72\x06\x0a\x01k\x12\x01v", 8));
  // Lengths past 127 take two base-128 bytes.
  const std::string value(200, 'x');
  // The value length 200 becomes c8 01 (200 - 128 = 72, with the continuation bit set, then 1).
  // The entry inside measures 3 + 1 + 2 + 200 = 206 bytes, which becomes ce 01.
  const std::string bytes = onnx_metadata_props({{"k", value}});
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x72\xce\x01\x0a\x01k\x12\xc8", 8));
  EXPECT_EQ(bytes[8], '\x01');
  // Tag and length of the entry take 3 bytes, the key field 3, the tag and length of the value 3,
  // and the value itself 200.
  EXPECT_EQ(bytes.size(), 3u + 3u + 3u + 200u);
}

TEST(PiperTokens, SingleCharactersWithIdsByFirstId) {
  PiperConfig c;
  // "ă" is two bytes in UTF-8 but one character, so it stays, with the first of its ids. "ab" is
  // dropped for its length and "b" for having no id.
  c.phoneme_id_map = {{"a", {14}}, {"ab", {20}}, {"ă", {15, 99}}, {"b", {}}};
  EXPECT_EQ(piper_tokens_text(c), "a 14\nă 15\n");
  // A negative id is kept and sorts first. "z" is listed before "x" in the initializer, yet "x"
  // comes out first, because the map's own order decides between equal ids.
  c.phoneme_id_map = {{"z", {3}}, {"x", {3}}, {"y", {-1}}};
  EXPECT_EQ(piper_tokens_text(c), "y -1\nx 3\nz 3\n");  // equal ids keep the map's order
  c.phoneme_id_map.clear();
  EXPECT_EQ(piper_tokens_text(c), "");
}

// Checks both sides of the size limit. Refusal must leave the fetched network in place and no
// half-made voice behind, while success replaces `model.onnx` by `voice.onnx`.
TEST(PiperPrepare, NetworkOfAtLeast1024Bytes) {
  TempFolder dir;
  for (const auto& [size, ok] : {std::pair{std::size_t(1023), false}, {std::size_t(1024), true}}) {
    // Each size gets a folder of its own, so the outcome of the first can't influence the second.
    const fs::path voice = dir.path / std::to_string(size);
    write(voice / "voice.onnx.json", std::string(kVoiceJson));
    write(voice / "model.onnx", std::string(size, 'n'));
    auto r = piper_voice_prepare(voice);
    EXPECT_EQ(bool(r), ok) << size;
    if (!ok) {
      EXPECT_EQ(r.error().code, codes::invalid_input);
      EXPECT_EQ(r.error().message, "Fișierul ONNX al vocii este prea mic sau deteriorat.");
      // The input survives a refusal, and `voice.onnx` must not appear, since the download plan
      // takes that file as a sign of a prepared voice.
      EXPECT_TRUE(fs::exists(voice / "model.onnx"));
      EXPECT_FALSE(fs::exists(voice / "voice.onnx"));
      continue;
    }
    EXPECT_FALSE(fs::exists(voice / "model.onnx"));
    // No temporary file may remain beside the finished one.
    EXPECT_FALSE(fs::exists(voice / "voice.onnx.tmp"));
    const std::string prepared = read(voice / "voice.onnx");
    // The metadata is simply appended. That works because protobuf allows a repeated field such as
    // this one to continue at the end of a message, so the network's own bytes needn't be parsed
    // or rewritten.
    EXPECT_EQ(prepared, std::string(size, 'n') + onnx_metadata_props(piper_metadata_entries(*r)));
    // The tokens come from kVoiceJson: the space and "_" share id 3 and keep the map's order, and
    // the line of the space therefore begins with two blanks.
    EXPECT_EQ(read(voice / "tokens.txt"), "  3\n_ 3\na 14\nă 15\n");
  }
  // A folder that doesn't exist is an I/O error, unlike the invalid input reported for a network
  // that is too small.
  auto missing = piper_voice_prepare(dir.path / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, codes::io);
}

// The metadata read back by an ONNX reader that is not ours (Debian's).
TEST(PiperPrepare, TheOnnxPackageReadsTheSevenEntries) {
  TempFolder dir;
  write(dir.path / "voice.onnx.json", std::string(kVoiceJson));
  // Builds a real model with a 32 by 32 float weight. Its 4096 bytes of data carry the file past
  // the 1024-byte minimum. The machine needs python3 with onnx and numpy at this path; without
  // them the command returns non-zero and the test stops.
  const std::string make = "/usr/bin/python3 -c \""
                           "import onnx, numpy\n"
                           "from onnx import helper, TensorProto, numpy_helper\n"
                           "w = numpy_helper.from_array(numpy.zeros((32, 32), dtype=numpy.float32), 'w')\n"
                           "g = helper.make_graph([helper.make_node('Identity', ['w'], ['y'])], 'g', [], "
                           "[helper.make_tensor_value_info('y', TensorProto.FLOAT, [32, 32])], [w])\n"
                           "onnx.save(helper.make_model(g), '" +
                           (dir.path / "model.onnx").string() + "')\"";
  ASSERT_EQ(std::system(make.c_str()), 0);
  ASSERT_TRUE(piper_voice_prepare(dir.path));
  const fs::path out = dir.path / "props.txt";
  // The doubled backslash leaves `\n` for Python to interpret, whereas the single `\n` ends a line
  // of the script. The values go through a file because std::system returns only a status.
  const std::string check = "/usr/bin/python3 -c \"import onnx\n"
                            "m = onnx.load('" + (dir.path / "voice.onnx").string() + "')\n"
                            "open('" + out.string() + "', 'w').write(''.join(p.key + '=' + p.value + '\\n' "
                            "for p in m.metadata_props))\"";
  ASSERT_EQ(std::system(check.c_str()), 0);
  EXPECT_EQ(read(out),
            "model_type=vits\ncomment=piper\nlanguage=Romanian\nvoice=ro\nhas_espeak=1\nn_speakers=1\n"
            "sample_rate=22050\n");
}

// ------------------------------------------------------------ espeak-ng data

std::vector<std::string> tree(const fs::path& root) {
  // Lists files and folders alike, with "@" after a link, so that a link which slipped through
  // can't pass for a regular file.
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    // symlink_status looks at the link itself; plain status would follow it and never report a
    // link.
    out.push_back(fs::relative(e.path(), root).string() + (fs::is_symlink(e.symlink_status()) ? "@" : ""));
  }
  // Directory iteration has no specified order. Sorting by bytes puts ".espeak-ready" and
  // upper-case names before lower-case ones.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(EspeakUnpack, WithAndWithoutTheTopFolderAlike) {
  TempFolder dir;
  // This archive has no entry for the `voices` folder, so the unpacker must create parents on its
  // own. Backslashes count as separators: `espeak-ng-data\lang\it` lands as `lang/it` below the
  // data folder.
  make_zip(dir.path / "top.zip", {{"espeak-ng-data/", ""},
                                  {"espeak-ng-data/phontab", "P"},
                                  {"espeak-ng-data/voices/ro", "R"},
                                  {"espeak-ng-data\\lang\\it", "I"}});
  make_zip(dir.path / "flat.zip", {{"phontab", "P"}, {"voices/", ""}, {"voices/ro", "R"}, {"lang\\it", "I"}});
  for (const char* name : {"top.zip", "flat.zip"}) {
    const fs::path shared = dir.path / (std::string(name) + "-shared");
    // The target folder doesn't exist yet; unpacking creates it, along with the marker file.
    ASSERT_TRUE(espeak_data_unpack(dir.path / name, shared)) << name;
    EXPECT_EQ(tree(shared), (std::vector<std::string>{".espeak-ready", "espeak-ng-data", "espeak-ng-data/lang",
                                                      "espeak-ng-data/lang/it", "espeak-ng-data/phontab",
                                                      "espeak-ng-data/voices", "espeak-ng-data/voices/ro"}))
        << name;
    EXPECT_EQ(read(shared / ".espeak-ready"), "ok");
    EXPECT_EQ(read(shared / "espeak-ng-data" / "voices" / "ro"), "R");
  }
}

TEST(EspeakUnpack, UnsafeNamesAndLinksAreSkipped) {
  TempFolder dir;
  // One good file among five that must not land: two names climbing out with "..", an absolute
  // path, a drive letter and a link. Skipping them isn't a failure, so the unpacking as a whole
  // still succeeds.
  make_zip(dir.path / "a.zip", {{"espeak-ng-data/phontab", "P"},
                                {"../escape", "E"},
                                {"espeak-ng-data/../../escape2", "E"},
                                {"/abs", "A"},
                                {"C:\\drive", "D"},
                                {"espeak-ng-data/link", "/etc/passwd", true}});
  const fs::path shared = dir.path / "shared";
  ASSERT_TRUE(espeak_data_unpack(dir.path / "a.zip", shared));
  // The full listing also catches an entry that stayed inside the shared folder under an altered
  // name.
  EXPECT_EQ(tree(shared), (std::vector<std::string>{".espeak-ready", "espeak-ng-data", "espeak-ng-data/phontab"}));
  // Relative to the shared folder both climbing names would resolve to its parent, which is where
  // these two checks look.
  EXPECT_FALSE(fs::exists(dir.path / "escape"));
  EXPECT_FALSE(fs::exists(dir.path / "escape2"));
}

TEST(EspeakUnpack, WithoutPhontabTheOldDataStays) {
  ui_language_set(UiLanguage::En);
  TempFolder dir;
  const fs::path shared = dir.path / "shared";
  // A first successful unpacking puts the marker and a recognisable "OLD" in place for the
  // failures below to endanger.
  make_zip(dir.path / "good.zip", {{"phontab", "OLD"}});
  ASSERT_TRUE(espeak_data_unpack(dir.path / "good.zip", shared));
  // A readable ZIP, but without `phontab`, which is the file that shows the data is there.
  make_zip(dir.path / "bad.zip", {{"espeak-ng-data/voices/ro", "R"}});
  Status s = espeak_data_unpack(dir.path / "bad.zip", shared);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code, codes::io);
  EXPECT_EQ(s.error().message, "The espeak-ng-data archive doesn't contain the expected data.");
  // New data may replace the old only after it has proved complete; otherwise a bad download would
  // take speech away from voices that already work.
  EXPECT_EQ(read(shared / "espeak-ng-data" / "phontab"), "OLD");
  EXPECT_TRUE(fs::exists(shared / ".espeak-ready"));

  // A damaged archive and an absent one share the code `io` with the incomplete one, and neither
  // touches the old data.
  write(dir.path / "junk.zip", "this is no zip");
  Status damaged = espeak_data_unpack(dir.path / "junk.zip", shared);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().code, codes::io);
  EXPECT_TRUE(damaged.error().message.starts_with("The espeak-ng-data archive is damaged: ")) << damaged.error().message;
  Status missing = espeak_data_unpack(dir.path / "none.zip", shared);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, codes::io);
  EXPECT_EQ(read(shared / "espeak-ng-data" / "phontab"), "OLD");
  ui_language_set(UiLanguage::Ro);
}

// ------------------------------------------------------------ Kokoro, Supertonic

std::vector<TarMember> kokoro_members(std::string_view top = "kokoro-multi-lang-v1_0/") {
  // The order matters to callers: the lexicon sits at index 4, where
  // AMissingLexiconFailsAfterTheRest erases it. Folders below the top have no entries of their
  // own.
  std::string t(top);
  return {{t, "", AE_IFDIR},
          {t + "model.onnx", "M"},
          {t + "voices.bin", "V"},
          {t + "tokens.txt", "T"},
          {t + "lexicon-us-en.txt", "L"},
          {t + "LICENSE", "lic"},
          {t + "espeak-ng-data/phontab", "p"},
          {t + "espeak-ng-data/phonindex", "p"},
          {t + "espeak-ng-data/phondata", "p"},
          {t + "espeak-ng-data/intonations", "p"},
          {t + "espeak-ng-data/voices/sub/file", "deep"}};
}

TEST(KokoroUnpack, TakesTheModelFilesAndTheEspeakFolder) {
  TempFolder dir;
  auto members = kokoro_members();
  // The extra members come last on purpose: if one were wrongly taken, it would overwrite a good
  // file already written, and the listing or the contents would show it.
  members.push_back({"kokoro-multi-lang-v1_0/dict/jieba.dict", "skip"});
  members.push_back({"kokoro-multi-lang-v1_0/../escape", "skip"});
  members.push_back({"model.onnx", "root"});  // no top folder: only component dropped
  members.push_back({"kokoro-multi-lang-v1_0/voices.bin", "", AE_IFLNK});  // a link over a model file
  members.push_back({"kokoro-multi-lang-v1_0/other.txt", "skip"});
  make_tar_bz2(dir.path / "k.tar.bz2", members);
  const fs::path folder = dir.path / "kokoro";
  ASSERT_TRUE(kokoro_archive_unpack(dir.path / "k.tar.bz2", folder));
  // LICENSE is taken along, while `dict/` and `other.txt` are left out.
  EXPECT_EQ(tree(folder), (std::vector<std::string>{
                              "LICENSE", "espeak-ng-data", "espeak-ng-data/intonations", "espeak-ng-data/phondata",
                              "espeak-ng-data/phonindex", "espeak-ng-data/phontab", "espeak-ng-data/voices",
                              "espeak-ng-data/voices/sub", "espeak-ng-data/voices/sub/file", "lexicon-us-en.txt",
                              "model.onnx", "tokens.txt", "voices.bin"}));
  // "M" rather than "root" shows that the member without a top folder was ignored: dropping the
  // first component of `model.onnx` leaves no name.
  EXPECT_EQ(read(folder / "model.onnx"), "M");
  EXPECT_EQ(read(folder / "voices.bin"), "V");
  EXPECT_FALSE(fs::is_symlink(folder / "voices.bin"));
  EXPECT_TRUE(kokoro_files_present(folder));
  // Without its top folder the climbing name is `../escape`, which would end up beside the model
  // folder.
  EXPECT_FALSE(fs::exists(dir.path / "escape"));
}

TEST(KokoroUnpack, AMissingLexiconFailsAfterTheRest) {
  ui_language_set(UiLanguage::Ro);
  TempFolder dir;
  auto members = kokoro_members();
  // Index 4 is `lexicon-us-en.txt`.
  members.erase(members.begin() + 4);
  make_tar_bz2(dir.path / "k.tar.bz2", members);
  Status s = kokoro_archive_unpack(dir.path / "k.tar.bz2", dir.path / "kokoro");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code, codes::io);
  EXPECT_EQ(s.error().message, "Arhiva Kokoro nu conține toate fișierele modelului.");
  // Completeness is judged after extraction, so the files that did arrive stay in the folder
  // despite the error.
  EXPECT_TRUE(fs::exists(dir.path / "kokoro" / "model.onnx"));
  write(dir.path / "junk.tar.bz2", "no archive at all");
  Status damaged = kokoro_archive_unpack(dir.path / "junk.tar.bz2", dir.path / "kokoro");
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().message.starts_with("Arhiva Kokoro este deteriorată: ")) << damaged.error().message;
  EXPECT_EQ(kokoro_archive_unpack(dir.path / "none.tar.bz2", dir.path / "kokoro").error().code, codes::io);
}

std::vector<TarMember> supertonic_members() {
  // The model's seven files come first, with `voice.bin` at index 6, where a later test erases it.
  // They lie at different depths, and the last member is a link that repeats the name `voice.bin`.
  return {{"sherpa/duration_predictor.int8.onnx", "1"}, {"sherpa/deep/er/text_encoder.int8.onnx", "2"},
          {"vector_estimator.int8.onnx", "3"},           {"sherpa/vocoder.int8.onnx", "4"},
          {"sherpa/tts.json", "5"},                      {"sherpa/unicode_indexer.bin", "6"},
          {"sherpa/voice.bin", "7"},                     {"sherpa/README.md", "r"},
          {"sherpa/extra.txt", "x"},                     {"sherpa/voice.bin", "", AE_IFLNK}};
}

TEST(SupertonicUnpack, FlatIntoTheFolder) {
  TempFolder dir;
  make_tar_bz2(dir.path / "s.tar.bz2", supertonic_members());
  const fs::path folder = dir.path / "supertonic";
  ASSERT_TRUE(supertonic_archive_unpack(dir.path / "s.tar.bz2", folder));
  // Only the last part of each path counts, so `sherpa/deep/er/text_encoder.int8.onnx` lands
  // beside the rest. `vector_estimator.int8.onnx` has no folder and is taken too, unlike a
  // top-level member in the Kokoro archive. README.md is kept and `extra.txt` is not.
  EXPECT_EQ(tree(folder), (std::vector<std::string>{"README.md", "duration_predictor.int8.onnx", "text_encoder.int8.onnx",
                                                    "tts.json", "unicode_indexer.bin", "vector_estimator.int8.onnx",
                                                    "vocoder.int8.onnx", "voice.bin"}));
  EXPECT_TRUE(supertonic_files_present(folder));
  EXPECT_EQ(read(folder / "voice.bin"), "7");  // the link after it was skipped
  EXPECT_FALSE(fs::is_symlink(folder / "voice.bin"));
}

TEST(SupertonicUnpack, CountsTheFilesOfThisArchive) {
  ui_language_set(UiLanguage::Ro);
  TempFolder dir;
  auto twice = supertonic_members();
  // A second `tts.json` under another folder flattens to the same name. The archive then holds
  // eight matching members for seven files and must still be accepted.
  twice.push_back({"other/tts.json", "5b"});
  make_tar_bz2(dir.path / "twice.tar.bz2", twice);
  EXPECT_TRUE(supertonic_archive_unpack(dir.path / "twice.tar.bz2", dir.path / "a"));

  // Without voice.bin the count stays at 6, even with an older voice.bin there.
  auto lacking = supertonic_members();
  // The link named `voice.bin` is still in the archive, but as links are skipped it can't stand in
  // for the erased file.
  lacking.erase(lacking.begin() + 6);
  make_tar_bz2(dir.path / "lacking.tar.bz2", lacking);
  write(dir.path / "b" / "voice.bin", "old");
  Status s = supertonic_archive_unpack(dir.path / "lacking.tar.bz2", dir.path / "b");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "Arhiva Supertonic nu conține toate fișierele modelului.");
}

// ------------------------------------------------------------ download plan

TEST(DownloadPlan, FilesOfTheRowAndTheEspeakArchive) {
  TempFolder dir;
  // Planning only builds a list, so the two addresses needn't answer. Their different ports show
  // which base each URL was built from. There is no database, and `dir.path` itself is the models
  // folder.
  auto rt = local_models_runtime_new(dir.path, nullptr, provider_http_client_new(),
                                     {{"model_hub", "http://127.0.0.1:1"}, {"model_releases", "http://127.0.0.1:2"}});
  const CatalogEntry& whisper = *local_catalog_find("whisper-base");
  DownloadPlan plan = local_download_plan(*rt, whisper);
  // Stops here if the size is wrong, because the lines below index into the plan.
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0].size, 147951465u);
  EXPECT_EQ(plan[0].destination, dir.path / "whisper-base" / "model.bin");
  EXPECT_EQ(plan[0].sha256, "60ed5bc3dd14eea856493d334349b405782ddcaf0028d4b5df4088345fba2efe");
  EXPECT_TRUE(plan[0].url.starts_with("http://127.0.0.1:1/")) << plan[0].url;

  const CatalogEntry& mihai = *local_catalog_find("piper-ro_RO-mihai-medium");
  plan = local_download_plan(*rt, mihai);
  ASSERT_EQ(plan.size(), 3u);
  EXPECT_EQ(plan[0].destination.filename(), "model.onnx");
  EXPECT_EQ(plan[1].destination.filename(), "voice.onnx.json");
  // The catalogue gives no digest for the configuration, so the plan entry has none.
  EXPECT_FALSE(plan[1].sha256);
  // The espeak data goes to `_shared` instead of the voice's folder, so one copy can serve several
  // voices.
  EXPECT_EQ(plan[2].destination, dir.path / "_shared" / "espeak-ng-data.zip");
  EXPECT_EQ(plan[2].size, 9037020u);
  EXPECT_EQ(plan[2].url, "http://127.0.0.1:2/k2-fsa/sherpa-onnx/releases/download/tts-models/espeak-ng-data.zip");

  // Prepared voice and shared data present: only the configuration again.
  write(dir.path / "piper-ro_RO-mihai-medium" / "voice.onnx", "v");
  write(dir.path / "piper-ro_RO-mihai-medium" / "tokens.txt", "t");
  write(dir.path / "_shared" / ".espeak-ready", "ok");
  write(dir.path / "_shared" / "espeak-ng-data" / "phontab", "p");
  plan = local_download_plan(*rt, mihai);
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0].destination.filename(), "voice.onnx.json");

  // Kokoro comes as a single archive, hence one entry until its files are unpacked.
  EXPECT_EQ(local_download_plan(*rt, *local_catalog_find("kokoro-82m-v1")).size(), 1u);
  // These eight files are what makes Kokoro count as present. LICENSE and the `voices` folder
  // aren't among them, so their absence causes no new download.
  for (const char* f : {"model.onnx", "voices.bin", "tokens.txt", "lexicon-us-en.txt", "espeak-ng-data/phontab",
                        "espeak-ng-data/phonindex", "espeak-ng-data/phondata", "espeak-ng-data/intonations"}) {
    write(dir.path / "kokoro-82m-v1" / f, "x");
  }
  EXPECT_TRUE(local_download_plan(*rt, *local_catalog_find("kokoro-82m-v1")).empty());
  EXPECT_EQ(local_download_plan(*rt, *local_catalog_find("e5-multilingual-small")).size(), 3u);
  // A model with an `ollama:` id has nothing for this plan to fetch.
  EXPECT_TRUE(local_download_plan(*rt, *local_catalog_find("ollama:bge-m3")).empty());
}

}  // namespace
}  // namespace corvane::local_models
