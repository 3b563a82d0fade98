// The grid's own edit box against QLineEdit, the box it stands in for on long texts: the same
// keys and clicks given to both must leave the same text, caret and selection, on texts short
// enough to be laid out whole and on texts long enough to be laid out in windows; both draw the
// same pixels; and a box with a long text draws what a box with only the part in view draws.
// And the grid's box as a whole (a QLineEdit that hands over to the own box when its text grows
// long) against one QLineEdit, keys crossing that length both ways.
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTextCharFormat>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "guitest.h"
#include "widgets/celleditor.h"
#include "widgets/stringgrid.h"

using guitest::Q;

namespace {

// One key press as both boxes get it. A typed character has Qt::Key_unknown and its text, so that
// the text alone decides what is inserted; a command such as Ctrl+X has a key and modifiers and an
// empty text.
struct Key {
  Qt::Key key;
  Qt::KeyboardModifiers mods;
  QString text;
};

// The pool the random walk draws from, built at the first call and then shared. It has 40 entries,
// each drawn about equally often. The order matters as well as the content: a seed picks entries
// by index, so adding or moving one changes the walk of every row.
const std::vector<Key>& Keys() {
  static const std::vector<Key> keys = [] {
    std::vector<Key> k;
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    for (const Qt::KeyboardModifiers m : {none, shift, ctrl, shift | ctrl}) {
      // Left and Right stand here twice, so each is drawn twice as often as Home or End. Otherwise
      // the caret would sit at the ends of the text for too much of the walk.
      for (const Qt::Key key : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Left, Qt::Key_Right, Qt::Key_Home, Qt::Key_End}) {
        k.push_back({key, m, {}});
      }
    }
    for (const Qt::KeyboardModifiers m : {none, ctrl}) {
      k.push_back({Qt::Key_Backspace, m, {}});
      k.push_back({Qt::Key_Delete, m, {}});
    }
    // The escapes are UTF-8 characters of two, three, four and two bytes. The four-byte one takes
    // two QString units, and the last is a combining mark that joins the character before it, so
    // byte offsets, caret positions and visible characters all count differently.
    for (const char* t : {"a", "Z", " ", ",", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\xCC\x81"}) {
      k.push_back({Qt::Key_unknown, none, QString::fromUtf8(t)});
    }
    k.push_back({Qt::Key_A, ctrl, {}});
    k.push_back({Qt::Key_C, ctrl, {}});
    k.push_back({Qt::Key_X, ctrl, {}});
    k.push_back({Qt::Key_V, ctrl, {}});
    return k;
  }();
  return keys;
}

// Appends whole pieces until there are at least that many bytes, so no character is cut and the
// result may run over: Repeat("ime ", 10) gives 12 bytes. Zero bytes give an empty string. The
// piece must not be empty, or the loop would not end.
std::string Repeat(std::string_view piece, std::size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += piece;
  return out;
}

// sendEvent delivers at once and straight to the target, whether or not it has the focus, so the
// box can be compared as soon as this returns. The boxes in these tests take no focus, which a key
// sent through the window would need.
void Send(QWidget* target, const Key& key) {
  QKeyEvent press(QEvent::KeyPress, key.key, key.mods, key.text);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key.key, key.mods, key.text);
  QApplication::sendEvent(target, &release);
}

// For failure messages: a typed character in quotes, any other key as its shortcut is written,
// such as "Ctrl+X".
QString Name(const Key& key) {
  if (!key.text.isEmpty()) return QStringLiteral("\"%1\"").arg(key.text);
  return QKeySequence(key.key | key.mods).toString();
}

}  // namespace

// Qt Test runs init() and cleanup() around each test function and each of its data rows, so every
// row starts with a new window, a new QLineEdit as the reference and a new box. Most tests give
// both the same text through Fill(), send both the same input and compare them.
class CellEditorTest : public QObject {
  Q_OBJECT

 private:
  // Owns the two boxes below through Qt's parent and child link. The plain pointers are valid from
  // init() until cleanup() and must not be deleted.
  std::unique_ptr<QWidget> window_;
  QLineEdit* line_ = nullptr;
  prx472::CellEditor* box_ = nullptr;
  // Kept up to date from the box's changes alone, as the grid's cell is.
  std::string shadow_;

  // A new text for the box, as the grid gives it one.
  void SetBox(const QString& text) {
    // The copy is taken from the box after setText and not from the argument, because the box may
    // hold other bytes than it was given. From here on the slot connected in init() alone changes
    // it.
    box_->setText(text);
    shadow_ = std::string(box_->Bytes());
  }
  void Fill(const QString& text) {
    line_->setText(text);
    SetBox(text);
  }
  // The state both boxes must agree on.
  void ExpectSame(const QString& after) {
    // The texts can be 40000 bytes long, so on a difference a short piece is logged: up to 30
    // units, starting 10 before the first one that differs. A difference at 25 shows the text from
    // 15 on; one at 4 shows it from 0, as the start may not go below zero.
    if (box_->text() != line_->text()) {
      qsizetype at = 0;
      while (at < box_->text().size() && at < line_->text().size() && box_->text().at(at) == line_->text().at(at)) ++at;
      qWarning() << "differ at" << at << box_->text().mid(std::max<qsizetype>(0, at - 10), 30)
                 << line_->text().mid(std::max<qsizetype>(0, at - 10), 30);
    }
    // A failed QVERIFY2 returns from this function and not from the test that called it. Callers
    // that loop therefore ask QTest::currentTestFailed() after each call, or they would go on with
    // boxes that already differ.
    QVERIFY2(box_->text() == line_->text(), qPrintable(after + ": the texts differ"));
    QVERIFY2(box_->cursorPosition() == line_->cursorPosition(),
             qPrintable(after + QStringLiteral(": caret %1, QLineEdit's %2").arg(box_->cursorPosition()).arg(line_->cursorPosition())));
    QVERIFY2(box_->selectedText() == line_->selectedText(), qPrintable(after + ": the selections differ"));
    // The selected text alone does not tell which of two equal words is selected; the start does.
    QVERIFY2(box_->selectionStart() == line_->selectionStart(), qPrintable(after + ": the selection starts differ"));
    // Compared as bytes: a change reported with a wrong offset or length leaves the shadow
    // different from the box even where the box itself is right.
    QVERIFY2(shadow_ == box_->Bytes(), qPrintable(after + ": the changes told do not add up to the text"));
  }
  // Grabbing paints the widget, and a QLineEdit moves its scroll position when it paints, so some
  // tests call this for the paint and drop the picture. One pixel format for both lets the images
  // be compared directly.
  QImage Image(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_RGB32); }

 private slots:
  void init() {
    window_ = std::make_unique<QWidget>();
    window_->resize(300, 80);
    line_ = new QLineEdit(window_.get());
    line_->setFrame(false);
    // QLineEdit stops at 32767 characters by default and would cut the long texts of these tests.
    line_->setMaxLength(std::numeric_limits<int>::max());
    // Both boxes have the same size and no frame is drawn around this one, so pictures can be
    // compared pixel by pixel and one x position means the same place in both.
    line_->setGeometry(0, 0, 127, 20);
    box_ = new prx472::CellEditor(window_.get());
    box_->setGeometry(0, 30, 127, 20);
    shadow_.clear();
    // Applies each reported change to the shadow as a caller that keeps its own copy would.
    // Offsets and lengths are in bytes, and the inserted bytes are read from the box's new text.
    // Typing x over the bc of abcd is at 1, removed 2, inserted 1, and makes axd.
    connect(box_, &prx472::CellEditor::textEdited, box_, [this] {
      const prx472::CellEditor::Change change = box_->LastChange();
      // The first condition keeps the subtraction in the second from wrapping below zero. Adding
      // at and removed instead could overflow and let a bad change through to replace().
      QVERIFY(change.at <= shadow_.size() && change.removed <= shadow_.size() - change.at);
      shadow_.replace(change.at, change.removed, box_->Bytes().substr(change.at, change.inserted));
    });
    // Neither takes the focus, so that neither draws a blinking caret in the pictures.
    line_->setFocusPolicy(Qt::NoFocus);
    box_->setFocusPolicy(Qt::NoFocus);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }
  void cleanup() { window_.reset(); }

  void sameKeysSameResultAsQLineEdit_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("seed");
    auto row = [](const char* name, const std::string& text, int seed) {
      QTest::newRow(name) << QByteArray(text.data(), qsizetype(text.size())) << seed;
    };
    row("empty", "", 1);
    row("words", "The quick brown fox, jumps over the lazy dog.", 2);
    row("marks and emoji", Repeat("e\xCC\x81 \xF0\x9F\x98\x80x \xF0\x9F\x87\xAB\xF0\x9F\x87\xB7 ", 200), 3);
    row("CJK", Repeat("\xE4\xB8\xAD\xE6\x96\x87 abc ", 100), 4);
    // Right to left: Left goes on in the text and Right back, as they look.
    row("Hebrew", "\xD7\x90\xD7\x91\xD7\x92\xD7\x93 \xD7\x94\xD7\x95\xD7\x96, \xD7\x97\xD7\x98\xD7\x99", 8);
    row("Hebrew then Latin", Repeat("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D abc ", 30), 9);
    // Past the length the box lays out whole.
    row("long words", Repeat("alpha beta, gamma. delta ", 40000), 5);
    row("long marks and emoji", Repeat("e\xCC\x81 \xF0\x9F\x98\x80x \xF0\x9F\x87\xAB\xF0\x9F\x87\xB7 ", 40000), 6);
    // One run of letters with no space or comma in it, so a window in a long text cannot count on
    // a word boundary to start or end at.
    row("long word", std::string(40000, 'w'), 7);
  }
  void sameKeysSameResultAsQLineEdit() {
    QFETCH(QByteArray, text);
    QFETCH(int, seed);
    Fill(QString::fromUtf8(text));
    ExpectSame("setText");
    // The seed is fixed for each row and the generator's output is set by the C++ standard, so a
    // failing walk repeats exactly.
    std::mt19937 rng(static_cast<unsigned>(seed));
    const std::vector<Key>& keys = Keys();
    QStringList done;
    for (int i = 0; i < 400; ++i) {
      const Key& key = keys[rng() % keys.size()];
      done << Name(key);
      // Keeps the last eight keys, which ExpectSame() prints on a failure.
      if (done.size() > 8) done.removeFirst();
      // The clipboard is shared by both boxes. It is set before each of the two sends, so a paste
      // inserts the same text in both and what the first box copied does not reach the second.
      QGuiApplication::clipboard()->setText(QStringLiteral("clip%1").arg(i));
      Send(line_, key);
      const QString lineClip = QGuiApplication::clipboard()->text();
      QGuiApplication::clipboard()->setText(QStringLiteral("clip%1").arg(i));
      Send(box_, key);
      // After a copy or cut this compares what the boxes put on the clipboard. After a key that
      // leaves it alone, both sides are still the text set above.
      QCOMPARE(QGuiApplication::clipboard()->text(), lineClip);
      ExpectSame(done.join(' '));
      if (QTest::currentTestFailed()) return;
    }
  }

  // A script of steps: "type:<text>" (a key a character), "paste:<bytes>" (Ctrl+V of that
  // many bytes of words), "commit:<bytes>" (an input method's commit of as many, which no key
  // announces), or a key sequence ("Shift+Home", "Ctrl+X").
  void gridBoxAcrossTheLengthAsQLineEdit_data() {
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QStringList>("steps");
    // A text of plain one-byte characters that ends the given number of bytes short of the limit:
    // near(3) has room for three more bytes and is past it with the fourth.
    const auto near = [](int less) {
      const std::string text = Repeat("words, ", prx472::kLineEditMaxBytes);
      return QByteArray(text.data(), qsizetype(prx472::kLineEditMaxBytes - less));
    };
    QTest::newRow("paste in the middle, then undo it")
        << near(100) << QStringList{"Home", "Ctrl+Right", "Ctrl+Right", "paste:300", "Ctrl+Z", "type:q", "Shift+Left"};
    QTest::newRow("an input method's commit, then undo it")
        << near(100) << QStringList{"Home", "Ctrl+Right", "commit:300", "Left", "Ctrl+Z", "type:q"};
    QTest::newRow("an input method's commit over a selection")
        << near(10) << QStringList{"Shift+Ctrl+Left", "commit:20", "Shift+Left", "type:x"};
    QTest::newRow("paste over the whole text")
        << QByteArray("short") << QStringList{"Ctrl+A", "paste:40000", "Left", "Shift+Ctrl+Left", "type:Z"};
    QTest::newRow("paste over a selection")
        << near(10) << QStringList{"Shift+Ctrl+Left", "Shift+Ctrl+Left", "paste:20", "Shift+Left", "Shift+Left", "type:x"};
    // The letters a and b leave one byte of room, and the two-byte character after them takes the
    // text one byte past the limit. The literal is split before cd because c and d are hex digits
    // and would be read as part of the escape.
    QTest::newRow("typing at the end")
        << near(3) << QStringList{"type:ab\xC3\xA9" "cd", "Left", "Shift+Left", "type:\xE2\x82\xAC", "Backspace"};
    QTest::newRow("typing at the start over a selection")
        << near(1) << QStringList{"Home", "Shift+Right", "type:\xE4\xB8\xAD\xE6\x96\x87\xE4\xB8\xAD", "Shift+End", "Shift+Ctrl+Left"};
    // Tells a limit in bytes from one in QString units. The emoji is four bytes and two units, so
    // the first one puts the text two bytes past the limit, while its length in units just reaches
    // it.
    QTest::newRow("an emoji past the length")
        << near(2) << QStringList{"End", "type:\xF0\x9F\x98\x80", "Left", "type:k"};
    QTest::newRow("grown long and cut short again")
        << near(5) << QStringList{"paste:50", "Shift+Home", "Ctrl+X", "type:short", "Ctrl+A", "Ctrl+C", "Home", "type:x"};
    // Starts six bytes past the limit, so the long box is expected from the first F2. It must stay
    // the long one after the text is cut down, until the cell is opened again.
    QTest::newRow("a long cell cut short")
        << QByteArray(near(0) + "longer") << QStringList{"Shift+Home", "Shift+Right", "Backspace", "type:x", "Shift+End"};
  }
  void gridBoxAcrossTheLengthAsQLineEdit() {
    QFETCH(QByteArray, start);
    QFETCH(QStringList, steps);
    // A child of the window but held on the stack: it is destroyed when the test returns, before
    // cleanup() deletes the window, so it is not deleted twice.
    prx472::TStringGrid grid(window_.get());
    grid.setGeometry(0, 0, 300, 80);
    grid.show();
    grid.Cells().SetCells(1, 1, std::string_view(start.constData(), std::size_t(start.size())));
    grid.setCurrentIndex(grid.model()->index(1, 1));
    QTest::keyClick(&grid, Qt::Key_F2);
    // The QLineEdit is the reference here and the grid's editor is what is tested. setText leaves
    // the caret at the end, and the first comparison expects the grid's box to open with its caret
    // there too.
    Fill(QString::fromUtf8(start));
    // The limit counts UTF-8 bytes, and a QString's size would count too few: a Chinese character
    // is one unit but three bytes.
    const auto bytes = [](const QString& text) { return std::size_t(text.toUtf8().size()); };
    // The box is the stock one until its text is once longer than the limit.
    bool long_ = std::size_t(start.size()) > prx472::kLineEditMaxBytes;
    // Asks the grid for its box anew at each call, since a step may have replaced one box by the
    // other. long_ is captured by reference, so it must be brought up to date before the call. A
    // text of exactly the limit still belongs to the QLineEdit.
    const auto expectSame = [&](const QString& after) {
      const prx472::EditBox box = grid.Box();
      QVERIFY2(box, qPrintable(after + ": the box closed"));
      QVERIFY2((box.Long() != nullptr) == long_,
               qPrintable(after + (long_ ? ": the box is not the long one" : ": the box is not a QLineEdit")));
      QVERIFY2(box.text() == line_->text(), qPrintable(after + ": the texts differ"));
      QVERIFY2(box.cursorPosition() == line_->cursorPosition(),
               qPrintable(after + QStringLiteral(": caret %1, QLineEdit's %2").arg(box.cursorPosition()).arg(line_->cursorPosition())));
      QVERIFY2(box.selectedText() == line_->selectedText(), qPrintable(after + ": the selections differ"));
      QVERIFY2(box.selectionStart() == line_->selectionStart(), qPrintable(after + ": the selection starts differ"));
      // Checked while the box is still open: the cell must follow every edit and not wait for
      // Enter.
      QVERIFY2(grid.Cells().Cells(1, 1) == line_->text().toUtf8().toStdString(),
               qPrintable(after + ": the cell does not hold the box's text"));
    };
    expectSame("F2");
    for (const QString& step : steps) {
      if (QTest::currentTestFailed()) return;
      std::vector<Key> keys;
      QString clip = QStringLiteral("clip");
      // A commit comes as an input method event with no key press, so a box that looked for growth
      // in its key handling alone would miss it. It goes to both boxes here and skips the key
      // handling below.
      if (step.startsWith("commit:")) {
        for (QWidget* target : {static_cast<QWidget*>(line_), grid.Editor()}) {
          QInputMethodEvent commit;
          commit.setCommitString(QString::fromUtf8(Repeat("ime ", step.mid(7).toUInt())));
          QApplication::sendEvent(target, &commit);
        }
        // Once true it stays true, since the long box is kept even if the text shrinks. The length
        // is taken from the QLineEdit, so the expectation does not rest on the box being tested.
        long_ = long_ || bytes(line_->text()) > prx472::kLineEditMaxBytes;
        expectSame(step);
        continue;
      }
      if (step.startsWith("type:")) {
        // Split by code point and not by QChar, so an emoji goes out in one key event with both
        // its units. Two events would each carry half a character.
        for (const char32_t c : step.mid(5).toUcs4()) keys.push_back({Qt::Key_unknown, Qt::NoModifier, QString::fromUcs4(&c, 1)});
      } else if (step.startsWith("paste:")) {
        // The text to paste is put on the clipboard just before each box gets its Ctrl+V. Other
        // steps leave the short default there.
        clip = QString::fromUtf8(Repeat("paste ", step.mid(6).toUInt()));
        keys.push_back({Qt::Key_V, Qt::ControlModifier, {}});
      } else {
        const QKeyCombination combination = QKeySequence::fromString(step)[0];
        keys.push_back({combination.key(), combination.keyboardModifiers(), {}});
      }
      if (step.startsWith("commit:")) {
        for (QWidget* target : {static_cast<QWidget*>(line_), grid.Editor()}) {
          QInputMethodEvent commit;
          commit.setCommitString(QString::fromUtf8(Repeat("ime ", step.mid(7).toUInt())));
          QApplication::sendEvent(target, &commit);
        }
        long_ = long_ || bytes(line_->text()) > prx472::kLineEditMaxBytes;
        expectSame(step);
        continue;
      }
      if (step.startsWith("type:")) {
        for (const char32_t c : step.mid(5).toUcs4()) keys.push_back({Qt::Key_unknown, Qt::NoModifier, QString::fromUcs4(&c, 1)});
      } else if (step.startsWith("paste:")) {
        clip = QString::fromUtf8(Repeat("paste ", step.mid(6).toUInt()));
        keys.push_back({Qt::Key_V, Qt::ControlModifier, {}});
      } else {
        const QKeyCombination combination = QKeySequence::fromString(step)[0];
        keys.push_back({combination.key(), combination.keyboardModifiers(), {}});
      }
      if (step.startsWith("commit:")) {
        for (QWidget* target : {static_cast<QWidget*>(line_), grid.Editor()}) {
          QInputMethodEvent commit;
          commit.setCommitString(QString::fromUtf8(Repeat("ime ", step.mid(7).toUInt())));
          QApplication::sendEvent(target, &commit);
        }
        long_ = long_ || bytes(line_->text()) > prx472::kLineEditMaxBytes;
        expectSame(step);
      }
      for (const Key& key : keys) {
        QGuiApplication::clipboard()->setText(clip);
        Send(line_, key);
        const QString lineClip = QGuiApplication::clipboard()->text();
        QGuiApplication::clipboard()->setText(clip);
        Send(grid.Editor(), key);  // whichever box is open now
        QCOMPARE(QGuiApplication::clipboard()->text(), lineClip);
        long_ = long_ || bytes(line_->text()) > prx472::kLineEditMaxBytes;
        expectSame(step + " " + Name(key));
        if (QTest::currentTestFailed()) return;
      }
    }
    // Opened again, the box is the one the text's length now asks for.
    QTest::keyClick(grid.Editor(), Qt::Key_Return);
    // Waits with the event loop running, as the grid may let go of its editor some time after the
    // key.
    QTRY_VERIFY(grid.Editor() == nullptr);
    // Enter may have moved the current cell, so it is set back for F2 to open the same one.
    grid.setCurrentIndex(grid.model()->index(1, 1));
    QTest::keyClick(&grid, Qt::Key_F2);
    // The box opens with its caret at the end and nothing selected, so the reference is put in the
    // same state.
    line_->end(false);
    // A plain assignment this time, which forgets that the text was once long. A text cut back
    // under the limit is now expected in a QLineEdit again.
    long_ = bytes(line_->text()) > prx472::kLineEditMaxBytes;
    expectSame("Enter, F2");
  }

  // Collects the text after each edit that should undo as one step: three letters typed in a row,
  // two backspaces in a row, and a selection replaced by typing. Then it walks the list back with
  // Ctrl+Z and forward with Ctrl+Shift+Z.
  void undoAndRedoRestoreEveryText() {
    const QString start = QString::fromUtf8(Repeat("alpha beta ", 3000));
    SetBox(start);
    // Runs on every way out, a failed QCOMPARE included. It checks that undo and redo report their
    // changes as typing does, so that the shadow still equals the text.
    const auto told = qScopeGuard([this] { QCOMPARE(shadow_, std::string(box_->Bytes())); });
    std::vector<QString> texts{start};
    box_->setCursorPosition(10);
    QTest::keyClicks(box_, "xyz");
    texts.push_back(box_->text());
    QTest::keyClick(box_, Qt::Key_End);
    QTest::keyClick(box_, Qt::Key_Backspace);
    QTest::keyClick(box_, Qt::Key_Backspace);
    texts.push_back(box_->text());
    QTest::keyClick(box_, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(box_, "new");
    texts.push_back(box_->text());
    QCOMPARE(box_->text(), QStringLiteral("new"));
    // The last entry is the text now in the box, so the walk starts one before it: from "new" to
    // the text after the backspaces, then the one with xyz, then the start.
    for (auto it = texts.rbegin() + 1; it != texts.rend(); ++it) {
      QTest::keyClick(box_, Qt::Key_Z, Qt::ControlModifier);
      QCOMPARE(box_->text(), *it);
    }
    QTest::keyClick(box_, Qt::Key_Z, Qt::ControlModifier);  // nothing more to undo
    QCOMPARE(box_->text(), start);
    // Redo must bring back each text in turn, and the extra Ctrl+Z above must not have disturbed
    // what there is to redo.
    for (auto it = texts.begin() + 1; it != texts.end(); ++it) {
      QTest::keyClick(box_, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
      QCOMPARE(box_->text(), *it);
    }
  }

  void drawsLikeQLineEdit_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("keys");  // pressed in both, each followed by a paint
    QTest::newRow("short, caret at the end") << "short" << QList<int>{Qt::Key_End};
    QTest::newRow("longer than the box, at the end") << "a text rather longer than the box is wide"
                                                     << QList<int>{Qt::Key_End};
    // The way to a caret position matters as well as the position: QLineEdit keeps its scroll
    // offset from one paint to the next and moves it as the caret requires. Painting at the end
    // first makes the return to the start a real scroll back.
    QTest::newRow("longer than the box, back to the start")
        << "a text rather longer than the box is wide" << QList<int>{Qt::Key_End, Qt::Key_Home};
    QTest::newRow("walking left from the end")
        << "a text rather longer than the box is wide, and wider still"
        << QList<int>{Qt::Key_End, Qt::Key_Left, Qt::Key_Left, Qt::Key_Left, Qt::Key_Left, Qt::Key_Left,
                      Qt::Key_Left, Qt::Key_Left, Qt::Key_Left, Qt::Key_Left, Qt::Key_Left, Qt::Key_Left,
                      Qt::Key_Left, Qt::Key_Left, Qt::Key_Left, Qt::Key_Left, Qt::Key_Left, Qt::Key_Left,
                      Qt::Key_Left, Qt::Key_Left, Qt::Key_Left, Qt::Key_Left, Qt::Key_Left, Qt::Key_Left,
                      Qt::Key_Left, Qt::Key_Left, Qt::Key_Left, Qt::Key_Left, Qt::Key_Left, Qt::Key_Left,
                      Qt::Key_Left, Qt::Key_Left, Qt::Key_Left, Qt::Key_Left, Qt::Key_Left, Qt::Key_Left};
    QTest::newRow("selection") << "select some of this text" << QList<int>{Qt::Key_Home, Qt::Key_Right, Qt::Key_Right};
    QTest::newRow("Hebrew, aligned right") << QString::fromUtf8("\xD7\x90\xD7\x91\xD7\x92\xD7\x93") << QList<int>{Qt::Key_Home};
    QTest::newRow("Hebrew longer than the box")
        << QString::fromUtf8(Repeat("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D ", 20)) << QList<int>{Qt::Key_End, Qt::Key_Right, Qt::Key_Right};
    QTest::newRow("CJK and marks") << QString::fromUtf8("\xE4\xB8\xAD\xE6\x96\x87 e\xCC\x81 abc") << QList<int>{Qt::Key_End};
    // Characters that would break or shift a line in other widgets; the box has to show them on
    // its single line just as QLineEdit does. The literals are split where the next letter is a
    // hex digit.
    QTest::newRow("line breaks, tabs and controls") << QString::fromUtf8("a\nb\r\nc\td\x01" "e\xE2\x80\xA8" "f\xE2\x80\xA9g")
                                                    << QList<int>{Qt::Key_End};
  }
  void drawsLikeQLineEdit() {
    QFETCH(QString, text);
    QFETCH(QList<int>, keys);
    line_->setReadOnly(true);  // which draws no caret, as the box without the focus
    Fill(text);
    for (const int key : keys) {
      QTest::keyClick(line_, Qt::Key(key));
      QTest::keyClick(box_, Qt::Key(key));
      // The pictures are dropped. The paint after each key lets both boxes scroll step by step, as
      // they would on screen.
      Image(line_);
      Image(box_);
    }
    // The keys of a row carry no modifiers, so this row's selection is made here. Home and two
    // Rights put the caret after "se", and Shift+Right then selects the l.
    if (QTest::currentDataTag() == QByteArray("selection")) {
      QTest::keyClick(line_, Qt::Key_Right, Qt::ShiftModifier);
      QTest::keyClick(box_, Qt::Key_Right, Qt::ShiftModifier);
    }
    // Saved before the QCOMPARE below ends the test, so that the two pictures can be looked at
    // side by side.
    if (Image(box_) != Image(line_)) {
      Image(box_).save(QDir::temp().filePath("celleditor-box.png"));
      Image(line_).save(QDir::temp().filePath("celleditor-line.png"));
    }
    QCOMPARE(Image(box_), Image(line_));
  }

  void aLongTextIsDrawnAsThePartInView_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("words") << QByteArray::fromStdString(Repeat("alpha beta gamma delta ", 50000));
    // Three bytes to a character: the part in view is decoded on its own further down, so a window
    // edge inside a character would give the QLineEdit a different text.
    QTest::newRow("CJK") << QByteArray::fromStdString(Repeat("\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97", 50000));
  }
  void aLongTextIsDrawnAsThePartInView() {
    QFETCH(QByteArray, text);
    SetBox(QString::fromUtf8(text));  // the caret at the end
    for (const bool atEnd : {true, false}) {
      if (!atEnd) {
        box_->home(false);
        line_->home(false);
      }
      // A short window, drawn as QLineEdit draws that text alone, caret at the same place.
      const auto [from, to] = box_->LaidOut();
      QVERIFY(to - from <= 64 * 1024);
      // The window is a byte range and must reach the end of the text where the caret is. With the
      // caret at the end it stops at the text's last byte, and after Home it starts at 0.
      QCOMPARE(atEnd ? to : from, atEnd ? std::size_t(text.size()) : 0);
      // The QLineEdit gets just the bytes of the window. Equal pictures then mean that leaving out
      // the rest of the text changes nothing in view.
      line_->setText(QString::fromUtf8(text.mid(qsizetype(from), qsizetype(to - from))));
      if (atEnd) line_->end(false); else line_->home(false);
      QCOMPARE(Image(box_), Image(line_));
    }
  }

  void clicksPlaceTheCaretAsInQLineEdit() {
    // QLineEdit scrolls when it paints; the user sees it painted before clicking.
    Fill(QStringLiteral("click somewhere in this text, and then somewhere else"));
    // From the left edge to the right edge of a box 127 pixels wide. After each click the caret
    // may make the text scroll, so the next x is measured on the new view.
    for (const int x : {1, 5, 17, 40, 63, 90, 126}) {
      Image(line_);
      QTest::mouseClick(line_, Qt::LeftButton, {}, QPoint(x, 10));
      QTest::mouseClick(box_, Qt::LeftButton, {}, QPoint(x, 10));
      ExpectSame(QStringLiteral("click at %1").arg(x));
    }
    Image(line_);
    // Extends from the caret that the last plain click left near the right edge back to x 20, so
    // the anchor is checked too.
    QTest::mouseClick(line_, Qt::LeftButton, Qt::ShiftModifier, QPoint(20, 10));
    QTest::mouseClick(box_, Qt::LeftButton, Qt::ShiftModifier, QPoint(20, 10));
    ExpectSame(QStringLiteral("shift+click"));
    Image(line_);
    // Selects a word in place of the earlier selection, and the comparison covers where each box
    // thinks that word begins and ends.
    QTest::mouseDClick(line_, Qt::LeftButton, {}, QPoint(50, 10));
    QTest::mouseDClick(box_, Qt::LeftButton, {}, QPoint(50, 10));
    ExpectSame(QStringLiteral("double click"));
  }

  // Text still being composed must stay out of text() and raise no signal, as the grid would
  // otherwise store it. The commit must then arrive as a single change.
  void inputMethodTextArrivesOnCommit() {
    SetBox(QStringLiteral("ab"));
    QSignalSpy edited(box_, &prx472::CellEditor::textEdited);
    QInputMethodEvent preedit(QStringLiteral("x"), {});
    QApplication::sendEvent(box_, &preedit);
    QCOMPARE(box_->text(), QStringLiteral("ab"));
    QCOMPARE(edited.count(), 0);
    QInputMethodEvent commit;
    commit.setCommitString(QString::fromUtf8("\xE4\xB8\xAD"));
    QApplication::sendEvent(box_, &commit);
    QCOMPARE(box_->text(), QString::fromUtf8("ab\xE4\xB8\xAD"));
    QCOMPARE(edited.count(), 1);
    QCOMPARE(box_->inputMethodQuery(Qt::ImSurroundingText).toString(), box_->text());
    // Counted in QString units: the text is three units long but five bytes, and the box reports
    // its changes in bytes.
    QCOMPARE(box_->inputMethodQuery(Qt::ImCursorPosition).toInt(), 3);
  }

  // What an input method asks about the text around the caret: as QLineEdit answers.
  void inputMethodQueriesAsQLineEdit_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("caret");
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("middle") << QStringLiteral("alpha beta") << 3;
    // Six is the end in QString units; the same text has ten bytes, so an answer counted in bytes
    // would show here.
    QTest::newRow("end") << QString::fromUtf8("\xE4\xB8\xAD\xE6\x96\x87 abc") << 6;
    QTest::newRow("start, right to left") << QString::fromUtf8("\xD7\x90\xD7\x91\xD7\x92") << 0;
  }
  void inputMethodQueriesAsQLineEdit() {
    QFETCH(QString, text);
    QFETCH(int, caret);
    Fill(text);
    line_->setCursorPosition(caret);
    box_->setCursorPosition(caret);
    // The answers are compared directly with those of the QLineEdit, whose maximum length is the
    // largest int, set in init().
    for (const Qt::InputMethodQuery query : {Qt::ImTextBeforeCursor, Qt::ImTextAfterCursor, Qt::ImMaximumTextLength,
                                             Qt::ImReadOnly, Qt::ImCursorPosition, Qt::ImSurroundingText}) {
      QCOMPARE(box_->inputMethodQuery(query), line_->inputMethodQuery(query));
    }
  }

  // A pre-edit string with the input method's formats (underline, a highlighted part) is drawn
  // as QLineEdit draws it.
  void preeditFormatsDrawnAsQLineEdit() {
    // A QLineEdit that is read-only ignores input method events, so it becomes read-only below,
    // after the pre-edit text has been delivered.
    line_->setReadOnly(false);
    Fill(QStringLiteral("ab"));
    QTextCharFormat underline;
    underline.setFontUnderline(true);
    QTextCharFormat highlight;
    highlight.setBackground(Qt::darkBlue);
    highlight.setForeground(Qt::white);
    // Starts and lengths count within the pre-edit string: x and y are underlined, z and w
    // highlighted. The cursor stands at 4, after the last letter, and its length of 0 asks for it
    // to be hidden.
    const QList<QInputMethodEvent::Attribute> attributes{
        {QInputMethodEvent::TextFormat, 0, 2, underline},
        {QInputMethodEvent::TextFormat, 2, 2, highlight},
        {QInputMethodEvent::Cursor, 4, 0, {}}};
    for (QWidget* w : {static_cast<QWidget*>(line_), static_cast<QWidget*>(box_)}) {
      QInputMethodEvent preedit(QStringLiteral("xyzw"), attributes);
      QApplication::sendEvent(w, &preedit);
    }
    line_->setReadOnly(true);  // no caret in the picture, as the box without the focus
    QCOMPARE(Image(box_), Image(line_));
  }

  // Of the six bytes given, the three-byte order mark at the front is dropped and the invalid byte
  // FF becomes the three-byte replacement character. Bytes() therefore returns the five bytes of
  // the text as shown, not the ones passed in, and offsets into the original do not carry over.
  void invalidBytesAreShownAsTheDecoderShowsThem() {
    box_->SetBytes("\xEF\xBB\xBF" "a\xFF" "b");
    shadow_ = std::string(box_->Bytes());
    QCOMPARE(box_->text(), QString::fromUtf8("\xEF\xBB\xBF" "a\xFF" "b"));
    QCOMPARE(std::string(box_->Bytes()), std::string("a\xEF\xBF\xBD" "b"));
  }
};

PRX472_TEST_MAIN(CellEditorTest)
#include "celleditor_test.moc"
