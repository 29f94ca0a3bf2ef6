// A study run on a recruitment panel (Prolific, MTurk, SONA): the fields of
// the study link that qsurvey-serve keeps with each run (--link-fields, into
// NAME.fields), the address a respondent is sent to at the end (--done-url,
// --quit-url, with {FIELD} filled in from the run's kept fields), one run per
// participant (--once-per FIELD), a study that closes after N complete runs
// (--max-complete), and the welcome text on the cover (--welcome). All that
// is remembered is what DATADIR holds (NAME.fields, NAME.end, .runs/NAME),
// read at start-up: a restart changes nothing. Nothing here knows HTTP: a
// refusal is a Reply. Start with `Panel::Admit`, which a new run passes first.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "serve/runs.h"

namespace serve {

struct PanelOptions {
  std::vector<std::string> link_fields;  // kept, in this order; every other field of the link is dropped
  std::string once_per;                  // one run per value of this field; "" any number
  uint64_t max_complete = 0;             // no new runs once this many are complete; 0 no limit
  std::string done_url, quit_url;        // where a complete run, and one ended by Esc, sends the respondent
};

// "A,B,C" into names (letters, digits, '_', '-', '.'); false with the reason.
bool LinkFieldNames(const std::string& text, std::vector<std::string>& names, std::string& why);
// An http(s) address whose {FIELD}s are all kept fields; false with the reason.
bool CheckUrlTemplate(const std::string& url, const std::vector<std::string>& fields, std::string& why);
// `url` with each {FIELD} replaced by that field's value, percent-encoded ("" where the run has none).
std::string FillUrl(const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields);
// The operator's welcome text as the cover shows it: plain text escaped, or
// (`html`) a fragment cut down to a few harmless elements, links to http(s)
// and mailto only, no attributes but a link's address, no scripts or styles.
std::string WelcomeFragment(const std::string& text, bool html);

// What a start that passed Admit brings to the run.
struct Admission {
  std::string fields;  // the text of NAME.fields; "" none kept
  std::string once;    // the --once-per value held for this start; "" none
};

class Panel {
 public:
  Panel(int datadir, PanelOptions options);
  // Reads what DATADIR holds: the runs complete, ended early and never ended,
  // and the --once-per values taken. False with the reason when it cannot.
  bool Open(std::string& why);

  // A start from a link with this query string (the part after '?', raw): 200
  // and `admitted` to start the run with, or the refusal the page shows.
  Reply Admit(const std::string& query, Admission& admitted);
  // The run started from `admitted` (Started), or it could not be (NotStarted).
  void Started(const std::string& name, const Admission& admitted);
  void NotStarted(const Admission& admitted);
  // The run wrote nothing and is gone, files and all (runs.h, --forget-unstarted):
  // it was never a run, and its --once-per value is free again.
  void NeverStarted(const std::string& name);
  // The run has ended as `ended` says (NAME.end's word; `first`: just now, not
  // a retry): where its respondent goes next, or "".
  std::string Ended(const std::string& name, const std::string& ended, bool first);
  // For /status: `, "runs_complete": N, ...` to go inside its braces.
  std::string Status() const;

 private:
  bool Open(const std::string& name) const;  // the run's token is still kept: the run is open
  std::vector<std::pair<std::string, std::string>> FieldsOf(const std::string& name) const;

  int datadir_;
  PanelOptions options_;
  mutable std::mutex lock_;
  struct Taken {
    std::string name;  // the run that has the value; "" while it is being started
    bool ended = false;
  };
  std::map<std::string, Taken> once_;  // --once-per values taken
  uint64_t complete_ = 0, early_ = 0, unended_ = 0;
};

}  // namespace serve
