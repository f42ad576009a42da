// mirvo-install-maker: starts the application under its title, builds the one window (which loads
// the project named on the command line, if any) and runs it until it is closed. The command line
// is answered before the window's application exists, which needs a display: --help, --help-all
// and --version print and end, an unknown option ends with status 2. Of several projects named,
// the first is opened and the others are named on standard error as ignored.
// Ctrl+C, SIGTERM and SIGHUP (a logout, a closed terminal) end it the way the command line ends,
// also while a message box is up, even the one of a project refused at start-up: a running
// compilation is stopped first, so no work file is left behind, and the exit status is 128 + the
// signal's number.
#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <memory>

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

// The arguments without the options that Qt's application takes for itself (-platform NAME,
// -style=NAME, -reverse...), with one dash or two, as it takes them; the rest are the program's.
QStringList WithoutQtOptions(const QStringList& arguments) {
  static const QStringList withValue = {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
                                        "qwindowicon", "qwindowtitle", "session", "style", "stylesheet", "display",
                                        "geometry", "title", "name", "visual", "ncols", "cmap", "fn", "font", "bg",
                                        "background", "fg", "foreground", "btn", "button", "im", "inputstyle"};
  static const QStringList flags = {"reverse", "widgetcount", "nograb", "dograb", "sync", "qmljsdebugger"};
  QStringList own = arguments.mid(0, 1);
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (argument == "--") {
      own += arguments.mid(i);
      break;
    }
    if (!argument.startsWith('-') || argument == "-") {
      own << argument;
      continue;
    }
    const QString name = argument.mid(argument.startsWith("--") ? 2 : 1).section('=', 0, 0);
    if (withValue.contains(name)) {
      if (!argument.contains('=')) ++i;  // its value is the next argument
      continue;
    }
    if (flags.contains(name)) continue;
    own << argument;
  }
  return own;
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
  parser.addPositionalArgument("project", "A project file (.Mirvoproj) to open; further arguments are ignored.",
                               "[PROJECT]");

  const QStringList ownArguments = WithoutQtOptions(RawArguments(argc, argv));
  if (!parser.parse(ownArguments)) {
    std::fprintf(stderr, "mirvo-install-maker: %s (try --help)\n", qPrintable(parser.errorText()));
    return ExitUsage;
  }
  if (parser.isSet(help) || parser.isSet("help-all") || parser.isSet(version)) {
    QCoreApplication core(argc, argv);
    // Qt's own handling of its help options: --help-all adds the options Qt takes for itself.
    parser.process(ownArguments);
    return 0;
  }
  const QStringList projects = parser.positionalArguments();
  if (projects.size() > 1)
    std::fprintf(stderr, "mirvo-install-maker: only the first project is opened; ignored: %s\n",
                 qPrintable(projects.mid(1).join(' ')));

  // Caught from here on; the window looks for a caught signal every tenth of a second.
  mirvo::CatchTerminationSignals(nullptr);
  QApplication application(argc, argv);
  QApplication::setApplicationDisplayName(QString::fromUtf8(mirvo::ApplicationTitle));

  // Watching starts before the window exists: a project refused at start-up shows its message box
  // while the window is being built, and a signal then ends that box's loop and the program.
  std::unique_ptr<mirvo::TfrmMain> frmMain;
  QTimer signalWatch;
  signalWatch.callOnTimeout([&] {
    if (mirvo::CaughtTerminationSignal() == 0) return;
    signalWatch.stop();
    // Every event loop ends, a modal dialog's too, once the compilation has undone its work.
    auto end = [] { QCoreApplication::exit(mirvo::TerminationExitStatus()); };
    if (frmMain && frmMain->Compiling()) QObject::connect(frmMain.get(), &mirvo::TfrmMain::CompilationEnded, end);
    if (frmMain) frmMain->StopForTermination();
    if (!frmMain || !frmMain->Compiling()) end();
  });
  signalWatch.start(100);
  frmMain = std::make_unique<mirvo::TfrmMain>(projects.mid(0, 1));
  if (mirvo::CaughtTerminationSignal() != 0) return mirvo::TerminationExitStatus();
  frmMain->show();
  const int status = QApplication::exec();
  return mirvo::CaughtTerminationSignal() != 0 ? mirvo::TerminationExitStatus() : status;
}
