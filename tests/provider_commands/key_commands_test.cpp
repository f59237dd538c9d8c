// Storing, removing and listing provider keys, with the interface told
// through data:changed.
#include <algorithm>
#include <future>

#include "provider_commands/world.hpp"
#include "providers/texts.hpp"

namespace corvane::provider_commands_test {
namespace {

TEST(ProviderKeys, APastedKeyIsCleanedStoredAndAnnounced) {
  World w;
  ui_language_set(UiLanguage::En);
  // Spaces, a pair of quotes, a line break, a zero-width and a no-break space.
  auto info = w.run("provider_set_key", {{"id", "openai"}, {"key", " \"sk-\u200btest\u00a0-123456\"\n"}});
  EXPECT_EQ(info["id"], "openai");
  EXPECT_EQ(info["configured"], true);
  // The mask shows the last four characters of the cleaned key. Taken from the pasted text, they
  // would include the closing quote and the line break.
  EXPECT_EQ(info["masked_key"], "••••3456");
  // The invisible characters are removed from the middle of the key too, not just from its ends.
  EXPECT_EQ(w.secret("provider:openai"), "sk-test-123456");
  auto changed = w.data_changed();
  ASSERT_EQ(changed.size(), 1u);
  // The whole object is compared, so the event may carry the entity and the id and nothing else,
  // least of all the key.
  EXPECT_EQ(changed[0], (njson{{"entity", "providers"}, {"id", "openai"}}));
  // A region given for another provider is ignored.
  w.run("provider_set_key", {{"id", "groq"}, {"key", "gsk-1"}, {"region", "northeurope"}});
  // Azure's region has a secret name of its own, and nullopt means that no such secret exists.
  EXPECT_EQ(w.secret("provider:azure_speech:region"), std::nullopt);
}

TEST(ProviderKeys, AKeyOfNothingButBlanksQuotesAndInvisibleCharactersIsRefused) {
  struct Case {
    std::uint8_t lang;
    const char* message;
  };
  const Case cases[] = {{std::uint8_t(UiLanguage::En), "Paste the API key before saving."},
                        {std::uint8_t(UiLanguage::Ro), "Lipește cheia API înainte de a salva."},
                        {std::uint8_t(UiLanguage::It), "Incolla la chiave API prima di salvare."},
                        {std::uint8_t(UiLanguage::Es), "Pega la clave API antes de guardar."}};
  World w;
  // All four languages run against one World, so the checks after the loop cover every refusal at
  // once: nothing was stored and nothing announced.
  for (const auto& c : cases) {
    ui_language_set(static_cast<UiLanguage>(c.lang));
    auto e = w.run("provider_set_key", {{"id", "openai"}, {"key", " \u201c\u201d\t\u200b\u00a0'`«»„ \n"}});
    EXPECT_EQ(e, (njson{{"code", "invalid_input"}, {"message", c.message}}));
  }
  EXPECT_EQ(w.secret("provider:openai"), std::nullopt);
  EXPECT_TRUE(w.data_changed().empty());
}

// The text sent back is exactly what the interface shows for the stored key, four dots and its
// last four characters. Accepting it would replace a working key with its own mask.
TEST(ProviderKeys, TheMaskedFormIsRefusedAndTheStoredKeyStays) {
  World w;
  // put writes the secret directly and raises no event, which is why data_changed can be expected
  // empty below.
  w.put("provider:openai", "sk-original-1234");
  auto e = w.run("provider_set_key", {{"id", "openai"}, {"key", "••••1234"}});
  EXPECT_EQ(e["code"], "invalid_input");
  EXPECT_EQ(w.secret("provider:openai"), "sk-original-1234");
  EXPECT_TRUE(w.data_changed().empty());
}

// A region that is left out, null or blank becomes westeurope, and one that is given is trimmed
// and put in lower case. A hyphen or a length of 41 letters refuses the whole command.
TEST(ProviderKeys, AzureStoresTheRegionBesideTheKey) {
  struct Case {
    njson region;  // null: left out
    // Tells an argument that is left out from one sent as null, as the two reach the command as
    // different JSON.
    bool omit;
    const char* stored;  // nullptr: refused
  };
  const Case cases[] = {
      {nullptr, true, "westeurope"},
      {nullptr, false, "westeurope"},
      {"   ", false, "westeurope"},
      {"  WestEurope ", false, "westeurope"},
      {"west-europe", false, nullptr},
      {std::string(41, 'a'), false, nullptr},
  };
  for (const auto& c : cases) {
    // Each case needs an empty store: a key left by an accepted case would make the refused ones
    // look as if they had stored it.
    World w;
    ui_language_set(UiLanguage::En);
    njson args{{"id", "azure_speech"}, {"key", "az-key-9999"}};
    if (!c.omit) args["region"] = c.region;
    auto answer = w.run("provider_set_key", args);
    if (c.stored) {
      EXPECT_EQ(answer["region"], c.stored) << args.dump();
      EXPECT_EQ(w.secret("provider:azure_speech"), "az-key-9999");
      EXPECT_EQ(w.secret("provider:azure_speech:region"), c.stored);
    } else {
      EXPECT_EQ(answer["code"], "invalid_input") << args.dump();
      EXPECT_NE(answer["message"].get<std::string>().find("isn't valid"), std::string::npos);
      // The key itself is fine in these rows. It must not be stored either, so the region has to
      // be checked before anything is written.
      EXPECT_EQ(w.secret("provider:azure_speech"), std::nullopt);
      EXPECT_EQ(w.secret("provider:azure_speech:region"), std::nullopt);
    }
  }
}

TEST(ProviderKeys, DeletingRemovesTheKeyAndForAzureTheRegion) {
  World w;
  w.put("provider:azure_speech", "az-key-1");
  w.put("provider:azure_speech:region", "northeurope");
  // One command removes both secrets. A region left behind would outlive the key it was saved
  // with.
  auto info = w.run("provider_delete_key", {{"id", "azure_speech"}});
  EXPECT_EQ(info["configured"], false);
  EXPECT_EQ(w.secret("provider:azure_speech"), std::nullopt);
  EXPECT_EQ(w.secret("provider:azure_speech:region"), std::nullopt);
  // A provider without a key: still an answer and an event.
  info = w.run("provider_delete_key", {{"id", "deepgram"}});
  EXPECT_EQ(info["configured"], false);
  EXPECT_EQ(info["masked_key"], nullptr);
  // One event for each of the two deletions, in the order they ran. The secrets placed with put at
  // the start add none.
  ASSERT_EQ(w.data_changed().size(), 2u);
  EXPECT_EQ(w.data_changed()[1]["id"], "deepgram");
}

TEST(ProviderKeys, AccountLocalAndUnknownProvidersTouchNothing) {
  World w;
  ui_language_set(UiLanguage::En);
  for (const char* command : {"provider_set_key", "provider_delete_key"}) {
    for (const char* id : {"chatgpt", "local_whisper", "telnyx", "hume"}) {
      njson args{{"id", id}, {"key", "k-123456"}};
      // provider_delete_key takes only the id, so the key is left out of its arguments.
      if (std::string_view(command) == "provider_delete_key") args.erase("key");
      auto e = w.run(command, args);
      EXPECT_TRUE(e.contains("code")) << command << " " << id;
      const std::string code = e["code"];
      // An id outside the catalogue is not_found, one listed but not yet offered is coming_soon,
      // and one that exists but takes no pasted key is invalid_input.
      if (std::string_view(id) == "telnyx") EXPECT_EQ(code, "not_found");
      if (std::string_view(id) == "hume") EXPECT_EQ(code, "coming_soon");
      if (std::string_view(id) == "chatgpt" || std::string_view(id) == "local_whisper") EXPECT_EQ(code, "invalid_input");
    }
  }
  const auto calls = w.store->calls();
  // Reading the store is allowed on the way to a refusal. Any other operation counts as a failure,
  // even one that would leave the contents as they were.
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.op != MemorySecretStore::Op::get; }),
            0);
  EXPECT_TRUE(w.data_changed().empty());
}

TEST(ProviderKeys, TheListShowsEveryProviderInCatalogueOrderWithItsKeyState) {
  World w;
  w.put("provider:gladia", "gl-abcdef");
  auto list = w.run("provider_list");
  ASSERT_TRUE(list.is_array());
  // The size of the catalogue is fixed here, so adding or removing a provider means changing this
  // number.
  EXPECT_EQ(list.size(), 22u);
  EXPECT_EQ(list[0]["id"], "openai");
  for (const auto& p : list) {
    // Checked for every entry, so a single stored key must mark its own provider as configured and
    // no other.
    EXPECT_EQ(p["configured"], p["id"] == "gladia") << p["id"];
    if (p["id"] == "gladia") EXPECT_EQ(p["masked_key"], "••••cdef");
  }
}

TEST(ProviderKeys, CommandsReachedThroughTheShellAnswerThroughIt) {
  World w;
  w.shell.set_command_handler(commands::command_shell_handler(w.app));
  // The reply captures this promise by reference. Waiting on its future below keeps it alive until
  // the answer has arrived.
  std::promise<Result<std::string>> answered;
  shell::CommandCall call;
  call.name = "provider_set_key";
  call.args_json = R"({"id":"cartesia","key":"sk_car_777777"})";
  call.reply = [&](Result<std::string> r) { answered.set_value(std::move(r)); };
  w.shell.send_command(std::move(call));
  auto r = answered.get_future().get();
  ASSERT_TRUE(r.ok());
  // The shell carries arguments and answers as JSON text, so the answer is parsed before its
  // fields are read.
  EXPECT_EQ(njson::parse(r.value())["masked_key"], "••••7777");
  EXPECT_EQ(w.data_changed().size(), 1u);
}

// Each suffix brings its own leading space, so it can be added straight to the end of a sentence.
// Without a text there is no suffix at all, which leaves no stray label such as " Details: ".
TEST(ProviderSuffixes, NoTextInNoTextOut) {
  ui_language_set(UiLanguage::En);
  EXPECT_EQ(error_with_details(std::nullopt), std::nullopt);
  EXPECT_EQ(error_with_details("bad client"), " Details: bad client");
  EXPECT_EQ(error_detail_wrap("x"), " x");
  EXPECT_EQ(account_as_suffix(std::nullopt), std::nullopt);
  EXPECT_EQ(account_as_suffix("a@b.ro"), " as a@b.ro");
  // The language is read at each call, so the same functions answer in Romanian from here on.
  ui_language_set(UiLanguage::Ro);
  EXPECT_EQ(error_with_details("x"), " Detaliu: x");
  EXPECT_EQ(account_as_suffix("a@b.ro"), " ca a@b.ro");
}

}  // namespace
}  // namespace corvane::provider_commands_test
