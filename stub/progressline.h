// A one-line progress display on stderr, redrawn in place; silent unless stderr is a terminal.
#pragma once

#include <cstdint>
#include <string>

namespace mirvo {

class TProgressLine {
 public:
  explicit TProgressLine(bool enabled);
  ~TProgressLine();
  TProgressLine(const TProgressLine&) = delete;
  TProgressLine& operator=(const TProgressLine&) = delete;

  // Shows "[index/count] name percent%"; redraws only when the text changes.
  void Show(int index, int count, const std::string& name, int64_t done, int64_t total);
  // Removes the line, so that a message can be printed in its place.
  void Clear();

 private:
  bool FEnabled;
  std::string FShown;
};

}  // namespace mirvo
