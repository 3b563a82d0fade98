// The line reader: the lines and the breaks between them give back the input exactly, and
// both ways of handing it bytes agree.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "coreops.h"
#include "base/bytebuffer.h"
#include "text/stringlist.h"
#include "reference.h"

namespace {

// Splits the same bytes twice, through SetText and through Assign of a copy, and holds both lists
// to the reference split. The blank-line pass comes last because it alters the list the earlier
// checks read.
void CheckInput(const std::uint8_t* data, std::size_t size, grid::WorkerPool& workers) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  grid::TStringList list;
  list.SetText(bytes, workers);
  grid::TStringList assigned;
  assigned.Assign(grid::ByteBuffer::Copy(bytes), workers);

  const std::vector<fuzzref::Line> expected = fuzzref::SplitLines(bytes);
  FUZZ_CHECK(list.Count() == expected.size());
  FUZZ_CHECK(assigned.Count() == expected.size());
  // Only empty input gives no lines; a lone break already counts as one.
  FUZZ_CHECK((list.Count() == 0) == bytes.empty());

  const char* const base = list.Buffer()->data();
  const std::size_t bufferSize = list.Buffer()->size();
  FUZZ_CHECK(bufferSize == size);
  std::string rebuilt;
  for (std::size_t i = 0; i < list.Count(); ++i) {
    const std::string_view line = list[i];
    // Checked before the offsets below are taken, since subtracting base means something only for
    // a pointer into this buffer.
    FUZZ_CHECK(line.data() >= base && line.data() + line.size() <= base + bufferSize);
    FUZZ_CHECK(line.find_first_of("\r\n") == std::string_view::npos);
    FUZZ_CHECK(line == expected[i].text);
    FUZZ_CHECK(assigned[i] == line);
    // The break is what lies between this line and the next (or the end).
    const std::size_t end = static_cast<std::size_t>(line.data() - base) + line.size();
    // For "a\r\nb" the first line ends at offset 1 and the next starts at 3, so the break is the
    // two bytes between.
    const std::size_t next = i + 1 < list.Count() ? static_cast<std::size_t>(list[i + 1].data() - base)
                                                  : bufferSize;
    // Otherwise the unsigned next - end would wrap to a huge length.
    FUZZ_CHECK(next >= end);
    const std::string_view brk(base + end, next - end);
    FUZZ_CHECK(brk == "" || brk == "\r" || brk == "\n" || brk == "\r\n");
    FUZZ_CHECK(brk == expected[i].lineBreak);
    // Only the last line may lack a break.
    FUZZ_CHECK(!brk.empty() || i + 1 == list.Count());
    rebuilt += line;
    rebuilt += brk;
  }
  FUZZ_CHECK(rebuilt == bytes);
  FUZZ_CHECK(list.HasNoNul() == (bytes.find('\0') == std::string_view::npos));

  // Dropping blank lines keeps the others, in order.
  std::vector<std::string> nonBlank;
  for (const fuzzref::Line& l : expected) {
    if (!fuzzref::Blank(l.text)) nonBlank.push_back(l.text);
  }
  prxtest::DeleteBlankLines(list, workers);
  FUZZ_CHECK(list.Count() == nonBlank.size());
  for (std::size_t i = 0; i < list.Count(); ++i) FUZZ_CHECK(list[i] == nonBlank[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A 16-byte input runs once in one part, then again in 4-byte parts with up to two threads.
  fuzzref::InBothModes(size, [&](grid::WorkerPool& workers) { CheckInput(data, size, workers); });
  return 0;
}
