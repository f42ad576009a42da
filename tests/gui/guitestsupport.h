// Shared pieces of the window tests: a fresh temporary folder per test, with TMPDIR pointing into
// it so the compilation's work files land there too, and a script that answers the window's
// dialogs and records its message boxes, so no modal dialog ever opens.
#pragma once

#include <QByteArray>
#include <QFileDialog>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace mirvo::testing {

class TTestFolder {
 public:
  TTestFolder();
  ~TTestFolder();
  TTestFolder(const TTestFolder&) = delete;
  TTestFolder& operator=(const TTestFolder&) = delete;

  bool IsValid() const { return FRoot.isValid(); }
  // The folder itself, or a name inside it.
  QString Path(const QString& name = {}) const;
  // Replaces every "{dir}" in text by the folder's path.
  QString Expand(const QString& text) const;
  QStringList Expand(const QStringList& texts) const;
  // Writes a file (creating its folders) and returns its path.
  QString Write(const QString& name, const QByteArray& content) const;
  QString MakeFolder(const QString& name) const;
  // What is left in the work-file folder (TMPDIR).
  QStringList WorkFiles() const;

 private:
  QTemporaryDir FRoot;
  QByteArray FSavedTmp;
  bool FHadTmp;
};

class TDialogScript {
 public:
  using TChoice = std::optional<QStringList>;

  struct TMessage {
    QMessageBox::Icon Icon;
    QString Title;
    QString Text;
  };
  // A file dialog as it stood when it was run.
  struct TAsked {
    QString Name;
    QString Title;
    QFileDialog::AcceptMode AcceptMode;
    QFileDialog::FileMode FileMode;
    QStringList NameFilters;
    QString DefaultSuffix;
    bool ConfirmsOverwrite;
    QString Directory;
    QStringList Selected;
  };

  TDialogScript();  // takes over the dialog hooks
  ~TDialogScript();
  TDialogScript(const TDialogScript&) = delete;
  TDialogScript& operator=(const TDialogScript&) = delete;

  // The answer of the next file dialog: chosen paths, or std::nullopt for "cancelled". A dialog
  // with no answer left counts as unscripted and is cancelled.
  void Answer(const std::optional<QStringList>& answer) {
    FAnswers.push_back({answer.has_value(), answer.value_or(QStringList())});
  }
  QStringList MessageTexts() const;

  std::vector<TMessage> Messages;
  std::vector<TAsked> Asked;
  int Unscripted = 0;

 private:
  struct TAnswer {
    bool Confirmed;
    QStringList Paths;
  };
  std::deque<TAnswer> FAnswers;
};

// Random bytes, which do not compress.
QByteArray RandomBytes(int length, unsigned seed);
QByteArray ReadFile(const QString& path);

// The test classes, one per file.
std::unique_ptr<QObject> MakeCompileJobTest();
std::unique_ptr<QObject> MakeFilenameEditTest();
std::unique_ptr<QObject> MakeFrmMainTest();

}  // namespace mirvo::testing
