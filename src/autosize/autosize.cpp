#include "autosize/autosize.h"

#include <QFontMetrics>
#include <QString>

namespace prx472 {

void FitColumnWidths(grid::CellGrid& cells, const QFont& font, const QFont& titleFont) {
  const QFontMetrics body(font);
  const QFontMetrics title(titleFont);
  cells.AutoSizeColumns([&](std::string_view text, bool isTitle) {
    const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    return (isTitle ? title : body).horizontalAdvance(s);
  });
}

}  // namespace prx472
