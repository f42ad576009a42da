// TDialogs: the modal dialogs that the window shows, message boxes and file dialogs, and the folder
// it asks the desktop to show. Each one goes through a hook that tests replace, so they answer a
// dialog without one ever opening.
#pragma once

#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace mirvo {

// The application's title: the caption of the window, the task-bar button and every message box.
inline constexpr const char* ApplicationTitle = "Mirvo Install Maker";

class TDialogs {
 public:
  using TMessageHook = std::function<void(QMessageBox::Icon icon, const QString& title, const QString& text)>;
  // Answers a dialog in place of the user: the chosen paths, or nothing for "cancelled".
  using TFileDialogHook = std::function<std::optional<QStringList>(QFileDialog& dialog)>;
  // Answers any other modal dialog in place of the user, with its result (QDialog::Accepted or
  // Rejected), after filling its fields as the user would.
  using TDialogHook = std::function<int(QDialog& dialog)>;
  // Shows a folder in place of the desktop's file manager: whether it could.
  using TFolderHook = std::function<bool(const QString& folder)>;

  // The widest line a message box shows, in pixels of its font; longer lines are elided.
  static constexpr int MaxLineWidth = 480;

  // Set by tests; when empty, the real dialogs open.
  static inline TMessageHook MessageHook;
  static inline TFileDialogHook FileDialogHook;
  static inline TDialogHook DialogHook;
  static inline TFolderHook FolderHook;

  // A message box with an OK button under the application's title, showing MakeMessageBox's box.
  // Without a parent it is centred on the screen.
  static void ShowMessage(QWidget* parent, QMessageBox::Icon icon, const QString& text);

  // The box ShowMessage shows. Its text is plain text, never markup, so a name such as
  // "a<b>.exe" is shown as it is. A word wider than MaxLineWidth (a long path) is elided in its
  // middle, never the words around it; the box then carries the whole text in its details.
  static std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& text);

  // Runs dialog modally with its current settings: the chosen paths, or nothing when the user
  // cancelled. The popup of its name field's completer is closed when it ends: a popup left on
  // screen would take the next key pressed anywhere.
  static std::optional<QStringList> Execute(QFileDialog& dialog);
  // Gives dialog's files icons and types by their kind and name alone. The platform's own would
  // look each file's content up (its MIME type), which in a folder of thousands of files keeps the
  // dialog's gatherer running for minutes, and the window sorting after each batch it delivers.
  // Call it as soon as the dialog is made, before it is shown a folder.
  static void UsePlainIcons(QFileDialog& dialog);
  // Closes the completer popups of dialog's fields, before a message is shown over it.
  static void HideCompleterPopups(QWidget& dialog);
  // Asks the desktop to show folder in its file manager; false when nothing could.
  static bool OpenFolder(const QString& folder);
  // Runs a dialog of the window's own modally: its result.
  static int Run(QDialog& dialog);
};

}  // namespace mirvo
