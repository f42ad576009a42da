// TCompileJob: one compilation (CompileInstaller) run on a worker thread of its own, so that the
// window keeps painting and answering while files are compressed.
//
// The hand-over: the archive component raises its events on the worker. The job passes each of
// them to the thread it lives on (the interface thread) as a queued call: the newest progress
// (coalesced, so at most one progress call waits in the queue however fast the worker reports),
// each message of a file left out, in order, and at last the end. The window reads the job only
// on the interface thread and touches the component only through Cancel while the job runs.
#pragma once

#include <QObject>
#include <QStringList>
#include <QThread>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/core/compilation.h"
#include "archive/zlbarchive.h"

namespace mirvo {

// A file that the compilation left out: the component's message ("Unable to open file (...)" and
// the like) and, for a file that could not be opened, its path and the system's reason.
struct TFileProblem {
  std::string Message;
  std::string Path;
  std::string Reason;
};

// A file in the written installer, as the archive stored it.
struct TWrittenFile {
  std::string Name;     // as the installer writes it, "/" between folders
  int64_t Size = 0;     // its bytes
  int64_t Stored = 0;   // the bytes it takes in the archive
};

class TCompileJob : public QObject {
  Q_OBJECT

 public:
  // The job compiles files into outputName with cab, whose settings the caller has made. The job
  // sets cab's events for the run and clears them when it ends; options.OnDeleteFailed is taken
  // over (its message is kept for DeleteFailures), and options.SaveProject is done by the job.
  TCompileJob(TZLBArchive& cab, TStringList files, std::string outputName, TCompileOptions options,
              QObject* parent = nullptr);
  // The same for the names as the window holds them: they are turned into paths on the worker,
  // which for a long list takes time that the window should not spend.
  TCompileJob(TZLBArchive& cab, QStringList names, std::string outputName, TCompileOptions options,
              QObject* parent = nullptr);
  // Stops a running compilation and waits for its worker.
  ~TCompileJob() override;
  TCompileJob(const TCompileJob&) = delete;
  TCompileJob& operator=(const TCompileJob&) = delete;

  void Start();
  // Asks the running compilation to stop: it ends with a Cancelled failure, writing nothing.
  // Safe from any thread.
  void Cancel() noexcept;
  bool CancelRequested() const noexcept { return FCab.CancelRequested(); }
  bool Running() const { return FThread && !FDone; }

  // What has been handed over so far (interface thread only).
  const TJobProgress& Progress() const { return FProgress; }
  bool HasProgress() const { return FHasProgress; }
  // The files left out so far; a name listed twice is stored twice and is no problem.
  const std::vector<TFileProblem>& Problems() const { return FProblems; }
  // After Finished: the files in the installer, the failure (null on success), the messages of a
  // work archive that could not be deleted, the folders of the list that were left out (when the
  // settings do not pack folders), when the installer was written, why its project was not, and the
  // signature file an unsigned build removed (empty when none).
  int FilesWritten() const { return FFilesWritten; }
  const std::vector<TWrittenFile>& WrittenFiles() const { return FWrittenFiles; }
  std::exception_ptr Failure() const { return FFailure; }
  const std::vector<std::string>& DeleteFailures() const { return FDeleteFailures; }
  const std::vector<std::string>& FoldersLeftOut() const { return FFoldersLeftOut; }
  std::exception_ptr ProjectFailure() const { return FProjectFailure; }
  const std::string& RemovedSignature() const { return FRemovedSignature; }

 signals:
  void ProgressChanged();
  void ProblemLogged(const QString& message);
  // The worker has ended and has been joined; the component is the caller's again.
  void Finished();

 private:
  void Run();  // on the worker
  void QueueProgress(const TJobProgress& progress);
  void TakeProgress();
  void Join();

  TZLBArchive& FCab;
  TStringList FFiles;
  QStringList FNames;  // to be added to FFiles on the worker
  std::string FOutputName;
  TCompileOptions FOptions;
  std::unique_ptr<QThread> FThread;
  bool FDone = false;

  // Written by the worker, read by the interface thread after the worker is joined.
  std::exception_ptr FFailure;
  std::exception_ptr FProjectFailure;
  int FFilesWritten = 0;
  std::vector<TWrittenFile> FWrittenFiles;
  std::vector<std::string> FDeleteFailures;
  std::vector<std::string> FFoldersLeftOut;
  std::string FRemovedSignature;

  // The newest progress, waiting to be taken by the interface thread.
  std::mutex FPendingLock;
  TJobProgress FPending;
  bool FPendingQueued = false;

  // Interface thread only.
  TJobProgress FProgress;
  bool FHasProgress = false;
  std::vector<TFileProblem> FProblems;
};

}  // namespace mirvo
