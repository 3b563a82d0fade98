#include "grid/cellstore.h"

#include <algorithm>
#include <cassert>

#include "base/bytebuffer.h"
#include "base/errors.h"

namespace grid {

std::size_t CellStore::BufferOf(std::uint64_t offset) const noexcept {
  // Most cells point into the newest buffer.
  const std::size_t last = buffers_.size() - 1;
  if (offset >= buffers_[last].base) return last;
  const auto after = std::upper_bound(buffers_.begin(), buffers_.end(), offset,
                                      [](std::uint64_t o, const Buffer& b) { return o < b.base; });
  return static_cast<std::size_t>(after - buffers_.begin()) - 1;
}

std::string_view CellStore::Decode(Cell cell) const noexcept {
  if (cell == 0) return {};
  if ((cell & kOwnFlag) != 0) return own_[cell & ~kOwnFlag];
  const std::uint64_t offset = cell & kOffsetMask;
  const std::size_t length = cell >> kOffsetBits;
  const Buffer& buffer = buffers_[BufferOf(offset)];
  return {buffer.bytes->data() + (offset - buffer.base), length};
}

CellStore::Reader CellStore::MakeReader() const noexcept {
  Reader reader;
  reader.store_ = this;
  if (!buffers_.empty()) {
    reader.data_ = buffers_.back().bytes->data();
    reader.base_ = buffers_.back().base;
  }
  return reader;
}

void CellStore::Release(Cell cell) noexcept {
  if ((cell & kOwnFlag) == 0) return;
  const std::uint64_t index = cell & ~kOwnFlag;
  std::string().swap(own_[index]);
  try {
    freeOwn_.push_back(index);
  } catch (...) {
    // The string stays unused until the next collection finds it.
  }
}

void CellStore::Write(std::size_t index, std::string_view text) {
  Cell& cell = cells_[index];
  if (text.empty()) {
    Release(cell);
    cell = 0;
    return;
  }
  std::string copy(text);  // may be the cell's own text, so copy before anything changes
  if ((cell & kOwnFlag) != 0) {
    own_[cell & ~kOwnFlag] = std::move(copy);
  } else if (!freeOwn_.empty()) {
    const std::size_t string = freeOwn_.back();
    own_[string] = std::move(copy);
    freeOwn_.pop_back();
    cell = OwnStringCell(string);
  } else {
    own_.push_back(std::move(copy));
    cell = OwnStringCell(own_.size() - 1);
  }
}

void CellStore::Replace(std::size_t index, std::size_t at, std::size_t removed,
                        std::string_view inserted) {
  Cell& cell = cells_[index];
  if ((cell & kOwnFlag) == 0) {
    // A span or the empty text: the changed text becomes an own string.
    const std::string_view text = Decode(cell);
    std::string changed;
    changed.reserve(text.size() - removed + inserted.size());
    changed.append(text.substr(0, at)).append(inserted).append(text.substr(at + removed));
    Write(index, changed);
    return;
  }
  std::string& own = own_[cell & ~kOwnFlag];
  const std::size_t size = own.size() - removed + inserted.size();
  // Room to grow, so that typing at the end of a long text does not move all of it each time.
  if (size > own.capacity()) own.reserve(size + size / 8);
  own.replace(at, removed, inserted);
  if (own.empty()) {
    Release(cell);
    cell = 0;
  }
}

std::uint64_t CellStore::ReserveSpace(std::uint64_t size) {
  if (size >= kAddressSpace) throw EOutOfMemory();
  if (nextBase_ + size > kAddressSpace) {
    CollectGarbage();
    if (nextBase_ + size > kAddressSpace) Rebase();
    if (nextBase_ + size > kAddressSpace) throw EOutOfMemory();
  }
  return nextBase_;
}

void CellStore::ReserveOwnStrings(std::size_t count) {
  if (own_.capacity() < count) own_.reserve(std::max(count, 2 * own_.capacity()));
}

void CellStore::Rebase() {
  // Closes the gaps that dropped buffers left in the address space.
  std::vector<std::uint64_t> newBase(buffers_.size());
  std::uint64_t next = 0;
  for (std::size_t i = 0; i < buffers_.size(); ++i) {
    newBase[i] = next;
    next += buffers_[i].bytes->size();
  }
  for (Cell& cell : cells_) {
    if (cell == 0 || (cell & kOwnFlag) != 0) continue;
    const std::uint64_t offset = cell & kOffsetMask;
    const std::size_t i = BufferOf(offset);
    cell = (cell & ~kOffsetMask) | (offset - buffers_[i].base + newBase[i]);
  }
  for (std::size_t i = 0; i < buffers_.size(); ++i) buffers_[i].base = newBase[i];
  nextBase_ = next;
}

void CellStore::CollectGarbage() noexcept {
  // Drops the buffers and own strings that no cell refers to any more.
  if (buffers_.empty() && own_.empty()) return;
  try {
    std::vector<char> bufferUsed(buffers_.size());
    std::vector<char> ownUsed(own_.size());
    for (const Cell cell : cells_) {
      if (cell == 0) continue;
      if ((cell & kOwnFlag) != 0) {
        ownUsed[cell & ~kOwnFlag] = 1;
        continue;
      }
      bufferUsed[BufferOf(cell & kOffsetMask)] = 1;
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < buffers_.size(); ++i) {
      if (bufferUsed[i] != 0) buffers_[kept++] = std::move(buffers_[i]);
    }
    buffers_.resize(kept);
    if (buffers_.empty()) nextBase_ = 0;
    while (!own_.empty() && ownUsed[own_.size() - 1] == 0) own_.pop_back();
    freeOwn_.clear();
    for (std::size_t i = 0; i < own_.size(); ++i) {
      if (ownUsed[i] == 0) {
        std::string().swap(own_[i]);
        freeOwn_.push_back(i);
      }
    }
  } catch (...) {
    // Nothing is lost: the unused memory stays until a later collection.
  }
}

void CellStore::TakeReserved(std::vector<std::string>&& strings,
                             std::shared_ptr<ByteBuffer> buffer, std::uint64_t base) noexcept {
  assert(own_.capacity() >= own_.size() + strings.size() || strings.empty());
  for (std::string& text : strings) own_.push_back(std::move(text));  // room was reserved
  if (buffer) {
    assert(buffers_.capacity() > buffers_.size());
    nextBase_ = base + buffer->size();
    buffers_.push_back({base, std::move(buffer)});  // room was reserved
  }
}

CellStore::Staging::Staging(CellStore& store, std::size_t cells, Untouched, bool keepsOld,
                            std::shared_ptr<ByteBuffer> source, bool sourceHasNoNul)
    : store_(&store), keepsOld_(keepsOld), sourceHasNoNul_(sourceHasNoNul) {
  if (source && source->size() > 0) {
    // Words that replace everything give the buffers a fresh address space, starting at 0.
    if (keepsOld) {
      sourceBase_ = store.ReserveSpace(source->size());
    } else if (source->size() >= kAddressSpace) {
      throw EOutOfMemory();
    }
    store.buffers_.reserve(store.buffers_.size() + 1);
    source_ = std::move(source);
    sourceData_ = source_->data();
  }
  ownBase_ = keepsOld ? store.OwnStringCount() : 0;
  words_.reserve(cells);
  AdviseLargePages(words_.data(), cells * sizeof(Cell));
  words_.resize(cells);  // not touched yet
}

CellStore::Staging::Staging(CellStore& store, std::size_t cells, Cell fill, bool keepsOld,
                            std::shared_ptr<ByteBuffer> source, bool sourceHasNoNul)
    : Staging(store, 0, Untouched{}, keepsOld, std::move(source), sourceHasNoNul) {
  words_.reserve(cells);
  AdviseLargePages(words_.data(), cells * sizeof(Cell));
  words_.assign(cells, fill);
}

void CellStore::Staging::PlaceAsBlock(std::size_t first, std::size_t stride,
                                      std::size_t cols) noexcept {
  block_ = true;
  first_ = first;
  stride_ = stride;
  cols_ = cols;
}

bool CellStore::Staging::TrySet(std::size_t index, std::string_view text) noexcept {
  const bool fromSource = source_ && text.data() >= source_->data() &&
                          text.data() + text.size() <= source_->data() + source_->size();
  if (!(fromSource && sourceHasNoNul_)) text = CutAtNul(text);
  Cell& word = words_[index];
  if (text.empty()) {
    word = 0;  // an own string the word had is collected on commit
  } else if (fromSource && text.size() <= kMaxSpanLength) {
    word = SpanCell(sourceBase_ + static_cast<std::uint64_t>(text.data() - source_->data()),
                    text.size());
  } else {
    return false;
  }
  return true;
}

void CellStore::Staging::Set(std::size_t index, std::string_view text) {
  if (TrySet(index, text)) return;
  text = CutAtNul(text);
  // Room in the store first, so that the commit cannot fail.
  const std::size_t number = ownBase_ + own_.size();
  store_->ReserveOwnStrings(number + 1);
  own_.emplace_back(text);
  words_[index] = OwnStringCell(number);
}

void CellStore::Staging::SetLater(const std::vector<std::vector<Later>>& later) {
  for (const auto& texts : later) {
    for (const Later& t : texts) Set(t.index, t.text);
  }
}

void CellStore::Commit(Staging&& staging) noexcept {
  assert(staging.store_ == this);
  if (!staging.block_) {
    const bool hadText = !buffers_.empty() || !own_.empty();
    if (!staging.keepsOld_) {
      own_.clear();
      freeOwn_.clear();
      buffers_.clear();
      nextBase_ = 0;
    }
    TakeReserved(std::move(staging.own_), std::move(staging.source_), staging.sourceBase_);
    cells_ = std::move(staging.words_);
    if (staging.keepsOld_ && hadText) CollectGarbage();
    return;
  }
  TakeReserved(std::move(staging.own_), std::move(staging.source_), staging.sourceBase_);
  const Table& block = staging.words_;
  bool spansGone = false;
  for (std::size_t i = 0; i < block.size(); ++i) {
    const Cell word = block[i];
    if (word == kKeep) continue;
    Cell& cell = cells_[staging.first_ + i / staging.cols_ * staging.stride_ + i % staging.cols_];
    if (cell != 0 && (cell & kOwnFlag) == 0) spansGone = true;
    Release(cell);
    cell = word;
  }
  // A buffer may have lost its last span; finding out takes a look at every cell, which only
  // a block that is a fair share of the table pays for (a smaller write leaves that memory to
  // a later collection, as a single cell's write does).
  if (spansGone && buffers_.size() > 1 && block.size() >= cells_.size() / 8) CollectGarbage();
}

}  // namespace grid
