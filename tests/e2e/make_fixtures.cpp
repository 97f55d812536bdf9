// Writes the files the browser tests need and cannot fetch: a tiny speech model
// whose decoder always says the given phrase, and a short clip for the fake
// microphone. Usage: make_page_fixtures FOLDER PHRASE
#include <filesystem>
#include <iostream>

#include "audio/wav.hpp"
#include "support/tiny_whisper_model.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_page_fixtures FOLDER PHRASE\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  vantiro::test::write_tiny_whisper_model(folder / "phrase.bin",
                                          vantiro::test::phrase_model(argv[2]));
  vantiro::audio::write_wav_16k(folder / "clip.wav", vantiro::test::tone_samples(1.0));
  return 0;
}
