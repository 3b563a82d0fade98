// The main window: layout, resizing, focus, caption and title, the commands behind the buttons
// and the error report they end in.
#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QScopeGuard>
#include <QScreen>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "guitest.h"
#include "base/errors.h"
#include "prx472u1.h"

using guitest::BoxSeen;
using guitest::Key;
using guitest::OnNextMessageBox;
using guitest::Q;
using guitest::ScratchDir;

namespace {

const QString kAddress = QStringLiteral("http://www.brindlecote.example/lut/lt4Nd.htm");

// Finds a button by its object name, so that a data row can name the one to click; the result is
// null when no button has that name.
QPushButton* Button(Tprx472f1& w, const char* name) {
  return w.findChild<QPushButton*>(QLatin1String(name));
}

// Takes the column first, as CellGrid does, whereas the model's index() takes the row first; the
// tests below use both orders.
QString Cell(const Tprx472f1& w, int col, int row) { return Q(w.sgData->Cells().Cells(col, row)); }

}  // namespace

// Each test function, and each data row of one, gets a new main window from init and loses it in
// cleanup, so no test sees the cells, widths or focus another one left. Error and about boxes are
// answered by a handler set beforehand, because they are modal.
class WindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<Tprx472f1> w_;

  void Show() { guitest::ShowMainWindow(w_); }

 private slots:
  void init() { Show(); }
  void cleanup() { w_.reset(); }

  void controlsSitWhereTheLayoutPutsThem_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");
    QTest::newRow("buLinkToWeb") << "buLinkToWeb" << QRect(8, 8, 336, 25)
                                 << "Click to copy Brindlecote tutorial URL to clipboard";
    QTest::newRow("buQuit") << "buQuit" << QRect(709, 8, 75, 25) << "buQuit";
    // The grid has no caption; the test compares captions only for push buttons, so the empty one
    // here is not looked at.
    QTest::newRow("sgData") << "sgData" << QRect(8, 72, 776, 248) << "";
    QTest::newRow("buLoadSGWay") << "buLoadSGWay" << QRect(8, 40, 232, 25)
                                 << "Load CSV with Brindlecote routine";
    QTest::newRow("buAdjColWidth") << "buAdjColWidth" << QRect(509, 8, 104, 25) << "buAdjColWidth";
    QTest::newRow("buAbout") << "buAbout" << QRect(621, 8, 75, 25) << "buAbout";
    QTest::newRow("buLoadLazWay") << "buLoadLazWay" << QRect(264, 40, 195, 25)
                                  << "Load CSV with Lazarus Routine";
  }
  // The geometries hold only for the initial client size, so that is checked first: at 794 by 328
  // the grid's right edge is 8 + 776 = 784 and its lower edge 72 + 248 = 320.
  void controlsSitWhereTheLayoutPutsThem() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    QCOMPARE(w_->size(), QSize(794, 328));
    auto* control = w_->findChild<QWidget*>(name);
    QVERIFY(control != nullptr);
    QCOMPARE(control->geometry(), geometry);
    if (auto* button = qobject_cast<QPushButton*>(control)) QCOMPARE(button->text(), caption);
  }

  void windowStartsAtItsStoredPlace() {
    QCOMPARE(w_->pos(), QPoint(18, 181));
    QCOMPARE(w_->objectName(), QStringLiteral("prx472f1"));
    // The global pointer has to refer to the window just made, not to one from an earlier test.
    QCOMPARE(prx472f1, w_.get());
  }

  // The bigger size adds 100 pixels each way. Controls anchored to the right move by that much
  // (buQuit from 709 to 809), the grid, anchored to all four sides, grows from 776 by 248 to 876
  // by 348, and the others stay.
  void anchoredControlsFollowTheEdges_data() {
    QTest::addColumn<QSize>("client");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    const QSize bigger(894, 428);
    QTest::newRow("wider buQuit") << bigger << "buQuit" << QRect(809, 8, 75, 25);
    QTest::newRow("wider buAbout") << bigger << "buAbout" << QRect(721, 8, 75, 25);
    QTest::newRow("wider buAdjColWidth") << bigger << "buAdjColWidth" << QRect(609, 8, 104, 25);
    QTest::newRow("grid grows") << bigger << "sgData" << QRect(8, 72, 876, 348);
    QTest::newRow("left button stays") << bigger << "buLinkToWeb" << QRect(8, 8, 336, 25);
    QTest::newRow("load button stays") << bigger << "buLoadSGWay" << QRect(8, 40, 232, 25);
    QTest::newRow("other load button stays") << bigger << "buLoadLazWay" << QRect(264, 40, 195, 25);
    QTest::newRow("taller only") << QSize(794, 428) << "buQuit" << QRect(709, 8, 75, 25);
    // Too small for the grid: its size stops at 0, the buttons may overlap.
    QTest::newRow("tiny grid") << QSize(10, 20) << "sgData" << QRect(8, 72, 0, 0);
    // 784 pixels narrower than at the start, the button's left edge is 709 - 784 = -75: a position
    // may go negative. The grid's width would be 776 - 784 = -8, which is why it stops at 0.
    QTest::newRow("tiny buQuit") << QSize(10, 20) << "buQuit" << QRect(-75, 8, 75, 25);
  }
  void anchoredControlsFollowTheEdges() {
    QFETCH(QSize, client);
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    w_->resize(client);
    // The window system may carry out the resize later, so the size is awaited before the children
    // are measured.
    QTRY_COMPARE(w_->size(), client);
    QCOMPARE(w_->findChild<QWidget*>(name)->geometry(), geometry);
  }

  // Shrinking by 494 by 228 pixels puts buQuit at 215 and leaves the grid 282 by 20. Growing back
  // must give the first geometry to the pixel, without an error that builds up over resizes.
  void resizingBackRestoresTheLayout() {
    w_->resize(300, 100);
    QTRY_COMPARE(w_->width(), 300);
    w_->resize(794, 328);
    QTRY_COMPARE(w_->width(), 794);
    QCOMPARE(w_->sgData->geometry(), QRect(8, 72, 776, 248));
    QCOMPARE(w_->buQuit->geometry(), QRect(709, 8, 75, 25));
  }

  void focusStartsOnQuitAndTabVisitsTheControlsInOrder() {
    // Without an active window focusWidget() may be null, and the key clicks below would have no
    // target.
    QVERIFY(QTest::qWaitForWindowActive(w_.get()));
    QCOMPARE(QApplication::focusWidget(), w_->buQuit);
    QStringList visited;
    // Seven controls, seven Tabs: each goes to the widget that has the focus at that moment, and
    // the last one must come round to buQuit, where the test started.
    for (int i = 0; i < 7; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      visited << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(visited, QStringList({"sgData", "buLoadSGWay", "buAdjColWidth", "buAbout",
                                   "buLoadLazWay", "buLinkToWeb", "buQuit"}));
  }

  void tabLeavesTheGridAlsoFromAnOpenEditBox() {
    QVERIFY(QTest::qWaitForWindowActive(w_.get()));
    w_->sgData->setFocus();
    QTest::keyClick(w_->sgData, Qt::Key_F2);
    QVERIFY(w_->sgData->Editor() != nullptr);
    // Sent to the focused widget, not to the grid: with the edit box open the box gets the key
    // first, and it must still lead out of the grid instead of to the next cell.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTRY_COMPARE(QApplication::focusWidget(), w_->buLoadSGWay);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), w_->sgData);
  }

  void enterOrSpaceClicksTheFocusedButton_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
    QTest::newRow("Space") << int(Qt::Key_Space);
  }
  void enterOrSpaceClicksTheFocusedButton() {
    QFETCH(int, key);
    QVERIFY(QTest::qWaitForWindowActive(w_.get()));
    // Checked separately, because keyClick delivers the key to the button it is given, whether or
    // not that button has the focus.
    QCOMPARE(QApplication::focusWidget(), w_->buQuit);
    QSignalSpy clicks(w_->buQuit, &QPushButton::clicked);
    QTest::keyClick(w_->buQuit, Qt::Key(key));
    // Exactly one: a key handled both by the button and by the window would count twice.
    QCOMPARE(clicks.count(), 1);
    QTRY_VERIFY(!w_->isVisible());  // quit closes the window
  }

  void captionAndTitle() {
    QCOMPARE(w_->windowTitle(), QStringLiteral("PRX472- Load CSV into StringGrid- ver: 1 Oct 16"));
    QCOMPARE(prx472::ApplicationTitle(), QStringLiteral("PRX472"));
    // Task bars that show a window's icon name show the application title.
    QCOMPARE(w_->windowIconText(), QStringLiteral("PRX472"));
  }

  void gridStartsEightByTenEmptyAndEditable() {
    const grid::CellGrid& cells = w_->sgData->Cells();
    QCOMPARE(cells.ColCount(), 8);
    QCOMPARE(cells.RowCount(), 10);
    QCOMPARE(cells.FixedRows(), 0);
    for (int col = 0; col < 8; ++col) QCOMPARE(w_->sgData->columnWidth(col), 128);
    QVERIFY(w_->sgData->model()->flags(w_->sgData->model()->index(0, 0)) & Qt::ItemIsEditable);
  }

  // The first load keeps the blank line as a row (3 rows), trims the blanks around b and leaves
  // "New York" in one cell. The second drops the blank line (2 rows) and also splits at spaces, so
  // New, York and x fill three columns. The model's counts are checked next to the cells' own,
  // since the view draws from the model.
  void loadButtonsFillTheGridEachTheirWay() {
    ScratchDir dir;
    // A blank second line and blanks around fields: the two loads treat them differently.
    dir.Write("TestDataPRX472.txt", "a, b ,c\n\nNew York,x\n");
    QTest::mouseClick(w_->buLoadSGWay, Qt::LeftButton);
    const grid::CellGrid& cells = w_->sgData->Cells();
    QCOMPARE(cells.RowCount(), 3);
    QCOMPARE(cells.ColCount(), 7);
    QCOMPARE(Cell(*w_, 1, 0), QStringLiteral("b"));
    QCOMPARE(Cell(*w_, 0, 2), QStringLiteral("New York"));
    QCOMPARE(w_->sgData->model()->rowCount(), 3);
    QCOMPARE(w_->sgData->model()->index(0, 2).data().toString(), QStringLiteral("c"));

    QTest::mouseClick(w_->buLoadLazWay, Qt::LeftButton);
    QCOMPARE(cells.RowCount(), 2);
    QCOMPARE(cells.ColCount(), 3);
    QCOMPARE(Cell(*w_, 0, 1), QStringLiteral("New"));
    QCOMPARE(Cell(*w_, 1, 1), QStringLiteral("York"));
    QCOMPARE(Cell(*w_, 2, 1), QStringLiteral("x"));
    QCOMPARE(w_->sgData->model()->columnCount(), 3);
  }

  // The first load leaves two columns, so column 1 survives with its 40 pixels while column 6 is
  // dropped. The second load brings column 6 back, and it must start at the default 128, not at a
  // remembered width.
  void loadKeepsFittedWidthsOfRemainingColumns() {
    ScratchDir dir;
    dir.Write("TestDataPRX472.txt", "a,b\n");
    w_->sgData->Cells().SetColWidths(1, 40);
    QCOMPARE(w_->sgData->columnWidth(1), 40);
    QTest::mouseClick(w_->buLoadLazWay, Qt::LeftButton);
    QCOMPARE(w_->sgData->columnWidth(1), 40);
    QTest::mouseClick(w_->buLoadSGWay, Qt::LeftButton);
    QCOMPARE(w_->sgData->columnWidth(1), 40);
    QCOMPARE(w_->sgData->columnWidth(6), 128);
  }

  void fittingMeasuresTheTextBeingTyped() {
    QVERIFY(QTest::qWaitForWindowActive(w_.get()));
    w_->sgData->setFocus();
    w_->sgData->setCurrentIndex(w_->sgData->model()->index(9, 1));  // the last row
    // This key opens the edit box and is its first character; with the 25 typed next the box holds
    // the 26 that are measured below.
    QTest::keyClick(w_->sgData, 'W');
    QTest::keyClicks(w_->sgData->Editor(), "WWWWWWWWWWWWWWWWWWWWWWWWW");
    QVERIFY(w_->sgData->Editor() != nullptr);
    // The handler is called directly, since a mouse click could move the focus to the button and
    // close the box before the fit.
    w_->buAdjColWidthClick(w_->buAdjColWidth);  // with the box still open
    const int typed = QFontMetrics(w_->sgData->font()).horizontalAdvance(QString(26, 'W'));
    // The text's advance plus 8 pixels. The view and the CellGrid each report a width, and the two
    // must agree.
    QCOMPARE(w_->sgData->columnWidth(1), typed + 8);
    QCOMPARE(w_->sgData->Cells().ColWidths(1), typed + 8);
    // A column without text keeps its width.
    QCOMPARE(w_->sgData->columnWidth(0), 128);
    const int rowHeight = w_->sgData->rowHeight(0);
    QTest::mouseClick(w_->buAdjColWidth, Qt::LeftButton);  // twice gives the same
    QCOMPARE(w_->sgData->columnWidth(1), typed + 8);
    QCOMPARE(w_->sgData->rowHeight(0), rowHeight);
  }

  void fitErrorOnAWorkerThreadShowsTheReportAndKeepsTheWidths() {
    // Enough rows for the fit to cut them into parts for several threads; memory runs out on
    // one of the grid's helper threads, not on the window's own.
    grid::CellGrid& cells = w_->sgData->Cells();
    cells.SetRowCount(20000);
    for (int r = 0; r < cells.RowCount(); ++r) cells.SetCells(r % 8, r, "row " + std::to_string(r));
    // Away from the default 128, so that the check after the failure shows this width was kept,
    // and the last check shows that a later fit changed it.
    cells.SetColWidths(2, 40);
    std::vector<int> before;
    for (int c = 0; c < cells.ColCount(); ++c) before.push_back(w_->sgData->columnWidth(c));
    const std::thread::id windowThread = std::this_thread::get_id();
    // Atomic because a helper thread sets it while the window's thread reads it. The tuning's
    // function refers to it, so it has to live until that tuning is replaced at the end of the
    // test.
    std::atomic<bool> failed{false};
    grid::ParallelTuning tuning;
    tuning.maxThreads = 4;
    // Runs on whichever thread takes a part: a helper fails at once, and the window's own thread
    // waits for that.
    tuning.beforePart = [&](std::size_t) {
      if (std::this_thread::get_id() != windowThread) {
        failed = true;
        throw std::bad_alloc();
      }
      // Without the wait the window's thread could finish all the parts before a helper gets one,
      // and nothing would fail. It ends as soon as a helper has thrown, or after 20000 waits of
      // 100 microseconds, at least 2 seconds, so a missing helper cannot hang the test.
      for (int i = 0; i < 20000 && !failed; ++i) std::this_thread::sleep_for(std::chrono::microseconds(100));
    };
    w_->sgData->SetWorkerTuning(std::move(tuning));
    BoxSeen box;
    // Has to be set before the click: the box is modal, so the click does not return until
    // something has closed it. The same order holds in the other tests with a box.
    OnNextMessageBox(box, Key(Qt::Key_Return));
    QTest::mouseClick(w_->buAdjColWidth, Qt::LeftButton);
    // Shows that the error came from a helper; otherwise the checks below would prove nothing
    // about crossing threads.
    QVERIFY(failed.load());
    QVERIFY(box.seen);
    QCOMPARE(box.text, QStringLiteral("Out of memory.\n\n"
                                      "Press OK to ignore and risk data corruption.\n"
                                      "Press Cancel to kill the program."));
    QVERIFY(w_->isVisible());
    // No column may have changed, in the view or in the CellGrid: a fit that fails partway must
    // not apply the widths it had already found.
    for (int c = 0; c < cells.ColCount(); ++c) {
      QCOMPARE(w_->sgData->columnWidth(c), before[static_cast<std::size_t>(c)]);
      QCOMPARE(cells.ColWidths(c), before[static_cast<std::size_t>(c)]);
    }
    // The next fit, on a sound pool, works.
    w_->sgData->SetWorkerTuning({});
    QTest::mouseClick(w_->buAdjColWidth, Qt::LeftButton);
    QVERIFY(w_->sgData->columnWidth(2) > 40);
  }

  void missingFileShowsTheErrorReportAndOkGoesOn_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("dismissKey");
    QTest::newRow("own load, Enter") << "buLoadSGWay" << int(Qt::Key_Return);
    QTest::newRow("built-in load, Enter") << "buLoadLazWay" << int(Qt::Key_Return);
  }
  void missingFileShowsTheErrorReportAndOkGoesOn() {
    QFETCH(QString, button);
    QFETCH(int, dismissKey);
    ScratchDir dir;  // empty: no data file
    // A mark in the grid: opening the file has to fail before anything is cleared or resized.
    w_->sgData->Cells().SetCells(3, 4, "kept");
    BoxSeen box;
    OnNextMessageBox(box, Key(Qt::Key(dismissKey)));
    // The temporary byte array lives until the end of the whole statement, so the pointer stays
    // valid during the click.
    QTest::mouseClick(Button(*w_, button.toLatin1().constData()), Qt::LeftButton);
    QVERIFY(box.seen);
    QCOMPARE(box.title, QStringLiteral("PRX472"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.text, QStringLiteral("Unable to open file \"TestDataPRX472.txt\".\n\n"
                                      "Press OK to ignore and risk data corruption.\n"
                                      "Press Cancel to kill the program."));
    QCOMPARE(box.buttons.size(), 2);
    QVERIFY(box.buttons.contains("&OK"));
    QVERIFY(box.buttons.contains("Cancel"));
    QCOMPARE(box.defaultButton, QStringLiteral("&OK"));
    // Escape means Cancel, which ends the program, whereas Enter takes the default OK; so the data
    // rows dismiss the box with Enter only.
    QCOMPARE(box.escapeButton, QStringLiteral("Cancel"));
    // OK: the program goes on with the grid as it was.
    QVERIFY(w_->isVisible());
    QCOMPARE(Cell(*w_, 3, 4), QStringLiteral("kept"));
    QCOMPARE(w_->sgData->Cells().ColCount(), 8);
    QCOMPARE(w_->sgData->Cells().RowCount(), 10);
  }

  void errorReportAlsoCatchesEventHandlerErrors() {
    // An error escaping any event handler, not only a button's, reaches the same report.
    BoxSeen box;
    OnNextMessageBox(box, Key(Qt::Key_Return));
    // Needs no Q_OBJECT, as it only overrides a virtual function and has no signals or slots.
    struct Throwing : QObject {
      bool event(QEvent*) override { throw grid::EFOpenError::ForFile("x"); }
    } target;
    QEvent event(QEvent::User);
    // sendEvent delivers at once through the application's notify(), the way real events go, and
    // does not take ownership, so the event can be on the stack. When it returns, the box has been
    // shown and closed.
    QCoreApplication::sendEvent(&target, &event);
    QVERIFY(box.seen);
    QVERIFY(box.text.startsWith(QStringLiteral("Unable to open file \"x\".\n\n")));
  }

  void aboutBoxShowsTheTitleTextAndOneButton_data() {
    QTest::addColumn<int>("dismissKey");
    QTest::newRow("Esc") << int(Qt::Key_Escape);
    QTest::newRow("Enter") << int(Qt::Key_Return);
  }
  void aboutBoxShowsTheTitleTextAndOneButton() {
    QFETCH(int, dismissKey);
    QVERIFY(QTest::qWaitForWindowActive(w_.get()));
    BoxSeen box;
    OnNextMessageBox(box, Key(Qt::Key(dismissKey)));
    QTest::mouseClick(w_->buAbout, Qt::LeftButton);
    QVERIFY(box.seen);
    QCOMPARE(box.title, QStringLiteral("PRX472"));
    QCOMPARE(box.icon, QMessageBox::NoIcon);
    QCOMPARE(box.text, QStringLiteral("This is one of many applications available from "
                                      "http://www.brindlecote.example/Lut/\n"
                                      "... a collection of Lazarsus and Delphi tutorials."));
    QCOMPARE(box.buttons, QStringList{"&OK"});
    QCOMPARE(box.defaultButton, QStringLiteral("&OK"));
    // With a single button, Escape and Enter both end in OK; each has its data row.
    QCOMPARE(box.escapeButton, QStringLiteral("&OK"));
    // Closing the box must hand the focus back to the button that opened it; the window system may
    // do that a little later.
    QTRY_COMPARE(QApplication::focusWidget(), w_->buAbout);
  }

  // What the box draws, not only the text it was given: two lines, each whole, in any font
  // size. Qt's message box would wrap a line wider than about 500 pixels.
  void aboutBoxDrawsTwoWholeLines_data() {
    QTest::addColumn<int>("pointSize");
    // 0 leaves the application's font as it is, see the test for `pointSize > 0`.
    for (int size : {0, 8, 10, 12, 16, 20}) {
      QTest::newRow(size == 0 ? "default font" : qPrintable(QString("%1 pt").arg(size))) << size;
    }
  }
  void aboutBoxDrawsTwoWholeLines() {
    QFETCH(int, pointSize);
    const QFont before = QApplication::font();
    QFont font = before;
    if (pointSize > 0) font.setPointSize(pointSize);
    QApplication::setFont(font);
    // Restores the font also when a check fails and returns early, so the tests that follow are
    // not measured in it.
    const auto restore = qScopeGuard([&] { QApplication::setFont(before); });
    QVERIFY(QTest::qWaitForWindowActive(w_.get()));
    // Starting values that fail by themselves: if the label is not found, `wraps` stays true,
    // `fitsScreen` stays false and the height check compares 0 < 0.
    int lineWidth = 0, lineSpacing = 0, labelWidth = 0, labelHeight = 0;
    bool wraps = true, fitsScreen = false;
    BoxSeen box;
    OnNextMessageBox(box, [&](QMessageBox& shown) {
      // The object name Qt gives to the text label inside a QMessageBox.
      const auto* label = shown.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
      if (label != nullptr) {
        const QFontMetrics metrics(label->font());
        lineWidth = metrics.horizontalAdvance(shown.text().section('\n', 0, 0));
        // The box lays itself out as it is shown, later on a busy machine: give it a second to
        // reach its width before it is measured.
        (void)QTest::qWaitFor([&] { return label->width() >= lineWidth; }, 1000);  // checked below
        lineSpacing = metrics.lineSpacing();
        labelWidth = label->width();
        labelHeight = label->height();
        wraps = label->wordWrap();
        fitsScreen = shown.screen()->availableGeometry().width() >= shown.frameGeometry().width();
      }
      // Outside the check for the label, since the box must be closed in either case or the click
      // that opened it would never return.
      QTest::keyClick(&shown, Qt::Key_Return);
    });
    QTest::mouseClick(w_->buAbout, Qt::LeftButton);
    QVERIFY(box.seen);
    QVERIFY2(labelWidth >= lineWidth,
             qPrintable(QString("label %1 px wide, first line %2 px").arg(labelWidth).arg(lineWidth)));
    // Two lines and some margin stay below three line heights; a third line, made by wrapping,
    // would not.
    QVERIFY2(labelHeight < 3 * lineSpacing,
             qPrintable(QString("label %1 px high, line %2 px").arg(labelHeight).arg(lineSpacing)));
    QVERIFY(!wraps);
    QVERIFY(fitsScreen);
  }

  // The text itself separates its two lines with a carriage return, while the box is seen to hold
  // a line feed in the same place, so the break is converted on the way to the box.
  void aboutTextHoldsOneCarriageReturn() {
    const std::string text = prx472::AboutText();
    QCOMPARE(std::count(text.begin(), text.end(), '\r'), 1);
    QCOMPARE(std::count(text.begin(), text.end(), '\n'), 0);
  }

  void linkButtonPutsExactlyTheAddressOnTheClipboard_data() {
    QTest::addColumn<QString>("before");
    QTest::newRow("text") << "something else\r\n";
    // An empty text stands for an image as the clipboard's earlier content.
    QTest::newRow("image") << "";
  }
  void linkButtonPutsExactlyTheAddressOnTheClipboard() {
    QFETCH(QString, before);
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (before.isEmpty()) {
      QImage image(4, 4, QImage::Format_RGB32);
      image.fill(Qt::red);
      clipboard->setImage(image);
    } else {
      clipboard->setText(before);
    }
    QTest::mouseClick(w_->buLinkToWeb, Qt::LeftButton);
    QCOMPARE(clipboard->text(), kAddress);
    // Setting the address has to replace the clipboard's content as a whole; an image left beside
    // the text could be pasted in its place.
    QVERIFY(!clipboard->mimeData()->hasImage());
  }

  // The cell is changed first, so that there would be something to ask about. Unlike the key test
  // above, this one expects the window to be hidden as soon as the click returns.
  void quitClosesWithoutAQuestionAlsoAfterEdits() {
    w_->sgData->Cells().SetCells(0, 0, "edited");
    QTest::mouseClick(w_->buQuit, Qt::LeftButton);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    QVERIFY(!w_->isVisible());
  }
};

PRX472_TEST_MAIN(WindowTest)
#include "window_test.moc"
