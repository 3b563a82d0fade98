// Long work run from inside a command, the way desktop programs show it: a busy cursor at once,
// a progress dialog with Cancel once the work has lasted a while, and the window repainting
// meanwhile while its input is held back. The work itself runs on the command's own stack, so
// the command still starts and ends inside its handler; its heavy parts run on worker threads
// while this object keeps the window alive.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <type_traits>
#include <memory>

#include "work/parallel.h"
#include "work/work.h"

class QAbstractEventDispatcher;
class QProgressDialog;

namespace prx472 {

class LongWork final : public QObject, public grid::WorkControl {
  Q_OBJECT
 public:
  // How long work runs before the dialog shows: shorter work looks as if nothing was shown.
  static constexpr int kDialogDelayMs = 400;

  // Starts the busy cursor and holds back the input of `window` (the main window) and all its
  // controls until the object goes. `label` names the work in the dialog; `dialogDelayMs` is
  // how long the work runs before it shows (tests make work short whatever the clock does).
  LongWork(QWidget& window, QString label, int dialogDelayMs = kDialogDelayMs);
  ~LongWork() override;
  LongWork(const LongWork&) = delete;
  LongWork& operator=(const LongWork&) = delete;

  [[nodiscard]] bool KeepsDriverFree() const noexcept override { return true; }
  // Handles repainting, the dialog and the window's close while the parts run elsewhere.
  void WaitUntil(const std::function<bool()>& finished) override;
  void Wake() noexcept override;

  // Names the work anew, for work that learns what it is as it goes.
  void SetLabel(const QString& label);

  // The dialog, once shown (for tests).
  [[nodiscard]] QProgressDialog* Dialog() const { return dialog_.get(); }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override;

 private:
  void Tick();
  [[nodiscard]] bool HeldBack(QObject* object, const QEvent& event) const;
  [[nodiscard]] bool DialogHasKeyboard() const;
  [[nodiscard]] bool IsCancelKey(QObject* object, const QEvent& event) const;

  QAbstractEventDispatcher* dispatcher_;  // of the thread that runs the work
  QPointer<QWidget> window_;
  QPointer<QWidget> focus_;  // the window's control that had the keyboard
  QString label_;
  QElapsedTimer age_;
  int dialogDelayMs_;
  std::unique_ptr<QProgressDialog> dialog_;
  bool closeAsked_ = false;
  bool dialogHadKeyboard_ = false;  // when it was last hidden
};

// Runs `command` as long work of `window` on `workers`. It is called with the grid::Work that
// links the pool's runs to the dialog, and also with the LongWork when it takes one. What it
// throws, a cancel included, leaves once the dialog has closed and the cursor is back.
template <class Command>
void RunLongWork(QWidget& window, grid::WorkerPool& workers, const QString& label, Command&& command) {
  LongWork longWork(window, label);
  const grid::Work work(workers, &longWork);
  if constexpr (std::is_invocable_v<Command&&, grid::Work, LongWork&>) {
    std::forward<Command>(command)(work, longWork);
  } else {
    std::forward<Command>(command)(work);
  }
}

}  // namespace prx472
