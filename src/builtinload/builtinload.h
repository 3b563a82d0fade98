// The grid's built-in CSV load: blank lines dropped, the first remaining line fixing the column
// count, fields split by the delimited-text rules (delimited.h). Beside the own load
// (ownload/ownload.h), with the same entries: a file, or bytes already read, into a grid, its
// parts run on the pool's threads.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "base/bytebuffer.h"
#include "files/fileaccess.h"
#include "grid/cellgrid.h"
#include "work/parallel.h"
#include "work/stages.h"

namespace grid {

struct LineNotes;

// Reads the file whole and loads it. Throws EFOpenError when the file cannot be opened and
// EReadError when a read fails, both with the grid unchanged.
void LoadFromCSVFile(CellGrid& grid, const std::string& fileName, char delimiter, bool withHeader,
                     Work work, const FileSeams& seams = {});
// The same from a text already read, which it takes over: quoted fields are unquoted in its
// bytes, and the cells share them. Its stages are `stages`, told to the
// work's control.
void LoadFromCSVText(CellGrid& grid, const std::shared_ptr<ByteBuffer>& text, char delimiter,
                     bool withHeader, Work work, const TextLoadStages& stages);
// The same from bytes already read: the first `textSize` bytes are the text, which it leaves
// as it is, so that another grid may keep pointing into it; the buffer must be at least twice
// as long (std::invalid_argument otherwise), the rest being room for the texts that unquoting
// changes. The cells share the buffer. Given `notes`, it notes there what it met on each line
// (linenotes.h), and then refuses more than INT_MAX lines, blank ones too.
void LoadFromCSVBytes(CellGrid& grid, const std::shared_ptr<ByteBuffer>& bytes,
                      std::size_t textSize, char delimiter, bool withHeader, Work work,
                      const TextLoadStages& stages = kLinesLoadStages,
                      LineNotes* notes = nullptr);

}  // namespace grid
