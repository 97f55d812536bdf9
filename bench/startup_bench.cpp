// Start-up and command round trips of the real executable. The start-up
// figures stand beside the time the same executable takes to load its
// libraries and exit at once (`--version`), measured in the same run.
//   build/bench/startup_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "db/database.hpp"
#include "lib/ids.hpp"
#include "support/http_client.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace vantiro;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

// Fills the notes table before the application is started on the folder. All rows go in under one
// transaction, since a commit per row would make preparing 10000 notes far slower. Each body is
// the same 53-byte line repeated 60 times, 3180 bytes, and ?4 gives a note equal creation and
// update times.
void insert_notes(const std::filesystem::path& data_dir, int count) {
  db::Connection conn = db::open_note_database(data_dir);
  db::Transaction tx(conn);
  std::string body;
  for (int i = 0; i < 60; ++i) body += "A line of a realistic note with [[Links]] and words.\n";
  for (int i = 0; i < count; ++i) {
    conn.execute(
        "INSERT INTO notes (id, title, content, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, "
        "?4)",
        new_uuid_v4(), "Note " + std::to_string(i), body, now_millis());
  }
  tx.commit();
}

// From spawning the executable to its exit, when it only parses its
// arguments: what loading it and its libraries costs.
double load_only_ms() {
  std::string executable = test::built_executable();
  char* argv[] = {executable.data(), const_cast<char*>("--version"), nullptr};
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  auto start = Clock::now();
  pid_t pid = 0;
  int status = 0;
  // A non-zero result means no child was started, so there is no process to wait for. Waiting
  // reaps the child and makes the measured time run to its exit.
  if (posix_spawn(&pid, argv[0], &quiet, nullptr, argv, environ) == 0) waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&quiet);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The argument is the number of notes stored beforehand; 0 skips the insert. One home serves all
// iterations, so later starts find whatever earlier ones left there. Both sums count from the same
// instant, so the time to the first answer includes the time to the start line.
void BM_ColdStart(benchmark::State& state) {
  test::TempHome home;
  if (state.range(0) > 0) insert_notes(home.data_dir(), static_cast<int>(state.range(0)));
  double to_line = 0, to_answer = 0, load_only = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    test::RunningApp app(home.root().string());
    auto line = Clock::now();
    auto reply = app.invoke("get_settings");
    auto answered = Clock::now();
    if (reply.status != 200) state.SkipWithError("no answer");
    to_line += std::chrono::duration<double, std::milli>(line - start).count();
    to_answer += std::chrono::duration<double, std::milli>(answered - start).count();
    // The destructor of app runs only after timing has resumed, so the explicit stop keeps the
    // shutdown out of the iteration time. It also comes before the yardstick, which then does not
    // compete with the running application.
    state.PauseTiming();
    app.stop();
    load_only += load_only_ms();
    state.ResumeTiming();
  }
  // The sums become means per start: ten starts adding up to 2500 ms show as 250.
  state.counters["ms_to_start_line"] = to_line / static_cast<double>(state.iterations());
  state.counters["ms_to_first_answer"] = to_answer / static_cast<double>(state.iterations());
  state.counters["ms_load_only"] = load_only / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ColdStart)->Arg(0)->Arg(10000)->Iterations(10)->Unit(benchmark::kMillisecond);

// Start-up and connecting happen before the loop, so an iteration is one request and its answer on
// a connection that stays open. The buffer outlives the iterations because a read may take in
// bytes beyond the current message, while the response is new each time.
void BM_RoundTripHttp(benchmark::State& state) {
  test::TempHome home;
  test::RunningApp app(home.root().string());
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), app.port()});
  boost::beast::flat_buffer buffer;
  http::request<http::string_body> req{http::verb::post, "/ipc/get_settings", 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(app.port()));
  req.set(http::field::authorization, "Bearer " + app.token());
  req.body() = "{}";
  // Derives Content-Length from the body, here 2, so it has to follow the body's assignment.
  req.prepare_payload();
  for (auto _ : state) {
    http::write(socket, req);
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    benchmark::DoNotOptimize(res.body());
  }
}
BENCHMARK(BM_RoundTripHttp)->Unit(benchmark::kMicrosecond);

void BM_RoundTripWebSocket(benchmark::State& state) {
  test::TempHome home;
  test::RunningApp app(home.root().string());
  test::PageSocket socket(app.port(), app.token());
  int id = 0;
  for (auto _ : state) {
    socket.send({{"id", ++id}, {"cmd", "get_settings"}});
    // Any message with an id ends the wait without comparing its value, which is enough because
    // only one request is outstanding at a time.
    for (;;) {
      Json reply = socket.receive();
      if (reply.contains("id")) break;  // skip broadcast log events
    }
  }
}
BENCHMARK(BM_RoundTripWebSocket)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
