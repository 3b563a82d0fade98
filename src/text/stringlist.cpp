/*
 * Holds a text in one shared buffer and cuts it into lines kept as offset and length. Assign puts
 * the buffer in place and Split cuts it, counting the lines of the parts first and then filling
 * one array in parallel.
 */
#include "text/stringlist.h"

#include <algorithm>
#include <vector>

#include "text/lineparts.h"

namespace grid {

std::string_view Trim(std::string_view text) noexcept {
  // Without the cast, bytes from 128 up could be negative as char and pass for blanks.
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool IsBlank(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) <= 32; });
}

void TStringList::SetText(std::string_view text, Work work) {
  Assign(ByteBuffer::Copy(text), work);
}

void TStringList::Assign(ByteBuffer text, Work work) {
  auto buffer = std::make_shared<ByteBuffer>(std::move(text));
  buffer_.swap(buffer);
  try {
    Split(work);
  } catch (...) {
    // Split replaces lines_ as its last step, so after an exception the old lines are still there
    // and need their old buffer back.
    buffer_.swap(buffer);
    throw;
  }
}

void TStringList::Split(Work work) {
  const char* const begin = buffer_->data();
  const char* const end = begin + buffer_->size();
  // The loads' line rules and their parts: count the lines of every part in one read, size
  // the list exactly, and let each part fill its own stretch of it from its cursor.
  struct NoTally {
    void Add(std::size_t) noexcept {}
  };
  const ParallelPlan plan = work.PlanForBytes(buffer_->size());
  LineCount<NoTally> count = CountLines<true, NoTally>(work, plan, begin, end, ' ');
  // Running sums give each part its own stretch: counts 3, 0 and 2 make 0, 3, 3, 5, so the threads
  // write without locks.
  std::vector<std::size_t> first(plan.parts + 1, 0);
  for (std::size_t part = 0; part < plan.parts; ++part) first[part + 1] = first[part] + count.lines[part];
  decltype(lines_) lines;
  lines.reserve(first.back());
  AdviseLargePages(lines.data(), lines.capacity() * sizeof(Line));
  lines.resize(first.back());
  work.Run(plan, [&](std::size_t part) {
    LineCursor& cursor = count.cursors[part].cursor;
    for (std::size_t i = first[part]; i < first[part + 1]; ++i) {
      const std::string_view line = cursor.Next();
      lines[i] = Line{static_cast<std::uint64_t>(line.data() - begin), line.size()};
    }
  });
  lines_ = std::move(lines);
  noNul_ = !count.nul;
}

}  // namespace grid
