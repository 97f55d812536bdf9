// What hostile local clients cost the running app: resident memory grown by
// tokenless connections pushing big bodies and by a page socket that never
// reads during a log flood, and how long `get_notes_dir` takes during and
// after each attack. The yardstick is `get_notes_dir` on the idle app, in the
// same run.
//   build/bench/hostile_load_bench [EXECUTABLE]
// An executable named on the command line is measured instead of this
// build's, so an older build can be measured beside it.
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.hpp"
#include "support/raw_connection.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace vantiro;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double notes_dir_ms(test::RunningApp& app) {
  auto start = Clock::now();
  app.invoke("get_notes_dir");
  return ms_since(start);
}

double mib(long long bytes) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

long long growth(size_t before, size_t after) {
  return static_cast<long long>(after) - static_cast<long long>(before);
}

// Twenty connections send headers without a token, then up to 8 MiB of body
// each, for at most 15 s.
long long tokenless_bodies(test::RunningApp& app) {
  size_t before = test::resident_bytes(app.pid());
  std::vector<std::unique_ptr<test::RawConnection>> connections;
  for (int i = 0; i < 20; ++i) {
    connections.push_back(std::make_unique<test::RawConnection>(app.port()));
    connections.back()->send_all(test::post_head(app.port(), "", 64 << 20));
  }
  std::vector<size_t> sent(connections.size(), 0);
  auto deadline = Clock::now() + 15s;
  bool busy = true;
  while (busy && Clock::now() < deadline) {
    busy = false;
    for (size_t i = 0; i < connections.size(); ++i) {
      if (sent[i] >= (8u << 20) || connections[i]->closed_by_peer()) continue;
      busy = true;
      size_t now = connections[i]->push_filler((8u << 20) - sent[i]);
      sent[i] += now;
      if (now == 0) connections[i]->read_until_closed(5ms);
    }
  }
  return growth(before, test::resident_bytes(app.pid()));
}

// A page socket that never reads while 4,000 log records of 7 KB go out.
long long stalled_page_during_log_flood(test::RunningApp& app) {
  test::RawConnection stalled(app.port());
  stalled.send_all("GET /ipc?token=" + app.token() +
                   " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(app.port()) +
                   "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                   "Sec-WebSocket-Version: 13\r\n\r\n");
  stalled.read_until_closed(500ms);
  size_t before = test::resident_bytes(app.pid());
  test::HttpRequest request;
  request.headers["Authorization"] = "Bearer " + app.token();
  const std::string long_name(7000, 'n');
  for (int i = 0; i < 4000; ++i) {
    request.target = "/attachment/" + long_name + std::to_string(i);
    test::http_request(app.port(), request);
  }
  // The records reach the sockets from other threads; give them a moment.
  std::this_thread::sleep_for(2s);
  return growth(before, test::resident_bytes(app.pid()));
}

std::string nested(size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

}  // namespace

int main(int argc, char** argv) {
  test::TempHome home;
  std::string executable = argc > 1 ? argv[1] : "";
  test::RunningApp app(home.root().string(), {}, {}, executable);
  std::printf("executable: %s\n", argc > 1 ? argv[1] : test::built_executable().c_str());

  std::string body;
  for (int i = 0; i < 40; ++i) body += "A line of a realistic note with [[Links]] and words.\n";
  for (int i = 0; i < 500; ++i) {
    app.invoke("create_note", {{"title", "Note " + std::to_string(i)}, {"content", body}});
  }

  double idle = 1e9;
  for (int i = 0; i < 20; ++i) idle = std::min(idle, notes_dir_ms(app));
  std::printf("get_notes_dir on the idle app (yardstick): %.2f ms\n", idle);

  long long tokenless = tokenless_bodies(app);
  std::printf("20 tokenless connections with 8 MiB bodies: RSS %+.1f MiB\n", mib(tokenless));
  std::printf("  get_notes_dir after: %.2f ms\n", notes_dir_ms(app));

  long long stalled = stalled_page_during_log_flood(app);
  std::printf("a page that never reads, 4,000 log records of 7 KB: RSS %+.1f MiB\n", mib(stalled));
  std::printf("  get_notes_dir after: %.2f ms\n", notes_dir_ms(app));

  // A 10 MB search, and meanwhile an attachment and get_notes_dir.
  auto search = std::async(std::launch::async, [&] {
    auto start = Clock::now();
    auto reply = app.invoke("search_notes", {{"query", std::string(10 << 20, 'q')}});
    return std::make_pair(reply.status, ms_since(start));
  });
  std::this_thread::sleep_for(50ms);
  test::HttpRequest attachment;
  attachment.headers["Authorization"] = "Bearer " + app.token();
  attachment.target = "/attachment/none.png";
  auto attachment_start = Clock::now();
  test::http_request(app.port(), attachment);
  double attachment_ms = ms_since(attachment_start);
  double during = notes_dir_ms(app);
  auto [status, search_ms] = search.get();
  std::printf(
      "10 MB search: answered %u in %.1f ms; meanwhile an attachment %.1f ms, "
      "get_notes_dir %.1f ms\n",
      status, search_ms, attachment_ms, during);
  std::printf("  get_notes_dir after: %.2f ms\n", notes_dir_ms(app));

  // Deep nesting: a body of 100,000 nested arrays as set_setting's value.
  test::HttpRequest deep;
  deep.method = "POST";
  deep.target = "/ipc/set_setting";
  deep.headers["Authorization"] = "Bearer " + app.token();
  deep.body = R"({"key":"layout","value":)" + nested(100'000) + "}";
  try {
    auto reply = test::http_request(app.port(), deep);
    std::printf("deep nesting: answered %u\n", reply.status);
    std::printf("  get_notes_dir after: %.2f ms\n", notes_dir_ms(app));
  } catch (const std::exception& e) {
    std::printf("deep nesting: no answer (%s); the app is gone\n", e.what());
    return 1;
  }

  return 0;
}
