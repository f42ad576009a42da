// The log that a Windows installer writes for administrators when started with /LOG=FILE: one
// line per event, in the order they happen: the destination, each file created, replaced or not
// installed, what an undo did, the setup command and its status, and the result. Each line is
// written at once, so a log of a run that was killed ends with its last event.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/filestream.h"

namespace mirvo {

class TInstallLog {
 public:
  // A log that writes nothing until Open.
  TInstallLog() = default;
  // Creates the file (an existing one is emptied). Throws "Cannot create file %s".
  void Open(const std::string& path);
  bool IsOpen() const { return FFile != nullptr; }
  // One line: the event, then its text with control bytes escaped; CR LF ends it. Nothing when the
  // log is not open. Safe from several threads. A failure to write closes the log (the
  // installation goes on) and is remembered for Failure().
  void Write(const std::string& event, const std::string& text = {});
  // The failure that closed the log, or "".
  const std::string& Failure() const { return FFailure; }

 private:
  std::mutex FLock;
  std::unique_ptr<TFileStream> FFile;
  std::string FPath;
  std::string FFailure;
};

// A path as the log shows it: without the "\\?\" prefix that the platform layer works with.
std::string LoggedPath(const std::string& path);

}  // namespace mirvo
