// The program's entry: the application object, the main window, the event loop.
#include <QGuiApplication>
#include <QIcon>
#include <QMetaObject>

#include <cstdint>
#include <exception>
#include <memory>

#include "commandline.h"
#include "prx472u1.h"
#include "widgets/application.h"

namespace {

std::unique_ptr<Tprx472f1> CreateMainWindow() { return std::make_unique<Tprx472f1>(); }

}  // namespace

int main(int argc, char** argv) {
  prx472::TApplication application(argc, argv);
  // The window class and the desktop entry; the title proper is set by FormCreate.
  QGuiApplication::setApplicationName(QStringLiteral("PRX472"));
  QGuiApplication::setDesktopFileName(QStringLiteral("PRX472"));
  // The program's icon, all six sizes, for the window and the task bar.
  QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/prx472/PRX472.ico")));

  // Qt has taken its own options out of argv by now.
  const prx472::CommandLine commandLine = prx472::ReadCommandLine(argc, argv);
  if (commandLine.exitStatus) return *commandLine.exitStatus;

  std::unique_ptr<Tprx472f1> mainWindow;
  try {
    mainWindow = CreateMainWindow();
  } catch (...) {
    // Not inside the event loop, so no error report: say where it happened and give up.
    prx472::ShowUnhandledError(std::current_exception(),
                               reinterpret_cast<std::uintptr_t>(&CreateMainWindow));
    return prx472::kUnhandledErrorExitCode;
  }
  if (commandLine.file) mainWindow->SetDataFile(*commandLine.file);
  mainWindow->show();
  mainWindow->activateWindow();  // also where no window manager hands out the focus
  if (commandLine.compare) {
    // Once the loop runs, so that the comparison's progress and any error show as usual.
    Tprx472f1* window = mainWindow.get();
    QMetaObject::invokeMethod(window, prx472::Guarded([window] { window->OpenCompareWindow(); }),
                              Qt::QueuedConnection);
  }
  prx472::TApplication::exec();
  return 0;
}
