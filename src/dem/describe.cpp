/*
 * Turns a parsed DEM file into JSON and its previews into viewable images. DescribeDEM copies the
 * parsed values and gives only sizes for the pixels. PreviewPNG obtains its pixels from
 * PreviewRGBA, which checks the dimensions, looks up palette colours and puts the rows top to
 * bottom.
 */
#include "dem/describe.hpp"

#include "common/codec.hpp"
#include "dem/layout.hpp"

namespace inkhaven::dem {

using common::Json;

namespace {

// Reading as unsigned char keeps values above 127 positive, so each list item is in 0..255.
Json Bytes(std::string_view bytes) {
  Json list = Json::array();
  for (unsigned char c : bytes) list.push_back(c);
  return list;
}

}  // namespace

Json DescribeDEM(const Parsed& parsed, bool with_spans) {
  Json out;
  out["header"] = {
      {"pressCode", parsed.Header.PressCode}, {"keys", parsed.Header.Keys}, {"fileId", parsed.Header.FileID}};
  out["idBlocks"] = Json::array();
  for (const auto& block : parsed.IDBlocks) out["idBlocks"].push_back(block);
  out["banks"] = Json::array();
  for (const auto& bank : parsed.Banks) {
    Json slots = Json::array();
    for (const auto& slot : bank) slots.push_back(Bytes(slot));
    out["banks"].push_back(slots);
  }
  out["previewLayout"] = parsed.PreviewLayout;
  out["previewIndex"] = Json::array();
  for (const auto& pair : parsed.PreviewIndex) {
    out["previewIndex"].push_back({{"offset", pair.Offset}, {"size", pair.Size}});
  }
  out["previews"] = Json::array();
  for (const auto& preview : parsed.Previews) {
    // The null keeps the place, so the position in the list still matches the index pair.
    if (!preview) {
      out["previews"].push_back(nullptr);
      continue;
    }
    // The lookup of bf_size requires a preview whose Fields were filled, as parsePreviewBMP does.
    out["previews"].push_back({{"width", preview->Width},
                               {"height", preview->Height},
                               {"bitsPerPixel", preview->BitsPerPixel},
                               {"pixelBytes", preview->Pixels.size()},
                               {"fileBytes", preview->Fields.at("bf_size")}});
  }
  if (with_spans) {
    out["spans"] = Json::array();
    for (const auto& span : parsed.Fields) {
      out["spans"].push_back({{"offset", span.Offset}, {"size", span.Size}, {"name", span.Name}, {"kind", span.Kind}});
    }
  }
  return out;
}

common::Result<std::vector<uint8_t>> PreviewRGBA(const Preview& preview) {
  const int64_t bits = preview.BitsPerPixel;
  const int64_t width = preview.Width;
  const int64_t height = preview.Height;
  // These bounds come before the unsigned casts and the allocation, which need positive and
  // limited sides.
  if (width < 1 || width > kMaxPreviewSide || height < 1 || height > kMaxPreviewSide) {
    return common::Failf("a preview of {} x {} pixels cannot be shown", preview.Width, preview.Height);
  }
  // The parser accepts other bit counts as long as the sizes agree, so they are refused here.
  if (bits != 8 && bits != 24) {
    return common::Failf("a preview of {} bits per pixel cannot be shown", bits);
  }
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  const size_t bytes_per = static_cast<size_t>(bits) / 8;
  const size_t stride = static_cast<size_t>(RowBytes(width, bits));
  const auto* px = reinterpret_cast<const uint8_t*>(preview.Pixels.data());
  const size_t size = preview.Pixels.size();
  const auto* palette = reinterpret_cast<const uint8_t*>(Palette().data());
  std::vector<uint8_t> rgba(w * h * 4, 0);
  for (size_t y = 0; y < h; ++y) {
    // With a height of 3, output row 0 reads stored row 2.
    const size_t row = (h - 1 - y) * stride;  // the bottom row is stored first
    for (size_t x = 0; x < w; ++x) {
      const size_t at = row + x * bytes_per;
      if (at + bytes_per > size) continue;  // past the data: stays transparent black
      // Both cases yield blue, green, red. The 8-bit index 77 points at palette byte 308, where
      // 160, 32, 64 becomes RGB 64, 32, 160.
      const uint8_t* bgr = bytes_per == 1 ? palette + 4 * px[at] : px + at;
      uint8_t* out = &rgba[(y * w + x) * 4];
      out[0] = bgr[2];
      out[1] = bgr[1];
      out[2] = bgr[0];
      out[3] = 255;
    }
  }
  return rgba;
}

common::Result<std::string> PreviewPNG(const Preview& preview) {
  // This must run before the casts below, since it refuses sides that are zero, negative or too
  // large.
  INK_ASSIGN_OR_RETURN(auto rgba, PreviewRGBA(preview));
  return common::EncodePNG(rgba, static_cast<uint32_t>(preview.Width), static_cast<uint32_t>(preview.Height));
}

}  // namespace inkhaven::dem
