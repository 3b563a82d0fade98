// The texts of a grid's cells, in one 64-bit word per cell so that a million-row grid costs no
// heap object per cell. A word is
//   0                   the empty text;
//   top bit clear       a span of a loaded buffer: its length in bits 39..62, its offset in
//                       bits 0..38 of the store's address space, in which each kept buffer
//                       has a base;
//   top bit set         the number of one of the store's own strings (edits, very long fields).
// So a span is at most kMaxSpanLength bytes (a longer text gets an own string), and the
// buffers kept at one time fit in kAddressSpace bytes; the gaps that dropped buffers leave are
// closed when room is needed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/uninit.h"

namespace grid {

class ByteBuffer;

// The text a cell keeps of `text`: a cell's text ends at its first NUL byte.
inline std::string_view CutAtNul(std::string_view text) noexcept {
  if (text.empty()) return text;
  const void* nul = std::memchr(text.data(), 0, text.size());
  return nul == nullptr ? text : text.substr(0, static_cast<const char*>(nul) - text.data());
}

class CellStore {
 public:
  using Cell = std::uint64_t;
  // Sized without being touched, so that a load's threads are the first to touch their rows.
  using Table = std::vector<Cell, detail::UninitAllocator<Cell>>;

  static constexpr int kOffsetBits = 39;
  static constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << kOffsetBits;
  static constexpr std::uint64_t kMaxSpanLength = (std::uint64_t{1} << 24) - 1;

  [[nodiscard]] const Table& Cells() const noexcept { return cells_; }
  [[nodiscard]] std::string_view Text(std::size_t index) const noexcept {
    return Decode(cells_[index]);
  }
  [[nodiscard]] std::string_view Decode(Cell cell) const noexcept;
  // Gives a cell a copy of `text`, which holds no NUL byte; the empty text empties it. The
  // text may be a view of the cell's present text.
  void Write(std::size_t index, std::string_view text);
  // Replaces `removed` bytes at `at` of a cell's text with `inserted` (no NUL byte), in place
  // once the cell has an own string; the range lies inside the text.
  void Replace(std::size_t index, std::size_t at, std::size_t removed, std::string_view inserted);

  // The word for a span of `length` bytes (1 to kMaxSpanLength) at `offset` of the address
  // space, and the word for own string number `string`.
  [[nodiscard]] static Cell SpanCell(std::uint64_t offset, std::uint64_t length) noexcept {
    return length << kOffsetBits | offset;
  }
  [[nodiscard]] static Cell OwnStringCell(std::size_t string) noexcept {
    return kOwnFlag | string;
  }

  // What a batch reserves so that Adopt cannot fail (see batch.cpp):
  // the base of a buffer of `size` bytes kept beside the present ones; may drop buffers and
  // own strings that no cell uses and close the gaps (the words change, never the texts).
  // Throws EOutOfMemory when there is no such room.
  [[nodiscard]] std::uint64_t ReserveSpace(std::uint64_t size);
  // A free slot for one more buffer.
  void ReserveBuffer() { buffers_.reserve(buffers_.size() + 1); }
  // Room for `count` own strings in all.
  void ReserveOwnStrings(std::size_t count);
  [[nodiscard]] std::size_t OwnStringCount() const noexcept { return own_.size(); }

  // Takes a new table of words. With `keepsOld` they may refer to the present buffers and own
  // strings, and those that none refers to any more are dropped; without it, everything
  // present is dropped first. `strings` become own strings numbered on from OwnStringCount()
  // (from 0 without keepsOld), `buffer` (may be null) is kept at `base`. Never fails when the
  // room was reserved as above.
  void Adopt(Table&& cells, std::vector<std::string>&& strings, std::shared_ptr<ByteBuffer> buffer,
             std::uint64_t base, bool keepsOld) noexcept;

  // A word that leaves its cell as it is, for Patch.
  static constexpr Cell kKeep = ~Cell{0};
  // Writes new words over the cells of a block: block row r, column c is table index
  // first + r * stride + c, for `cols` words a row; kKeep words leave their cell. `strings`
  // and `buffer` are taken as by Adopt (keeping the old ones), and the old words' own strings
  // and buffers that no cell uses any more are dropped. Never fails when the room was reserved.
  void Patch(const std::vector<Cell>& block, std::size_t first, std::size_t stride,
             std::size_t cols, std::vector<std::string>&& strings,
             std::shared_ptr<ByteBuffer> buffer, std::uint64_t base) noexcept;

 private:
  static constexpr Cell kOwnFlag = Cell{1} << 63;
  static constexpr std::uint64_t kOffsetMask = kAddressSpace - 1;

  struct Buffer {
    std::uint64_t base;
    std::shared_ptr<ByteBuffer> bytes;
  };

  [[nodiscard]] std::size_t BufferOf(std::uint64_t offset) const noexcept;
  void Release(Cell cell) noexcept;
  // Adds `strings` as own strings and `buffer` (may be null) at `base`, into reserved room.
  void TakeReserved(std::vector<std::string>&& strings, std::shared_ptr<ByteBuffer> buffer,
                    std::uint64_t base) noexcept;
  void Rebase();
  void CollectGarbage() noexcept;

  Table cells_;
  std::vector<Buffer> buffers_;  // that spans point into, by rising base
  std::uint64_t nextBase_ = 0;
  std::vector<std::string> own_;
  std::vector<std::size_t> freeOwn_;  // own strings no cell uses, for reuse
};

}  // namespace grid
