// See progressbar.h.
#include "cli/progressbar.h"

#include <algorithm>
#include <cstdio>

namespace mirvo {

void TProgressBar::Show(const std::string& caption, int percentage) {
  if (!FEnabled) return;
  constexpr int Width = 24, CaptionWidth = 48;
  // Clamping keeps the bar inside its 24 cells: 50% gives 50*24/100 = 12 '#' and 12 spaces, and
  // 150% draws as 100%.
  int filled = std::clamp(percentage, 0, 100) * Width / 100;
  std::string text = "\r[" + std::string(static_cast<size_t>(filled), '#') +
                     std::string(static_cast<size_t>(Width - filled), ' ') + "] ";
  char pct[8];
  std::snprintf(pct, sizeof pct, "%3d%% ", std::clamp(percentage, 0, 100));
  text += pct;
  // Keep the end of long captions: the file name is what matters.
  text += caption.size() > CaptionWidth ? "..." + caption.substr(caption.size() - CaptionWidth + 3) : caption;
  // An unchanged line is not redrawn; FShown also tells Clear whether anything is on screen.
  if (text == FShown) return;
  // \033[K erases the rest of the line, so a shorter text leaves nothing of a longer one behind.
  std::fprintf(stderr, "%s\033[K", text.c_str());
  std::fflush(stderr);
  FShown = text;
}

void TProgressBar::Clear() {
  if (!FEnabled || FShown.empty()) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  FShown.clear();
}

}  // namespace mirvo
