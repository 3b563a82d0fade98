#include "grid/stringlist.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>

#include "grid/errors.h"
#include "grid/fileaccess.h"
#include "grid/lineparts.h"
#include "grid/scan.h"

namespace grid {

std::string_view Trim(std::string_view text) noexcept {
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

void TStringList::LoadFromFile(const std::string& fileName, WorkerPool& workers,
                               const FileSeams& seams) {
  std::optional<ByteBuffer> bytes = ReadWholeFile(fileName, workers, seams);
  if (!bytes) throw EFOpenError::ForFile(fileName);
  Assign(std::move(*bytes), workers);
}

void TStringList::SetText(std::string_view text, WorkerPool& workers) {
  Assign(ByteBuffer::Copy(text), workers);
}

void TStringList::Assign(ByteBuffer text, WorkerPool& workers) {
  auto buffer = std::make_shared<ByteBuffer>(std::move(text));
  buffer_.swap(buffer);
  try {
    Split(workers);
  } catch (...) {
    buffer_.swap(buffer);
    throw;
  }
}

void TStringList::Split(WorkerPool& workers) {
  const char* const begin = buffer_->data();
  const std::size_t size = buffer_->size();
  const char* const end = begin + size;
  auto span = [begin](std::string_view line) {
    return Line{static_cast<std::uint64_t>(line.data() - begin), line.size()};
  };
  decltype(lines_) lines;
  const ParallelPlan plan = workers.PlanForBytes(size);
  if (plan.parts > 1) {
    // Count the lines of every part, then size the list exactly and let each part fill its
    // own stretch of it.
    std::vector<std::size_t> first(plan.parts + 1);
    std::vector<char> nul(plan.parts);
    workers.Run(plan, [&](std::size_t part) {
      const std::size_t a = PartBegin(size, plan.parts, part);
      const std::size_t b = PartBegin(size, plan.parts, part + 1);
      const ByteCensus census = TakeCensus(begin + a, begin + b);
      nul[part] = census.nul ? 1 : 0;
      if (census.cr || (a > 0 && begin[a - 1] == '\r')) {
        std::size_t count = 0;
        ForEachLineStartingIn(begin, end, begin + a, begin + b, [&](std::string_view) { ++count; });
        first[part + 1] = count;
      } else {
        // Without CR a line starts at 0 and after every LF but one at the very end: the
        // starts in [a, b) are the LFs in [a - 1, b - 1), and 0.
        first[part + 1] = census.lf + (a == 0 || begin[a - 1] == '\n' ? 1 : 0) -
                          (begin[b - 1] == '\n' ? 1 : 0);
      }
    });
    for (std::size_t part = 0; part < plan.parts; ++part) first[part + 1] += first[part];
    lines.reserve(first[plan.parts]);
    AdviseLargePages(lines.data(), lines.capacity() * sizeof(Line));
    lines.resize(first[plan.parts]);
    workers.Run(plan, [&](std::size_t part) {
      Line* out = lines.data() + first[part];
      ForEachLineStartingIn(begin, end, begin + PartBegin(size, plan.parts, part),
                            begin + PartBegin(size, plan.parts, part + 1),
                            [&](std::string_view line) { *out++ = span(line); });
      assert(out == lines.data() + first[part + 1]);
    });
    lines_ = std::move(lines);
    noNul_ = std::find(nul.begin(), nul.end(), 1) == nul.end();
    return;
  }
  // Room for lines of 64 bytes on average up front: growing a vector of millions of lines
  // copies it and touches twice the memory.
  lines.reserve(size / 64 + 1);
  AdviseLargePages(lines.data(), lines.capacity() * sizeof(Line));
  ForEachLineStartingIn(begin, end, begin, end,
                        [&](std::string_view line) { lines.push_back(span(line)); });
  lines_ = std::move(lines);
  noNul_ = size == 0 || std::memchr(begin, 0, size) == nullptr;
}

void TStringList::DeleteBlankLines(WorkerPool& workers) {
  auto blank = [this](const Line& line) {
    return IsBlank({buffer_->data() + line.offset, line.length});
  };
  const ParallelPlan plan = workers.PlanForBytes(buffer_->size());
  if (plan.parts > 1) {
    // A large file seldom has blank lines: look for them in parallel, and move the list
    // only when there are some.
    std::atomic<bool> any{false};
    const std::size_t count = lines_.size();
    workers.Run(plan, [&](std::size_t part) {
      const std::size_t a = PartBegin(count, plan.parts, part);
      const std::size_t b = PartBegin(count, plan.parts, part + 1);
      if (std::any_of(lines_.begin() + static_cast<std::ptrdiff_t>(a),
                      lines_.begin() + static_cast<std::ptrdiff_t>(b), blank)) {
        any.store(true, std::memory_order_relaxed);
      }
    });
    if (!any.load()) return;
  }
  std::erase_if(lines_, blank);
}

}  // namespace grid
