// The column fit's reading of a font's layout tables, on font files: whatever the tables
// hold, the reading ends, within its budget, and gives an answer of the face's size.
#include <hb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "autosize/otlayout.h"

namespace {

struct BlobDeleter {
  void operator()(hb_blob_t* blob) const noexcept { hb_blob_destroy(blob); }
};

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::unique_ptr<hb_blob_t, BlobDeleter> blob(hb_blob_create(
      reinterpret_cast<const char*>(data), static_cast<unsigned>(size), HB_MEMORY_MODE_READONLY,
      nullptr, nullptr));
  const prx472::otl::Face face(hb_face_create(blob.get(), 0));
  const unsigned glyphs = hb_face_get_glyph_count(face.get());
  // The glyphs a fit asks about: the first few hundred, as a font maps Latin text to them.
  std::vector<std::uint32_t> wanted;
  for (std::uint32_t g = 1; g < glyphs && g <= 400; ++g) wanted.push_back(g);
  for (const bool kerning : {true, false}) {
    const prx472::otl::LayoutReach reach =
        prx472::otl::ReadLayoutReach(face.get(), {{HB_SCRIPT_LATIN, HB_SCRIPT_COMMON}, kerning}, wanted);
    if (!reach.understood) continue;
    Check(reach.kerned.size() == glyphs && reach.complex.size() == glyphs && reach.inert.size() == glyphs);
    for (const prx472::otl::GlyphSequence& sequence : reach.sequences) {
      Check(sequence.size() >= 2);
      for (const auto& set : sequence) {
        Check(!set.empty());
        for (const std::uint32_t g : set) Check(g < glyphs);
      }
    }
  }
  return 0;
}
