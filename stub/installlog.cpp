// The installer's log; see installlog.h.
#include "stub/installlog.h"

#include "archive/archivereader.h"
#include "platform/exception.h"
#include "platform/paths.h"

namespace mirvo {

void TInstallLog::Open(const std::string& path) {
  std::lock_guard<std::mutex> hold(FLock);
  FFile = std::make_unique<TFileStream>(path, TFileMode::Create);
  FPath = path;
}

void TInstallLog::Write(const std::string& event, const std::string& text) {
  std::lock_guard<std::mutex> hold(FLock);
  if (!FFile) return;
  const std::string line = event + (text.empty() ? std::string() : ": " + PrintableText(text)) + "\r\n";
  try {
    FFile->WriteBuffer(line.data(), static_cast<int64_t>(line.size()));
  } catch (const Exception& e) {
    FFailure = "the log " + FPath + " could not be written: " + e.Message();
    FFile.reset();
  }
}

std::string LoggedPath(const std::string& path) {
  if (path.starts_with("\\\\?\\UNC\\")) return "\\\\" + path.substr(8);
  if (path.starts_with("\\\\?\\")) return path.substr(4);
  return path;
}

}  // namespace mirvo
