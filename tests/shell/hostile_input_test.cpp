// What a hostile local process can send, against the real executable: every
// call is answered or refused, memory stays bounded, nothing is written where
// it should not be, and the app goes on answering.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "support/http_client.hpp"
#include "support/raw_connection.hpp"
#include "support/temp_home.hpp"

namespace vantiro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

std::string nested_arrays(size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

class HostileInput : public ::testing::Test {
 protected:
  std::string bearer() const { return "Authorization: Bearer " + app_.token() + "\r\n"; }

  // The app is alive and its notes folder is what it was at the start.
  void expect_still_answering(const std::string& after) {
    auto reply = app_.invoke("get_notes_dir");
    EXPECT_EQ(reply.status, 200u) << "after " << after;
    EXPECT_EQ(reply.body, notes_dir_) << "after " << after;
  }

  test::HttpReply post_raw(const std::string& name, const std::string& body) {
    test::HttpRequest request;
    request.method = "POST";
    request.target = "/ipc/" + name;
    request.headers["Authorization"] = "Bearer " + app_.token();
    request.body = body;
    return test::http_request(app_.port(), request);
  }

  test::TempHome home_;
  // Freed memory goes back to the allocator at once, so the resident size
  // tells what the app holds rather than what the sanitizer keeps aside.
  test::RunningApp app_{home_.root().string(), {}, {{"ASAN_OPTIONS", "quarantine_size_mb=0"}}};
  std::string notes_dir_ = app_.invoke("get_notes_dir").body;
};

TEST_F(HostileInput, EveryCommandKindRefusesHostileArgumentsAndTheAppGoesOn) {
  fs::path victim = home_.root() / "victim.md";
  test::write_file(victim, "keep me");
  const std::string deep = nested_arrays(100'000);
  const std::string nul_victim = victim.string() + std::string(1, '\0') + ".zip";
  const std::string nul_text = "io error: file name contained an unexpected NUL byte";
  const std::string home = home_.root().string();

  struct Case {
    std::string what;
    std::function<test::HttpReply()> send;
    unsigned status;
    std::string text;  // in the body; empty: not looked at
  };
  const Case cases[] = {
      {"set_setting with a deeply nested value",
       [&] { return post_raw("set_setting", R"({"key":"layout","value":)" + deep + "}"); }, 422,
       "request body is not valid JSON: nested deeper than 512 levels"},
      {"a deeply nested body for a command without arguments",
       [&] { return post_raw("get_notes_dir", deep); }, 422,
       "request body is not valid JSON: nested deeper than 512 levels"},
      {"get_note with a 10 MB id",
       [&] {
         return app_.invoke("get_note", {{"id", std::string(10 << 20, 'i')}});
       },
       422, "not found"},
      {"search_notes with a 10 MB text",
       [&] {
         return app_.invoke("search_notes", {{"query", std::string(10 << 20, 'q')}});
       },
       422, "the search text is too long (at most 1000 characters)"},
      {"export_text_file to a path with NUL",
       [&] {
         return app_.invoke("export_text_file", {{"dest", nul_victim}, {"contents", "pwned"}});
       },
       422, nul_text},
      {"export_logs to a path with NUL",
       [&] {
         return app_.invoke("export_logs", {{"dest", nul_victim}});
       },
       422, nul_text},
      {"export_pdf to a path with NUL",
       [&] {
         return app_.invoke("export_pdf", {{"dest", nul_victim}});
       },
       422, nul_text},
      {"set_data_dir with NUL",
       [&] {
         return app_.invoke("set_data_dir", {{"dir", home + "/ab" + std::string(1, '\0') + "cd"}});
       },
       422, "file name contained an unexpected NUL byte"},
      {"set_notes_dir with NUL",
       [&] {
         return app_.invoke("set_notes_dir", {{"dir", home + "/nb" + std::string(1, '\0') + "cd"}});
       },
       422, "file name contained an unexpected NUL byte"},
      {"add_custom_model with NUL",
       [&] {
         return app_.invoke("add_custom_model",
                            {{"path", home + "/m.bin" + std::string(1, '\0') + ".txt"}});
       },
       422, "invalid file path"},
      {"set_setting of notes_dir",
       [&] {
         return app_.invoke("set_setting", {{"key", "notes_dir"}, {"value", "rel/dir"}});
       },
       422, "use set_notes_dir"},
      {"set_setting of data_dir",
       [&] {
         return app_.invoke("set_setting", {{"key", "data_dir"}, {"value", ""}});
       },
       422, "use set_data_dir"},
      {"a big body without a token",
       [&] {
         test::HttpRequest request;
         request.method = "POST";
         request.target = "/ipc/get_settings";
         request.body = std::string(1 << 20, 'x');
         return test::http_request(app_.port(), request);
       },
       401, ""},
  };
  for (const auto& c : cases) {
    test::HttpReply reply;
    try {
      reply = c.send();
    } catch (const std::exception& failure) {
      ADD_FAILURE() << c.what << ": no answer (" << failure.what() << ")";
    }
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body.substr(0, 200);
    if (!c.text.empty()) {
      EXPECT_NE(reply.body.find(c.text), std::string::npos)
          << c.what << ": " << reply.body.substr(0, 200);
    }
    expect_still_answering(c.what);
  }
  EXPECT_EQ(test::read_file(victim), "keep me");
  EXPECT_FALSE(fs::exists(home_.root() / "ab"));
  EXPECT_FALSE(fs::exists(home_.root() / "nb"));
  EXPECT_FALSE(fs::exists(home_.root() / "m.bin"));
}

// The page waits for the answer to every id it sends: a message that cannot
// be read is answered by its id whenever the id can be found.
TEST_F(HostileInput, UnreadableWebSocketMessagesAreAnsweredByTheirId) {
  test::PageSocket page(app_.port(), app_.token());
  const std::string deep = nested_arrays(100'000);
  struct Case {
    std::string text;
    Json id;
    std::string err;  // the start of the answer's text
  };
  const Case cases[] = {
      {R"({"id":1,"cmd":"set_setting","args":{"key":"k","value":)" + deep + "}}", 1,
       "message is not valid JSON: nested deeper than 512 levels"},
      {R"({"cmd":"get_notes_dir","args":)" + deep + R"(,"id":2})", 2,
       "message is not valid JSON: nested deeper than 512 levels"},
      {R"({"id":"three","cmd":"update_note","args":{"id":"n","content":"cut)", "three",
       "message is not valid JSON: parse error at line 1, column 66"},
      {R"({"id":4,"cmd":"get_notes_dir","args":{}} {"id":5})", 4,
       "message is not valid JSON: parse error at line 1, column 42"},
      {R"({"id":6})", 6, "message names no command"},
      {R"({"id":7,"cmd":["get_notes_dir"]})", 7, "message names no command"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    page.send_text(c.text);
    Json answer = page.receive();
    EXPECT_EQ(answer["id"], c.id);
    ASSERT_TRUE(answer.contains("err")) << dump_json(answer);
    EXPECT_THAT(answer["err"].get<std::string>(), ::testing::StartsWith(c.err));
  }
  // Messages whose id cannot be found get no answer; the socket goes on, and
  // the next answer is the next call's.
  page.send_text(R"({"cmd":"get_notes_dir","args":{}, oops "id":8})");
  page.send_text(R"({"cmd":"get_notes_dir","id":)" + deep + "}");
  page.send_text(R"([{"id":9,"cmd":"get_notes_dir"}])");
  page.send(Json{{"id", 10}, {"cmd", "get_notes_dir"}});
  Json next = page.receive();
  EXPECT_EQ(next["id"], 10);
  EXPECT_EQ(dump_json(next["ok"]), notes_dir_);
}

TEST_F(HostileInput, HeadersAreJudgedBeforeAnyByteOfTheBody) {
  const std::string port = std::to_string(app_.port());
  struct Case {
    std::string what;
    std::string head;
    std::string status_line;
  };
  const Case cases[] = {
      {"no token", test::post_head(app_.port(), "", 64 << 20), "HTTP/1.1 401"},
      {"a wrong token",
       test::post_head(app_.port(), "Authorization: Bearer " + std::string(64, 'a') + "\r\n",
                       64 << 20),
       "HTTP/1.1 401"},
      {"a foreign origin",
       test::post_head(app_.port(), bearer() + "Origin: http://evil.example\r\n", 64 << 20),
       "HTTP/1.1 403"},
      {"a foreign host",
       "POST /ipc/get_settings HTTP/1.1\r\nHost: evil.example:" + port + "\r\n" + bearer() +
           "Content-Length: 67108864\r\n\r\n",
       "HTTP/1.1 403"},
      {"a body over the limit", test::post_head(app_.port(), bearer(), (64 << 20) + 1),
       "HTTP/1.1 413"},
  };
  for (const auto& c : cases) {
    test::RawConnection connection(app_.port());
    ASSERT_TRUE(connection.connected());
    ASSERT_TRUE(connection.send_all(c.head));
    // No body follows: the answer must not wait for one.
    std::string answer = connection.read_until_closed(30s);
    EXPECT_THAT(answer, ::testing::StartsWith(c.status_line)) << c.what;
    EXPECT_TRUE(connection.closed_by_peer()) << c.what;
  }
  expect_still_answering("refused headers");
}

TEST_F(HostileInput, TokenlessConnectionsSendingBigBodiesCostLittleMemory) {
  constexpr int kConnections = 20;
  constexpr size_t kFillerPerConnection = 8 << 20;
  size_t before = test::resident_bytes(app_.pid());
  std::vector<std::unique_ptr<test::RawConnection>> connections;
  for (int i = 0; i < kConnections; ++i) {
    connections.push_back(std::make_unique<test::RawConnection>(app_.port()));
    ASSERT_TRUE(connections.back()->connected());
    ASSERT_TRUE(connections.back()->send_all(test::post_head(app_.port(), "", 64 << 20)));
  }
  // Each client pushes what the app will take of its body, until the app
  // has answered and closed or the filler is all sent.
  size_t pushed = 0;
  std::vector<size_t> sent(kConnections, 0);
  std::vector<bool> done(kConnections, false);
  auto deadline = Clock::now() + 60s;
  while (Clock::now() < deadline && std::find(done.begin(), done.end(), false) != done.end()) {
    for (int i = 0; i < kConnections; ++i) {
      if (done[i]) continue;
      size_t now = connections[i]->push_filler(kFillerPerConnection - sent[i]);
      sent[i] += now;
      pushed += now;
      if (now == 0) connections[i]->read_until_closed(10ms);
      done[i] = sent[i] >= kFillerPerConnection || connections[i]->closed_by_peer();
    }
  }
  size_t after = test::resident_bytes(app_.pid());
  EXPECT_LT(after, before + (16 << 20))
      << "grew by " << (after - before) / 1024 << " KiB after " << pushed / 1024 << " KiB sent";
  expect_still_answering("tokenless bodies");
}

// Any local program can open connections and never send a request. They
// give way, longest waiting first, to callers with a token: calls, a page
// load and a page's socket are all served while 300 of them stay open.
TEST_F(HostileInput, IdleConnectionsGiveWayToCallersWithAToken) {
  constexpr int kIdle = 300;
  std::vector<std::unique_ptr<test::RawConnection>> idle;
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(std::make_unique<test::RawConnection>(app_.port()));
    ASSERT_TRUE(idle.back()->connected());
  }
  // Each call gets one try: without room made for it, it is closed unanswered.
  auto started = Clock::now();
  int answered = 0;
  for (int i = 0; i < 20; ++i) {
    try {
      answered += app_.invoke("get_notes_dir").status == 200 ? 1 : 0;
    } catch (const std::exception& failure) {
      ADD_FAILURE() << "call " << i << " was not answered: " << failure.what();
    }
  }
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  EXPECT_EQ(answered, 20);
  // Well within the 10 s after which idle connections time out by themselves,
  // so it was the giving way that let the calls in.
  EXPECT_LT(took, 5s) << "20 calls took " << took.count() << " ms";

  test::HttpRequest page;
  page.target = "/?token=" + app_.token();
  EXPECT_EQ(test::http_request(app_.port(), page).status, 200u);
  test::PageSocket socket(app_.port(), app_.token());
  socket.send(Json{{"id", 1}, {"cmd", "get_notes_dir"}});
  EXPECT_EQ(dump_json(socket.receive()["ok"]), notes_dir_);

  // The longest waiting were the ones closed; the newest is still open.
  idle.back()->read_until_closed(100ms);
  EXPECT_FALSE(idle.back()->closed_by_peer());
  idle.front()->read_until_closed(30s);
  EXPECT_TRUE(idle.front()->closed_by_peer());
}

// Idle connections that never send their headers are let go after a while.
TEST_F(HostileInput, IdleConnectionsTimeOut) {
  std::vector<std::unique_ptr<test::RawConnection>> idle;
  for (int i = 0; i < 8; ++i) {
    idle.push_back(std::make_unique<test::RawConnection>(app_.port()));
    ASSERT_TRUE(idle.back()->connected());
  }
  for (auto& connection : idle) connection->read_until_closed(60s);
  int still_open = 0;
  for (auto& connection : idle) still_open += connection->closed_by_peer() ? 0 : 1;
  EXPECT_EQ(still_open, 0);
  expect_still_answering("idle connections");
}

// A page socket that never reads while the log runs: its queue stays small.
TEST_F(HostileInput, APageThatNeverReadsDoesNotHoldTheLog) {
  // Upgraded by hand, then never read from again.
  test::RawConnection stalled(app_.port());
  ASSERT_TRUE(stalled.connected());
  ASSERT_TRUE(stalled.send_all("GET /ipc?token=" + app_.token() +
                               " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(app_.port()) +
                               "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                               "Sec-WebSocket-Version: 13\r\n\r\n"));
  // The upgrade's answer only, read by hand.
  std::string upgraded;
  auto until = Clock::now() + 30s;
  while (upgraded.find("\r\n\r\n") == std::string::npos && Clock::now() < until) {
    upgraded += stalled.read_until_closed(50ms);
  }
  ASSERT_THAT(upgraded, ::testing::StartsWith("HTTP/1.1 101"));

  // A reading page sees the log's records; it tells when the flood is through.
  std::mutex seen_mutex;
  std::condition_variable seen_changed;
  std::string seen;
  test::PageSocket watcher(app_.port(), app_.token());
  // It reads until it sees a marker or nothing comes for a minute.
  std::thread reader([&] {
    for (;;) {
      Json message = watcher.receive(60s);
      if (message.is_discarded()) return;
      if (message.value("event", "") != "log://log") continue;
      std::string line = message["payload"]["message"];
      if (line.find("flood-marker-") == std::string::npos) continue;
      {
        std::lock_guard lock(seen_mutex);
        seen += line;
      }
      seen_changed.notify_all();
      return;
    }
  });

  size_t before = test::resident_bytes(app_.pid());
  // Each refused attachment path is logged: 3,000 records of 7 KB each.
  const std::string long_name(7000, 'n');
  test::HttpRequest request;
  request.headers["Authorization"] = "Bearer " + app_.token();
  for (int i = 0; i < 3000; ++i) {
    request.target = "/attachment/" + long_name + std::to_string(i);
    test::http_request(app_.port(), request);
  }
  // A marker after the flood: once a page has seen it, the flood's records
  // have been handed to every socket. A record may be dropped for a page that
  // is behind, so the marker is sent again until one arrives.
  bool marker_seen = false;
  for (int round = 0; round < 30 && !marker_seen; ++round) {
    std::string marker = "flood-marker-" + std::to_string(round);
    request.target = "/attachment/" + marker;
    test::http_request(app_.port(), request);
    std::unique_lock lock(seen_mutex);
    marker_seen = seen_changed.wait_for(lock, 2s, [&] { return !seen.empty(); });
  }
  size_t after = test::resident_bytes(app_.pid());
  reader.join();
  EXPECT_TRUE(marker_seen);
  EXPECT_LT(after, before + (16 << 20)) << "grew by " << (after - before) / 1024 << " KiB";
  expect_still_answering("a log flood");
}

}  // namespace
}  // namespace vantiro
