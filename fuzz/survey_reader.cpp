// The companion tools' reading of a question file (tools::Read) from any bytes,
// with what the tools then make of every page and finding: the rows, the
// kind's names, the one-line descriptions, and the text as UTF-8, JSON and HTML.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

#include "survey/survey.h"

namespace {
int memory_file = -1;
char path[64];
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tools::StartScreen(tools::Adapter::kVga, "fuzz");
  memory_file = memfd_create("questions", MFD_CLOEXEC);
  if (memory_file < 0) __builtin_trap();
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", memory_file);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (ftruncate(memory_file, 0) != 0) __builtin_trap();
  if (size > 0 && pwrite(memory_file, data, size, 0) != ssize_t(size)) __builtin_trap();
  tools::Survey survey;
  survey.path = path;
  std::string why;
  size_t drawn = 0;
  if (!tools::Read(survey, [&](const tools::Page&) { ++drawn; }, why)) __builtin_trap();
  if (drawn != survey.pages.size()) __builtin_trap();
  for (const tools::Page& p : survey.pages) {
    if (p.rows.empty() || p.rows.size() > 25) __builtin_trap();
    for (const std::string& row : p.rows)
      if (row.size() > 79) __builtin_trap();
    tools::KindName(p);
    tools::KindLabel(p);
    tools::Json(p.text);
    tools::Html(p.text);
  }
  for (const tools::Finding& f : survey.findings) {
    tools::JsonUtf8(f.message);
    tools::HtmlUtf8(tools::Describe(survey, f));
  }
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tools::Cp437ToUtf8(bytes);
  tools::JsonUtf8(bytes);
  return 0;
}
