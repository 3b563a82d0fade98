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
  // Decodes many words in a row, for a pass over many cells: the spans of the newest buffer,
  // which most cells point into, at once; any other word as Decode does. Valid while the
  // store's buffers stay as they are.
  class Reader;
  [[nodiscard]] Reader MakeReader() const noexcept;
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

  // The base of a buffer of `size` bytes kept beside the present ones; may drop buffers and
  // own strings that no cell uses and close the gaps (the words change, never the texts).
  // Throws EOutOfMemory when there is no such room.
  [[nodiscard]] std::uint64_t ReserveSpace(std::uint64_t size);
  [[nodiscard]] std::size_t OwnStringCount() const noexcept { return own_.size(); }

  // A word that leaves its cell as it is, in a staged block.
  static constexpr Cell kKeep = ~Cell{0};
  class Staging;
  // Takes the staged words: a whole new table, or a block of words over the present table.
  // The own strings and buffers that no cell uses any more are dropped. Never fails: the
  // staging reserved all the room it needs as it was prepared.
  void Commit(Staging&& staging) noexcept;

 private:
  static constexpr Cell kOwnFlag = Cell{1} << 63;
  static constexpr std::uint64_t kOffsetMask = kAddressSpace - 1;

  struct Buffer {
    std::uint64_t base;
    std::shared_ptr<ByteBuffer> bytes;
  };

  [[nodiscard]] std::size_t BufferOf(std::uint64_t offset) const noexcept;
  void Release(Cell cell) noexcept;
  // Room for `count` own strings in all.
  void ReserveOwnStrings(std::size_t count);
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

class CellStore::Reader {
 public:
  // True when the newest buffer of the store holds `data` at `base`.
  [[nodiscard]] bool KeepsAt(const char* data, std::uint64_t base) const noexcept {
    return data_ != nullptr && data_ == data && base_ == base;
  }
  [[nodiscard]] std::string_view operator()(Cell cell) const noexcept {
    if (cell == 0) return {};
    const std::uint64_t offset = cell & kOffsetMask;
    if ((cell & kOwnFlag) == 0 && offset >= base_) {
      return {data_ + (offset - base_), static_cast<std::size_t>(cell >> kOffsetBits)};
    }
    return store_->Decode(cell);
  }

 private:
  friend class CellStore;
  const CellStore* store_ = nullptr;
  const char* data_ = nullptr;
  std::uint64_t base_ = kAddressSpace;  // no span is at or above it
};

// New words for a store's cells, prepared aside (their rows on the pool's threads) and
// committed in one step that cannot fail (batch.cpp says what that rests on). A text from the
// source buffer becomes a span of it, any other an own string, whose room in the store is
// reserved when it is written. A batch stages a whole new table, a block write the words of
// one block over the present table; the store must not change meanwhile.
class CellStore::Staging {
 public:
  Staging() = default;
  // `cells` words, each `fill` to begin with. `keepsOld`: the words may refer to the store's
  // present buffers and own strings, which stay; otherwise they replace them all (a block
  // always keeps them). Throws EOutOfMemory when the source finds no room in the store.
  Staging(CellStore& store, std::size_t cells, Cell fill, bool keepsOld,
          std::shared_ptr<ByteBuffer> source, bool sourceHasNoNul);
  // As above, with the table sized but not touched: each word is set up by the thread that
  // fills it.
  struct Untouched {};
  Staging(CellStore& store, std::size_t cells, Untouched, bool keepsOld,
          std::shared_ptr<ByteBuffer> source, bool sourceHasNoNul);
  // Where the words go: block row r, column c over table index first + r * stride + c, for
  // `cols` words a row. Without it the words are the whole new table.
  void PlaceAsBlock(std::size_t first, std::size_t stride, std::size_t cols) noexcept;

  [[nodiscard]] Table& Words() noexcept { return words_; }
  [[nodiscard]] const Table& Words() const noexcept { return words_; }
  // Turns the words that TrySet set (empty, or spans of the source) into their texts; a small
  // value, to keep at hand in a pass over many words.
  class SpanReader {
   public:
    [[nodiscard]] std::string_view operator()(Cell word) const noexcept {
      if (word == 0) return {};
      return {data_ + ((word & kOffsetMask) - base_), static_cast<std::size_t>(word >> kOffsetBits)};
    }

    // True when a store read by `reader` keeps this staging's source where the staging puts
    // it, so that a word of each that are equal hold the same text.
    [[nodiscard]] bool KeptAlikeBy(const Reader& reader) const noexcept {
      return reader.KeepsAt(data_, base_);
    }

   private:
    friend class Staging;
    const char* data_ = nullptr;
    std::uint64_t base_ = 0;
  };
  [[nodiscard]] SpanReader Spans() const noexcept {
    SpanReader reader;
    reader.data_ = sourceData_;
    reader.base_ = sourceBase_;
    return reader;
  }
  // Sets word `index` for `text` (up to its first NUL byte) when it needs no own string: the
  // empty text, or a span of the source. False, with the word untouched, otherwise. Safe on
  // worker threads for distinct words.
  bool TrySet(std::size_t index, std::string_view text) noexcept;
  // Sets word `index` for any text; an own string gets its room in the store first.
  void Set(std::size_t index, std::string_view text);

  // A text a worker thread leaves for Set, to be written in order once all rows are done.
  struct Later {
    std::size_t index;
    std::string_view text;
  };
  // Sets the words of TrySet, or else keeps the text in `later`: for worker threads.
  void SetOrLater(std::size_t index, std::string_view text, std::vector<Later>& later) {
    if (!TrySet(index, text)) later.push_back({index, text});
  }
  // Writes the texts left aside, part after part.
  void SetLater(const std::vector<std::vector<Later>>& later);

 private:
  friend class CellStore;
  CellStore* store_ = nullptr;
  Table words_;
  bool keepsOld_ = true;
  bool block_ = false;
  std::size_t first_ = 0, stride_ = 0, cols_ = 0;
  std::shared_ptr<ByteBuffer> source_;
  const char* sourceData_ = nullptr;  // its bytes
  std::uint64_t sourceBase_ = 0;
  bool sourceHasNoNul_ = false;
  std::vector<std::string> own_;  // new own strings, numbered on from ownBase_
  std::size_t ownBase_ = 0;
};

}  // namespace grid
