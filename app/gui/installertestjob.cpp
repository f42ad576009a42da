// The test of an installer on a worker thread; see installertestjob.h.
#include "app/gui/installertestjob.h"

#include <QMetaObject>

#include "app/gui/qtstrings.h"

namespace mirvo {

TInstallerTestJob::TInstallerTestJob(std::string path, QObject* parent) : QObject(parent), FPath(std::move(path)) {}

TInstallerTestJob::~TInstallerTestJob() {
  if (!FThread || FDone) return;
  Cancel();
  FThread->wait();
}

void TInstallerTestJob::Start() {
  FThread.reset(QThread::create([this] { Run(); }));
  FThread->setObjectName("InstallerTest");
  // Emitted on the worker as it ends; queued here, so it arrives after every call it queued.
  connect(FThread.get(), &QThread::finished, this, [this] {
    FThread->wait();
    FDone = true;
    emit Finished();
  }, Qt::QueuedConnection);
  FThread->start();
}

void TInstallerTestJob::Run() {
  try {
    FReader.Open(FPath);
    FResult = TestInstaller(
        FReader,
        [this](int index, int count, const std::string& name, int64_t done, int64_t total) {
          std::lock_guard<std::mutex> lock(FPendingLock);
          // Files done and of how many; the bar follows the current file's bytes.
          FPending = {index - 1, count, done, total, name};
          if (FPendingQueued) return;
          FPendingQueued = true;
          QMetaObject::invokeMethod(this, &TInstallerTestJob::TakeProgress, Qt::QueuedConnection);
        },
        [this](const std::string& message) { FFailures.append(FromPath(message)); });
  } catch (...) {
    FFailure = std::current_exception();
  }
}

void TInstallerTestJob::TakeProgress() {
  {
    std::lock_guard<std::mutex> lock(FPendingLock);
    FProgress = FPending;
    FPendingQueued = false;
  }
  emit ProgressChanged();
}

}  // namespace mirvo
