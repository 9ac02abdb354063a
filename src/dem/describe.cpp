#include "dem/describe.hpp"

#include <cstdlib>

#include "common/codec.hpp"
#include "dem/layout.hpp"

namespace inkhaven::dem {

using common::Json;

namespace {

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
    if (!preview) {
      out["previews"].push_back(nullptr);
      continue;
    }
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
  if (bits != 8 && bits != 24) {
    return common::Failf("a preview of {} bits per pixel cannot be shown", bits);
  }
  const int64_t width = preview.Width;
  const int64_t height = std::llabs(preview.Height);
  if (width <= 0 || height == 0) {
    return common::Failf("a preview of {} x {} pixels cannot be shown", preview.Width, preview.Height);
  }
  const int64_t stride = RowBytes(width, bits);
  if (static_cast<int64_t>(preview.Pixels.size()) < stride * height) {
    return common::Failf("preview pixels are shorter than {} x {}", width, height);
  }
  const std::string& palette = Palette();
  std::vector<uint8_t> rgba;
  rgba.reserve(static_cast<size_t>(width * height * 4));
  for (int64_t y = 0; y < height; ++y) {
    // A positive height stores the bottom row first.
    const int64_t row = preview.Height > 0 ? height - 1 - y : y;
    const char* px = preview.Pixels.data() + row * stride;
    for (int64_t x = 0; x < width; ++x) {
      const char* bgr = bits == 8 ? palette.data() + 4 * static_cast<uint8_t>(px[x]) : px + 3 * x;
      rgba.push_back(static_cast<uint8_t>(bgr[2]));
      rgba.push_back(static_cast<uint8_t>(bgr[1]));
      rgba.push_back(static_cast<uint8_t>(bgr[0]));
      rgba.push_back(255);
    }
  }
  return rgba;
}

common::Result<std::string> PreviewPNG(const Preview& preview) {
  INK_ASSIGN_OR_RETURN(auto rgba, PreviewRGBA(preview));
  return common::EncodePNG(rgba, static_cast<uint32_t>(preview.Width),
                           static_cast<uint32_t>(std::llabs(preview.Height)));
}

}  // namespace inkhaven::dem
