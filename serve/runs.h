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
// Start with `Runs::Append`.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <deque>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace serve {

struct Reply {
  int status;        // the HTTP status: 200, 201, 400, 403, 404, 409, 429, 500, 503, 507
  std::string text;  // one line for the page (and for people reading the network log)
  int retry_after_s = 0;  // 429/503: when to try again, in seconds (Retry-After); 0: not said
};

// The answers each recording page of the question file can give, in page order:
// what a run of this file can write at most.
struct AnswerPage {
  int32_t least, most;
};

struct RunLimits {
  size_t open_runs = 10000;       // runs started and not ended (or forgotten) at once; beyond: 503
  int runs_per_minute = 30;       // runs one client address may start in a minute; beyond: 429
  long forget_after_s = 86400;    // a run idle this long has its token forgotten: the respondent is gone
  uint64_t recording_bytes = uint64_t(64) << 20;  // a run's recording at most (what a session script holds); beyond: 413
};

class Runs {
 public:
  // `recordings`: the folder of the runs' recordings (it may be `datadir`).
  Runs(int datadir, int recordings, std::vector<AnswerPage> pages, RunLimits limits);
  ~Runs();
  // Opens (or makes) `.runs/`, counts the open runs, forgets idle ones. False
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

  // No new runs from now on (the server is stopping); appends go on.
  void StopCreating() { stopping_ = true; }
  // Forgets the tokens of runs idle longer than the limit; done now and then by Create.
  void ForgetIdle();
  // For the operator: runs started, ended and open, the last write, the disk's free bytes.
  std::string Status() const;

 private:
  struct Run;
  std::shared_ptr<Run> Find(const std::string& name, const std::string& token, Reply& refused);
  Reply Continue(const std::string& name, const std::string& token, const std::string& offset_text,
                 const std::string& body, bool recording);
  Reply Judge(const std::string& bytes) const;
  bool FolderGone(Reply& refused) const;
  std::string Judged(const std::string& name, uint64_t status, const std::string& how) const;
  bool WriteEnd(const std::string& name, uint64_t status, const std::string& ended, int& error) const;
  void RememberEnded(const std::string& name);

  int datadir_;
  int recordings_;   // where the recordings go; may be datadir_
  bool apart_ = false;  // the recordings' folder is another than the data folder
  int tokens_ = -1;  // .runs/
  std::vector<AnswerPage> pages_;
  RunLimits limits_;
  uint64_t longest_file_;  // bytes of the longest run file this question file gives
  std::atomic<bool> stopping_{false};

  mutable std::mutex lock_;  // over everything below; a run's own writes hold its own lock
  std::map<std::string, std::shared_ptr<Run>> runs_;       // runs touched until they end or are forgotten
  std::map<std::string, std::pair<time_t, int>> clients_;  // address: minute and runs started in it
  std::deque<std::string> recently_ended_;  // runs ended lately, kept in runs_ for a retried end; the oldest first
  size_t open_ = 0;
  uint64_t started_ = 0, ended_ = 0;
  time_t last_write_ = 0, last_sweep_ = 0;
};

// A new token: 128 bits from the kernel, as 32 hexadecimal digits.
bool NewToken(std::string& token);

}  // namespace serve
