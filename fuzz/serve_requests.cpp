// qsurvey-serve's handling of a run's requests (serve::Runs) from any bytes:
// each input is a list of requests (an append to the data file or to the
// recording, an end, a take-up again, a new run) with the run they name, the
// token they carry, their offset and body, against a question file of 12
// numeric pages. After
// every one the run's file must hold what it held before, or that and the
// acknowledged bytes after it; a data file must always read as one run as the
// program writes it, a recording as a session script, whole lines; and an
// acknowledged length must be the file's. The data folder is in /dev/shm where
// there is one (syncs cost nothing there) and is emptied between inputs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/tape/tape.h"
#include "survey/data_file.h"
#include "serve/runs.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& file) {
  std::string bytes;
  if (FILE* f = std::fopen(file.c_str(), "rb")) {
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.append(chunk, n);
    std::fclose(f);
  }
  return bytes;
}

struct Counted : tools::DataEvents {
  size_t runs = 0, records = 0;
  void Run(long, uint64_t) override { ++runs; }
  void Records(const int32_t*, size_t n) override { records += n; }
};

// The file is empty, or one run laid out as the program writes it.
bool WellFormed(const std::string& bytes) {
  if (bytes.empty()) return true;
  Counted counted;
  tools::Problems problems("fuzz");
  tools::DataReader reader(counted, &problems);
  reader.HoldToProgramLayout();
  reader.Feed(bytes.data(), bytes.size());
  reader.Finish();
  return problems.count() == 0 && counted.runs == 1 && counted.records <= 12;
}

// The recording is empty, or whole lines that the script device reads.
bool ReadsAsScript(const std::string& bytes) {
  tape::Session session;
  std::string why;
  return tape::whole_lines(bytes, why) && tape::parse(bytes, session, why);
}

// The input, taken a piece at a time; past its end, zeros.
struct Input {
  const uint8_t* at;
  size_t left;
  uint8_t Byte() { return left ? (--left, *at++) : 0; }
  std::string Bytes(size_t n) {
    n = n < left ? n : left;
    std::string s(reinterpret_cast<const char*>(at), n);
    at += n, left -= n;
    return s;
  }
};

fs::path Folder() {
  static fs::path folder = [] {
    fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    return base / ("qsurvey-fuzz-serve-" + std::to_string(::getpid()));
  }();
  static bool cleaned = (std::atexit([] { fs::remove_all(folder); }), true);
  (void)cleaned;
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fs::path folder = Folder();
  fs::remove_all(folder);
  fs::create_directories(folder);
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) __builtin_trap();
  {
    std::vector<serve::AnswerPage> pages(12, serve::AnswerPage{1, 9});
    serve::RunLimits limits;
    limits.runs_per_minute = 1000;
    serve::Runs runs(dir, dir, pages, limits);
    std::string why;
    if (!runs.Open(why)) __builtin_trap();
    std::vector<std::pair<std::string, std::string>> started;  // name and token of each run
    auto start = [&] {
      serve::Reply r = runs.Create("fuzz");
      if (r.status != 201) __builtin_trap();
      size_t nl = r.text.find('\n');
      started.emplace_back(r.text.substr(0, nl), r.text.substr(nl + 1));
    };
    start();
    Input in{data, size};
    for (int request = 0; request < 64 && in.left > 0; ++request) {
      uint8_t op = in.Byte();
      if (op % 16 == 15 && started.size() < 4) {
        start();
        continue;
      }
      auto& [name, token] = started[in.Byte() % started.size()];
      std::string used_name = op & 0x10 ? name + "x" : name;
      std::string used_token = op & 0x20 ? token.substr(0, 31) + "0" : op & 0x40 ? std::string() : token;
      bool recording = op & 0x80;
      fs::path file = folder / (name + (recording ? ".session" : ".txt"));
      std::string before = Read(file);
      if (op % 16 == 14) {
        runs.End(used_name, used_token, std::to_string(in.Byte()));
        continue;
      }
      // A page coming back: nothing written; taken up, the run's files as they
      // are and a new token, which is the run's from then on.
      if (op % 16 == 13) {
        std::string data = Read(folder / (name + ".txt")), recorded = Read(folder / (name + ".session"));
        serve::Reply r = runs.Resume(used_name, used_token);
        if (Read(folder / (name + ".txt")) != data || Read(folder / (name + ".session")) != recorded) __builtin_trap();
        if (r.status == 200) {
          std::string expected = std::to_string(data.size()) + "\n" + std::to_string(recorded.size()) + "\n" + data + recorded;
          if (r.text.size() < 33 || r.text[32] != '\n' || r.text.compare(33, std::string::npos, expected) != 0)
            __builtin_trap();
          token = r.text.substr(0, 32);
        }
        continue;
      }
      // The offset: the file's end, near it, or any text at all.
      uint8_t how = in.Byte();
      std::string offset;
      if (how < 160) offset = std::to_string(before.size() - std::min<size_t>(before.size(), how % 16));
      else if (how < 240) offset = std::to_string(before.size() + how % 4);
      else offset = in.Bytes(in.Byte() % 24);
      std::string body = in.Bytes(in.Byte() % 40);
      serve::Reply r = recording ? runs.AppendRecording(used_name, used_token, offset, body)
                                 : runs.Append(used_name, used_token, offset, body);
      std::string after = Read(file);
      if (r.status == 200) {
        if (after.size() < before.size() || after.compare(0, before.size(), before) != 0) __builtin_trap();
        if (r.text != std::to_string(after.size())) __builtin_trap();
        if (used_name != name || used_token != token) __builtin_trap();  // only the holder writes
      } else if (after != before) {
        __builtin_trap();
      }
      if (recording ? !ReadsAsScript(after) : !WellFormed(after)) __builtin_trap();
    }
  }
  ::close(dir);
  return 0;
}
