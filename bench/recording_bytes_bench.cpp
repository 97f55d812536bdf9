// `read_recording_bytes` of a five-minute take (9.6 MB) and of a 100 MiB
// file, as the page calls it (WebSocket) and over HTTP: the time to answer,
// the app's peak resident memory grown by the call beside the answer's size,
// and how long `list_models` takes while the answer is being made. The
// yardstick is a plain read loop of the same file in this process, same run.
// Each measurement starts a fresh app, so that its peak is the call's own.
//   build/bench/recording_bytes_bench [EXECUTABLE]
// An executable named on the command line is measured instead of this
// build's, so an older build can be measured beside it.
#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "db/database.hpp"
#include "support/http_client.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace vantiro;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace net = boost::asio;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double mib(double bytes) {
  return bytes / (1024.0 * 1024.0);
}

// A figure of /proc/PID/status, in bytes.
size_t status_bytes(pid_t pid, const std::string& field) {
  std::string status = test::read_file("/proc/" + std::to_string(pid) + "/status");
  auto at = status.find(field + ":");
  if (at == std::string::npos) return 0;
  return std::stoull(status.substr(at + field.size() + 1)) * 1024;
}

// A file of `size` bytes of every value, as a recording of noise would be.
void write_recording(const fs::path& path, size_t size) {
  std::string bytes(size, '\0');
  uint32_t state = 2024;
  for (auto& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 23);
  }
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
}

// The yardstick: the file read in 64 KiB chunks.
double plain_read_ms(const fs::path& path) {
  auto start = Clock::now();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  static char buffer[64 * 1024];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
  ::close(fd);
  return ms_since(start);
}

struct Reply {
  bool ok = false;
  size_t answer_bytes = 0;  // the JSON value alone
  std::string failure;
};

Reply over_http(test::RunningApp& app, const std::string& id) {
  auto reply = app.invoke("read_recording_bytes", {{"id", id}});
  return {reply.status == 200, reply.body.size(), reply.status == 200 ? "" : reply.body};
}

// As the page calls it: one message on the page's socket, then every message
// up to the answer (a first part of a long answer is skipped).
Reply over_websocket(test::RunningApp& app, const std::string& id) {
  net::io_context io;
  beast::websocket::stream<net::ip::tcp::socket> ws(io);
  ws.read_message_max(uint64_t{4} << 30);
  ws.next_layer().connect({net::ip::make_address("127.0.0.1"), app.port()});
  ws.handshake("127.0.0.1:" + std::to_string(app.port()), "/ipc?token=" + app.token());
  ws.text(true);
  ws.write(net::buffer(
      dump_json(Json{{"id", 7}, {"cmd", "read_recording_bytes"}, {"args", {{"id", id}}}})));
  const std::string ok_head = R"({"id":7,"ok":)", err_head = R"({"id":7,"err":)";
  for (;;) {
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws.read(buffer, ec);
    if (ec) return {false, 0, "the socket ended: " + ec.message()};
    std::string_view text(static_cast<const char*>(buffer.data().data()), buffer.size());
    if (text.starts_with(ok_head)) return {true, text.size() - ok_head.size() - 1, ""};
    if (text.starts_with(err_head)) return {false, 0, std::string(text)};
  }
}

using Transport = std::function<Reply(test::RunningApp&, const std::string&)>;

// One call on a fresh app, with `list_models` sent meanwhile.
void measure(const test::TempHome& home, const std::string& executable, const std::string& id,
             const char* transport_name, const Transport& transport) {
  test::RunningApp app(home.root().string(), {}, {}, executable);
  app.invoke("list_models");
  double idle_models = 1e9;
  for (int i = 0; i < 5; ++i) {
    auto start = Clock::now();
    app.invoke("list_models");
    idle_models = std::min(idle_models, ms_since(start));
  }
  size_t before = status_bytes(app.pid(), "VmRSS");

  auto start = Clock::now();
  auto call = std::async(std::launch::async, [&] { return transport(app, id); });
  // Long enough for the call to be under way in either build.
  std::this_thread::sleep_for(50ms);
  auto models_start = Clock::now();
  app.invoke("list_models");
  double models_ms = ms_since(models_start);
  Reply reply = call.get();
  double answer_ms = ms_since(start);
  size_t peak = status_bytes(app.pid(), "VmHWM");

  double growth = static_cast<double>(peak) - static_cast<double>(before);
  if (!reply.ok) {
    std::printf("  %-9s no answer after %.0f ms (%s); peak RSS %+.0f MiB\n", transport_name,
                answer_ms, reply.failure.substr(0, 120).c_str(), mib(growth));
  } else {
    std::printf(
        "  %-9s answer %.1f MiB in %.0f ms; peak RSS %+.0f MiB = %.2fx the answer; "
        "list_models meanwhile %.1f ms (idle %.2f ms)\n",
        transport_name, mib(static_cast<double>(reply.answer_bytes)), answer_ms, mib(growth),
        growth / static_cast<double>(reply.answer_bytes), models_ms, idle_models);
  }
  app.stop();
}

}  // namespace

int main(int argc, char** argv) {
  std::string executable = argc > 1 ? argv[1] : "";
  std::printf("executable: %s\n", argc > 1 ? argv[1] : test::built_executable().c_str());
  test::TempHome home;

  struct Size {
    const char* id;
    size_t bytes;
  };
  const Size sizes[] = {{"take-300s", 9'600'044}, {"file-100MiB", size_t{100} << 20}};
  fs::path dir = home.root() / "recordings";
  fs::create_directories(dir);
  {
    db::Connection conn = db::open_note_database(home.data_dir());
    conn.execute(
        "INSERT INTO notes (id, title, content, created_at, updated_at) VALUES ('n', 't', '', 1, "
        "1)");
    for (const auto& size : sizes) {
      write_recording(dir / size.id, size.bytes);
      conn.execute(
          "INSERT INTO recordings (id, note_id, path, duration_ms, created_at)"
          " VALUES (?1, 'n', ?2, 1, 1)",
          size.id, (dir / size.id).string());
    }
  }

  for (const auto& size : sizes) {
    fs::path file = dir / size.id;
    double plain = 1e9;
    for (int i = 0; i < 3; ++i) plain = std::min(plain, plain_read_ms(file));
    std::printf("%s (%.1f MiB): plain read of the file (yardstick) %.1f ms\n", size.id,
                mib(static_cast<double>(size.bytes)), plain);
    measure(home, executable, size.id, "websocket", over_websocket);
    measure(home, executable, size.id, "http", over_http);
  }
  return 0;
}
