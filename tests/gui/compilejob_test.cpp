// The compilation's worker and its progress dialog: events raised on the worker reach the
// interface thread in order and coalesced, and the dialog shows the whole job and asks to stop.
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <memory>
#include <thread>

#include "app/gui/compilejob.h"
#include "app/gui/compileprogress.h"
#include "app/gui/qtstrings.h"
#include "guitestsupport.h"
#include "platform/exception.h"

namespace mirvo::testing {

class TCompileJobTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void HandsEventsOverToTheInterfaceThread();
  void CancelEndsWithCancelledAndNoWorkFiles();
  void DialogShowsTheWholeJob();
  void DialogAsksToStopOnce_data();
  void DialogAsksToStopOnce();

 private:
  std::unique_ptr<TTestFolder> FFolder;
};

void TCompileJobTest::init() {
  FFolder = std::make_unique<TTestFolder>();
  QVERIFY(FFolder->IsValid());
}

void TCompileJobTest::cleanup() { FFolder.reset(); }

void TCompileJobTest::HandsEventsOverToTheInterfaceThread() {
  const QString present = FFolder->Write("present.txt", "here");
  const QString stub = FFolder->Write("stub.exe", "#!stub\n");
  TStringList files;
  for (const QString& name : {FFolder->Path("missing-a"), present, FFolder->Path("missing-c")})
    files.Add(ToPath(name));

  TZLBArchive cab;
  constexpr int Raised = 500;
  std::thread::id workerThread;
  // The component's own progress event is raised where it works (closing the archive it starts
  // with raises it first); there it stands in for a burst of whole-job progress.
  cab.OnProgress = [&](TZLBArchive& sender, const std::string&, int32_t) {
    if (workerThread != std::thread::id()) return;
    workerThread = std::this_thread::get_id();
    for (int i = 1; i <= Raised; ++i)
      if (sender.OnJobProgress) sender.OnJobProgress(sender, {i, Raised, i * 10, Raised * 10, "file " + std::to_string(i)});
  };
  TCompileOptions options;
  options.StubPath = ToPath(stub);
  options.SaveProject = false;
  TCompileJob job(cab, files, ToPath(FFolder->Path("setup.exe")), options);

  QStringList events;
  bool allOnInterfaceThread = true;
  auto note = [&](const QString& event) {
    allOnInterfaceThread = allOnInterfaceThread && QThread::currentThread() == qApp->thread();
    events.append(event);
  };
  int progressCalls = 0;
  connect(&job, &TCompileJob::ProblemLogged, this, [&](const QString& message) { note(message); });
  connect(&job, &TCompileJob::ProgressChanged, this, [&] {
    ++progressCalls;
    allOnInterfaceThread = allOnInterfaceThread && QThread::currentThread() == qApp->thread();
  });
  connect(&job, &TCompileJob::Finished, this, [&] { note("finished"); });
  QSignalSpy finished(&job, &TCompileJob::Finished);
  job.Start();
  QVERIFY(job.Running());
  QVERIFY(finished.wait(60000));

  QVERIFY(workerThread != std::thread::id());
  QVERIFY(workerThread != std::this_thread::get_id());
  QVERIFY(allOnInterfaceThread);
  QCOMPARE(events, (QStringList{"Unable to open file (" + FFolder->Path("missing-a") + ")",
                                "Unable to open file (" + FFolder->Path("missing-c") + ")", "finished"}));
  QCOMPARE(job.Problems().size(), size_t(2));
  // Each with the system's reason, found on the worker.
  QCOMPARE(job.Problems().front().Path, ToPath(FFolder->Path("missing-a")));
  QCOMPARE(job.Problems().front().Reason, "No such file or directory");
  // Progress is coalesced: never more calls than reports, and the newest one arrives.
  QVERIFY(progressCalls >= 1 && progressCalls <= Raised);
  // The pass reports the whole job itself after the reports raised here: its last one, every
  // file done, is the newest.
  QCOMPARE(job.Progress().FilesDone, job.Progress().FilesTotal);
  QVERIFY(job.Progress().CurrentFile.empty());
  QVERIFY(!job.Failure());
  QCOMPARE(job.FilesWritten(), 1);
  QVERIFY(!job.Running());
  // The component is the caller's again, without the job's events.
  QVERIFY(!cab.OnErrorLogged && !cab.OnJobProgress && !cab.OnArchiveOpened);
}

void TCompileJobTest::CancelEndsWithCancelledAndNoWorkFiles() {
  TStringList files;
  for (int i = 0; i < 16; ++i)
    files.Add(ToPath(FFolder->Write(QString("part%1.bin").arg(i), RandomBytes(256 * 1024, i))));
  const QString stub = FFolder->Write("stub.exe", "#!stub\n");
  TZLBArchive cab;
  TCompileOptions options;
  options.StubPath = ToPath(stub);
  TCompileJob job(cab, files, ToPath(FFolder->Path("setup.exe")), options);
  QSignalSpy finished(&job, &TCompileJob::Finished);
  job.Start();
  job.Cancel();
  QVERIFY(finished.wait(60000));
  QVERIFY(job.Failure());
  try {
    std::rethrow_exception(job.Failure());
  } catch (const Exception& e) {
    QCOMPARE(e.Kind(), TErrorKind::Cancelled);
  }
  QVERIFY(!QFileInfo::exists(FFolder->Path("setup.exe")));
  QVERIFY(!QFileInfo::exists(FFolder->Path("setup.Mirvoproj")));
  QCOMPARE(FFolder->WorkFiles(), QStringList{});
}

void TCompileJobTest::DialogShowsTheWholeJob() {
  QWidget parent;
  TCompileProgress dialog(&parent);
  dialog.show();
  const int width = dialog.width();
  const QString longPath = "/" + QString("a-long-folder-name/").repeated(30) + "the-file.bin";
  dialog.Report({3, 10, 1024 * 1024, 4 * 1024 * 1024, ToPath(longPath)});

  QCOMPARE(dialog.findChild<QLabel*>("Files")->text(), "3 of 10 files");
  QCOMPARE(dialog.findChild<QLabel*>("Bytes")->text(),
           QLocale::system().formattedDataSize(1024 * 1024) + " of " +
               QLocale::system().formattedDataSize(4 * 1024 * 1024));
  const QProgressBar* bar = dialog.findChild<QProgressBar*>("Bar");
  QCOMPARE(bar->value() * 4, bar->maximum());
  // The path is elided in its middle, whole in the tooltip, and the dialog keeps its width.
  const QLabel* current = dialog.findChild<QLabel*>("CurrentFile");
  QVERIFY(current->text().startsWith("/a-long"));
  QVERIFY(current->text().endsWith("the-file.bin"));
  QVERIFY(current->text().contains(QChar(0x2026)));
  QCOMPARE(current->toolTip(), longPath);
  QCOMPARE(current->textFormat(), Qt::PlainText);
  QCOMPARE(dialog.width(), width);
  QVERIFY(dialog.frameGeometry().width() <= dialog.screen()->availableGeometry().width());
}

void TCompileJobTest::DialogAsksToStopOnce_data() {
  QTest::addColumn<QString>("how");
  for (const char* how : {"Cancel button", "Escape", "close box"}) QTest::newRow(how) << how;
}

void TCompileJobTest::DialogAsksToStopOnce() {
  QFETCH(QString, how);
  QWidget parent;
  TCompileProgress dialog(&parent);
  dialog.show();
  QSignalSpy cancelled(&dialog, &TCompileProgress::Cancelled);
  for (int i = 0; i < 2; ++i) {
    if (how == "Cancel button") dialog.findChild<QPushButton*>("CancelButton")->click();
    else if (how == "Escape") QTest::keyClick(&dialog, Qt::Key_Escape);
    else dialog.close();
  }
  QCOMPARE(cancelled.count(), 1);
  QVERIFY(dialog.Cancelling());
  // It stays up, saying it is stopping, until the compilation has ended.
  QVERIFY(dialog.isVisible());
  QCOMPARE(dialog.findChild<QLabel*>("Files")->text(), "Cancelling...");
  QVERIFY(!dialog.findChild<QPushButton*>("CancelButton")->isEnabled());
}

std::unique_ptr<QObject> MakeCompileJobTest() { return std::make_unique<TCompileJobTest>(); }

}  // namespace mirvo::testing

#include "compilejob_test.moc"
