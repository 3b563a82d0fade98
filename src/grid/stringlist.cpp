#include "grid/stringlist.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>

#include "grid/errors.h"
#include "grid/fileaccess.h"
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

void TStringList::LoadFromFile(const std::string& fileName, WorkerPool& workers) {
  std::optional<ByteBuffer> bytes = ReadWholeFile(fileName, workers);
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

namespace {

// The lines that start in [partBegin, partEnd) of the text; their spans go to `out` when it is
// given. A position starts a line when it is 0, or follows an LF, or follows a CR that is not
// the first half of a CR LF; a break at the very end starts no line. A line that starts in
// the part may end beyond it.
template <class Line>
std::size_t CutPart(const char* begin, std::size_t size, std::size_t partBegin,
                    std::size_t partEnd, Line* out) noexcept {
  const char* const end = begin + size;
  const char* const limit = begin + partEnd;
  const char* p = begin + partBegin;
  if (partBegin > 0) {
    const char before = begin[partBegin - 1];
    if (!(before == '\n' || (before == '\r' && *p != '\n'))) {
      // Inside a line that an earlier part owns: on from its end, if that is in this part.
      const char* brk = FindLineBreak(p, limit);
      if (brk == limit) return 0;
      p = brk + 1;
      if (*brk == '\r' && p < end && *p == '\n') ++p;
    }
  }
  std::size_t count = 0;
  while (p < limit) {
    const char* brk = FindLineBreak(p, end);
    if (out != nullptr) {
      out[count] = {static_cast<std::uint64_t>(p - begin), static_cast<std::uint64_t>(brk - p)};
    }
    ++count;
    if (brk == end) break;
    p = brk + 1;
    if (*brk == '\r' && p < end && *p == '\n') ++p;
  }
  return count;
}

}  // namespace

void TStringList::Split(WorkerPool& workers) {
  // A line ends at CR, LF or CR LF; a break at the very end starts no further line.
  const char* const begin = buffer_->data();
  const std::size_t size = buffer_->size();
  const char* const end = begin + size;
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
        first[part + 1] = CutPart<Line>(begin, size, a, b, nullptr);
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
      [[maybe_unused]] const std::size_t cut =
          CutPart(begin, size, PartBegin(size, plan.parts, part),
                  PartBegin(size, plan.parts, part + 1), lines.data() + first[part]);
      assert(cut == first[part + 1] - first[part]);
    });
    lines_ = std::move(lines);
    noNul_ = std::find(nul.begin(), nul.end(), 1) == nul.end();
    return;
  }
  // Room for lines of 64 bytes on average up front: growing a vector of millions of lines
  // copies it and touches twice the memory.
  lines.reserve(size / 64 + 1);
  AdviseLargePages(lines.data(), lines.capacity() * sizeof(Line));
  const char* p = begin;
  while (p < end) {
    const char* brk = FindLineBreak(p, end);
    lines.push_back({static_cast<std::uint64_t>(p - begin), static_cast<std::uint64_t>(brk - p)});
    if (brk == end) break;
    p = brk + 1;
    if (*brk == '\r' && p < end && *p == '\n') ++p;
  }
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
