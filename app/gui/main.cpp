// mirvo-install-maker: starts the application under its title, builds the one window (which loads
// the project named by the first argument, if any) and runs it until it is closed.
#include <QApplication>

#include "app/gui/dialogs.h"
#include "app/gui/frmmain.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName("mirvo-install-maker");
  QApplication::setApplicationDisplayName(QString::fromUtf8(mirvo::ApplicationTitle));
  // Qt has taken its own options out of the command line; what remains is the program's.
  mirvo::TfrmMain frmMain(QApplication::arguments().mid(1));
  frmMain.show();
  return QApplication::exec();
}
