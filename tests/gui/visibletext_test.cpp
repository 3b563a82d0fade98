// The part of a long cell that the grid lays out: drawn by the grid's delegate it gives the
// same pixels as the stock delegate drawing the whole text, over fonts, scripts, line breaks,
// right-to-left runs and cell sizes; and it is a short start of the text, cut between
// grapheme clusters, where that is what shows.
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTextBoundaryFinder>

#include <memory>
#include <string>

#include "guitest.h"
#include "widgets/stringgrid.h"
#include "widgets/visibletext.h"

using guitest::Q;

namespace {

// Adds whole copies of `piece` until at least `bytes` bytes are there, so a copy is never cut and
// the result may run over: Repeat("word ", 2000) gives 400 copies, exactly 2000 bytes, while a
// 31-byte piece asked for 20000 gives 646 copies, 20026 bytes. An empty `piece` with a nonzero
// `bytes` would loop forever.
std::string Repeat(std::string_view piece, std::size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += piece;
  return out;
}

// The trailing space keeps the copies apart as words when Repeat joins them.
const char* const kHebrew = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D ";  // two words
const char* const kArabic = "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85 ";

// A right-to-left text whose start and end differ, so that drawing the wrong end shows.
std::string Rtl(std::string_view piece, std::size_t bytes) {
  // The start and the end come on top of `bytes`, so the text is always a little longer than asked
  // for.
  return "\xD7\x90\xD7\x91 " + Repeat(piece, bytes) + "\xD7\xAA\xD7\xA9\xD7\xA8\xD7\xA7 \xD7\x93";
}

// The grid, with the options its view paints cells with in reach.
class Grid : public prx472::TStringGrid {
 public:
  using TStringGrid::initViewItemOption;
};

}  // namespace

// One grid, shown once for all the cases, supplies the model index and the view's options. Each
// case puts its bytes in cell (0, 0), and both delegates paint that same cell into images of their
// own.
class VisibleTextTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<Grid> grid_;
  // The reference: Qt's own delegate, which takes the whole text from the model.
  QStyledItemDelegate stock_;

  // Starts from the view's own option, so that palette, alignment and the like are those of a real
  // cell, then replaces what a case varies. The metrics are a field of their own and have to be
  // set along with the font, or they would still describe the grid's.
  QStyleOptionViewItem Option(const QFont& font, QSize size, bool selected) const {
    QStyleOptionViewItem option;
    grid_->initViewItemOption(&option);
    option.rect = QRect(QPoint(0, 0), size);
    option.font = font;
    option.fontMetrics = QFontMetrics(font);
    if (selected) option.state |= QStyle::State_Selected;
    return option;
  }
  // Paints cell (0, 0) into an image of exactly the cell's size. Since the option's rectangle
  // starts at (0, 0), whatever a delegate draws beyond the cell falls outside the image and is not
  // compared.
  QImage Draw(const QAbstractItemDelegate& delegate, const QStyleOptionViewItem& option) const {
    QImage image(option.rect.size(), QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels; without the fill two equal drawings could compare
    // as different.
    image.fill(Qt::white);
    QPainter painter(&image);
    delegate.paint(&painter, option, grid_->model()->index(0, 0));
    return image;
  }

 private slots:
  void initTestCase() {
    grid_ = std::make_unique<Grid>();
    grid_->resize(400, 200);
    grid_->show();
    QVERIFY(QTest::qWaitForWindowExposed(grid_.get()));
  }
  // Frees the widget while the application object still exists, instead of leaving it to this
  // object's destructor.
  void cleanupTestCase() { grid_.reset(); }

  void drawsWhatTheWholeTextDraws_data() {
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("points");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("cell");
    QTest::addColumn<int>("atMost");  // characters the grid may lay out; 0: no bound
    const QSize cell(127, 20);        // the grid's default cell, less its grid line
    const QSize tall(127, 45);        // three lines
    const QSize wide(400, 20);
    auto row = [&](const char* name, const char* family, int points, const std::string& bytes, QSize size,
                   int atMost) {
      QTest::newRow(name) << family << points << QByteArray(bytes.data(), qsizetype(bytes.size())) << size << atMost;
    };
    // 20026 ASCII bytes, so as many characters: the rows that use it with a bound of 400 pass only
    // if the text is really cut.
    const std::string words = Repeat("alpha beta gamma delta epsilon ", 20000);
    row("short text", "DejaVu Sans", 9, "a short text", cell, 0);
    row("ASCII words", "DejaVu Sans", 9, words, cell, 400);
    row("ASCII words, serif 14", "DejaVu Serif", 14, words, cell, 400);
    // The bound is 600 here, not 400, because a cell 400 pixels wide shows more characters than
    // one of 127.
    row("ASCII words, mono, wide cell", "DejaVu Sans Mono", 10, words, wide, 600);
    row("ASCII words, narrow cell", "DejaVu Sans", 9, words, QSize(30, 20), 200);
    // There is no space anywhere in it, so a cut cannot depend on finding the end of a word.
    row("one long word", "DejaVu Sans", 9, std::string(20000, 'i'), cell, 400);
    row("ligatures and kerning", "DejaVu Serif", 12, Repeat("fi ffl AVAWAT To Ta ", 20000), cell, 400);
    row("tabs", "DejaVu Sans", 9, Repeat("a\tbc\t\tdef ", 20000), wide, 600);
    row("combining marks", "DejaVu Sans", 9, Repeat("e\xCC\x81o\xCC\x88\xCC\x84 ", 20000), cell, 600);
    // The letter and all its marks are one grapheme cluster. No cut is possible inside it, so the
    // first one lies far beyond the other rows' bounds and none is set.
    row("a letter with many marks", "DejaVu Sans", 9, "a" + Repeat("\xCC\x81\xCC\xA3", 4000) + words, cell, 0);
    // Characters without width never fill the cell, however many are laid out, so no bound is set.
    row("zero-width spaces", "DejaVu Sans", 9, Repeat("\xE2\x80\x8B", 20000) + words, cell, 0);
    row("CJK", "WenQuanYi Micro Hei", 9, Repeat("\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97", 20000), cell, 400);
    row("CJK in a Latin font", "DejaVu Sans", 9, Repeat("\xE4\xB8\xAD\xE6\x96\x87 abc ", 20000), cell, 400);
    row("emoji and ZWJ sequences", "DejaVu Sans", 9,
        Repeat("\xF0\x9F\x98\x80\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7 ", 20000), cell,
        400);
    // Two code points, four UTF-16 units, make one flag, and no space parts the flags: the cluster
    // check at the end fails for a cut at any length that is not a multiple of four.
    row("flags", "DejaVu Sans", 9, Repeat("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", 20000), cell, 400);
    row("invalid UTF-8", "DejaVu Sans", 9, Repeat("ab\xFF\xE4\xB8 c\xC0\x80 ", 20000), cell, 400);
    row("Hebrew", "DejaVu Sans", 9, Rtl(kHebrew, 30000), cell, 600);
    row("Hebrew with numbers", "DejaVu Sans", 9, Rtl(std::string(kHebrew) + "12.5 % 1999 ", 30000), cell, 600);
    row("Arabic", "DejaVu Sans", 9, Rtl(kArabic, 30000), cell, 600);
    row("Arabic digits", "DejaVu Sans", 9, Rtl("\xD9\xA1\xD9\xA2\xD9\xA3 ", 30000), cell, 600);
    row("Latin then a long Hebrew run", "DejaVu Sans", 9, "abc " + Rtl(kHebrew, 30000), cell, 600);
    row("a long Hebrew run then Latin", "DejaVu Sans", 9, Rtl(kHebrew, 30000) + "! xyz " + words, cell, 600);
    row("Hebrew and Latin words", "DejaVu Sans", 9, Repeat(std::string("abc ") + kHebrew + "12 def ", 20000), cell, 600);
    row("a short Hebrew run early", "DejaVu Sans", 9, "ab " + std::string(kHebrew) + words, cell, 600);
    row("Latin with marks in a Hebrew paragraph", "DejaVu Sans", 9,
        Rtl(std::string(kHebrew) + "(x) ", 30000), cell, 600);
    row("embeddings", "DejaVu Sans", 9, "\xE2\x80\xAB" + std::string("abc ") + kHebrew + "\xE2\x80\xAC" + words, cell, 0);
    // The embedding is never closed, so no later word is back at the paragraph's level, where a
    // cut could go; hence no bound.
    row("an embedding left open", "DejaVu Sans", 9, "\xE2\x80\xAB" + Repeat("abc 123 xyz ", 3000) + "end.", cell, 0);
    // Embeddings, overrides and isolates closed again among words: cut after them, where a
    // left-to-right word follows at the paragraph's level.
    const std::string rle = "\xE2\x80\xAB", lre = "\xE2\x80\xAA", rlo = "\xE2\x80\xAE", pdf = "\xE2\x80\xAC",
                      rli = "\xE2\x81\xA7", fsi = "\xE2\x81\xA8", pdi = "\xE2\x81\xA9", rlm = "\xE2\x80\x8F";
    row("embeddings and isolates closed among words", "DejaVu Sans", 9,
        Repeat(std::string(kHebrew) + "alpha " + rle + "beta" + pdf + " " + rli + "gamma" + pdi + " " + rlm + "12 " + kHebrew,
               20000), cell, 600);
    row("an override and nested ones closed", "DejaVu Sans", 9,
        Repeat(rlo + "abc (x)" + pdf + " " + rle + "a " + lre + kHebrew + " b" + pdf + " c" + pdf + " " + fsi + kHebrew +
                   "abc" + pdi + " word ", 20000), cell, 600);
    row("an isolate that closes an embedding inside it", "DejaVu Sans", 9,
        Repeat(rli + "x " + rle + kHebrew + pdi + " tail " + pdf + " more ", 20000), cell, 600);
    // Four closed copies of 15 bytes each come first, then an isolate that stays open to the end:
    // having met closed ones must not hide the open one.
    row("closed ones, then one left open", "DejaVu Sans", 9,
        Repeat(rle + "beta" + pdf + " abc ", 50) + rli + Repeat("abc 123 " + std::string(kHebrew), 3000), cell, 0);
    row("long first line, more lines", "DejaVu Sans", 9, words + "\nsecond\nthird", cell, 400);
    row("short first line, long second", "DejaVu Sans", 9, "first\n" + words, cell, 400);
    // Only one line fits in 20 pixels of height, and it is 14 characters long, so the bound can be
    // as low as 100.
    row("many lines", "DejaVu Sans", 9, Repeat("a line of text\n", 20000), cell, 100);
    row("line separator", "DejaVu Sans", 9, "first\xE2\x80\xA8" + words, cell, 400);
    row("paragraph separator is no break", "DejaVu Sans", 9, "first\xE2\x80\xA9" + words, cell, 400);
    row("carriage returns", "DejaVu Sans", 9, Repeat("ab\rcd\r\n", 20000), cell, 100);
    row("Hebrew line, then a line starting in Hebrew", "DejaVu Sans", 9,
        std::string(kHebrew) + "!\n" + Rtl(kHebrew, 30000), cell, 600);
    row("Hebrew line, then a line starting in Latin", "DejaVu Sans", 9,
        std::string(kHebrew) + "!\n" + words, cell, 600);
    // Three lines fit in the tall cell, at 400 characters each as in the single-line rows: 1200
    // together. The fourth line does not show.
    row("three lines in a tall cell", "DejaVu Sans", 9, words + "\n" + words + "\n" + words + "\nlast", tall, 1200);
    row("two long lines in a tall cell", "DejaVu Sans", 9, words + "\n" + words, tall, 1200);
  }
  // Compares pictures first, plain and selected, since they prove that nothing visible was lost. A
  // picture cannot tell how much text was laid out, so VisibleText is then called directly for its
  // length and its cut.
  void drawsWhatTheWholeTextDraws() {
    QFETCH(QString, family);
    QFETCH(int, points);
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, cell);
    QFETCH(int, atMost);
    // Qt would quietly substitute another font, and the case would no longer test what its name
    // says.
    if (!QFontDatabase::families().contains(family)) QSKIP("the font is not installed");
    QFont font(family, points);
    const std::string_view view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    grid_->Cells().SetCells(0, 0, view);
    const QString whole = grid_->model()->index(0, 0).data().toString();
    for (const bool selected : {false, true}) {
      const QStyleOptionViewItem option = Option(font, cell, selected);
      const QImage drawn = Draw(*grid_->itemDelegate(), option);
      const QImage expected = Draw(stock_, option);
      // Saved before the check, because a failing QVERIFY2 returns from the function at once.
      if (drawn != expected) {
        drawn.save(QDir::temp().filePath("visibletext-drawn.png"));
        expected.save(QDir::temp().filePath("visibletext-expected.png"));
      }
      QVERIFY2(drawn == expected, selected ? "selected cell" : "plain cell");
      // The edit box goes where it went for the whole text.
      QWidget box;
      QWidget stockBox;
      grid_->itemDelegate()->updateEditorGeometry(&box, option, grid_->model()->index(0, 0));
      stock_.updateEditorGeometry(&stockBox, option, grid_->model()->index(0, 0));
      QCOMPARE(box.geometry(), stockBox.geometry());
    }
    const QString shown = prx472::VisibleText(view, font, cell);
    // size() counts UTF-16 units, not bytes of the cell's text.
    if (atMost > 0) {
      QVERIFY2(shown.size() <= atMost, qPrintable(QStringLiteral("%1 characters laid out").arg(shown.size())));
    }
    // Only a proper start of the text has a cut to look at; a result that is the whole text has
    // none.
    if (whole.startsWith(shown) && shown.size() < whole.size()) {
      // Cut between grapheme clusters.
      QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, whole);
      finder.setPosition(shown.size());
      QVERIFY(finder.isAtBoundary());
    }
  }

  // Text that is short already comes back unchanged, and a cell without width or height gives no
  // size to cut by, so it gets everything. The text is ASCII, so its byte count is also its
  // character count.
  void shortAndOddCellsGetTheWholeText() {
    const std::string text = Repeat("word ", 2000);
    const QFont font = grid_->font();
    QCOMPARE(prx472::VisibleText("tiny", font, QSize(128, 20)), QStringLiteral("tiny"));
    QCOMPARE(prx472::VisibleText(text, font, QSize(0, 20)).size(), qsizetype(text.size()));
    QCOMPARE(prx472::VisibleText(text, font, QSize(128, 0)).size(), qsizetype(text.size()));
  }
};

PRX472_TEST_MAIN(VisibleTextTest)
#include "visibletext_test.moc"
