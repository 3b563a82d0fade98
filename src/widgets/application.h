// The application shell: its title, the error report that every failed command ends in, and
// the guard that routes a handler's exception to that report.
#pragma once

#include <QApplication>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace prx472 {

// The application title: the caption of the about box and of the error report. Until it is
// set it is the toolkit's application name. It is kept apart from the toolkit's display name,
// which would be appended to every window caption.
[[nodiscard]] QString ApplicationTitle();
void SetApplicationTitle(const QString& title);

// The report's text with its carriage returns, as the report is defined; the box shows each
// carriage return as a line break.
[[nodiscard]] std::string ErrorReportText(std::string_view message);
// A message that is not valid UTF-8 is taken in the system's 8-bit code page.
[[nodiscard]] QString MessageToQString(std::string_view message);
// Carriage returns become line breaks, for display only.
[[nodiscard]] QString ForDisplay(QString text);

// Shows the error report for the given error, modally. OK returns; Cancel, or an error while
// the report is up, ends the process at once with status 0. Nothing is shown once the
// application is shutting down, nor for a cancel, which ends a command silently.
void ShowErrorReport(const std::exception_ptr& error) noexcept;

// The toolkit's modal message box: the application title as caption, no icon, the text with
// each carriage return as a line break, and one "&OK" button that Enter, Esc and the close box
// press. Every line is shown whole: the box grows to fit instead of wrapping a long line.
void ShowMessage(const QString& text, QWidget* parent);

// Tells the application to terminate: the main window's close was accepted, or a quit was
// asked for. From then on no error is reported; the event loop only finishes the events
// already waiting. A main window created afterwards starts afresh (tests make several).
void Terminate() noexcept;
void MainWindowCreated() noexcept;

// Ends the process now with status 0: no further handler, destructor or report runs.
[[noreturn]] void KillProgram() noexcept;

// The text of the box shown when the main window cannot be built: two lines, the code address
// and "<ClassName>: <message>".
[[nodiscard]] QString UnhandledErrorText(const std::exception_ptr& error, std::uintptr_t address);
// Shows that box, captioned "Error". The caller then exits with status 217.
void ShowUnhandledError(const std::exception_ptr& error, std::uintptr_t address) noexcept;
inline constexpr int kUnhandledErrorExitCode = 217;

// Wraps a handler so that an exception leaving it reaches the error report once, right where
// the handler is dispatched, instead of unwinding through the toolkit. The signal's own
// arguments are not passed on: handlers take only their sender.
template <class F>
[[nodiscard]] auto Guarded(F handler) {
  return [handler = std::move(handler)] {
    try {
      std::invoke(handler);
    } catch (...) {
      ShowErrorReport(std::current_exception());
    }
  };
}

// The application object. Its notify is the backstop for an exception that escapes any other
// event handler.
class TApplication : public QApplication {
  Q_OBJECT
 public:
  TApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;

 protected:
  bool event(QEvent* event) override;
};

}  // namespace prx472
