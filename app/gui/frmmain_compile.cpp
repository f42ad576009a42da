// The compile flow of the main window: starting a compilation, its progress, what it says when
// it ends, and the status line; see frmmain.h.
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

void TfrmMain::SetCompiling(bool compiling) {
  // Nothing that could change the project takes input while a compilation runs; the window still
  // paints, and closing it stops the compilation. Disabling Compile passes its focus on (to
  // C&ancel); it is given back when the compilation ends, so Return compiles again.
  if (compiling) FFocusBeforeCompile = focusWidget();
  for (QWidget* control : {static_cast<QWidget*>(ListBox1), static_cast<QWidget*>(Button1),
                           static_cast<QWidget*>(feOutput), static_cast<QWidget*>(lblOut)})
    control->setEnabled(!compiling);
  if (!compiling && FFocusBeforeCompile && FFocusBeforeCompile->isEnabled()) FFocusBeforeCompile->setFocus();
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
  if (FJob) return;
  // The dialog's delay counts from the click. Nothing here looks at the files on disk: with a long
  // list on a slow mount that would hold the window; the job does it on its worker.
  QElapsedTimer sinceClick;
  sinceClick.start();
  QStringList names;
  names.reserve(ListBox1->count());
  for (int i = 0; i < ListBox1->count(); ++i) names.append(ListBox1->item(i)->text());
  const std::string output = ToPath(feOutput->FileName());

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
  FProgress = std::make_unique<TCompileProgress>(this);
  connect(FJob.get(), &TCompileJob::ProgressChanged, FProgress.get(),
          [this] { FProgress->Report(FJob->Progress()); });
  connect(FProgress.get(), &TCompileProgress::Cancelled, FJob.get(), &TCompileJob::Cancel);
  // The dialog's own timer: it dies with the dialog, so it can never show it after the end.
  const int delay = static_cast<int>(std::max<qint64>(0, FProgressDelay - sinceClick.elapsed()));
  QTimer::singleShot(delay, FProgress.get(), [this] { FProgress->show(); });
  ShowStatus("Compiling...");
  SetCompiling(true);
  FJob->Start();
}

void TfrmMain::CompilationFinished() {
  // The job is deleted once its signal has returned; the progress dialog goes before any message.
  TCompileJob* job = FJob.release();
  job->deleteLater();
  FProgress.reset();
  SetCompiling(false);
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
                                  ProblemsText(job->FoldersLeftOut(), job->Problems()));
        return;
      }
      throw;
    } catch (...) {
      ShowStatus("Failed: nothing was written");
      throw;
    }
  }

  const QString size = QLocale::system().formattedDataSize(QFileInfo(output).size());
  const int count = job->FilesWritten();
  const QString files = count == 1 ? QString("1 file") : QString("%1 files").arg(count);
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
    TDialogs::ShowMessage(this, QMessageBox::Warning, FromPath(ErrorBoxText(ToPath(text))));
  } else {
    QString details = QString("Compiled %1 (%2) into %3").arg(files, size, output);
    // An unsigned build takes away the signature of the installer it replaced.
    if (!job->RemovedSignature().empty())
      details += QString("; removed %1, which signed the installer this replaced").arg(FromPath(job->RemovedSignature()));
    ShowStatus(QString("%1, %2: ").arg(files, size), QFileInfo(output).fileName(), {}, details);
  }

  if (!job->FoldersLeftOut().empty() || !job->Problems().empty())
    TDialogs::ShowMessage(this, QMessageBox::Warning,
                          "The installer was written, but not every file went in as listed:\n" +
                              ProblemsText(job->FoldersLeftOut(), job->Problems()));
}

QString TfrmMain::ProblemsText(const std::vector<std::string>& foldersLeftOut,
                               const std::vector<TFileProblem>& problems) {
  // The files left out, grouped by reason, the reasons in the order they first came: a reason met
  // once is one line, one met more often heads the list of its files. At most MaxListedProblems
  // lines of names are listed; what is left over is counted.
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
      if (lines.size() < MaxListedProblems) lines.append(group.One(group.Names.first()));
      else more += 1;
      continue;
    }
    if (lines.size() >= MaxListedProblems) {
      more += static_cast<int>(group.Names.size());
      continue;
    }
    lines.append(group.Heading.arg(group.Names.size()));
    for (const QString& name : group.Names) {
      if (lines.size() <= MaxListedProblems) lines.append("    " + name);
      else more += 1;
    }
  }
  if (more > 0) lines.append(QString("(and %1 more)").arg(more));
  return lines.join('\n');
}

void TfrmMain::StopForTermination() {
  FTerminating = true;
  if (FJob) FJob->Cancel();
}

}  // namespace mirvo
