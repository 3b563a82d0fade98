#include "widgets/application.h"

#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QStringDecoder>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "base/errors.h"
#include "work/work.h"

namespace prx472 {
namespace {

// The title is application-wide state, like the application object it belongs to.
std::optional<QString>& StoredTitle() {
  static std::optional<QString> title;
  return title;
}

bool reportShowing = false;
bool terminated = false;  // the application has been told to terminate

bool ShuttingDown() {
  return terminated || QCoreApplication::instance() == nullptr || QCoreApplication::closingDown();
}

// True when OK was chosen.
bool RunReportBox(const QString& text) {
  QMessageBox box(QMessageBox::Critical, ApplicationTitle(), ForDisplay(text), QMessageBox::NoButton,
                  QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);
  QPushButton* ok = box.addButton(QStringLiteral("&OK"), QMessageBox::AcceptRole);
  QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  box.setDefaultButton(ok);
  box.setEscapeButton(cancel);  // Esc and the close box
  box.exec();
  return box.clickedButton() == ok;
}

// A message box that keeps each line of its text on one line. QMessageBox turns word wrap on
// once the text is wider than about 500 pixels, and then breaks a line wherever it may, even
// inside an address; its sizing runs again on every layout request, so it is undone after each.
class UnwrappedMessageBox final : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  bool event(QEvent* event) override {
    const bool result = QMessageBox::event(event);
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) Unwrap();
    return result;
  }

 private:
  void Unwrap() {
    auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (label == nullptr || layout() == nullptr || !label->wordWrap()) return;
    label->setWordWrap(false);
    layout()->activate();
    setFixedSize(layout()->totalMinimumSize().expandedTo(layout()->totalSizeHint()));
    // Our own change asked for a new layout; the size is final, so none is needed.
    QCoreApplication::removePostedEvents(this, QEvent::LayoutRequest);
  }
};

}  // namespace

void ShowMessage(const QString& text, QWidget* parent) {
  UnwrappedMessageBox box(QMessageBox::NoIcon, ApplicationTitle(), ForDisplay(text),
                          QMessageBox::NoButton, parent);
  box.setTextFormat(Qt::PlainText);
  QPushButton* ok = box.addButton(QStringLiteral("&OK"), QMessageBox::AcceptRole);
  box.setDefaultButton(ok);
  box.setEscapeButton(ok);
  box.exec();
}

QString ApplicationTitle() {
  const std::optional<QString>& title = StoredTitle();
  return title ? *title : QCoreApplication::applicationName();
}

void SetApplicationTitle(const QString& title) { StoredTitle() = title; }

std::string ErrorReportText(std::string_view message) {
  std::string text(message);
  if (!text.empty() && text.back() != '.') text += '.';
  text += "\r\rPress OK to ignore and risk data corruption.\rPress Cancel to kill the program.";
  return text;
}

QString MessageToQString(std::string_view message) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QByteArrayView bytes(message.data(), static_cast<qsizetype>(message.size()));
  QString text = utf8(bytes);
  return utf8.hasError() ? QString::fromLocal8Bit(bytes) : text;
}

QString ForDisplay(QString text) {
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

void Terminate() noexcept { terminated = true; }

void MainWindowCreated() noexcept { terminated = false; }

void KillProgram() noexcept {
  std::fflush(nullptr);
  // Not exit(): that would run static destructors while the toolkit's objects are still alive
  // and could run further handlers; the user asked for the program to stop here.
  std::quick_exit(0);
}

void ShowErrorReport(const std::exception_ptr& error) noexcept {
  if (ShuttingDown() || grid::IsSilent(error)) return;
  if (reportShowing) KillProgram();
  reportShowing = true;
  bool goOn = false;
  try {
    const grid::ErrorInfo info = grid::Describe(error);
    goOn = RunReportBox(MessageToQString(ErrorReportText(info.message)));
  } catch (...) {
    KillProgram();  // the report itself failed
  }
  reportShowing = false;
  if (!goOn) KillProgram();
}

QString UnhandledErrorText(const std::exception_ptr& error, std::uintptr_t address) {
  const grid::ErrorInfo info = grid::Describe(error);
  const QString hex = QString::number(static_cast<qulonglong>(address), 16)
                          .toUpper()
                          .rightJustified(2 * int(sizeof(void*)), QLatin1Char('0'));
  return QStringLiteral("An unhandled exception occurred at $") + hex + QStringLiteral(":\n") +
         QString::fromStdString(info.className) + QStringLiteral(": ") +
         MessageToQString(info.message);
}

void ShowUnhandledError(const std::exception_ptr& error, std::uintptr_t address) noexcept {
  try {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"),
                    UnhandledErrorText(error, address), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
  } catch (...) {
    std::fputs("An unhandled exception occurred\n", stderr);
  }
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  connect(this, &QCoreApplication::aboutToQuit, this, [] { Terminate(); });
}

bool TApplication::event(QEvent* event) {
  // Sent when the application is asked to quit, before the loop has finished.
  if (event->type() == QEvent::Quit) Terminate();
  return QApplication::event(event);
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ShowErrorReport(std::current_exception());
    return true;
  }
}

}  // namespace prx472
