#include "commands/page_bridge.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "shell_test_support.hpp"

namespace torvane {
namespace {

using nlohmann::json;
using testing::CapturedReply;

class FakeShell final : public shell::Shell {
 public:
  Status run(const AppContext&, shell::Handlers) override { return ok_status(); }
  void dispatch(std::function<void()> task) override { task(); }
  std::filesystem::path download_folder() const override { return {}; }
  std::filesystem::path cache_folder() const override { return {}; }
  std::filesystem::path config_folder() const override { return {}; }
  void post_to_page(const json&) override {}
  shell::Size inner_size() const override { return size; }
  void set_inner_size(shell::Size requested, std::function<void()> done) override {
    size = requested;
    done();
  }
  void open_dialog(const shell::DialogOptions& options, std::function<void(std::optional<std::string>)> done) override {
    dialogs.push_back(options);
    done(chosen);
  }
  void show_in_folder(const std::filesystem::path& path, std::function<void(Status)> done) override {
    shown.push_back(path);
    done(ok_status());
  }
  void reload_page() override {}
  void replace_page(const std::string&) override {}
  void close() override {}

  shell::Size size{1200, 800};
  std::vector<shell::DialogOptions> dialogs;
  std::optional<std::string> chosen;
  std::vector<std::filesystem::path> shown;
};

class PageBridgeTest : public ::testing::Test {
 protected:
  PageBridgeTest() {
    commands.add("echo", {"text"}, [](const Arguments& args, Reply reply) { reply(json(args.string("text"))); });
  }

  Result<json> ask(const json& message) {
    CapturedReply captured;
    bridge.handle(message, captured.reply());
    EXPECT_TRUE(captured.answer) << message.dump();
    return captured.answer.value_or(Error{"no answer"});
  }

  FakeShell shell;
  CommandDispatcher commands;
  std::vector<json> delivered;
  PageEvents events{[](std::function<void()> task) { task(); }, [this](const json& m) { delivered.push_back(m); }};
  std::vector<std::string> logged;
  FileRoots roots;
  RememberedPaths remembered{""};
  PageRecovery recovery;
  SavedFiles saved;
  std::function<void(const std::string&)> log = [this](const std::string& line) { logged.push_back(line); };
  PageBridge bridge{shell, commands, events, roots, remembered, recovery, saved, log};
};

TEST_F(PageBridgeTest, RefusesEveryOperationOutsideItsSet) {
  struct Case {
    json message;
    std::string error;
    ErrorKind kind = ErrorKind::invalid;
  };
  for (const auto& c : std::vector<Case>{
           {{{"op", "eval"}, {"script", "1"}}, "shell operation not permitted: eval", ErrorKind::refused},
           {{{"op", "save_dialog"}}, "shell operation not permitted: save_dialog", ErrorKind::refused},
           {{{"command", "echo"}}, "malformed shell request"},
           {json("invoke"), "malformed shell request"},
           {{{"op", "invoke"}, {"command", 3}}, "invoke: the command name must be a string"},
           {{{"op", "set_inner_size"}, {"width", 0}, {"height", 700}},
            "setInnerSize: width and height must be positive whole numbers of pixels"},
           {{{"op", "set_inner_size"}, {"width", 800.5}, {"height", 700}},
            "setInnerSize: width and height must be positive whole numbers of pixels"},
           {{{"op", "open_dialog"}, {"options", {{"filters", {{{"name", "Archive"}}}}}}},
            "openDialog: options must be {directory: boolean, filters: [{name, extensions}]}"},
           {{{"op", "showing"}, {"path", "/m"}, {"dir", "/m/"}}, "showing: path, dir and scene must be strings"},
           {{{"op", "showing"}, {"path", "/m"}, {"dir", "/m/"}, {"scene", "hero"}},
            "Not a path the intake opened: /m",
            ErrorKind::refused},
       }) {
    auto answer = ask(c.message);
    ASSERT_FALSE(answer) << c.message.dump();
    EXPECT_EQ(answer.error(), c.error);
    EXPECT_EQ(answer.failure().kind, c.kind) << c.message.dump();
  }
  EXPECT_EQ(shell.size.width, 1200);
  EXPECT_TRUE(shell.dialogs.empty());
}

TEST_F(PageBridgeTest, InvokeReachesTheCommandsWithTheirOwnRefusals) {
  auto echoed = ask({{"op", "invoke"}, {"command", "echo"}, {"args", {{"text", "hi"}}}});
  ASSERT_TRUE(echoed);
  EXPECT_EQ(echoed.value(), "hi");
  auto unknown = ask({{"op", "invoke"}, {"command", "nope"}, {"args", json::object()}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown command nope");
}

TEST_F(PageBridgeTest, WindowSizeDialogLogAndReady) {
  ASSERT_TRUE(ask({{"op", "set_inner_size"}, {"width", 1000}, {"height", 700}}));
  EXPECT_EQ(ask({{"op", "inner_size"}}).value(), (json{{"width", 1000}, {"height", 700}}));

  shell.chosen = "/home/a/x.zip";
  auto chosen =
      ask({{"op", "open_dialog"}, {"options", {{"filters", {{{"name", "Archive"}, {"extensions", {"zip", "7z"}}}}}}}});
  EXPECT_EQ(chosen.value(), "/home/a/x.zip");
  ASSERT_EQ(shell.dialogs.size(), 1u);
  EXPECT_FALSE(shell.dialogs[0].directory);
  ASSERT_EQ(shell.dialogs[0].filters.size(), 1u);
  EXPECT_EQ(shell.dialogs[0].filters[0].name, "Archive");
  EXPECT_EQ(shell.dialogs[0].filters[0].extensions, (std::vector<std::string>{"zip", "7z"}));
  shell.chosen.reset();
  EXPECT_EQ(ask({{"op", "open_dialog"}, {"options", {{"directory", true}}}}).value(), nullptr);
  EXPECT_TRUE(shell.dialogs[1].directory);

  ASSERT_TRUE(ask({{"op", "log"}, {"message", "Error handling dropped path: Invalid path"}}));
  EXPECT_EQ(logged, (std::vector<std::string>{"Error handling dropped path: Invalid path"}));

  events.emit("progress", false);
  EXPECT_TRUE(delivered.empty());
  EXPECT_EQ(ask({{"op", "ready"}}).value(),
            (json{{"opening", false}, {"recent", json::array()}, {"background", nullptr}, {"restart", nullptr}}));
  EXPECT_EQ(delivered.size(), 1u);
}

// What the page starts with: a path on its way (held as a drop), the recent paths with
// whether each still exists, the remembered picture once it is readable, and after its
// process ended, the scene it had chosen with the map to show it from, that once.
TEST_F(PageBridgeTest, ReadyAnswersWhatThePageStartsWith) {
  const auto folder = std::filesystem::temp_directory_path() / ("torvane-ready-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto picture = folder / "sky.png";
  std::ofstream(picture) << "png";
  remembered.add_recent((folder / "gone.zip").string());
  remembered.add_recent(folder.string());
  remembered.set_background(picture.string());
  const json recent = json::array(
      {{{"path", folder.string()}, {"exists", true}}, {{"path", (folder / "gone.zip").string()}, {"exists", false}}});

  events.file_drop({"/home/a/models"});
  EXPECT_EQ(ask({{"op", "ready"}}).value(),
            (json{{"opening", true}, {"recent", recent}, {"background", nullptr}, {"restart", nullptr}}));
  roots.grant_file(picture);
  events.page_loading();
  EXPECT_EQ(ask({{"op", "ready"}}).value(),
            (json{{"opening", false}, {"recent", recent}, {"background", picture.string()}, {"restart", nullptr}}));

  const json map = {{"/home/a/models/", json::array({json::array({"hero", ".skel", ".atlas"})})}};
  recovery.opened("/home/a/models", map);
  ASSERT_TRUE(ask({{"op", "showing"}, {"path", "/home/a/models"}, {"dir", "/home/a/models/"}, {"scene", "hero"}}));
  ASSERT_EQ(recovery.process_ended(PageRecovery::Clock::now()), PageRecovery::Next::reload);
  events.page_loading();
  const json restart = {{"shown", {{"path", "/home/a/models"}, {"dir", "/home/a/models/"}, {"scene", "hero"}}},
                        {"map", map}};
  EXPECT_EQ(ask({{"op", "ready"}}).value()["restart"], restart);
  events.page_loading();
  EXPECT_EQ(ask({{"op", "ready"}}).value()["restart"], nullptr);
  std::filesystem::remove_all(folder);
}

TEST_F(PageBridgeTest, ShowsInTheFileManagerOnlyWhatTheProgramSaved) {
  saved.add("/home/a/Downloads/hero.png");
  for (const char* path : {"/home/a/Downloads/hero (1).png", "/etc/passwd"}) {
    auto refused = ask({{"op", "show_in_folder"}, {"path", path}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::string("Not a file this program saved: ") + path);
    EXPECT_EQ(refused.failure().kind, ErrorKind::refused);
  }
  EXPECT_FALSE(ask({{"op", "show_in_folder"}}));
  EXPECT_TRUE(shell.shown.empty());
  ASSERT_TRUE(ask({{"op", "show_in_folder"}, {"path", "/home/a/Downloads/hero.png"}}));
  EXPECT_EQ(shell.shown, (std::vector<std::filesystem::path>{"/home/a/Downloads/hero.png"}));
}

// The dialog's answer is the user's: offered to the intake, and a chosen file
// (a background picture) readable by the page, that one file; a folder is read
// only once the intake has opened it.
TEST_F(PageBridgeTest, TheDialogsChoiceIsOfferedAndAChosenFileGranted) {
  const auto folder = std::filesystem::temp_directory_path() / ("torvane-dialog-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  for (const char* name : {"sky.png", "sea.png"}) std::ofstream(folder / name) << name;
  const auto readable = [this](const std::filesystem::path& path) { return roots.open(path.string()).ok(); };

  shell.chosen = (folder / "sky.png").string();
  ASSERT_TRUE(ask({{"op", "open_dialog"}, {"options", {{"directory", false}}}}));
  EXPECT_TRUE(roots.offered(*shell.chosen));
  EXPECT_TRUE(readable(folder / "sky.png"));
  EXPECT_FALSE(readable(folder / "sea.png"));

  shell.chosen = folder.string();
  ASSERT_TRUE(ask({{"op", "open_dialog"}, {"options", {{"directory", true}}}}));
  EXPECT_TRUE(roots.offered(folder.string()));
  EXPECT_FALSE(readable(folder / "sea.png"));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace torvane
