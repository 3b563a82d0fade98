#include "grid/stringlist.h"

#include <algorithm>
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

void TStringList::LoadFromFile(const std::string& fileName) {
  std::optional<ByteBuffer> bytes = ReadWholeFile(fileName);
  if (!bytes) throw EFOpenError::ForFile(fileName);
  Assign(std::move(*bytes));
}

void TStringList::SetText(std::string_view text) { Assign(ByteBuffer::Copy(text)); }

void TStringList::Assign(ByteBuffer text) {
  auto buffer = std::make_shared<ByteBuffer>(std::move(text));
  buffer_.swap(buffer);
  try {
    Split();
  } catch (...) {
    buffer_.swap(buffer);
    throw;
  }
}

void TStringList::Split() {
  // A line ends at CR, LF or CR LF; a break at the very end starts no further line.
  const char* const begin = buffer_->data();
  const char* const end = begin + buffer_->size();
  std::vector<Line> lines;
  // Room for lines of 64 bytes on average up front: growing a vector of millions of lines
  // copies it and touches twice the memory.
  lines.reserve(buffer_->size() / 64 + 1);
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
  noNul_ = buffer_->size() == 0 || std::memchr(begin, 0, buffer_->size()) == nullptr;
}

void TStringList::DeleteBlankLines() {
  std::erase_if(lines_, [this](const Line& line) {
    return IsBlank({buffer_->data() + line.offset, line.length});
  });
}

}  // namespace grid
