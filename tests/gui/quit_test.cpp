// Quitting, in the program's own event loop: an error raised by an event that is still handled
// after the main window's close was accepted is not reported, and the program exits with 0.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <cstdlib>

#include "grid/errors.h"
#include "prx472u1.h"
#include "widgets/application.h"

namespace {

[[noreturn]] void Fail(const char* why) {
  std::printf("FAIL: %s\n", why);
  std::fflush(stdout);
  std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  prx472::TApplication application(argc, argv);
  Tprx472f1 window;
  window.show();
  bool ran = false;

  // Anything modal (the error report) fails the test; so does a loop that never ends.
  QTimer watchdog;
  QObject::connect(&watchdog, &QTimer::timeout, [] {
    if (QApplication::activeModalWidget() != nullptr) Fail("a report was shown after Close");
  });
  watchdog.start(10);
  QTimer::singleShot(20000, [] { Fail("the event loop did not end"); });

  QTimer::singleShot(0, [&] {
    // The failing call is already waiting when Close runs, as a user's next event would be.
    QMetaObject::invokeMethod(
        &application,
        [&] {
          ran = true;
          throw grid::EFOpenError::ForFile("after close");
        },
        Qt::QueuedConnection);
    QTest::mouseClick(window.buQuit, Qt::LeftButton);
  });
  const int status = prx472::TApplication::exec();
  if (!ran) Fail("the queued call never ran, so nothing was tested");
  if (status != 0) Fail("exit status not 0");
  std::puts("PASS: no report after Close, exit status 0");
  return 0;
}
