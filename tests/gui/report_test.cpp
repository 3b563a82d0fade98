// The error report's text and the guard that brings a handler's error to it.
#include <new>
#include <stdexcept>

#include "base/errors.h"
#include "work/work.h"
#include "guitest.h"

using guitest::BoxSeen;
using guitest::Key;
using guitest::OnNextMessageBox;

// Checks how an error's message is worded for the user, then the wrapper that catches what a
// handler throws. The first slots call the text functions directly and compare strings. The later
// ones wrap a lambda with Guarded and call the result at once. A report is modal and would hold up
// that call, so the case that expects one arms OnNextMessageBox first to press Return.
class ReportTest : public QObject {
  Q_OBJECT

 private slots:
  void reportTextAddsOneFullStop_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("text");
    // The breaks here are bare carriage returns, because this text has not been through
    // ForDisplay, which turns them into newlines.
    const QString tail = "\r\rPress OK to ignore and risk data corruption.\rPress Cancel to kill the program.";
    QTest::newRow("plain") << "Unable to open file \"f\"" << "Unable to open file \"f\"." + tail;
    QTest::newRow("already ends in a stop") << "Done." << "Done." + tail;
    QTest::newRow("empty gets none") << "" << tail;
    QTest::newRow("stop inside only") << "a.b" << "a.b." + tail;
  }
  void reportTextAddsOneFullStop() {
    QFETCH(QString, message);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(prx472::ErrorReportText(message.toStdString())), text);
  }

  void carriageReturnsShowAsLineBreaks() {
    // The pair \r\n gives one newline while \r\r gives two, so replacing every \r on its own would
    // put an empty line between c and d.
    QCOMPARE(prx472::ForDisplay("a\r\rb\rc\r\nd"), QStringLiteral("a\n\nb\nc\nd"));
  }

  void messageThatIsNotUtf8IsTakenInTheLocalCodePage() {
    QCOMPARE(prx472::MessageToQString("caf\xC3\xA9"), QString::fromUtf8("caf\xC3\xA9"));
    // E9 starts a three-byte UTF-8 sequence, but the string ends there, so it cannot be read as
    // UTF-8.
    const QString local = prx472::MessageToQString("caf\xE9");
    QCOMPARE(local, QString::fromLocal8Bit("caf\xE9"));
  }

  void unhandledErrorNamesAddressClassAndMessage() {
    const auto error = std::make_exception_ptr(grid::EFOpenError::ForFile("x"));
    const QString text = prx472::UnhandledErrorText(error, 0xABCD);
    const QStringList lines = text.split('\n');
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines[0].startsWith("An unhandled exception occurred at $"));
    // Only the end is compared, which leaves room for leading zeros before the digits.
    QVERIFY(lines[0].endsWith("ABCD:"));
    QCOMPARE(lines[1], QStringLiteral("EFOpenError: Unable to open file \"x\""));
  }

  void guardedHandlerErrorsReachTheReport_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("firstLine");
    QTest::newRow("grid error") << 0 << "Index Out of range Cell[Col=7 Row=2].";
    QTest::newRow("out of memory") << 1 << "Out of memory.";
    QTest::newRow("other standard error") << 2 << "boom.";
  }
  void guardedHandlerErrorsReachTheReport() {
    QFETCH(int, kind);
    QFETCH(QString, firstLine);
    BoxSeen box;
    OnNextMessageBox(box, Key(Qt::Key_Return));
    prx472::Guarded([&] {
      if (kind == 0) throw grid::EGridException::OutOfRange(7, 2);
      if (kind == 1) throw std::bad_alloc();
      throw std::runtime_error("boom");
    })();  // OK lets the program go on here
    QVERIFY(box.seen);
    // The box text is split at newlines, and "boom" has gained its full stop by then.
    QCOMPARE(box.text.split('\n').first(), firstLine);
  }

  void aCancelEndsTheCommandSilently() {
    bool after = false;
    prx472::Guarded([&] {
      throw grid::ECancelled();
      after = true;
    })();
    QVERIFY(!after);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
  }

  void nothingIsReportedWithoutAnError() {
    bool ran = false;
    prx472::Guarded([&] { ran = true; })();
    QVERIFY(ran);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
  }
};

PRX472_TEST_MAIN(ReportTest)
#include "report_test.moc"
