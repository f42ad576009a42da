// A compilation on a worker thread; see compilejob.h.
#include "app/gui/compilejob.h"

#include <QMetaObject>

#include "app/core/project.h"
#include "app/gui/qtstrings.h"
#include "archive/archivereader.h"
#include "archive/installersettings.h"
#include "archive/treeinfo.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/filestream.h"

namespace mirvo {

namespace {

// Gives the component's events back their defaults when the worker ends on any path.
class TEventsReset {
 public:
  explicit TEventsReset(TZLBArchive& archive) : FArchive(archive) {}
  ~TEventsReset() {
    FArchive.OnErrorLogged = nullptr;
    FArchive.OnProgress = nullptr;
    FArchive.OnJobProgress = nullptr;
    FArchive.OnArchiveOpened = nullptr;
  }
  TEventsReset(const TEventsReset&) = delete;
  TEventsReset& operator=(const TEventsReset&) = delete;

 private:
  TZLBArchive& FArchive;
};

// The message's part before and after the name in a message of the component.
bool Surrounds(const std::string& message, const char* format, std::string& name) {
  const std::string text = format;
  const auto at = text.find("%s");
  const std::string before = text.substr(0, at), after = text.substr(at + 2);
  if (message.size() < before.size() + after.size() || !message.starts_with(before) || !message.ends_with(after))
    return false;
  name = message.substr(before.size(), message.size() - before.size() - after.size());
  return true;
}

// A component's message that names the file and says why it could not be read: "Unable to open
// file (<path>): <reason>".
bool ReasonGiven(const std::string& message, std::string& path, std::string& reason) {
  const std::string text = SUnableToOpenFile;
  const std::string before = text.substr(0, text.find("%s"));
  const auto end = message.rfind("): ");
  if (!message.starts_with(before) || end == std::string::npos || end < before.size()) return false;
  path = message.substr(before.size(), end - before.size());
  reason = message.substr(end + 3);
  return true;
}

// Why the file at path cannot be opened, as the system says it now: it is opened again the way
// the component opens it (never waiting on a pipe).
std::string ReasonNotOpened(const std::string& path) {
  try {
    TFileStream probe(path, TFileMode::OpenReadShareDenyWrite);
  } catch (const Exception& e) {
    if (e.OsError() != 0) return SystemErrorMessage(e.OsError());
    const std::string& message = e.Message();
    const auto open = message.rfind(" (");
    if (open != std::string::npos && message.ends_with(")")) return message.substr(open + 2, message.size() - open - 3);
    return message;
  }
  return "it could not be read when its turn came";
}

}  // namespace

TCompileJob::TCompileJob(TZLBArchive& cab, TStringList files, std::string outputName, TCompileOptions options,
                         QObject* parent)
    : QObject(parent),
      FCab(cab),
      FFiles(std::move(files)),
      FOutputName(std::move(outputName)),
      FOptions(std::move(options)) {}

TCompileJob::TCompileJob(TZLBArchive& cab, QStringList names, std::string outputName, TCompileOptions options,
                         QObject* parent)
    : QObject(parent),
      FCab(cab),
      FNames(std::move(names)),
      FOutputName(std::move(outputName)),
      FOptions(std::move(options)) {}

TCompileJob::~TCompileJob() {
  if (!FThread || FDone) return;
  Cancel();
  FThread->wait();
}

void TCompileJob::Start() {
  FCab.ResetCancel();
  FThread.reset(QThread::create([this] { Run(); }));
  FThread->setObjectName("Compilation");
  // Emitted on the worker as it ends; queued here, so it arrives after every call it queued.
  connect(FThread.get(), &QThread::finished, this, &TCompileJob::Join, Qt::QueuedConnection);
  FThread->start();
}

void TCompileJob::Cancel() noexcept { FCab.Cancel(); }

void TCompileJob::Run() {
  TEventsReset eventsReset(FCab);
  FCab.OnErrorLogged = [this](TZLBArchive&, const std::string& message) {
    // A name listed twice goes in twice: nothing is left out.
    std::string name;
    if (Surrounds(message, SAlreadyInArchive, name)) return;
    TFileProblem problem{message, {}, {}};
    if (Surrounds(message, SUnableToOpenFile, name)) {
      problem.Path = name;
      problem.Reason = ReasonNotOpened(name);
    } else if (ReasonGiven(message, problem.Path, problem.Reason)) {
      problem.Message = FormatMessage(SUnableToOpenFile, problem.Path);
    }
    QMetaObject::invokeMethod(
        this,
        [this, problem = std::move(problem)] {
          FProblems.push_back(problem);
          emit ProblemLogged(FromPath(problem.Message));
        },
        Qt::QueuedConnection);
  };
  FCab.OnJobProgress = [this](TZLBArchive&, const TJobProgress& progress) { QueueProgress(progress); };
  FCab.OnArchiveOpened = [this](TZLBArchive& sender) {
    // The installer settings travel as an entry of the archive; they are not one of the files.
    FWrittenFiles.clear();
    for (int32_t i = 0; i < sender.EntryCount(); ++i) {
      const TArchiveEntry entry = sender.GetEntry(i);
      if (IsMetadataEntry(entry)) continue;
      std::string name = EntryDisplayName(entry);
      for (char& c : name) c = c == '\\' ? '/' : c;
      FWrittenFiles.push_back({std::move(name), entry.UncompressedSize, entry.StoredSize});
    }
    FFilesWritten = static_cast<int>(FWrittenFiles.size());
  };
  TCompileOptions options = FOptions;
  options.OnDeleteFailed = [this](const std::string& message) { FDeleteFailures.push_back(message); };
  options.OnSignatureRemoved = [this](const std::string& path) { FRemovedSignature = path; };
  options.SaveProject = false;
  for (const QString& name : std::as_const(FNames)) FFiles.Add(ToPath(name));
  try {
    // A project that could not be saved afterwards would no longer match its installer.
    if (FOptions.SaveProject) CheckProjectCanBeSaved(FOutputName, FFiles, FOptions.Settings, FOptions.NamesFolder);
    if (!FOptions.Settings.RecursePaths)
      for (const std::string& entry : FFiles) {
        if (FCab.CancelRequested()) break;  // the compilation ends with Cancelled at once
        if (DirectoryExists(entry)) FFoldersLeftOut.push_back(entry);
      }
    CompileInstaller(FCab, FFiles, FOutputName, options);
  } catch (...) {
    FFailure = std::current_exception();
    return;
  }
  if (!FOptions.SaveProject) return;
  try {
    SaveProject(FOutputName, FFiles, FOptions.Settings, FOptions.NamesFolder);
  } catch (...) {
    FProjectFailure = std::current_exception();
  }
}

void TCompileJob::QueueProgress(const TJobProgress& progress) {
  std::lock_guard<std::mutex> lock(FPendingLock);
  FPending = progress;
  if (FPendingQueued) return;
  FPendingQueued = true;
  QMetaObject::invokeMethod(this, &TCompileJob::TakeProgress, Qt::QueuedConnection);
}

void TCompileJob::TakeProgress() {
  {
    std::lock_guard<std::mutex> lock(FPendingLock);
    FProgress = FPending;
    FPendingQueued = false;
  }
  FHasProgress = true;
  emit ProgressChanged();
}

void TCompileJob::Join() {
  FThread->wait();
  FDone = true;
  emit Finished();
}

}  // namespace mirvo
