// The list of lines of a text, as both loads read the data file: the whole text held in one
// buffer, each line a span of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytebuffer.h"
#include "base/uninit.h"
#include "work/parallel.h"

namespace grid {

// Bytes 0 to 32 at both ends removed; bytes of 128 and above are never removed.
[[nodiscard]] std::string_view Trim(std::string_view text) noexcept;
// True when the text is empty or holds bytes 0 to 32 only.
[[nodiscard]] bool IsBlank(std::string_view text) noexcept;

class TStringList {
 public:
  // Cuts the given bytes into lines (a copy of them is kept). Large texts are cut by several
  // of the pool's threads, with the same result.
  void SetText(std::string_view text, Work work);
  // Takes the buffer as it is and cuts it into lines.
  void Assign(ByteBuffer text, Work work);

  [[nodiscard]] std::size_t Count() const noexcept { return lines_.size(); }
  [[nodiscard]] std::string_view operator[](std::size_t index) const noexcept {
    const Line& line = lines_[index];
    return {buffer_->data() + line.offset, line.length};
  }

  // The buffer the lines live in; cells may keep pointing into it after the list is gone.
  [[nodiscard]] const std::shared_ptr<ByteBuffer>& Buffer() const noexcept { return buffer_; }
  // True when no line holds a NUL byte, so that no text taken from a line needs cutting.
  [[nodiscard]] bool HasNoNul() const noexcept { return noNul_; }

 private:
  struct Line {
    std::uint64_t offset;
    std::uint64_t length;
  };
  void Split(Work work);

  std::shared_ptr<ByteBuffer> buffer_ = std::make_shared<ByteBuffer>();
  // Sized without being touched, then filled in parallel by the threads that cut the lines.
  std::vector<Line, detail::UninitAllocator<Line>> lines_;
  bool noNul_ = true;
};

}  // namespace grid
