// The installation around the extraction; see installer.h.
#include "stub/installer.h"

#include <cctype>
#include <cstdio>
#include <memory>

#include "archive/treeinfo.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/privatefolder.h"
#include "platform/setupcommand.h"

namespace mirvo {

namespace {

constexpr const char* LicenseQuestion = "Do you accept the license? [y/N] ";

// The license as the terminal may show it: line breaks and tabs as they are, every other control
// byte as \xNN, so the text cannot drive the terminal.
std::string PrintableLicense(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool lineEnd = c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
    if (lineEnd || c == '\t') out += c;
    else out += PrintableText(std::string(1, c));
  }
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

// One answer line from standard input; false at the end of input.
bool ReadAnswer(std::string& answer) {
  answer.clear();
  for (int c; (c = std::getchar()) != EOF;) {
    if (c == '\n') return true;
    if (answer.size() < 64) answer += static_cast<char>(c);
  }
  return !answer.empty();
}

bool IsYes(std::string answer) {
  while (!answer.empty() && std::isspace(static_cast<unsigned char>(answer.back()))) answer.pop_back();
  size_t start = 0;
  while (start < answer.size() && std::isspace(static_cast<unsigned char>(answer[start]))) ++start;
  answer.erase(0, start);
  for (char& c : answer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return answer == "y" || answer == "yes";
}

bool AcceptLicense(const std::string& license, const TStubOptions& options) {
  if (options.Accept) return true;
  std::fputs(PrintableLicense(license).c_str(), stdout);
  std::fputs(LicenseQuestion, stdout);
  std::fflush(stdout);
  std::string answer;
  bool answered = ReadAnswer(answer);
  // An answer typed on a terminal ends the question's line; one from a pipe or a file, or the
  // end of input, does not show.
  if (!answered || !IsTerminal(0)) std::fputc('\n', stdout);
  return answered && IsYes(answer);
}

std::string ModeText(const std::optional<TInstallerInfo>& settings, const TStubOptions& options) {
  if (options.TargetGiven) return "extract into " + options.Target;
  if (settings && settings->Temp) return "temporary (a new private folder, removed after the setup command)";
  return "extract into the current folder";
}

}  // namespace

void PrintLabel(const std::optional<TInstallerInfo>& settings, const TStubOptions& options) {
  if (options.Quiet || !settings || settings->Label.empty()) return;
  std::printf("%s\n", PrintableText(settings->Label).c_str());
}

int ShowInfo(const TArchiveReader& reader, const std::optional<TInstallerInfo>& settings, const TStubOptions& options) {
  int64_t files = 0, totalSize = 0;
  for (const auto& entry : reader.Entries()) {
    if (IsMetadataEntry(entry)) continue;
    ++files;
    totalSize += entry.UncompressedSize;
  }
  auto orNone = [](const std::string& text) { return text.empty() ? std::string("(none)") : PrintableText(text); };
  std::printf("Label:         %s\n", orNone(settings ? settings->Label : std::string()).c_str());
  std::printf("Setup command: %s\n", orNone(settings ? settings->Run : std::string()).c_str());
  std::printf("Mode:          %s\n", PrintableText(ModeText(settings, options)).c_str());
  std::printf("License:       %s\n", settings && !settings->License.empty() ? "must be accepted" : "(none)");
  std::printf("Files:         %lld\n", static_cast<long long>(files));
  std::printf("Total size:    %lld bytes\n", static_cast<long long>(totalSize));
  std::printf("Archive CRC:   %08x\n", static_cast<unsigned>(reader.Footer().ArchiveCRC));
  return ExitSuccess;
}

int Install(const std::optional<TInstallerInfo>& settings, const TStubOptions& options,
            const TExtractFiles& extractFiles, const TComplain& complain) {
  // Arguments that the setup command would act on stop the installer before it asks or writes anything.
  if (settings && !settings->Run.empty() && !options.NoExec) {
    const std::string refusal = SetupArgumentsRefusal(settings->Run, options.SetupArguments);
    if (!refusal.empty()) {
      complain(refusal);
      return ExitUsage;
    }
  }
  if (settings && !settings->License.empty() && !AcceptLicense(settings->License, options)) {
    complain("the license was not accepted: nothing was written");
    return ExitLicenseDeclined;
  }

  std::unique_ptr<TPrivateFolder> temporary;
  std::string target = options.Target;
  if (settings && settings->Temp && !options.TargetGiven) {
    temporary = std::make_unique<TPrivateFolder>("mirvo-");
    target = temporary->Path();
    if (options.Keep) temporary->Keep();
  }

  int status = extractFiles(target);
  const bool runCommand = settings && !settings->Run.empty() && !options.NoExec;
  if (runCommand && status != ExitSuccess)
    complain("the setup command was not run: not every file was extracted and verified");
  else if (runCommand) status = RunSetupCommand(settings->Run, options.SetupArguments, target);

  if (temporary) {
    if (options.Keep) {
      std::printf("The temporary folder is kept: %s\n", PrintableText(temporary->Path()).c_str());
    } else if (!temporary->Remove()) {
      complain("cannot remove the temporary folder " + temporary->Path() + " entirely");
    }
  }
  return status;
}

}  // namespace mirvo
