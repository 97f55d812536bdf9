/*
 * Each logger made here writes to one shared dist sink, which passes records on to its current
 * list of sinks: the page and, after init(), the file and optionally standard output. Because
 * loggers hold that dist sink and not the end sinks, init(), add_sink() and shutdown() also
 * redirect loggers already handed out. Each sink gets its own formatter from make_formatter(),
 * which shortens long messages through cut_message(). Until init() runs, records reach just the
 * page sink and sinks added by add_sink(). Listing and pruning work on the folder alone and share
 * no state with the sinks.
 */
#include "lib/logging.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

#include "lib/error.hpp"

namespace vantiro::logging {
namespace fs = std::filesystem;

namespace {

class UpperCaseLevel : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    static constexpr std::string_view names[] = {"TRACE", "DEBUG", "INFO", "WARN",
                                                 "ERROR", "ERROR", "OFF"};
    // The level number is the index, so the names must stay in the order of spdlog's level enum:
    // trace is 0, err is 4, critical is 5 and also prints as ERROR, off is 6.
    auto name = names[static_cast<int>(msg.level)];
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<UpperCaseLevel>();
  }
};

// Writes the facility's line format with the message cut to kMaxMessageBytes,
// so that a call carrying megabytes of text cannot write megabytes of log.
class CappedFormatter final : public spdlog::formatter {
 public:
  CappedFormatter() : pattern_(spdlog::pattern_time_type::utc) {
    // The flag has to be registered before set_pattern(), which compiles the pattern and looks up
    // %* at that moment.
    pattern_.add_flag<UpperCaseLevel>('*');
    pattern_.set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%*] %v");
  }

  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    std::string_view payload(msg.payload.data(), msg.payload.size());
    if (payload.size() <= kMaxMessageBytes) return pattern_.format(msg, dest);
    std::string cut = cut_message(payload);
    // The copy keeps the record's time, level and logger name. Its payload only points into `cut`,
    // so `cut` must stay alive until format() returns.
    spdlog::details::log_msg shorter = msg;
    shorter.payload = spdlog::string_view_t(cut.data(), cut.size());
    pattern_.format(shorter, dest);
  }

  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<CappedFormatter>();
  }

 private:
  spdlog::pattern_formatter pattern_;
};

// The "::" is part of the prefix test, so "tarnwick_lib::db" counts as own but "tarnwick_library"
// does not. Before "::" the language looks for namespaces and types only, so target::lib is found
// despite the parameter's name.
bool is_own_target(std::string_view target) {
  return target == target::lib || target.starts_with(std::string(target::lib) + "::");
}

// struct tm counts years from 1900 and months from 0, hence the additions: tm_year 126 and tm_mon
// 11 print as 2026-12. The name is only as fine as a second, so two rotations within one second
// get the same name and rely on make_room_for().
std::string rotated_name(std::chrono::system_clock::time_point when) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "tarnwick_%04d-%02d-%02d_%02d-%02d-%02d.log",
                utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                utc.tm_sec);
  return buffer;
}

// Moves an earlier file of the rotated name out of the way. The first one
// takes the ".bak" suffix; later ones in the same second take ".bak.2",
// ".bak.3", ... so that no moved-aside file is ever overwritten.
void make_room_for(const fs::path& target) {
  std::error_code ec;
  if (!fs::exists(target, ec)) return;
  fs::path backup = target.string() + ".bak";
  for (int n = 2; fs::exists(backup, ec); ++n) {
    backup = target.string() + ".bak." + std::to_string(n);
  }
  fs::rename(target, backup, ec);
}

// base_sink holds its mutex while sink_it_() and flush_() run, so open() and rotate() take no lock
// of their own. size_ follows the length of the open file, which spares a file-system query for
// each line.
class RotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  RotatingFileSink(fs::path dir, Clock clock, std::uintmax_t max_size)
      : dir_(std::move(dir)), clock_(std::move(clock)), max_size_(max_size) {
    if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
    std::error_code ec;
    fs::create_directories(dir_, ec);
    if (ec) throw AppError::io(ec);
    open();
    if (!file_) throw AppError::io_errno(errno);
    // A file already at the limit from an earlier run is moved aside before the first record
    // arrives.
    if (size_ >= max_size_) rotate();
  }
  ~RotatingFileSink() override {
    if (file_) std::fclose(file_);
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    // With a limit of 100 and 80 bytes written, a line of 20 still fits, but one of 21 rotates
    // first. The size_ > 0 test lets an empty file take a line longer than the limit; otherwise
    // each such line would rotate an empty file. A null file_ also comes here, because rotate()
    // ends by opening the file again.
    if (!file_ || (size_ > 0 && size_ + line.size() > max_size_)) rotate();
    if (!file_) return;  // tried again with the next record
    size_t written = std::fwrite(line.data(), 1, line.size(), file_);
    // Flushing after each record hands it to the system at once, so it is not lost in the stdio
    // buffer if the process dies.
    std::fflush(file_);
    size_ += written;
  }
  void flush_() override {
    if (file_) std::fflush(file_);
  }

 private:
  fs::path current() const { return dir_ / std::string(kFileName); }

  void open() {
    // Append mode keeps what the file already holds, so size_ must start from the length on disk
    // and not from 0.
    file_ = std::fopen(current().c_str(), "ab");
    if (!file_) return;
    std::error_code ec;
    auto size = fs::file_size(current(), ec);
    size_ = ec ? 0 : size;
  }

  // Closes the file, frees the target name, renames and reopens, in that order. If the rename
  // fails, open() appends to the same file again and size_ stays high, so the next record tries
  // the rotation again.
  void rotate() {
    if (file_) {
      std::fclose(file_);
      file_ = nullptr;
    }
    fs::path target = dir_ / rotated_name(clock_());
    make_room_for(target);
    std::error_code ec;
    fs::rename(current(), target, ec);
    open();
  }

  fs::path dir_;
  Clock clock_;
  std::uintmax_t max_size_;
  std::FILE* file_ = nullptr;
  std::uintmax_t size_ = 0;
};

// The callback runs while this sink's mutex is held, so a callback that logs would come back to a
// mutex its own thread already holds.
class PageSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  void set_callback(std::function<void(const std::string&, int)> callback) {
    // Taking the sink's mutex waits for a callback in progress, so the old callback is no longer
    // running once it has been replaced.
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (!callback_) return;
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    std::string text(line.data(), line.size());
    // The formatter ends each line with a line end; only that last character is removed, so line
    // breaks inside the message stay.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    callback_(text, static_cast<int>(msg.level));
  }
  void flush_() override {}

 private:
  std::function<void(const std::string&, int)> callback_;
};

// `mutex` guards only the `loggers` map; the sinks lock themselves. The transparent std::less<>
// lets the map be searched with a string_view without building a string.
struct Facility {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks =
      std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::shared_ptr<PageSink> page = std::make_shared<PageSink>();
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Facility& facility() {
  static Facility* instance = [] {
    auto* f = new Facility;  // lives for the whole process: loggers may log at exit
    // The page sink gets its formatter before it joins the list, so no record passes through it in
    // spdlog's default format.
    f->page->set_formatter(make_formatter());
    f->sinks->add_sink(f->page);
    return f;
  }();
  return *instance;
}

}  // namespace

std::unique_ptr<spdlog::formatter> make_formatter() {
  return std::make_unique<CappedFormatter>();
}

std::string cut_message(std::string_view message) {
  if (message.size() <= kMaxMessageBytes) return std::string(message);
  std::string marker = " [cut: " + std::to_string(message.size()) + " bytes in all]";
  // The marker's length is taken off first, so the result never exceeds kMaxMessageBytes. For
  // 10000 bytes the marker is 26 long and keep starts at 8192 - 26 = 8166. message[keep] is the
  // first byte dropped; if it continues a character, the cut moves back to that character's start.
  size_t keep = kMaxMessageBytes - marker.size();
  // Never end inside a character: step back over continuation bytes.
  while (keep > 0 && (static_cast<unsigned char>(message[keep]) & 0xC0) == 0x80) --keep;
  std::string cut(message.substr(0, keep));
  cut += marker;
  return cut;
}

// Lookup and creation happen under one lock, so threads asking for the same target share one
// logger. The level is set before the logger enters the map, so no caller sees it with the default
// level.
std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  auto& f = facility();
  std::lock_guard lock(f.mutex);
  if (auto it = f.loggers.find(target); it != f.loggers.end()) return it->second;
  auto created = std::make_shared<spdlog::logger>(std::string(target), f.sinks);
  created->set_level(is_own_target(target) ? spdlog::level::debug : spdlog::level::info);
  f.loggers.emplace(std::string(target), created);
  return created;
}

spdlog::sink_ptr make_rotating_file_sink(const fs::path& dir, Clock clock,
                                         std::uintmax_t max_size) {
  auto sink = std::make_shared<RotatingFileSink>(dir, std::move(clock), max_size);
  sink->set_formatter(make_formatter());
  return sink;
}

void add_sink(spdlog::sink_ptr sink) {
  sink->set_formatter(make_formatter());
  facility().sinks->add_sink(std::move(sink));
}

void remove_sink(const spdlog::sink_ptr& sink) {
  facility().sinks->remove_sink(sink);
}

// The file sink is built first because it can throw; the sinks in use are then still untouched.
// set_sinks() replaces the whole list, so sinks added earlier through add_sink() drop out, and the
// page sink has to be listed again.
void init(const fs::path& log_dir, bool to_stdout) {
  // Standard output first, then the file, then the page, as the sinks are ordered.
  auto file = make_rotating_file_sink(log_dir);
  auto& f = facility();
  std::vector<spdlog::sink_ptr> ordered;
  if (to_stdout) {
    auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    out->set_formatter(make_formatter());
    ordered.push_back(out);
  }
  ordered.push_back(file);
  ordered.push_back(f.page);
  f.sinks->set_sinks(ordered);
}

void set_page_sink(std::function<void(const std::string&, int)> sink) {
  facility().page->set_callback(std::move(sink));
}

// The page callback goes first, so the flush and anything logged later no longer reach the page.
// Loggers remain usable afterwards: the page sink stays in the list and drops records while it has
// no callback.
void shutdown() {
  auto& f = facility();
  f.page->set_callback({});
  f.sinks->flush();
  f.sinks->set_sinks({f.page});
}

std::vector<fs::path> list_log_files(const fs::path& dir) {
  struct Entry {
    fs::path path;
    fs::file_time_type modified;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  // The error_code forms keep the walk from throwing; an error part of the way through ends it
  // with the entries found so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    std::string name = path.filename().string();
    auto dot = name.rfind('.');
    // Only the text after the last dot counts: "a.log" passes, while "a.log.bak" and a file named
    // just ".log" are skipped.
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "log") continue;
    std::error_code stat_error;
    if (!it->is_regular_file(stat_error)) continue;
    // The times are read once, before sorting, so the comparison stays consistent even if a file
    // is written meanwhile. A file that vanishes in between is skipped.
    auto modified = fs::last_write_time(path, stat_error);
    if (stat_error) continue;
    entries.push_back({path, modified});
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.modified > b.modified; });
  std::vector<fs::path> paths;
  for (auto& entry : entries) paths.push_back(std::move(entry.path));
  return paths;
}

void prune_log_files(const fs::path& dir, size_t keep) {
  auto files = list_log_files(dir);
  // The file being written is never deleted, whatever its time stamp says; it
  // counts as one of the files kept.
  size_t before = files.size();
  std::erase_if(files, [](const fs::path& p) { return p.filename() == kFileName; });
  // With keep = 5 and 8 files including the current one, 7 are left and keep becomes 4, so indexes
  // 4 to 6, the oldest three, are deleted. With keep = 0 all but the current file go.
  if (files.size() < before && keep > 0) --keep;
  for (size_t i = keep; i < files.size(); ++i) {
    std::error_code ec;
    fs::remove(files[i], ec);
  }
}

}  // namespace vantiro::logging
