// window_keys_bench: how long the window takes to answer a key after its "Add Files" dialog has
// shown a big folder. Usage:
//   window_keys_bench FOLDER [FILES] [VISIT_SECONDS] [MEASURE_SECONDS]
// makes FOLDER with FILES small files when it does not exist (default 20000), opens the window's
// Add dialog in FOLDER, keeps it there for VISIT_SECONDS (default 3), cancels it, and then for
// MEASURE_SECONDS (default 20) posts a key to the file list every 50 ms, as a keyboard would, and
// measures how long each waits before the list gets it. Prints the median and the worst delay per
// second, and overall. A figure, never a test: run it by hand, with QT_QPA_PLATFORM=offscreen or
// on a display.
#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QListWidget>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "app/gui/frmmain.h"

namespace {

// Records how long each posted key waited in the queue. Keys are posted from a thread of their
// own, as a keyboard's arrive whatever the window is doing.
class TKeyWatch : public QObject {
 public:
  std::mutex Lock;
  std::deque<qint64> Posted;  // when each key still in the queue was posted
  std::vector<qint64> Delays;
  std::vector<qint64> PostTimes;  // of each delay, when its key was posted
  QElapsedTimer Clock;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      std::lock_guard<std::mutex> lock(Lock);
      if (!Posted.empty()) {
        Delays.push_back(Clock.elapsed() - Posted.front());
        PostTimes.push_back(Posted.front());
        Posted.pop_front();
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }
};

qint64 Median(std::vector<qint64> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: window_keys_bench FOLDER [FILES] [VISIT_SECONDS] [MEASURE_SECONDS]\n");
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  const int files = argc > 2 ? std::atoi(argv[2]) : 20000;
  const int visitSeconds = argc > 3 ? std::atoi(argv[3]) : 3;
  const int measureSeconds = argc > 4 ? std::atoi(argv[4]) : 20;
  if (!QDir(folder).exists()) {
    QDir().mkpath(folder);
    for (int i = 0; i < files; ++i) {
      QFile file(QString("%1/file-%2.txt").arg(folder).arg(i, 6, 10, QChar('0')));
      if (!file.open(QIODevice::WriteOnly)) return 1;
      file.write("x");
    }
  }

  mirvo::TfrmMain window;
  window.show();
  QListWidget* list = window.findChild<QListWidget*>("ListBox1");
  QAction* add = window.findChild<QAction*>("Add1");
  if (!list || !add) return 1;

  // The Add dialog visits the folder and is cancelled after a while.
  QTimer::singleShot(100, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) {
      std::fprintf(stderr, "the Add dialog did not open\n");
      QApplication::exit(1);
      return;
    }
    dialog->setDirectory(folder);
    QTimer::singleShot(visitSeconds * 1000, dialog, [dialog] { dialog->reject(); });
  });
  QElapsedTimer visit;
  visit.start();
  add->trigger();
  std::printf("Add dialog closed after %.2f s in a folder of %d files\n", visit.elapsed() / 1000.0, files);

  TKeyWatch watch;
  watch.Clock.start();
  list->installEventFilter(&watch);
  std::atomic<bool> typing = true;
  std::thread keyboard([&] {
    while (typing && watch.Clock.elapsed() < measureSeconds * 1000) {
      {
        std::lock_guard<std::mutex> lock(watch.Lock);
        watch.Posted.push_back(watch.Clock.elapsed());
      }
      QApplication::postEvent(list, new QKeyEvent(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  QTimer::singleShot(measureSeconds * 1000 + 100, &application, [] { QApplication::quit(); });
  QApplication::exec();
  typing = false;
  keyboard.join();
  // Keys still waiting count with what they have waited so far.
  for (const qint64 posted : watch.Posted) {
    watch.Delays.push_back(watch.Clock.elapsed() - posted);
    watch.PostTimes.push_back(posted);
  }

  // The worst delay of the keys pressed in each period of five seconds.
  for (int from = 0; from < measureSeconds; from += 5) {
    qint64 periodWorst = 0;
    for (size_t i = 0; i < watch.Delays.size(); ++i)
      if (watch.PostTimes[i] >= from * 1000 && watch.PostTimes[i] < (from + 5) * 1000)
        periodWorst = std::max(periodWorst, watch.Delays[i]);
    std::printf("  keys pressed %2d-%2d s after the close: worst delay %lld ms\n", from, from + 5,
                static_cast<long long>(periodWorst));
  }

  const qint64 worst = watch.Delays.empty() ? 0 : *std::max_element(watch.Delays.begin(), watch.Delays.end());
  std::printf("keys: %zu, delay median %lld ms, worst %lld ms\n", watch.Delays.size(),
              static_cast<long long>(Median(watch.Delays)), static_cast<long long>(worst));
  return 0;
}
