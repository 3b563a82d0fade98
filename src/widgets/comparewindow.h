// The compare window: both loads of one file side by side, one row per line of the file, the
// own reading on the left and the built-in reading on the right, read-only. A dropped (blank)
// line is an empty, shaded row on the built-in side; differing cells are tinted; F8 and
// Shift+F8 walk from one differing line to the next; the bottom lines tell the counts and the
// reasons of the current line.
#pragma once

#include <QLabel>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

#include "compare/compare.h"
#include "widgets/stringgrid.h"

namespace prx472 {

class CompareWindow final : public QWidget {
  Q_OBJECT
 public:
  // `shownName` is the file's name as the title shows it.
  CompareWindow(QString shownName, QWidget* parent = nullptr);
  ~CompareWindow() override;

  // Fills both grids from the file as `work` (on the threads the main window lends, as its
  // long work) and shows the result. Throws what the comparison throws (EFOpenError, ECancelled),
  // the window then showing nothing.
  void Compare(const std::string& fileName, grid::Work work);

  [[nodiscard]] TStringGrid& OwnGrid() const { return *own_; }
  [[nodiscard]] TStringGrid& BuiltinGrid() const { return *builtin_; }
  [[nodiscard]] const compare::Result& Result() const { return result_; }
  [[nodiscard]] QString CountsText() const { return counts_->text(); }
  [[nodiscard]] QString CurrentText() const { return current_->text(); }

  // The current line (from 0), the one both sides' current cells are on.
  [[nodiscard]] compare::Line CurrentLine() const;
  // Makes the line current on both sides and shows it.
  void GoToLine(compare::Line line);
  // To the next (or previous) differing line from the current one; false when there is none.
  bool StepDiffering(bool forward);

  // "1,204 of 50,000 lines read differently: 312 blank, 880 quotes, ..."
  [[nodiscard]] static QString CountsLine(const compare::Counts& counts);

 private:
  class Side;
  class LineNumbers;
  void Follow(TStringGrid& from, TStringGrid& to);
  void ShowCurrent();

  QString shownName_;
  compare::Result result_;
  TStringGrid* own_;
  TStringGrid* builtin_;
  std::unique_ptr<Side> ownSide_;
  std::unique_ptr<Side> builtinSide_;
  QLabel* counts_;
  QLabel* current_;
  bool following_ = false;
  bool scrolling_ = false;
};

}  // namespace prx472
