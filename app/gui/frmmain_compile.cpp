// The compile flow of the main window: starting a compilation, its progress, what it says when
// it ends, its report, and the status line; see frmmain.h.
#include "app/gui/frmmain.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLocale>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "app/core/compilation.h"
#include "app/core/project.h"
#include "app/gui/dialogs.h"
#include "app/gui/exceptionguard.h"
#include "app/gui/qtstrings.h"
#include "platform/exception.h"
#include "platform/paths.h"
#include "trust/secretkey.h"

namespace mirvo {

namespace {

// The warning after a compilation lists at most this many of the files it could not add.
constexpr int MaxListedProblems = 20;

}  // namespace

QString TfrmMain::StatusText() const { return FStatusText; }

QString TfrmMain::ShownStatus() const { return lblStatus->text(); }

void TfrmMain::ShowStatus(const QString& before, const QString& name, const QString& after, const QString& details) {
  FStatusText = before + name + after;
  // Only the name is shortened, in its middle; the sentence around it stays whole.
  const QFontMetrics metrics = lblStatus->fontMetrics();
  const int room = lblStatus->contentsRect().width() - metrics.horizontalAdvance(before + after);
  lblStatus->setText(before + metrics.elidedText(name, Qt::ElideMiddle, std::max(room, 0)) + after);
  lblStatus->setToolTip(PlainToolTip(details.isEmpty() ? FStatusText : details));
}

void TfrmMain::SetBusy(bool busy) {
  // No control takes input while a compilation or a test runs, as if it ran on the window's own
  // thread: C&ancel cannot end the program under it, and stopping goes through the progress
  // dialog (or the close box, which cancels and then closes). The window still paints. The focus
  // is given back when the work ends, so Return compiles again.
  if (busy) FFocusBeforeCompile = focusWidget();
  for (QWidget* control : {static_cast<QWidget*>(ListBox1), static_cast<QWidget*>(Button1),
                           static_cast<QWidget*>(Button2), static_cast<QWidget*>(feOutput),
                           static_cast<QWidget*>(lblOut)})
    control->setEnabled(!busy);
  if (!busy && FFocusBeforeCompile && FFocusBeforeCompile->isEnabled()) FFocusBeforeCompile->setFocus();
}

std::optional<std::string> TfrmMain::SigningPassword(const std::string& keyFile) {
  // A key file that cannot be read fails here, before anything is compressed.
  if (!TSecretKeyFile::Read(keyFile).Encrypted()) return std::string();
  QInputDialog dialog(this);
  dialog.setObjectName("dlgPassword");
  dialog.setWindowTitle(ApplicationTitle);
  dialog.setInputMode(QInputDialog::TextInput);
  dialog.setTextEchoMode(QLineEdit::Password);
  dialog.setLabelText("Password for the secret key " + FromPath(ExtractFileName(keyFile)) + ":");
  dialog.setToolTip(PlainToolTip(FromPath(keyFile)));
  if (TDialogs::Run(dialog) != QDialog::Accepted) return std::nullopt;
  return ToPath(dialog.textValue());
}

void TfrmMain::Button1Click() {
  if (Busy()) return;
  // The dialog's delay counts from the click. Nothing here looks at the files on disk: with a long
  // list on a slow mount that would hold the window; the job does it on its worker.
  FSinceClick.start();
  QStringList names;
  names.reserve(ListBox1->count());
  for (int i = 0; i < ListBox1->count(); ++i) names.append(ListBox1->item(i)->text());
  const std::string output = ToPath(feOutput->FileName());
  // A name chosen for a Linux installer may hold what Windows forbids; a Windows one may not.
  if (FSettings.Stub == TStubKind::Windows && !TFilenameEdit::IsValidFileName(FromPath(output), true))
    throw Exception(FormatMessage(SInvalidFileName, output), TErrorKind::Usage);

  cab.SetCompressionLevel(FSettings.Level);
  cab.SetSavePaths(FSettings.SavePaths);
  cab.SetRecursePaths(FSettings.RecursePaths);

  TCompileOptions options;
  options.StubPath = FStubPath;
  options.Settings = FSettings;
  if (!FSettings.SignKey.empty()) {
    // Asked here, on the interface thread, before the job starts; the job only gets the answer.
    std::optional<std::string> password = SigningPassword(FSettings.SignKey);
    if (!password) return;
    options.AskPassword = [password = std::move(*password)](const std::string&) { return password; };
  }
  FJob = std::make_unique<TCompileJob>(cab, std::move(names), output, options);
  connect(FJob.get(), &TCompileJob::Finished, this, [this] {
    RunGuarded(this, [this] { CompilationFinished(); });
    emit CompilationEnded();
    if (FCloseRequested) close();
  });
  ShowProgressOf(*FJob, FSinceClick.elapsed());
  ShowStatus("Compiling...");
  SetBusy(true);
  FJob->Start();
}

void TfrmMain::ReportCompilation(const TCompileJob& job, qint64 milliseconds) {
  TCompileReport report;
  report.LeftOut = ProblemsLines(job.FoldersLeftOut(), job.Problems(), std::numeric_limits<int>::max());
  for (const std::string& message : job.DeleteFailures()) report.Warnings.append(FromPath(message));
  const QString output = feOutput->FileName();
  if (const std::exception_ptr failure = job.Failure()) {
    try {
      std::rethrow_exception(failure);
    } catch (const Exception& e) {
      report.Outcome = e.Kind() == TErrorKind::Cancelled
                           ? QString("The compilation was cancelled; no installer was written.")
                           : "The compilation failed, and nothing was written: " + FromPath(ErrorBoxText(FailureMessage(e)));
    } catch (const std::exception& e) {
      report.Outcome = "The compilation failed, and nothing was written: " + FromPath(ErrorBoxText(e.what()));
    }
    FReport = std::move(report);
    return;
  }
  report.Files = job.WrittenFiles();
  int64_t bytes = 0, packed = 0;
  for (const TWrittenFile& file : report.Files) {
    bytes += file.Size;
    packed += file.Stored;
  }
  const QLocale locale = QLocale::system();
  const qint64 size = QFileInfo(output).size();
  const QString files = report.Files.size() == 1 ? QString("1 file") : QString("%1 files").arg(report.Files.size());
  const QString seconds = locale.toString(static_cast<double>(milliseconds) / 1000.0, 'f', 1) + " s";
  // The ratio: what the files take in the archive to their own size (the stub is not theirs).
  const QString ratio =
      bytes > 0 ? QString("%1%").arg(qRound(100.0 * static_cast<double>(packed) / static_cast<double>(bytes))) : "-";
  FStatusSummary = QString("%1, %2 (%3), %4: ").arg(files, locale.formattedDataSize(size), ratio, seconds);
  report.Outcome = QString("Compiled %1 (%2) into %3: %4, the files packed to %5 of their size, in %6.")
                       .arg(files, locale.formattedDataSize(bytes), output, locale.formattedDataSize(size), ratio, seconds);
  // An unsigned build takes away the signature of the installer it replaced.
  if (!job.RemovedSignature().empty())
    report.Warnings.append(QString("Removed %1, which signed the installer this replaced.").arg(FromPath(job.RemovedSignature())));
  // What `mirvo build` says of the setup command, from the names as they were stored.
  std::vector<std::string> stored;
  for (const TWrittenFile& file : report.Files) stored.push_back(file.Name);
  const std::string& run = FSettings.Installer.Run;
  for (const std::string& warning : {SetupCommandEndWarning(run), SetupCommandFileWarning(run, stored)}) {
    if (warning.empty()) continue;
    QString text = FromPath(warning);
    text[0] = text[0].toUpper();
    report.Warnings.append(text);
  }
  FReport = std::move(report);
}

void TfrmMain::CompilationFinished() {
  // The job is deleted once its signal has returned; the progress dialog goes before any message.
  TCompileJob* job = FJob.release();
  job->deleteLater();
  FProgress.reset();
  SetBusy(false);
  ReportCompilation(*job, FSinceClick.elapsed());
  const QString output = feOutput->FileName();
  const QString cancelled = LongestFixedStatus;
  const QString cancelledDetails = "The compilation was cancelled; no installer was written.";
  if (FTerminating) {
    // The program is ending and nothing may wait for the user: what is left to say goes to
    // standard error. A stopped compilation has nothing to say.
    auto say = [](const std::string& message) { std::fprintf(stderr, "mirvo-install-maker: %s\n", message.c_str()); };
    for (const std::string& message : job->DeleteFailures()) say(message);
    if (const std::exception_ptr failure = job->Failure()) {
      try {
        std::rethrow_exception(failure);
      } catch (const Exception& e) {
        if (e.Kind() != TErrorKind::Cancelled) say(e.Message());
        else ShowStatus(cancelled, {}, {}, cancelledDetails);
      } catch (const std::exception& e) {
        say(e.what());
      }
    }
    if (const std::exception_ptr failure = job->ProjectFailure()) {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        say(e.what());
      }
    }
    return;
  }

  for (const std::string& message : job->DeleteFailures())
    TDialogs::ShowMessage(nullptr, QMessageBox::NoIcon, FromPath(message));

  if (const std::exception_ptr failure = job->Failure()) {
    try {
      std::rethrow_exception(failure);
    } catch (const Exception& e) {
      if (e.Kind() == TErrorKind::Cancelled) {
        ShowStatus(cancelled, {}, {}, cancelledDetails);
        return;
      }
      ShowStatus("Failed: nothing was written", {}, {}, FromPath(ErrorBoxText(FailureMessage(e))));
      // No file went in: the reasons are the message.
      if (e.Message() == FormatMessage(SNothingToInstall, ToPath(output)) && !job->Problems().empty()) {
        TDialogs::ShowMessage(this, QMessageBox::Critical,
                              FromPath(ErrorBoxText(e.Message())) + '\n' +
                                  ProblemsLines(job->FoldersLeftOut(), job->Problems(), MaxListedProblems).join('\n'));
        return;
      }
      throw;
    } catch (...) {
      ShowStatus("Failed: nothing was written");
      throw;
    }
  }

  if (const std::exception_ptr failure = job->ProjectFailure()) {
    // The installer is in place; its project is not what it was built from. Said plainly.
    QString reason;
    try {
      std::rethrow_exception(failure);
    } catch (const Exception& e) {
      reason = FromPath(FailureMessage(e));
    } catch (const std::exception& e) {
      reason = FromPath(e.what());
    }
    const QString project = FromPath(ProjectPathFor(ToPath(output)));
    const QString text = QString("The installer %1 was written, but its project %2 was not saved, so the two "
                                 "no longer match: %3")
                             .arg(output, project, reason);
    ShowStatus({}, QFileInfo(output).fileName(), " written; its project was not saved", text);
    FReport->Warnings.prepend(text);
    TDialogs::ShowMessage(this, QMessageBox::Warning, FromPath(ErrorBoxText(ToPath(text))));
  } else {
    QString details = FReport->Outcome;
    for (const QString& warning : std::as_const(FReport->Warnings)) details += '\n' + warning;
    ShowStatus(FStatusSummary, QFileInfo(output).fileName(), {}, details);
  }

  if (!job->FoldersLeftOut().empty() || !job->Problems().empty())
    TDialogs::ShowMessage(this, QMessageBox::Warning,
                          "The installer was written, but not every file went in as listed:\n" +
                              ProblemsLines(job->FoldersLeftOut(), job->Problems(), MaxListedProblems).join('\n'));
}

QStringList TfrmMain::ProblemsLines(const std::vector<std::string>& foldersLeftOut,
                                    const std::vector<TFileProblem>& problems, int maxLines) {
  // The files left out, grouped by reason, the reasons in the order they first came: a reason met
  // once is one line, one met more often heads the list of its files. At most maxLines lines of
  // names are listed; what is left over is counted.
  struct TGroup {
    std::function<QString(const QString& name)> One;  // the line of a group of one
    QString Heading;                                   // the heading of a larger one
    QStringList Names;
  };
  std::vector<TGroup> groups;
  std::map<std::string, size_t> groupOf;
  auto add = [&](const std::string& key, std::function<QString(const QString&)> one, const QString& heading,
                 const QString& name) {
    const auto [at, added] = groupOf.try_emplace(key, groups.size());
    if (added) groups.push_back({std::move(one), heading, {}});
    groups[at->second].Names.append(name);
  };
  for (const std::string& folder : foldersLeftOut)
    add("folder", [](const QString& name) { return name + ": a folder, left out (folders are not expanded)"; },
        "%1 folders left out (folders are not expanded):", FromPath(folder));
  for (const TFileProblem& problem : problems) {
    if (problem.Path.empty()) {
      const QString message = FromPath(problem.Message);
      add("message " + problem.Message, [message](const QString&) { return message; }, {}, {});
    } else {
      const QString reason = FromPath(problem.Reason);
      add("reason " + problem.Reason,
          [reason](const QString& name) { return FromPath(FormatMessage(SUnableToOpenFile, ToPath(name))) + ": " + reason; },
          "Unable to open %1 files: " + reason, FromPath(problem.Path));
    }
  }

  QStringList lines;
  int more = 0;
  for (const TGroup& group : groups) {
    if (group.Heading.isEmpty() || group.Names.size() == 1) {
      if (lines.size() < maxLines) lines.append(group.One(group.Names.first()));
      else more += 1;
      continue;
    }
    if (lines.size() >= maxLines) {
      more += static_cast<int>(group.Names.size());
      continue;
    }
    lines.append(group.Heading.arg(group.Names.size()));
    for (const QString& name : group.Names) {
      if (lines.size() <= maxLines) lines.append("    " + name);
      else more += 1;
    }
  }
  if (more > 0) lines.append(QString("(and %1 more)").arg(more));
  return lines;
}

void TfrmMain::StopForTermination() {
  FTerminating = true;
  if (FJob) FJob->Cancel();
  if (FTest) FTest->Cancel();
}

}  // namespace mirvo
