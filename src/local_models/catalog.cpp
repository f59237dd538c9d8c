/*
 * Holds the built-in table of downloadable speech, embedding and language models, and turns its
 * rows into what the rest of the program asks for: download addresses, sizes, localized labels,
 * setting values and list entries. Lookups go by the row's id over a table built once and not
 * changed afterwards, so pointers and spans handed out stay valid until the program ends.
 * Addresses are put together from a host, which the caller's overrides may replace, and a path
 * fixed by the table. Text is chosen at the moment of the call, so results fetched before a
 * language change keep the old language. The hooks at the end wrap the same lookups as callbacks,
 * so other code can use the catalogue without seeing the table.
 */
#include "local_models/catalog.hpp"

#include <system_error>

#include <unicode/unistr.h>

#include "local_models/runtime.hpp"
#include "local_models/voice_tables.hpp"

namespace corvane::local_models {

namespace {

namespace fs = std::filesystem;

// The hosts the files come from; the paths after them are the table's.
constexpr std::string_view kHubHost = "https://huggingface.co";
// Used when the caller's overrides have no entry for the releases key. The slash between host and
// path is added where the address is joined, after base_of has trimmed the base.
constexpr std::string_view kReleasesHost = "https://github.com";
// Ends in a slash because the archive's file name is appended to it directly. It is added to
// overridden bases too, so a mirror has to keep this same folder structure.
constexpr std::string_view kReleasePath = "k2-fsa/sherpa-onnx/releases/download/tts-models/";
constexpr std::string_view kEspeakArchive = "espeak-ng-data.zip";
// Belongs to the exact bytes of the archive named above. Replacing that archive or moving the
// release path to other contents means changing this digest with it.
constexpr std::string_view kEspeakArchiveSha256 = "bc4525eafe31b4e3f5e43aea495f3169e97dd2544f1bbfe95514ce8a61baee39";

// The table is a function-local static: it is built on the first call, which C++ makes
// thread-safe, and it is const afterwards. That is what allows local_catalog_find to return a
// pointer and local_catalog_entries a span without copying. Code that runs during static
// initialization may call it too, since it does not depend on the order in which files are
// initialized.
const std::vector<CatalogEntry>& rows() {
  // Rows are filled by position: server tag, id, name, description, Romanian-support label, files,
  // size, engine, kind, recommended, coming soon. The last two are both bool, so swapping them
  // still compiles. Texts run in the order Romanian, English, Italian, Spanish. A row with files
  // has size 0 because catalog_entry_size adds the files up; a row without files states its size
  // itself. Hub paths name a fixed revision, so changing one means updating the file's size and
  // digest as well. The config.json and voice.onnx.json files carry no digest.
  static const std::vector<CatalogEntry> table = {
    {std::nullopt, "whisper-large-v3-turbo",
     {"local_catalog.name", {"Whisper large-v3-turbo", "Whisper large-v3-turbo", "Whisper large-v3-turbo", "Whisper large-v3-turbo"}},
     {"local_catalog.description",
      {"OpenAI Whisper large-v3-turbo, format GGML (whisper.cpp). Multilingv.",
        "OpenAI Whisper large-v3-turbo, GGML format (whisper.cpp). Multilingual.",
        "OpenAI Whisper large-v3-turbo, formato GGML (whisper.cpp). Multilingue.",
        "OpenAI Whisper large-v3-turbo, formato GGML (whisper.cpp). Multilingüe."}},
     "Suportată",
     {{"model.bin", FileSource::hub, "ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-large-v3-turbo.bin", 1624555275, "1fc70f774d38eb169993ac391eea357ef47c88757ef72ee5943879b7e8e2bc69"}},
     0, ModelEngine::whisper, LocalModelKind::stt, true, false},
    {std::nullopt, "whisper-large-v3-turbo-q5_0",
     {"local_catalog.name", {"Whisper large-v3-turbo (q5_0)", "Whisper large-v3-turbo (q5_0)", "Whisper large-v3-turbo (q5_0)", "Whisper large-v3-turbo (q5_0)"}},
     {"local_catalog.description",
      {"Aceleași ponderi, cuantizate pe 5 biți: de ~3 ori mai mic pe disc și în memorie.",
        "The same weights, quantized to 5 bits: ~3 times smaller on disk and in memory.",
        "Gli stessi pesi, quantizzati a 5 bit: circa 3 volte più piccolo su disco e in memoria.",
        "Los mismos pesos, cuantizados a 5 bits: unas 3 veces más pequeño en disco y en memoria."}},
     "Suportată",
     {{"model.bin", FileSource::hub, "ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-large-v3-turbo-q5_0.bin", 574041195, "394221709cd5ad1f40c46e6031ca61bce88931e6e088c188294c6d5a55ffa7e2"}},
     0, ModelEngine::whisper, LocalModelKind::stt, false, false},
    {std::nullopt, "whisper-medium",
     {"local_catalog.name", {"Whisper medium", "Whisper medium", "Whisper medium", "Whisper medium"}},
     {"local_catalog.description",
      {"OpenAI Whisper medium, format GGML. Multilingv.",
        "OpenAI Whisper medium, GGML format. Multilingual.",
        "OpenAI Whisper medium, formato GGML. Multilingue.",
        "OpenAI Whisper medium, formato GGML. Multilingüe."}},
     "Suportată",
     {{"model.bin", FileSource::hub, "ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-medium.bin", 1533763059, "6c14d5adee5f86394037b4e4e8b59f1673b6cee10e3cf0b11bbdbee79c156208"}},
     0, ModelEngine::whisper, LocalModelKind::stt, false, false},
    {std::nullopt, "whisper-small",
     {"local_catalog.name", {"Whisper small", "Whisper small", "Whisper small", "Whisper small"}},
     {"local_catalog.description",
      {"OpenAI Whisper small, format GGML. Multilingv, mai puțin precis decât medium.",
        "OpenAI Whisper small, GGML format. Multilingual, less accurate than medium.",
        "OpenAI Whisper small, formato GGML. Multilingue, meno preciso di medium.",
        "OpenAI Whisper small, formato GGML. Multilingüe, menos preciso que medium."}},
     "Suportată",
     {{"model.bin", FileSource::hub, "ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-small.bin", 487601967, "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b"}},
     0, ModelEngine::whisper, LocalModelKind::stt, false, false},
    {std::nullopt, "whisper-base",
     {"local_catalog.name", {"Whisper base", "Whisper base", "Whisper base", "Whisper base"}},
     {"local_catalog.description",
      {"OpenAI Whisper base, format GGML. Cel mai mic; precizie redusă, potrivit pentru calculatoare slabe.",
        "OpenAI Whisper base, GGML format. The smallest; lower accuracy, suited to less powerful computers.",
        "OpenAI Whisper base, formato GGML. Il più piccolo; precisione ridotta, adatto a computer poco potenti.",
        "OpenAI Whisper base, formato GGML. El más pequeño; precisión reducida, adecuado para ordenadores poco potentes."}},
     "Suportată",
     {{"model.bin", FileSource::hub, "ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-base.bin", 147951465, "60ed5bc3dd14eea856493d334349b405782ddcaf0028d4b5df4088345fba2efe"}},
     0, ModelEngine::whisper, LocalModelKind::stt, false, false},
    {std::nullopt, "piper-ro_RO-mihai-medium",
     {"local_catalog.name", {"Mihai (română)", "Mihai (Romanian)", "Mihai (rumeno)", "Mihai (rumano)"}},
     {"local_catalog.description",
      {"Voce Piper românească, masculină, calitate medium, 22 kHz.",
        "Romanian Piper voice, male, medium quality, 22 kHz.",
        "Voce Piper rumena, maschile, qualità medium, 22 kHz.",
        "Voz Piper rumana, masculina, calidad medium, 22 kHz."}},
     "Nativă",
     {{"model.onnx", FileSource::hub, "rhasspy/piper-voices/resolve/42301ec547bc2939386cf0ae9f9050ca05b1d3af/ro/ro_RO/mihai/medium/ro_RO-mihai-medium.onnx", 63221984, "ac9e1be65c059279c53500f11e8c276657c7e48a2d33b733add35dbe75748e29"}, {"voice.onnx.json", FileSource::hub, "rhasspy/piper-voices/resolve/42301ec547bc2939386cf0ae9f9050ca05b1d3af/ro/ro_RO/mihai/medium/ro_RO-mihai-medium.onnx.json", 6164, std::nullopt}},
     0, ModelEngine::piper, LocalModelKind::tts, true, false},
    {std::nullopt, "piper-en_US-lessac-medium",
     {"local_catalog.name", {"Lessac (engleză SUA)", "Lessac (US English)", "Lessac (inglese USA)", "Lessac (inglés EE. UU.)"}},
     {"local_catalog.description",
      {"Voce Piper în engleză (SUA), calitate medium, 22 kHz.",
        "Piper voice in English (US), medium quality, 22 kHz.",
        "Voce Piper in inglese (USA), qualità medium, 22 kHz.",
        "Voz Piper en inglés (EE. UU.), calidad medium, 22 kHz."}},
     "Nu (engleză)",
     {{"model.onnx", FileSource::hub, "rhasspy/piper-voices/resolve/42301ec547bc2939386cf0ae9f9050ca05b1d3af/en/en_US/lessac/medium/en_US-lessac-medium.onnx", 63201294, "5efe09e69902187827af646e1a6e9d269dee769f9877d17b16b1b46eeaaf019f"}, {"voice.onnx.json", FileSource::hub, "rhasspy/piper-voices/resolve/42301ec547bc2939386cf0ae9f9050ca05b1d3af/en/en_US/lessac/medium/en_US-lessac-medium.onnx.json", 4885, std::nullopt}},
     0, ModelEngine::piper, LocalModelKind::tts, false, false},
    {std::nullopt, "piper-en_US-amy-medium",
     {"local_catalog.name", {"Amy (engleză SUA)", "Amy (US English)", "Amy (inglese USA)", "Amy (inglés EE. UU.)"}},
     {"local_catalog.description",
      {"Voce Piper feminină în engleză (SUA), calitate medium, 22 kHz.",
        "Female Piper voice in English (US), medium quality, 22 kHz.",
        "Voce Piper femminile in inglese (USA), qualità medium, 22 kHz.",
        "Voz Piper femenina en inglés (EE. UU.), calidad medium, 22 kHz."}},
     "Nu (engleză)",
     {{"model.onnx", FileSource::hub, "rhasspy/piper-voices/resolve/42301ec547bc2939386cf0ae9f9050ca05b1d3af/en/en_US/amy/medium/en_US-amy-medium.onnx", 63221984, "cf9ccdec59f05adee47173f6fb4d89e8b0c5f30c178748d2572fe4efd1d2724c"}, {"voice.onnx.json", FileSource::hub, "rhasspy/piper-voices/resolve/42301ec547bc2939386cf0ae9f9050ca05b1d3af/en/en_US/amy/medium/en_US-amy-medium.onnx.json", 6289, std::nullopt}},
     0, ModelEngine::piper, LocalModelKind::tts, false, false},
    {std::nullopt, "supertonic-3",
     {"local_catalog.name", {"Supertonic 3 (10 voci românești)", "Supertonic 3 (10 Romanian voices)", "Supertonic 3 (10 voci rumene)", "Supertonic 3 (10 voces rumanas)"}},
     {"local_catalog.description",
      {"Supertone Supertonic 3 (~99 M parametri, ONNX int8), 31 de limbi, 10 voci (5 feminine, 5 masculine), 44,1 kHz. Licență OpenRAIL-M: e permisă folosirea comercială, dar ascultătorul trebuie să afle că vorbește cu o voce generată automat (spune-o în salutul agentului) și nu se pot imita persoane reale.",
        "Supertone Supertonic 3 (~99 M parameters, ONNX int8), 31 languages, 10 voices (5 female, 5 male), 44.1 kHz. OpenRAIL-M license: commercial use is allowed, but listeners must be told they're talking to a generated voice (say so in the agent's greeting) and real people can't be imitated.",
        "Supertone Supertonic 3 (~99 M parametri, ONNX int8), 31 lingue, 10 voci (5 femminili, 5 maschili), 44,1 kHz. Licenza OpenRAIL-M: l'uso commerciale è consentito, ma chi ascolta deve sapere che parla con una voce generata (dillo nel saluto dell'agente) e non si possono imitare persone reali.",
        "Supertone Supertonic 3 (~99 M parámetros, ONNX int8), 31 idiomas, 10 voces (5 femeninas, 5 masculinas), 44,1 kHz. Licencia OpenRAIL-M: se permite el uso comercial, pero quien escucha debe saber que habla con una voz generada (dilo en el saludo del agente) y no se pueden imitar personas reales."}},
     "Nativă",
     {{"model.tar.bz2", FileSource::releases, "sherpa-onnx-supertonic-3-tts-int8-2026-05-11.tar.bz2", 128774318, "82fa96f91c4ef8abaae3a14a3f4153facf88bed821d1f7331cec2700f432c427"}},
     0, ModelEngine::supertonic, LocalModelKind::tts, false, false},
    {std::nullopt, "kokoro-82m-v1",
     {"local_catalog.name", {"Kokoro 82M (54 de voci, fără română)", "Kokoro 82M (54 voices, no Romanian)", "Kokoro 82M (54 voci, senza rumeno)", "Kokoro 82M (54 voces, sin rumano)"}},
     {"local_catalog.description",
      {"tovrin Kokoro-82M v1.0 (ONNX), 54 de voci în engleză (SUA și Marea Britanie), spaniolă, franceză, hindi, italiană, japoneză, portugheză braziliană și chineză; 24 kHz. NU vorbește româna: potrivit doar pentru agenții în aceste limbi. Licență Apache 2.0.",
        "tovrin Kokoro-82M v1.0 (ONNX), 54 voices in English (US and UK), Spanish, French, Hindi, Italian, Japanese, Brazilian Portuguese and Chinese; 24 kHz. It does NOT speak Romanian: only suited to agents in these languages. Apache 2.0 license.",
        "tovrin Kokoro-82M v1.0 (ONNX), 54 voci in inglese (USA e Regno Unito), spagnolo, francese, hindi, italiano, giapponese, portoghese brasiliano e cinese; 24 kHz. NON parla rumeno: adatto solo agli agenti in queste lingue. Licenza Apache 2.0.",
        "tovrin Kokoro-82M v1.0 (ONNX), 54 voces en inglés (EE. UU. y Reino Unido), español, francés, hindi, italiano, japonés, portugués de Brasil y chino; 24 kHz. NO habla rumano: adecuado solo para agentes en estos idiomas. Licencia Apache 2.0."}},
     "Nu (fără română)",
     {{"model.tar.bz2", FileSource::releases, "kokoro-multi-lang-v1_0.tar.bz2", 349886476, "60703707bc05ccd48d60e1eb723f38b07d6e474795a0b6a588d7220400e0f7a4"}},
     0, ModelEngine::kokoro, LocalModelKind::tts, false, false},
    {std::nullopt, "orpheus-3b",
     {"local_catalog.name", {"Orpheus 3B (fără română)", "Orpheus 3B (no Romanian)", "Orpheus 3B (senza rumeno)", "Orpheus 3B (sin rumano)"}},
     {"local_catalog.description",
      {"Canopy Labs Orpheus (Llama 3B + decodorul SNAC). În curând: cere un server LLM (llama.cpp) plus un decodor separat, fără o măsurătoare care să arate timp real pe un calculator personal; are doar engleză și câteva limbi experimentale, fără română.",
        "Canopy Labs Orpheus (Llama 3B + the SNAC decoder). Coming soon: it needs an LLM server (llama.cpp) plus a separate decoder, with no measurement showing real time on a personal computer; it only has English and a few experimental languages, no Romanian.",
        "Canopy Labs Orpheus (Llama 3B + il decoder SNAC). In arrivo: richiede un server LLM (llama.cpp) più un decoder separato, senza una misurazione che mostri il tempo reale su un computer personale; ha solo l'inglese e alcune lingue sperimentali, niente rumeno.",
        "Canopy Labs Orpheus (Llama 3B + el decodificador SNAC). Próximamente: requiere un servidor LLM (llama.cpp) más un decodificador aparte, sin una medición que muestre tiempo real en un ordenador personal; solo tiene inglés y algunos idiomas experimentales, sin rumano."}},
     "Nu (fără română)",
     {},
     2363760768, ModelEngine::none, LocalModelKind::tts, false, true},
    {std::nullopt, "sesame-csm-1b",
     {"local_catalog.name", {"Sesame CSM 1B (doar engleză)", "Sesame CSM 1B (English only)", "Sesame CSM 1B (solo inglese)", "Sesame CSM 1B (solo inglés)"}},
     {"local_catalog.description",
      {"Sesame CSM-1B. În curând: rulează doar prin Python (Transformers sau MLX), fără export ONNX oficial pe care să-l putem integra, iar timpul real pe un calculator personal nu e confirmat; modelul e făcut pentru engleză, fără română. Sesame nu oferă un API public.",
        "Sesame CSM-1B. Coming soon: it only runs through Python (Transformers or MLX), with no official ONNX export we could integrate, and real-time speed on a personal computer isn't confirmed; the model is made for English, no Romanian. Sesame doesn't offer a public API.",
        "Sesame CSM-1B. In arrivo: funziona solo tramite Python (Transformers o MLX), senza un export ONNX ufficiale da integrare, e il tempo reale su un computer personale non è confermato; il modello è fatto per l'inglese, niente rumeno. Sesame non offre un'API pubblica.",
        "Sesame CSM-1B. Próximamente: solo funciona mediante Python (Transformers o MLX), sin una exportación ONNX oficial que podamos integrar, y el tiempo real en un ordenador personal no está confirmado; el modelo está hecho para el inglés, sin rumano. Sesame no ofrece una API pública."}},
     "Nu (doar engleză)",
     {},
     3105605000, ModelEngine::none, LocalModelKind::tts, false, true},
    {std::nullopt, "xtts-v2",
     {"local_catalog.name", {"XTTS v2", "XTTS v2", "XTTS v2", "XTTS v2"}},
     {"local_catalog.description",
      {"Clonare de voce multilingvă (Coqui).",
        "Multilingual voice cloning (Coqui).",
        "Clonazione vocale multilingue (Coqui).",
        "Clonación de voz multilingüe (Coqui)."}},
     "",
     {},
     1876049523, ModelEngine::none, LocalModelKind::tts, false, true},
    {std::nullopt, "e5-multilingual-small",
     {"local_catalog.name", {"Multilingual E5 small", "Multilingual E5 small", "Multilingual E5 small", "Multilingual E5 small"}},
     {"local_catalog.description",
      {"quelmar/multilingual-e5-small, rulat în aplicație (fără Ollama, fără internet). Vectori de 384 de dimensiuni.",
        "quelmar/multilingual-e5-small, run inside the app (no Ollama, no internet). 384-dimension vectors.",
        "quelmar/multilingual-e5-small, eseguito nell'app (senza Ollama, senza internet). Vettori a 384 dimensioni.",
        "quelmar/multilingual-e5-small, ejecutado en la app (sin Ollama, sin internet). Vectores de 384 dimensiones."}},
     "Multilingv",
     {{"config.json", FileSource::hub, "intfloat/multilingual-e5-small/resolve/614241f622f53c4eeff9890bdc4f31cfecc418b3/config.json", 655, std::nullopt}, {"tokenizer.json", FileSource::hub, "intfloat/multilingual-e5-small/resolve/614241f622f53c4eeff9890bdc4f31cfecc418b3/tokenizer.json", 17082730, "0b44a9d7b51c3c62626640cda0e2c2f70fdacdc25bbbd68038369d14ebdf4c39"}, {"model.safetensors", FileSource::hub, "intfloat/multilingual-e5-small/resolve/614241f622f53c4eeff9890bdc4f31cfecc418b3/model.safetensors", 470641600, "1a55775f53449dac10a2bcbc312469fac40b96d53198c407081a831f81c98477"}},
     0, ModelEngine::e5, LocalModelKind::embedding, true, false},
    {"bge-m3", "ollama:bge-m3",
     {"local_catalog.name", {"BGE-M3 (Ollama)", "BGE-M3 (Ollama)", "BGE-M3 (Ollama)", "BGE-M3 (Ollama)"}},
     {"local_catalog.description",
      {"Embeddings multilingve BAAI, rulate de Ollama. Vectori de 1024 de dimensiuni.",
        "BAAI multilingual embeddings, run by Ollama. 1024-dimension vectors.",
        "Embedding multilingue BAAI, eseguiti da Ollama. Vettori a 1024 dimensioni.",
        "Embeddings multilingües de BAAI, ejecutados por Ollama. Vectores de 1024 dimensiones."}},
     "Multilingv",
     {},
     1157672605, ModelEngine::ollama, LocalModelKind::embedding, false, false},
    {"nomic-embed-text", "ollama:nomic-embed-text",
     {"local_catalog.name", {"nomic-embed-text (Ollama)", "nomic-embed-text (Ollama)", "nomic-embed-text (Ollama)", "nomic-embed-text (Ollama)"}},
     {"local_catalog.description",
      {"Embeddings Nomic v1.5, rulate de Ollama; antrenat în principal pe engleză.",
        "Nomic v1.5 embeddings, run by Ollama; trained mainly on English.",
        "Embedding Nomic v1.5, eseguiti da Ollama; addestrato soprattutto sull'inglese.",
        "Embeddings Nomic v1.5, ejecutados por Ollama; entrenado sobre todo en inglés."}},
     "Limitată",
     {},
     274302450, ModelEngine::ollama, LocalModelKind::embedding, false, false},
    {"gemma4:e4b", "ollama:gemma4:e4b",
     {"local_catalog.name", {"Gemma 4 E4B", "Gemma 4 E4B", "Gemma 4 E4B", "Gemma 4 E4B"}},
     {"local_catalog.description",
      {"Google Gemma 4, varianta E4B, rulat de Ollama.",
        "Google Gemma 4, E4B variant, run by Ollama.",
        "Google Gemma 4, variante E4B, eseguito da Ollama.",
        "Google Gemma 4, variante E4B, ejecutado por Ollama."}},
     "",
     {},
     6583656505, ModelEngine::ollama, LocalModelKind::llm, false, false},
    {"gemma4:12b", "ollama:gemma4:12b",
     {"local_catalog.name", {"Gemma 4 12B", "Gemma 4 12B", "Gemma 4 12B", "Gemma 4 12B"}},
     {"local_catalog.description",
      {"Google Gemma 4, 12 miliarde de parametri, rulat de Ollama.",
        "Google Gemma 4, 12 billion parameters, run by Ollama.",
        "Google Gemma 4, 12 miliardi di parametri, eseguito da Ollama.",
        "Google Gemma 4, 12 000 millones de parámetros, ejecutado por Ollama."}},
     "",
     {},
     8021618941, ModelEngine::ollama, LocalModelKind::llm, false, false},
    {"qwen3.5:9b", "ollama:qwen3.5:9b",
     {"local_catalog.name", {"Qwen 3.5 9B", "Qwen 3.5 9B", "Qwen 3.5 9B", "Qwen 3.5 9B"}},
     {"local_catalog.description",
      {"Alibaba Qwen 3.5, 9 miliarde de parametri, rulat de Ollama.",
        "Alibaba Qwen 3.5, 9 billion parameters, run by Ollama.",
        "Alibaba Qwen 3.5, 9 miliardi di parametri, eseguito da Ollama.",
        "Alibaba Qwen 3.5, 9000 millones de parámetros, ejecutado por Ollama."}},
     "",
     {},
     6550825550, ModelEngine::ollama, LocalModelKind::llm, false, false},
    {"llama3.1:8b", "ollama:llama3.1:8b",
     {"local_catalog.name", {"Llama 3.1 8B", "Llama 3.1 8B", "Llama 3.1 8B", "Llama 3.1 8B"}},
     {"local_catalog.description",
      {"Meta Llama 3.1, 8 miliarde de parametri, rulat de Ollama.",
        "Meta Llama 3.1, 8 billion parameters, run by Ollama.",
        "Meta Llama 3.1, 8 miliardi di parametri, eseguito da Ollama.",
        "Meta Llama 3.1, 8000 millones de parámetros, ejecutado por Ollama."}},
     "",
     {},
     4920753328, ModelEngine::ollama, LocalModelKind::llm, false, false},
    {"qwen3.5:4b", "ollama:qwen3.5:4b",
     {"local_catalog.name", {"Qwen 3.5 4B", "Qwen 3.5 4B", "Qwen 3.5 4B", "Qwen 3.5 4B"}},
     {"local_catalog.description",
      {"Alibaba Qwen 3.5, 4 miliarde de parametri, rulat de Ollama. Cel mai mic model cu instrumente (căutare în documente, închiderea apelului).",
        "Alibaba Qwen 3.5, 4 billion parameters, run by Ollama. The smallest model with tools (document search, ending the call).",
        "Alibaba Qwen 3.5, 4 miliardi di parametri, eseguito da Ollama. Il modello più piccolo con strumenti (ricerca nei documenti, chiusura della chiamata).",
        "Alibaba Qwen 3.5, 4000 millones de parámetros, ejecutado por Ollama. El modelo más pequeño con herramientas (búsqueda en los documentos, cierre de la llamada)."}},
     "",
     {},
     3324173757, ModelEngine::ollama, LocalModelKind::llm, true, false},
    {"gemma3:4b", "ollama:gemma3:4b",
     {"local_catalog.name", {"Gemma 3 4B", "Gemma 3 4B", "Gemma 3 4B", "Gemma 3 4B"}},
     {"local_catalog.description",
      {"Google Gemma 3, 4 miliarde de parametri, rulat de Ollama. Nu acceptă instrumente: agentul nu poate căuta în documente și nu închide singur apelul.",
        "Google Gemma 3, 4 billion parameters, run by Ollama. It doesn't support tools: the agent can't search documents and won't end the call on its own.",
        "Google Gemma 3, 4 miliardi di parametri, eseguito da Ollama. Non supporta gli strumenti: l'agente non può cercare nei documenti e non chiude da solo la chiamata.",
        "Google Gemma 3, 4000 millones de parámetros, ejecutado por Ollama. No admite herramientas: el agente no puede buscar en los documentos y no cierra la llamada por sí solo."}},
     "",
     {},
     3350272403, ModelEngine::ollama, LocalModelKind::llm, false, false},
  };
  return table;
}

// The Romanian-support labels in the other languages.
struct SupportLabel {
  // The lookup key: it is compared byte for byte with a row's ro_quality, so the spelling must be
  // the same, diacritics included. A label used in the table but absent here is shown in Romanian
  // in every language.
  std::string_view ro;
  // Indexed by the UI language minus one, because language 0 is Romanian and has its own field
  // above. Language 2, for example, reads element 1, the Italian text.
  std::array<std::string_view, 3> others;  // en, it, es
};
// The size is written out, so adding a label means raising it: too many rows fail to compile,
// while too few leave empty entries at the end. Empty support labels need no row, since the lookup
// returns before it reaches this array.
constexpr std::array<SupportLabel, 7> kSupportLabels = {{
    {"Suportată", {"Supported", "Supportata", "Compatible"}},
    {"Nativă", {"Native", "Nativa", "Nativa"}},
    {"Nu (engleză)", {"No (English)", "No (inglese)", "No (inglés)"}},
    {"Nu (fără română)", {"No (no Romanian)", "No (senza rumeno)", "No (sin rumano)"}},
    {"Nu (doar engleză)", {"No (English only)", "No (solo inglese)", "No (solo inglés)"}},
    {"Multilingv", {"Multilingual", "Multilingue", "Multilingüe"}},
    {"Limitată", {"Limited", "Limitata", "Limitada"}},
}};

// Picks the base address for one kind of source: the override stored under the key if there is
// one, otherwise the built-in host. The result has no trailing slash, and callers rely on that
// when they add their own; a base ending in "models//" comes back ending in "models".
std::string base_of(const BaseOverrides& bases, std::string_view key, std::string_view fallback) {
  // The key is copied into a std::string to match the map's key type, as it arrives as a view.
  auto it = bases.find(std::string(key));
  std::string base = it != bases.end() ? it->second : std::string(fallback);
  while (base.ends_with('/')) base.pop_back();
  return base;
}

// Lowercases whole Unicode characters through ICU, because working byte by byte would miss letters
// that take several bytes in UTF-8, such as "Ș", which becomes "ș" here. toLower without an
// argument follows ICU's default locale, so a few letters can map differently under some locales,
// the Turkish "I" being the known case.
std::string lower(std::string_view text) {
  std::string out;
  // toUTF8String appends to its target, so out has to start empty.
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size()))).toLower().toUTF8String(out);
  return out;
}

}  // namespace

// Gives the engine's stable lower-case name; none maps to the empty string, so callers can test
// for emptiness. The switch has no default, which lets a compiler warn when a new engine is added
// without a name.
std::string_view model_engine_name(ModelEngine engine) {
  switch (engine) {
    case ModelEngine::whisper: return "whisper";
    case ModelEngine::piper: return "piper";
    case ModelEngine::supertonic: return "supertonic";
    case ModelEngine::kokoro: return "kokoro";
    case ModelEngine::e5: return "e5";
    case ModelEngine::ollama: return "ollama";
    case ModelEngine::none: return "";
  }
  // Reached only by a value outside the listed engines, for instance one cast from an integer; it
  // gets the same empty name as none.
  return "";
}

// The span views the static table directly, in table order. That order matters elsewhere:
// voice_to_download falls back to the first matching row, and recommended_server_models lists tags
// in the order of their rows.
std::span<const CatalogEntry> local_catalog_entries() { return rows(); }

// A linear search for an exact, case-sensitive id. Models run by the server have ids with the
// "ollama:" prefix, so "ollama:bge-m3" is found and the bare tag "bge-m3" is not. Returns null
// when no row matches, which is the normal outcome for imported models, so callers must check.
const CatalogEntry* local_catalog_find(std::string_view id) {
  for (const CatalogEntry& e : rows()) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

// The download size in bytes. With files it is their sum: for piper-ro_RO-mihai-medium, 63221984 +
// 6164 = 63228148. Without files it is the size written in the row. An archive counts at its
// packed size, not at the space it takes once unpacked. The type is 64-bit because some rows
// exceed 4 GiB, such as 8021618941.
std::uint64_t catalog_entry_size(const CatalogEntry& entry) {
  if (entry.files.empty()) return entry.size_bytes;
  std::uint64_t total = 0;
  for (const CatalogFile& f : entry.files) total += f.size;
  return total;
}

// Translates the row's Romanian label by looking it up in kSupportLabels. Romanian is the stored
// form, so language 0 returns it as it stands, and so does an empty label in any language.
std::string local_catalog_support_label(const CatalogEntry& entry) {
  const std::size_t lang = ui_language_index(ui_language_current());
  // The early return for language 0 also protects the index below: lang - 1 on an unsigned 0 would
  // wrap to a huge value.
  if (lang == 0 || entry.ro_quality.empty()) return std::string(entry.ro_quality);
  for (const SupportLabel& l : kSupportLabels) {
    if (l.ro == entry.ro_quality) return std::string(l.others[lang - 1]);
  }
  // A label with no translation is still shown, in Romanian, rather than left blank.
  return std::string(entry.ro_quality);
}

// Collects the three texts shown for a row as owned strings, so the result doesn't depend on the
// table's storage. The support label takes a separate route because the row keeps it in one
// language only, unlike the name and the description.
CatalogLabels local_catalog_labels(const CatalogEntry& entry) {
  return {std::string(i18n::pick(entry.name)), std::string(i18n::pick(entry.description)),
          local_catalog_support_label(entry)};
}

// Joins base, slash and path. For a release file the table holds just the archive's name, so
// kReleasePath goes in between; a hub file's path is already complete from the repository down.
// The two sources have separate override keys, so one can be redirected while the other keeps its
// built-in host.
std::string catalog_file_url(const CatalogFile& file, const BaseOverrides& bases) {
  if (file.source == FileSource::releases) {
    return base_of(bases, kModelReleasesBaseKey, kReleasesHost) + "/" + std::string(kReleasePath) +
           std::string(file.path);
  }
  return base_of(bases, kModelHubBaseKey, kHubHost) + "/" + std::string(file.path);
}

// The digest that goes with the archive at espeak_archive_url. It is handed out separately because
// this archive isn't a catalogue row and so has no CatalogFile to carry its hash. The view points
// at a constant and stays valid.
std::string_view espeak_archive_sha256() { return kEspeakArchiveSha256; }

// Uses the same override key and release path as the model archives, so redirecting releases
// redirects this archive with them.
std::string espeak_archive_url(const BaseOverrides& bases) {
  return base_of(bases, kModelReleasesBaseKey, kReleasesHost) + "/" + std::string(kReleasePath) +
         std::string(kEspeakArchive);
}

// Builds the list entry for a row as if nothing were installed. The labels are fetched first and
// then moved out one by one, so each of them can be used only once here. Fields not assigned below
// keep LocalModel's defaults.
LocalModel local_model_of(const CatalogEntry& entry) {
  CatalogLabels labels = local_catalog_labels(entry);
  LocalModel m;
  m.id = std::string(entry.id);
  m.kind = entry.kind;
  m.name = std::move(labels.name);
  m.description = std::move(labels.description);
  m.size_bytes = catalog_entry_size(entry);
  m.ro_quality = std::move(labels.ro_quality);
  m.recommended = entry.recommended;
  // Nothing here looks at the disk, so the entry starts as remote even if the model is already
  // present; a caller that knows better has to set the status itself.
  m.status = LocalModelStatus::remote;
  m.coming_soon = entry.coming_soon;
  return m;
}

// The name to show for an installed model. A catalogue model gets the current localized name
// instead of the one saved in its marker. An imported model keeps its own name even if its id
// happens to equal a catalogue id. The saved name also serves a model whose row is no longer in
// the table.
std::string local_model_label(const Marker& marker) {
  if (!marker.imported) {
    if (const CatalogEntry* e = local_catalog_find(marker.id)) return std::string(i18n::pick(e->name));
  }
  return marker.name;
}

// Finds an id whose folder doesn't exist yet under models. The base is "import-", the engine and
// the lowercased, folder-friendly name; if it is taken, "-2", "-3" and so on are tried. If
// "import-piper-x" and "import-piper-x-2" exist, the result is "import-piper-x-3". The folder
// isn't created here, so the caller must create it before asking for another id, or the same one
// may come back.
std::string local_import_id(const fs::path& models, std::string_view engine, std::string_view base_name) {
  // Lowercasing first makes names that differ only in case share one base, so they get different
  // numbers instead of folders that would collide on a case-insensitive file system.
  const std::string base = "import-" + std::string(engine) + "-" + model_folder_name(lower(base_name));
  std::string candidate = base;
  for (unsigned n = 2;; ++n) {
    std::error_code ec;
    // The candidate goes through model_folder_name again so that the name tested is the folder
    // name derived from the whole id. exists returns false on an error as well, which is why ec is
    // checked too: a name counts as free only when the lookup succeeded and found nothing.
    if (!fs::exists(models / model_folder_name(candidate), ec) && !ec) return candidate;
    // The number is added to base, not to the previous candidate, so the third try ends in "-3"
    // and not in "-2-3".
    candidate = base + "-" + std::to_string(n);
  }
}

// The value stored in the settings when this row is chosen for embeddings, or nullopt if the row
// can't serve as one. The built-in engine is stored by its plain id, a server model as "ollama:"
// plus its tag, so the prefix tells the two apart. Other kinds of model are refused first, because
// language models also have server tags and would otherwise get a value.
std::optional<std::string> embedding_model_setting_value(const CatalogEntry& entry) {
  if (entry.kind != LocalModelKind::embedding) return std::nullopt;
  if (entry.engine == ModelEngine::e5) return std::string(entry.id);
  if (entry.engine == ModelEngine::ollama && entry.ollama_tag) {
    std::string_view tag = *entry.ollama_tag;
    // Ollama treats a missing tag as ":latest", so dropping those 7 characters gives both
    // spellings one stored value: "m:latest" and "m" both become "ollama:m". Only the local view
    // is shortened; the row keeps its tag.
    if (tag.ends_with(":latest")) tag.remove_suffix(7);
    return "ollama:" + std::string(tag);
  }
  return std::nullopt;
}

// Packs the catalogue's lookups into callbacks. None of the lambdas captures anything, so the
// hooks can be copied and kept after this function returns; they reach the table through rows() on
// each call.
LocalCatalogueHooks local_catalogue_hooks_make() {
  LocalCatalogueHooks hooks;
  hooks.installed_read = [](const fs::path& folder) -> std::optional<InstalledLocalModel> {
    // The marker decides whether a folder counts as installed: if none can be read, the folder is
    // reported as holding no model, whatever files it contains.
    auto marker = ready_marker_read(folder);
    if (!marker) return std::nullopt;
    return InstalledLocalModel{marker->id, marker->engine, marker->language};
  };
  // Returns nullopt for ids outside the catalogue, imported ones included, so that the caller can
  // tell "unknown" from a name and choose its own fallback.
  hooks.display_name = [](std::string_view id) -> std::optional<std::string> {
    const CatalogEntry* e = local_catalog_find(id);
    if (!e) return std::nullopt;
    return std::string(i18n::pick(e->name));
  };
  hooks.recommended = [](std::string_view id) {
    const CatalogEntry* e = local_catalog_find(id);
    // The null check comes first, so an unknown id simply counts as not recommended.
    return e && e->recommended;
  };
  // A Piper voice's id names its language ("piper-en_US-lessac-medium").
  hooks.voice_to_download = [](std::string_view code) -> std::optional<StageConfig> {
    // The closing underscore makes the whole language code match: "en" gives "piper-en_", which
    // fits "piper-en_US-lessac-medium", while "e" gives "piper-e_" and fits nothing.
    const std::string prefix = "piper-" + std::string(code) + "_";
    std::optional<std::string> piper;
    for (const CatalogEntry& e : rows()) {
      if (e.engine != ModelEngine::piper || e.coming_soon || !e.id.starts_with(prefix)) continue;
      // Keeps the first match and lets a recommended row replace it, so a recommendation wins
      // wherever it stands in the table. For "en" the Lessac row is kept and the Amy row doesn't
      // replace it; for "ro" the Mihai row is recommended and ends the search at once.
      if (e.recommended || !piper) piper = std::string(e.id);
      if (e.recommended) break;
    }
    // A Piper voice is preferred when the language has one, so the multi-voice model below is
    // tried only for languages without a Piper row. The last field stays empty here because the
    // model id alone already determines the voice.
    if (piper) return StageConfig{StageKind::local, "local_piper", std::move(*piper), std::nullopt};
    for (const VoiceInfo& v : kokoro_voice_options()) {
      const std::string tag = v.language.value_or(std::string());
      // Compares just the part before the first separator, so "pt-BR" matches the code "pt". A tag
      // with no separator is compared whole, since substr accepts the npos that find_first_of then
      // returns. A voice with no language gives an empty tag, which no non-empty code matches.
      if (tag.substr(0, tag.find_first_of("-_")) == code) {
        // The model id is spelled out and must stay equal to the id of its row in the table, or
        // the returned configuration would name a model that local_catalog_find doesn't know. The
        // first voice listed for the language is taken.
        return StageConfig{StageKind::local, "local_kokoro", "kokoro-82m-v1", v.id};
      }
    }
    return std::nullopt;
  };
  // Lists the recommended language models by the tag the server knows, without the "ollama:"
  // prefix that their ids carry. With the present table the result is the single tag "qwen3.5:4b".
  // The kind is checked because speech and embedding rows can be recommended too.
  hooks.recommended_server_models = [] {
    std::vector<std::string> out;
    for (const CatalogEntry& e : rows()) {
      if (e.recommended && e.kind == LocalModelKind::llm && e.ollama_tag) out.emplace_back(*e.ollama_tag);
    }
    return out;
  };
  return hooks;
}

}  // namespace corvane::local_models
