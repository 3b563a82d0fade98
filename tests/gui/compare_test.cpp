// The compare window: its three ways to open, both sides in step, F8 and Shift+F8, the counts
// and reasons lines, copying from it, its being read-only, a cancelled comparison, and its
// colours on a light and a dark scheme.
#include <QAccessible>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QProgressDialog>
#include <QScrollBar>
#include <QStyleFactory>

#include <atomic>
#include <cmath>

#include "commandline.h"
#include "work/work.h"
#include "guitest.h"
#include "widgets/comparewindow.h"

using guitest::ScratchDir;
using prx472::CompareWindow;

namespace {

// Lines 1-9; 2 and 8 are blank (dropped); 3, 5 and 9 differ; the rest read the same.
constexpr std::string_view kData =
    "name,town\n"
    "\n"
    "\"Lee, Ann\",Oslo\n"
    "Bob,Rome\n"
    "Cara Day,Lima\n"
    "Dan,Bern\n"
    "Eve,Nice\n"
    "  \t\n"
    "Fay,Kiev,extra\n";

// Makes the window the active one; without a window manager an earlier activation of the
// main window may still be on its way, so ask until it holds.
void Activate(QWidget* window) {
  QTRY_VERIFY_WITH_TIMEOUT((window->activateWindow(), QTest::qWait(20), QApplication::activeWindow() == window), 5000);
}

CompareWindow* OpenCompareWindow() {
  CompareWindow* found = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* c = qobject_cast<CompareWindow*>(w); c != nullptr && c->isVisible()) found = c;
  }
  return found;
}

void CloseCompareWindows() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (qobject_cast<CompareWindow*>(w) != nullptr) w->close();
  }
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QString Shown(const prx472::TStringGrid& grid, int col, int row) {
  const std::string_view text = grid.ShownCell(col, row);
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The relative luminance and contrast ratio of two colours, as accessibility guidelines
// measure legibility.
double Luminance(const QColor& c) {
  const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
double Contrast(const QColor& a, const QColor& b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QPalette DarkPalette() {
  QPalette p;
  p.setColor(QPalette::Window, QColor(45, 45, 48));
  p.setColor(QPalette::WindowText, QColor(230, 230, 230));
  p.setColor(QPalette::Base, QColor(30, 30, 30));
  p.setColor(QPalette::AlternateBase, QColor(40, 40, 40));
  p.setColor(QPalette::Text, QColor(230, 230, 230));
  p.setColor(QPalette::Button, QColor(45, 45, 48));
  p.setColor(QPalette::ButtonText, QColor(230, 230, 230));
  p.setColor(QPalette::Highlight, QColor(38, 110, 190));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::PlaceholderText, QColor(150, 150, 150));
  return p;
}

}  // namespace

class CompareTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<Tprx472f1> w_;
  std::unique_ptr<ScratchDir> dir_;

  CompareWindow* OpenByKey() {
    Activate(w_.get());
    QTest::keyClick(w_.get(), Qt::Key_F9);
    return OpenCompareWindow();
  }

 private slots:
  void init() {
    dir_ = std::make_unique<ScratchDir>();
    dir_->Write(QStringLiteral("TestDataPRX472.txt"), kData);
    guitest::ShowMainWindow(w_);
  }
  void cleanup() {
    CloseCompareWindows();
    w_.reset();
    dir_.reset();
  }

  void opensByTheShortcutWithTitleCountsAndReasons() {
    CompareWindow* c = OpenByKey();
    QVERIFY(c != nullptr);
    QCOMPARE(c->windowTitle(), QStringLiteral("PRX472 - compare - TestDataPRX472.txt"));
    QCOMPARE(c->CountsText(),
             QStringLiteral("5 of 9 lines read differently: 2 blank, 1 quotes, 1 blanks, 2 more fields"));
    QCOMPARE(c->CurrentText(), QStringLiteral("Line 1 reads the same."));
    // One row per line on both sides, each side its own grid, the main grid untouched.
    QCOMPARE(c->OwnGrid().ShownRowCount(), 9);
    QCOMPARE(c->BuiltinGrid().ShownRowCount(), 9);
    QCOMPARE(c->BuiltinGrid().Cells().RowCount(), 7);
    QCOMPARE(w_->sgData->Cells().ColCount(), 8);
    QCOMPARE(w_->sgData->Cells().RowCount(), 10);
    QVERIFY(w_->sgData->Cells().Cells(0, 0).empty());
  }

  void opensByTheGridsContextMenu() {
    QStringList items;
    QTimer::singleShot(200, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (menu == nullptr) return;
      for (QAction* a : menu->actions()) items << a->text();
      QTest::keyClick(menu, Qt::Key_Down);
      QTest::keyClick(menu, Qt::Key_Return);
    });
    QWidget* viewport = w_->sgData->viewport();
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 20), viewport->mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(viewport, &event);
    QCOMPARE(items, QStringList{QStringLiteral("Compare both loads of TestDataPRX472.txt")});
    CompareWindow* c = OpenCompareWindow();
    QVERIFY(c != nullptr);
    QCOMPARE(c->Result().counts.lines, std::size_t{9});
  }

  void commandLineAsksForIt() {
    std::string prog = "PRX472", flag = "--compare", file = "x.csv";
    std::vector<char*> argv{prog.data(), flag.data(), file.data()};
    const prx472::CommandLine line = prx472::ParseCommandLine(
        {QStringLiteral("PRX472"), QStringLiteral("--compare"), QStringLiteral("x.csv")}, argv);
    QVERIFY(line.compare);
    QVERIFY(line.file.has_value());
    QVERIFY(!line.exitStatus);
    std::vector<char*> plain{prog.data(), file.data()};
    QVERIFY(!prx472::ParseCommandLine({QStringLiteral("PRX472"), QStringLiteral("x.csv")}, plain).compare);
  }

  void droppedLinesAreGapsAndTheSidesKeepInStep() {
    CompareWindow* c = OpenByKey();
    QVERIFY(c != nullptr);
    prx472::TStringGrid& own = c->OwnGrid();
    prx472::TStringGrid& builtin = c->BuiltinGrid();
    // Line 2 is dropped: an empty row on the built-in side; line 4 is Bob on both.
    QCOMPARE(Shown(own, 0, 1), QString());
    QCOMPARE(Shown(builtin, 0, 1), QString());
    QCOMPARE(Shown(own, 0, 3), QStringLiteral("Bob"));
    QCOMPARE(Shown(builtin, 0, 3), QStringLiteral("Bob"));
    QCOMPARE(Shown(builtin, 0, 8), QStringLiteral("Fay"));
    // The gap is shaded, a differing cell tinted, a cell that reads the same neither.
    auto brush = [&](prx472::TStringGrid& g, int col, int row) { return g.ShownBackground(col, row); };
    QVERIFY(brush(builtin, 0, 1).style() != Qt::NoBrush);
    QVERIFY(brush(own, 0, 1).style() == Qt::NoBrush);
    QVERIFY(brush(own, 0, 2).style() != Qt::NoBrush);
    QVERIFY(brush(own, 0, 2).color() != brush(builtin, 0, 1).color());
    QVERIFY(brush(own, 0, 3).style() == Qt::NoBrush);
    QVERIFY(brush(own, 0, 8).style() == Qt::NoBrush);  // Fay reads the same, "extra" does not
    QVERIFY(brush(own, 2, 8).style() != Qt::NoBrush);

    // Scrolling one side scrolls the other; the current line is the same on both.
    c->resize(700, 160);
    QVERIFY(QTest::qWaitForWindowExposed(c));
    QTRY_VERIFY(own.verticalScrollBar()->maximum() > 0);
    own.verticalScrollBar()->setValue(own.verticalScrollBar()->maximum());
    QCOMPARE(own.verticalScrollBar()->value(), own.verticalScrollBar()->maximum());
    QCOMPARE(builtin.verticalScrollBar()->value(),
             std::min(own.verticalScrollBar()->maximum(), builtin.verticalScrollBar()->maximum()));
    builtin.verticalScrollBar()->setValue(0);
    QCOMPARE(own.verticalScrollBar()->value(), 0);
    // Side by side also across: a side that cannot scroll as far does not pull the other back.
    QTRY_VERIFY(own.horizontalScrollBar()->maximum() > builtin.horizontalScrollBar()->maximum());
    own.horizontalScrollBar()->setValue(own.horizontalScrollBar()->maximum());
    QCOMPARE(own.horizontalScrollBar()->value(), own.horizontalScrollBar()->maximum());
    QCOMPARE(builtin.horizontalScrollBar()->value(), builtin.horizontalScrollBar()->maximum());
    own.horizontalScrollBar()->setValue(1);
    QCOMPARE(builtin.horizontalScrollBar()->value(), std::min(1, builtin.horizontalScrollBar()->maximum()));
    builtin.setCurrentIndex(builtin.model()->index(5, 1));
    QCOMPARE(own.currentIndex().row(), 5);
    QCOMPARE(c->CurrentLine(), compare::Line{5});
  }

  void f8WalksTheDifferingLinesAcrossTheDroppedOnes() {
    CompareWindow* c = OpenByKey();
    QVERIFY(c != nullptr);
    Activate(c);
    c->OwnGrid().setFocus();
    struct Step {
      Qt::KeyboardModifiers mods;
      int line;  // from 1
      const char* reasons;
    };
    const Step steps[] = {
        {Qt::NoModifier, 3,
         "Line 3: double quotes: the built-in load quotes, the own load keeps them and cuts at commas inside."},
        {Qt::NoModifier, 5,
         "Line 5: blanks inside a field: the built-in load splits there; more fields than the "
         "first line: the built-in load drops them."},
        {Qt::NoModifier, 9, "Line 9: more fields than the first line: the built-in load drops them."},
        {Qt::NoModifier, 9, nullptr},  // none further: stays
        {Qt::ShiftModifier, 5, nullptr},
        {Qt::ShiftModifier, 3, nullptr},
        {Qt::ShiftModifier, 3, nullptr},
    };
    for (const Step& s : steps) {
      QTest::keyClick(c, Qt::Key_F8, s.mods);
      QCOMPARE(int(c->CurrentLine()) + 1, s.line);
      QCOMPARE(c->BuiltinGrid().currentIndex().row() + 1, s.line);
      if (s.reasons != nullptr) QCOMPARE(c->CurrentText(), QString::fromUtf8(s.reasons));
    }
    // On the first column that differs: line 9 differs in its third.
    QTest::keyClick(c, Qt::Key_F8);
    QTest::keyClick(c, Qt::Key_F8);
    QCOMPARE(int(c->CurrentLine()) + 1, 9);
    QCOMPARE(c->OwnGrid().currentIndex().column(), 2);
    // A dropped line's reasons.
    c->OwnGrid().setCurrentIndex(c->OwnGrid().model()->index(7, 0));
    QCOMPARE(c->CurrentText(), QStringLiteral("Line 8: a blank line, which the built-in load drops."));
  }

  void copiesAsTheMainGridAndIsReadOnly() {
    CompareWindow* c = OpenByKey();
    QVERIFY(c != nullptr);
    Activate(c);
    prx472::TStringGrid& builtin = c->BuiltinGrid();
    builtin.setFocus();
    // Lines 1 to 3, both columns, the dropped line 2 among them.
    builtin.setCurrentIndex(builtin.model()->index(0, 0));
    QTest::keyClick(&builtin, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(&builtin, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(&builtin, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&builtin, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("name\ttown\r\n\t\r\nLee, Ann\tOslo\r\n"));
    // Typing, F2, Enter, cut and paste change nothing and open no edit box.
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    for (prx472::TStringGrid* g : {&c->OwnGrid(), &builtin}) {
      g->setFocus();
      g->setCurrentIndex(g->model()->index(0, 0));
      QTest::keyClick(g, Qt::Key_X);
      QTest::keyClick(g, Qt::Key_F2);
      QTest::keyClick(g, Qt::Key_Return);
      QTest::keyClick(g, Qt::Key_V, Qt::ControlModifier);
      QTest::keyClick(g, Qt::Key_X, Qt::ControlModifier);
      QTest::mouseDClick(g->viewport(), Qt::LeftButton, {}, g->visualRect(g->currentIndex()).center());
      QVERIFY(g->Editor() == nullptr);
      QCOMPARE(Shown(*g, 0, 0), QStringLiteral("name"));
    }
    // Assistive technology sees the rows on screen and a read-only table: line 2, dropped, is
    // an empty cell on the built-in side, and line 3 the built-in reading.
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(&builtin);
    QVERIFY(table != nullptr && table->tableInterface() != nullptr);
    QCOMPARE(table->tableInterface()->rowCount(), 9);
    QCOMPARE(table->tableInterface()->cellAt(1, 0)->text(QAccessible::Name), QString());
    QCOMPARE(table->tableInterface()->cellAt(2, 0)->text(QAccessible::Name), QStringLiteral("Lee, Ann"));
    QVERIFY(!table->tableInterface()->cellAt(2, 0)->state().editable);
    QVERIFY(table->tableInterface()->cellAt(2, 0)->state().readOnly);
  }

  void aCancelledComparisonOpensNothing() {
    // Cancels at the start of a part of the comparison's own pass, as Cancel in the dialog does.
    std::string big;
    for (int i = 0; i < 20000; ++i) big += i % 5 == 0 ? "\n" : "\"a,b\",c d\n";
    dir_->Write(QStringLiteral("TestDataPRX472.txt"), big);
    std::atomic<int> parts{0};  // counted on the pool's threads
    grid::ParallelTuning tuning{.minParallelBytes = 0, .maxByteThreads = 2, .partBytes = 4096};
    tuning.beforeWatchedPart = [&](std::size_t, grid::WorkControl* control) {
      if (control != nullptr && control->Fraction() > 0.9 && ++parts == 3) control->Cancel();
    };
    w_->sgData->SetWorkerTuning(tuning);
    Activate(w_.get());  // the shortcut works in the active window only
    QTest::keyClick(w_.get(), Qt::Key_F9);
    QVERIFY(parts >= 3);
    QVERIFY(OpenCompareWindow() == nullptr);
    QVERIFY(QApplication::activeModalWidget() == nullptr);  // no error report for a cancel
    QCOMPARE(w_->sgData->Cells().RowCount(), 10);
    // Without the cancel the same file opens.
    w_->sgData->SetWorkerTuning({});
    QVERIFY(OpenByKey() != nullptr);
  }

  void aMissingFileIsReportedAndOpensNothing() {
    QFile::remove(dir_->Path(QStringLiteral("TestDataPRX472.txt")));
    guitest::BoxSeen seen;
    Activate(w_.get());  // the shortcut works in the active window only
    guitest::OnNextMessageBox(seen, guitest::Key(Qt::Key_Return));
    QTest::keyClick(w_.get(), Qt::Key_F9);
    QTRY_VERIFY(seen.seen);
    QVERIFY(seen.text.startsWith(QStringLiteral("Unable to open file \"TestDataPRX472.txt\".")));
    QVERIFY(OpenCompareWindow() == nullptr);
  }

  void marksReadOnLightAndDarkSchemes() {
    const QString shots = qEnvironmentVariable("PRX472_COMPARE_SHOTS");
    dir_->Write(QStringLiteral("TestDataPRX472.txt"), std::string_view(
        "Name,City,Country,Born,Score\r\nAnn Lee,New York,USA,1961,30\r\n"
        "\"Brown, Bob\",Paris,France,1975,41\r\n  Cara  ,  Rome ,Italy,1988,\r\n\r\n"
        "\"Dan \"\"the man\"\" Day\",Oslo,Norway,1990,12,extra,fields\r\n   \r\n,Lima,Peru,,7\r\n"
        "Eve,\"San Jose, CA\",USA,2001,99\r\n"));
    const QPalette light = QApplication::palette();
    for (const auto& [name, palette] : {std::pair{"light", light}, std::pair{"dark", DarkPalette()}}) {
      QApplication::setPalette(palette);
      CompareWindow* c = OpenByKey();
      QVERIFY(c != nullptr);
      const QColor tint = c->OwnGrid().ShownBackground(0, 2).color();  // "Brown
      const QColor base = palette.color(QPalette::Base);
      const QColor text = palette.color(QPalette::Text);
      QVERIFY2(Contrast(text, tint) >= 4.5, name);  // the text still reads on the tint
      QVERIFY2(Contrast(tint, base) >= 1.1, name);  // and the tint shows against the cells
      QVERIFY2(tint != palette.color(QPalette::Highlight), name);
      if (!shots.isEmpty()) {
        c->resize(1040, 330);
        Activate(c);
        c->OwnGrid().setFocus();
        QTest::keyClick(c, Qt::Key_F8);
        QTest::keyClick(c, Qt::Key_F8);
        QTest::qWait(200);
        c->grab().save(shots + QStringLiteral("/screenshot-compare-%1.png").arg(QLatin1String(name)));
      }
      CloseCompareWindows();
    }
    QApplication::setPalette(light);
  }
};

PRX472_TEST_MAIN(CompareTest)
#include "compare_test.moc"
