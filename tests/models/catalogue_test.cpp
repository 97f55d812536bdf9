/*
 * Checks the model commands end to end: list_models, set_active_model and delete_model run in an
 * in-process app whose data folder lies in a temporary home. The fixture plants model files
 * directly on disk, invokes a command, then compares the JSON answer or error text with the
 * expected one. It also looks at the side effects: the stored active_model setting, the model
 * cached by the transcriber, and the files left in the models folder and its custom subfolder.
 * Expected lists start from the four fixed catalogue rows, with custom rows appended behind them.
 */
#include "models/catalogue.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "db/settings.hpp"
#include "support/in_process_app.hpp"
#include "support/temp_home.hpp"
#include "transcribe/transcriber.hpp"

namespace vantiro::test {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

Json row(const std::string& id, const std::string& label, uint64_t size_mb, bool downloaded,
         bool active) {
  return Json{{"id", id},
              {"label", label},
              {"size_mb", size_mb},
              {"downloaded", downloaded},
              {"active", active}};
}

// Builds the four catalogue rows in the order list_models must return them. An argument that
// equals none of the four ids leaves that flag false in every row.
Json catalogue_rows(const std::string& downloaded = "", const std::string& active = "") {
  Json rows = Json::array();
  // The tuple ids are C strings, but the comparisons below have a std::string on their left side,
  // so they compare text and not pointers.
  for (auto [id, label, size] :
       {std::tuple{"tiny.en", "Tiny (English) — fastest, lowest accuracy", 75},
        std::tuple{"base.en", "Base (English) — good balance for most PCs", 142},
        std::tuple{"small.en", "Small (English) — high accuracy, slower", 466},
        std::tuple{"medium", "Medium (multilingual) — best accuracy, needs a fast CPU", 1533}}) {
    rows.push_back(row(id, label, static_cast<uint64_t>(size), downloaded == id, active == id));
  }
  return rows;
}

class ModelCatalogue : public ::testing::Test {
 protected:
  fs::path models() const { return home.data_dir() / "models"; }
  fs::path custom() const { return models() / "custom"; }

  // Tells two states apart: nullopt means the setting was never stored, while a JSON null means it
  // was stored and then cleared.
  std::optional<SortedJson> active_setting() {
    auto db = process.app().try_state<db::Db>();
    auto conn = db->lock();
    return db::get_setting(*conn, "active_model");
  }

  // Fills the transcriber's cache without a real model.
  void cache_model(const std::string& id) {
    process.app().try_state<transcribe::Transcriber>()->context_for(
        id, [] { return transcribe::ModelContext(); });
  }
  std::optional<std::string> cached() {
    return process.app().try_state<transcribe::Transcriber>()->cached_model_id();
  }

  // The order of these two members matters: home is constructed before process and destroyed after
  // it, so the app runs entirely within the temporary home's lifetime.
  TempHome home;
  InProcessApp process;
};

TEST_F(ModelCatalogue, ListsExactlyTheCatalogueWhenNothingIsThere) {
  auto answer = process.invoke("list_models");
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value, catalogue_rows());
  EXPECT_TRUE(fs::is_directory(custom())) << "the folders are created on first use";
}

TEST_F(ModelCatalogue, ListsCustomModelsInByteOrderAfterTheCatalogue) {
  write_file(models() / "ggml-base.en.bin", "x");
  // Sizes are reported in whole mebibytes, rounded down. These 1,572,864 bytes are 1.5 MiB and
  // list as 1, while alpha.gguf is one byte short of 1 MiB and lists as 0.
  write_file(custom() / "Zeta.BIN", std::string(1'572'864, 'z'));
  write_file(custom() / "alpha.gguf", std::string(1'048'575, 'a'));
  write_file(custom() / "notes.txt", "not a model");
  write_file(custom() / "alpha.gguf.partial", "an unfinished copy");
  write_file(custom() / "ggml-tiny.en.bin", "a custom model with a catalogue file's name");
  ASSERT_TRUE(process.invoke("set_active_model", {{"modelId", "custom:alpha.gguf"}}).ok);

  // Just base.en counts as downloaded. The custom file called ggml-tiny.en.bin must not mark the
  // catalogue's tiny.en, because catalogue files are looked for in the models folder and not in
  // custom.
  Json expected = catalogue_rows("base.en");
  // Byte order puts the capital Z (0x5A) before the small a (0x61), where an order that ignores
  // case would put alpha first.
  expected.push_back(
      row("custom:Zeta.BIN", "Custom model — added from a local file", 1, true, false));
  expected.push_back(
      row("custom:alpha.gguf", "Custom model — added from a local file", 0, true, true));
  expected.push_back(
      row("custom:ggml-tiny.en.bin", "Custom model — added from a local file", 0, true, false));
  EXPECT_EQ(process.invoke("list_models").value, expected);

  // Removed behind the application's back: no longer listed, none active.
  fs::remove(custom() / "alpha.gguf");
  // The setting still names alpha.gguf here, so the resolver has to check the disk as well as the
  // stored id.
  EXPECT_EQ(models::resolve_active_model(process.app()), std::nullopt);
  for (const auto& listed : process.invoke("list_models").value) {
    EXPECT_FALSE(listed["active"].get<bool>()) << listed;
  }
}

TEST_F(ModelCatalogue, RefusesIdsThatAreNotModelFileNames) {
  ASSERT_TRUE(process.invoke("list_models").ok);  // makes the folders
  struct Case {
    std::string id, error;
  };
  // Ids are matched with their case, and a custom name may hold no slash, backslash or double dot.
  // The last entry needs the s suffix on both literals: without it the string would end at the NUL
  // byte and test a different id.
  const Case cases[] = {
      {"custom:", "invalid custom model id 'custom:'"},
      {"custom", "unknown model 'custom'"},
      {"Tiny.en", "unknown model 'Tiny.en'"},
      {"custom:a/b.bin", "invalid custom model id 'custom:a/b.bin'"},
      {"custom:a\\b.bin", "invalid custom model id 'custom:a\\b.bin'"},
      {"custom:my..model.bin", "invalid custom model id 'custom:my..model.bin'"},
      // Ids become file names: the folder itself, an unfinished copy, a
      // name cut short by a NUL byte.
      {"custom:.", "invalid custom model id 'custom:.'"},
      {"custom:x.bin.partial", "invalid custom model id 'custom:x.bin.partial'"},
      {"custom:x\0.bin"s, "invalid custom model id 'custom:x\0.bin'"s},
  };
  for (const auto& c : cases) {
    for (const char* command : {"set_active_model", "delete_model"}) {
      auto answer = process.invoke(command, {{"modelId", c.id}});
      EXPECT_FALSE(answer.ok) << command << " " << c.id;
      EXPECT_EQ(answer.error(), c.error) << command;
    }
  }
  EXPECT_TRUE(fs::is_directory(custom())) << "custom:. must never reach the folder";
  EXPECT_EQ(models::resolve_model_path("base.en"), models() / "ggml-base.en.bin");
  EXPECT_EQ(models::resolve_model_path("custom:My Model.GGUF"), custom() / "My Model.GGUF");
}

TEST_F(ModelCatalogue, ActivatesOnlyModelsThatAreThereAndDropsTheCachedOne) {
  auto answer = process.invoke("set_active_model", {{"modelId", "base.en"}});
  EXPECT_EQ(answer.error(), "model 'base.en' is not downloaded yet");
  // A refused activation must not write the setting, not even as null.
  EXPECT_EQ(active_setting(), std::nullopt);

  write_file(models() / "ggml-base.en.bin", "x");
  // The cached model differs from the one being activated, which shows that activation empties the
  // cache whatever it holds.
  cache_model("tiny.en");
  EXPECT_TRUE(process.invoke("set_active_model", {{"modelId", "base.en"}}).ok);
  EXPECT_EQ(active_setting(), SortedJson("base.en"));
  EXPECT_EQ(models::resolve_active_model(process.app()), "base.en");
  EXPECT_EQ(cached(), std::nullopt);

  // The same id again, and none: both drop the cache.
  cache_model("base.en");
  EXPECT_TRUE(process.invoke("set_active_model", {{"modelId", "base.en"}}).ok);
  EXPECT_EQ(cached(), std::nullopt);
  cache_model("base.en");
  // Leaving out modelId means no active model, which is stored as null.
  EXPECT_TRUE(process.invoke("set_active_model", Json::object()).ok);
  EXPECT_EQ(active_setting(), SortedJson(nullptr));
  EXPECT_EQ(cached(), std::nullopt);
  EXPECT_EQ(models::resolve_active_model(process.app()), std::nullopt);
}

TEST_F(ModelCatalogue, DeletesTheFileAndForgetsTheActiveModel) {
  write_file(models() / "ggml-tiny.en.bin", "x");
  write_file(models() / "ggml-tiny.en.bin.partial", "a download in progress");
  ASSERT_TRUE(process.invoke("set_active_model", {{"modelId", "tiny.en"}}).ok);
  cache_model("tiny.en");

  EXPECT_TRUE(process.invoke("delete_model", {{"modelId", "tiny.en"}}).ok);
  EXPECT_FALSE(fs::exists(models() / "ggml-tiny.en.bin"));
  // Deleting a model must not take away the partial file that a running download may still be
  // writing.
  EXPECT_TRUE(fs::exists(models() / "ggml-tiny.en.bin.partial"));
  EXPECT_EQ(active_setting(), SortedJson(nullptr));
  EXPECT_EQ(cached(), std::nullopt);

  // Never downloaded, but active: the setting is cleared all the same.
  write_file(models() / "ggml-small.en.bin", "x");
  ASSERT_TRUE(process.invoke("set_active_model", {{"modelId", "small.en"}}).ok);
  // The file goes after activation because set_active_model refuses a catalogue model whose file
  // is missing.
  fs::remove(models() / "ggml-small.en.bin");
  EXPECT_TRUE(process.invoke("delete_model", {{"modelId", "small.en"}}).ok);
  EXPECT_EQ(active_setting(), SortedJson(nullptr));

  // Deleting another model leaves the active one and its cache alone.
  write_file(models() / "ggml-base.en.bin", "x");
  ASSERT_TRUE(process.invoke("set_active_model", {{"modelId", "base.en"}}).ok);
  cache_model("base.en");
  EXPECT_TRUE(process.invoke("delete_model", {{"modelId", "medium"}}).ok);
  EXPECT_EQ(active_setting(), SortedJson("base.en"));
  EXPECT_EQ(cached(), "base.en");
}

TEST_F(ModelCatalogue, NeverRemovesAFolderInAModelsPlace) {
  fs::create_directories(custom() / "shelf.bin" / "inside");
  // Activation accepts the folder because something exists under that name; the later delete is
  // what must fail.
  ASSERT_TRUE(process.invoke("set_active_model", {{"modelId", "custom:shelf.bin"}}).ok);

  auto answer = process.invoke("delete_model", {{"modelId", "custom:shelf.bin"}});
  // Error 21 is EISDIR on Linux. The failed removal has to end the command before it clears the
  // setting, which the last check confirms.
  EXPECT_EQ(answer.error(), "io error: Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(custom() / "shelf.bin" / "inside"));
  EXPECT_EQ(active_setting(), SortedJson("custom:shelf.bin")) << "nothing else changes";
}

}  // namespace
}  // namespace vantiro::test
