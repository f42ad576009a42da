// A progress bar on stderr, redrawn in place; silent unless enabled (stderr is a terminal and the
// user did not ask for quiet).
#pragma once

#include <string>

namespace mirvo {

class TProgressBar {
 public:
  explicit TProgressBar(bool enabled) : FEnabled(enabled) {}
  ~TProgressBar() { Clear(); }
  TProgressBar(const TProgressBar&) = delete;
  TProgressBar& operator=(const TProgressBar&) = delete;

  void Show(const std::string& caption, int percentage);
  // Removes the bar so a message can be printed in its place.
  void Clear();

 private:
  bool FEnabled;
  std::string FShown;
};

}  // namespace mirvo
