// Quitting, in the program's own event loop rather than QtTest's, one case a run:
//   gui_quit_test after-close    an error raised by an event still handled after the main
//                                window's close was accepted is not reported; exit status 0
//   gui_quit_test during-work    the window manager's close during a long load cancels the
//                                load, then closes the window as any close does; exit status 0
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <xcb/xcb.h>

#include "base/errors.h"
#include "prx472u1.h"
#include "widgets/application.h"

namespace {

[[noreturn]] void Fail(const char* why) {
  std::printf("FAIL: %s\n", why);
  std::fflush(stdout);
  std::_Exit(1);
}

// Anything modal (the error report) fails the test; so does a loop that never ends.
void StartWatchdog(QTimer& watchdog) {
  QObject::connect(&watchdog, &QTimer::timeout, [] {
    if (qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr) {
      Fail("an error report was shown");
    }
  });
  watchdog.start(10);
  QTimer::singleShot(60000, [] { Fail("the event loop did not end"); });
}

// What a window manager sends when the user clicks a window's close box: WM_DELETE_WINDOW,
// through the X server, so that it arrives as the system's close request.
void AskToClose(QWidget& window) {
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr) Fail("not on X11");
  xcb_connection_t* c = x11->connection();
  auto atom = [c](const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t a = XCB_ATOM_NONE;
    if (reply != nullptr) a = reply->atom;
    std::free(reply);
    return a;
  };
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = static_cast<xcb_window_t>(window.winId());
  event.type = atom("WM_PROTOCOLS");
  event.data.data32[0] = atom("WM_DELETE_WINDOW");
  event.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(c, 0, event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
  xcb_flush(c);
}

int AfterClose(prx472::TApplication& application) {
  Tprx472f1 window;
  window.show();
  bool ran = false;
  QTimer watchdog;
  StartWatchdog(watchdog);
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

int DuringWork() {
  QTemporaryDir dir;
  std::string data;
  for (int i = 0; i < 100000; ++i) data += std::to_string(i) + ",x\n";
  QFile file(dir.filePath(QStringLiteral("TestDataPRX472.txt")));
  if (!file.open(QIODevice::WriteOnly)) Fail("no data file");
  file.write(data.data(), static_cast<qint64>(data.size()));
  file.close();
  QDir::setCurrent(dir.path());

  Tprx472f1 window;
  // Slow parts, so that the load outlasts the dialog's delay by far.
  grid::ParallelTuning tuning;
  tuning.minParallelBytes = 1;
  tuning.partBytes = 4096;
  tuning.maxThreads = 1;
  tuning.beforePart = [](std::size_t) { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
  window.sgData->SetWorkerTuning(std::move(tuning));
  window.show();
  QTimer watchdog;
  StartWatchdog(watchdog);
  bool asked = false, loadReturned = false;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    const auto dialogs = window.findChildren<QProgressDialog*>();
    if (asked || dialogs.isEmpty() || !dialogs.first()->isVisible()) return;
    asked = true;
    AskToClose(window);
  });
  closer.start(10);
  QTimer::singleShot(0, [&] {
    QTest::mouseClick(window.buLoadLazWay, Qt::LeftButton);
    loadReturned = true;
  });
  const int status = prx472::TApplication::exec();
  if (!asked) Fail("the dialog never showed, so nothing was tested");
  if (!loadReturned) Fail("the loop ended inside the load");
  if (window.sgData->Cells().RowCount() != 10) Fail("the cancelled load changed the grid");
  if (status != 0) Fail("exit status not 0");
  std::puts("PASS: closing during a load cancels it and closes, exit status 0");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  prx472::TApplication application(argc, argv);
  const std::string which = argc > 1 ? argv[1] : "";
  if (which == "after-close") return AfterClose(application);
  if (which == "during-work") return DuringWork();
  Fail("which case: after-close or during-work");
}
