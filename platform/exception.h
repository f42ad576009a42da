// The one failure type of the system: an exception carrying the message the user sees, plus a
// coarse kind that front ends map to exit codes (what the user can do about it, not its cause).
#pragma once

#include <stdexcept>
#include <string>

namespace mirvo {

enum class TErrorKind {
  General,   // anything not classified below
  Usage,     // the caller asked for something impossible (bad option, bad name)
  Corrupt,   // an archive or installer that fails its checks: final
  Missing,   // a file that must exist does not (setup problem)
  Io,        // reading or writing failed (disk full, no permission): retryable
  Cancelled  // the user stopped the run (Cancel, Ctrl+C, a termination signal)
};

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message, TErrorKind kind = TErrorKind::General, int osError = 0)
      : std::runtime_error(message), FKind(kind), FOsError(osError) {}
  std::string Message() const { return what(); }
  TErrorKind Kind() const { return FKind; }
  // The operating system's error number behind the failure, or 0.
  int OsError() const { return FOsError; }

 private:
  TErrorKind FKind;
  int FOsError;
};

// The operating system's own text for an error number ("Permission denied").
std::string SystemErrorMessage(int osError);

// Replaces the first "%s" of pattern by argument (the system's messages hold at most one).
std::string FormatMessage(const std::string& pattern, const std::string& argument);

// The platform's stream texts.
inline constexpr const char* SFCreateError = "Cannot create file %s";
inline constexpr const char* SFOpenError = "Cannot open file %s";
inline constexpr const char* SReadError = "Stream read error";
inline constexpr const char* SWriteError = "Stream write error";

}  // namespace mirvo
