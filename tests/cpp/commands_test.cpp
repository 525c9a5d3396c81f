#include "commands/commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <tuple>

#include "intake/intake.hpp"
#include "intake/scan.hpp"
#include "recording_sink.hpp"
#include "shell_test_support.hpp"
#include "test_support.hpp"

namespace torvane {
namespace {

using nlohmann::json;
using testing::CapturedReply;
using testing::ManualLoop;
using testing::RecordedEvent;
using testing::RecordingSink;

class CommandsTest : public ::testing::Test {
 protected:
  CommandsTest() { register_commands(dispatcher, {events, state, remembered, recovery, *workers, loop.poster()}); }

  // Joins the workers once every task they were given has run.
  void finish_tasks() { workers.reset(); }

  // A folder with one Live2D model in it.
  std::filesystem::path make_folder() {
    auto folder =
        std::filesystem::temp_directory_path() / ("torvane-commands-" + std::to_string(::getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "haru.moc3") << "moc";
    std::ofstream(folder / "haru.model3.json") << "{}";
    return folder;
  }

  // Runs what the worker pool posted back until the reply arrives.
  void wait_for(const CapturedReply& captured) {
    // The limit keeps a lost reply from hanging the run. On timeout the function returns normally
    // with the answer still empty, so callers have to check it. A steady clock keeps changes to
    // the system time from altering the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!captured.answer && std::chrono::steady_clock::now() < deadline) {
      // Posted work runs here, on the test's own thread, which plays the main loop. The pause is
      // taken only when nothing was waiting, so a backlog drains without delay.
      if (!loop.run_pending()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // The command's answer is what a direct call of the same function gives.
  static void expect_same_answer(const Result<json>& answer, const Result<DirFiles>& direct) {
    ASSERT_EQ(answer.ok(), direct.ok());
    if (direct)
      EXPECT_EQ(answer.value(), to_json(direct.value()));
    else
      EXPECT_EQ(std::tie(answer.failure().message, answer.failure().kind),
                std::tie(direct.failure().message, direct.failure().kind));
  }

  RecordingSink events;
  AppState state;
  RememberedPaths remembered{""};
  PageRecovery recovery;
  ManualLoop loop;
  // Optional so that finish_tasks can destroy the pool in the middle of a test.
  std::optional<WorkerPool> workers{std::in_place, 2};
  CommandDispatcher dispatcher;
};

TEST_F(CommandsTest, RefusesBadCallsBeforeAnyBodyRunsAndSendsNoProgress) {
  struct Case {
    std::string command;
    json args;
    std::string message;
    ErrorKind kind = ErrorKind::invalid;
  };
  const std::vector<Case> cases = {
      {"get_scene", json::object(), "unknown command get_scene"},
      {"get_subdir_files", json::object(), "command get_subdir_files: missing argument folderPath"},
      {"get_subdir_files", {{"path", "/tmp"}}, "command get_subdir_files: missing argument folderPath"},
      {"get_subdir_files", {{"folderPath", 7}}, "command get_subdir_files: argument folderPath must be a string"},
      {"get_subdir_files", {{"folderPath", nullptr}}, "command get_subdir_files: argument folderPath must be a string"},
      {"handle_dropped_path",
       {{"path", json::array({"/tmp"})}},
       "command handle_dropped_path: argument path must be a string"},
      {"handle_dropped_path", json::array({"/tmp"}), "command handle_dropped_path: the arguments must be an object"},
      {"handle_dropped_path", {{"path", "/tmp"}}, "Not a path the user opened: /tmp", ErrorKind::refused},
      {"forget_recent", json::object(), "command forget_recent: missing argument path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    CapturedReply captured;
    dispatcher.dispatch(c.command, c.args, captured.reply());
    ASSERT_TRUE(captured.answer);
    ASSERT_FALSE(*captured.answer);
    EXPECT_EQ(captured.answer->error(), c.message);
    EXPECT_EQ(captured.answer->failure().kind, c.kind);
  }
  finish_tasks();
  EXPECT_EQ(loop.run_pending(), 0u) << "a refused call reached the worker pool";
  EXPECT_TRUE(events.events().empty());
}

TEST(CommandDispatcherTest, HandsDecodedArgumentsByNameAndPassesAnswersThroughUnchanged) {
  CommandDispatcher dispatcher;
  std::optional<std::tuple<std::string, std::int64_t, bool>> received;
  dispatcher.add("triple", {"name", {"count", Param::Type::integer}, {"flag", Param::Type::boolean}},
                 [&](const Arguments& args, Reply reply) {
                   received.emplace(args.string("name"), args.integer("count"), args.boolean("flag"));
                   // Only what the command declared, as it declared it.
                   EXPECT_THROW(static_cast<void>(args.string("extra")), std::logic_error);
                   EXPECT_THROW(static_cast<void>(args.string("count")), std::logic_error);
                   if (args.string("name") == "fail")
                     reply(Error{"Failed to read ZIP: Truncated input file (needed 1024 bytes, only 0 available)",
                                 ErrorKind::damaged});
                   else
                     reply(json{{"joined", args.string("name") + std::to_string(args.integer("count"))}});
                 });

  CapturedReply success;
  dispatcher.dispatch("triple", {{"flag", true}, {"count", -3}, {"name", "a"}, {"extra", 1}}, success.reply());
  EXPECT_EQ(received, std::make_tuple(std::string("a"), std::int64_t{-3}, true));
  ASSERT_TRUE(success.answer && *success.answer);
  EXPECT_EQ(success.answer->value(), (json{{"joined", "a-3"}}));

  CapturedReply failure;
  dispatcher.dispatch("triple", {{"name", "fail"}, {"count", 4294967296}, {"flag", false}}, failure.reply());
  EXPECT_EQ(received, std::make_tuple(std::string("fail"), std::int64_t{4294967296}, false));
  ASSERT_TRUE(failure.answer && !*failure.answer);
  EXPECT_EQ(failure.answer->error(), "Failed to read ZIP: Truncated input file (needed 1024 bytes, only 0 available)");
  EXPECT_EQ(failure.answer->failure().kind, ErrorKind::damaged);

  // Numbers and flags are checked as strings are, before the body runs.
  received.reset();
  const std::vector<std::pair<json, std::string>> refused = {
      {{{"name", "a"}, {"count", 1.5}, {"flag", true}}, "command triple: argument count must be a whole number"},
      {{{"name", "a"}, {"count", "2"}, {"flag", true}}, "command triple: argument count must be a whole number"},
      {{{"name", "a"}, {"count", 18446744073709551615u}, {"flag", true}},
       "command triple: argument count must be a whole number"},
      {{{"name", "a"}, {"count", 2}, {"flag", 1}}, "command triple: argument flag must be true or false"},
      {{{"name", "a"}, {"count", 2}}, "command triple: missing argument flag"},
  };
  for (const auto& [args, message] : refused) {
    CapturedReply captured;
    dispatcher.dispatch("triple", args, captured.reply());
    ASSERT_TRUE(captured.answer && !*captured.answer) << args.dump();
    EXPECT_EQ(captured.answer->error(), message);
  }
  EXPECT_FALSE(received) << "a refused call reached the command's body";
}

// Compared with a direct call of the scan, so the test holds whatever the scan finds.
TEST_F(CommandsTest, GetSubdirFilesListsOnlyInsideTheGrantedRootsFromAWorker) {
  auto folder = make_folder();
  RecordingSink direct_events;
  auto direct = get_subdir_files(folder.string(), direct_events);
  auto ask = [&](const std::string& path) {
    CapturedReply captured;
    dispatcher.dispatch("get_subdir_files", {{"folderPath", path}}, captured.reply());
    EXPECT_FALSE(captured.answer) << "answered inside the dispatch";
    wait_for(captured);
    return *captured.answer;
  };

  for (const std::string& path : {folder.string(), std::string("/etc"), (folder / "..").string()}) {
    auto refused = ask(path);
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error(), "Not inside the folders opened: " + path);
    EXPECT_EQ(refused.failure().kind, ErrorKind::refused);
  }
  EXPECT_TRUE(events.events().empty()) << "a refused listing reported progress";

  state.roots().grant_folder(folder);
  expect_same_answer(ask(folder.string()), direct);
  auto emitted = events.events();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].name, "progress");
  EXPECT_EQ(emitted[0].payload, false);
  EXPECT_NE(emitted[0].thread, std::this_thread::get_id());
  std::filesystem::remove_all(folder);
}

TEST_F(CommandsTest, HandleDroppedPathRunsOnAWorkerAndAnswersOnTheMainLoop) {
  auto folder = make_folder();
  RecordingSink direct_events;
  // A separate state keeps the direct call from opening anything in the fixture's state, so the
  // dispatched call starts fresh.
  AppState direct_state;
  auto direct = handle_dropped_path(folder.string(), direct_events, direct_state);

  CapturedReply captured;
  // The offer has to come before the dispatch. Without it the command answers "Not a path the user
  // opened".
  state.roots().offer(folder.string());
  dispatcher.dispatch("handle_dropped_path", {{"path", folder.string()}}, captured.reply());
  // This cannot race with a fast worker: the reply is posted to the loop, and the loop runs only
  // inside wait_for.
  EXPECT_FALSE(captured.answer) << "answered inside the dispatch";
  wait_for(captured);
  ASSERT_TRUE(captured.answer);
  expect_same_answer(*captured.answer, direct);

  auto emitted = events.events();
  ASSERT_EQ(emitted.size(), 3u);
  // The expected events name no thread, so threads are checked separately at the end of the test.
  EXPECT_EQ(emitted[0], (RecordedEvent{"progress", true}));
  EXPECT_EQ(emitted[1], (RecordedEvent{"progress", false}));
  // The path opened leads the recent paths.
  EXPECT_EQ(emitted[2], (RecordedEvent{"recent", json::array({{{"path", folder.string()}, {"exists", true}}})}));
  for (const auto& event : emitted) EXPECT_NE(event.thread, std::this_thread::get_id());
  std::filesystem::remove_all(folder);
}

// Only what the intake opened with scenes in it joins the recent paths, and is kept for a
// page that comes back after its process ended; the page may take a path off the list and
// set the background only to a picture the user chose, each written from a worker.
TEST_F(CommandsTest, RecentPathsAndTheBackgroundComeFromTheUsersChoices) {
  auto folder = make_folder();
  auto empty = folder / "empty";
  std::filesystem::create_directories(empty);
  for (const auto& path : {empty, folder}) {
    CapturedReply captured;
    state.roots().offer(path.string());
    dispatcher.dispatch("handle_dropped_path", {{"path", path.string()}}, captured.reply());
    wait_for(captured);
    ASSERT_TRUE(captured.answer && *captured.answer);
  }
  EXPECT_EQ(remembered.recent(), (std::vector<std::string>{folder.string()}));
  EXPECT_FALSE(recovery.showing(empty.string(), empty.string() + "/", "haru"));
  EXPECT_TRUE(recovery.showing(folder.string(), folder.string() + "/", "haru"));

  CapturedReply forgotten;
  dispatcher.dispatch("forget_recent", {{"path", folder.string()}}, forgotten.reply());
  wait_for(forgotten);
  ASSERT_TRUE(forgotten.answer && *forgotten.answer);
  EXPECT_TRUE(remembered.recent().empty());
  EXPECT_EQ(events.events().back(), (RecordedEvent{"recent", json::array()}));

  const auto picture = folder / "haru.moc3";
  CapturedReply refused;
  dispatcher.dispatch("set_background", {{"path", picture.string()}}, refused.reply());
  wait_for(refused);
  ASSERT_TRUE(refused.answer && !*refused.answer);
  EXPECT_EQ(refused.answer->error(), "Not a picture the user chose: " + picture.string());
  EXPECT_EQ(refused.answer->failure().kind, ErrorKind::refused);
  EXPECT_FALSE(remembered.background());
  state.roots().grant_file(picture);
  for (const std::string& path : {picture.string(), std::string()}) {
    CapturedReply set;
    dispatcher.dispatch("set_background", {{"path", path}}, set.reply());
    wait_for(set);
    ASSERT_TRUE(set.answer && *set.answer);
    EXPECT_EQ(remembered.background().value_or(""), path);
  }
  std::filesystem::remove_all(folder);
}

TEST_F(CommandsTest, FindLive2DDescriptionAnswersFromAWorkerOnlyInsideTheGrantedRoots) {
  auto folder = make_folder();
  // The description names the model file under Moc, which ties the two files together.
  std::ofstream(folder / "haru.model3.json") << R"({"FileReferences": {"Moc": "haru.moc3"}})";
  // Both questions use the same arguments, so the grant between them is the only thing that can
  // change the answer.
  const json args = {{"moc", (folder / "haru.moc3").string()}, {"directory", folder.string() + "/"}};
  auto ask = [&] {
    CapturedReply captured;
    dispatcher.dispatch("find_live2d_description", args, captured.reply());
    // Even the refusal comes through a worker, unlike the refusals that other commands give inside
    // the dispatch.
    EXPECT_FALSE(captured.answer) << "answered inside the dispatch";
    wait_for(captured);
    return *captured.answer;
  };
  auto refused = ask();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Outside the opened folders: " + (folder / "haru.moc3").string());
  state.roots().grant_folder(folder);
  auto found = ask();
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found.value(), (folder / "haru.model3.json").string());
  std::filesystem::remove_all(folder);
}

// The viewer's cancel: the extraction under way stops, its call ends with
// "Cancelled" after progress false, and its folder is gone.
TEST_F(CommandsTest, CancelExtractionEndsTheCallUnderWay) {
  testing::TempHome home;
  const auto archive = home.work() / "zeros.zip";
  testing::write_zeros_zip(archive, 16, 512);  // 8 GiB when extracted
  CapturedReply opened;
  state.roots().offer(archive.string());
  dispatcher.dispatch("handle_dropped_path", {{"path", archive.string()}}, opened.reply());
  // Under way once the first file of the archive has appeared.
  auto started = [&] {
    for (const auto& folder : home.temp_entries())
      if (std::filesystem::exists(folder / "zeros" / "part0.bin")) return true;
    return false;
  };
  while (!started() && !opened.answer) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  CapturedReply cancelled;
  dispatcher.dispatch("cancel_extraction", json::object(), cancelled.reply());
  wait_for(opened);

  ASSERT_TRUE(cancelled.answer && *cancelled.answer);
  EXPECT_EQ(cancelled.answer->value(), json());
  ASSERT_TRUE(opened.answer);
  ASSERT_FALSE(*opened.answer);
  EXPECT_EQ(opened.answer->error(), "Cancelled");
  EXPECT_EQ(opened.answer->failure().kind, ErrorKind::cancelled);
  testing::expect_bracketed(events);
  EXPECT_TRUE(home.temp_entries().empty());
  EXPECT_TRUE(state.temp_dir_paths().empty());
}

// A header the archive library would read for minutes: the cancel ends the
// call (its worker answers) at once all the same, with its folder gone.
TEST_F(CommandsTest, CancelAbandonsAHeaderTheArchiveLibraryKeepsReading) {
  testing::TempHome home;
  const auto archive = home.work() / "endless.7z";
  ASSERT_TRUE(testing::make_endless_7z(archive));
  CapturedReply opened;
  state.roots().offer(archive.string());
  dispatcher.dispatch("handle_dropped_path", {{"path", archive.string()}}, opened.reply());
  // Under way once its extraction folder has been made.
  while (home.temp_entries().empty() && !opened.answer) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  CapturedReply cancelled;
  dispatcher.dispatch("cancel_extraction", json::object(), cancelled.reply());
  wait_for(opened);

  ASSERT_TRUE(opened.answer);
  ASSERT_FALSE(*opened.answer);
  EXPECT_EQ(opened.answer->error(), "Cancelled");
  testing::expect_bracketed(events);
  EXPECT_TRUE(home.temp_entries().empty());
}

}  // namespace
}  // namespace torvane
