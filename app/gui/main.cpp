// mirvo-install-maker: starts the application under its title, builds the one window (which loads
// the project named on the command line, if any) and runs it until it is closed. --help and
// --version print and end without a window, so they also work where there is no display.
// Ctrl+C, SIGTERM and SIGHUP (a logout, a closed terminal) end it the way the command line ends:
// a running compilation is stopped first, so no work file is left behind, and the exit status is
// 128 + the signal's number.
#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include <cstdio>

#include "app/gui/dialogs.h"
#include "app/gui/frmmain.h"
#include "platform/termination.h"

#ifndef MIRVO_VERSION
#define MIRVO_VERSION "unknown"
#endif

namespace {

constexpr int ExitUsage = 2;  // bad command line, as for mirvo and the installers

QStringList RawArguments(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  return arguments;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication::setApplicationName("mirvo-install-maker");
  QCoreApplication::setApplicationVersion(MIRVO_VERSION);
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "The window of Mirvo Install Maker: turns a list of files into one self-extracting installer.\n"
      "The command line without a window is mirvo(1).");
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  parser.addPositionalArgument("project", "A project file (.Mirvoproj) to open.", "[PROJECT]");

  // Answered before the window's application exists, which needs a display. Qt's own options
  // (-platform, -style...) are unknown to this first look and are ignored by it.
  parser.parse(RawArguments(argc, argv));
  if (parser.isSet(help) || parser.isSet(version)) {
    QCoreApplication core(argc, argv);
    if (parser.isSet(help)) parser.showHelp(0);
    parser.showVersion();
  }

  // Caught from here on; the window looks for a caught signal every tenth of a second.
  mirvo::CatchTerminationSignals(nullptr);
  QApplication application(argc, argv);
  QApplication::setApplicationDisplayName(QString::fromUtf8(mirvo::ApplicationTitle));
  // Qt has taken its own options out of the command line; what remains is the program's.
  if (!parser.parse(QApplication::arguments())) {
    std::fprintf(stderr, "mirvo-install-maker: %s (try --help)\n", qPrintable(parser.errorText()));
    return ExitUsage;
  }
  if (parser.positionalArguments().size() > 1) {
    std::fprintf(stderr, "mirvo-install-maker: only one project can be opened (try --help)\n");
    return ExitUsage;
  }
  mirvo::TfrmMain frmMain(parser.positionalArguments());
  QTimer signalWatch;
  signalWatch.callOnTimeout([&] {
    if (mirvo::CaughtTerminationSignal() == 0) return;
    signalWatch.stop();
    // Every event loop ends, a modal dialog's too, once the compilation has undone its work.
    auto end = [] { QCoreApplication::exit(mirvo::TerminationExitStatus()); };
    if (frmMain.Compiling()) QObject::connect(&frmMain, &mirvo::TfrmMain::CompilationEnded, end);
    frmMain.StopForTermination();
    if (!frmMain.Compiling()) end();
  });
  signalWatch.start(100);
  frmMain.show();
  const int status = QApplication::exec();
  return mirvo::CaughtTerminationSignal() != 0 ? mirvo::TerminationExitStatus() : status;
}
