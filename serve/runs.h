// The runs qsurvey-serve keeps: each respondent's run is a data file of its own
// in the data folder, named by the server, created new (never opened if it is
// there) and readable by its owner only; beside it, in the folder's hidden
// `.runs/`, the SHA-256 of the run's token, so that only the page that started
// the run can append to it, also after the server was killed and started again.
// An append is written only where it continues the file and only when the file
// then still holds what a run of this question file writes, as the data-file
// reader that qsurvey-data uses reads it; each is synced before it is answered.
// The run's recording (the session script of its inputs, as the page's
// program writes it) is a second file of the run, NAME.session in the
// recordings folder (the data folder unless told otherwise), beside NAME.txt,
// created with it and appended to by the same rules: only by the token's
// holder, only where it continues the file, and only whole lines that the
// session-script reader takes (platform/tape). Nothing here knows HTTP:
// every call answers a status and a line of text.
//
// Every open run is held in memory from the moment it is created whole (its
// two files, then its token) until it ends or is forgotten; the sweep, a thread
// of its own, forgets only runs it has itself found idle past their limit
// under the run's own lock, so a run and its count never fall between the
// two. Open runs are capped in all and per client address (an IPv6 client's
// /64), and starts are rated per address; a run's files stay open while it
// is (within a budget of descriptors), its data and its recording's judge in
// memory. The disk's last free bytes are kept for answers: below --keep-free
// recordings and new runs are refused, data appends go on. When a run ends,
// its recording is replayed by the qsurvey program beside the server and
// compared with its data file (NAME.end says how it went).
// Start with `Runs::Append`.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/tape/tape.h"

namespace serve {

struct Reply {
  int status;        // the HTTP status: 200, 201, 400, 403, 404, 409, 410, 423, 429, 500, 503, 507
  std::string text;  // one line for the page (and for people reading the network log)
  int retry_after_s = 0;  // 429/503: when to try again, in seconds (Retry-After); 0: not said
};

// The answers each recording page of the question file can give, in page order:
// what a run of this file can write at most.
struct AnswerPage {
  int32_t least, most;
};

// Client addresses: an IPv4 address as IPv6 maps it (::ffff:a.b.c.d), and how
// many of its leading bits count.
struct AddressRange {
  unsigned char bytes[16] = {};
  int bits = 0;
};
// "192.0.2.0/24", "2001:db8::/48", or one address ("192.0.2.7"); false if it is none.
bool ParseRange(const std::string& text, AddressRange& range);

struct RunLimits {
  size_t open_runs = 10000;             // runs started and not ended (or forgotten) at once; beyond: 503
  size_t open_runs_per_address = 100;   // ... of them from one client address (an IPv6 /64); beyond: 429
  int runs_per_minute = 30;             // runs one client address may start a minute, on average; beyond: 429
  int runs_burst = 0;                   // ... and at once; 0: 10, or runs_per_minute if that is less
  std::vector<AddressRange> trusted;    // no cap per address, ten times the rate and the burst
  long forget_after_s = 86400;          // a run idle this long has its token forgotten: the respondent is gone
  long forget_unstarted_s = 600;        // a run that has written nothing: forgotten, its empty files removed
  // A run's recording at most. A scripted run's recording is about 1 KB; a
  // person who keeps the mouse moving adds a line of some 45 bytes at each of
  // the browser's motion events, up to 60 a second: 4 MiB is some 25 minutes
  // of motion without a pause, more than any questionnaire asks, and 1,000
  // such runs still fit in 4 GiB. Beyond it, 413: the page gives the
  // recording up, and the answers go on.
  uint64_t recording_bytes = uint64_t(4) << 20;
  int64_t keep_free = -1;      // bytes kept free on each disk for answers; -1: 1% of it, at most 256 MiB
  size_t open_files = 1024;    // descriptors the open runs' files may take; beyond, the least recently used are closed
  long sweep_every_ms = 60000; // how often idle runs are looked for (the tests' knob: 0, all the time)
  long resume_within_s = 3600; // a run may be taken up again this long after its last append; 0: never
};

// The replay of a run's recording at its end: the qsurvey program, the
// question file's bytes as served, and the limits of one replay.
struct ReplayWith {
  std::string program;      // "": recordings are not replayed
  std::string questions;
  long seconds = 30;        // of wall-clock time (and as much processor time)
  uint64_t memory = uint64_t(1) << 30;  // address space
};

class Runs {
 public:
  // `recordings`: the folder of the runs' recordings (it may be `datadir`).
  Runs(int datadir, int recordings, std::vector<AnswerPage> pages, RunLimits limits, ReplayWith replay = {});
  ~Runs();
  // Opens (or makes) `.runs/`, takes up the open runs an earlier server left,
  // counts the runs in the folder, starts the sweep (and the replays). False
  // with the reason when the data folder cannot hold runs.
  bool Open(std::string& why);

  // A new run for `client` (its address): 201 with "NAME\nTOKEN". `fields`:
  // the link's kept fields, NAME.fields's text, written with the run ("" none).
  Reply Create(const std::string& client, const std::string& fields = "");
  // `body` at `offset` (decimal text) of run `name`, for the holder of `token`:
  // 200 with the file's length once on the disk.
  Reply Append(const std::string& name, const std::string& token, const std::string& offset, const std::string& body);
  // The same for the run's recording: 200 with the recording's length once on the disk.
  Reply AppendRecording(const std::string& name, const std::string& token, const std::string& offset,
                        const std::string& body);
  // The page's program has ended with `status`, as `how` says (complete,
  // escape, failed; "" not said): the run takes no more appends, and NAME.end
  // says how it ended, as judged here. 200 with that word (complete, escape,
  // failed, early), also for a retry; `first`: the run ended with this call.
  Reply End(const std::string& name, const std::string& token, const std::string& status,
            const std::string& how = "", bool* first = nullptr);
  // A page takes run `name` up again with the token last given for it (the
  // browser keeps it): 200 with "TOKEN\nDATA\nLENGTH\n", then the data
  // file's DATA bytes and the recording's LENGTH bytes as the server has
  // them, TOKEN the run's new one (the page's lease: the token before it is
  // refused from now on with 423, "the run goes on in another window"). Past
  // --resume-within since the last append (or with resuming off) 410, and the
  // run has ended early (NAME.end). Defined in runs.cpp, after End.
  Reply Resume(const std::string& name, const std::string& token);

  // No new runs from now on (the server is stopping); appends go on.
  void StopCreating() { stopping_ = true; }
  // Told the name of each run the sweep removes for having written nothing
  // (its files, NAME.fields too, are gone: it was never a run).
  void OnNeverStarted(std::function<void(const std::string&)> told) {
    std::lock_guard<std::mutex> hold(lock_);
    never_started_ = std::move(told);
  }
  // Forgets the runs idle longer than their limit; the sweep's thread calls it.
  void ForgetIdle();
  // For the operator: runs in the folder and since the start, open, the last
  // write, both disks' free bytes.
  std::string Status() const;

 private:
  struct Run;
  struct Client {
    double tokens = 0, at = 0;  // starts it may make now, as counted at `at` (monotonic seconds)
    size_t open = 0;            // its runs open
    bool fresh = true;
  };
  struct Disk {
    int folder = -1;
    int64_t keep = 0;
    mutable std::atomic<double> checked{-1};
    mutable std::atomic<int64_t> free_bytes{0}, free_files{-1};
    int64_t least_files = 0;
  };
  std::shared_ptr<Run> Find(const std::string& name, const std::string& token, Reply& refused);
  Reply Continue(const std::string& name, const std::string& token, const std::string& offset_text,
                 const std::string& body, bool recording);
  Reply Judge(const std::string& bytes, size_t* records = nullptr) const;
  bool FolderGone(Reply& refused) const;
  bool Superseded(const std::string& name, const std::string& token) const;
  void EndEarly(const std::string& name, Run& run);
  bool Load(Run& run, Reply& refused);
  bool OpenFiles(Run& run, Reply& refused);
  void CloseFilesHeld(Run& run);
  void Forget(Run& run, bool ended);
  bool Below(const Disk& disk, bool files) const;
  void TakeUp();
  void Count();
  bool EndFile(const std::string& name, int status, const std::string& ended, const std::string& recording);
  void Replays();
  void ReplayOne(const std::string& name, int status);
  void Sweeps();
  std::string Judged(uint64_t status, const std::string& how, size_t records) const;
  void RememberEnded(const std::string& name, const std::string& digest, const std::string& ended);

  // A folder's syncs, one for all who wait: a sync started after a name was
  // made there covers it, so the names that many runs make at once (their
  // files, tokens, .end files) share one sync of their folder.
  struct FolderSync {
    std::mutex lock;
    std::condition_variable done_;
    uint64_t asked = 0, done = 0;  // names made, names synced
    bool syncing = false;
    int error = 0;                 // of the last sync
  };
  bool Sync(int folder, FolderSync& sync);
  FolderSync data_sync_, recordings_sync_, tokens_sync_;

  int datadir_;
  int recordings_;   // where the recordings go; may be datadir_
  bool apart_ = false;  // the recordings' folder is another than the data folder
  int tokens_ = -1;  // .runs/
  std::vector<AnswerPage> pages_;
  RunLimits limits_;
  ReplayWith replay_;
  uint64_t longest_file_;  // bytes of the longest run file this question file gives
  std::atomic<bool> stopping_{false};
  Disk data_disk_, recordings_disk_;

  mutable std::mutex lock_;  // over everything below; taken after a run's own lock, never before it
  std::map<std::string, std::shared_ptr<Run>> runs_;  // the open runs
  std::map<std::string, Client> clients_;             // by address (an IPv6 /64)
  // Runs ended lately: a retried end is answered alike, a late append told the
  // run has ended. Name: its token's digest and how it ended; the oldest first.
  std::map<std::string, std::pair<std::string, std::string>> ended_runs_;
  std::deque<std::string> recently_ended_;
  std::list<Run*> files_;                              // runs with files open, the least recently used first
  size_t files_open_ = 0;
  size_t open_ = 0;                  // runs open or being created
  uint64_t started_ = 0, ended_ = 0; // since this server started
  uint64_t in_folder_ = 0, complete_ = 0, early_ = 0, differ_ = 0;  // the folder's runs, as NAME.end says
  time_t last_write_ = 0;
  std::deque<std::pair<std::string, int>> replays_;  // ended runs (and their statuses) whose recordings wait for their replay
  bool closing_ = false;
  std::condition_variable sweep_wake_, replay_wake_;  // the end (and for the replays, work)
  std::mutex end_files_;             // over `ending_`: one writer of a NAME.end at a time, many names at once
  std::condition_variable end_written_;
  std::set<std::string> ending_;
  std::thread sweep_, replay_thread_;
  std::function<void(const std::string&)> never_started_;
};

// A new token: 128 bits from the kernel, as 32 hexadecimal digits.
bool NewToken(std::string& token);

}  // namespace serve
