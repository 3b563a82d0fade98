/*
 * Reads one file into two read-only grids and shows where the readings part. Compare fills the
 * grids and result_, then hands each grid a Side, which maps lines to grid rows and colours cells
 * out of result_. Both sides show one row per line, so equal row numbers mean the same line;
 * scrolling and the current cell are carried across on that basis. The flags scrolling_ and
 * following_ stop such a move from echoing back. The focused side decides which line is stepped
 * from and described at the bottom.
 */
#include "widgets/comparewindow.h"

#include <QApplication>
#include <QBoxLayout>
#include <QItemSelectionModel>
#include <QLocale>
#include <QPainter>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>

#include <algorithm>

namespace prx472 {
namespace {

// Numbers as the program's other texts show them: English, with thousands separators.
QString Number(std::size_t n) { return QLocale(QLocale::English).toString(static_cast<qulonglong>(n)); }

// Blends by channel: share 0 gives a, 1 gives b. At 0.3 a channel of 1.0 in a and 0.2 in b becomes
// 0.7 + 0.06 = 0.76. Alpha is not carried over; the result is opaque.
QColor Mix(const QColor& a, const QColor& b, double share) {
  return QColor::fromRgbF(static_cast<float>(a.redF() * (1 - share) + b.redF() * share),
                          static_cast<float>(a.greenF() * (1 - share) + b.greenF() * share),
                          static_cast<float>(a.blueF() * (1 - share) + b.blueF() * share));
}

}  // namespace

// One side's rows: a row per line of the file. The own grid's rows are the lines; the
// built-in grid's row of a line is found in the index, and a dropped line is a gap.
class CompareWindow::Side final : public GridLayout {
 public:
  Side(const CompareWindow& window, bool builtin) : window_(window), builtin_(builtin) {}

  [[nodiscard]] int ShownRows() const override { return static_cast<int>(window_.result_.counts.lines); }
  [[nodiscard]] int GridRow(int shown) const override {
    if (!builtin_) return shown;
    return window_.result_.index.BuiltinRow(static_cast<compare::Line>(shown)).value_or(-1);
  }
  // Decides by line first and by cell only where needed: a dropped line is shaded whole on the
  // built-in side and left plain on the own side; a line without reasons is plain; in the others
  // only cells whose texts differ are tinted.
  [[nodiscard]] QBrush Background(int col, int shown) const override {
    const auto line = static_cast<compare::Line>(shown);
    const compare::LineIndex& index = window_.result_.index;
    const QPalette& palette = (builtin_ ? window_.builtin_ : window_.own_)->palette();
    if (index.IsDropped(line)) {
      return builtin_ ? QBrush(Mix(palette.color(QPalette::Base), palette.color(QPalette::Text), 0.14))
                      : QBrush(Qt::NoBrush);
    }
    if (index.ReasonsOf(line) == 0) return Qt::NoBrush;
    // Holds a value here, since dropped lines have returned above; *row relies on that.
    const std::optional<int> row = index.BuiltinRow(line);
    if (window_.own_->Cells().Cells(col, shown) == window_.builtin_->Cells().Cells(col, *row)) {
      return Qt::NoBrush;
    }
    // The selection's colour, thinned over the cells' own: it reads on light and dark schemes
    // alike and stays apart from a selected cell.
    return QBrush(Mix(palette.color(QPalette::Base), palette.color(QPalette::Highlight), 0.3));
  }

 private:
  const CompareWindow& window_;
  bool builtin_;
};

// The line numbers beside a side's rows, following its scrolling.
class CompareWindow::LineNumbers final : public QWidget {
 public:
  LineNumbers(TStringGrid& view, QWidget* parent) : QWidget(parent), view_(view) {
    connect(view.verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { update(); });
    connect(view.verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { updateGeometry(); update(); });
  }
  [[nodiscard]] QSize sizeHint() const override {
    // Room for as many nines as the highest number has digits: 50,000 rows give the width of 99999
    // plus 10 pixels. With no rows there is still room for one digit.
    const int digits = static_cast<int>(QString::number(std::max(1, view_.ShownRowCount())).size());
    return {fontMetrics().horizontalAdvance(QString(digits, QLatin1Char('9'))) + 10, 0};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.setPen(palette().color(QPalette::PlaceholderText));
    QWidget* viewport = view_.viewport();
    // Cell rectangles are relative to the grid's viewport, which may start lower than this widget.
    // Both origins are mapped to the window, and their difference brings the numbers level with
    // the rows.
    const int top = viewport->mapTo(this->window(), QPoint(0, 0)).y() - mapTo(this->window(), QPoint(0, 0)).y();
    painter.setClipRect(QRect(0, top, width(), viewport->height()));
    const QModelIndex first = view_.indexAt(QPoint(0, 0));
    if (!first.isValid()) return;
    // Starts at the topmost visible row and stops below the viewport, so the cost goes with the
    // rows on screen, not with the file's lines.
    for (int row = first.row(); row < view_.ShownRowCount(); ++row) {
      const QRect cell = view_.visualRect(view_.model()->index(row, 0));
      if (cell.top() > viewport->height()) break;
      const QRect box(0, top + cell.top(), width() - 5, cell.height() + 1);
      painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter, QString::number(row + 1));
    }
  }

 private:
  TStringGrid& view_;
};

CompareWindow::CompareWindow(QString shownName, QWidget* parent)
    : QWidget(parent, Qt::Window), shownName_(std::move(shownName)) {
  // Closing deletes the window, so it has to be made with new, and no pointer to it holds after a
  // close.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("PRX472 - compare - ") + shownName_);
  own_ = new TStringGrid(this);
  builtin_ = new TStringGrid(this);
  own_->setObjectName(QStringLiteral("sgOwn"));
  builtin_->setObjectName(QStringLiteral("sgBuiltin"));
  own_->setAccessibleName(QStringLiteral("Own load"));
  builtin_->setAccessibleName(QStringLiteral("Built-in load"));
  for (TStringGrid* grid : {own_, builtin_}) grid->SetReadOnly(true);

  auto* splitter = new QSplitter(Qt::Horizontal, this);
  // Builds one half. The label's buddy makes the letter after & in the heading move the focus to
  // the grid, and the focus decides which side CurrentLine reads.
  const auto side = [&](TStringGrid* grid, const QString& heading) {
    auto* box = new QWidget(splitter);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(heading, box);
    label->setBuddy(grid);
    column->addWidget(label);
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    row->addWidget(new LineNumbers(*grid, box));
    row->addWidget(grid, 1);
    column->addLayout(row, 1);
    splitter->addWidget(box);
  };
  side(own_, QStringLiteral("&Own load (Load CSV with Brindlecote routine)"));
  side(builtin_, QStringLiteral("&Built-in load (Load CSV with Lazarus Routine)"));

  counts_ = new QLabel(this);
  current_ = new QLabel(this);
  counts_->setObjectName(QStringLiteral("laCounts"));
  current_->setObjectName(QStringLiteral("laCurrent"));
  current_->setWordWrap(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(splitter, 1);
  layout->addWidget(counts_);
  layout->addWidget(current_);

  // Both sides scroll together, and the current line is the same on both.
  // A side that cannot go as far (its range may be a row or some pixels shorter) does not
  // pull the other back.
  const auto couple = [this](QScrollBar* from, QScrollBar* to) {
    connect(from, &QScrollBar::valueChanged, this, [this, to](int value) {
      // Setting the other bar makes it signal in turn. If this one goes to 100 and the other stops
      // at 90, that signal would bring this one back to 90; the flag makes it go unheeded.
      if (scrolling_) return;
      scrolling_ = true;
      to->setValue(value);
      scrolling_ = false;
    });
  };
  couple(own_->verticalScrollBar(), builtin_->verticalScrollBar());
  couple(builtin_->verticalScrollBar(), own_->verticalScrollBar());
  couple(own_->horizontalScrollBar(), builtin_->horizontalScrollBar());
  couple(builtin_->horizontalScrollBar(), own_->horizontalScrollBar());
  // Tied to the selection models the grids have now; a grid given another model later would have
  // to be connected again.
  connect(own_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this] { Follow(*own_, *builtin_); });
  connect(builtin_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this] { Follow(*builtin_, *own_); });

  auto* next = new QShortcut(QKeySequence(Qt::Key_F8), this);
  auto* previous = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F8), this);
  connect(next, &QShortcut::activated, this, [this] {
    if (!StepDiffering(true)) QApplication::beep();
  });
  connect(previous, &QShortcut::activated, this, [this] {
    if (!StepDiffering(false)) QApplication::beep();
  });
  resize(1100, 560);
}

// Members are destroyed before QWidget's destructor deletes the child grids, so the grids outlive
// both Side objects and must let go of them here.
CompareWindow::~CompareWindow() {
  // The views stop asking the sides before the sides go.
  own_->SetLayout(nullptr);
  builtin_->SetLayout(nullptr);
}

void CompareWindow::Compare(const std::string& fileName, grid::Work work) {
  // The sides read result_ whenever they are asked, so it is filled before they are handed over.
  // If this throws, result_ stays as it was and nothing below runs.
  result_ = compare::CompareFile(fileName, own_->Cells(), builtin_->Cells(), work);
  ownSide_ = std::make_unique<Side>(*this, false);
  builtinSide_ = std::make_unique<Side>(*this, true);
  own_->SetLayout(ownSide_.get());
  builtin_->SetLayout(builtinSide_.get());
  counts_->setText(CountsLine(result_.counts));
  if (result_.counts.lines > 0) {
    own_->setCurrentIndex(own_->model()->index(0, 0));
    builtin_->setCurrentIndex(builtin_->model()->index(0, 0));
  }
  // Called outright, since no change of current cell is signalled when there are no lines or the
  // cell was already current.
  ShowCurrent();
}

QString CompareWindow::CountsLine(const compare::Counts& c) {
  // Dropped lines are counted apart from the differing ones: 892 differing and 312 dropped give
  // 1,204. A count of zero lines also ends in the branch below.
  const std::size_t different = c.differ + c.dropped;
  if (different == 0) {
    return c.lines == 1 ? QStringLiteral("The one line reads the same.")
                        : QStringLiteral("All %1 lines read the same.").arg(Number(c.lines));
  }
  QStringList parts;
  for (std::size_t r = 0; r < compare::kReasonCount; ++r) {
    if (c.reasons[r] == 0) continue;
    const std::string_view name = compare::ReasonName(static_cast<compare::Reason>(r));
    parts << Number(c.reasons[r]) + QLatin1Char(' ') +
                 QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())).replace(QLatin1Char('_'), QLatin1Char(' '));
  }
  return QStringLiteral("%1 of %2 %3 differently: %4")
      .arg(Number(different), Number(c.lines),
           c.lines == 1 ? QStringLiteral("line reads") : QStringLiteral("lines read"),
           parts.join(QStringLiteral(", ")));
}

compare::Line CompareWindow::CurrentLine() const {
  const QModelIndex current = (builtin_->hasFocus() ? builtin_ : own_)->currentIndex();
  return static_cast<compare::Line>(current.isValid() ? current.row() : 0);
}

void CompareWindow::GoToLine(compare::Line line) {
  if (line >= result_.counts.lines) return;
  const int row = static_cast<int>(line);
  // On the first column that differs, so that the difference shows.
  int col = 0;
  // A dropped line has no built-in row to compare with, so it stays on column 0.
  if (const std::optional<int> b = result_.index.BuiltinRow(line)) {
    const int cols = std::max(own_->Cells().ColCount(), builtin_->Cells().ColCount());
    while (col < cols && own_->Cells().Cells(col, row) == builtin_->Cells().Cells(col, *b)) ++col;
    if (col == cols) col = 0;
  }
  TStringGrid& focused = builtin_->hasFocus() ? *builtin_ : *own_;
  // The column may exist only on the wider side: column 7 becomes 4 in a focused grid of 5
  // columns. The other side is moved by Follow, through the currentChanged this sets off.
  const int shownCol = std::min(col, focused.Cells().ColCount() - 1);
  focused.setCurrentIndex(focused.model()->index(row, std::max(shownCol, 0)));
  focused.scrollTo(focused.currentIndex());
}

bool CompareWindow::StepDiffering(bool forward) {
  const compare::Line from = CurrentLine();
  const std::optional<compare::Line> to =
      forward ? result_.index.NextDiffering(from) : result_.index.PreviousDiffering(from);
  if (!to) return false;
  GoToLine(*to);
  return true;
}

void CompareWindow::Follow(TStringGrid& from, TStringGrid& to) {
  // Moving the other side signals back here. With 10 columns on one side and 6 on the other, going
  // to column 9 sets column 5 there; answered, that would pull this side to 5 as well.
  if (following_) return;
  following_ = true;
  const QModelIndex current = from.currentIndex();
  if (current.isValid() && to.model()->columnCount() > 0) {
    const int col = std::min(current.column(), to.model()->columnCount() - 1);
    to.setCurrentIndex(to.model()->index(current.row(), col));
    to.scrollTo(to.currentIndex());
  }
  following_ = false;
  ShowCurrent();
}

void CompareWindow::ShowCurrent() {
  if (result_.counts.lines == 0) {
    current_->setText(QStringLiteral("The file has no lines."));
    return;
  }
  const compare::Line line = CurrentLine();
  const compare::Reasons reasons = result_.index.ReasonsOf(line);
  // Lines count from 0 inside and from 1 on screen; the addition is done in size_t.
  const QString number = QStringLiteral("Line %1").arg(Number(std::size_t{line} + 1));
  if (reasons == 0) {
    current_->setText(number + QStringLiteral(" reads the same."));
    return;
  }
  QStringList words;
  for (std::size_t r = 0; r < compare::kReasonCount; ++r) {
    if (!compare::Has(reasons, static_cast<compare::Reason>(r))) continue;
    const std::string_view w = compare::ReasonWords(static_cast<compare::Reason>(r));
    words << QString::fromUtf8(w.data(), static_cast<qsizetype>(w.size()));
  }
  current_->setText(number + QStringLiteral(": ") + words.join(QStringLiteral("; ")) +
                    QLatin1Char('.'));
}

}  // namespace prx472
