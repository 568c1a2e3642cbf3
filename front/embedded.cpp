#include "front/embedded.h"

#include <cstddef>

// Defined in the file the build generates from resources/.
extern const std::uint8_t tarvResLogo247[];
extern const std::size_t tarvResLogo247Size;
extern const std::uint8_t tarvResLogo370[];
extern const std::size_t tarvResLogo370Size;
extern const std::uint8_t tarvResLogo493[];
extern const std::size_t tarvResLogo493Size;
extern const std::uint8_t tarvResInstructions[];
extern const std::size_t tarvResInstructionsSize;
extern const std::uint8_t tarvResZadigPreset[];
extern const std::size_t tarvResZadigPresetSize;

namespace {
std::string_view asText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}
}  // namespace

std::span<const std::uint8_t> tarvLogoPng(int rendition) {
  switch (rendition) {
    case 0:
      return {tarvResLogo247, tarvResLogo247Size};
    case 1:
      return {tarvResLogo370, tarvResLogo370Size};
    case 2:
      return {tarvResLogo493, tarvResLogo493Size};
    default:
      return {};
  }
}

std::string_view tarvInstructionsText() {
  return asText(tarvResInstructions, tarvResInstructionsSize);
}

std::string_view tarvZadigPresetText() {
  return asText(tarvResZadigPreset, tarvResZadigPresetSize);
}
