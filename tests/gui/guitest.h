// Helpers shared by the window tests: a main that runs the tests inside the program's own
// application object, a scratch working directory, and a hand for modal boxes.
#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "prx472u1.h"
#include "widgets/application.h"

#define PRX472_TEST_MAIN(TestClass)                   \
  int main(int argc, char** argv) {                   \
    prx472::TApplication application(argc, argv);     \
    TestClass test;                                   \
    return QTest::qExec(&test, argc, argv);           \
  }

namespace guitest {

// A fresh main window in `w`, shown, active (no window manager gives it the focus) and exposed.
inline void ShowMainWindow(std::unique_ptr<Tprx472f1>& w) {
  w = std::make_unique<Tprx472f1>();
  w->show();
  w->activateWindow();
  QVERIFY(QTest::qWaitForWindowExposed(w.get()));
}

// Makes a fresh, empty directory the working directory for as long as it lives.
class ScratchDir {
 public:
  ScratchDir() : previous_(QDir::currentPath()) { QDir::setCurrent(dir_.path()); }
  ~ScratchDir() { QDir::setCurrent(previous_); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The name in this directory, absolute.
  [[nodiscard]] QString Path(const QString& name) const { return dir_.filePath(name); }

  void Write(const QString& name, std::string_view bytes) const {
    QDir().mkpath(QFileInfo(dir_.filePath(name)).path());
    QFile file(dir_.filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
  }

 private:
  QTemporaryDir dir_;
  QString previous_;
};

// What a modal message box showed.
struct BoxSeen {
  bool seen = false;
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;
  QString defaultButton;
  QString escapeButton;
};

// When the next modal message box is up, records it into `seen` and runs `act` on it (which
// must dismiss it). Gives up after a few seconds.
inline void OnNextMessageBox(BoxSeen& seen, std::function<void(QMessageBox&)> act) {
  auto* timer = new QTimer;
  const QDeadlineTimer deadline(5000);
  QObject::connect(timer, &QTimer::timeout, [timer, deadline, &seen, act] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr && !deadline.hasExpired()) return;
    timer->stop();
    timer->deleteLater();
    if (box == nullptr) return;
    seen.seen = true;
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    for (QAbstractButton* button : box->buttons()) seen.buttons << button->text();
    if (box->defaultButton() != nullptr) seen.defaultButton = box->defaultButton()->text();
    if (box->escapeButton() != nullptr) seen.escapeButton = box->escapeButton()->text();
    act(*box);
  });
  timer->start(20);
}

// Dismisses a box with a key, as the user would.
inline std::function<void(QMessageBox&)> Key(Qt::Key key) {
  return [key](QMessageBox& box) { QTest::keyClick(&box, key); };
}

// Shows a widget as a window and gives it the keyboard focus, which no window manager does.
inline void ShowFocused(QWidget& widget) {
  widget.show();
  widget.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&widget));
  widget.setFocus();
}

inline QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace guitest
