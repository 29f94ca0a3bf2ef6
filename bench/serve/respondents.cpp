// Many respondents from one process, for bench_serve's 10,000: each one a
// page on Boost.Asio (no thread each), speaking as a browser speaks (its usual
// headers, Accept-Encoding: gzip, deflate, br), with two connections as a
// browser holds them: one that loads the page and the question file and is
// then left to the server's idle time-out, one for the run (its start, an
// append a page after a think time, its end). A request whose connection the
// server has closed meanwhile, or which was refused for too many
// connections, is sent again on a new one, as a browser does (an append is
// safe to send twice: it names its offset). Start with `RespondentsMain`.
#include <utility>  // before asio: its awaitable.hpp uses std::exchange without it

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/serve/page_syncs.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

struct Tally {
  long started = 0, complete = 0, on_disk = 0, resent = 0, refused = 0;
  std::vector<float> acks;  // ms
};

// One connection of a page: a request at a time, opened (again) when needed.
struct Link {
  explicit Link(asio::io_context& io) : socket(io) {}
  tcp::socket socket;
  bool open = false;
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  http::response<http::string_body> response;
};

using Done = std::function<void(int status, const std::string& body)>;

class Respondent : public std::enable_shared_from_this<Respondent> {
 public:
  Respondent(asio::io_context& io, tcp::endpoint server, const std::string& sha, unsigned seed, int pages, Tally& tally,
             std::string data, bool browser)
      : io_(io), server_(server), sha_(sha), random_(seed), pages_(pages), tally_(tally), data_(std::move(data)),
        browser_(browser), page_(io), run_(io), timer_(io) {}

  void Begin(std::chrono::milliseconds after) {
    Wait(after, [self = shared_from_this()] {
      self->Send(self->page_, http::verb::get, "/", "", [self](int status, const std::string&) {
        if (status != 200) return self->Fail();
        self->Send(self->page_, http::verb::get, "/questions", "", [self](int status, const std::string&) {
          if (status != 200) return self->Fail();
          self->Send(self->run_, http::verb::post, "/runs", self->sha_, [self](int status, const std::string& body) {
            if (status != 201) return self->Fail();
            ++self->tally_.started;
            self->name_ = body.substr(0, body.find('\n'));
            self->token_ = body.substr(self->name_.size() + 1, 32);
            for (int i = 0; i < self->pages_; ++i) self->values_.push_back(1 + int(self->random_() % 9));
            self->syncs_ = bench::Syncs(self->values_);
            self->Next(0);
          });
        });
      });
    });
  }

 private:
  void Next(size_t page) {
    if (page == syncs_.size()) {
      return Send(run_, http::verb::post, "/runs/" + name_ + "/end?status=0", "", [self = shared_from_this()](int status, const std::string&) {
        if (status != 200) return self->Fail();
        ++self->tally_.complete;
        self->Check();
        self->Close();
      });
    }
    std::uniform_int_distribution<int> think(1000, 5000);
    Wait(std::chrono::milliseconds(think(random_)), [self = shared_from_this(), page] {
      Clock::time_point sent = Clock::now();
      self->Send(self->run_, http::verb::post, "/runs/" + self->name_ + "?offset=" + std::to_string(self->at_),
                 self->syncs_[page], [self, page, sent](int status, const std::string&) {
                   if (status != 200) return self->Fail();
                   self->tally_.acks.push_back(std::chrono::duration<float, std::milli>(Clock::now() - sent).count());
                   self->at_ += self->syncs_[page].size();
                   self->Next(page + 1);
                 });
    });
  }

  // The run's file as the server keeps it, against what was sent.
  void Check() {
    std::ifstream f(data_ + "/" + name_ + ".txt", std::ios::binary);
    std::string there(std::istreambuf_iterator<char>(f), {}), sent;
    for (const std::string& s : syncs_) sent += s;
    tally_.on_disk += there == sent;
  }

  void Fail() {
    static int told = 0;
    if (told++ < 5) std::fprintf(stderr, "bench_serve: a respondent gave up (%s)\n", name_.c_str());
    Close();
  }
  void Close() {
    error_code ec;
    page_.socket.close(ec);
    run_.socket.close(ec);
  }

  void Wait(std::chrono::milliseconds d, std::function<void()> then) {
    timer_.expires_after(d);
    timer_.async_wait([then = std::move(then)](error_code ec) {
      if (!ec) then();
    });
  }

  void Send(Link& l, http::verb method, const std::string& target, const std::string& body, Done done, int tries = 0) {
    auto self = shared_from_this();
    auto go = [self, &l, method, target, body, done, tries] {
      l.request = {method, target, 11};
      l.request.set(http::field::host, "127.0.0.1");
      for (const auto& h : bench::kBrowserHeaders)
        if (self->browser_ || std::string(h.first) == "Connection") l.request.set(h.first, h.second);
      if (!self->token_.empty()) l.request.set(http::field::authorization, "Bearer " + self->token_);
      if (method == http::verb::post) l.request.set(http::field::content_type, "application/octet-stream");
      l.request.body() = body;
      l.request.prepare_payload();
      http::async_write(l.socket, l.request, [self, &l, method, target, body, done, tries](error_code ec, size_t) {
        if (ec) return self->Again(l, method, target, body, done, tries, 0);
        l.response = {};
        http::async_read(l.socket, l.buffer, l.response,
                         [self, &l, method, target, body, done, tries](error_code ec, size_t) {
                           if (ec) return self->Again(l, method, target, body, done, tries, 0);
                           int status = int(l.response.result_int());
                           if (status == 503 && l.response.count(http::field::retry_after)) {
                             ++self->tally_.refused;
                             return self->Again(l, method, target, body, done, tries, 1000);
                           }
                           if (!l.response.keep_alive()) {
                             error_code ignored;
                             l.socket.close(ignored);
                             l.open = false;
                           }
                           done(status, l.response.body());
                         });
      });
    };
    if (l.open) return go();
    l.socket = tcp::socket(io_);
    l.buffer.clear();
    l.socket.async_connect(server_, [self, &l, method, target, body, done, tries, go](error_code ec) {
      if (ec) return self->Again(l, method, target, body, done, tries, 100);
      l.open = true;
      l.socket.set_option(tcp::no_delay(true), ec);
      go();
    });
  }
  void Again(Link& l, http::verb method, const std::string& target, const std::string& body, Done done, int tries,
             int wait_ms) {
    error_code ignored;
    l.socket.close(ignored);
    l.open = false;
    if (tries >= 50) return done(0, "");
    ++tally_.resent;
    Wait(std::chrono::milliseconds(wait_ms), [self = shared_from_this(), &l, method, target, body, done, tries] {
      self->Send(l, method, target, body, done, tries + 1);
    });
  }

  asio::io_context& io_;
  tcp::endpoint server_;
  std::string sha_;
  std::mt19937 random_;
  int pages_;
  Tally& tally_;
  std::string data_;
  bool browser_;  // a browser's headers; false: only what HTTP needs
  Link page_, run_;
  asio::steady_timer timer_;
  std::string name_, token_;
  std::vector<int> values_;
  std::vector<std::string> syncs_;
  uint64_t at_ = 0;
};

}  // namespace

// bench_serve --respondents PORT SHA COUNT FIRST_SEED PAGES RAMP_S DATA OUT [--plain]:
// COUNT respondents arriving over RAMP_S seconds; OUT gets a line of counts,
// then every acknowledgement time (ms), a line each. --plain: without a
// browser's headers (to compare what they cost).
int RespondentsMain(int argc, char** argv) {
  if (argc != 10 && argc != 11) return 2;
  bool browser = argc == 10;
  int port = std::atoi(argv[2]), count = std::atoi(argv[4]), pages = std::atoi(argv[6]), ramp = std::atoi(argv[7]);
  unsigned seed = unsigned(std::atoi(argv[5]));
  asio::io_context io(1);
  tcp::endpoint server(asio::ip::make_address("127.0.0.1"), uint16_t(port));
  Tally tally;
  tally.acks.reserve(size_t(count) * size_t(pages));
  std::mt19937 arrivals(seed);
  for (int i = 0; i < count; ++i) {
    auto r = std::make_shared<Respondent>(io, server, argv[3], seed + unsigned(i), pages, tally, argv[8], browser);
    r->Begin(std::chrono::milliseconds(arrivals() % (unsigned(ramp) * 1000 + 1)));
  }
  io.run();
  std::FILE* out = std::fopen(argv[9], "w");
  if (!out) return 1;
  std::fprintf(out, "%ld %ld %ld %ld %ld\n", tally.started, tally.complete, tally.on_disk, tally.resent, tally.refused);
  for (float a : tally.acks) std::fprintf(out, "%.3f\n", double(a));
  std::fclose(out);
  return 0;
}
