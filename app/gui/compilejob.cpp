// A compilation on a worker thread; see compilejob.h.
#include "app/gui/compilejob.h"

#include <QMetaObject>

#include "app/gui/qtstrings.h"
#include "archive/installersettings.h"
#include "archive/treeinfo.h"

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

}  // namespace

TCompileJob::TCompileJob(TZLBArchive& cab, TStringList files, std::string outputName, TCompileOptions options,
                         QObject* parent)
    : QObject(parent),
      FCab(cab),
      FFiles(std::move(files)),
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
    QMetaObject::invokeMethod(
        this,
        [this, message] {
          FProblems.push_back(message);
          emit ProblemLogged(FromPath(message));
        },
        Qt::QueuedConnection);
  };
  FCab.OnJobProgress = [this](TZLBArchive&, const TJobProgress& progress) { QueueProgress(progress); };
  FCab.OnArchiveOpened = [this](TZLBArchive& sender) {
    // The installer settings travel as an entry of the archive; they are not one of the files.
    int files = 0;
    for (int32_t i = 0; i < sender.EntryCount(); ++i) files += IsMetadataEntry(sender.GetEntry(i)) ? 0 : 1;
    FFilesWritten = files;
  };
  TCompileOptions options = FOptions;
  options.OnDeleteFailed = [this](const std::string& message) { FDeleteFailures.push_back(message); };
  try {
    CompileInstaller(FCab, FFiles, FOutputName, options);
  } catch (...) {
    FFailure = std::current_exception();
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
