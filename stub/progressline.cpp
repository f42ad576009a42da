// The progress line; see progressline.h.
#include "stub/progressline.h"

#include <cstdio>

namespace mirvo {

// Enabled is fixed at construction, so a disabled line stays silent for its whole life.
TProgressLine::TProgressLine(bool enabled) : FEnabled(enabled) {}

TProgressLine::~TProgressLine() { Clear(); }

void TProgressLine::Show(int index, int count, const std::string& name, int64_t done, int64_t total) {
  if (!FEnabled) return;
  // With no known total (zero or less) the line reads 100%; 30 of 200 bytes gives 15%.
  int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
  // A name over 50 characters keeps its last 47, and three dots go in front, so a 60-character
  // name shows as 50.
  std::string shown = name.size() > 50 ? name.substr(name.size() - 47) : name;
  if (shown.size() < name.size()) shown.insert(0, 3, '.');
  char text[128];
  std::snprintf(text, sizeof text, "[%d/%d] %s %3d%%", index, count, shown.c_str(), percent);
  if (FShown == text) return;
  std::string line(text);
  // Blanks cover what is left of a longer previous line.
  if (FShown.size() > line.size()) line.append(FShown.size() - line.size(), ' ');
  std::fputc('\r', stderr);
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  FShown = text;
}

void TProgressLine::Clear() {
  if (!FEnabled || FShown.empty()) return;
  std::string blank(FShown.size(), ' ');
  std::fprintf(stderr, "\r%s\r", blank.c_str());
  std::fflush(stderr);
  FShown.clear();
}

}  // namespace mirvo
