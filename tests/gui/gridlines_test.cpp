// The grid lines at the screen's scale (QT_SCALE_FACTOR, set by the test's command): every line
// is as wide as every other in device pixels, as wide as a table view draws them.
#include <QApplication>
#include <QImage>
#include <QScrollBar>

#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

#include "guitest.h"
#include "widgets/stringgrid.h"

using prx472::TStringGrid;

namespace {

constexpr QRgb kSilver = qRgb(192, 192, 192);

// The runs of silver pixels along a row (or a column) of the image: their widths.
std::vector<int> LineWidths(const QImage& image, bool alongRow, int at) {
  std::vector<int> widths;
  const int n = alongRow ? image.width() : image.height();
  int run = 0;
  for (int i = 0; i < n; ++i) {
    const QRgb px = alongRow ? image.pixel(i, at) : image.pixel(at, i);
    if (qRed(px) == qRed(kSilver) && qGreen(px) == qGreen(kSilver) && qBlue(px) == qBlue(kSilver)) {
      ++run;
    } else if (run > 0) {
      widths.push_back(run);
      run = 0;
    }
  }
  if (run > 0) widths.push_back(run);
  return widths;
}

}  // namespace

class GridLinesTest : public QObject {
  Q_OBJECT

 private slots:
  void linesAreEven_data() {
    QTest::addColumn<bool>("rightToLeft");
    QTest::newRow("left to right") << false;
    QTest::newRow("right to left") << true;
  }
  void linesAreEven() {
    QFETCH(bool, rightToLeft);
    TStringGrid grid;
    if (rightToLeft) grid.setLayoutDirection(Qt::RightToLeft);
    grid.resize(700, 400);
    grid.Cells().SetColCount(9);
    grid.Cells().SetRowCount(30);
    for (int c = 0; c < 9; ++c) grid.Cells().SetColWidths(c, 61 + 3 * c);
    guitest::ShowFocused(grid);
    QCoreApplication::processEvents();
    grid.setCurrentIndex({});
    grid.clearSelection();
    QTest::qWait(20);
    const QImage image = grid.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal ratio = grid.devicePixelRatioF();
    QCOMPARE(image.width(), qRound(grid.viewport()->width() * ratio));
    // Across the cells of the third row, and down the cells of the third column.
    const int y = qRound(grid.visualRect(grid.model()->index(2, 0)).center().y() * ratio);
    const int x = qRound(grid.visualRect(grid.model()->index(0, 2)).center().x() * ratio);
    for (const auto& [alongRow, at, lines] : {std::tuple{true, y, 9}, std::tuple{false, x, 12}}) {
      const std::vector<int> widths = LineWidths(image, alongRow, at);
      QVERIFY2(int(widths.size()) >= lines, qPrintable(QStringLiteral("%1 lines").arg(widths.size())));
      std::map<int, int> seen;
      for (const int w : widths) ++seen[w];
      // As wide as a table view's: the scale rounded down, at least one.
      const int expected = std::max(1, int(ratio));
      QVERIFY2(seen.size() == 1 && seen.begin()->first == expected,
               qPrintable(QStringLiteral("line widths at scale %1 (%2): %3 different, the widest %4 device pixels")
                              .arg(ratio).arg(alongRow ? "across" : "down").arg(seen.size()).arg(seen.rbegin()->first)));
    }
  }
};

PRX472_TEST_MAIN(GridLinesTest)
#include "gridlines_test.moc"
