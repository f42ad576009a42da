// TInstallerTestJob: the test of a written installer (TestInstaller, app/core/installertest.h) run
// on a worker thread of its own, so the window keeps painting while a large installer is read.
// Progress is handed to the interface thread as the compilation's is (coalesced queued calls), in
// the compilation's terms (TJobProgress), so the same progress dialog shows it.
#pragma once

#include <QObject>
#include <QStringList>
#include <QThread>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "app/core/installertest.h"
#include "archive/archivereader.h"
#include "archive/zlbarchive.h"

namespace mirvo {

class TInstallerTestJob : public QObject {
  Q_OBJECT

 public:
  explicit TInstallerTestJob(std::string path, QObject* parent = nullptr);
  // Stops a running test and waits for its worker.
  ~TInstallerTestJob() override;
  TInstallerTestJob(const TInstallerTestJob&) = delete;
  TInstallerTestJob& operator=(const TInstallerTestJob&) = delete;

  void Start();
  // Asks the running test to stop: it ends with a Cancelled failure. Safe from any thread.
  void Cancel() noexcept { FReader.Cancel(); }

  const std::string& Path() const { return FPath; }
  // Interface thread only; the results after Finished.
  const TJobProgress& Progress() const { return FProgress; }
  const TInstallerTestResult& Result() const { return FResult; }
  const QStringList& Failures() const { return FFailures; }  // each damaged file's message
  std::exception_ptr Failure() const { return FFailure; }    // the test itself failed

 signals:
  void ProgressChanged();
  // The worker has ended and has been joined.
  void Finished();

 private:
  void Run();  // on the worker
  void TakeProgress();

  std::string FPath;
  TArchiveReader FReader;
  std::unique_ptr<QThread> FThread;
  bool FDone = false;

  // Written by the worker, read after it is joined.
  TInstallerTestResult FResult;
  QStringList FFailures;
  std::exception_ptr FFailure;

  std::mutex FPendingLock;
  TJobProgress FPending;
  bool FPendingQueued = false;
  TJobProgress FProgress;
};

}  // namespace mirvo
