// The grid's item model under Qt's own model checker: every load, count change, edit, paste,
// cut and fit the window can make, with QAbstractItemModelTester watching each signal the
// model sends and checking the model after it.
#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>

#include <memory>
#include <string>

#include "guitest.h"
#include "prx472u1.h"

using guitest::BoxSeen;
using guitest::Key;
using guitest::OnNextMessageBox;
using guitest::ScratchDir;

// The tests drive the main window by clicks, keys and direct calls on its cells. Many steps have
// no check of their own: a rule the model breaks is caught by the tester while the step runs, so a
// test body that only clicks still tests something.
class ModelTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<Tprx472f1> w_;
  // Declared after w_, so it is destroyed before the window whose model it watches; cleanup keeps
  // the same order.
  std::unique_ptr<QAbstractItemModelTester> tester_;

  grid::CellGrid& Cells() { return w_->sgData->Cells(); }
  void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
  // Takes the column first, as the cells do, while the model's index takes the row first.
  void SelectCell(int col, int row) {
    w_->sgData->setFocus();
    w_->sgData->setCurrentIndex(w_->sgData->model()->index(row, col));
  }

 private slots:
  // Qt Test runs this before each test and each data row, so no shape or text carries over from
  // one to the next.
  void init() {
    guitest::ShowMainWindow(w_);
    // In QtTest mode a broken rule is reported as a failure of the running test.
    tester_ = std::make_unique<QAbstractItemModelTester>(
        w_->sgData->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
  }
  void cleanup() {
    tester_.reset();
    w_.reset();
  }

  void loadsOfEveryShape_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("bytes");
    std::string many;
    for (int i = 0; i < 3000; ++i) many += std::to_string(i) + ",\"q " + std::to_string(i) + "\",x\r\n";
    const QByteArray files[] = {"a,b\nc", "", "\n\n \n", "1,2,3,4,5,6,7,8,9,10,11\nx", "only",
                                "\"a,b\",c\n\nd e f", QByteArray::fromStdString(many)};
    for (const char* button : {"buLoadSGWay", "buLoadLazWay"}) {
      // Restarts for each button; the button's name in front keeps the row names distinct, as in
      // "buLoadSGWay 0" and "buLoadLazWay 0".
      int n = 0;
      for (const QByteArray& file : files) {
        QTest::newRow(QByteArray(button).append(' ').append(QByteArray::number(n++)).constData())
            << QString(button) << file;
      }
    }
  }
  void loadsOfEveryShape() {
    QFETCH(QString, button);
    QFETCH(QByteArray, bytes);
    ScratchDir dir;
    dir.Write("TestDataPRX472.txt", bytes.toStdString());
    auto* load = w_->findChild<QPushButton*>(button);
    // Twice, the second time over what the first left, then the other load over it.
    Click(load);
    Click(load);
    Click(button == "buLoadSGWay" ? w_->buLoadLazWay : w_->buLoadSGWay);
    Click(w_->buAdjColWidth);
  }

  void loadThatFailsLeavesAConsistentModel() {
    ScratchDir dir;  // no data file
    for (QPushButton* load : {w_->buLoadSGWay, w_->buLoadLazWay}) {
      BoxSeen box;
      // Set up before the click, because the box has come and gone by the time Click returns.
      OnNextMessageBox(box, Key(Qt::Key_Return));
      Click(load);
      QVERIFY(box.seen);
    }
  }

  void countChanges() {
    // Growing, shrinking, emptying and bringing the rows back, alone and in the update mode.
    grid::CellGrid& cells = Cells();
    cells.SetCells(1, 1, "kept");
    // Pairs of columns and rows, applied as two separate changes: going from {12, 30} to {3, 2}
    // passes through 3 by 30.
    const int steps[][2] = {{12, 30}, {3, 2}, {3, 0}, {5, 0}, {0, 4}, {2, 4}, {9, 15}, {1, 1}};
    for (const auto& [cols, rows] : steps) {
      cells.SetColCount(cols);
      cells.SetRowCount(rows);
    }
    {
      const grid::UpdateScope update(cells);
      cells.SetRowCount(40);
      cells.SetColCount(6);
      // The last cell of 6 by 40, there only once both counts are set; the cut to 3 columns then
      // drops it.
      cells.SetCells(5, 39, "last");
      cells.SetRowCount(0);
      cells.SetColCount(3);
    }
    // Expects 40 although 0 was the last row count asked for: the rows must be back once the
    // column count has been set after it.
    QCOMPARE(cells.RowCount(), 40);
  }

  void editsTypedAndWritten() {
    QVERIFY(QTest::qWaitForWindowActive(w_.get()));
    SelectCell(2, 3);
    // The key that opens the box is also its first character: "h" and "ello" make "hello", and
    // Backspace leaves "hell".
    QTest::keyClick(w_->sgData, 'h');
    QVERIFY(w_->sgData->Editor() != nullptr);
    QTest::keyClicks(w_->sgData->Editor(), "ello");
    QTest::keyClick(w_->sgData->Editor(), Qt::Key_Backspace);
    QTest::keyClick(w_->sgData->Editor(), Qt::Key_Return);
    QCOMPARE(QString::fromStdString(std::string(Cells().Cells(2, 3))), QStringLiteral("hell"));
    // Written through the model and straight into the cells, the box open meanwhile.
    QVERIFY(w_->sgData->model()->setData(w_->sgData->model()->index(0, 0), "model", Qt::EditRole));
    SelectCell(4, 4);
    QTest::keyClick(w_->sgData, Qt::Key_F2);
    Cells().SetCells(4, 4, "underneath");
    Cells().SetRowCount(3);  // the open box's cell goes away
    // Sent to the grid, not to the editor, since row 4 went when the count fell to 3.
    QTest::keyClicks(w_->sgData, "x");
  }

  void pastesAndCuts_data() {
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<int>("col");
    QTest::addColumn<int>("row");
    QTest::newRow("one cell") << "x" << 0 << 0;
    QTest::newRow("block") << "a\tb\tc\r\nd\te\tf\r\n" << 1 << 1;
    // The grid starts 8 by 10, so from column 6, row 8 only two of the four columns and two of the
    // four lines fit.
    QTest::newRow("past the edges") << "1\t2\t3\t4\r\n5\r\n6\r\n7\r\n" << 6 << 8;
    QTest::newRow("empty") << "" << 3 << 3;
    // Lines of one, four, no and one field.
    QTest::newRow("ragged") << "a\r\n\tb\t\tc\r\n\r\nd" << 0 << 5;
  }
  void pastesAndCuts() {
    QFETCH(QString, clipboard);
    QFETCH(int, col);
    QFETCH(int, row);
    QVERIFY(QTest::qWaitForWindowActive(w_.get()));
    QGuiApplication::clipboard()->setText(clipboard);
    SelectCell(col, row);
    QTest::keyClick(w_->sgData, Qt::Key_V, Qt::ControlModifier);
    // Widens the selection before the cut; the second paste then takes what the cut left on the
    // clipboard.
    QTest::keyClick(w_->sgData, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(w_->sgData, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(w_->sgData, Qt::Key_X, Qt::ControlModifier);
    QTest::keyClick(w_->sgData, Qt::Key_V, Qt::ControlModifier);
    Click(w_->buAdjColWidth);
  }

  void fitsOnEveryShape() {
    grid::CellGrid& cells = Cells();
    Click(w_->buAdjColWidth);  // empty
    cells.SetCells(0, 0, "a rather long text");
    Click(w_->buAdjColWidth);
    cells.SetColCount(0);
    Click(w_->buAdjColWidth);  // no columns
    cells.SetColCount(4);
    cells.SetRowCount(0);
    Click(w_->buAdjColWidth);  // emptied
    {
      const grid::UpdateScope update(cells);  // one change for the view, as a load is
      cells.SetRowCount(5000);
      cells.SetColCount(4);
      // One text in each row, moving through the four columns in turn: row 5 puts "39595" in
      // column 1. The largest product, 4999 * 7919, fits an int.
      for (int r = 0; r < 5000; ++r) cells.SetCells(r % 4, r, std::to_string(r * 7919));
    }
    Click(w_->buAdjColWidth);  // on several threads
  }
};

PRX472_TEST_MAIN(ModelTest)
#include "model_test.moc"
