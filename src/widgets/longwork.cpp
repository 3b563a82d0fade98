#include "widgets/longwork.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QKeySequence>
#include <QProgressDialog>
#include <QTimer>
#include <QWindow>

#include <cmath>

#include "widgets/application.h"

namespace prx472 {
namespace {

constexpr int kBarSteps = 1000;  // a tenth of a percent
constexpr int kTickMs = 15;      // how often the bar follows the work

bool IsInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
      return true;
    default:
      return false;
  }
}

}  // namespace

LongWork::LongWork(QWidget& window, QString label, int dialogDelayMs)
    : dispatcher_(QAbstractEventDispatcher::instance()),
      window_(&window),
      focus_(window.focusWidget()),
      label_(std::move(label)),
      dialogDelayMs_(dialogDelayMs) {
  age_.start();
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  qApp->installEventFilter(this);
}

LongWork::~LongWork() {
  qApp->removeEventFilter(this);
  // The keyboard goes back to the window and the control that had it, as when a modal dialog
  // closes: a click held back has still moved the focus inside the window.
  if (dialog_ != nullptr && dialog_->isVisible()) dialogHadKeyboard_ = DialogHasKeyboard();
  dialog_.reset();
  if (dialogHadKeyboard_ && window_ != nullptr && window_->isVisible()) window_->activateWindow();
  if (focus_ != nullptr && focus_->isVisible() && window_ != nullptr && window_->focusWidget() != focus_) {
    focus_->setFocus(Qt::OtherFocusReason);
  }
  QGuiApplication::restoreOverrideCursor();
  // A close asked for during the work was put off until now; it goes as any close does.
  if (closeAsked_ && window_ != nullptr) {
    QMetaObject::invokeMethod(window_, &QWidget::close, Qt::QueuedConnection);
  }
}

bool LongWork::HeldBack(QObject* object, const QEvent& event) const {
  if (!IsInput(event.type()) || window_ == nullptr || !object->isWidgetType()) return false;
  const auto* widget = static_cast<QWidget*>(object);
  if (dialog_ != nullptr && (widget == dialog_.get() || dialog_->isAncestorOf(widget))) return false;
  return widget == window_ || window_->isAncestorOf(widget);
}

bool LongWork::DialogHasKeyboard() const {
  // The window system's focus, which a hidden window keeps until its next events are read.
  return dialog_->windowHandle() != nullptr && QGuiApplication::focusWindow() == dialog_->windowHandle();
}

bool LongWork::IsCancelKey(QObject* object, const QEvent& event) const {
  if (event.type() != QEvent::KeyPress || !object->isWidgetType()) return false;
  const auto* widget = static_cast<QWidget*>(object);
  if (dialog_ != nullptr && (widget == dialog_.get() || dialog_->isAncestorOf(widget))) return false;
  return static_cast<const QKeyEvent&>(event).matches(QKeySequence::Cancel);
}

bool LongWork::eventFilter(QObject* object, QEvent* event) {
  if (IsCancelKey(object, *event)) {
    // Esc in any of the program's windows does what Esc in the dialog does: the keyboard may
    // be elsewhere (no window manager, focus stealing prevention, the pointer's window).
    event->accept();
    if (dialog_ != nullptr) {
      dialog_->reject();
    } else {
      Cancel();
    }
    return true;
  }
  if (dialog_ != nullptr && object == dialog_.get() && event->type() == QEvent::Hide) {
    // Esc and Cancel hide the dialog before the work has stopped.
    dialogHadKeyboard_ = DialogHasKeyboard();
  }
  if (object == window_ && event->type() == QEvent::Close) {
    // Closing the window stops the work; the window closes once the command has ended.
    event->ignore();
    closeAsked_ = true;
    Cancel();
    return true;
  }
  if (HeldBack(object, *event)) {
    event->ignore();
    return true;
  }
  return QObject::eventFilter(object, event);
}

void LongWork::SetLabel(const QString& label) {
  label_ = label;
  if (dialog_ != nullptr) dialog_->setLabelText(label_);
}

void LongWork::Tick() {
  if (dialog_ == nullptr) {
    if (age_.elapsed() < dialogDelayMs_ || window_ == nullptr) return;
    dialog_ = std::make_unique<QProgressDialog>(label_, QStringLiteral("Cancel"), 0, kBarSteps, window_);
    dialog_->setWindowTitle(ApplicationTitle());
    dialog_->setMinimumDuration(0);
    dialog_->setAutoReset(false);
    dialog_->setAutoClose(false);
    connect(dialog_.get(), &QProgressDialog::canceled, this, [this] { Cancel(); });
    connect(dialog_.get(), &QDialog::rejected, this, [this] { Cancel(); });  // Esc
    dialog_->show();
    // The dialog takes the keyboard, as a modal one would, so that Esc and Space reach it.
    dialog_->raise();
    dialog_->activateWindow();
    // Arrow and busy sign together: the Cancel button can still be clicked.
    QGuiApplication::changeOverrideCursor(Qt::BusyCursor);
  }
  dialog_->setValue(static_cast<int>(std::lround(Fraction() * kBarSteps)));
}

void LongWork::Wake() noexcept {
  if (dispatcher_ != nullptr) dispatcher_->wakeUp();  // safe from any thread
}

void LongWork::WaitUntil(const std::function<bool()>& finished) {
  QTimer tick;
  connect(&tick, &QTimer::timeout, this, [this] { Tick(); });
  tick.start(kTickMs);
  // Not a nested exec(): a quit asked for meanwhile must not end this wait before the work.
  // Until the dialog shows, the user's input waits in the queue for the command to end, as it
  // would if the command held the thread, so that short work loses no typed-ahead key; the
  // window still repaints. Once it shows, input flows, and the filter keeps the window's.
  while (!finished()) {
    const auto input = dialog_ == nullptr ? QEventLoop::ExcludeUserInputEvents : QEventLoop::AllEvents;
    QCoreApplication::processEvents(input | QEventLoop::WaitForMoreEvents);
  }
}

}  // namespace prx472
