// Gif_NeuQuant: the neural-net colour quantiser of the GIF recorder (Dekker's NeuQuant, its
// floating-point form) with three reserved colours: black, white and the first sample.
#pragma once
#include <cstdint>

// Fewer pixels than this cannot be trained on: the sampling steps are primes up to 503.
constexpr int32_t kNeuQuantMinPixels = 503;

class NeuQuant {
 public:
  static constexpr int kNetSize = 256;

  // pixels: words with red in bits 0-7, green 8-15, blue 16-23 (alpha ignored); at least
  // kNeuQuantMinPixels of them. factor: 1 (every pixel) to 30.
  void Train(const uint32_t* pixels, int32_t count, int32_t factor);
  // Sorts the trained colours by green and builds the search index; entry k of the map is
  // palette colour k.
  void BuildMap();
  // The palette position nearest to the colour.
  int Search(int blue, int green, int red) const;
  // Palette colour k as red, green, blue.
  void Colour(int k, uint8_t* red, uint8_t* green, uint8_t* blue) const;

 private:
  int Contest(double b, double g, double r);
  void MoveNeuron(double alpha, int i, double b, double g, double r);
  void MoveNeighbours(int rad, double alpha, int i, double b, double g, double r);

  double m_network[kNetSize][3];  // blue, green, red
  double m_freq[kNetSize];
  double m_bias[kNetSize];
  int32_t m_map[kNetSize][4];  // blue, green, red, neuron
  int32_t m_index[256];        // green -> first position to search
};
