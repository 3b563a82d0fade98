// Long work as the window shows it: busy cursor, the delayed progress dialog, Cancel, the
// window held back but repainting, and a close during the work. The work here is a stand-in
// whose part runs on a thread of its own, as a load's parts run on the workers.
#include <QLineEdit>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "guitest.h"
#include "widgets/longwork.h"

using prx472::LongWork;

namespace {

// Work of `ms` milliseconds in one part on another thread, reporting each millisecond done,
// checking for a cancel each millisecond. Throws ECancelled when cancelled, or `error` at the
// end when given.
void StandInWork(grid::WorkControl& control, int ms, const char* error = nullptr) {
  control.BeginStage({0, 1}, static_cast<std::uint64_t>(ms));
  std::atomic<bool> done{false};
  std::thread part([&] {
    for (int i = 0; i < ms && !control.Cancelled(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      control.Advance(1);
    }
    done = true;
    control.Wake();
  });
  control.WaitUntil([&] { return done.load(); });
  part.join();
  control.ThrowIfCancelled();
  if (error != nullptr) throw std::runtime_error(error);
}

QProgressDialog* VisibleDialog() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* d = qobject_cast<QProgressDialog*>(w); d != nullptr && d->isVisible()) return d;
  }
  return nullptr;
}

// Runs `probe` every few milliseconds while the work runs.
class Probe : public QObject {
 public:
  explicit Probe(std::function<void()> probe) : probe_(std::move(probe)) { timer_.start(5); }

 private:
  std::function<void()> probe_;
  QTimer timer_{this};
  QMetaObject::Connection connection_ = connect(&timer_, &QTimer::timeout, this, [this] { probe_(); });
};

}  // namespace

class LongWorkTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    window_ = std::make_unique<QWidget>();
    window_->resize(300, 200);
    button_ = new QPushButton(QStringLiteral("go"), window_.get());
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }
  void cleanup() { window_.reset(); }

  void shortWorkShowsOnlyTheBusyCursor() {
    bool sawDialog = false, sawCursor = false;
    {
      const Probe probe([&] { sawDialog |= VisibleDialog() != nullptr; });
      LongWork work(*window_, QStringLiteral("Short"));
      sawCursor = QGuiApplication::overrideCursor() != nullptr;
      StandInWork(work, 100);
    }
    QVERIFY(sawCursor);
    QVERIFY(!sawDialog);
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
  }

  void longWorkShowsTheDialogAndCancelStopsIt_data() {
    QTest::addColumn<bool>("byEscape");
    QTest::newRow("Cancel button") << false;
    QTest::newRow("Esc") << true;
  }
  void longWorkShowsTheDialogAndCancelStopsIt() {
    QFETCH(bool, byEscape);
    QString title, label, button;
    int firstValue = -1, laterValue = -1;
    QElapsedTimer sinceCancel;
    bool cancelled = false;
    const Probe probe([&] {
      QProgressDialog* dialog = VisibleDialog();
      if (dialog == nullptr || cancelled) return;
      if (firstValue < 0) {
        firstValue = dialog->value();
        title = dialog->windowTitle();
        label = dialog->labelText();
        const auto buttons = dialog->findChildren<QPushButton*>();
        button = buttons.isEmpty() ? QString() : buttons.first()->text();
        return;
      }
      if (dialog->value() <= firstValue + 50) return;  // let the bar move a little first
      laterValue = dialog->value();
      cancelled = true;
      sinceCancel.start();
      if (byEscape) {
        QTest::keyClick(dialog, Qt::Key_Escape);
      } else {
        QTest::mouseClick(dialog->findChildren<QPushButton*>().first(), Qt::LeftButton);
      }
    });
    QElapsedTimer age;
    age.start();
    bool threw = false;
    try {
      LongWork work(*window_, QStringLiteral("Loading TestDataPRX472.txt"));
      StandInWork(work, 20000);
    } catch (const grid::ECancelled&) {
      threw = true;
    }
    QVERIFY(threw);
    QVERIFY(cancelled);
    QVERIFY2(sinceCancel.elapsed() < 1000, qPrintable(QString::number(sinceCancel.elapsed())));
    QVERIFY(age.elapsed() >= LongWork::kDialogDelayMs);
    QCOMPARE(title, prx472::ApplicationTitle());
    QCOMPARE(label, QStringLiteral("Loading TestDataPRX472.txt"));
    QCOMPARE(button, QStringLiteral("Cancel"));
    QVERIFY(laterValue > firstValue);
    QVERIFY(VisibleDialog() == nullptr);
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
  }

  void theWindowRepaintsButTakesNoInput() {
    QSignalSpy clicks(button_, &QPushButton::clicked);
    int paints = 0;
    struct CountPaints : QObject {
      int& n;
      explicit CountPaints(int& count) : n(count) {}
      bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++n;
        return false;
      }
    } counter(paints);
    window_->installEventFilter(&counter);
    int step = 0;
    const Probe probe([&] {
      if (step++ != 20) return;
      QTest::mouseClick(button_, Qt::LeftButton);
      QTest::keyClick(button_, Qt::Key_Space);
      window_->resize(window_->width() + 40, window_->height());
    });
    {
      LongWork work(*window_, QStringLiteral("Work"));
      StandInWork(work, 700);
    }
    QVERIFY(step > 20);
    QCOMPARE(clicks.count(), 0);
    QVERIFY(paints > 0);
    QTest::mouseClick(button_, Qt::LeftButton);  // and back to normal afterwards
    QCOMPARE(clicks.count(), 1);
  }

  // Keys typed through the window system while short work runs wait for it and then arrive,
  // as they would if the work held the thread; once the dialog shows, the window gets none.
  void typedAheadKeysWaitForShortWorkAndLongWorkHoldsThemBack_data() {
    QTest::addColumn<int>("ms");
    QTest::addColumn<QString>("arrived");
    QTest::newRow("short") << 300 << "ab";
    QTest::newRow("long") << 1500 << "";
  }
  void typedAheadKeysWaitForShortWorkAndLongWorkHoldsThemBack() {
    QFETCH(int, ms);
    QFETCH(QString, arrived);
    auto* edit = new QLineEdit(window_.get());
    edit->move(0, 50);
    edit->show();
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    edit->setFocus();
    QTRY_VERIFY(edit->hasFocus());
    bool typed = false;
    const Probe probe([&] {
      const bool late = ms > LongWork::kDialogDelayMs;
      if (typed || (late && VisibleDialog() == nullptr)) return;
      typed = true;
      // Through the X server, into the queue of window system events.
      QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("a"),
                                                    QStringLiteral("b")});
    });
    {
      // Short work is work that ends before its dialog's delay: on a busy machine the typing
      // itself (a process started from here) can outlast the usual delay, so the short case
      // gets one that no run reaches.
      const bool late = ms > LongWork::kDialogDelayMs;
      LongWork work(*window_, QStringLiteral("Work"), late ? LongWork::kDialogDelayMs : 3'600'000);
      StandInWork(work, ms);
    }
    QVERIFY(typed);
    QTest::qWait(300);  // time for keys that still wait to arrive
    QCOMPARE(edit->text(), arrived);
  }

  // The dialog takes the keyboard when it shows, and gives it back to the window when it goes.
  // Esc cancels wherever it is pressed in the program, as Esc in the dialog does: typed through
  // the window system (it reaches the window that has the keyboard), or sent to the main
  // window, one of its controls or another window of the program (the keyboard is there when
  // no window manager hands it over, or when one keeps it from the dialog). Every other key to
  // the window stays held back, and so does a click on one of its controls.
  void escAnywhereCancelsOtherKeysAreHeldBack_data() {
    QTest::addColumn<QString>("to");  // "typed", "window", "button" or "other window"
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("cancels");
    QTest::newRow("Esc typed") << "typed" << int(Qt::Key_Escape) << true;
    QTest::newRow("Esc to the window") << "window" << int(Qt::Key_Escape) << true;
    QTest::newRow("Esc to a control of the window") << "button" << int(Qt::Key_Escape) << true;
    QTest::newRow("Esc to another window") << "other window" << int(Qt::Key_Escape) << true;
    QTest::newRow("Space to a control of the window") << "button" << int(Qt::Key_Space) << false;
    QTest::newRow("Enter to the window") << "window" << int(Qt::Key_Return) << false;
  }
  void escAnywhereCancelsOtherKeysAreHeldBack() {
    QFETCH(QString, to);
    QFETCH(int, key);
    QFETCH(bool, cancels);
    QWidget other;
    other.resize(100, 100);
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    // The main window has the keyboard when the work starts, as the program's has.
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    auto* edit = new QLineEdit(window_.get());
    edit->move(0, 50);
    edit->show();
    button_->setFocus();
    QSignalSpy clicks(button_, &QPushButton::clicked);
    bool dialogActive = false, pressed = false;
    QElapsedTimer shown;
    const Probe probe([&] {
      QProgressDialog* dialog = VisibleDialog();
      if (dialog == nullptr || pressed) return;
      if (!shown.isValid()) shown.start();
      dialogActive |= QApplication::activeWindow() == dialog;
      // Typed keys go where the keyboard is: wait for the dialog to get it, or give up.
      if (!dialogActive && shown.elapsed() < 500) return;
      pressed = true;
      // A click held back does not take the keyboard to the control clicked either.
      QTest::mouseClick(edit, Qt::LeftButton);
      if (to == "typed") {
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
      } else {
        QWidget* target = to == "window" ? window_.get() : to == "button" ? button_ : &other;
        QTest::keyClick(target, Qt::Key(key));
      }
    });
    bool threw = false;
    try {
      LongWork work(*window_, QStringLiteral("Work"));
      StandInWork(work, 2500);
    } catch (const grid::ECancelled&) {
      threw = true;
    }
    QVERIFY(pressed);
    QVERIFY(dialogActive);
    QCOMPARE(threw, cancels);
    QCOMPARE(clicks.count(), 0);
    QTRY_VERIFY(window_->isActiveWindow());
    QCOMPARE(QApplication::focusWidget(), button_);
    QCOMPARE(edit->text(), QString());
  }

  void closingTheWindowCancelsThenCloses() {
    int step = 0;
    const Probe probe([&] {
      if (step++ == 10) window_->close();
    });
    bool threw = false;
    try {
      LongWork work(*window_, QStringLiteral("Work"));
      StandInWork(work, 20000);
    } catch (const grid::ECancelled&) {
      threw = true;
    }
    QVERIFY(threw);
    QTRY_VERIFY(!window_->isVisible());
  }

  void anErrorLeavesAfterTheDialogHasClosed() {
    bool dialogSeen = false;
    const Probe probe([&] { dialogSeen |= VisibleDialog() != nullptr; });
    try {
      LongWork work(*window_, QStringLiteral("Work"));
      StandInWork(work, 600, "disk on fire");
      QFAIL("no error");
    } catch (const std::runtime_error& e) {
      QCOMPARE(QString(e.what()), QStringLiteral("disk on fire"));
      QVERIFY(VisibleDialog() == nullptr);
      QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    }
    QVERIFY(dialogSeen);
  }

 private:
  std::unique_ptr<QWidget> window_;
  QPushButton* button_ = nullptr;
};

PRX472_TEST_MAIN(LongWorkTest)
#include "longwork_test.moc"
